// Multigrid hierarchy: set-up, coarse operators, cycles and accelerated solves.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "platform/KernelTarget.h"
#include "platform/LargePages.h"
#include "platform/amg/AmgMultigrid.h"

namespace platform::amg {

namespace {
constexpr int kDenseCoarseLimit = 2000;  // larger coarsest levels are relaxed instead
constexpr int kCoarseSweeps = 40;
// Entries of a coarse operator this far below their row's largest are the
// round-off of cancelling products.
constexpr double kRoundOff = 1e-12;

// Storage freed to the heap with its pages, for arrays laid at once after
// it that take its place: they then find those pages resident rather than
// fault them in and zero-fill them afresh. (Assigning {} to a vector keeps
// its storage: swapped out, it is freed.)
template <class T>
void freeForReuse(std::vector<T>& v) {
  std::vector<T>().swap(v);
}

// Storage freed for good: its pages go back to the system first, as a heap
// that keeps freed memory for reuse would otherwise hold them.
template <class T>
void giveBack(std::vector<T>& v) {
  platform::dropPages(v.data(), v.capacity() * sizeof(T));
  freeForReuse(v);
}

double dot(const double* a, const double* b, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

// Diagonal present, positive and finite; indices in range; finite values
// (val: the values along A's pattern, A.val unless given).
int validate(const Csr& A, const double* val = nullptr) {
  if (A.nRows < 1 || A.nCols != A.nRows || static_cast<int>(A.rowPtr.size()) != A.nRows + 1) return AMG_ERR_ARGUMENT;
  if (A.rowPtr[0] != 0) return AMG_ERR_MATRIX;
  if (!val) {
    if (A.val.size() < A.col.size()) return AMG_ERR_MATRIX;
    val = A.val.data();
  }
  for (int i = 0; i < A.nRows; ++i) {
    if (A.rowPtr[i + 1] < A.rowPtr[i] || A.rowPtr[i + 1] > static_cast<int>(A.col.size())) return AMG_ERR_MATRIX;
    double d = 0.0;
    bool hasDiag = false;
    for (int k = A.rowPtr[i]; k < A.rowPtr[i + 1]; ++k) {
      const int j = A.col[k];
      if (j < 0 || j >= A.nCols || !std::isfinite(val[k])) return AMG_ERR_MATRIX;
      if (j == i) {
        d += val[k];
        hasDiag = true;
      }
    }
    if (!hasDiag || !(d > 0.0)) return AMG_ERR_MATRIX;
  }
  return AMG_OK;
}

// validate for new values along the pattern of a set-up, which passed it:
// finite values and a positive sum of each row's diagonal entries. diag
// (optional) takes those sums, formed as sumDiagonals forms them, up to a
// row found invalid.
int validateValues(const Csr& A, const double* val, double* diag = nullptr) {
  const int* rowPtr = A.rowPtr.data();
  const int* col = A.col.data();
  for (int i = 0; i < A.nRows; ++i) {
    double d = 0.0;
    for (int k = rowPtr[i]; k < rowPtr[i + 1]; ++k) {
      if (!std::isfinite(val[k])) return AMG_ERR_MATRIX;
      if (col[k] == i) d += val[k];
    }
    if (!(d > 0.0)) return AMG_ERR_MATRIX;
    if (diag) diag[i] = d;
  }
  return AMG_OK;
}
}  // namespace

void Hierarchy::setNodeCoordinates(const double* xyz, int nodes) {
  size_t count = xyz && nodes > 0 ? static_cast<size_t>(kDisplacements) * nodes : 0;
  // places not all finite are none: their offsets would make P's entries so
  if (!std::all_of(xyz, xyz + count, [](double v) { return std::isfinite(v); })) count = 0;
  if (count == nodeCoordinates_.size() && std::equal(xyz, xyz + count, nodeCoordinates_.begin())) return;
  nodeCoordinates_.assign(xyz, xyz + count);
  coordinatesChanged_ = true;
}

void Hierarchy::clear() {
  setups_ = 0;
  freeForReuse(nodeCoordinates_);
  dropLevels();
  spare_ = {};
  releaseSetupWork();
}

size_t Hierarchy::bytes() const {
  // The levels by what they use; work arrays (released after a first
  // set-up, kept after later ones) by what they reserved.
  auto held = [](const auto& v) { return v.capacity() * sizeof(v[0]); };
  auto heldCsr = [&](const Csr& A) { return held(A.rowPtr) + held(A.col) + held(A.val); };
  auto used = [](const auto& v) { return v.size() * sizeof(v[0]); };
  size_t b = used(lu_) + used(piv_) + held(mark_) + held(acc_) + heldCsr(strong_) + heldCsr(strongT_) +
             heldCsr(product_) + held(splitting_) + held(k1_) + held(k2_) + held(k3_) + held(k4_) + held(k5_) +
             held(k6_) + held(k7_) + heldCsr(restriction_);
  for (const std::vector<int>& v : work_.ints) b += held(v);
  b += held(work_.diag) + held(work_.vals) + held(work_.columns) + held(work_.cols) + held(work_.interp) +
       held(work_.marks) + held(work_.kept);
  for (const Level& L : levels_)
    b += L.A.bytes() + L.P.bytes() + L.R.bytes() + L.blocks.bytes() + used(L.lowVal) + used(L.lowCol) +
         used(L.unknown) + used(L.order) + used(L.upper) + used(L.diag) + used(L.x) + used(L.b) + used(L.r) +
         used(L.earlyPtr) + used(L.earlyPos) + used(L.chain);
  b += held(placeInOrder_);
  return b;
}

void Hierarchy::dropFineMatrix() {
  if (!ready_ || levels_[0].blocks.nodes == 0) return;
  giveBack(levels_[0].A.col);
  giveBack(levels_[0].A.val);
}

Csr Hierarchy::takeFineStorage() {
  if (levels_.empty()) return {};
  ready_ = false;
  return std::move(levels_[0].A);
}

// The set-up's work arrays are dead between set-ups: every set-up gives them
// back, so that the solves between (their Krylov bases) reuse that memory
// rather than find it held; the products are taken at their sizes, not their
// bounds, so the next set-up finds room for them in what the solves gave
// back. (A heap that keeps freed pages serves them again without faults; one
// that maps large blocks afresh would fault them in at every set-up.)
void Hierarchy::releaseSetupWork() {
  releaseProducts();
  work_ = {};
}

// Freed to the heap with their pages held: the node blocks and copies laid
// next, and the first Newton iterations' lists after them, take their place
// (on the 50,000-cell poroelastic deck 148 MB less zero-filled afresh, the
// peak unchanged), where pages given back were faulted in again.
void Hierarchy::releaseProducts() {
  freeForReuse(mark_);
  freeForReuse(acc_);
  strong_ = {};
  strongT_ = {};
  product_ = {};
  kindRows_.release();
  restriction_ = {};
  freeForReuse(splitting_);
}

void Hierarchy::dropLevels() {
  levels_.clear();
  lu_.clear();
  piv_.clear();
  ready_ = false;
  cx_ = {};
}

int Hierarchy::setup(Csr fine, const Settings& settings, std::vector<int> unknowns, bool validated) {
  // the old levels lend their storage to the new ones: repeated set-ups of
  // similar systems then run without fresh pages
  spare_ = std::move(levels_);
  std::reverse(spare_.begin(), spare_.end());
  dropLevels();
  coordinatesChanged_ = false;
  int err = validated && fine.nRows >= 1 ? AMG_OK : validate(fine);
  if (!err && !unknowns.empty() && static_cast<int>(unknowns.size()) != fine.nRows) err = AMG_ERR_ARGUMENT;
  if (!err) {
    s_ = settings;
    levels_.push_back(spareLevel());
    levels_[0].A = std::move(fine);
    levels_[0].unknown = std::move(unknowns);
    err = buildCoarseLevels(0);
  }
  spare_.clear();
  if (err) {
    clear();
    return err;
  }
  return finish(true);
}

Hierarchy::Level Hierarchy::spareLevel() {
  if (spare_.empty()) return {};
  Level L = std::move(spare_.back());
  spare_.pop_back();
  L.unknown.clear();
  L.order.clear();
  L.earlyPtr.clear();
  L.nodeStart.clear();
  return L;
}

// Factorises the coarsest level and publishes the hierarchy.
int Hierarchy::finish(bool summed) {
  if (const int err = factorCoarsest()) {
    clear();
    return err;
  }
  for (size_t l = summed ? levels_.size() - 1 : 0; l < levels_.size(); ++l)
    if (l > 0 || holdsFineMatrix()) sumDiagonals(levels_[l]);  // else summed before its rows went
  // A first set-up gives its products back before the node blocks and
  // copies are laid: the largest arrays of a set-up are then not held with
  // them.
  const bool first = setups_ == 0;
  if (first) releaseProducts();
  prepareNodeBlocks(false, first);
  for (Level& L : levels_) prepareEarlyRows(L);
  computeComplexities();
  ++setups_;
  releaseSetupWork();
  ready_ = true;
  return AMG_OK;
}

// Only a level that is smoothed and whose rows are not relaxed in C/F order.
// The coarse levels between keep their rows, with single-precision values
// for the relaxation and residual, which stream them.
// Storage that is laid again keeps its capacity: new fine values come at
// every Newton iteration. fineOnly: the coarse levels' values did not
// change and their copies stand.
// releaseCopied: a middle level relaxed on its copy reads its own values
// and columns only to form the coarse operator below it, formed by now: a
// hierarchy set up once (a linear stiffness) frees them (80 MB of the
// mechanics' at 50,000 cells). New values form them again from the finest.
// Freed with their pages held: the next copies and the first Newton
// iterations take their place; given back to the system, they were faulted
// in and zero-filled again (on the 50,000-cell poroelastic deck, with the
// finest columns below, 90-100 MB more zero-filled, the peak 36 MB lower).
void Hierarchy::prepareNodeBlocks(bool fineOnly, bool releaseCopied) {
  const bool blocks = s_.nodeBlockSmoothing == 3 && levels_.size() >= 2 && !s_.cfOrderDown && !s_.cfOrderUp;
  for (size_t l = 0; l < levels_.size() && !fineOnly; ++l) {
    Level& L = levels_[l];
    if (!blocks || l != 0) L.blocks = {};
    if (!blocks || l == 0 || l + 1 == levels_.size()) {
      L.lowVal = {};
      L.lowCol = {};
      L.upper = {};
    }
  }
  if (!blocks) return;
  Level& L = levels_[0];
  // (rows given back: their blocks were laid before they went)
  if (holdsFineMatrix() && !buildNodeBlocks(L.A, L.diag.data(), L.blocks, &work_)) L.blocks = {};
  if (fineOnly) return;
  for (size_t l = 1; l + 1 < levels_.size(); ++l) {
    Level& C = levels_[l];
    splitRowsAtDiagonal(C);
    columnsFromRows(C);
    // each freed before the next copy is laid: that can take its place
    if (releaseCopied && !C.lowCol.empty()) freeForReuse(C.A.col);
    C.lowVal.assign(C.A.val.begin(), C.A.val.begin() + C.A.nnz());
    if (releaseCopied) freeForReuse(C.A.val);
  }
}

std::vector<int16_t> columnsLessRows(const std::vector<int>& rowPtr, const std::vector<int>& col, int rows,
                                     int scale) {
  std::vector<int16_t> out(rows > 0 ? static_cast<size_t>(rowPtr[rows]) : 0);
  for (int i = 0; i < rows; ++i)
    for (int k = rowPtr[i]; k < rowPtr[i + 1]; ++k) {
      const int d = col[k] - scale * i;
      if (d < INT16_MIN || d > INT16_MAX) return {};
      out[k] = static_cast<int16_t>(d);
    }
  return out;
}

// A coarse level's columns less their rows: its sweeps and residuals then
// stream 6 bytes an entry in place of 8.
void Hierarchy::columnsFromRows(Level& L) { L.lowCol = columnsLessRows(L.A.rowPtr, L.A.col, L.A.nRows, 1); }

// Each row's entries reordered: those left of the diagonal in their order,
// the diagonal, then those right of it; upper holds the diagonal's place.
// A sweep from zero then reads only the left part, and the residual after
// it only the right one. No split when a row has no single, non-zero
// diagonal (the sweep leaves that row).
void Hierarchy::splitRowsAtDiagonal(Level& L) {
  Csr& A = L.A;
  const int n = A.nRows;
  L.upper.resize(n);
  int* const rowPtr = A.rowPtr.data();
  int* const col = A.col.data();
  double* const val = A.val.data();
  int longest = 0;
  for (int i = 0; i < n; ++i) longest = std::max(longest, rowPtr[i + 1] - rowPtr[i]);
  // the entries right of the diagonal, held while the left ones move up
  std::vector<int>& rightCol = work_.ints[0];
  std::vector<double>& rightVal = work_.vals;
  rightCol.resize(longest);
  rightVal.resize(longest);
  for (int i = 0; i < n; ++i) {
    const int begin = rowPtr[i], end = rowPtr[i + 1];
    int diagonals = 0;
    for (int k = begin; k < end; ++k) diagonals += col[k] == i;
    // such a row is left as it stands, as are those after it
    if (diagonals != 1 || L.diag[i] == 0.0) {
      L.upper.clear();
      return;
    }
    int left = begin, right = 0;
    double d = 0.0;
    for (int k = begin; k < end; ++k) {
      const int j = col[k];
      if (j < i) {
        col[left] = j;
        val[left] = val[k];
        ++left;
      } else if (j == i) {
        d = val[k];
      } else {
        rightCol[right] = j;
        rightVal[right] = val[k];
        ++right;
      }
    }
    L.upper[i] = left;
    col[left] = i;
    val[left] = d;
    std::copy(rightCol.begin(), rightCol.begin() + right, col + left + 1);
    std::copy(rightVal.begin(), rightVal.begin() + right, val + left + 1);
  }
}

// A sweep in C/F order from zero finds zeros in the columns not yet relaxed:
// their products change no sum, and it reads the other entries alone. The
// positions follow the pattern and the order: a level laid out anew (or
// thinned) comes with none.
void Hierarchy::prepareEarlyRows(Level& L) {
  const int n = L.A.nRows;
  if (L.order.empty() || L.blocks.nodes > 0 || !L.lowVal.empty() || static_cast<int>(L.order.size()) != n) {
    L.earlyPtr = {};
    L.earlyPos = {};
    L.chain = {};
    return;
  }
  if (static_cast<int>(L.earlyPtr.size()) == n + 1) return;
  const Csr& A = L.A;
  placeInOrder_.resize(n);
  for (int t = 0; t < n; ++t) placeInOrder_[L.order[t]] = t;
  // Counted first: the level's places alone, at their size.
  int count = 0;
  for (int t = 0; t < n; ++t) {
    const int i = L.order[t];
    if (A.rowPtr[i + 1] - A.rowPtr[i] > 65536) {  // beyond a place's range: whole rows
      L.earlyPtr = {};
      L.earlyPos = {};
      L.chain = {};
      return;
    }
    for (int k = A.rowPtr[i]; k < A.rowPtr[i + 1]; ++k) count += placeInOrder_[A.col[k]] < t;
  }
  L.earlyPtr.resize(n + 1);
  resizeForOverwrite(L.earlyPos, count);
  int e = 0;
  L.earlyPtr[0] = 0;
  L.chain.assign(n, ChainPlaces{kNoChain, kNoChain, kNoChain});
  for (int t = 0; t < n; ++t) {
    const int i = L.order[t];
    for (int k = A.rowPtr[i]; k < A.rowPtr[i + 1]; ++k) {
      const int at = placeInOrder_[A.col[k]];
      const auto place = static_cast<uint16_t>(k - A.rowPtr[i]);
      if (at == t - 1) L.chain[t] = {static_cast<uint16_t>(e - L.earlyPtr[t]), place, L.chain[t].backward};
      if (at == t + 1) L.chain[t].backward = place;
      if (at < t) L.earlyPos[e++] = place;
    }
    L.earlyPtr[t + 1] = e;
  }
}

// A caller of single cycles from zero reads the finest rows, once the
// first coarse operator is formed, only through their node blocks: these are
// laid now, in the pages of the product just used, and the rows let go, so
// that the coarser levels' set-up does not hold them too (152 MB of the
// mechanics' at 50,000 cells). Their values are freed with their pages for
// that set-up to lay its arrays in: given back to the system, they were
// faulted in again (82 MB more zero-filled on the 50,000-cell poroelastic
// deck, the same peak). So are the columns (with the middle levels' copies
// above); given back, the peak was 4 to 36 MB lower but the steps faulted
// them in again. The same blocks and divisors as at the end.
void Hierarchy::layFineBlocksEarly() {
  Level& F = levels_[0];
  if (!cyclesOnly_ || s_.nodeBlockSmoothing != 3 || s_.cfOrderDown || s_.cfOrderUp) return;
  product_ = {};
  if (!buildNodeBlocks(F.A, F.diag.data(), F.blocks, &work_)) {
    F.blocks = {};
    return;
  }
  freeForReuse(F.A.col);
  freeForReuse(F.A.val);
}

// The relaxation's divisor: a row's diagonal entries summed in row order.
void Hierarchy::sumDiagonals(Level& L) {
  const Csr& A = L.A;
  L.diag.assign(A.nRows, 0.0);
  for (int i = 0; i < A.nRows; ++i)
    for (int k = A.rowPtr[i]; k < A.rowPtr[i + 1]; ++k)
      if (A.col[k] == i) L.diag[i] += A.val[k];
}

// Only rows that are whole nodes of the three unknowns in turn; the C rows
// of such a level are again.
bool Hierarchy::splitsByNodes(const Level& L) const {
  const int n = L.A.nRows;
  if (!s_.nodalCoarsening || n % 3 != 0 || static_cast<int>(L.unknown.size()) != n) return false;
  for (int i = 0; i < n; ++i)
    if (L.unknown[i] != i % 3) return false;
  return true;
}

// The finest level of three displacements per node, coarsened by nodes,
// with the coordinates of its nodes.
bool Hierarchy::addsRotations(int l) const {
  return l == 0 && splitsByNodes(levels_[0]) && nodeCoordinates_.size() == static_cast<size_t>(levels_[0].A.nRows);
}

// The first coarse level takes the C nodes' rotations beside their
// displacements; the one below it their displacements alone. Carried one
// level further, the rotations saved 2 of 50 outer iterations on the
// 5,000-cell poroelastic deck for 12 % more entries, and none at 50,000.
int Hierarchy::coarsenWithRotations(int l, Level& next, const KindRows* kinds) {
  Level& L = levels_[l];
  std::vector<char>& cf = splitting_;
  int nc;
  if (l == 0)
    nc = splitNodes(strong_, cf, strongT_, product_, &work_);
  else
    nc = splitDisplacementNodes(strong_, L.nodeStart, cf, strongT_, product_, &work_);
  if (nc == 0 || nc >= L.A.nRows) return 0;
  // by each unknown from its own kind first, in the product's storage
  Csr& byUnknown = product_;
  interpolation(L.A, strong_, cf, L.unknown, s_, byUnknown, &work_, L.diag.data(), kinds);
  if (l == 0) {
    addRotations(byUnknown, cf, nodeCoordinates_, L.P, next.unknown, next.nodeStart);
  } else {
    dropRotations(byUnknown, cf, L.unknown, L.nodeStart, L.P);
    next.unknown.resize(L.P.nCols);
    for (int i = 0; i < L.P.nCols; ++i) next.unknown[i] = i % kDisplacements;
  }
  return L.P.nCols < L.A.nRows ? L.P.nCols : 0;
}

int Hierarchy::buildCoarseLevels(int from) {
  // shared by the levels: the finest sizes them
  Csr& S = strong_;
  Csr& ST = strongT_;
  std::vector<char>& cf = splitting_;
  const int maxLevels = std::max(1, s_.maxLevels);
  for (int l = from;; ++l) {
    Level& L = levels_[l];
    const int n = L.A.nRows;
    if (n <= std::max(1, s_.coarsestSize) || l + 1 >= maxLevels) break;
    // the relaxation's divisors, the interpolation's too
    sumDiagonals(L);
    KindRows* kinds = L.unknown.empty() ? nullptr : &kindRows_;
    strength(L.A, L.unknown, s_.theta, S, kinds);
    int nc;
    Level next = spareLevel();
    const bool rotations = addsRotations(l) || !L.nodeStart.empty();
    if (rotations) {
      nc = coarsenWithRotations(l, next, kinds);
      if (nc == 0) {
        spare_.push_back(std::move(next));
        break;
      }
    } else if (splitsByNodes(L)) {
      // S's transpose and the product's storage are free until the
      // interpolation and the product
      nc = splitNodes(S, cf, ST, product_, &work_);
    } else {
      transpose(S, ST, &work_);
      nc = splitFirstPass(L.A, S, ST, s_.dominanceF, cf, &work_);
    }
    if (!rotations && (nc == 0 || nc >= n)) {
      spare_.push_back(std::move(next));
      break;
    }
    if (!rotations) interpolation(L.A, S, cf, L.unknown, s_, L.P, &work_, L.diag.data(), kinds);
    kindRows_.release();  // its room goes to the products
    fitCapacity(L.P);
    if (s_.transposedRestriction) {
      // The restriction interpolates for the transposed operator on the same
      // splitting: with rows far from symmetric, the transpose of P let the
      // coarse correction overshoot a smooth mode even from an exact coarse
      // solve. Direct interpolation serves it as well as the standard one at
      // a third of the cost. S, ST and the product's storage are free here.
      transpose(L.A, product_, &work_);
      strength(product_, L.unknown, s_.theta, S);
      Settings direct = s_;
      direct.standardInterp = false;
      interpolation(product_, S, cf, L.unknown, direct, ST, &work_);
      transpose(ST, L.R, &work_);
    } else if (thinsCoarseOperators()) {
      // P's transpose kept: every cycle restricts by its rows, a gather
      // in the fine rows' order (the bits of the scatter along P's rows),
      // in place of clearing the coarse right-hand side and scattering
      // into it.
      transpose(L.P, L.R, &work_);
    } else {
      L.R = {};  // P's transpose, formed only while the coarse operator is
      transpose(L.P, restriction_, &work_);
    }
    if (s_.cfOrderDown || s_.cfOrderUp) {
      L.order.clear();
      L.order.reserve(n);
      for (int i = 0; i < n; ++i)
        if (cf[i] == 1) L.order.push_back(i);
      for (int i = 0; i < n; ++i)
        if (cf[i] != 1) L.order.push_back(i);
    }
    // (the level this storage held last time is the hint; a first set-up
    // takes the bound: counting the product first cost the 50,000-cell
    // poroelastic deck's mechanics set-up 0.6 G instructions)
    formCoarseOperator(l, next.A, next.A.col.capacity());
    // (a system of node blocks gives its middle levels' rows back once
    // their copies are laid: not fitted)
    if (!thinsCoarseOperators()) fitCapacity(next.A);
    if (!L.unknown.empty() && !rotations) {
      next.unknown.reserve(nc);
      for (int i = 0; i < n; ++i)
        if (cf[i] == 1) next.unknown.push_back(L.unknown[i]);
    }
    levels_.push_back(std::move(next));  // L is invalid from here
    if (l == 0) layFineBlocksEarly();
  }
  for (size_t l = 0; l < levels_.size(); ++l) {
    Level& L = levels_[l];
    if (l > 0) {
      L.x.assign(L.A.nRows, 0.0);
      L.b.assign(L.A.nRows, 0.0);
    }
    L.r.assign(L.A.nRows, 0.0);
  }
  return AMG_OK;
}

// C := R * A * P of level l. A system of node blocks holds A * P only as far
// as the rows of C still read it, and drops round-off as the rows are
// formed: the whole was the mechanics set-up's largest array (on the
// 50,000-cell poroelastic deck 8.9 M entries at the finest level, a window
// of 1.4 M in its place). A scalar system's A * P is small beside the rest
// of the run, and the window's moves and growth cost it time and, on the
// compositional decks, peak memory: it is taken whole.
void Hierarchy::formCoarseOperator(size_t l, Csr& C, size_t hint) {
  const Level& L = levels_[l];
  if (!thinsCoarseOperators()) {
    multiplyProduct(l);
    multiplyWithValues(restrictionOf(L), product_, C, mark_, acc_, hint > 0, hint);
    return;
  }
  const size_t formed = galerkin(restrictionOf(L), L.A, L.P, C, product_, mark_, acc_, hint, kRoundOff);
  if (productSizes_.size() <= l) productSizes_.resize(l + 1, 0);
  productSizes_[l] = formed;
}

// product_ := A * P of level l, taken at the size of its last one (at the
// bound when there is none).
void Hierarchy::multiplyProduct(size_t l) {
  const Level& L = levels_[l];
  const size_t last = l < productSizes_.size() ? productSizes_[l] : 0;
  multiplyWithValues(L.A, L.P, product_, mark_, acc_, last > 0, last);
  if (productSizes_.size() <= l) productSizes_.resize(l + 1, 0);
  productSizes_[l] = product_.col.size();
}

int Hierarchy::resetValues(Csr fine) {
  if (!ready_) return AMG_ERR_NO_HIERARCHY;
  if (fine.nRows != rows()) return AMG_ERR_NO_HIERARCHY;
  if (const int err = validate(fine)) return err;
  const Csr& old = levels_[0].A;
  if (!holdsFineMatrix() || fine.nCols != old.nCols || fine.rowPtr != old.rowPtr ||
      !std::equal(old.col.begin(), old.col.begin() + old.nnz(), fine.col.begin())) {
    // the kept coarse patterns do not cover another fine pattern
    const Settings settings = s_;
    std::vector<int> unknowns = std::move(levels_[0].unknown);
    return setup(std::move(fine), settings, std::move(unknowns));
  }
  fine.val.resize(fine.nnz());
  levels_[0].A.val.swap(fine.val);
  return recomputeCoarseValues();
}

int Hierarchy::resetValues(const double* values) {
  if (!ready_ || !holdsFineMatrix()) return AMG_ERR_NO_HIERARCHY;
  Csr& A = levels_[0].A;
  if (const int err = validateValues(A, values)) return err;
  if (values != A.val.data()) std::copy(values, values + A.nnz(), A.val.begin());
  return recomputeCoarseValues();
}

int Hierarchy::resetFineValues(const double* values) {
  if (!ready_ || !holdsFineMatrix()) return AMG_ERR_NO_HIERARCHY;
  Level& F = levels_[0];
  Csr& A = F.A;
  // the divisors summed in the same pass as the checks
  F.diag.resize(A.nRows);
  if (const int err = validateValues(A, values, F.diag.data())) {
    sumDiagonals(F);  // those of the values kept
    return err;
  }
  if (values != A.val.data()) std::copy(values, values + A.nnz(), A.val.begin());  // else formed in place
  prepareNodeBlocks(true);
  return AMG_OK;
}

int Hierarchy::recomputeCoarseValues() {
  ready_ = false;
  for (size_t l = 0; l + 1 < levels_.size(); ++l) {
    Level& L = levels_[l];
    if (L.R.nRows == 0) transpose(L.P, restriction_, &work_);
    Csr& C = levels_[l + 1].A;
    if (thinsCoarseOperators()) {
      // the thinned pattern need not hold the new values' products
      formCoarseOperator(l, C, C.col.capacity());
      levels_[l + 1].earlyPtr.clear();
    } else {
      // A * P again in full (the same pattern, the same sums): one work
      // matrix serves every level instead of a product kept per level
      multiplyProduct(l);
      multiplyValues(restrictionOf(L), product_, C, acc_);
    }
  }
  return finish();
}

// Dense LU with partial pivoting. When the row sums vanish (declared, or seen
// on the coarsest operator) the constant lies in the null space: the last row
// is pinned to a unit row so the factorisation stays regular.
int Hierarchy::factorCoarsest() {
  const Csr& A = levels_.back().A;
  const int n = A.nRows;
  pinnedRow_ = -1;
  denseCoarse_ = n <= kDenseCoarseLimit;
  if (!denseCoarse_) return AMG_OK;
  bool zeroSums = s_.zeroRowSums;
  if (!zeroSums) {
    zeroSums = true;
    for (int i = 0; i < n && zeroSums; ++i) {
      double sum = 0.0, d = 0.0;
      for (int k = A.rowPtr[i]; k < A.rowPtr[i + 1]; ++k) {
        sum += A.val[k];
        if (A.col[k] == i) d += std::fabs(A.val[k]);
      }
      zeroSums = std::fabs(sum) <= 1e-10 * d;
    }
  }
  lu_.assign(static_cast<size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int k = A.rowPtr[i]; k < A.rowPtr[i + 1]; ++k) lu_[static_cast<size_t>(i) * n + A.col[k]] += A.val[k];
  if (zeroSums) {
    pinnedRow_ = n - 1;
    std::fill(lu_.begin() + static_cast<size_t>(pinnedRow_) * n, lu_.begin() + static_cast<size_t>(n) * n, 0.0);
    lu_[static_cast<size_t>(pinnedRow_) * n + pinnedRow_] = 1.0;
  }
  double scale = 0.0;
  for (const double v : lu_) scale = std::max(scale, std::fabs(v));
  piv_.resize(n);
  for (int k = 0; k < n; ++k) {
    int p = k;
    for (int i = k + 1; i < n; ++i)
      if (std::fabs(lu_[static_cast<size_t>(i) * n + k]) > std::fabs(lu_[static_cast<size_t>(p) * n + k])) p = i;
    piv_[k] = p;
    if (!(std::fabs(lu_[static_cast<size_t>(p) * n + k]) > 1e-13 * scale)) return AMG_ERR_SINGULAR_COARSE;
    if (p != k)
      for (int j = 0; j < n; ++j) std::swap(lu_[static_cast<size_t>(k) * n + j], lu_[static_cast<size_t>(p) * n + j]);
    const double inv = 1.0 / lu_[static_cast<size_t>(k) * n + k];
    for (int i = k + 1; i < n; ++i) {
      double& f = lu_[static_cast<size_t>(i) * n + k];
      if (f == 0.0) continue;
      f *= inv;
      for (int j = k + 1; j < n; ++j) lu_[static_cast<size_t>(i) * n + j] -= f * lu_[static_cast<size_t>(k) * n + j];
    }
  }
  return AMG_OK;
}

void Hierarchy::computeComplexities() {
  cx_ = {};
  cx_.levels = static_cast<int>(levels_.size());
  int64_t interpRows = 0, interpWeights = 0;
  for (const Level& L : levels_) {
    cx_.totalNnz += L.A.nnz();
    cx_.totalRows += L.A.nRows;
    if (L.P.nRows > 0) {
      interpRows += L.P.nRows - L.P.nCols;
      interpWeights += L.P.nnz() - L.P.nCols;
    }
  }
  cx_.coarsestRows = levels_.back().A.nRows;
  cx_.operatorComplexity = static_cast<double>(cx_.totalNnz) / std::max<int64_t>(1, fineNnz());
  cx_.gridComplexity = static_cast<double>(cx_.totalRows) / std::max(1, rows());
  cx_.interpolationAverage = interpRows > 0 ? static_cast<double>(interpWeights) / interpRows : 0.0;
}

namespace {
// res minus the products of entries begin .. end - 1 with x, in their order:
// four a step, the same sums with a quarter of the loop's steps. The
// columns index x as given: whole (int), or from the row's own entry of x
// (int16_t, see columnBase).
template <typename V, typename C>
inline double subtractRow(const V* val, const C* col, int begin, int end, const double* x, double res) {
  int k = begin;
  for (; k + 4 <= end; k += 4) {
    res -= val[k] * x[col[k]];
    res -= val[k + 1] * x[col[k + 1]];
    res -= val[k + 2] * x[col[k + 2]];
    res -= val[k + 3] * x[col[k + 3]];
  }
  // The last one to three in line: a loop of their own costs as much again.
  switch (end - k) {
    case 3:
      res -= val[k] * x[col[k]];
      ++k;
      [[fallthrough]];
    case 2:
      res -= val[k] * x[col[k]];
      ++k;
      [[fallthrough]];
    case 1:
      res -= val[k] * x[col[k]];
      break;
    default:
      break;
  }
  return res;
}

#if defined(__SSE2__)
// The single-precision values of a system's coarse levels: entries in
// pairs, two pairs a step, added up once at the row's end.
template <typename C>
inline double subtractRow(const float* val, const C* col, int begin, int end, const double* x, double res) {
  auto pair = [&](int k) {
    const __m128d a = _mm_cvtps_pd(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(val + k)));
    return _mm_mul_pd(a, _mm_loadh_pd(_mm_load_sd(x + col[k]), x + col[k + 1]));
  };
  __m128d s0 = _mm_setzero_pd(), s1 = _mm_setzero_pd();
  int k = begin;
  for (; k + 4 <= end; k += 4) {
    s0 = _mm_add_pd(s0, pair(k));
    s1 = _mm_add_pd(s1, pair(k + 2));
  }
  if (k + 2 <= end) {
    s0 = _mm_add_pd(s0, pair(k));
    k += 2;
  }
  s0 = _mm_add_pd(s0, s1);
  double sum = _mm_cvtsd_f64(s0) + _mm_cvtsd_f64(_mm_unpackhi_pd(s0, s0));
  if (k < end) sum += val[k] * x[col[k]];
  return res - sum;
}
#endif

// The rows in the build in force: by the loops above, and four wide in the
// AVX2 build (the double values four products a step).
template <typename V, typename C>
inline double subtractRow(kernelTarget::Sse2, const V* val, const C* col, int begin, int end, const double* x,
                          double res) {
  return subtractRow(val, col, begin, end, x, res);
}

#if defined(__x86_64__) && defined(__GNUC__)
// Entries k .. k + 3 times their columns' x.
__attribute__((target("avx2"))) inline __m256d productsOf4(const float* val, const int* col, int k, const double* x) {
  const __m256d a = _mm256_cvtps_pd(_mm_loadu_ps(val + k));
  const __m128i at = _mm_loadu_si128(reinterpret_cast<const __m128i*>(col + k));
  const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
  return _mm256_mul_pd(a, _mm256_mask_i32gather_pd(_mm256_setzero_pd(), x, at, all, 8));
}

__attribute__((target("avx2"))) inline __m256d productsOf4(const float* val, const int16_t* col, int k,
                                                           const double* x) {
  const __m256d a = _mm256_cvtps_pd(_mm_loadu_ps(val + k));
  const __m128i at = _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(col + k)));
  const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
  return _mm256_mul_pd(a, _mm256_mask_i32gather_pd(_mm256_setzero_pd(), x, at, all, 8));
}

