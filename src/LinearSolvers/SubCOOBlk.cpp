#include "LinearSolvers/SubCOOBlk.h"

#include <algorithm>
#include <cassert>
#include <cstdint>

#include "LinearSolvers/BlockMatrixProduct.h"
#include "LinearSolvers/CouplingWindows.h"
#include "core/DenseBlockKernels.h"
#include "LinearSolvers/SubRRBlk.h"
#include "core/ADScalar.h"
#include "core/Fatal.h"
#include "model/UnknownSet.h"
#include "platform/KernelTarget.h"

SubCOOBlk::SubCOOBlk(int n, const int* rows, const int* cols, SubRRBlk* rowBlk, SubRRBlk* colBlk)
    : BlockMatrix(SUBCOO),
      rowBlock(rowBlk),
      colBlock(colBlk),
      blockRows(rowBlk->nPrimary),
      blockCols(colBlk->nPrimary),
      blockArea(blockRows * blockCols),
      nBlocks(n),
      rowCells(rows),
      colCells(cols) {
  values.assign(static_cast<size_t>(n) * blockArea, 0.0);
}

void SubCOOBlk::updateSize() {
  nRows = rowBlock ? rowBlock->nRows : 0;
  nCols = colBlock ? colBlock->nCols : 0;
  long long count = 0;
  for (int k = 0; k < nBlocks; ++k)
    count += static_cast<long long>(rowBlock->level(rowCells[k])) * colBlock->level(colCells[k]);
  nnz = static_cast<int>(count);
}

