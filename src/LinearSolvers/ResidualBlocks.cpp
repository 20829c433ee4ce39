#include "LinearSolvers/ResidualBlocks.h"

#include <algorithm>
#include <array>
#include <utility>

#include "LinearSolvers/CellAdjacency.h"
#include "core/ADScalar.h"
#include "model/UnknownSet.h"

void ResidualBlocks::start(int n, int r, int p, const CellAdjacency& adjacency, bool zero, const UnknownBlock* columns,
                           int topBlock) {
  // Values kept where they lay, unless cleared, moved or laid out anew.
  auto where = [this] {
    return std::array<std::pair<const double*, size_t>, 4>{
        {{diag_.data(), diag_.size()}, {off_.data(), off_.size()}, {extra_.data(), extra_.size()}, {lent_.data(), lent_.size()}}};
  };
  const auto storage = where();
  const int64_t writes = writes_;
  ++writes_;
  cells = n;
  rows = r;
  primary = p;
  const size_t links = static_cast<size_t>(adjacency.connectionCount());
  const size_t o = links * p * p;
  // The connection blocks' first columns change only with the grid: the
  // storage is kept and cleared.
  if (off_.size() != o) off_.assign(o, 0.0);
  else if (zero) std::fill(off_.begin(), off_.end(), 0.0);
  // The diagonal rows and the columns past the primaries follow the cells'
  // statuses: laid out afresh each time, in storage that only grows (with
  // room to spare, as a region of more phases spreads).
  auto countOf = [&](int cell) {
    if (!columns) return r;
    const size_t b = static_cast<size_t>(cell + topBlock);
    return columns->unknownCount[columns->status[b]];
  };
  auto sized = [&](platform::LargeVector<double>& v, size_t need) {
    if (v.size() < need) {
      platform::LargeVector<double>().swap(v);
      v.assign(need + (columns ? need / 8 : 0), 0.0);
    } else if (zero) {
      std::fill_n(v.begin(), need, 0.0);
    }
  };
  // With as many rows as primaries every cell keeps them all and no
  // neighbour has columns past them, whatever the statuses: that layout is
  // laid once.
  const bool full = r == p;
  const bool sizes = diagRows_.size() == static_cast<size_t>(n) && extraAt_.size() == links + 1;
  const bool same = sizes && laidFor_[0] == r && laidFor_[1] == p && laidFor_[2] == topBlock &&
                    laidFor_[3] == lendsDiagonals;
  bool laid = full && fullLayout_ && same;
  fullLayout_ = full;
  if (!laid) {
    // Otherwise the layout stands while every cell keeps its unknowns' count
    // (and the sizes and the lending are those it was laid with).
    laid = same && counts_.size() == static_cast<size_t>(n);
    counts_.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      const uint16_t c = static_cast<uint16_t>(countOf(i));
      laid = laid && counts_[i] == c;
      counts_[i] = c;
    }
    laidFor_[0] = r;
    laidFor_[1] = p;
    laidFor_[2] = topBlock;
    laidFor_[3] = lendsDiagonals;
  }
  if (lendsDiagonals) {
    const size_t need = static_cast<size_t>(n) * p * p;
    if (lent_.size() != need) {
      lent_.assign(need, 0.0);
      laid = false;
    } else if (zero) {
      std::fill(lent_.begin(), lent_.end(), 0.0);
    }
  }
  if (!laid) {
    diagRows_.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) diagRows_[i] = static_cast<uint16_t>(std::min(std::max(int{counts_[i]}, p), r));
    extraAt_.resize(links + 1);
    uint32_t extra = 0;
    extraAt_[0] = 0;
    for (size_t k = 0; k < links; ++k) {
      extra += static_cast<uint32_t>(std::max(int{counts_[adjacency.cols[k]]} - p, 0));
      extraAt_[k + 1] = extra;
    }
    diagNeed_ = 0;
    for (int i = 0; i < n; ++i)
      if (!lentAt(i)) diagNeed_ += static_cast<size_t>(diagRows_[i]) * diagRows_[i];
  }
  const double* held = diag_.data();
  sized(diag_, diagNeed_);
  if (!laid || diag_.data() != held) placeDiagonals();
  sized(extra_, static_cast<size_t>(extraAt_[links]) * p);
  active = true;
  if (!zero && laid && where() == storage) writes_ = writes;
}

void ResidualBlocks::placeDiagonals() {
  diagAt_.resize(static_cast<size_t>(cells));
  double* at = diag_.data();
  const size_t area = static_cast<size_t>(primary) * primary;
  for (int i = 0; i < cells; ++i) {
    if (lentAt(i)) {
      diagAt_[i] = lent_.data() + static_cast<size_t>(i) * area;
    } else {
      diagAt_[i] = at;
      at += static_cast<size_t>(diagRows_[i]) * diagRows_[i];
    }
  }
}

bool ResidualBlocks::copyValuesFrom(const ResidualBlocks& from, bool resize) {
  if (resize) {
    diag_.resize(from.diag_.size());
    off_.resize(from.off_.size());
    extra_.resize(from.extra_.size());
    lent_.resize(from.lent_.size());
    extraAt_ = from.extraAt_;
    diagRows_ = from.diagRows_;
    fullLayout_ = from.fullLayout_;
    counts_.clear();  // laid out as from: laid afresh at the next start
    diagNeed_ = from.diagNeed_;
    lendsDiagonals = from.lendsDiagonals;
    cells = from.cells;
    rows = from.rows;
    primary = from.primary;
    placeDiagonals();
  } else if (diag_.size() != from.diag_.size() || off_.size() != from.off_.size() ||
             extra_.size() != from.extra_.size() || lent_.size() != from.lent_.size() ||
             extraAt_ != from.extraAt_ || diagRows_ != from.diagRows_ || lendsDiagonals != from.lendsDiagonals) {
    return false;
  }
  ++writes_;
  std::copy(from.diag_.begin(), from.diag_.end(), diag_.begin());
  std::copy(from.off_.begin(), from.off_.end(), off_.begin());
  std::copy(from.extra_.begin(), from.extra_.end(), extra_.begin());
  std::copy(from.lent_.begin(), from.lent_.end(), lent_.begin());
  return true;
}

void ResidualBlocks::fillValues(double value) {
  ++writes_;
  std::fill(diag_.begin(), diag_.end(), value);
  std::fill(lent_.begin(), lent_.end(), value);
  std::fill(off_.begin(), off_.end(), value);
  std::fill(extra_.begin(), extra_.end(), value);
}

void ResidualBlocks::clearRow(int cell, int row, const CellAdjacency& adjacency) {
  ++writes_;
  const int kept = diagonalRows(cell);
  if (row < kept) std::fill_n(diagonal(cell) + static_cast<size_t>(row) * kept, kept, 0.0);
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
      values.push_back(k >= 0 ? offColumn(k, u)[j] : j < diagonalRows(cell) ? diagonal(cell)[static_cast<size_t>(j) * diagonalRows(cell) + u] : 0.0);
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