// Lanes 0 and 1 the pairs the narrow build sums in its first register,
// lanes 2 and 3 those of its second: the same sums, a step of four entries
// taking the instructions of a pair (two steps a pass).
template <typename C>
__attribute__((target("avx2"))) inline double subtractRow(kernelTarget::Avx2, const float* val, const C* col,
                                                          int begin, int end, const double* x, double res) {
  __m256d s = _mm256_setzero_pd();
  int k = begin;
  for (; k + 8 <= end; k += 8) {
    s = _mm256_add_pd(s, productsOf4(val, col, k, x));
    s = _mm256_add_pd(s, productsOf4(val, col, k + 4, x));
  }
  if (k + 4 <= end) {
    s = _mm256_add_pd(s, productsOf4(val, col, k, x));
    k += 4;
  }
  __m128d s0 = _mm256_castpd256_pd128(s);
  if (k + 2 <= end) {
    const __m128d a = _mm_cvtps_pd(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(val + k)));
    s0 = _mm_add_pd(s0, _mm_mul_pd(a, _mm_loadh_pd(_mm_load_sd(x + col[k]), x + col[k + 1])));
    k += 2;
  }
  s0 = _mm_add_pd(s0, _mm256_extractf128_pd(s, 1));
  double sum = _mm_cvtsd_f64(s0) + _mm_cvtsd_f64(_mm_unpackhi_pd(s0, s0));
  if (k < end) sum += val[k] * x[col[k]];
  return res - sum;
}

