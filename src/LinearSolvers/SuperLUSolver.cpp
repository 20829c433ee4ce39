#include "LinearSolvers/SuperLUSolver.h"

#include <slu_ddefs.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "LinearSolvers/BlockMatrix.h"
#include "LinearSolvers/CsrMatrix.h"
#include "core/Logger.h"

namespace {
// The expansion headers a factorisation allocates and frees at its end; a
// call that returns early (the size query, a full buffer) leaves them behind.
void releaseExpanders(GlobalLU_t& glu) {
  SUPERLU_FREE(glu.expanders);
  glu.expanders = nullptr;
}

constexpr double kRegrowth = 1.1;  // kept pattern over the ordered one that orders anew
}  // namespace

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

void SuperLUSolver::placeRows(const int* at, int rows, int size) {
  if (!at || rows > size) {
    places.clear();
    placedSize = 0;
    return;
  }
  placedSize = size;
  places.assign(at, at + rows);
}

void SuperLUSolver::placeMatrix() {
  const int m = matrix->nRows, n = placedSize;
  placedRow.assign(static_cast<size_t>(n), 0);
  fullRowPtr.assign(static_cast<size_t>(n) + 1, 0);
  for (int r = 0; r < m; ++r) {
    placedRow[places[r]] = 1;
    fullRowPtr[places[r] + 1] = matrix->rowPtr[r + 1] - matrix->rowPtr[r];
  }
  for (int p = 0; p < n; ++p) {
    if (!placedRow[p]) fullRowPtr[p + 1] = 1;
    fullRowPtr[p + 1] += fullRowPtr[p];
  }
  fullColInd.resize(static_cast<size_t>(fullRowPtr[n]));
  fullValues.resize(static_cast<size_t>(fullRowPtr[n]));
  for (int r = 0; r < m; ++r) {
    int at = fullRowPtr[places[r]];
    for (int k = matrix->rowPtr[r]; k < matrix->rowPtr[r + 1]; ++k, ++at) {
      fullColInd[at] = places[matrix->colInd[k]];
      fullValues[at] = matrix->values[k];
    }
  }
  for (int p = 0; p < n; ++p)
    if (!placedRow[p]) fullColInd[fullRowPtr[p]] = p, fullValues[fullRowPtr[p]] = 1.0;
}

void SuperLUSolver::factorInBuffer(int n, bool fresh) {
  SuperLUState& s = *state;
  constexpr long kLargest = std::numeric_limits<int>::max();  // SuperLU counts the buffer in an int
  if (fresh || !work) {
    // SuperLU's own estimate for this pattern (a fill ratio times its
    // entries), with room for its working arrays: below the estimate the
    // library fails where it should shrink its first guess.
    char probe = 0;
    int estimate = 0;
    std::vector<int> scratchR(static_cast<size_t>(n));
    dgstrf(&s.options, &s.AC, sp_ienv(2), sp_ienv(1), etree.data(), &probe, -1, permC.data(), scratchR.data(), &s.L,
           &s.U, &s.glu, &s.stat, &estimate);
    releaseExpanders(s.glu);  // the size query returns before freeing them
    // The estimate counts the panel's scratch as a few columns, but the
    // factorisation takes at least (maxsuper + rowblk) x panel doubles of it:
    // on a small system the first try failed ("malloc fails for local
    // dworkptr[]" on stderr) before the buffer grew.
    const long panel = sp_ienv(1);
    const long scratch = (static_cast<long>(n) + sp_ienv(3) + sp_ienv(4)) * panel * static_cast<long>(sizeof(double));
    // An estimate past the int (it came back wrapped) leaves SuperLU to allocate.
    const long wanted = estimate > n ? static_cast<long>(1.25 * (estimate - n)) + scratch + 4096 : kLargest + 1;
    if (wanted > workBytes) growWork(wanted);
  }
  for (;;) {
    info = 0;
    factorsInWork = workBytes > 0 && workBytes <= kLargest;
    dgstrf(&s.options, &s.AC, sp_ienv(2), sp_ienv(1), etree.data(), factorsInWork ? work.get() : nullptr,
           factorsInWork ? static_cast<int>(workBytes) : 0, permC.data(), permR.data(), &s.L, &s.U, &s.glu, &s.stat,
           &info);
    // Above n: the fill outgrew the buffer (info - n bytes were asked for).
    if (info <= n || !factorsInWork) return;
    releaseExpanders(s.glu);  // a buffer too small returns before freeing them
    growWork(std::max(2 * workBytes, static_cast<long>(1.25 * (info - n))));
  }
}

// Past SuperLU's int the buffer goes: the library then allocates for itself.
void SuperLUSolver::growWork(long bytes) {
  work.reset();
  workBytes = 0;
  if (bytes <= 0 || bytes > std::numeric_limits<int>::max()) return;
  work.reset(new char[static_cast<size_t>(bytes)]);
  workBytes = bytes;
}

void SuperLUSolver::destroyFactors() {
  SuperLUState& s = *state;
  if (factorsInWork) {
    Destroy_SuperMatrix_Store(&s.L);  // the arrays are in the kept buffer
    Destroy_SuperMatrix_Store(&s.U);
  } else {
    Destroy_SuperNode_Matrix(&s.L);
    Destroy_CompCol_Matrix(&s.U);
  }
}

