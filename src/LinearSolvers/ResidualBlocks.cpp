#include "LinearSolvers/ResidualBlocks.h"

#include <algorithm>

#include "LinearSolvers/CellAdjacency.h"
#include "core/ADScalar.h"
#include "model/UnknownSet.h"

void ResidualBlocks::start(int n, int r, int p, const CellAdjacency& adjacency, bool zero) {
  cells = n;
  rows = r;
  primary = p;
  const size_t d = static_cast<size_t>(n) * r * r;
  const size_t o = static_cast<size_t>(adjacency.connectionCount()) * p * r;
  // Sizes change only with the grid: the storage is kept and cleared.
  if (diag_.size() != d) diag_.assign(d, 0.0);
  else if (zero) std::fill(diag_.begin(), diag_.end(), 0.0);
  if (off_.size() != o) off_.assign(o, 0.0);
  else if (zero) std::fill(off_.begin(), off_.end(), 0.0);
  active = true;
}

bool ResidualBlocks::copyValuesFrom(const ResidualBlocks& from, bool resize) {
  if (resize) {
    diag_.resize(from.diag_.size());
    off_.resize(from.off_.size());
  } else if (diag_.size() != from.diag_.size() || off_.size() != from.off_.size()) {
    return false;
  }
  std::copy(from.diag_.begin(), from.diag_.end(), diag_.begin());
  std::copy(from.off_.begin(), from.off_.end(), off_.begin());
  return true;
}

void ResidualBlocks::zeroValues() {
  std::fill(diag_.begin(), diag_.end(), 0.0);
  std::fill(off_.begin(), off_.end(), 0.0);
}

void ResidualBlocks::clearRow(int cell, int row, const CellAdjacency& adjacency) {
  std::fill_n(diagonal(cell) + static_cast<size_t>(row) * rows, rows, 0.0);
  if (row >= primary) return;
  for (int k = adjacency.rowPtr[cell]; k < adjacency.rowPtr[cell + 1]; ++k)
    for (int u = 0; u < rows; ++u) offDiagonal(k)[row + static_cast<size_t>(u) * primary] = 0.0;
}

void ResidualBlocks::moveIntoRows(ADScalar* residual, const CellAdjacency& adjacency, const UnknownBlock& unknowns,
                                  int topBlock) {
  if (!active) return;
  active = false;
  std::vector<int64_t> columns;
  std::vector<double> values;
  DerivList add;
  auto put = [&](int cell, const double* row, int step) {
    const size_t b = static_cast<size_t>(cell + topBlock);
    const int64_t first = static_cast<int64_t>(unknowns.firstUnknown[b]);
    const int count = unknowns.unknownCount[unknowns.status[b]];
    for (int u = 0; u < count; ++u) {
      columns.push_back(first + u);
      values.push_back(row[static_cast<size_t>(u) * step]);
    }
  };
  for (int i = 0; i < cells; ++i) {
    const int first = adjacency.rowPtr[i], last = adjacency.rowPtr[i + 1];
    for (int j = 0; j < rows; ++j) {
      columns.clear();
      values.clear();
      // Columns in ascending cell order, the cell itself among its neighbours.
      int k = first;
      if (j < primary)
        for (; k < last && adjacency.cols[k] < i; ++k) put(adjacency.cols[k], offDiagonal(k) + j, primary);
      put(i, diagonal(i) + j * rows, 1);
      if (j < primary)
        for (; k < last; ++k) put(adjacency.cols[k], offDiagonal(k) + j, primary);
      add.fromSparseRow(columns.data(), values.data(), columns.size());
      residual[static_cast<size_t>(i) * rows + j].derivs.addScaled(1.0, add);
    }
  }
}
