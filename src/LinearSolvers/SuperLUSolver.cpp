#include "LinearSolvers/SuperLUSolver.h"

#include <slu_ddefs.h>

#include <algorithm>
#include <cmath>

#include "LinearSolvers/BlockMatrix.h"
#include "LinearSolvers/CsrMatrix.h"
#include "core/Logger.h"
#include "platform/HeapReuse.h"
#include "platform/SmallBlas.h"

namespace {
constexpr double kRegrowth = 1.1;  // kept pattern over the ordered one that orders anew
// A cell's local block is pivoted completely, taking the first of its
// unknowns whose largest entry comes within this ratio of the largest of all
// (the same unknowns from one Newton iteration to the next keep the pattern).
constexpr double kPivotRatio = 0.25;
// On rows scaled to a largest entry of 1, a smaller pivot leaves the whole
// cell to SuperLU.
constexpr double kSmallestPivot = 1e-8;
// Symmetric mode keeps a diagonal pivot of at least this part of its column's largest entry.
constexpr double kSymmetricPivotThreshold = 0.01;
// Where the cells hold most of its slots (a flow system and its wells), its
// supernodes are a cell or two wide, and the library's panels of 20 columns
// then cost more in depth-first searches and dense updates of a few columns
// than they save: one column at a time is the cheapest (SPE1 case 2, 599
// unknowns: 8.0 -> 7.2 M instructions per factorisation; 1 to 12 columns
// rise steadily). Other systems keep the library's width: the rows of no
// cell of a flow-mechanics system are nodes of one slot each, and a small
// fractured column's first system is near singular, so that its Newton
// path follows the round-off of the width (it met no convergence at 1 to 8).
constexpr int kCellOrderPanel = 1;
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

void SuperLUSolver::groupRows(const int* cells, int rows) {
  if (!cells || rows <= 0) {
    groups.clear();
    return;
  }
  groups.assign(cells, cells + rows);
}

namespace {
// A cell's local rows in the matrix's compressed rows: their numbers and
// the cell's first unknown.
struct CellRows {
  const int *rowPtr, *colInd;
  const double* values;
  const int* local;
  int count, first;
};

// The local rows over the cell's wIn unknowns into B (rows of the width),
// each scaled to a largest entry of 1 (rows fixing a variable carry entries
// near 1e20), their scales after them; then complete pivoting, taking the
// first of the unknowns whose largest entry comes within kPivotRatio of the
// largest of all, and rowOrder and colOrder the pivots' order. Returns the
// rank; when it is the count of rows, U12 holds W = U11^-1 U12. Width > 0
// (Rows > 0): the width (the count of local rows) known when compiled.
template <int Width, int Rows = 0>
int pivotCell(const CellRows& rows, int wIn, double* B, int* rowOrder, int* colOrder, double* largestOf) {
  const int w = Width > 0 ? Width : wIn;
  const int l = Rows > 0 ? Rows : rows.count;
  std::fill_n(B, static_cast<size_t>(l) * (w + 1), 0.0);
  double* scale = B + static_cast<size_t>(l) * w;
  for (int i = 0; i < l; ++i) {
    double* row = B + static_cast<size_t>(i) * w;
    const int r = rows.local[i];
    for (int k = rows.rowPtr[r]; k < rows.rowPtr[r + 1]; ++k) row[rows.colInd[k] - rows.first] += rows.values[k];
    double largest = 0.0;
    for (int j = 0; j < w; ++j) largest = std::max(largest, std::abs(row[j]));
    scale[i] = largest > 0.0 ? 1.0 / largest : 0.0;
    for (int j = 0; j < w; ++j) row[j] *= scale[i];
  }
  for (int i = 0; i < l; ++i) rowOrder[i] = i;
  for (int j = 0; j < w; ++j) colOrder[j] = j;
  int rank = 0;
  for (; rank < l; ++rank) {
    const int s = rank;
    double best = 0.0;
    for (int j = s; j < w; ++j) {
      double largest = 0.0;
      for (int i = s; i < l; ++i) largest = std::max(largest, std::abs(B[static_cast<size_t>(i) * w + j]));
      largestOf[j] = largest;
      best = std::max(best, largest);
    }
    if (best < kSmallestPivot) break;
    int pc = -1;
    for (int j = s; j < w; ++j)
      if (largestOf[j] >= kPivotRatio * best && (pc < 0 || colOrder[j] < colOrder[pc])) pc = j;
    int pr = s;
    for (int i = s + 1; i < l; ++i)
      if (std::abs(B[static_cast<size_t>(i) * w + pc]) > std::abs(B[static_cast<size_t>(pr) * w + pc])) pr = i;
    if (pr != s) {
      std::swap_ranges(B + static_cast<size_t>(pr) * w, B + static_cast<size_t>(pr + 1) * w,
                       B + static_cast<size_t>(s) * w);
      std::swap(rowOrder[pr], rowOrder[s]);
    }
    if (pc != s) {
      for (int i = 0; i < l; ++i) std::swap(B[static_cast<size_t>(i) * w + pc], B[static_cast<size_t>(i) * w + s]);
      std::swap(colOrder[pc], colOrder[s]);
    }
    const double* pivotRow = B + static_cast<size_t>(s) * w;
    for (int i = s + 1; i < l; ++i) {
      double* row = B + static_cast<size_t>(i) * w;
      const double f = row[s] / pivotRow[s];
      row[s] = f;
      for (int j = s + 1; j < w; ++j) row[j] -= f * pivotRow[j];
    }
  }
  if (rank < l) return rank;
  // W = U11^-1 U12, over U12 in place.
  double* U = B;
  for (int j = rank; j < w; ++j)
    for (int s = rank - 1; s >= 0; --s) {
      double v = U[static_cast<size_t>(s) * w + j];
      for (int t = s + 1; t < rank; ++t) v -= U[static_cast<size_t>(s) * w + t] * U[static_cast<size_t>(t) * w + j];
      U[static_cast<size_t>(s) * w + j] = v / U[static_cast<size_t>(s) * w + s];
    }
  return rank;
}
using PivotCell = int (*)(const CellRows&, int, double*, int*, int*, double*);

// pivotCell for w unknowns and l local rows: compiled for one to three
// local rows of each of the flow models' cell widths, by width alone for
// more rows, at run time for any other width.
template <int Width>
PivotCell pivotCellOfWidth(int l) {
  switch (l) {
    case 1: return pivotCell<Width, 1>;
    case 2: return pivotCell<Width, 2>;
    case 3: return pivotCell<Width, 3>;
    default: return pivotCell<Width>;
  }
}

PivotCell pivotCellFor(int w, int l) {
  switch (w) {
    case 2: return pivotCellOfWidth<2>(l);
    case 3: return pivotCellOfWidth<3>(l);
    case 4: return pivotCellOfWidth<4>(l);
    case 5: return pivotCellOfWidth<5>(l);
    case 6: return pivotCellOfWidth<6>(l);
    default: return pivotCell<0>;
  }
}
}  // namespace

// A row that reaches only its own cell's unknowns (a phase constraint, a
// fixed variable) determines one of them from the others: eliminating it
// here costs a small dense LU per cell instead of a column of SuperLU's
// supernodal bookkeeping. With local rows L, pivot unknowns X_L and the
// rest C, A_LL x_L + A_LC x_C = b_L gives x_L = A_LL^-1 b_L - W x_C,
// W = A_LL^-1 A_LC; a row elsewhere that reads x_L then reads -A_rL W on the
// cell's remaining unknowns, so the fill stays in columns of that cell.
bool SuperLUSolver::eliminateCells() {
  const int m = matrix->nRows;
  const int* rowPtr = matrix->rowPtr;
  const int* colInd = matrix->colInd;
  const double* values = matrix->values;
  cellBlocks.clear();
  // A cell's unknowns and pivot rows are at most twice its rows; its dense
  // part grows as needed. Both are written through pointers, sized ahead.
  if (cellIndex.size() < 2 * static_cast<size_t>(m)) cellIndex.resize(2 * static_cast<size_t>(m));
  size_t indexUsed = 0, denseUsed = 0;
  elimBlock.assign(static_cast<size_t>(m), -1);
  elimPos.assign(static_cast<size_t>(m), -1);
  eliminated = 0;
  std::vector<int>& local = rowPlace;  // scratch until the places are laid
  std::vector<int>& order = colPlace;
  for (int first = 0; first < m;) {
    int end = first + 1;
    while (end < m && groups[end] == groups[first]) ++end;
    const int w = end - first;
    local.clear();
    if (groups[first] >= 0) {
      // A row's ends tell most rows that reach other cells (their columns
      // ascend); the rest read every column.
      const unsigned width = static_cast<unsigned>(end - first);
      for (int r = first; r < end; ++r) {
        const int from = rowPtr[r], to = rowPtr[r + 1];
        if (from < to && (static_cast<unsigned>(colInd[from] - first) >= width ||
                          static_cast<unsigned>(colInd[to - 1] - first) >= width))
          continue;
        bool outside = false;
        for (int k = from; k < to; ++k) outside |= static_cast<unsigned>(colInd[k] - first) >= width;
        if (!outside) local.push_back(r);
      }
    }
    const int l = static_cast<int>(local.size());
    if (l == 0) {
      first = end;
      continue;
    }
    cellScratch.resize(static_cast<size_t>(l) * (w + 1));
    order.resize(static_cast<size_t>(l + w));
    columnLargest.resize(static_cast<size_t>(w));
    double* B = cellScratch.data();
    const double* scale = B + static_cast<size_t>(l) * w;
    int* rowOrder = order.data();
    int* colOrder = rowOrder + l;
    const CellRows rows{rowPtr, colInd, values, local.data(), l, first};
    const int rank = pivotCellFor(w, l)(rows, w, B, rowOrder, colOrder, columnLargest.data());
    // A local row left over would reach SuperLU through the fill of the
    // eliminated unknowns, cancelling entries of up to 1e26 (a fixed
    // component's row beside its neighbour's): such a cell stays whole.
    if (rank == l) {
      const int b = static_cast<int>(cellBlocks.size());
      cellBlocks.push_back({first, w, rank, static_cast<int>(indexUsed), static_cast<int>(denseUsed)});
      int* index = cellIndex.data() + indexUsed;
      for (int j = 0; j < w; ++j) index[j] = first + colOrder[j];
      for (int s = 0; s < rank; ++s) index[w + s] = local[rowOrder[s]];
      indexUsed += static_cast<size_t>(w + rank);
      const size_t denseSize = static_cast<size_t>(rank) * (w + 1);
      if (cellDense.size() < denseUsed + denseSize) cellDense.resize(2 * (denseUsed + denseSize));
      double* dense = cellDense.data() + denseUsed;
      std::copy(B, B + static_cast<size_t>(rank) * w, dense);
      for (int s = 0; s < rank; ++s) dense[static_cast<size_t>(rank) * w + s] = scale[rowOrder[s]];
      denseUsed += denseSize;
      for (int s = 0; s < rank; ++s) {
        elimBlock[first + colOrder[s]] = b;
        elimPos[first + colOrder[s]] = s;
      }
      eliminated += rank;
    }
    first = end;
  }
  if (cellBlocks.empty()) return false;
  // The remaining system is numbered cell by cell, each cell's remaining
  // rows and unknowns taking its slots in order, then the rows of no cell at
  // their places: the numbering holds while the cells' statuses change which
  // of their unknowns remain, so one ordering serves (a cell's slot count
  // only grows).
  rowPlace.assign(static_cast<size_t>(m), 0);
  for (const CellBlock& b : cellBlocks)
    for (int s = 0; s < b.rank; ++s) rowPlace[cellIndex[b.index + b.width + s]] = -1;
  int cells = 0;
  for (int g : groups) cells = std::max(cells, g + 1);
  if (slotsFor != placedSize) {
    cellSlots.clear();
    otherSlot.assign(static_cast<size_t>(placedSize), -1);
    slotsFor = placedSize;
    slotCount = 0;
  }
  bool grown = cellSlots.size() < static_cast<size_t>(cells);
  if (grown) cellSlots.resize(static_cast<size_t>(cells), 0);
  cellTaken.assign(static_cast<size_t>(cells), 0);
  for (int r = 0; r < m; ++r) {
    if (rowPlace[r] < 0) continue;
    if (groups[r] >= 0) {
      const int count = ++cellTaken[groups[r]];
      if (count > cellSlots[groups[r]]) cellSlots[groups[r]] = count, grown = true;
    } else if (otherSlot[places[r]] < 0) {
      otherSlot[places[r]] = 0, grown = true;
    }
  }
  if (grown) {
    cellBase.resize(cellSlots.size());
    slotCount = 0;
    for (size_t g = 0; g < cellSlots.size(); ++g) cellBase[g] = slotCount, slotCount += cellSlots[g];
    for (int& slot : otherSlot)
      if (slot >= 0) slot = slotCount++;
  }
  std::fill(cellTaken.begin(), cellTaken.end(), 0);
  for (int r = 0; r < m; ++r)
    if (rowPlace[r] >= 0) rowPlace[r] = groups[r] >= 0 ? cellBase[groups[r]] + cellTaken[groups[r]]++ : otherSlot[places[r]];
  std::fill(cellTaken.begin(), cellTaken.end(), 0);
  // What an entry in each column becomes: its slot, or the row of W and the
  // slots of the cell's remaining unknowns it spreads over.
  colPlace.resize(static_cast<size_t>(m));
  spreads.resize(static_cast<size_t>(m));
  for (int c = 0; c < m; ++c) {
    const int slot =
        elimPos[c] >= 0 ? -1 : groups[c] >= 0 ? cellBase[groups[c]] + cellTaken[groups[c]]++ : otherSlot[places[c]];
    colPlace[c] = slot;
    spreads[c] = {slot, 0, -1};
  }
  restSlots.resize(indexUsed);
  for (const CellBlock& blk : cellBlocks) {
    for (int j = blk.rank; j < blk.width; ++j) restSlots[blk.index + j] = colPlace[cellIndex[blk.index + j]];
    for (int s = 0; s < blk.rank; ++s)
      spreads[cellIndex[blk.index + s]] = {blk.dense + s * blk.width + blk.rank, blk.index + blk.rank, blk.width - blk.rank};
  }
  return true;
}

// fullRowPtr from the rows' entry counts, a row without entries taking one.
void SuperLUSolver::sizeFullRows(int n) {
  for (int p = 0; p < n; ++p) {
    if (!placedRow[p]) fullRowPtr[p + 1] = 1;
    fullRowPtr[p + 1] += fullRowPtr[p];
  }
  fullColInd.resize(static_cast<size_t>(fullRowPtr[n]));
  fullValues.resize(static_cast<size_t>(fullRowPtr[n]));
}

void SuperLUSolver::fillIdentityRows(int n) {
  for (int p = 0; p < n; ++p)
    if (!placedRow[p]) fullColInd[fullRowPtr[p]] = p, fullValues[fullRowPtr[p]] = 1.0;
}

// put(slot, value) for each entry of row r in the remaining system, in the
// row's order, an eliminated unknown's entry spread over its cell's
// remaining unknowns (-a W) and listed for the solves; stops at the first
// put that says false (the list then left to be laid again).
template <class Put>
bool SuperLUSolver::forEachRemainingEntry(int r, Put&& put) {
  const int* colInd = matrix->colInd;
  const double* values = matrix->values;
  elimStart[r] = elimCount;
  // The list's end held here: a store into the list could be the count's.
  int* listed = elimEntries.data() + elimCount;
  for (int k = matrix->rowPtr[r]; k < matrix->rowPtr[r + 1]; ++k) {
    const Spread& spread = spreads[colInd[k]];
    if (spread.count < 0) {
      if (!put(spread.at, values[k])) return false;
      continue;
    }
    *listed++ = k;
    const double* W = cellDense.data() + spread.at;
    const int* slots = restSlots.data() + spread.slots;
    if (spread.count == 2) {  // the usual spread (five unknowns, three local rows), unrolled
      if (!put(slots[0], -values[k] * W[0]) || !put(slots[1], -values[k] * W[1])) return false;
      continue;
    }
    for (int j = 0; j < spread.count; ++j)
      if (!put(slots[j], -values[k] * W[j])) return false;
  }
  elimCount = static_cast<int>(listed - elimEntries.data());
  return true;
}

// The remaining system in its slots, the slots without a row identity.
void SuperLUSolver::placeEliminated() {
  const int m = matrix->nRows, n = slotCount;
  const int* rowPtr = matrix->rowPtr;
  const int* colInd = matrix->colInd;
  placedRow.assign(static_cast<size_t>(n), 0);
  fullRowPtr.assign(static_cast<size_t>(n) + 1, 0);
  startEliminatedEntries();
  for (int r = 0; r < m; ++r) {
    if (rowPlace[r] < 0) continue;
    int count = 0;
    for (int k = rowPtr[r]; k < rowPtr[r + 1]; ++k) {
      const int b = elimBlock[colInd[k]];
      count += b < 0 ? 1 : cellBlocks[b].width - cellBlocks[b].rank;
    }
    placedRow[rowPlace[r]] = 1;
    fullRowPtr[rowPlace[r] + 1] = count;
  }
  sizeFullRows(n);
  for (int r = 0; r < m; ++r) {
    if (rowPlace[r] < 0) {
      elimStart[r] = elimCount;
      continue;
    }
    int at = fullRowPtr[rowPlace[r]];
    // Repeated columns add up in the kept pattern.
    forEachRemainingEntry(r, [&](int col, double value) {
      fullColInd[at] = col;
      fullValues[at++] = value;
      return true;
    });
  }
  elimStart[m] = elimCount;
  fillIdentityRows(n);
}

void SuperLUSolver::startEliminatedEntries() {
  elimEntries.resize(static_cast<size_t>(matrix->rowPtr[matrix->nRows]));
  elimStart.resize(static_cast<size_t>(matrix->nRows) + 1);
  elimCount = 0;
}

// placeEliminated, then the kept pattern's scatter, in one pass: the values
// land in the same places and add up in the same order (each kept row takes
// one matrix row's entries in turn, its values cleared as it is marked).
// False, with keptValues spoilt, as soon as an entry falls outside the kept
// pattern.
bool SuperLUSolver::placeEliminatedKept() {
  const int m = matrix->nRows, n = slotCount;
  const std::vector<int>& keptPtr = pattern.rowPtr();
  const std::vector<int>& keptInd = pattern.colInd();
  keptValues.resize(static_cast<size_t>(pattern.entries()));
  keptMark.assign(static_cast<size_t>(n), {-1, 0});
  placedRow.assign(static_cast<size_t>(n), 0);
  startEliminatedEntries();
  auto markRow = [&](int i) {
    for (int k = keptPtr[i]; k < keptPtr[i + 1]; ++k) keptMark[keptInd[k]] = {i, k}, keptValues[k] = 0.0;
  };
  for (int r = 0; r < m; ++r) {
    const int i = rowPlace[r];
    if (i < 0) {
      elimStart[r] = elimCount;
      continue;
    }
    placedRow[i] = 1;
    markRow(i);
    const bool fits = forEachRemainingEntry(r, [&](int col, double value) {
      const KeptMark mark = keptMark[col];
      if (mark.row != i) return false;
      keptValues[mark.place] += value;
      return true;
    });
    if (!fits) return false;
  }
  elimStart[m] = elimCount;
  for (int p = 0; p < n; ++p) {
    if (placedRow[p]) continue;
    markRow(p);
    if (keptMark[p].row != p) return false;
    keptValues[keptMark[p].place] += 1.0;
  }
  return true;
}

namespace {
// v := A11^-1 v (A11^-T v when transposed), A11 = L U in the first r columns
// of r rows of width w.
void solveCell(const double* LU, int w, int r, double* v, bool transposed) {
  auto at = [&](int i, int j) { return LU[static_cast<size_t>(i) * w + j]; };
  if (!transposed) {
    for (int s = 0; s < r; ++s)
      for (int t = 0; t < s; ++t) v[s] -= at(s, t) * v[t];
    for (int s = r - 1; s >= 0; --s) {
      for (int t = s + 1; t < r; ++t) v[s] -= at(s, t) * v[t];
      v[s] /= at(s, s);
    }
    return;
  }
  for (int s = 0; s < r; ++s) {  // U^T
    for (int t = 0; t < s; ++t) v[s] -= at(t, s) * v[t];
    v[s] /= at(s, s);
  }
  for (int s = r - 1; s >= 0; --s)  // L^T, unit diagonal
    for (int t = s + 1; t < r; ++t) v[s] -= at(t, s) * v[t];
}
}  // namespace

// Each cell's pivot block alone: x_L := A_LL^-1 b_L on its pivot unknowns,
// or transposed x_L := A_LL^-T b_L on its pivot rows (b_L at the unknowns).
void SuperLUSolver::solveCells(double* x, const double* b, bool transposedCells) {
  for (const CellBlock& blk : cellBlocks) {
    const int w = blk.width, r = blk.rank;
    const double* LU = cellDense.data() + blk.dense;
    const double* scale = LU + static_cast<size_t>(r) * w;  // of the pivot rows
    const int* cols = cellIndex.data() + blk.index;
    const int* rows = cols + w;
    cellScratch.resize(static_cast<size_t>(r));
    double* v = cellScratch.data();
    for (int s = 0; s < r; ++s) v[s] = transposedCells ? b[cols[s]] : scale[s] * b[rows[s]];
    solveCell(LU, w, r, v, transposedCells);
    for (int s = 0; s < r; ++s) {
      if (transposedCells) x[rows[s]] = scale[s] * v[s];
      else x[cols[s]] = v[s];
    }
  }
}

// x_L -= W x_C.
void SuperLUSolver::cellsAfterSolve(double* x) const {
  for (const CellBlock& blk : cellBlocks) {
    const int w = blk.width, r = blk.rank;
    const double* W = cellDense.data() + blk.dense;
    const int* cols = cellIndex.data() + blk.index;
    for (int s = 0; s < r; ++s)
      for (int j = r; j < w; ++j) x[cols[s]] -= W[static_cast<size_t>(s) * w + j] * x[cols[j]];
  }
}

// A^T x = b: the remaining unknowns' equations take b_C - W^T b_L.
void SuperLUSolver::cellsBeforeSolveTransposed(double* b) const {
  for (const CellBlock& blk : cellBlocks) {
    const int w = blk.width, r = blk.rank;
    const double* W = cellDense.data() + blk.dense;
    const int* cols = cellIndex.data() + blk.index;
    for (int j = r; j < w; ++j)
      for (int s = 0; s < r; ++s) b[cols[j]] -= W[static_cast<size_t>(s) * w + j] * b[cols[s]];
  }
}

// x_L := D A11^-T (b_L - A_CL^T x_C), b holding b_L at the pivot unknowns.
void SuperLUSolver::cellsAfterSolveTransposed(double* x, double* b) {
  const int m = matrix->nRows;
  for (int r = 0; r < m; ++r)
    for (int e = elimStart[r]; e < elimStart[r + 1]; ++e) {
      const int k = elimEntries[e];
      b[matrix->colInd[k]] -= matrix->values[k] * x[r];
    }
  solveCells(x, b, true);
}

void SuperLUSolver::placeMatrix() {
  const int m = matrix->nRows, n = placedSize;
  placedRow.assign(static_cast<size_t>(n), 0);
  fullRowPtr.assign(static_cast<size_t>(n) + 1, 0);
  for (int r = 0; r < m; ++r) {
    placedRow[places[r]] = 1;
    fullRowPtr[places[r] + 1] = matrix->rowPtr[r + 1] - matrix->rowPtr[r];
  }
  sizeFullRows(n);
  for (int r = 0; r < m; ++r) {
    int at = fullRowPtr[places[r]];
    for (int k = matrix->rowPtr[r]; k < matrix->rowPtr[r + 1]; ++k, ++at) {
      fullColInd[at] = places[matrix->colInd[k]];
      fullValues[at] = matrix->values[k];
    }
  }
  fillIdentityRows(n);
}

// The library's equilibration (dgsequ, then dlaqgs) of the matrix that A's
// compressed rows are read as, step for step, so that scales and scaled
// values come out in the same bits, in tight loops over our arrays in place
// of its general ones (its two calls cost 230 k instructions per SPE1 case 2
// factorisation). r and c are that matrix's row and column scales: per our
// column and per our row.
char equilibrateTransposed(int n, const int* rowPtr, const int* colInd, double* values, double* r, double* c) {
  if (n <= 0) return 'N';
  static const double smallest = dmach(const_cast<char*>("S"));
  static const double small = dmach(const_cast<char*>("Safe minimum")) / dmach(const_cast<char*>("Precision"));
  const double biggest = 1.0 / smallest, large = 1.0 / small;
  auto maxOf = [](double a, double b) { return a > b ? a : b; };
  auto minOf = [](double a, double b) { return a < b ? a : b; };
  std::fill(r, r + n, 0.0);
#pragma GCC unroll 4
  for (int k = 0; k < rowPtr[n]; ++k) r[colInd[k]] = maxOf(r[colInd[k]], std::fabs(values[k]));
  double least = biggest, most = 0.0;
  for (int i = 0; i < n; ++i) most = maxOf(most, r[i]), least = minOf(least, r[i]);
  const double largestEntry = most;
  if (least == 0.0) return 'N';  // a row of zeros: the factorisation says so
  for (int i = 0; i < n; ++i) r[i] = 1.0 / minOf(maxOf(r[i], smallest), biggest);
  const double rowRatio = maxOf(least, smallest) / minOf(most, biggest);
  for (int j = 0; j < n; ++j) {
    double largest = 0.0;
#pragma GCC unroll 4
    for (int k = rowPtr[j]; k < rowPtr[j + 1]; ++k) largest = maxOf(largest, std::fabs(values[k]) * r[colInd[k]]);
    c[j] = largest;
  }
  least = biggest, most = 0.0;
  for (int j = 0; j < n; ++j) most = maxOf(most, c[j]), least = minOf(least, c[j]);
  if (least == 0.0) return 'N';
  for (int j = 0; j < n; ++j) c[j] = 1.0 / minOf(maxOf(c[j], smallest), biggest);
  const double colRatio = maxOf(least, smallest) / minOf(most, biggest);
  constexpr double kThreshold = 0.1;
  if (rowRatio >= kThreshold && largestEntry >= small && largestEntry <= large) {
    if (colRatio >= kThreshold) return 'N';
    for (int j = 0; j < n; ++j)
      for (int k = rowPtr[j]; k < rowPtr[j + 1]; ++k) values[k] *= c[j];
    return 'C';
  }
  if (colRatio >= kThreshold) {
    for (int k = 0; k < rowPtr[n]; ++k) values[k] *= r[colInd[k]];
    return 'R';
  }
  for (int j = 0; j < n; ++j) {
    const double cj = c[j];
#pragma GCC unroll 4
    for (int k = rowPtr[j]; k < rowPtr[j + 1]; ++k) values[k] *= cj * r[colInd[k]];
  }
  return 'B';
}

// SuperLU allocates the factors itself. In a buffer of ours, a
// factorisation whose fill passed the library's first guess (a multiple of
// the matrix's entries) grew its arrays inside the buffer and crashed in the
// column update, however large the buffer was.
void SuperLUSolver::factorWithLibraryMemory() {
  platform::keepFreedHeapMemory();  // the library's arrays come and go at every call
  SuperLUState& s = *state;
  info = 0;
  int otherSlots = 0;
  for (int slot : otherSlot) otherSlots += slot >= 0;
  const bool cellsMostly = orderedByCells && 2 * otherSlots < slotCount;
  const int panel = cellsMostly ? kCellOrderPanel : sp_ienv(1);
  dgstrf(&s.options, &s.AC, sp_ienv(2), panel, etree.data(), nullptr, 0, permC.data(), permR.data(), &s.L,
         &s.U, &s.glu, &s.stat, &info);
}

void SuperLUSolver::destroyFactors() {
  Destroy_SuperNode_Matrix(&state->L);
  Destroy_CompCol_Matrix(&state->U);
}

// One node per cell that keeps unknowns and one per slot of no cell, joined
// where the kept pattern couples them; a minimum-degree ordering of the
// nodes, each expanded to its slots in turn.
void SuperLUSolver::orderCellGraph(int n) {
  const int cells = static_cast<int>(cellSlots.size());
  std::vector<int>& nodeOf = graphScratch;
  nodeOf.assign(static_cast<size_t>(n), -1);
  int nodes = 0;
  for (int g = 0; g < cells; ++g) {
    if (cellSlots[g] == 0) continue;
    for (int k = 0; k < cellSlots[g]; ++k) nodeOf[cellBase[g] + k] = nodes;
    ++nodes;
  }
  for (int& node : nodeOf)
    if (node < 0) node = nodes++;
  // The node graph in compressed columns (its symmetric part is what the
  // ordering reads), each node's neighbours once.
  const std::vector<int>& rowPtr = pattern.rowPtr();
  const std::vector<int>& colInd = pattern.colInd();
  std::vector<int> first(static_cast<size_t>(nodes) + 1, 0), slotsOf(static_cast<size_t>(n));
  for (int slot = 0; slot < n; ++slot) ++first[nodeOf[slot] + 1];
  for (int v = 0; v < nodes; ++v) first[v + 1] += first[v];
  {
    std::vector<int> at(first.begin(), first.end() - 1);
    for (int slot = 0; slot < n; ++slot) slotsOf[at[nodeOf[slot]]++] = slot;
  }
  std::vector<int> colPtr(static_cast<size_t>(nodes) + 1, 0), rowInd, mark(static_cast<size_t>(nodes), -1);
  rowInd.reserve(static_cast<size_t>(pattern.entries()));
  for (int v = 0; v < nodes; ++v) {
    for (int i = first[v]; i < first[v + 1]; ++i) {
      const int slot = slotsOf[i];
      for (int k = rowPtr[slot]; k < rowPtr[slot + 1]; ++k) {
        const int u = nodeOf[colInd[k]];
        if (mark[u] != v) mark[u] = v, rowInd.push_back(u);
      }
    }
    colPtr[v + 1] = static_cast<int>(rowInd.size());
  }
  std::vector<int> nodePosition(static_cast<size_t>(nodes), 0);
  SuperMatrix graph;
  std::vector<double> unit(rowInd.size(), 1.0);
  dCreate_CompCol_Matrix(&graph, nodes, nodes, static_cast<int>(rowInd.size()), unit.data(), rowInd.data(),
                         colPtr.data(), SLU_NC, SLU_D, SLU_GE);
  get_perm_c(MMD_AT_PLUS_A, &graph, nodePosition.data());
  Destroy_SuperMatrix_Store(&graph);
  // Node at each position, then its slots in turn.
  std::vector<int> nodeAt(static_cast<size_t>(nodes));
  for (int v = 0; v < nodes; ++v) nodeAt[nodePosition[v]] = v;
  int next = 0;
  for (int v : nodeAt)
    for (int i = first[v]; i < first[v + 1]; ++i) columnOrder[slotsOf[i]] = next++;
}

// The next factorisation orders the columns of its own pattern, as a
// solver made new would.
void SuperLUSolver::forgetAnalysis() {
  pattern.clear();
  keptTree.clear();
  // The cells' slots only grow, and they number the remaining system.
  slotsFor = -1;
}

bool SuperLUSolver::factorise() {
  if (!checkSquare(matrix)) return false;
  releaseFactors();
  SuperLUState& s = *state;
  const bool placed = places.size() == static_cast<size_t>(matrix->nRows) && placedSize >= matrix->nRows;
  byCells = placed && groups.size() == static_cast<size_t>(matrix->nRows) && eliminateCells();
  // Every row local to its cell (a one-cell run without wells) would leave
  // SuperLU an empty system, which it does not take: factorise it whole.
  if (byCells && slotCount == 0) byCells = false;
  const int n = byCells ? slotCount : placed ? placedSize : matrix->nRows;
  if (!byCells) eliminated = 0;
  placedFactors = placed;
  const int keptSize = pattern.size(), keptEntries = pattern.entries();
  // Most Newton iterations' systems fit the kept pattern: laid straight into
  // its values, they need no laid-out copy and no separate check.
  bool grown = false;
  const bool triedKept = byCells && reuseAnalysis && n == keptSize;
  if (!triedKept || !placeEliminatedKept()) {
    if (byCells)
      placeEliminated();
    else if (placed)
      placeMatrix();
    const int* rowPtr = placed ? fullRowPtr.data() : matrix->rowPtr;
    const int* colInd = placed ? fullColInd.data() : matrix->colInd;
    const double* values = placed ? fullValues.data() : matrix->values;
    grown = pattern.absorb(n, rowPtr, colInd, 0, reuseAnalysis, triedKept);
    if (grown) {
      keptRowPtr = pattern.rowPtr();
      keptColInd = pattern.colInd();
    }
    keptValues.resize(static_cast<size_t>(pattern.entries()));
    pattern.scatter(values, keptValues.data());
  }
  // Any column ordering serves any pattern of its size (SuperLU finds the
  // fill anew in every factorisation, pivoting by rows): entries that appear
  // one Newton iteration at a time (a derivative no longer exactly zero) keep
  // it, until the kept pattern has grown by a tenth since it was ordered.
  const bool fresh = grown && (!reuseAnalysis || n != keptSize || pattern.entries() < keptEntries ||
                               pattern.entries() > kRegrowth * orderedEntries);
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
  equed = equilibrateTransposed(n, keptRowPtr.data(), keptColInd.data(), keptValues.data(), rowScale.data(),
                                colScale.data());
  // The flow system, numbered by cell slots, is ordered on its cell graph
  // and factorised in symmetric mode: pivots stay on the ordered diagonal
  // while they hold a hundredth of their column, so the fill is the
  // ordering's. The ordering depends on the pattern alone and costs little,
  // so a run that forgets it at a restart record orders as a restarted one.
  const bool cellOrder = byCells;
  if (fresh || cellOrder != orderedByCells) {
    columnOrder.assign(n, 0);
    if (cellOrder)
      orderCellGraph(n);
    else
      get_perm_c(COLAMD, &s.A, columnOrder.data());
    orderedEntries = pattern.entries();
    orderedByCells = cellOrder;
    keptTree.clear();
    ++analyses;
  }
  s.options.SymmetricMode = cellOrder ? YES : NO;
  s.options.DiagPivotThresh = cellOrder ? kSymmetricPivotThreshold : 1.0;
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
  factorWithLibraryMemory();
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

namespace {
// The library's solve with the transpose of its factored matrix (dgstrs
// with TRANS over L and U of Pr A Pc), the same operations in the same
// order, without its two work arrays and the triangular solves' third made
// afresh at every call: x := Pc (U^T)^-1 then (L^T)^-1, then Pr^T, with b in
// x. work holds n entries. The supernodes' dense diagonal blocks go to the
// BLAS triangular solve as the library's do.
void solveTransposedFactors(const SuperMatrix& L, const SuperMatrix& U, const int* permC, const int* permR,
                            double* x, double* work) {
  const SCformat& l = *static_cast<const SCformat*>(L.Store);
  const NCformat& u = *static_cast<const NCformat*>(U.Store);
  const int n = L.nrow;
  const double* lValues = static_cast<const double*>(l.nzval);
  const double* uValues = static_cast<const double*>(u.nzval);
  const int *lRows = l.rowind, *lRowStart = l.rowind_colptr, *lStart = l.nzval_colptr;
  const int* firstColumn = l.sup_to_col;
  const double* lFactor = static_cast<const double*>(l.nzval);
  for (int k = 0; k < n; ++k) work[permC[k]] = x[k];
  for (int k = 0; k < n; ++k) x[k] = work[k];
  for (int s = 0; s <= l.nsuper; ++s) {  // U^T
    const int first = firstColumn[s];
    int columns = firstColumn[s + 1] - first;
    for (int j = first; j < first + columns; ++j) {
      double v = x[j];
#pragma GCC unroll 4
      for (int i = u.colptr[j]; i < u.colptr[j + 1]; ++i) v -= x[u.rowind[i]] * uValues[i];
      x[j] = v;
    }
    if (columns == 1) {
      x[first] /= lValues[lStart[first]];
    } else {
      const int rows = lRowStart[first + 1] - lRowStart[first];
      platform::solveUpperTransposed(columns, lFactor + lStart[first], rows, x + first);
    }
  }
  for (int s = l.nsuper; s >= 0; --s) {  // L^T, unit diagonal
    const int first = firstColumn[s];
    int columns = firstColumn[s + 1] - first;
    const int* below = lRows + lRowStart[first] + columns;
    for (int j = first; j < first + columns; ++j) {
      double v = x[j];
      const double* column = lValues + lStart[j] + columns;
      const int count = lStart[j + 1] - lStart[j] - columns;
#pragma GCC unroll 4
      for (int i = 0; i < count; ++i) v -= x[below[i]] * column[i];
      x[j] = v;
    }
    if (columns > 1) {
      const int rows = lRowStart[first + 1] - lRowStart[first];
      platform::solveLowerUnitTransposed(columns, lFactor + lStart[first], rows, x + first);
    }
  }
  for (int k = 0; k < n; ++k) work[k] = x[permR[k]];
  for (int k = 0; k < n; ++k) x[k] = work[k];
}
}  // namespace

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
  const bool placed = placedFactors;
  // Where the right-hand side's entries and the solution's sit among the
  // factorised rows (rows and unknowns differ once cells are eliminated).
  const int* rowAt = byCells ? rowPlace.data() : places.data();
  const int* colAt = byCells ? colPlace.data() : places.data();
  const int* inAt = transposed ? colAt : rowAt;
  const int* outAt = transposed ? rowAt : colAt;
  const double* rhs = b;
  if (byCells && transposed) {
    cellRhs.assign(b, b + static_cast<long>(m) * nrhs);
    for (int k = 0; k < nrhs; ++k) cellsBeforeSolveTransposed(cellRhs.data() + static_cast<long>(k) * m);
    rhs = cellRhs.data();
  }
  double* y = x;
  if (placed) {
    fullRhs.assign(static_cast<size_t>(total), 0.0);
    y = fullRhs.data();
    for (int k = 0; k < nrhs; ++k) {
      const double* bk = rhs + static_cast<long>(k) * m;
      double* yk = y + static_cast<long>(k) * n;
      if (byCells && !transposed) {
        double* xk = x + static_cast<long>(k) * m;
        solveCells(xk, bk, false);
        for (int r = 0; r < m; ++r) {
          if (rowPlace[r] < 0) continue;
          double v = bk[r];
          for (int e = elimStart[r]; e < elimStart[r + 1]; ++e) {
            const int at = elimEntries[e];
            v -= matrix->values[at] * xk[matrix->colInd[at]];
          }
          yk[rowPlace[r]] = v;
        }
      } else {
        for (int r = 0; r < m; ++r)
          if (inAt[r] >= 0) yk[inAt[r]] = bk[r];
      }
    }
  } else {
    std::copy(b, b + total, y);
  }
  if (in && n > 0)
    for (long k = 0; k < total; k += n)
      for (int i = 0; i < n; ++i) y[k + i] *= in[i];
  info = 0;
  if (!transposed && ownTransposedSolve) {
    solveWork.resize(static_cast<size_t>(n));
    for (int k = 0; k < nrhs; ++k)
      solveTransposedFactors(state->L, state->U, permC.data(), permR.data(), y + static_cast<long>(k) * n,
                             solveWork.data());
  } else {
    SuperMatrix B;
    dCreate_Dense_Matrix(&B, n, nrhs, y, n, SLU_DN, SLU_D, SLU_GE);
    dgstrs(transposed ? NOTRANS : TRANS, &state->L, &state->U, permC.data(), permR.data(), &B, &state->stat, &info);
    Destroy_SuperMatrix_Store(&B);
  }
  iterations = 1;
  if (info != 0) {
    logMsg(1) << "SuperLU error " << info << "; the linear solve failed.\n";
    return false;
  }
  if (out && n > 0)
    for (long k = 0; k < total; k += n)
      for (int i = 0; i < n; ++i) y[k + i] *= out[i];
  if (placed)
    for (int k = 0; k < nrhs; ++k) {
      double* xk = x + static_cast<long>(k) * m;
      const double* yk = y + static_cast<long>(k) * n;
      for (int r = 0; r < m; ++r)
        if (outAt[r] >= 0) xk[r] = yk[outAt[r]];
      if (byCells && transposed) cellsAfterSolveTransposed(xk, cellRhs.data() + static_cast<long>(k) * m);
      if (byCells && !transposed) cellsAfterSolve(xk);
    }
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
