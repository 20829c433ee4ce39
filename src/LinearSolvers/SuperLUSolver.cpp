#include "LinearSolvers/SuperLUSolver.h"

#include <slu_ddefs.h>

#include <algorithm>
#include <cmath>

#include "LinearSolvers/BlockMatrix.h"
#include "LinearSolvers/CsrMatrix.h"
#include "core/Logger.h"

// The compressed rows of A read as compressed columns are A^T: SuperLU
// factorises A^T and solves with the transpose for A x = b (and plainly for
// A^T x = b when transposed).
struct SuperLUState {
  SuperMatrix A{};   // A^T over the CsrMatrix's arrays
  SuperMatrix AC{};  // its column-permuted form
  SuperMatrix L{}, U{};
  GlobalLU_t glu{};
  bool haveA = false;
  bool haveFactors = false;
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
  releaseFactors();
  nrhs = nRhs;
  matrix = m;
  if (!state->haveStat) {
    set_default_options(&state->options);
    state->options.ColPerm = COLAMD;
    state->options.IterRefine = SLU_DOUBLE;
    StatInit(&state->stat);
    state->haveStat = true;
  }
  released = false;
  return checkSquare(m);
}

bool SuperLUSolver::factorise() {
  if (!checkSquare(matrix)) return false;
  releaseFactors();
  SuperLUState& s = *state;
  const int n = matrix->nRows;
  const bool fresh = pattern.absorb(n, matrix->rowPtr, matrix->colInd, 0, reuseAnalysis);
  if (fresh) {
    keptRowPtr = pattern.rowPtr();
    keptColInd = pattern.colInd();
  }
  keptValues.resize(static_cast<size_t>(pattern.entries()));
  pattern.scatter(matrix->values, keptValues.data());
  if (s.haveA) Destroy_SuperMatrix_Store(&s.A);
  dCreate_CompCol_Matrix(&s.A, n, n, pattern.entries(), keptValues.data(), keptColInd.data(), keptRowPtr.data(),
                         SLU_NC, SLU_D, SLU_GE);
  s.haveA = true;
  released = false;
  // Rows and columns in different units (energy, mass, a trace component)
  // leave a Jacobian whose pivots differ by many orders of magnitude: the
  // pivots are chosen on the equilibrated matrix.
  rowScale.resize(n);
  colScale.resize(n);
  double rowRatio = 0.0, colRatio = 0.0, largest = 0.0;
  int scaleInfo = 0;
  equed = 'N';
  dgsequ(&s.A, rowScale.data(), colScale.data(), &rowRatio, &colRatio, &largest, &scaleInfo);
  if (scaleInfo == 0) dlaqgs(&s.A, rowScale.data(), colScale.data(), rowRatio, colRatio, largest, &equed);
  if (fresh) {
    columnOrder.assign(n, 0);
    get_perm_c(COLAMD, &s.A, columnOrder.data());
    ++analyses;
  }
  // The elimination tree's post-order permutes permC: start from the kept ordering.
  permC = columnOrder;
  permR.assign(n, 0);
  etree.assign(n, 0);
  s.options.Fact = DOFACT;
  sp_preorder(&s.options, &s.A, permC.data(), etree.data(), &s.AC);
  info = 0;
  dgstrf(&s.options, &s.AC, sp_ienv(2), sp_ienv(1), etree.data(), nullptr, 0, permC.data(), permR.data(), &s.L,
         &s.U, &s.glu, &s.stat, &info);
  if (info > 0 && info <= n && !fresh) {
    // An ordering kept from earlier patterns can meet an exact zero that a
    // fresh one avoids (cancellation on a nearly singular system): analyse anew.
    Destroy_SuperNode_Matrix(&s.L);
    Destroy_CompCol_Matrix(&s.U);
    Destroy_CompCol_Permuted(&s.AC);
    pattern.clear();
    return factorise();
  }
  if (info != 0) {
    if (info > 0 && info <= n) {
      Destroy_SuperNode_Matrix(&s.L);
      Destroy_CompCol_Matrix(&s.U);
      logMsg(1) << "SuperLU: zero pivot in column " << info << "; the linear solve failed.\n";
    } else {
      logMsg(1) << "SuperLU error " << info << "; the linear solve failed.\n";
    }
    Destroy_CompCol_Permuted(&s.AC);
    return false;
  }
  s.haveFactors = true;
  return true;
}

bool SuperLUSolver::solve(double* x, const double* b) {
  if (!state->haveFactors || !checkSquare(matrix)) return false;
  const int n = matrix->nRows;
  const long total = static_cast<long>(n) * nrhs;
  // The factors are of Dr A^T Dc: A x = b is (Dr A^T Dc)^T (Dr^-1 x) = Dc b,
  // A^T x = b is (Dr A^T Dc) (Dc^-1 x) = Dr b.
  const bool rows = equed == 'R' || equed == 'B', cols = equed == 'C' || equed == 'B';
  const double* in = transposed ? (rows ? rowScale.data() : nullptr) : (cols ? colScale.data() : nullptr);
  const double* out = transposed ? (cols ? colScale.data() : nullptr) : (rows ? rowScale.data() : nullptr);
  for (long i = 0; i < total; ++i) x[i] = in ? b[i] * in[i % n] : b[i];
  SuperMatrix B;
  dCreate_Dense_Matrix(&B, n, nrhs, x, n, SLU_DN, SLU_D, SLU_GE);
  info = 0;
  dgstrs(transposed ? NOTRANS : TRANS, &state->L, &state->U, permC.data(), permR.data(), &B, &state->stat, &info);
  Destroy_SuperMatrix_Store(&B);
  iterations = 1;
  if (info != 0) {
    logMsg(1) << "SuperLU error " << info << "; the linear solve failed.\n";
    return false;
  }
  if (out)
    for (long i = 0; i < total; ++i) x[i] *= out[i % n];
  for (long i = 0; i < total; ++i) {
    if (!std::isfinite(x[i])) {
      logMsg(1) << "SuperLU: the solution is not finite; the linear solve failed.\n";
      return false;
    }
  }
  return true;
}

void SuperLUSolver::releaseFactors() {
  SuperLUState& s = *state;
  if (!s.haveFactors) return;
  Destroy_SuperNode_Matrix(&s.L);
  Destroy_CompCol_Matrix(&s.U);
  Destroy_CompCol_Permuted(&s.AC);
  s.haveFactors = false;
}

void SuperLUSolver::release() {
  releaseFactors();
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
