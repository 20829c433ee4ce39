#include "LinearSolvers/AMGSolver.h"

#include <algorithm>

#include "LinearSolvers/MultigridStage.h"
#include "core/CompressedRowMatrix.h"
#include "core/MV_Vector.h"
#include "platform/Amg1r5.h"

namespace {
// The inner tolerance per outer one, and the loosest inner tolerance: the
// flexible GMRES measures its own residual, so the inner solve only sets how
// many outer iterations it takes. Against an outer 1e-4, the poroelastic
// deck of 5,000 cells took 38 outer iterations with the inner solve at 1e-5,
// 1e-4 or 1e-3, 39 at 1e-2, 41 at 0.1 and 43 at 0.3; that of 50,000 cells 50
// at both 1e-3 and 1e-2, its linear solve 131 s and 82 s.
constexpr double kInnerFactor = 100.0;
constexpr double kLoosestInner = 1e-2;
constexpr int kNodeUnknowns = 3;  // displacements per mechanics node
}  // namespace

double AMGSolver::innerTolerance(double outer) {
  return outer > 0.0 ? std::clamp(kInnerFactor * outer, 1e-12, kLoosestInner) : 1e-12;
}

AMGSolver::AMGSolver(double outerTolerance) {
  const double eps = innerTolerance(outerTolerance);
  setReal(PARAM_TOLERANCE, eps);
  setInt(PARAM_MAX_ITERATIONS, 500);
  setInt(PARAM_CYCLE_TYPE, 1);
  args.LEVELX = 25;
  args.NCYC = 123500;
  args.EPS = eps;
  args.MADAPT = 25;
  args.NRD = 121;
  args.NRU = 121;
  args.ECG1 = 0.1;
  args.NTR = 1;
}

int AMGSolver::setupMatrix(BlockMatrix& A) { return setupFromCSRCopy(*this, A); }

int AMGSolver::setupCSR(const CompressedRowMatrix& csr) {
  const int n = csr.nRows, nnz = csr.rowStart[n];
  // a row without a stored diagonal gets one slot more
  if (!args.fits(n, nnz + n)) args.allocate(std::max(n, args.sizedRows), std::max(nnz + n, args.sizedNnz), 10, 4);
  args.NNU = n;
  args.nonZeros = convertDiagonalFirst(csr, args.IA.data, args.JA.data, args.A.data);
  args.ISWTCH = 4;
  int nsys = kNodeUnknowns;
  AMG1R5_SYSTEM_UNKNOWNS(args.A.data, &nsys);
  args.flippedCount = flipRows(n, args.IA.data, args.A.data, false, args.flippedRows.data);
  for (int k = args.IA[0] - 1; k < args.IA[1] - 1; ++k) args.A[k] *= 2.0;
  return 0;
}

int AMGSolver::apply(const MV_Vector_double& in, MV_Vector_double& out) {
  if (!out.isReference) out.newsize(args.NNU);
  args.solve(in.data, out.data, std::min(args.NNU, out.size), false);
  return 0;
}
