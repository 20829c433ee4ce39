#include "LinearSolvers/SubCOOBlk.h"

#include <algorithm>
#include <cassert>

#include "LinearSolvers/BlockMatrixProduct.h"
#include "core/DenseBlockKernels.h"
#include "LinearSolvers/SubRRBlk.h"
#include "core/ADScalar.h"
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
// Block of list position at(q) for q in 0 .. nBlocks - 1, stored q-th, a row
// cell's consecutive blocks summed in registers. Assign: y := A x, every row cell
// met by one run of positions (its sums start from zero); otherwise y += A x.
template <bool Assign, class R, class C, class At>
void multiplyFullLevels(R rows, C cols, int nBlocks, const int* rowCells, const int* colCells, const double* values,
                        At at, const double* x, double* y) {
  constexpr size_t area = R::value * C::value;
  int q = 0;
  while (q < nBlocks) {
    const int a = rowCells[at(q)];
    double* ya = y + static_cast<size_t>(a) * R::value;
    double acc[R::value];
    for (int r = 0; r < rows; ++r) acc[r] = Assign ? 0.0 : ya[r];
    for (int k; q < nBlocks && rowCells[k = at(q)] == a; ++q) {
      const double* xg = x + static_cast<size_t>(colCells[k]) * C::value;
      blockkernel::matVec<1>(rows, cols, acc, values + q * area, rows, xg);
    }
    for (int r = 0; r < rows; ++r) ya[r] = acc[r];
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same, three rows four wide.
template <bool Assign, int R, int C, class At>
__attribute__((target("avx2"))) void multiplyFullLevelsWide(int nBlocks, const int* rowCells, const int* colCells,
                                                            const double* values, At at, const double* x, double* y) {
  constexpr size_t area = R * C;
  int q = 0;
  while (q < nBlocks) {
    const int a = rowCells[at(q)];
    double* ya = y + static_cast<size_t>(a) * R;
    wideblock::Rows<R> acc;
    if constexpr (Assign)
      wideblock::zero(acc);
    else
      wideblock::load(acc, ya);
    for (int k; q < nBlocks && rowCells[k = at(q)] == a; ++q)
      wideblock::addBlock<R, C>(acc, values + q * area, x + static_cast<size_t>(colCells[k]) * C);
    wideblock::store(acc, ya);
  }
}
#endif

// The full-level product in the build in force.
template <bool Assign, class R, class C, class At>
void multiplyFullLevelsIn(kernelTarget::Sse2, R rows, C cols, int nBlocks, const int* rowCells, const int* colCells,
                          const double* values, At at, const double* x, double* y) {
  multiplyFullLevels<Assign>(rows, cols, nBlocks, rowCells, colCells, values, at, x, y);
}
template <bool Assign, class R, class C, class At>
void multiplyFullLevelsIn(kernelTarget::Avx2, R rows, C cols, int nBlocks, const int* rowCells, const int* colCells,
                          const double* values, At at, const double* x, double* y) {
#if defined(__x86_64__) && defined(__GNUC__)
  if constexpr (R::value == 3)
    return multiplyFullLevelsWide<Assign, R::value, C::value>(nBlocks, rowCells, colCells, values, at, x, y);
#endif
  multiplyFullLevels<Assign>(rows, cols, nBlocks, rowCells, colCells, values, at, x, y);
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
      const int* order = A.productOrder();
      if (Assign && !(order && A.meetsEveryRowCell())) return false;
      kernelTarget::runTagged([&](auto build) {
        if (order)
          multiplyFullLevelsIn<Assign>(build, rows, cols, A.nBlocks, A.rowCells, A.colCells, A.values.data(),
                                       [order](int q) { return order[q]; }, x, y);
        else
          multiplyFullLevelsIn<false>(build, rows, cols, A.nBlocks, A.rowCells, A.colCells, A.values.data(),
                                      [](int q) { return q; }, x, y);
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
  if (blockRows == 2 && blockCols == 3) return placeFixedBlocks<2, 3>(residualRows), 1;
  if (blockRows == 3 && blockCols == 2) return placeFixedBlocks<3, 2>(residualRows), 1;
  for (int k = 0; k < nBlocks; ++k)
    placeBlock(k, residualRows + static_cast<size_t>(rowCells[k]) * rowBlock->nEquations);
  return 1;
}

namespace {
// The widest column window the fixed-shape assembly gathers itself.
constexpr int kWindow = 8;

// The first entry of a sorted list at or past firstBlock: searched from
// cursor when onward (the window lies past the one that left it there), else
// over the whole list.
inline size_t windowStart(const DerivEntry* e, size_t n, int64_t firstBlock, size_t cursor, bool onward) {
  if (onward) {
    while (cursor < n && e[cursor].block < firstBlock) ++cursor;
    return cursor;
  }
  return static_cast<size_t>(
      std::partition_point(e, e + n, [firstBlock](const DerivEntry& x) { return x.block < firstBlock; }) - e);
}

// The window first .. first + count - 1 (count <= kWindow) of a sorted list
// into w, which has room for three values before and after the window and
// holds zeros there; cursor is left at the window's first entry (see
// windowStart).
inline void gatherSmallWindow(const DerivList& list, double* w, long long first, int count, size_t& cursor,
                              bool onward) {
  const DerivEntry* e = list.begin;
  const size_t n = list.size();
  const int64_t firstBlock = first >> 2, lastBlock = (first + count - 1) >> 2;
  size_t c = cursor = windowStart(e, n, firstBlock, cursor, onward);
  for (; c < n && e[c].block <= lastBlock; ++c) {
    double* to = w + (4 * e[c].block - first);
    for (int i = 0; i < 4; ++i) to[i] = e[c].d[i];
  }
}

// The same search, then the window's values at first + var[l] (l < C, C <= 4
// unknowns: two blocks at most) read straight from the list into V[l * R],
// 0 where the list has no entry: the values the window would hold, without
// laying it out.
template <int R, int C>
inline void placeSmallRow(const DerivList& list, double* V, const SubRRBlk::VarIndex* var, long long first,
                          size_t& cursor, bool onward) {
  static_assert(C <= 4);
  const DerivEntry* e = list.begin;
  const size_t n = list.size();
  const int64_t firstBlock = first >> 2, lastBlock = (first + C - 1) >> 2;
  size_t c = cursor = windowStart(e, n, firstBlock, cursor, onward);
  // The entries of the window's blocks (the list's blocks ascend, distinct).
  const DerivEntry* e0 = c < n && e[c].block <= lastBlock ? e + c : nullptr;
  const DerivEntry* e1 = e0 && c + 1 < n && e[c + 1].block <= lastBlock ? e + c + 1 : nullptr;
  for (int l = 0; l < C; ++l) {
    const long long v = first + var[l];
    const int64_t b = v >> 2;
    V[l * R] = e0 && e0->block == b ? e0->d[v & 3] : e1 && e1->block == b ? e1->d[v & 3] : 0.0;
  }
}
}  // namespace

// The blocks as placeBlock fills them, in the products' order (a row cell's
// blocks one after another, each row cell's in list order: the column
// windows ascend and each row's list is walked on from where the last
// window left it); a block whose column cell eliminates secondaries, or has
// more unknowns than a window holds, through placeBlock itself.
template <int R, int C>
void SubCOOBlk::placeFixedBlocks(const ADScalar* residualRows) {
  const int* byRows = productOrder();
  const size_t stride = static_cast<size_t>(rowBlock->nEquations);
  size_t cursor[R] = {};
  int lastRow = -1;
  long long windowEnd = 0;
  for (int q = 0; q < nBlocks; ++q) {
    const int k = byRows ? byRows[q] : q;
    const int a = rowCells[k], g = colCells[k];
    const int o = colBlock->activeCount(g);
    const ADScalar* rows = residualRows + static_cast<size_t>(a) * stride;
    if (o > kWindow || (o > C && colBlock->fullyImplicit(g))) {
      placeBlock(k, rows);
      lastRow = -1;
      continue;
    }
    const long long m = colBlock->firstUnknown(g);
    const bool onward = a == lastRow && m >= windowEnd;
    lastRow = a;
    windowEnd = m + o;
    const int mg = colBlock->level(g);
    const SubRRBlk::VarIndex* var = &colBlock->varOrder[static_cast<size_t>(g) * colBlock->nEquations];
    double* V = values.data() + static_cast<size_t>(q) * blockArea;  // block(k): laid in this order
    // W values gathered per row, the first n of them placed.
    auto place = [&]<int W>(std::integral_constant<int, W>, int n) {
      for (int j = 0; j < R; ++j) {
        double padded[3 + W + 3] = {};
        double* w = padded + 3;
        gatherSmallWindow(rows[j].derivs, w, m, o, cursor[j], onward);
        for (int l = 0; l < n; ++l) V[j + l * R] = w[var[l]];
      }
    };
    if (o == C && mg == C)
      for (int j = 0; j < R; ++j) placeSmallRow<R, C>(rows[j].derivs, V + j, var, m, cursor[j], onward);
    else
      place(std::integral_constant<int, kWindow>{}, mg);
  }
}

void SubCOOBlk::placeBlock(int k, const ADScalar* rows) {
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
    std::fill(w, w + o, 0.0);
    size_t cursor = 0;
    rows[j].derivs.gatherWindow(w, m, o, cursor);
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
  rowCellsMet_ = other.rowCellsMet_;
  std::copy(other.values.begin(), other.values.end(), values.begin());
}
