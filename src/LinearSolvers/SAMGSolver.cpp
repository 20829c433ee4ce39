#include "LinearSolvers/SAMGSolver.h"

#include <algorithm>

#include "LinearSolvers/MultigridStage.h"
#include "core/CompressedRowMatrix.h"
#include "core/MV_Vector.h"

SAMGSolver::SAMGSolver() {
  SamgArguments::applyLibrarySettings();
  args.NSYS = 3;
  args.NSOLVE = 304;
  args.EPS = 0.001;
  // Iterate to EPS: with one iteration the mechanics rows, which dominate
  // the coupled right-hand side, keep most of their residual and the outer
  // GMRES stops on them while the flow rows are still far from converged.
  args.NCYC = 1000 + kMaxIterations;
  args.ISWTCH = 42200;
  args.G_CMPLX = 2.0;
  args.P_CMPLX = 2.0;
  args.W_AVRGE = 3.0;
  args.ISCALE.assign(3, 0);
}

SAMGSolver::~SAMGSolver() { args.printAverages(); }

int SAMGSolver::setupMatrix(BlockMatrix& A) { return setupFromCSRCopy(*this, A); }

int SAMGSolver::setupCSR(const CompressedRowMatrix& csr) {
  const int n = csr.nRows, nnz = csr.rowStart[n];
  const bool sizesChanged = nnz != csrNonZeros || n != csrRows;
  csrRows = n;
  csrNonZeros = nnz;
  // a row without a stored diagonal gets one slot more
  if (!args.fits(n, nnz + n)) args.allocate(std::max(n, args.sizedRows), std::max(nnz + n, args.sizedNnz), n);
  args.NNU = n;
  args.NNA = convertDiagonalFirst(csr, args.IA.data(), args.JA.data(), args.A.data());
  args.flippedCount = flipRows(n, args.IA.data(), args.A.data(), false, args.flippedRows.data());
  args.chooseSetupSwitch(sizesChanged);
  args.NDIU = args.NDIP = n;
  args.IU.assign(n, 0);
  args.IP.assign(n, 0);
  for (int q = 0; q < n / args.NSYS; ++q)
    for (int c = 0; c < args.NSYS; ++c) {
      args.IU[q * args.NSYS + c] = c + 1;
      args.IP[q * args.NSYS + c] = q + 1;
    }
  args.NSOLVE = !args.IU.empty() && !args.IP.empty() ? 304 : 22;
  return 0;
}

int SAMGSolver::apply(const MV_Vector_double& in, MV_Vector_double& out) {
  if (!out.isReference) out.newsize(args.NNU);
  if (!args.allocated || out.size < args.NNU)
    std::fill(out.data, out.data + out.size, 0.0);
  else
    args.solve(in.data, out.data);
  return 0;
}