// The next factorisation orders the columns of its own pattern, as a
// solver made new would.
void SuperLUSolver::forgetAnalysis() {
  pattern.clear();
  keptTree.clear();
}

bool SuperLUSolver::factorise() {
  if (!checkSquare(matrix)) return false;
  releaseFactors();
  SuperLUState& s = *state;
  const bool placed = places.size() == static_cast<size_t>(matrix->nRows) && placedSize >= matrix->nRows;
  const int n = placed ? placedSize : matrix->nRows;
  if (placed) placeMatrix();
  const int* rowPtr = placed ? fullRowPtr.data() : matrix->rowPtr;
  const int* colInd = placed ? fullColInd.data() : matrix->colInd;
  const double* values = placed ? fullValues.data() : matrix->values;
  const int keptSize = pattern.size(), keptEntries = pattern.entries();
  const bool grown = pattern.absorb(n, rowPtr, colInd, 0, reuseAnalysis);
  if (grown) {
    keptRowPtr = pattern.rowPtr();
    keptColInd = pattern.colInd();
  }
  // Any column ordering serves any pattern of its size (SuperLU finds the
  // fill anew in every factorisation, pivoting by rows): entries that appear
  // one Newton iteration at a time (a derivative no longer exactly zero) keep
  // it, until the kept pattern has grown by a tenth since it was ordered.
  const bool fresh = grown && (!reuseAnalysis || n != keptSize || pattern.entries() < keptEntries ||
                               pattern.entries() > kRegrowth * orderedEntries);
  keptValues.resize(static_cast<size_t>(pattern.entries()));
  pattern.scatter(values, keptValues.data());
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
    orderedEntries = pattern.entries();
    ++analyses;
  }
  permR.assign(n, 0);
  if (grown || keptTree.size() != static_cast<size_t>(n)) {
    // The elimination tree's post-order permutes permC: start from the kept
    // ordering, and keep tree and post-ordered columns for as long as the
    // kept pattern stays as it is.
    permC = columnOrder;
    etree.assign(n, 0);
    s.options.Fact = DOFACT;
    sp_preorder(&s.options, &s.A, permC.data(), etree.data(), &s.AC);
    keptTree = etree;
    treeOrder = permC;
  } else {
    // Same pattern, same ordering: only the columns are permuted (SuperLU
    // leaves the given tree and permutation as they are in this mode).
    permC = treeOrder;
    etree = keptTree;
    s.options.Fact = SamePattern_SameRowPerm;
    sp_preorder(&s.options, &s.A, permC.data(), etree.data(), &s.AC);
    s.options.Fact = DOFACT;
  }
  factorInBuffer(n, fresh);
  if (info > 0 && info <= n && !fresh) {
    // An ordering kept from earlier patterns can meet an exact zero that a
    // fresh one avoids (cancellation on a nearly singular system): analyse anew.
    destroyFactors();
    Destroy_CompCol_Permuted(&s.AC);
    pattern.clear();
    keptTree.clear();
    return factorise();
  }
  if (info != 0) {
    if (info > 0 && info <= n) {
      destroyFactors();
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
  const int m = matrix->nRows;
  const int n = static_cast<int>(permC.size());  // the factorised size (placed or not)
  const long total = static_cast<long>(n) * nrhs;
  // The factors are of Dr A^T Dc: A x = b is (Dr A^T Dc)^T (Dr^-1 x) = Dc b,
  // A^T x = b is (Dr A^T Dc) (Dc^-1 x) = Dr b.
  const bool rows = equed == 'R' || equed == 'B', cols = equed == 'C' || equed == 'B';
  const double* in = transposed ? (rows ? rowScale.data() : nullptr) : (cols ? colScale.data() : nullptr);
  const double* out = transposed ? (cols ? colScale.data() : nullptr) : (rows ? rowScale.data() : nullptr);
  const bool placed = n != m;
  double* y = x;
  if (placed) {
    fullRhs.assign(static_cast<size_t>(total), 0.0);
    y = fullRhs.data();
    for (int k = 0; k < nrhs; ++k)
      for (int r = 0; r < m; ++r) y[static_cast<long>(k) * n + places[r]] = b[static_cast<long>(k) * m + r];
  } else {
    std::copy(b, b + total, y);
  }
  if (in)
    for (long i = 0; i < total; ++i) y[i] *= in[i % n];
  SuperMatrix B;
  dCreate_Dense_Matrix(&B, n, nrhs, y, n, SLU_DN, SLU_D, SLU_GE);
  info = 0;
  dgstrs(transposed ? NOTRANS : TRANS, &state->L, &state->U, permC.data(), permR.data(), &B, &state->stat, &info);
  Destroy_SuperMatrix_Store(&B);
  iterations = 1;
  if (info != 0) {
    logMsg(1) << "SuperLU error " << info << "; the linear solve failed.\n";
    return false;
  }
  if (out)
    for (long i = 0; i < total; ++i) y[i] *= out[i % n];
  if (placed)
    for (int k = 0; k < nrhs; ++k)
      for (int r = 0; r < m; ++r) x[static_cast<long>(k) * m + r] = y[static_cast<long>(k) * n + places[r]];
  const long given = static_cast<long>(m) * nrhs;
  for (long i = 0; i < given; ++i) {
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
  destroyFactors();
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
  growWork(0);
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
