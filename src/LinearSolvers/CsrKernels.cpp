/*
 * Joins compressed-row matrices by copying their entries with shifted offsets, and builds the
 * sparsity pattern of a system of cells and wells. The joins write into arrays that already have
 * room, while the pattern builder sizes its own output. It works in two passes, first the row
 * lengths and then the columns, and both passes must agree on every row's length. Only the joins
 * write values; the pattern builder sets row starts and columns.
 */
#include "LinearSolvers/CsrKernels.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "core/CompressedRowMatrix.h"
#include "core/Fatal.h"
#include "model/PerforationRecord.h"

namespace {
// e, rr and cc are the entries, rows and columns of the pieces already placed. After a 2 x 2 piece
// with 3 entries, the next piece starts at row 2, its row starts grow by 3 and, with shiftColumns,
// its columns by 2.
void stack(int count, const CompressedRowMatrix* pieces, CompressedRowMatrix& out, bool shiftColumns) {
  int e = 0, rr = 0, cc = 0;
  for (int p = 0; p < count; ++p) {
    const CompressedRowMatrix& m = pieces[p];
    const int shift = shiftColumns ? cc : 0;
    for (int k = 0; k < m.nnz; ++k) {
      out.values[e + k] = m.values[k];
      out.colIndex[e + k] = m.colIndex[k] + shift;
    }
    for (int r = 0; r < m.nRows; ++r) out.rowStart[rr + r] = m.rowStart[r] + e;
    rr += m.nRows;
    e += m.nnz;
    cc += m.nCols;
  }
  // Each piece writes only the starts of its rows, so the closing end pointer is set once here.
  out.rowStart[rr] = e;
}
}  // namespace

void stackCsrRows(int count, const CompressedRowMatrix* pieces, CompressedRowMatrix& out) {
  stack(count, pieces, out, false);
}

void stackCsrDiagonal(int count, const CompressedRowMatrix* pieces, CompressedRowMatrix& out) {
  stack(count, pieces, out, true);
}

// Goes row by row across all pieces, since a joined row must be contiguous. Every piece with
// columns needs at least as many rows as the first.
void joinCsrColumns(int count, const CompressedRowMatrix* pieces, CompressedRowMatrix& out) {
  if (count <= 0) return;
  const int rows = pieces[0].nRows;
  int e = 0;
  for (int r = 0; r < rows; ++r) {
    out.rowStart[r] = e;
    int cc = 0;
    for (int p = 0; p < count; ++p) {
      const CompressedRowMatrix& m = pieces[p];
      // Skipped before its row pointers are read, so a piece without columns needs none.
      if (m.nCols == 0) continue;
      for (int k = m.rowStart[r]; k < m.rowStart[r + 1]; ++k, ++e) {
        out.values[e] = m.values[k];
        out.colIndex[e] = m.colIndex[k] + cc;
      }
      cc += m.nCols;
    }
  }
  out.rowStart[rows] = e;
}

namespace {
// Cells coupled to each perforated cell through the wells that perforate it.
// A cell shared by several wells is coupled to the cells of all of them.
std::vector<std::vector<int>> wellCouplings(int nCells, const std::vector<PerforationRecord>& perforations,
                                            std::vector<int>& slotOfCell) {
  std::vector<std::vector<int>> coupled;
  // -1 marks a cell that no well perforates; other cells get a slot in coupled on first sight, so
  // lists exist for perforated cells only.
  slotOfCell.assign(nCells, -1);
  for (const PerforationRecord& w : perforations) {
    for (int k = 0; k < w.perforationCount; ++k) {
      const int c = w.cells[k];
      if (slotOfCell[c] < 0) {
        slotOfCell[c] = static_cast<int>(coupled.size());
        coupled.emplace_back();
      }
      std::vector<int>& list = coupled[slotOfCell[c]];
      for (int m = 0; m < w.perforationCount; ++m)
        if (w.cells[m] != c) list.push_back(w.cells[m]);
    }
  }
  // Two wells that share two cells push the same coupling twice; sorting makes the repeats
  // adjacent for unique and gives mergeRow the order it needs.
  for (std::vector<int>& list : coupled) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }
  return coupled;
}

