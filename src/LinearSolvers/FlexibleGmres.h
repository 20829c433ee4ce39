#pragma once
// Restarted GMRES with flexible right preconditioning: the preconditioned
// directions z_i are kept beside the basis v_i and the solution is built from
// them, so the preconditioner may change between applications. Givens
// rotations reduce the least-squares right-hand side as the iteration runs;
// the tolerance is relative to |b| on the unpreconditioned residual. Shared
// by the system solver and the per-well facility solver.
#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "core/MV_Vector.h"

class BlockMatrix;
class LinearSolver;

// Allocates the single-precision vectors below without setting their
// entries: each is written in full before it is read, and with the basis
// given back after every solve a zeroing pass would write them once more.
template <class T>
struct UnsetAllocator : std::allocator<T> {
  using value_type = T;
  UnsetAllocator() = default;
  template <class U>
  UnsetAllocator(const UnsetAllocator<U>&) noexcept {}
  template <class U>
  struct rebind {
    using other = UnsetAllocator<U>;
  };
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using CompactVector = std::vector<float, UnsetAllocator<float>>;

// Basis, directions and the small dense problem, sized once per restart
// length; vectors take their length at first use and keep it until
// releaseBasis.
struct GmresWorkspace {
  void reserve(int restart);
  // Gives back every vector of the system's length (the basis, the
  // directions, w and r; their values are dead between solves) and keeps the
  // small dense problem: the freed heap serves the preconditioner's next
  // set-up, whose work arrays in turn leave room for the next solve's
  // vectors, and neither holds its memory through the other.
  void releaseBasis();
  size_t bytes() const;
  int restart = 0;
  std::vector<double> H;  // (restart + 1) x restart, column-major
  std::vector<double> g, cs, sn;
  std::vector<MV_Vector_double> v, z;  // restart + 1 each
  // The directions of a system of kLargeSystemRows rows or more, in
  // single precision: half the memory of the largest vectors a solve keeps.
  // Each is rounded before A multiplies it, so the Arnoldi relation, the
  // residual estimates and the solution built from them hold for the
  // directions kept: the rounding is a change of the (flexible)
  // preconditioner, the tolerance is met as before. Smaller systems keep
  // their directions in double, and their runs' results.
  std::vector<CompactVector> compactZ;  // restart + 1
  // Their basis too, at tolerances of 1e-5 and above: each vector is
  // rounded as it is made and used as rounded from then on, v[0] holding
  // the one the preconditioner is given. The basis is then orthonormal to
  // single precision only, and the residual estimate with it: such a solve
  // ends on its true residual.
  std::vector<CompactVector> compactV;  // restart + 1
  MV_Vector_double w, r;
};

enum GmresStatus { GMRES_CONVERGED = 0, GMRES_NOT_CONVERGED = 1, GMRES_NOT_FINITE = 2 };

// Solves A x = b from x = 0 (x is cleared here). maxIterations: the limit in,
// the iterations performed out; tolerance: the target in, the relative
// residual reached out. An exact breakdown (the Krylov space closes) solves
// the system and counts as convergence; a residual that is not a finite
// number ends the iteration with GMRES_NOT_FINITE.
int flexibleGmres(BlockMatrix& A, MV_Vector_double& x, const MV_Vector_double& b, LinearSolver& M,
                  GmresWorkspace& ws, int restart, int& maxIterations, double& tolerance);
