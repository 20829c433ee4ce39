#include "LinearSolvers/SubRRBlk.h"

#include <algorithm>
#include <bit>
#include <numeric>
#include <type_traits>

#include "LinearSolvers/BlockMatrixProduct.h"
#include "LinearSolvers/CellAdjacency.h"
#include "core/DenseBlockKernels.h"
#include "platform/KernelTarget.h"
#include "LinearSolvers/HeldBytes.h"
#include "LinearSolvers/LinearSolver.h"
#include "LinearSolvers/MultigridStage.h"
#include "LinearSolvers/ResidualBlocks.h"
#include "core/ADScalar.h"
#include "core/BitDigest.h"
#include "core/Logger.h"
#include "model/UnknownSet.h"

namespace {
// Derivative lists live in separate heap blocks: fetching the rows a few
// cells ahead hides the latency of walking them.
constexpr int kPrefetchCells = 4;
inline void prefetchRows(const ADScalar* rows, int count) {
  for (int j = 0; j < count; ++j) {
    const char* p = reinterpret_cast<const char*>(rows[j].derivs.begin);
    const char* e = reinterpret_cast<const char*>(rows[j].derivs.end());
    for (; p < e; p += 64) __builtin_prefetch(p);
  }
}

// y += A x (Assign: y := A x, each row's sum started at zero) with every cell
// at the full level: rows of N, N x N blocks in order, each row's sum kept in
// registers.
template <int N, bool Assign>
void multiplyFull(int nCells, const int* adjPtr, const int* adjCols, const double* diag, const double* offDiag,
                  size_t stride, const double* x, double* y) {
  constexpr Fixed<N> n{};
  constexpr size_t area = N * N;
  for (int i = 0; i < nCells; ++i) {
    double acc[N];
    double* yi = y + static_cast<size_t>(i) * N;
    for (int r = 0; r < N; ++r) acc[r] = Assign ? 0.0 : yi[r];
    blockkernel::matVec<1>(n, n, acc, diag + i * area, N, x + static_cast<size_t>(i) * N);
    for (int k = adjPtr[i]; k < adjPtr[i + 1]; ++k)
      blockkernel::matVec<1>(n, n, acc, offDiag + k * stride, N, x + static_cast<size_t>(adjCols[k]) * N);
    for (int r = 0; r < N; ++r) yi[r] = acc[r];
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
// The sums a product that stores its rows starts from: y's own are not read.
alignas(32) constexpr double kZeroRow[8] = {};

// The same product four rows wide (block sizes 3, 6 and 7).
template <int N, bool Assign>
__attribute__((target("avx2"))) void multiplyFullWide(int nCells, const int* adjPtr, const int* adjCols,
                                                      const double* diag, const double* offDiag, size_t stride,
                                                      const double* x, double* y) {
  constexpr size_t area = N * N;
  static_assert(N <= 8, "a zero row for every block size");
  for (int i = 0; i < nCells; ++i) {
    double* yi = y + static_cast<size_t>(i) * N;
    wideblock::Rows<N> acc;
    wideblock::load(acc, Assign ? kZeroRow : yi);
    wideblock::addBlock<N, N>(acc, diag + i * area, x + static_cast<size_t>(i) * N);
    for (int k = adjPtr[i]; k < adjPtr[i + 1]; ++k)
      wideblock::addBlock<N, N>(acc, offDiag + k * stride, x + static_cast<size_t>(adjCols[k]) * N);
    wideblock::store(acc, yi);
  }
}
#endif

// Calls f with a cell's primary and secondary counts: fixed for black oil's
// three primaries beside one to three secondaries, so that the elimination's
// small products unroll in line (the out-of-line kernels' sums in their
// order: the same bits), ints otherwise.
template <class F>
inline void withEliminationSizes(int primary, int secondary, F f) {
  if (primary == 3) {
    switch (secondary) {
      case 1: return f(Fixed<3>{}, Fixed<1>{});
      case 2: return f(Fixed<3>{}, Fixed<2>{});
      case 3: return f(Fixed<3>{}, Fixed<3>{});
      default: break;
    }
  }
  f(primary, secondary);
}

// B (m x n, leading dimension ldB) := A (m x m) B, through W (m x n).
template <class M, class N>
inline void multiplyInPlace(M m, N n, const double* A, int ldA, double* B, int ldB, double* W) {
  if constexpr (blockkernel::isFixed<M> && blockkernel::isFixed<N>) {
    blockkernel::matMul(m, n, m, W, m, A, ldA, B, ldB);
    for (int j = 0; j < n; ++j)
      for (int r = 0; r < m; ++r) B[r + j * ldB] = W[r + j * m];
  } else {
    blockMatMulSet2(m, n, A, ldA, B, ldB, W);
  }
}

template <int N, bool Assign, class Build>
void multiplyFullIn(Build, int nCells, const int* adjPtr, const int* adjCols, const double* diag,
                    const double* offDiag, size_t stride, const double* x, double* y) {
#if defined(__x86_64__) && defined(__GNUC__)
  if constexpr (std::is_same_v<Build, kernelTarget::Avx2> && N > 2 && (N % 4 == 2 || N % 4 == 3))
    return multiplyFullWide<N, Assign>(nCells, adjPtr, adjCols, diag, offDiag, stride, x, y);
#endif
  multiplyFull<N, Assign>(nCells, adjPtr, adjCols, diag, offDiag, stride, x, y);
}
}  // namespace

SubRRBlk::SubRRBlk(int cells, int primary, int equations, int* implicitLevels,
                   const unsigned char* implicitFlags, const CellAdjacency& adj, int top,
                   double* fullSlice, double* reducedSlice, const UnknownBlock& blockUnknowns)
    : BlockMatrix(SUBRRJ),
      nCells(cells),
      nPrimary(primary),
      nEquations(equations),
      nConns(cells > 0 ? adj.rowPtr[cells] : 0),
      blockArea(primary * primary),
      topBlock(top),
      diag(static_cast<size_t>(cells) * blockArea),
      rowOffsets(cells + 1, 0),
      varOrder(static_cast<size_t>(cells) * equations),
      pivoted(static_cast<size_t>(cells), 0),
      rowCursors(static_cast<size_t>(primary)),
      levels(implicitLevels),
      flags(implicitFlags),
      adjacency(adj),
      full(fullSlice),
      reduced(reducedSlice),
      unknowns(blockUnknowns),
      lease(equations, primary) {
  nRows = nCols = cells * primary;
  diagonals = diag.data();
  // The connection blocks are sized at the first assembly: with the
  // residual's dense blocks they are never held here, and a grid-sized
  // array zeroed only to be freed costs its first touch for nothing.
  connections = nullptr;
  connectionStride = static_cast<size_t>(blockArea);
  for (int i = 0; i < cells; ++i)
    for (int j = 0; j < equations; ++j) varOrder[i * equations + j] = static_cast<VarIndex>(j);
  if (!levels) {
    ownLevels.assign(cells, primary);
    levels = ownLevels.data();
  }
  for (int i = 0; i < cells; ++i) rowOffsets[i + 1] = rowOffsets[i] + levels[i];
}

size_t SubRRBlk::bytes() const {
  size_t b = BlockMatrix::bytes() + sumHeldBytes(diag, offDiag, rowOffsets, varOrder, pivoted, ownLevels,
                                                 storagePositions, valueOffsets, firstUpper, secondary_, secondaryAt_, standsAsStored_);
  b += valueBufferSize * sizeof(double);
  if (storage.colInd) b += static_cast<size_t>(storage.nnzBlocks) * sizeof(int) +
                           static_cast<size_t>(storage.nRows + 1) * sizeof(int);
  if (storage.blocks) b += static_cast<size_t>(storage.nnzBlocks) * sizeof(double*);
  return b;
}

int SubRRBlk::activeCount(int i) const {
  const size_t b = static_cast<size_t>(i + topBlock);
  return unknowns.unknownCount[unknowns.status[b]];
}

long long SubRRBlk::firstUnknown(int i) const {
  return static_cast<long long>(unknowns.firstUnknown[static_cast<size_t>(i + topBlock)]);
}

void SubRRBlk::orderImplicitVariables() {
  const int lowest = nEquations / nPrimary;
  for (int i = 0; i < nCells; ++i) {
    VarIndex* order = &varOrder[static_cast<size_t>(i) * nEquations];
    for (int j = 0; j < nEquations; ++j) order[j] = static_cast<VarIndex>(j);
    if (!flags || levels[i] <= lowest || levels[i] >= nPrimary) continue;
    // The first primary is always implicit; flagged ones follow, then the rest.
    const unsigned char* f = flags + static_cast<size_t>(i) * nPrimary;
    int pos = 1;
    for (int v = 1; v < nPrimary; ++v)
      if (f[v]) order[pos++] = static_cast<VarIndex>(v);
    for (int v = 1; v < nPrimary; ++v)
      if (!f[v]) order[pos++] = static_cast<VarIndex>(v);
  }
}

namespace {
// Moves cursor as a window gather would (past the entries before the window)
// and tells whether the list has an entry within columns first .. first +
// count - 1.
bool windowHoldsEntries(const DerivList& list, long long first, int count, size_t& cursor) {
  const size_t n = list.size();
  const long long firstBlock = first / 4;
  while (cursor < n && list.begin[cursor].block < firstBlock) ++cursor;
  return cursor < n && 4 * list.begin[cursor].block < first + count;
}
}  // namespace

void SubRRBlk::layOutSecondaryFactors() {
  secondaryAt_.resize(static_cast<size_t>(nCells) + 1);
  uint32_t rows = 0;
  for (int i = 0; i < nCells; ++i) {
    secondaryAt_[i] = rows;
    rows += static_cast<uint32_t>(std::max(activeCount(i) - nPrimary, 0));
  }
  secondaryAt_[nCells] = rows;
  // Storage only grows, with room to spare as a region of more phases spreads.
  const size_t need = static_cast<size_t>(rows) * nPrimary;
  if (secondary_.size() < need) {
    std::vector<double>().swap(secondary_);
    secondary_.resize(need + need / 8);
  }
}

int SubRRBlk::assemble(const ADVector& residual) {
  if (flags) orderImplicitVariables();
  layOutSecondaryFactors();
  ResidualView& view = residualView();
  view.rowOffset = static_cast<int>(full - view.fullVectorBase);
  const ADScalar* res = view.residual + view.rowOffset;
  BlockScratch& scratch = blockScratch();
  double* w = scratch.vector;
  double* primSec = scratch.primSec;
  double* S = scratch.secSec;
  int result = 1;
  // With the residual's dense blocks the lists hold only the rest.
  ResidualBlocks* dense = blocks && blocks->active ? blocks : nullptr;
  if (dense) {
    // The connection blocks are the residual's own, overwritten in place.
    std::vector<double>().swap(offDiag);
    connections = nConns > 0 ? dense->offDiagonal(0) : nullptr;
    connectionStride = dense->offStride();
  } else {
    offDiag.resize(static_cast<size_t>(nConns) * blockArea);
    connections = offDiag.data();
    connectionStride = static_cast<size_t>(blockArea);
  }
  // So are the diagonal blocks where the residual lends them: a cell of
  // primary unknowns only is formed there, the others' are written there.
  if (dense && dense->lendsDiagonals && dense->cells == nCells && dense->primary == nPrimary) {
    std::vector<double>().swap(diag);
    diagonals = dense->primaryDiagonals();
    dense->noteWritten();  // the cells' blocks are formed there
  } else {
    const size_t n = static_cast<size_t>(nCells) * blockArea;
    if (diag.size() != n) diag.assign(n, 0.0);
    diagonals = diag.data();
  }
  // Whether the connection blocks are the residual's, as they stood, but for
  // the rows that the lists add to (a fixed displacement's equation beside
  // its neighbours' columns), written as the rows stand (added holds a
  // digest of those rows): then residual blocks of the same bits (their
  // writer tells) and the same rows written give the same connection
  // blocks, and the digest taken of them still holds.
  const bool wasAlone = fromBlocksAlone_;
  fromBlocksAlone_ = false;
  const bool digestHeld = connectionDigestKept_;
  connectionDigestKept_ = false;
  // Told only where the blocks' writer tells when they change.
  bool alone = dense && dense->valuesVersion >= 0 && connections == dense->offDiagonal(0);
  bool written = false;  // into the residual's connection blocks
  BitDigest added;
  // A row's derivatives over count unknowns from first: the dense row as it
  // is when the list adds nothing, else both summed in w.
  auto rowOf = [w](const double* denseRow, const DerivList& list, long long first, int count,
                   size_t& cursor) -> const double* {
    if (!denseRow) {
      std::fill(w, w + count, 0.0);
      list.gatherWindow(w, first, count, cursor);
      return w;
    }
    if (list.empty()) return denseRow;
    for (int u = 0; u < count; ++u) w[u] = denseRow[u];
    list.addWindow(w, first, count, cursor);
    return w;
  };

  // Loads cell i's own rows into its blocks, by its variable order.
  auto loadCell = [&](int i, int b, long long c) {
    const int s = b - nPrimary;
    const VarIndex* var = &varOrder[static_cast<size_t>(i) * nEquations];
    double* D = diagonal(i);
    double* C = secondaryFactor(i);
    double* f = full + static_cast<size_t>(i) * nEquations;
    const double* own = dense ? dense->diagonal(i) : nullptr;
    const size_t stride = dense ? static_cast<size_t>(dense->diagonalRows(i)) : 0;
    if (own == D) {  // lent (primary rows only): read whole before this cell's block is written over it
      // Rows that hold nothing past the block, in the cell's own order: the
      // block turns in place, row-major to column-major.
      const ADScalar* r = res + static_cast<size_t>(i) * nEquations;
      bool inPlace = b == nPrimary;
      for (int j = 0; inPlace && j < nPrimary; ++j) inPlace = var[j] == j && r[j].derivs.empty();
      if (inPlace) {
        for (int p = 0; p < nPrimary; ++p) {
          for (int k = p + 1; k < nPrimary; ++k) std::swap(D[p + k * nPrimary], D[k + p * nPrimary]);
          f[p] = r[p].val;
        }
        return;
      }
      std::copy_n(own, blockArea, scratch.work);
      own = scratch.work;
    }
    for (int j = 0; j < b; ++j) {
      const ADScalar& r = res[static_cast<size_t>(i) * nEquations + j];
      size_t cursor = 0;
      const double* v = rowOf(own ? own + j * stride : nullptr, r.derivs, c, b, cursor);
      if (j < nPrimary) {
        const int p = j;  // equations keep their order
        for (int k = 0; k < nPrimary; ++k) D[p + k * nPrimary] = v[var[k]];
        for (int k = 0; k < s; ++k) primSec[p + k * nPrimary] = v[var[nPrimary + k]];
        f[p] = r.val;
      } else {
        const int q = j - nPrimary;
        for (int k = 0; k < nPrimary; ++k) C[q + k * s] = v[var[k]];
        for (int k = 0; k < s; ++k) S[q + k * s] = v[var[nPrimary + k]];
        f[nPrimary + q] = r.val;
      }
    }
  };
  // A cell whose local equations are singular in its default secondaries (a
  // saturation among them that no local equation holds, say) eliminates
  // others: the local rows choose, with pivoting, which of its unknowns they
  // solve for; the first one (pressure) always stays primary. A swapped-in
  // primary takes the position of the one it replaces, so implicit levels
  // keep their meaning.
  auto pivotCell = [&](int i, int b, long long c) {
    const int s = b - nPrimary;
    VarIndex* var = &varOrder[static_cast<size_t>(i) * nEquations];
    double* M = scratch.work;  // s x b, by variable position
    for (int j = nPrimary; j < b; ++j) {
      size_t cursor = 0;
      const double* v = rowOf(dense ? dense->diagonal(i) + static_cast<size_t>(j) * dense->diagonalRows(i) : nullptr,
                              res[static_cast<size_t>(i) * nEquations + j].derivs, c, b, cursor);
      const int q = j - nPrimary;
      for (int k = 0; k < b; ++k) M[q + k * s] = v[var[k]];
    }
    int* taken = scratch.pivots;
    if (!chooseEliminatedColumns(s, b, 1, M, taken)) return false;
    int out = nPrimary;
    for (int k = 1; k < nPrimary; ++k) {
      if (!taken[k]) continue;
      while (taken[out]) ++out;
      std::swap(var[k], var[out++]);
    }
    pivoted[i] = 1;
    return true;
  };

  // Diagonal pass: own blocks and the Schur complement on the secondaries.
  for (int i = 0; i < nCells; ++i) {
    const int b = activeCount(i);
    const int s = b - nPrimary;
    const long long c = firstUnknown(i);
    if (levels[i] != nPrimary) alone = false;  // its connection blocks are reduced
    if (pivoted[i]) {
      // The default order again: the cell's state may have moved on.
      if (!flags) std::iota(varOrder.begin() + static_cast<long>(i) * nEquations,
                            varOrder.begin() + static_cast<long>(i + 1) * nEquations, VarIndex{0});
      pivoted[i] = 0;
    }
    double* D = diagonal(i);
    double* C = secondaryFactor(i);
    double* f = full + static_cast<size_t>(i) * nEquations;
    if (!dense && i + kPrefetchCells < nCells)
      prefetchRows(res + static_cast<size_t>(i + kPrefetchCells) * nEquations, nEquations);
    loadCell(i, b, c);
    if (s == 0) continue;
    if (!tryInvertSmallBlock(s, S, s, scratch.pivots)) {
      pivotCell(i, b, c);
      loadCell(i, b, c);
      if (!invertSmallBlock(s, S, s, scratch.pivots)) {
        logMsg(2) << "Problem in shur for block " << i << "\n";
        result = 16;
        continue;
      }
    }
    withEliminationSizes(nPrimary, s, [&](auto p, auto q) {
      multiplyInPlace(q, p, S, q, C, q, scratch.work);
      blockkernel::matVecSetAny(q, S, q, f + nPrimary, scratch.work);
      blockkernel::matMulAny<true>(p, p, q, D, p, primSec, p, C, q);
      blockkernel::matVecSub(p, q, f, primSec, p, f + nPrimary);
    });
  }
  if (result != 1) return result;

  // Off-diagonal pass: each row's cursor walks its neighbours' unknowns in
  // ascending order, eliminating the secondaries of fully implicit neighbours.
  const int* adjPtr = adjacency.rowPtr.data();
  const int* adjCols = adjacency.cols.data();
  size_t* cursors = rowCursors.data();
  // A dense block of a neighbour without secondaries, in its own order, that
  // the row's list adds nothing to stands as it is. Without implicit flags a
  // cell keeps its own order unless the diagonal pass pivoted it. Told once
  // per cell, read at each of its connections.
  unsigned char* stands = nullptr;
  if (dense) {
    standsAsStored_.resize(static_cast<size_t>(nCells));
    stands = standsAsStored_.data();
    for (int c = 0; c < nCells; ++c) {
      bool asStored = activeCount(c) == nPrimary && levels[c] == nPrimary;
      const VarIndex* var = &varOrder[static_cast<size_t>(c) * nEquations];
      if (asStored && (flags || pivoted[c]))
        for (int l = 0; asStored && l < nPrimary; ++l) asStored = var[l] == l;
      stands[c] = asStored;
    }
  }
  // A row's moves with black oil's three primaries fixed, unrolled.
  // Track: whether the pass notes if the blocks stand as stored (only where
  // their writer tells their changes; the reservoir's pass does no more work).
  auto offDiagonalPass = [&](auto P, auto track) {
    for (int i = 0; i < nCells; ++i) {
      double* fi = full + static_cast<size_t>(i) * nEquations;
      if (!dense && i + kPrefetchCells < nCells)
        prefetchRows(res + static_cast<size_t>(i + kPrefetchCells) * nEquations, P);
      // Rows whose lists the flux path has emptied add nothing to any block:
      // their neighbours' stored blocks stand without a look at each row (nor
      // a cursor: the rows' lists are walked only when one holds entries).
      // So do rows whose lists hold entries only outside the neighbours'
      // columns (a mechanics node's coupling to the pressures, a perforated
      // cell's to its well), told by one window over all the neighbours.
      const size_t row0 = static_cast<size_t>(view.rowOffset) + static_cast<size_t>(i) * nEquations;
      bool listsMiss = dense != nullptr;
      for (int j = 0; listsMiss && j < P; ++j) listsMiss = view.residual[row0 + j].derivs.empty();
      const bool listsEmpty = listsMiss;
      if (!listsMiss) {
        std::fill_n(cursors, static_cast<int>(P), size_t{0});
        if (dense && adjPtr[i] < adjPtr[i + 1]) {
          // The neighbours' windows ascend: the span runs from the first's
          // first unknown to the last's last.
          const int last = adjCols[adjPtr[i + 1] - 1];
          const long long lo = firstUnknown(adjCols[adjPtr[i]]);
          const long long span = firstUnknown(last) + activeCount(last) - lo;
          listsMiss = true;
          for (int j = 0; j < P; ++j)
            if (windowHoldsEntries(view.residual[row0 + j].derivs, lo, static_cast<int>(span), cursors[j]))
              listsMiss = false;
        }
      }
      for (int k = adjPtr[i]; k < adjPtr[i + 1]; ++k) {
        const int nb = adjCols[k];
        const bool asStored = stands && stands[nb];
        if (asStored && listsMiss) continue;
        const int bf = activeCount(nb);
        const int sf = bf - P;
        const long long cf = firstUnknown(nb);
        const int mf = levels[nb];
        const bool eliminate = sf > 0 && mf == P;
        const VarIndex* var = &varOrder[static_cast<size_t>(nb) * nEquations];
        double* O = offDiagonal(k);
        // A neighbour in its own order (no implicit flags, not pivoted) keeps,
        // in a row whose list adds nothing, its primary columns where they
        // stand: only its secondary columns are read, for the elimination.
        const bool ownOrder = dense && !flags && !pivoted[nb] && bf >= P;
        // Every row so: the elimination reads the secondary columns where
        // they are (by columns of P, as it reads primSec).
        const bool inPlace = !track && ownOrder && listsEmpty;
        const double* secondary = inPlace && eliminate ? dense->offExtra(k) : primSec;
        for (int j = 0; j < P && !inPlace; ++j) {
          const size_t row = row0 + j;
          if (asStored && !windowHoldsEntries(view.residual[row].derivs, cf, bf, cursors[j])) continue;
          if constexpr (track) {
            if (!asStored) alone = false;
          } else {
            if (ownOrder && view.residual[row].derivs.empty()) {
              if (eliminate) {
                const double* X = dense->offExtra(k);
                for (int l = 0; l < sf; ++l) primSec[j + l * P] = X[j + l * P];
              }
              written = true;
              continue;
            }
          }
          // A dense row (by columns of nPrimary) is taken out whole before O,
          // which is the same block, is written.
          const double* v;
          if (dense) {
            const int bp = std::min<int>(bf, P);
            for (int u = 0; u < bp; ++u) w[u] = O[j + u * P];
            if (bf > P) {
              const double* X = dense->offExtra(k);
              for (int u = bp; u < bf; ++u) w[u] = X[j + (u - P) * P];
            }
            const DerivList& list = view.residual[row].derivs;
            if (!list.empty()) list.addWindow(w, cf, bf, cursors[j]);
            v = w;
          } else {
            v = rowOf(nullptr, view.residual[row].derivs, cf, bf, cursors[j]);
          }
          const int p = j;  // equations keep their order
          if constexpr (track) {
            // Only a write that changes bits counts (a held row's zeros
            // written over its zeros does not).
            for (int l = 0; l < mf; ++l) {
              written = written || std::bit_cast<uint64_t>(O[p + l * P]) != std::bit_cast<uint64_t>(v[var[l]]);
              O[p + l * P] = v[var[l]];
            }
          } else {
            for (int l = 0; l < mf; ++l) O[p + l * P] = v[var[l]];
            written = true;
          }
          if constexpr (track) {
            if (alone) {
              added.addInteger(0, static_cast<uint64_t>(k) * P + j);
              for (int l = 0; l < mf; ++l) added.add(O + p + l * P, 1);
            }
          }
          if (eliminate)
            for (int l = 0; l < sf; ++l) primSec[p + l * P] = v[var[P + l]];
        }
        if (inPlace) written = true;
        if (eliminate) {
          written = true;
          const double* F = secondaryFactor(nb);
          const double* g = full + static_cast<size_t>(nb) * nEquations + P;
          withEliminationSizes(nPrimary, sf, [&](auto p, auto q) {
            blockkernel::matMulAny<true>(p, p, q, O, p, secondary, p, F, q);
            blockkernel::matVecSub(p, q, fi, secondary, p, g);
          });
        }
      }
    }
  };
  const auto pass = [&](auto P) {
    if (alone)
      offDiagonalPass(P, std::true_type{});
    else
      offDiagonalPass(P, std::false_type{});
  };
  if (nPrimary == 3)
    pass(Fixed<3>{});
  else
    pass(nPrimary);
  if (dense && written) dense->noteWritten();
  const int64_t version = dense ? dense->valuesVersion : -1;
  connectionDigestKept_ = digestHeld && alone && wasAlone && version >= 0 && version == blocksVersion_ &&
                          added.value() == rowsWritten_;
  fromBlocksAlone_ = alone;
  blocksVersion_ = version;
  rowsWritten_ = added.value();
  // After the cells: the couplings eliminate with their secondary factors.
  for (const auto& c : couplings)
    if (const int r = c->assemble(residual); r != 1) return r;
  return 1;
}

int SubRRBlk::reduceImplicitLevel() {
  BlockScratch& scratch = blockScratch();
  int result = 1;
  if (nEquations == nPrimary) {  // the primary rows are all the rows
    std::copy_n(full, static_cast<size_t>(nCells) * nPrimary, reduced);
  } else {
    // A cell's few primary rows are copied in line (of a size known here
    // for two to eight): a copying call per cell cost more than the moves.
    blockkernel::withBlockSizes(nPrimary, levels, [&](auto level) {
      using Size = decltype(level(0));
      int n = nPrimary;
      if constexpr (blockkernel::isFixed<Size>) n = Size::value;
      for (int i = 0; i < nCells; ++i) {
        const double* from = full + static_cast<size_t>(i) * nEquations;
        double* to = reduced + static_cast<size_t>(i) * n;
        for (int u = 0; u < n; ++u) to[u] = from[u];
      }
    });
  }
  for (int i = 0; i < nCells; ++i) {
    const int m = levels[i];
    const int e = nPrimary - m;
    if (e <= 0) continue;
    // The blocks changed in place: the residual's own where they are its.
    if (blocks && blocks->active) blocks->noteWritten();
    double* D = diagonal(i);
    double* A12 = D + m * nPrimary;
    double* A21 = D + m;
    double* A22 = D + m + m * nPrimary;
    if (!invertSmallBlock(e, A22, nPrimary, scratch.pivots)) {
      std::cout << "Breakdown in reduceImplicitLevel() cell : " << i << "\n";
      result = 1024;
      continue;
    }
    blockMatMulSet(m, e, A12, nPrimary, A22, nPrimary, scratch.work);  // W = A12 A22^-1
    blockMatMulSub(m, m, e, D, nPrimary, A12, nPrimary, A21, nPrimary);
    double* x = reduced + static_cast<size_t>(i) * nPrimary;
    blockMatVecSub(m, e, x, A12, nPrimary, x + m);
    for (int k = adjacency.rowPtr[i]; k < adjacency.rowPtr[i + 1]; ++k) {
      double* O = offDiagonal(k);
      blockMatMulSub(m, levels[adjacency.cols[k]], e, O, nPrimary, A12, nPrimary, O + m, nPrimary);
    }
  }
  for (const auto& c : couplings) c->reduceImplicitLevel();
  return result;
}

void SubRRBlk::recoverExplicit() {
  BlockScratch& scratch = blockScratch();
  // The couplings' terms leave the explicit rows before the cells solve them.
  for (const auto& c : couplings) c->recoverExplicit();
  for (int i = 0; i < nCells; ++i) {
    const int m = levels[i];
    const int e = nPrimary - m;
    if (e <= 0) continue;
    double* D = diagonal(i);
    double* x = reduced + static_cast<size_t>(i) * nPrimary;
    for (int k = adjacency.rowPtr[i]; k < adjacency.rowPtr[i + 1]; ++k) {
      const int nb = adjacency.cols[k];
      blockMatVecSub(e, levels[nb], x + m, offDiagonal(k) + m, nPrimary, reduced + static_cast<size_t>(nb) * nPrimary);
    }
    blockMatVecSub(e, m, x + m, D + m, nPrimary, x);
    blockMatMulSet2(e, 1, D + m + m * nPrimary, nPrimary, x + m, e, scratch.work);
  }
}

void SubRRBlk::expandSolution() {
  double* w = blockScratch().vector;
  for (int i = 0; i < nCells; ++i) {
    const int b = activeCount(i);
    const int s = b - nPrimary;
    double* f = full + static_cast<size_t>(i) * nEquations;
    const double* x = reduced + static_cast<size_t>(i) * nPrimary;
    const VarIndex* var = &varOrder[static_cast<size_t>(i) * nEquations];
    if (s <= 0) {  // primaries only: no secondaries to rebuild beside them
      for (int j = 0; j < b; ++j) f[var[j]] = x[j];
      continue;
    }
    std::copy(x, x + nPrimary, w);
    std::copy(f + nPrimary, f + b, w + nPrimary);
    blockMatVecSub(s, nPrimary, w + nPrimary, secondaryFactor(i), s, w);
    for (int j = 0; j < b; ++j) f[var[j]] = w[j];
  }
}

void SubRRBlk::getRHS(double* dst) {
  // Every cell at the full level: the packed vector is laid out as reduced.
  if (rowOffsets[nCells] == nCells * nPrimary) {
    std::copy_n(reduced, static_cast<size_t>(nCells) * nPrimary, dst);
    return;
  }
  for (int i = 0; i < nCells; ++i)
    std::copy(reduced + static_cast<size_t>(i) * nPrimary, reduced + static_cast<size_t>(i) * nPrimary + levels[i],
              dst + rowOffsets[i]);
}

void SubRRBlk::setSolution(const double* src) {
  if (rowOffsets[nCells] == nCells * nPrimary) {
    std::copy_n(src, static_cast<size_t>(nCells) * nPrimary, reduced);
    return;
  }
  for (int i = 0; i < nCells; ++i)
    std::copy(src + rowOffsets[i], src + rowOffsets[i] + levels[i], reduced + static_cast<size_t>(i) * nPrimary);
}

void SubRRBlk::updateSize() {
  long long count = 0;
  rowOffsets[0] = 0;
  for (int i = 0; i < nCells; ++i) {
    rowOffsets[i + 1] = rowOffsets[i] + levels[i];
    count += static_cast<long long>(levels[i]) * levels[i];
    for (int k = adjacency.rowPtr[i]; k < adjacency.rowPtr[i + 1]; ++k)
      count += static_cast<long long>(levels[i]) * levels[adjacency.cols[k]];
  }
  nnz = static_cast<int>(count);
  nRows = nCols = rowOffsets[nCells];
  for (const auto& c : couplings) c->updateSize();
}

void SubRRBlk::multiply(const MV_Vector_double& x, MV_Vector_double& y) {
  multiplyCells<false>(x, y);
  for (const auto& c : couplings) c->multiply(x, y);
}

void SubRRBlk::multiplyAssign(const MV_Vector_double& x, MV_Vector_double& y) {
  multiplyCells<true>(x, y);
  for (const auto& c : couplings) c->multiply(x, y);
}

template <bool Assign>
void SubRRBlk::multiplyCells(const MV_Vector_double& x, MV_Vector_double& y) {
  const int* adjPtr = adjacency.rowPtr.data();
  const int* adjCols = adjacency.cols.data();
  // Levels never exceed nPrimary: a full-length packed vector means every
  // cell is at the full level, the common case.
  if (rowOffsets[nCells] == nCells * nPrimary) {
    const size_t stride = connectionStride;
    bool done = false;
    blockkernel::withBlockSizes(nPrimary, nullptr, [&](auto size) {
      using N = decltype(size(0));
      if constexpr (blockkernel::isFixed<N>) {
        kernelTarget::runTagged([&](auto build) {
          multiplyFullIn<N::value, Assign>(build, nCells, adjPtr, adjCols, diagonals, connections, stride, x.data, y.data);
        });
        done = true;
      }
    });
    if (done) return;
  }
  for (int i = 0; i < nCells; ++i) {
    const int m = levels[i];
    double* yi = y.data + rowOffsets[i];
    if constexpr (Assign) std::fill(yi, yi + m, 0.0);
    blockMatVecAdd(m, m, yi, diagonal(i), nPrimary, x.data + rowOffsets[i]);
    for (int k = adjPtr[i]; k < adjPtr[i + 1]; ++k) {
      const int nb = adjCols[k];
      blockMatVecAdd(m, levels[nb], yi, offDiagonal(k), nPrimary, x.data + rowOffsets[nb]);
    }
  }
}

// Rows in order, each row's entries by ascending column cell (the cell's
// own block among its neighbours').
template <class BeginRow, class Put, class EndRow>
void SubRRBlk::visitRows(BeginRow&& beginRow, Put&& put, EndRow&& endRow) {
  auto putBlockRow = [&](const double* B, int r, int colCell) {
    const int c0 = rowOffsets[colCell];
    for (int c = 0; c < levels[colCell]; ++c) put(c0 + c, B[r + c * nPrimary]);
  };
  for (int i = 0; i < nCells; ++i) {
    const int first = adjacency.rowPtr[i], last = adjacency.rowPtr[i + 1];
    int split = first;
    while (split < last && adjacency.cols[split] < i) ++split;
    for (int r = 0; r < levels[i]; ++r) {
      beginRow();
      for (int k = first; k < split; ++k) putBlockRow(offDiagonal(k), r, adjacency.cols[k]);
      putBlockRow(diagonal(i), r, i);
      for (int k = split; k < last; ++k) putBlockRow(offDiagonal(k), r, adjacency.cols[k]);
      endRow();
    }
  }
}

void SubRRBlk::getCSR(CompressedRowMatrix& out, bool resize) {
  if (resize) out.newsize(nRows, nCols, nnz);
  int e = 0;
  int row = 0;
  out.rowStart[0] = 0;
  visitRows([] {},
            [&](int col, double v) {
              out.values[e] = v;
              out.colIndex[e++] = col;
            },
            [&] { out.rowStart[++row] = e; });
}

int SubRRBlk::getDiagonalFirst(int* IA, int* JA, double* A) {
  DiagonalFirstRows rows(IA, JA, A);
  visitRows([&] { rows.beginRow(); }, [&](int col, double v) { rows.put(col, v); }, [&] { rows.endRow(); });
  return rows.kept;
}

// What getDiagonalFirst keeps, block by block (the order of the rows does
// not change the count): a diagonal slot per row and the entries off it that
// are not tiny.
int SubRRBlk::countDiagonalFirst() {
  auto keptIn = [&](const double* B, int rows, int cols, bool onDiagonal) {
    int kept = 0;
    for (int c = 0; c < cols; ++c)
      for (int r = 0; r < rows; ++r) kept += (!onDiagonal || r != c) && DiagonalFirstRows::keeps(B[r + c * nPrimary]);
    return kept;
  };
  int kept = 0;
  bool whole = connectionStride == static_cast<size_t>(blockArea) && blockArea == nPrimary * nPrimary;
  for (int i = 0; i < nCells; ++i) {
    kept += levels[i] + keptIn(diagonal(i), levels[i], levels[i], true);
    whole = whole && levels[i] == nPrimary;
  }
  // every cell at the full level: the connections' blocks are read whole, in one sweep
  if (whole) {
    const size_t entries = static_cast<size_t>(nConns) * blockArea;
    for (size_t e = 0; e < entries; ++e) kept += DiagonalFirstRows::keeps(connections[e]);
    return kept;
  }
  for (int i = 0; i < nCells; ++i)
    for (int k = adjacency.rowPtr[i]; k < adjacency.rowPtr[i + 1]; ++k)
      kept += keptIn(offDiagonal(k), levels[i], levels[adjacency.cols[k]], false);
  return kept;
}

uint64_t SubRRBlk::valueDigest() const {
  const bool kept = connectionDigestKept_ && keptDigestAt_ == connections && keptDigestStride_ == connectionStride &&
                    keptDigestSize_ == nConns;
  if (!kept) {
    BitDigest h;
    if (connectionStride == static_cast<size_t>(blockArea)) {
      if (nConns > 0) h.add(connections, static_cast<size_t>(nConns) * blockArea);
    } else {
      for (int k = 0; k < nConns; ++k) h.add(connections + static_cast<size_t>(k) * connectionStride, blockArea);
    }
    keptConnections_ = h;
    keptDigestAt_ = connections;
    keptDigestStride_ = connectionStride;
    keptDigestSize_ = nConns;
    connectionDigestKept_ = true;
  }
  BitDigest h = keptConnections_;
  h.add(diagonals, static_cast<size_t>(nCells) * blockArea);
  // The layout too: the levels and the connections' columns.
  for (int i = 0; i < nCells; ++i) h.addInteger(1, static_cast<uint64_t>(levels[i]));
  for (int k = 0; k < nConns; ++k) h.addInteger(2, static_cast<uint64_t>(adjacency.cols[k]));
  for (int i = 0; i <= nCells; ++i) h.addInteger(3, static_cast<uint64_t>(adjacency.rowPtr[i]));
  const uint64_t d = h.value();
  return d == 0 ? 1 : d;
}

void SubRRBlk::buildBlockCsr() {
  if (valueOffsets.empty()) {
    valueOffsets.assign(nCells + 1, 0);
    buildBlockCsrPattern(storage, storagePositions, adjacency.rowPtr.data(), adjacency.cols.data(), nCells,
                         nPrimary);
    firstUpper.resize(nCells);
    for (int i = 0; i < nCells; ++i) {
      int k = adjacency.rowPtr[i];
      while (k < adjacency.rowPtr[i + 1] && adjacency.cols[k] < i) ++k;
      firstUpper[i] = k;
    }
  }
  storage.rowOffsets = rowOffsets.data();
  storage.blockSizes = levels;
  for (int i = 0; i < nCells; ++i) valueOffsets[i + 1] = valueOffsets[i] + levels[i] * levels[i];
  size_t total = static_cast<size_t>(valueOffsets[nCells]);
  for (int i = 0; i < nCells; ++i)
    for (int k = adjacency.rowPtr[i]; k < adjacency.rowPtr[i + 1]; ++k)
      total += static_cast<size_t>(levels[i]) * levels[adjacency.cols[k]];
  if (storage.nnzBlocks == 0) return;
  double* buffer = storage.ownsValues && storage.blocks ? storage.blocks[0] : nullptr;
  // Every cell at the full level in a large system: the storage's blocks are
  // this block's own (laid out alike), not a copy; the factorisation keeps
  // its single-precision factors apart.
  storage.borrowedValues =
      lendsBlocks && rowOffsets[nCells] == nCells * nPrimary && nCells * nPrimary >= kLargeSystemRows;
  storage.ownsValues = !storage.borrowedValues;
  if (storage.borrowedValues) {
    // Laid out as the storage's rows: no pointer per block either.
    delete[] buffer;
    valueBufferSize = 0;
    delete[] storage.blocks;
    storage.blocks = nullptr;
    storage.borrowedDiagonal = diagonals;
    storage.borrowedConnections = connections;
    storage.connectionStride = connectionStride;
    storage.connectionStart = adjacency.rowPtr.data();
    return;
  }
  if (!storage.blocks) storage.blocks = new double*[storage.nnzBlocks]();
  // The facility solves rebuild their wells' layouts at every facility
  // iteration: a buffer of the same size is kept.
  if (!buffer || total != valueBufferSize) {
    delete[] buffer;
    buffer = new double[total > 0 ? total : 1]();
    valueBufferSize = total;
  }
  // The triangular solves stream what they read: first each cell's
  // diagonal and upper blocks (the backward pass), then all lower blocks (the
  // forward pass). Cell 0's diagonal block starts the buffer.
  size_t at = 0;
  for (int i = 0; i < nCells; ++i) {
    storage.blocks[storagePositions[i]] = buffer + at;
    at += static_cast<size_t>(levels[i]) * levels[i];
    for (int k = firstUpper[i]; k < adjacency.rowPtr[i + 1]; ++k) {
      storage.blocks[storagePositions[nCells + k]] = buffer + at;
      at += static_cast<size_t>(levels[i]) * levels[adjacency.cols[k]];
    }
  }
  for (int i = 0; i < nCells; ++i)
    for (int k = adjacency.rowPtr[i]; k < firstUpper[i]; ++k) {
      storage.blocks[storagePositions[nCells + k]] = buffer + at;
      at += static_cast<size_t>(levels[i]) * levels[adjacency.cols[k]];
    }
}

void SubRRBlk::fillBlockCsr() {
  if (storage.borrowedValues) {  // the blocks are read in place, wherever this assembly put them
    storage.borrowedDiagonal = diagonals;
    storage.borrowedConnections = connections;
    storage.connectionStride = connectionStride;
    return;
  }
  if (storage.nnzBlocks > 0 && rowOffsets[nCells] == nCells * nPrimary) {
    // Every cell at the full level: the blocks are laid out as here, in the
    // buffer's order (buildBlockCsr); a row's connections below and above it
    // are each contiguous.
    const int* adjPtr = adjacency.rowPtr.data();
    const size_t area = static_cast<size_t>(blockArea);
    double* upper = storage.blocks[0];
    double* lower = upper + area * (static_cast<size_t>(nCells) + nConns);
    for (int i = 0; i < nCells; ++i) lower -= area * static_cast<size_t>(firstUpper[i] - adjPtr[i]);
    for (int i = 0; i < nCells; ++i) {
      const double* D = diagonal(i);
      upper = std::copy(D, D + area, upper);
      for (int k = firstUpper[i]; k < adjPtr[i + 1]; ++k) upper = std::copy_n(offDiagonal(k), area, upper);
      for (int k = adjPtr[i]; k < firstUpper[i]; ++k) lower = std::copy_n(offDiagonal(k), area, lower);
    }
    return;
  }
  auto copyLeading = [this](double* dst, const double* src, int rows, int cols) {
    for (int c = 0; c < cols; ++c)
      for (int r = 0; r < rows; ++r) dst[r + c * rows] = src[r + c * nPrimary];
  };
  for (int i = 0; i < nCells; ++i) {
    copyLeading(storage.blocks[storagePositions[i]], diagonal(i), levels[i], levels[i]);
    for (int k = adjacency.rowPtr[i]; k < adjacency.rowPtr[i + 1]; ++k)
      copyLeading(storage.blocks[storagePositions[nCells + k]], offDiagonal(k), levels[i],
                  levels[adjacency.cols[k]]);
  }
}
