#pragma once
// Mechanics-block solver over AMG1R5_1990: a general compressed-row matrix
// converted to rows with the diagonal first and tiny entries (|a| <= 1e-16)
// dropped. Alone it solves by BiCGSTAB-accelerated V-cycles to 1e-12 of the
// right-hand side; inside a GMRES (an outer tolerance given) each
// application is one V-cycle: the outer iteration takes an inexact inner
// solve, and solving the mechanics to a tolerance cost most of a coupled
// run. An application with a tolerance set (PARAM_TOLERANCE > 0) instead
// runs a few GMRES steps on the block, each preconditioned by one V-cycle,
// until its residual falls below that fraction of the right-hand side: the
// caller asks it where the mechanics rows dominate. Rows with a negative
// diagonal are negated, row 0 doubled. The rows are coarsened as three
// unknowns per node (the displacements): coarsened as one scalar system, the
// 5,000-cell poroelastic deck's mechanics diverged. Arrays sized at the first set-up,
// grown when a later matrix is larger.
#include <cstdint>
#include <vector>

#include "LinearSolvers/Amg1r5Arguments.h"
#include "LinearSolvers/FlexibleGmres.h"
#include "LinearSolvers/LinearSolver.h"
#include "core/CompressedRowMatrix.h"

class AMGSolver : public Preconditioner {
 public:
  // outerTolerance: of the GMRES this solver preconditions (one V-cycle per
  // application); 0 for a solve to 1e-12. nodeCoordinates: x, y, z per node
  // of the mechanics rows (three per node in turn), read at every set-up of
  // a matrix of three rows per coordinate triple (see
  // AMG1R5_NODE_COORDINATES); null or another length: none.
  explicit AMGSolver(double outerTolerance = 0.0, const std::vector<double>* nodeCoordinates = nullptr);

  // Set up from the matrix (the preconditioners' default set-up does nothing).
  int setup(BlockMatrix& A, const std::vector<bool>&) override { return setupMatrix(A); }
  int setupMatrix(BlockMatrix& A) override;
  int setupCSR(const CompressedRowMatrix& csr) override;
  int apply(const MV_Vector_double& in, MV_Vector_double& out) override;
  bool writesWholeOutput() const override { return true; }

  Amg1r5Arguments args;

 private:
  void sizeArguments(int n, int nnz);
  // IA and values (the arguments' or the hierarchy's own, see setupMatrix)
  // hold the n rows diagonal first (kept entries): the rest of the set-up.
  int takeDiagonalFirst(int n, int kept, const int* IA, double* values);

  CompressedRowMatrix copy;  // a block's rows when it cannot write them diagonal first
  const std::vector<double>* nodeCoordinates_ = nullptr;
  bool inner_ = false;
  bool rowsInArguments_ = false;  // the last set-up's rows lie in args' IA, JA, A
  // The block and the digest of its values at the last set-up.
  BlockMatrix* setupBlock_ = nullptr;
  uint64_t setupDigest_ = 0;
  int setups_ = 0;  // set-ups made by the routine
  // One V-cycle: the preconditioner of the steps to a tolerance.
  class OneCycle : public Preconditioner {
   public:
    explicit OneCycle(Amg1r5Arguments& a) : args(a) {}
    int apply(const MV_Vector_double& in, MV_Vector_double& out) override;
    Amg1r5Arguments& args;
  };
  OneCycle oneCycle_{args};
  GmresWorkspace steps_;
  MV_Vector_double rows_;  // the first NNU entries of a longer output
};