// Double values four products at once (their columns' x gathered), taken
// from res one by one in their order: the bits of the scalar loop.
__attribute__((target("avx2"))) inline double subtractRow(kernelTarget::Avx2, const double* val, const int* col,
                                                          int begin, int end, const double* x, double res) {
  const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
  int k = begin;
  for (; k + 4 <= end; k += 4) {
    const __m128i at = _mm_loadu_si128(reinterpret_cast<const __m128i*>(col + k));
    const __m256d p =
        _mm256_mul_pd(_mm256_loadu_pd(val + k), _mm256_mask_i32gather_pd(_mm256_setzero_pd(), x, at, all, 8));
    const __m128d lo = _mm256_castpd256_pd128(p), hi = _mm256_extractf128_pd(p, 1);
    res -= _mm_cvtsd_f64(lo);
    res -= _mm_cvtsd_f64(_mm_unpackhi_pd(lo, lo));
    res -= _mm_cvtsd_f64(hi);
    res -= _mm_cvtsd_f64(_mm_unpackhi_pd(hi, hi));
  }
  return subtractRow(val, col, k, end, x, res);
}
#endif

// Gauss-Seidel in C/F order over double values: nearly every row there is a
// neighbour of the row relaxed just before it, so the sweep is one chain of
// divisions. That row's new value is read from the register it was computed
// in, not loaded back from the store just issued; the sums and their order
// are those of the natural order's sweeps. early: the level's entries of
// earlier columns in C/F order (or null), all a sweep from zero reads.
// chain: per place, where the row before it stands (Level::chain), or null.

