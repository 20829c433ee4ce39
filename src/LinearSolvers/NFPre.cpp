/*
 * Approximates the solution of the pressure system by a short Krylov iteration on a grid-ordered
 * copy of the matrix. The grid must be set before the first set-up, since it fixes the number of
 * nested rows; a set-up then refreshes values and factors, and each apply relies on them. An apply
 * scatters the right-hand side into nested order, iterates from zero and gathers the active cells
 * back. Vectors in the nested order are longer than the active-cell vectors when the grid has
 * inactive blocks.
 */
#include "LinearSolvers/NFPre.h"

#include <cmath>
#include <cstdio>

#include "core/CompressedRowMatrix.h"
#include "core/Statistics.h"

namespace {
constexpr int kIterationLimit = 48;
constexpr double kTolerance = 0.2;

double sequentialDot(const MV_Vector_double& a, const MV_Vector_double& b) {
  double s = 0.0;
  for (int i = 0; i < a.size; ++i) s += a.data[i] * b.data[i];
  return s;
}
double sequentialNorm(const MV_Vector_double& a) { return std::sqrt(sequentialDot(a, a)); }

// BiCGSTAB from x = 0 on A x = b with preconditioner M, testing only the
// half-step residual; limit and tol in-out (limit in, iterations out; tol
// in, reached relative residual out). 0 converged, 1 not within the limit,
// 2 breakdown (rho = 0).
template <class Op, class Prec>
int bicgstab(Op&& A, MV_Vector_double& x, const MV_Vector_double& b, Prec&& M, int& limit, double& tol,
             MV_Vector_double* work) {
  MV_Vector_double& r = work[0];
  MV_Vector_double& rt = work[1];
  MV_Vector_double& p = work[2];
  MV_Vector_double& ph = work[3];
  MV_Vector_double& v = work[4];
  MV_Vector_double& s = work[5];
  MV_Vector_double& sh = work[6];
  MV_Vector_double& t = work[7];
  const int n = b.size;
  double normb = sequentialNorm(b);
  // A zero right-hand side would divide by zero; with 1 the residual is 0 and the next test
  // returns x = 0 after no iterations.
  if (normb == 0.0) normb = 1.0;
  for (int i = 0; i < n; ++i) r.data[i] = rt.data[i] = b.data[i];
  double resid = sequentialNorm(b) / normb;
  if (tol >= resid) {
    tol = resid;
    limit = 0;
    return 0;
  }
  double rho = 0.0, rhoPrev = 1.0, alpha = 1.0, omega = 1.0;
  for (int i = 1; i <= limit; ++i) {
    rho = sequentialDot(rt, r);
    if (n == 0 || rho == 0.0) {
      tol = sequentialNorm(r) / normb;
      return 2;
    }
    if (i == 1) {
      for (int k = 0; k < n; ++k) p.data[k] = r.data[k];
    } else {
      // The first pass has no previous direction, so beta is formed only from the second on, where
      // rhoPrev, alpha and omega hold the values of the pass before.
      const double beta = (rho / rhoPrev) * (alpha / omega);
      for (int k = 0; k < n; ++k) p.data[k] = r.data[k] + beta * (p.data[k] - omega * v.data[k]);
    }
    M(ph, p);
    // The product adds to its output, so v must be cleared first, as must t below; the
    // preconditioner overwrites ph and sh and needs no clearing.
    for (int k = 0; k < n; ++k) v.data[k] = 0.0;
    A(ph, v);
    alpha = rho / sequentialDot(rt, v);
    for (int k = 0; k < n; ++k) s.data[k] = r.data[k] - alpha * v.data[k];
    resid = sequentialNorm(s) / normb;
    if (tol > resid) {
      // Only the first half of the step is taken here: s is the residual of x + alpha ph, so x
      // must receive that part before returning.
      for (int k = 0; k < n; ++k) x.data[k] += alpha * ph.data[k];
      tol = resid;
      limit = i;
      return 0;
    }
    M(sh, s);
    for (int k = 0; k < n; ++k) t.data[k] = 0.0;
    A(sh, t);
    omega = sequentialDot(t, s) / sequentialDot(t, t);
    for (int k = 0; k < n; ++k) {
      x.data[k] += alpha * ph.data[k] + omega * sh.data[k];
      r.data[k] = s.data[k] - omega * t.data[k];
    }
    rhoPrev = rho;
  }
  // limit keeps its incoming value, so the caller counts the full number of iterations.
  tol = resid;
  return 1;
}
}  // namespace

