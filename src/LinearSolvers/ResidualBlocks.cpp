#include "LinearSolvers/ResidualBlocks.h"

#include <algorithm>

#include "LinearSolvers/CellAdjacency.h"
#include "core/ADScalar.h"
#include "model/UnknownSet.h"

void ResidualBlocks::start(int n, int r, int p, const CellAdjacency& adjacency, bool zero, const UnknownBlock* columns,
                           int topBlock) {
  cells = n;
  rows = r;
  primary = p;
  const size_t links = static_cast<size_t>(adjacency.connectionCount());
  const size_t d = static_cast<size_t>(n) * r * r;
  const size_t o = links * p * p;
  // Sizes change only with the grid: the storage is kept and cleared.
  if (diag_.size() != d) diag_.assign(d, 0.0);
  else if (zero) std::fill(diag_.begin(), diag_.end(), 0.0);
  if (off_.size() != o) off_.assign(o, 0.0);
  else if (zero) std::fill(off_.begin(), off_.end(), 0.0);
  // The columns past the primaries follow the neighbours' statuses: laid out
  // afresh each time, in storage that only grows (with room to spare, as a
  // region of more phases spreads).
  extraAt_.resize(links + 1);
  uint32_t extra = 0;
  extraAt_[0] = 0;
  for (size_t k = 0; k < links; ++k) {
    int count = r;
    if (columns) {
      const size_t b = static_cast<size_t>(adjacency.cols[k] + topBlock);
      count = columns->unknownCount[columns->status[b]];
    }
    extra += static_cast<uint32_t>(std::max(count - p, 0));
    extraAt_[k + 1] = extra;
  }
  const size_t e = static_cast<size_t>(extra) * p;
  if (extra_.size() < e) {
    platform::LargeVector<double>().swap(extra_);
    extra_.assign(e + (columns ? e / 8 : 0), 0.0);
  } else if (zero) {
    std::fill_n(extra_.begin(), e, 0.0);
  }
  active = true;
}

bool ResidualBlocks::copyValuesFrom(const ResidualBlocks& from, bool resize) {
  if (resize) {
    diag_.resize(from.diag_.size());
    off_.resize(from.off_.size());
    extra_.resize(from.extra_.size());
    extraAt_ = from.extraAt_;
  } else if (diag_.size() != from.diag_.size() || off_.size() != from.off_.size() ||
             extra_.size() != from.extra_.size() || extraAt_ != from.extraAt_) {
    return false;
  }
  std::copy(from.diag_.begin(), from.diag_.end(), diag_.begin());
  std::copy(from.off_.begin(), from.off_.end(), off_.begin());
  std::copy(from.extra_.begin(), from.extra_.end(), extra_.begin());
  return true;
}

void ResidualBlocks::fillValues(double value) {
  std::fill(diag_.begin(), diag_.end(), value);
  std::fill(off_.begin(), off_.end(), value);
  std::fill(extra_.begin(), extra_.end(), value);
}

void ResidualBlocks::clearRow(int cell, int row, const CellAdjacency& adjacency) {
  std::fill_n(diagonal(cell) + static_cast<size_t>(row) * rows, rows, 0.0);
  if (row >= primary) return;
  for (int k = adjacency.rowPtr[cell]; k < adjacency.rowPtr[cell + 1]; ++k)
    for (int u = 0; u < primary + extraColumns(k); ++u) offColumn(k, u)[row] = 0.0;
}

void ResidualBlocks::moveIntoRows(ADScalar* residual, const CellAdjacency& adjacency, const UnknownBlock& unknowns,
                                  int topBlock) {
  if (!active) return;
  active = false;
  std::vector<int64_t> columns;
  std::vector<double> values;
  DerivList add;
  // Cell's unknowns from its diagonal row (k < 0) or entry k's row j.
  auto put = [&](int cell, int k, int j) {
    const size_t b = static_cast<size_t>(cell + topBlock);
    const int64_t first = static_cast<int64_t>(unknowns.firstUnknown[b]);
    const int count = unknowns.unknownCount[unknowns.status[b]];
    for (int u = 0; u < count; ++u) {
      columns.push_back(first + u);
      values.push_back(k < 0 ? diagonal(cell)[static_cast<size_t>(j) * rows + u] : offColumn(k, u)[j]);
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
        for (; k < last && adjacency.cols[k] < i; ++k) put(adjacency.cols[k], k, j);
      put(i, -1, j);
      if (j < primary)
        for (; k < last; ++k) put(adjacency.cols[k], k, j);
      add.fromSparseRow(columns.data(), values.data(), columns.size());
      residual[static_cast<size_t>(i) * rows + j].derivs.addScaled(1.0, add);
    }
  }
}