// res minus the products of entries begin .. end - 1 (entry e at place
// at(e) of the row), the one at e == from from last, not from x.
template <class At>
inline double subtractChained(const double* v, const int* c, int begin, int end, int from, double last,
                              const double* x, double res, At at) {
  int e = begin;
  for (; e < from; ++e) res -= v[at(e)] * x[c[at(e)]];
  if (e < end) {
    res -= v[at(e)] * last;
    ++e;
  }
  for (; e < end; ++e) res -= v[at(e)] * x[c[at(e)]];
  return res;
}

inline void relaxChained(const Csr& A, const double* val, const int* col, const double* diag,
                         const std::vector<int>& order, const Hierarchy::ChainPlaces* chain, const double* b,
                         double* x, int sweeps, bool forward, bool fromZero, const Hierarchy::EarlyRows* early) {
  const int n = A.nRows;
  const int* rowPtr = A.rowPtr.data();
  auto within = [](int begin, int end, uint16_t place) {
    return place == Hierarchy::kNoChain ? end : begin + place;
  };
  if (fromZero && forward && sweeps > 0 && early) {
    const uint16_t* pos = early->pos;
    double last = 0.0;
    for (int t = 0; t < n; ++t) {
      const int i = order[t];
      const int begin = early->ptr[t], end = early->ptr[t + 1];
      const double res = subtractChained(val + rowPtr[i], col + rowPtr[i], begin, end,
                                         within(begin, end, chain ? chain[t].early : Hierarchy::kNoChain), last, x, b[i],
                                         [pos](int e) { return pos[e]; });
      // The chain goes on with the quotient itself; only the stored value
      // takes 0 + (a zero of either sign made +0). Its sign alone can differ,
      // and a zero's sign changes no sum that is not itself zero, so every
      // stored value keeps its bits and the add leaves the chain.
      last = diag[i] != 0.0 ? res / diag[i] : 0.0;
      x[i] = 0.0 + last;
    }
    --sweeps;
  } else if (fromZero) {
    std::fill(x, x + n, 0.0);
  }
  for (int s = 0; s < sweeps; ++s) {
    double last = 0.0;
    for (int u = 0; u < n; ++u) {
      const int t = forward ? u : n - 1 - u;
      const int i = order[t];
      const int begin = rowPtr[i], end = rowPtr[i + 1];
      const uint16_t place = !chain ? Hierarchy::kNoChain : forward ? chain[t].forward : chain[t].backward;
      const double res =
          subtractChained(val, col, begin, end, within(begin, end, place), last, x, b[i], [](int k) { return k; });
      last = x[i];
      if (diag[i] != 0.0) {
        last += res / diag[i];
        x[i] = last;
      }
    }
  }
}

