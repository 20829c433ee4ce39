#include "LinearSolvers/SuperLUSolver.h"

#include <slu_ddefs.h>

#include <algorithm>
#include <cmath>

#include "LinearSolvers/BlockMatrix.h"
#include "LinearSolvers/CsrMatrix.h"
#include "core/Logger.h"

struct SuperLUState {
  SuperMatrix A{};
  bool haveA = false;
  superlu_options_t options{};
  SuperLUStat_t stat{};
  bool haveStat = false;
};

SuperLUSolver::SuperLUSolver() : state(std::make_unique<SuperLUState>()) {}

SuperLUSolver::SuperLUSolver(ParametersForLibrarySolvers* parameters)
    : state(std::make_unique<SuperLUState>()) {
  init(parameters);
}

SuperLUSolver::~SuperLUSolver() {
  if (!released) release();
}

bool SuperLUSolver::analyse(CsrMatrix* m, int nRhs) {
  if (!released) release();
  nrhs = nRhs;
  matrix = m;
  set_default_options(&state->options);
  state->options.ColPerm = COLAMD;
  state->options.IterRefine = SLU_DOUBLE;
  if (!transposed) state->options.Trans = TRANS;
  StatInit(&state->stat);
  state->haveStat = true;
  released = false;
  return checkSquare(m);
}

bool SuperLUSolver::factorise() {
  if (!checkSquare(matrix)) return false;
  if (state->haveA) Destroy_SuperMatrix_Store(&state->A);
  // The compressed rows of A read as compressed columns are A^T.
  dCreate_CompCol_Matrix(&state->A, matrix->nRows, matrix->nCols, matrix->nnz, matrix->values,
                         matrix->colInd, matrix->rowPtr, transposed ? SLU_NC : SLU_NR, SLU_D,
                         SLU_GE);
  state->haveA = true;
  permR.assign(matrix->nRows, 0);
  permC.assign(matrix->nCols, 0);
  released = false;
  return true;
}

bool SuperLUSolver::solve(double* x, const double* b) {
  if (!state->haveA || !checkSquare(matrix)) return false;
  const int n = matrix->nRows;
  const long total = static_cast<long>(n) * nrhs;
  std::copy(b, b + total, x);
  SuperMatrix B, L, U;
  dCreate_Dense_Matrix(&B, n, nrhs, x, n, SLU_DN, SLU_D, SLU_GE);
  info = 0;
  dgssv(&state->options, &state->A, permC.data(), permR.data(), &L, &U, &B, &state->stat, &info);
  Destroy_SuperMatrix_Store(&B);
  if (info >= 0 && info <= n) {
    Destroy_SuperNode_Matrix(&L);
    Destroy_CompCol_Matrix(&U);
  }
  iterations = 1;
  released = false;
  if (info != 0) {
    if (info > 0 && info <= n)
      logMsg(1) << "SuperLU: zero pivot in column " << info << "; the linear solve failed.\n";
    else
      logMsg(1) << "SuperLU error " << info << "; the linear solve failed.\n";
    return false;
  }
  for (long i = 0; i < total; ++i) {
    if (!std::isfinite(x[i])) {
      logMsg(1) << "SuperLU: the solution is not finite; the linear solve failed.\n";
      return false;
    }
  }
  return true;
}

void SuperLUSolver::release() {
  permR.clear();
  permC.clear();
  if (state->haveA) {
    Destroy_SuperMatrix_Store(&state->A);  // the arrays stay with the CsrMatrix
    state->haveA = false;
  }
  if (state->haveStat) {
    StatFree(&state->stat);
    state->haveStat = false;
  }
  released = true;
}

int SuperLUSolver::setupMatrix(BlockMatrix& A) {
  A.getCSR(csrCopy, true);
  if (!ownMatrix) ownMatrix = std::make_unique<CsrMatrix>();
  ownMatrix->view(csrCopy.nRows, csrCopy.nCols, csrCopy.nnz, csrCopy.rowStart.data,
                  csrCopy.colIndex.data, csrCopy.values.data);
  const bool ok = analyse(ownMatrix.get(), 1) && factorise();
  return ok ? 0 : 1;
}

int SuperLUSolver::apply(const MV_Vector_double& in, MV_Vector_double& out) {
  if (!matrix || in.size < matrix->nRows || out.size < matrix->nRows) return 1;
  return solve(out.data, in.data) ? 0 : 1;
}