namespace {
// Block q (cells rowCells[q], colCells[q]) for q in 0 .. nBlocks - 1, stored
// q-th, a row cell's consecutive blocks summed in registers. Assign: y := A x,
// every row cell met by one run of positions (its sums start from zero);
// otherwise y += A x.
template <bool Assign, class R, class C>
void multiplyFullLevels(R rows, C cols, int nBlocks, const int* rowCells, const int* colCells, const double* values,
                        const double* x, double* y) {
  constexpr size_t area = R::value * C::value;
  int q = 0;
  while (q < nBlocks) {
    const int a = rowCells[q];
    double* ya = y + static_cast<size_t>(a) * R::value;
    double acc[R::value];
    for (int r = 0; r < rows; ++r) acc[r] = Assign ? 0.0 : ya[r];
    for (; q < nBlocks && rowCells[q] == a; ++q) {
      const double* xg = x + static_cast<size_t>(colCells[q]) * C::value;
      blockkernel::matVec<1>(rows, cols, acc, values + q * area, rows, xg);
    }
    for (int r = 0; r < rows; ++r) ya[r] = acc[r];
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same, three rows four wide.
template <bool Assign, int R, int C>
__attribute__((target("avx2"))) void multiplyFullLevelsWide(int nBlocks, const int* rowCells, const int* colCells,
                                                            const double* values, const double* x, double* y) {
  constexpr size_t area = R * C;
  int q = 0;
  while (q < nBlocks) {
    const int a = rowCells[q];
    double* ya = y + static_cast<size_t>(a) * R;
    wideblock::Rows<R> acc;
    if constexpr (Assign)
      wideblock::zero(acc);
    else
      wideblock::load(acc, ya);
    for (; q < nBlocks && rowCells[q] == a; ++q)
      wideblock::addBlock<R, C>(acc, values + q * area, x + static_cast<size_t>(colCells[q]) * C);
    wideblock::store(acc, ya);
  }
}
#endif

// The full-level product in the build in force.
template <bool Assign, class R, class C>
void multiplyFullLevelsIn(kernelTarget::Sse2, R rows, C cols, int nBlocks, const int* rowCells, const int* colCells,
                          const double* values, const double* x, double* y) {
  multiplyFullLevels<Assign>(rows, cols, nBlocks, rowCells, colCells, values, x, y);
}
template <bool Assign, class R, class C>
void multiplyFullLevelsIn(kernelTarget::Avx2, R rows, C cols, int nBlocks, const int* rowCells, const int* colCells,
                          const double* values, const double* x, double* y) {
#if defined(__x86_64__) && defined(__GNUC__)
  if constexpr (R::value == 3)
    return multiplyFullLevelsWide<Assign, R::value, C::value>(nBlocks, rowCells, colCells, values, x, y);
#endif
  multiplyFullLevels<Assign>(rows, cols, nBlocks, rowCells, colCells, values, x, y);
}

// y += A x over the blocks, the shape R x C known at compile time (the
// flow-mechanics couplings: 2 x 3 and 3 x 2 in two-phase runs); a block
// between cells below full level takes the general kernel, the same sums in
// the same order. Assign: y := A x where the blocks are at full level,
// ordered by row cell and meet every row cell, else nothing done (false).
template <bool Assign, class R, class C>
bool multiplyBlocks(const SubCOOBlk& A, R rows, C cols, const double* x, double* y) {
  if constexpr (blockkernel::isFixed<R> && blockkernel::isFixed<C>) {
    // Every cell of both blocks at the full level: rows and columns at fixed
    // strides, and a row cell's blocks summed in registers (the same
    // operations in the same order as one block at a time).
    const SubRRBlk& rb = *A.rowBlock;
    const SubRRBlk& cb = *A.colBlock;
    if (rb.rowOffsets[rb.nCells] == rb.nCells * R::value && cb.rowOffsets[cb.nCells] == cb.nCells * C::value) {
      const bool ordered = A.productOrder() != nullptr;
      if (Assign && !(ordered && A.meetsEveryRowCell())) return false;
      // In product order the cells are read from their own copies in that
      // order: the blocks and both lists stream, with no look-up through it.
      const int* rowCells = ordered ? A.productRowCells() : A.rowCells;
      const int* colCells = ordered ? A.productColCells() : A.colCells;
      kernelTarget::runTagged([&](auto build) {
        if (ordered)
          multiplyFullLevelsIn<Assign>(build, rows, cols, A.nBlocks, rowCells, colCells, A.values.data(), x, y);
        else
          multiplyFullLevelsIn<false>(build, rows, cols, A.nBlocks, rowCells, colCells, A.values.data(), x, y);
      });
      return true;
    }
  }
  if constexpr (Assign) {
    return false;
  } else {
    const int* rowLevels = A.rowBlock->levels;
    const int* colLevels = A.colBlock->levels;
    const int* rowOffsets = A.rowBlock->rowOffsets.data();
    const int* colOffsets = A.colBlock->rowOffsets.data();
    for (int k = 0; k < A.nBlocks; ++k) {
      const int a = A.rowCells[k], g = A.colCells[k];
      const int m = rowLevels[a], n = colLevels[g];
      if (m == rows && n == cols)
        blockkernel::matVec<1>(rows, cols, y + rowOffsets[a], A.block(k), rows, x + colOffsets[g]);
      else
        blockMatVecAdd(m, n, y + rowOffsets[a], A.block(k), A.blockRows, x + colOffsets[g]);
    }
    return true;
  }
}
}  // namespace

void SubCOOBlk::multiply(const MV_Vector_double& x, MV_Vector_double& y) {
  if (blockRows == 2 && blockCols == 3)
    multiplyBlocks<false>(*this, Fixed<2>{}, Fixed<3>{}, x.data, y.data);
  else if (blockRows == 3 && blockCols == 2)
    multiplyBlocks<false>(*this, Fixed<3>{}, Fixed<2>{}, x.data, y.data);
  else
    multiplyBlocks<false>(*this, blockRows, blockCols, x.data, y.data);
}

// The mechanics rows' coupling to the flow, the first block of their row in
// every product: their rows are written as they are summed, not cleared first.
void SubCOOBlk::multiplyAssign(const MV_Vector_double& x, MV_Vector_double& y) {
  bool done = false;
  const bool wholeRows = rowBlock && rowBlock->rowOffsets.size() > static_cast<size_t>(rowBlock->nCells) &&
                         y.size == nRows && nRows == rowBlock->rowOffsets[rowBlock->nCells];
  if (wholeRows && blockRows == 2 && blockCols == 3)
    done = multiplyBlocks<true>(*this, Fixed<2>{}, Fixed<3>{}, x.data, y.data);
  else if (wholeRows && blockRows == 3 && blockCols == 2)
    done = multiplyBlocks<true>(*this, Fixed<3>{}, Fixed<2>{}, x.data, y.data);
  if (!done) BlockMatrix::multiplyAssign(x, y);
}

MV_Vector_double& SubCOOBlk::apply(const MV_Vector_double& v) {
  // Sized at the first product: most coupling blocks (those with the cells'
  // rows among them) never form one, and would hold a vector of every row.
  if (work.size != nRows) work.newsize(nRows);
  for (int i = 0; i < nRows; ++i) work[i] = 0.0;
  if (nBlocks == 0) return work;
  assert(nCols == v.size && "nCols == v.size()");
  multiply(v, work);
  return work;
}

int SubCOOBlk::assemble(const ADVector&) {
  if (nBlocks == 0) return 1;
  ResidualView& view = residualView();
  view.rowOffset = static_cast<int>(rowBlock->full - view.fullVectorBase);
  const ADScalar* residualRows = view.residual + view.rowOffset;
  if (windows && windows->active && windows->width == 0) {
    std::fill(values.begin(), values.end(), 0.0);
    return 1;
  }
  if (windows && windows->active) {
    if (windows->rows != blockRows || windows->pairs() != static_cast<size_t>(nBlocks))
      fatalError(1, "Block Linear System: the coupling blocks written at assembly do not match the system's "
                    "couplings. Exit...\n");
    placeFromWindows();
    return 1;
  }
  if (rowsMissColumns(residualRows)) {
    std::fill(values.begin(), values.end(), 0.0);
    return 1;
  }
  if (blockRows == 2 && blockCols == 3) return placeFixedBlocks<2, 3>(residualRows), 1;
  if (blockRows == 3 && blockCols == 2) return placeFixedBlocks<3, 2>(residualRows), 1;
  for (int k = 0; k < nBlocks; ++k)
    placeBlock(k, residualRows + static_cast<size_t>(rowCells[k]) * rowBlock->nEquations);
  return 1;
}

namespace {
// The widest column window the fixed-shape assembly gathers itself.
constexpr int kWindow = 8;

// A cell block's unknowns and levels read through plain pointers, not
// through a call per block.
struct ColumnCells {
  explicit ColumnCells(const SubRRBlk& b)
      : status(b.unknowns.status.data()),
        counts(b.unknowns.unknownCount.data()),
        firsts(b.unknowns.firstUnknown.data()),
        top(static_cast<size_t>(b.topBlock)),
        levels(b.levels),
        full(b.nPrimary),
        varOrder(b.varOrder.data()),
        varStride(static_cast<size_t>(b.nEquations)) {}
  // Cell g's unknowns, and its variables in its order.
  int count(int g) const { return counts[status[top + static_cast<size_t>(g)]]; }
  const SubRRBlk::VarIndex* var(int g) const { return varOrder + static_cast<size_t>(g) * varStride; }

  const int* status;
  const int* counts;
  const size_t* firsts;
  size_t top;
  const int* levels;
  int full;
  const SubRRBlk::VarIndex* varOrder;
  size_t varStride;
};
}  // namespace

// Whether no row of a row cell holds a derivative other than zero over any
// column cell's unknowns and no column cell eliminates secondaries: every
// block is then zero (as the mechanics leave the flow rows while the flow
// is frozen). Asked only where the column cells' unknowns come past the
// row cells' (the flow rows over the nodes), and found from each list's
// tail, the columns sorted.
bool SubCOOBlk::rowsMissColumns(const ADScalar* residualRows) const {
  if (colBlock->nCells == 0 || rowBlock->nCells == 0 ||
      colBlock->firstUnknown(0) <= rowBlock->firstUnknown(rowBlock->nCells - 1))
    return false;
  const ColumnCells cols(*colBlock);
  int64_t lo = INT64_MAX, hi = INT64_MIN;
  for (int g = 0; g < colBlock->nCells; ++g) {
    const int o = cols.count(g);
    if (o > blockCols) return false;
    const int64_t m = static_cast<int64_t>(cols.firsts[cols.top + static_cast<size_t>(g)]);
    lo = std::min(lo, m);
    hi = std::max(hi, m + o);
  }
  if (lo >= hi) return true;
  const size_t stride = static_cast<size_t>(rowBlock->nEquations);
  int last = -1;
  for (int k = 0; k < nBlocks; ++k) {
    const int a = rowCells[k];
    if (a == last) continue;
    last = a;
    const ADScalar* rows = residualRows + static_cast<size_t>(a) * stride;
    for (int j = 0; j < blockRows; ++j) {
      const DerivList& d = rows[j].derivs;
      for (size_t t = d.size(); t-- > 0 && 4 * d[t].block + 3 >= lo;)
        for (int i = 0; i < 4; ++i) {
          const int64_t column = 4 * d[t].block + i;
          if (column >= lo && column < hi && d[t].d[i] != 0.0) return false;
        }
    }
  }
  return true;
}

// The blocks as placeBlock fills them, in the products' order (a row cell's
// blocks one after another, each row cell's in list order). Each row's list
// is searched once per row cell and walked on from there while the column
// windows ascend; a block whose column cell eliminates secondaries, or has
// more unknowns than a window holds, goes through placeBlock itself.
template <int R, int C>
void SubCOOBlk::placeFixedBlocks(const ADScalar* residualRows) {
  static_assert(C <= 4, "a fixed block's columns lie in two list entries at most");
  const int* byRows = productOrder();
  const int* rowAt = byRows ? productRowCells() : rowCells;
  const int* colAt = byRows ? productColCells() : colCells;
  const ColumnCells cols(*colBlock);
  const int* levels = cols.levels;
  const size_t stride = static_cast<size_t>(rowBlock->nEquations);
  const DerivEntry* list[R] = {};
  uint32_t length[R] = {}, cursor[R] = {};
  int lastRow = -1;
  int64_t lastFirst = 0;
  for (int q = 0; q < nBlocks; ++q) {
    const int a = rowAt[q], g = colAt[q];
    const int o = cols.count(g);
    const ADScalar* rows = residualRows + static_cast<size_t>(a) * stride;
    if (o > kWindow || (o > C && levels[g] == cols.full)) {
      placeBlock(byRows ? byRows[q] : q, rows);
      continue;
    }
    const long long m = static_cast<long long>(cols.firsts[cols.top + static_cast<size_t>(g)]);
    const int64_t firstBlock = m >> 2, lastBlock = (m + o - 1) >> 2;
    if (a != lastRow || firstBlock < lastFirst) {
      for (int j = 0; j < R; ++j) {
        list[j] = rows[j].derivs.begin;
        length[j] = static_cast<uint32_t>(rows[j].derivs.size());
        cursor[j] = static_cast<uint32_t>(
            std::partition_point(list[j], list[j] + length[j],
                                 [firstBlock](const DerivEntry& x) { return x.block < firstBlock; }) -
            list[j]);
      }
      lastRow = a;
    } else {
      for (int j = 0; j < R; ++j)
        while (cursor[j] < length[j] && list[j][cursor[j]].block < firstBlock) ++cursor[j];
    }
    lastFirst = firstBlock;
    const int mg = levels[g];
    const SubRRBlk::VarIndex* var = cols.var(g);
    double* V = values.data() + static_cast<size_t>(q) * blockArea;  // block(k): laid in this order
    if (o == C && mg == C) {
      // The window's columns m + var[l] read straight from its (at most two)
      // entries, 0 where the list has none.
      for (int j = 0; j < R; ++j) {
        const DerivEntry* e = list[j];
        const uint32_t n = length[j], c = cursor[j];
        const DerivEntry* e0 = c < n && e[c].block <= lastBlock ? e + c : nullptr;
        const DerivEntry* e1 = e0 && c + 1 < n && e[c + 1].block <= lastBlock ? e + c + 1 : nullptr;
        for (int l = 0; l < C; ++l) {
          const long long v = m + var[l];
          const int64_t vb = v >> 2;
          V[j + l * R] = e0 && e0->block == vb ? e0->d[v & 3] : e1 && e1->block == vb ? e1->d[v & 3] : 0.0;
        }
      }
      continue;
    }
    // The window laid out, with room for three values before and after it,
    // and its first mg columns in the cell's order placed.
    for (int j = 0; j < R; ++j) {
      double padded[3 + kWindow + 3] = {};
      double* w = padded + 3;
      const DerivEntry* e = list[j];
      for (uint32_t c = cursor[j]; c < length[j] && e[c].block <= lastBlock; ++c) {
        double* to = w + (4 * e[c].block - m);
        for (int i = 0; i < 4; ++i) to[i] = e[c].d[i];
      }
      for (int l = 0; l < mg; ++l) V[j + l * R] = w[var[l]];
    }
  }
}

void SubCOOBlk::placeBlock(int k, const ADScalar* rows) {
  placeWindows(k, [rows](int j, double* w, long long m, int o) {
    std::fill(w, w + o, 0.0);
    size_t cursor = 0;
    rows[j].derivs.gatherWindow(w, m, o, cursor);
  });
}

// The blocks from the owner's windows: each block's columns in the column
// cell's order read straight from them, unless its secondaries are
// eliminated (placeBlock's way then, the window read in its place).
void SubCOOBlk::placeFromWindows() {
  if (windowsAsBlocks()) {
    std::copy(windows->values.begin(), windows->values.end(), values.begin());
    return;
  }
  if (blockRows == 3)
    placeFromWindows(Fixed<3>{});
  else
    placeFromWindows(blockRows);
}

// Whether the windows are laid out as the blocks: in list order, every
// column cell at its full level with its unknowns in their own order.
bool SubCOOBlk::windowsAsBlocks() const {
  if (productOrder() || windows->width != blockCols || windows->values.size() != values.size()) return false;
  const ColumnCells cols(*colBlock);
  for (int g = 0; g < colBlock->nCells; ++g) {
    if (cols.count(g) != blockCols || cols.levels[g] != blockCols) return false;
    const SubRRBlk::VarIndex* var = cols.var(g);
    for (int l = 0; l < blockCols; ++l)
      if (var[l] != l) return false;
  }
  return true;
}

template <class Rows>
void SubCOOBlk::placeFromWindows(Rows R) {
  const int width = windows->width;
  const size_t area = windows->blockSize();
  const ColumnCells cols(*colBlock);
  const double* from = windows->values.data();
  double* to = values.data();
  // In product order the blocks are laid in that order: written one after another.
  const int* byRows = productOrder();
  const int* colAt = byRows ? productColCells() : colCells;
  for (int q = 0; q < nBlocks; ++q) {
    const int k = byRows ? byRows[q] : q, g = colAt[q];
    const int o = cols.count(g);
    if (o > width)
      fatalError(1, "Block Linear System: a coupled cell has more unknowns than its coupling block. Exit...\n");
    const double* W = from + static_cast<size_t>(k) * area;
    if (o > blockCols && cols.levels[g] == cols.full) {
      placeWindows(k, [W, R](int j, double* w, long long, int count) {
        for (int u = 0; u < count; ++u) w[u] = W[j + R * u];
      });
      continue;
    }
    const SubRRBlk::VarIndex* var = cols.var(g);
    double* V = to + static_cast<size_t>(q) * blockArea;  // block(k)
    for (int l = 0, m = cols.levels[g]; l < m; ++l)
      for (int j = 0; j < R; ++j) V[j + l * R] = W[j + R * var[l]];
  }
}

template <class Gather>
void SubCOOBlk::placeWindows(int k, Gather gather) {
  BlockScratch& scratch = blockScratch();
  double* w = scratch.vector;
  double* primSec = scratch.primSec;
  const int a = rowCells[k], g = colCells[k];
  const int o = colBlock->activeCount(g);
  const int s = o - blockCols;
  const long long m = colBlock->firstUnknown(g);
  const int mg = colBlock->level(g);
  const bool eliminate = s > 0 && colBlock->fullyImplicit(g);
  const SubRRBlk::VarIndex* var = &colBlock->varOrder[static_cast<size_t>(g) * colBlock->nEquations];
  double* V = block(k);
  for (int j = 0; j < blockRows; ++j) {
    gather(j, w, m, o);
    for (int l = 0; l < mg; ++l) V[j + l * blockRows] = w[var[l]];
    if (eliminate)
      for (int l = 0; l < s; ++l) primSec[j + l * blockRows] = w[var[blockCols + l]];
  }
  if (eliminate) {
    blockMatMulSub(blockRows, blockCols, s, V, blockRows, primSec, blockRows, colBlock->secondaryFactor(g), s);
    blockMatVecSub(blockRows, s, rowBlock->full + static_cast<size_t>(a) * rowBlock->nEquations, primSec, blockRows,
                   colBlock->full + static_cast<size_t>(g) * colBlock->nEquations + blockCols);
  }
}

namespace {
// f(k, a, m) for every block k whose row cell a is below full level m < rows;
// the lists' pointers held in registers, for most runs meet no such cell.
template <class F>
void forBlocksBelowFullRows(int nBlocks, const int* rowCells, const int* levels, int rows, F f) {
  for (int k = 0; k < nBlocks; ++k) {
    const int a = rowCells[k];
    const int m = levels[a];
    if (m < rows) f(k, a, m);
  }
}
}  // namespace

int SubCOOBlk::reduceImplicitLevel() {
  if (nBlocks == 0) return 1;
  forBlocksBelowFullRows(nBlocks, rowCells, rowBlock->levels, blockRows, [this](int k, int a, int m) {
    const double* W = rowBlock->diagonal(a) + m * blockRows;
    double* V = block(k);
    blockMatMulSub(m, colBlock->level(colCells[k]), blockRows - m, V, blockRows, W, blockRows, V + m, blockRows);
  });
  return 1;
}

void SubCOOBlk::recoverExplicit() {
  if (nBlocks == 0) return;
  forBlocksBelowFullRows(nBlocks, rowCells, rowBlock->levels, blockRows, [this](int k, int a, int m) {
    const int g = colCells[k];
    blockMatVecSub(blockRows - m, colBlock->level(g), rowBlock->reduced + static_cast<size_t>(a) * blockRows + m,
                   block(k) + m, blockRows, colBlock->reduced + static_cast<size_t>(g) * blockCols);
  });
}

void SubCOOBlk::getCSR(CompressedRowMatrix& out, bool resize) {
  order.resize(nBlocks);
  for (int k = 0; k < nBlocks; ++k) order[k] = k;
  auto before = [this](int x, int y) {
    return rowCells[x] != rowCells[y] ? rowCells[x] < rowCells[y] : colCells[x] < colCells[y];
  };
  if (!std::is_sorted(order.begin(), order.end(), before)) std::sort(order.begin(), order.end(), before);
  if (resize) out.newsize(nRows, nCols, nnz);
  out.rowStart[0] = 0;
  int e = 0, row = 0, at = 0;
  for (int j = 0; j < rowBlock->nCells; ++j) {
    int runEnd = at;
    while (runEnd < nBlocks && rowCells[order[runEnd]] == j) ++runEnd;
    for (int r = 0; r < rowBlock->level(j); ++r) {
      for (int q = at; q < runEnd; ++q) {
        const int k = order[q], g = colCells[k];
        const int c0 = colBlock->rowOffsets[g];
        for (int c = 0; c < colBlock->level(g); ++c) {
          out.values[e] = block(k)[r + c * blockRows];
          out.colIndex[e++] = c0 + c;
        }
      }
      out.rowStart[++row] = e;
    }
    at = runEnd;
  }
}

void SubCOOBlk::orderProductByRows() {
  byRows_.resize(nBlocks);
  for (int k = 0; k < nBlocks; ++k) byRows_[k] = k;
  std::stable_sort(byRows_.begin(), byRows_.end(), [this](int x, int y) { return rowCells[x] < rowCells[y]; });
  std::vector<double> laid;
  laid.reserve(values.size());
  for (int q = 0; q < nBlocks; ++q) laid.insert(laid.end(), block(byRows_[q]), block(byRows_[q]) + blockArea);
  values.swap(laid);
  slots_.resize(nBlocks);
  for (int q = 0; q < nBlocks; ++q) slots_[byRows_[q]] = q;
  rowsByRows_.resize(nBlocks);
  colsByRows_.resize(nBlocks);
  for (int q = 0; q < nBlocks; ++q) {
    rowsByRows_[q] = rowCells[byRows_[q]];
    colsByRows_[q] = colCells[byRows_[q]];
  }
  rowCellsMet_ = 0;
  for (int q = 0; q < nBlocks; ++q) rowCellsMet_ += q == 0 || rowCells[byRows_[q]] != rowCells[byRows_[q - 1]];
}

bool SubCOOBlk::meetsEveryRowCell() const { return rowBlock && rowCellsMet_ == rowBlock->nCells; }

void SubCOOBlk::copyFrom(const SubCOOBlk& other) {
  if (blockRows != other.blockRows || blockCols != other.blockCols || nBlocks != other.nBlocks) {
    blockRows = other.blockRows;
    blockCols = other.blockCols;
    blockArea = other.blockArea;
    nBlocks = other.nBlocks;
    values.resize(other.values.size());
  }
  nRows = other.nRows;
  nCols = other.nCols;
  nnz = other.nnz;
  rowBlock = other.rowBlock;
  colBlock = other.colBlock;
  rowCells = other.rowCells;
  colCells = other.colCells;
  byRows_ = other.byRows_;
  slots_ = other.slots_;
  rowsByRows_ = other.rowsByRows_;
  colsByRows_ = other.colsByRows_;
  rowCellsMet_ = other.rowCellsMet_;
  std::copy(other.values.begin(), other.values.end(), values.begin());
}