// Gauss-Seidel by rows in their natural order over values val along A's
// pattern (double, or the single-precision copy of a system's coarse level),
// the columns col (A's, or the copy's columns less their rows).
// fromZero: the sweeps start from zero and x is not read; a first forward
// sweep that reads only relaxed columns writes every row (0 plus its
// correction, the bits of a row that held zero), the others find zeros.
template <typename V, typename C, class Build>
void relaxRows(Build build, const Csr& A, const V* val, const C* col, const double* diag, const int* upper,
               const double* b, double* x, int sweeps, bool forward, bool fromZero) {
  const int n = A.nRows;
  const int* rowPtr = A.rowPtr.data();
  auto set = [&](int i, double res) { x[i] = diag[i] != 0.0 ? 0.0 + res / diag[i] : 0.0; };
  if (fromZero && forward && sweeps > 0 && upper) {
    for (int i = 0; i < n; ++i) set(i, subtractRow(build, val, col, rowPtr[i], upper[i], columnBase<C>(x, i), b[i]));
    --sweeps;
  } else if (fromZero && forward && sweeps > 0) {
    for (int i = 0; i < n; ++i) {
      const double* xi = columnBase<C>(x, i);
      const int shift = std::is_same_v<C, int16_t> ? i : 0;  // the row a stored column counts from
      double res = b[i];
      for (int k = rowPtr[i]; k < rowPtr[i + 1]; ++k)
        if (col[k] + shift < i) res -= val[k] * xi[col[k]];
      set(i, res);
    }
    --sweeps;
  } else if (fromZero) {
    std::fill(x, x + n, 0.0);
  }
  for (int s = 0; s < sweeps; ++s) {
    for (int t = 0; t < n; ++t) {
      const int i = forward ? t : n - 1 - t;
      const double res = subtractRow(build, val, col, rowPtr[i], rowPtr[i + 1], columnBase<C>(x, i), b[i]);
      if (diag[i] != 0.0) x[i] += res / diag[i];
    }
  }
}