NFPre::NFPre(int rows, int entryEstimate) : n(rows), nested(rows, static_cast<int>(1.1 * entryEstimate)) {
  Statistics::instance().registerTimer(&setupTicks, "  NF setup");
  Statistics::instance().registerTimer(&solveTicks, "  NF solve");
}

NFPre::~NFPre() {
  // Without a tick frequency the divisor is 1, which avoids a division by zero and prints plain
  // ticks.
  const double f = Statistics::instance().tickFrequency > 0.0 ? Statistics::instance().tickFrequency : 1.0;
  std::printf("Total NF iterations = %d\n", totalIterations);
  std::printf("Total RHS/solution vector copy time = %.4fs\n", static_cast<double>(vectorCopyTicks) / f);
  std::printf("Total nested matrix copy time = %.4fs\n", static_cast<double>(nested.copyTicks) / f);
  std::fflush(stdout);
}

void NFPre::setGrid(int nx, int ny, int nz, const int* blockToCell) {
  nested.impl.nx = nx;
  nested.impl.ny = ny;
  nested.impl.nz = nz;
  nested.impl.blockToCell = blockToCell;
  nested.impl.buildRequested = true;
}

// The order matters: prepare fixes where each entry is stored, loadValues writes through those
// places, and factorize reads the result. Values and factors are renewed on every call, the
// vectors resized only after a rebuild.
int NFPre::setupCSR(const CompressedRowMatrix& A) {
  startTimer(setupTicks);
  const int result = nested.prepare(A);
  if (result == 1) {
    const int rows = nested.impl.rowCount();
    x.newsize(rows);
    b.newsize(rows);
    // Rows of inactive blocks are never written by apply, so this zero lasts; with their unit
    // diagonal and no couplings their unknowns stay 0.
    for (int i = 0; i < rows; ++i) b.data[i] = 0.0;
    for (MV_Vector_double& w : work) w.newsize(rows);
  }
  startTimer(nested.copyTicks);
  nested.impl.loadValues(A);
  stopTimer(nested.copyTicks);
  nested.factorize();
  stopTimer(setupTicks);
  return result;
}

int NFPre::apply(const MV_Vector_double& in, MV_Vector_double& out) {
  startTimer(solveTicks);
  startTimer(vectorCopyTicks);
  for (int i = 0; i < n; ++i) b.data[nested.impl.nestedIndex(i)] = in.data[i];
  stopTimer(vectorCopyTicks);
  for (int i = 0; i < x.size; ++i) x.data[i] = 0.0;
  int limit = kIterationLimit;
  double tol = kTolerance;
  bicgstab([this](const MV_Vector_double& xi, MV_Vector_double& yo) { nested.impl.multiply(xi, yo); }, x, b,
           [this](MV_Vector_double& z, const MV_Vector_double& q) { nested.solve(z, q); }, limit, tol, work);
  // A reference is not resized here, so it must already have room for n values.
  if (!out.isReference) out.newsize(n);
  startTimer(vectorCopyTicks);
  for (int i = 0; i < n; ++i) out.data[i] = x.data[nested.impl.nestedIndex(i)];
  stopTimer(vectorCopyTicks);
  totalIterations += limit;
  stopTimer(solveTicks);
  return 0;
}