// Ascending merge of a cell's neighbours and its well couplings, each once.
void mergeRow(const int* nb, int nbCount, const std::vector<int>& extra, std::vector<int>& row) {
  row.clear();
  // set_union needs both inputs ascending, and the caller's neighbour order is not relied on; the
  // copy leaves the adjacency itself unchanged.
  std::vector<int> sortedNb(nb, nb + nbCount);
  std::sort(sortedNb.begin(), sortedNb.end());
  std::set_union(sortedNb.begin(), sortedNb.end(), extra.begin(), extra.end(), std::back_inserter(row));
  // set_union keeps a value repeated within one input, so a repeated neighbour would survive
  // without this.
  row.erase(std::unique(row.begin(), row.end()), row.end());
}
}  // namespace

// Example: cells 0-1-2 in a line and a well in cells 0 and 2. Kept as an unknown, the well is row
// 3, row 0 holds 0, 1, 3 and row 3 holds 3, 0, 2. Eliminated, there are three rows and row 0 holds
// 0, 1, 2.
void buildBlockIndex(CompressedRowMatrix& out, const int* adjRowPtr, const int* adjCols, int nCells,
                     const std::vector<PerforationRecord>& perforations, bool eliminateWells) {
  // Checked up front because the perforated cells index slotOfCell, length and fill below.
  for (const PerforationRecord& w : perforations) {
    if (w.perforationCount < 0 || static_cast<size_t>(w.perforationCount) > w.cells.size())
      fatalError(1, "buildBlockIndex: perforation count exceeds the perforated cells of a well\n");
    for (int k = 0; k < w.perforationCount; ++k)
      if (w.cells[k] < 0 || w.cells[k] >= nCells)
        fatalError(1, "buildBlockIndex: perforated cell " + std::to_string(w.cells[k]) + " is outside the grid\n");
  }
  const int nWells = eliminateWells ? 0 : static_cast<int>(perforations.size());
  const int n = nCells + nWells;

  std::vector<int> slotOfCell;
  std::vector<std::vector<int>> coupled;
  if (eliminateWells) coupled = wellCouplings(nCells, perforations, slotOfCell);

  // Row lengths, then prefix sums.
  std::vector<int> length(n, 0);
  std::vector<int> row;
  for (int i = 0; i < nCells; ++i) {
    const int nbCount = adjRowPtr[i + 1] - adjRowPtr[i];
    if (eliminateWells && slotOfCell[i] >= 0) {
      mergeRow(adjCols + adjRowPtr[i], nbCount, coupled[slotOfCell[i]], row);
      length[i] = 1 + static_cast<int>(row.size());
    } else {
      length[i] = 1 + nbCount;
    }
  }
  for (int w = 0; w < nWells; ++w) {
    // A well row holds its diagonal and one entry per perforation, and each perforation also
    // lengthens its cell's row by the well's column.
    length[nCells + w] = 1 + perforations[w].perforationCount;
    for (int k = 0; k < perforations[w].perforationCount; ++k) ++length[perforations[w].cells[k]];
  }
  long total = 0;
  for (int i = 0; i < n; ++i) total += length[i];
  out.newsize(n, n, static_cast<int>(total));
  int* ptr = out.rowStart.data;
  int* col = out.colIndex.data;
  ptr[0] = 0;
  for (int i = 0; i < n; ++i) ptr[i + 1] = ptr[i] + length[i];

  // Cell rows: diagonal, then neighbours (merged with the well couplings when
  // the wells are eliminated). fill[i] is the next free slot of row i.
  std::vector<int> fill(n);
  for (int i = 0; i < nCells; ++i) {
    int e = ptr[i];
    col[e++] = i;
    const int nbCount = adjRowPtr[i + 1] - adjRowPtr[i];
    if (eliminateWells && slotOfCell[i] >= 0) {
      // The same merge as in the length pass, so the row fills exactly the length[i] slots set
      // aside for it.
      mergeRow(adjCols + adjRowPtr[i], nbCount, coupled[slotOfCell[i]], row);
      for (int c : row) col[e++] = c;
    } else {
      for (int k = adjRowPtr[i]; k < adjRowPtr[i + 1]; ++k) col[e++] = adjCols[k];
    }
    fill[i] = e;
  }
  // Well rows, and the well's column at the end of each perforated cell row.
  for (int w = 0; w < nWells; ++w) {
    const int wr = nCells + w;
    int e = ptr[wr];
    col[e++] = wr;
    for (int k = 0; k < perforations[w].perforationCount; ++k) {
      const int c = perforations[w].cells[k];
      col[e++] = c;
      // The slot after the neighbours was counted in the length pass; advancing fill lets another
      // well in the same cell append after this one.
      col[fill[c]++] = wr;
    }
  }
}