template <typename V, typename C, class Build = kernelTarget::Sse2>
void rowResidual(const Csr& A, const V* val, const C* col, const double* b, const double* x, double* r,
                 Build build = {}) {
  const int* rowPtr = A.rowPtr.data();
  for (int i = 0; i < A.nRows; ++i)
    r[i] = subtractRow(build, val, col, rowPtr[i], rowPtr[i + 1], columnBase<C>(x, i), b[i]);
}

// f called with the columns a coarse level's single-precision copy is read by.
template <class F>
void withCopyColumns(const std::vector<int16_t>& lowCol, const Csr& A, F&& f) {
  if (!lowCol.empty())
    f(lowCol.data());
  else
    f(A.col.data());
}
}  // namespace

// fromZero: the sweeps start from zero and x is not read (every entry is
// written); a first forward sweep then skips the columns not yet visited,
// whose zeros change no sum.
void Hierarchy::relax(Level& L, const double* b, double* x, int sweeps, bool forward, bool ordered,
                      bool fromZero) {
  if (L.blocks.nodes > 0) {
    relaxNodeBlocks(L.blocks, b, x, sweeps, forward, fromZero);
    return;
  }
  // (single-precision copies are laid only for levels relaxed in natural order)
  if (ordered && !L.order.empty() && L.lowVal.empty()) {
    const EarlyRows early{L.earlyPtr.data(), L.earlyPos.data()};
    relaxChained(L.A, L.A.val.data(), L.A.col.data(), L.diag.data(), L.order,
                 L.chain.size() == L.order.size() ? L.chain.data() : nullptr, b, x, sweeps,
                 forward, fromZero, L.earlyPtr.empty() ? nullptr : &early);
    return;
  }
  const int* upper = L.upper.empty() ? nullptr : L.upper.data();
  if (!L.lowVal.empty()) {
    withCopyColumns(L.lowCol, L.A, [&](const auto* col) {
      kernelTarget::runTagged([&](auto build) {
        relaxRows(build, L.A, L.lowVal.data(), col, L.diag.data(), upper, b, x, sweeps, forward, fromZero);
      });
    });
  } else {
    kernelTarget::runTagged([&](auto build) {
      relaxRows(build, L.A, L.A.val.data(), L.A.col.data(), L.diag.data(), upper, b, x, sweeps, forward, fromZero);
    });
  }
}

