#include "LinearSolvers/AMGSolver.h"

#include <algorithm>

#include "LinearSolvers/MultigridStage.h"
#include "core/CompressedRowMatrix.h"
#include "core/MV_Vector.h"

namespace {
constexpr double kInnerFactor = 0.1;  // inner tolerance per outer one
}  // namespace

double AMGSolver::innerTolerance(double outer) { return outer > 0.0 ? std::max(kInnerFactor * outer, 1e-12) : 1e-12; }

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
  args.flippedCount = flipRows(n, args.IA.data, args.A.data, false, args.flippedRows.data);
  for (int k = args.IA[0] - 1; k < args.IA[1] - 1; ++k) args.A[k] *= 2.0;
  return 0;
}

int AMGSolver::apply(const MV_Vector_double& in, MV_Vector_double& out) {
  if (!out.isReference) out.newsize(args.NNU);
  args.solve(in.data, out.data, std::min(args.NNU, out.size), false);
  return 0;
}