void Hierarchy::matvec(const Csr& A, const double* x, double* y) const {
  for (int i = 0; i < A.nRows; ++i) {
    double s = 0.0;
    for (int k = A.rowPtr[i]; k < A.rowPtr[i + 1]; ++k) s += A.val[k] * x[A.col[k]];
    y[i] = s;
  }
}

// Plain loads, not gathers: the rows are independent and the scalar loads
// keep more of them in flight (fewer cycles, more instructions).
void Hierarchy::residual(const Csr& A, const double* b, const double* x, double* r) const {
  rowResidual(A, A.val.data(), A.col.data(), b, x, r);
}

void Hierarchy::levelResidual(const Level& L, const double* b, const double* x, double* r) const {
  if (L.blocks.nodes > 0)
    nodeBlockResidual(L.blocks, b, x, r);
  else if (!L.lowVal.empty())
    withCopyColumns(L.lowCol, L.A, [&](const auto* col) {
      kernelTarget::runTagged([&](auto build) { rowResidual(L.A, L.lowVal.data(), col, b, x, r, build); });
    });
  else
    residual(L.A, b, x, r);
}

// After one forward sweep from zero each row's part up to its diagonal sums
// to b (up to the rounding of the single-precision values), so the residual
// is what lies right of the diagonal: half the products.
bool Hierarchy::residualAfterSweep(const Level& L, const double* x, double* r) const {
  if (L.blocks.nodes > 0) {
    if (!L.blocks.allInverted) return false;
    nodeBlockUpperResidual(L.blocks, x, r);
    return true;
  }
  if (L.upper.empty() || L.lowVal.empty()) return false;
  const int* rowPtr = L.A.rowPtr.data();
  const float* val = L.lowVal.data();
  const int* upper = L.upper.data();
  withCopyColumns(L.lowCol, L.A, [&](const auto* col) {
    using C = std::remove_cv_t<std::remove_pointer_t<decltype(col)>>;
    kernelTarget::runTagged([&](auto build) {
      for (int i = 0; i < L.A.nRows; ++i)
        r[i] = subtractRow(build, val, col, upper[i] + 1, rowPtr[i + 1], columnBase<C>(x, i), 0.0);
    });
  });
  return true;
}

double Hierarchy::residualNorm(const double* b, const double* x) {
  Level& L = levels_[0];
  residual(L.A, b, x, L.r.data());
  return std::sqrt(dot(L.r.data(), L.r.data(), L.A.nRows));
}

void Hierarchy::cycleLevel(int l, const double* b, double* x, bool fromZero) {
  Level& L = levels_[l];
  const int n = L.A.nRows;
  if (l + 1 == static_cast<int>(levels_.size())) {
    if (!denseCoarse_) {
      if (fromZero) std::fill(x, x + n, 0.0);
      for (int s = 0; s < kCoarseSweeps; ++s) {
        relax(L, b, x, 1, true, false);
        relax(L, b, x, 1, false, false);
      }
      return;
    }
    for (int i = 0; i < n; ++i) x[i] = b[i];
    if (pinnedRow_ >= 0) x[pinnedRow_] = 0.0;
    for (int k = 0; k < n; ++k) std::swap(x[k], x[piv_[k]]);
    for (int i = 1; i < n; ++i) {
      double s = x[i];
      for (int j = 0; j < i; ++j) s -= lu_[static_cast<size_t>(i) * n + j] * x[j];
      x[i] = s;
    }
    for (int i = n - 1; i >= 0; --i) {
      double s = x[i];
      for (int j = i + 1; j < n; ++j) s -= lu_[static_cast<size_t>(i) * n + j] * x[j];
      x[i] = s / lu_[static_cast<size_t>(i) * n + i];
    }
    return;
  }
  Level& C = levels_[l + 1];
  relax(L, b, x, s_.preSweeps, true, s_.cfOrderDown, fromZero);
  const bool swept = fromZero && s_.preSweeps == 1 && !s_.cfOrderDown && thinsCoarseOperators();
  if (!swept || !residualAfterSweep(L, x, L.r.data())) levelResidual(L, b, x, L.r.data());
  // The transfers read their arrays through local pointers: the stores to
  // x and the coarse right-hand side then do not reload them at every row.
  const int* pPtr = L.P.rowPtr.data();
  const int* pCol = L.P.col.data();
  const double* pVal = L.P.val.data();
  const double* r = L.r.data();
  double* cb = C.b.data();
  if (L.R.nRows > 0) {
    const int* rPtr = L.R.rowPtr.data();
    const int* rCol = L.R.col.data();
    const double* rVal = L.R.val.data();
    for (int i = 0; i < C.A.nRows; ++i) {
      double s = 0.0;
      for (int k = rPtr[i]; k < rPtr[i + 1]; ++k) s += rVal[k] * r[rCol[k]];
      cb[i] = s;
    }
  } else {
    // Restriction by P's transpose, scattered along P's rows: each coarse
    // entry takes its terms in the order of the fine rows, as a row of the
    // transpose would.
    std::fill(C.b.begin(), C.b.end(), 0.0);
    for (int f = 0; f < n; ++f)
      for (int k = pPtr[f]; k < pPtr[f + 1]; ++k) cb[pCol[k]] += pVal[k] * r[f];
  }
  // the first coarse cycle starts from zero and writes all of C.x
  for (int g = 0; g < std::max(1, s_.cycleGamma); ++g) cycleLevel(l + 1, C.b.data(), C.x.data(), g == 0);
  const double* cx = C.x.data();
  for (int i = 0; i < n; ++i) {
    double s = 0.0;
    for (int k = pPtr[i]; k < pPtr[i + 1]; ++k) s += pVal[k] * cx[pCol[k]];
    x[i] += s;
  }
  relax(L, b, x, s_.postSweeps, false, s_.cfOrderUp);
}

void Hierarchy::applyPrec(const double* r, double* z) { cycleLevel(0, r, z, true); }

int Hierarchy::solve(const double* b, double* x, const SolveControl& c, SolveResult* result) {
  if (!ready_) return AMG_ERR_NO_HIERARCHY;
  const int n = rows();
  const Csr& A = levels_[0].A;
  SolveResult res;
  // From zero the residual is b itself: no product. Plain cycles from zero
  // that report nothing read the norm only to tell whether it is zero, as
  // it is exactly when every square is: the first square not zero ends the
  // look (the first entry, as a rule).
  const bool normRead = !c.zeroStart || c.accel != Accel::None || c.stop != StopRule::FixedCycles || result;
  if (normRead && !holdsFineMatrix()) return AMG_ERR_NO_HIERARCHY;
  if (normRead)
    res.residualIn = c.zeroStart ? std::sqrt(dot(b, b, n)) : residualNorm(b, x);
  else
    res.residualIn = std::any_of(b, b + n, [](double v) { return v * v != 0.0; }) ? 1.0 : 0.0;
  const double ref = c.stop == StopRule::RelativeToRhs ? std::sqrt(dot(b, b, n)) : res.residualIn;
  const bool checked = c.stop != StopRule::FixedCycles;
  const double target = c.eps * ref;
  auto done = [&](double rnorm) { return rnorm == 0.0 || (checked && rnorm <= target); };
  const int maxIt = std::max(0, c.maxIterations);
  double rnorm = res.residualIn;
  // Plain cycles from zero write x in their first; otherwise it starts at zero.
  if (c.zeroStart && (c.accel != Accel::None || maxIt == 0 || done(rnorm))) std::fill(x, x + n, 0.0);

  if (!done(rnorm)) {
    // Krylov work only for the accelerated solves
    if (c.accel != Accel::None) {
      k1_.resize(n); k2_.resize(n); k3_.resize(n); k4_.resize(n);
    }
    if (c.accel == Accel::None) {
      for (int it = 0; it < maxIt; ++it) {
        cycleLevel(0, b, x, it == 0 && c.zeroStart);
        ++res.iterations;
        // A fixed count reads no norm between or after its cycles.
        if (!checked) continue;
        rnorm = residualNorm(b, x);
        if (done(rnorm)) break;
      }
    } else if (c.accel == Accel::CG) {
      double* r = k1_.data(); double* z = k2_.data(); double* p = k3_.data(); double* q = k4_.data();
      residual(A, b, x, r);
      applyPrec(r, z);
      std::copy(z, z + n, p);
      double rz = dot(r, z, n);
      for (int it = 0; it < maxIt && rz != 0.0; ++it) {
        matvec(A, p, q);
        const double pq = dot(p, q, n);
        if (pq == 0.0) break;
        const double alpha = rz / pq;
        for (int i = 0; i < n; ++i) {
          x[i] += alpha * p[i];
          r[i] -= alpha * q[i];
        }
        ++res.iterations;
        rnorm = std::sqrt(dot(r, r, n));
        if (done(rnorm)) break;
        applyPrec(r, z);
        const double rzNew = dot(r, z, n);
        const double beta = rzNew / rz;
        rz = rzNew;
        for (int i = 0; i < n; ++i) p[i] = z[i] + beta * p[i];
      }
    } else {
      k5_.resize(n); k6_.resize(n); k7_.resize(n);
      double* r = k1_.data(); double* rh = k2_.data(); double* p = k3_.data(); double* v = k4_.data();
      double* y = k5_.data(); double* z = k6_.data(); double* t = k7_.data();
      residual(A, b, x, r);
      std::copy(r, r + n, rh);
      double rho = 1.0, alpha = 1.0, omega = 1.0;
      for (int it = 0; it < maxIt; ++it) {
        const double rhoNew = dot(rh, r, n);
        if (rhoNew == 0.0) break;
        if (it == 0) {
          std::copy(r, r + n, p);
        } else {
          const double beta = (rhoNew / rho) * (alpha / omega);
          for (int i = 0; i < n; ++i) p[i] = r[i] + beta * (p[i] - omega * v[i]);
        }
        rho = rhoNew;
        applyPrec(p, y);
        matvec(A, y, v);
        const double rhv = dot(rh, v, n);
        if (rhv == 0.0) break;
        alpha = rho / rhv;
        for (int i = 0; i < n; ++i) {
          r[i] -= alpha * v[i];
          x[i] += alpha * y[i];
        }
        ++res.iterations;
        rnorm = std::sqrt(dot(r, r, n));
        if (done(rnorm)) break;
        applyPrec(r, z);
        matvec(A, z, t);
        const double tt = dot(t, t, n);
        omega = tt != 0.0 ? dot(t, r, n) / tt : 0.0;
        if (omega == 0.0) break;
        for (int i = 0; i < n; ++i) {
          x[i] += omega * z[i];
          r[i] -= omega * t[i];
        }
        rnorm = std::sqrt(dot(r, r, n));
        if (done(rnorm)) break;
      }
    }
  }
  if (result) {
    res.residualOut = residualNorm(b, x);
    *result = res;
  }
  // A value is not finite when its exponent bits are all set: one more in
  // the exponent then carries into the sign bit. The bits of all entries
  // gathered without a branch, two to a register.
  uint64_t carried = 0;
  for (int i = 0; i < n; ++i) {
    uint64_t u;
    std::memcpy(&u, x + i, sizeof u);
    carried |= (u & 0x7fffffffffffffffULL) + 0x0010000000000000ULL;
  }
  return carried >> 63 ? AMG_ERR_NONFINITE : AMG_OK;
}

}  // namespace platform::amg
