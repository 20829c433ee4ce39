#include "platform/KeptPattern.h"

#include <algorithm>

namespace {
constexpr double kMaxGrowth = 1.5;  // largest kept pattern, in entries of the matrix analysed
}  // namespace

// A matrix row may come in any order (the formulations number a cell's
// unknowns by its status): each kept row marks its columns' places, and the
// row's entries read them.
bool KeptPattern::fits(int n, const int* rowPtr, const int* colInd, int base) {
  if (n != n_) return false;
  const int nnz = rowPtr[n] - base;
  positions_.resize(static_cast<size_t>(nnz));
  rowOf_.assign(static_cast<size_t>(n), -1);
  placeOf_.resize(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    for (int k = rowPtr_[i]; k < rowPtr_[i + 1]; ++k) rowOf_[colInd_[k]] = i, placeOf_[colInd_[k]] = k;
    for (int k = rowPtr[i] - base; k < rowPtr[i + 1] - base; ++k) {
      const int c = colInd[k] - base;
      if (c < 0 || c >= n || rowOf_[c] != i) return false;
      positions_[k] = placeOf_[c];
    }
  }
  return true;
}

bool KeptPattern::absorb(int n, const int* rowPtr, const int* colInd, int base, bool growUnion, bool knownOutside) {
  if (growUnion && !knownOutside && fits(n, rowPtr, colInd, base)) return false;
  const int nnz = rowPtr[n] - base;
  const bool merge = growUnion && n == n_;
  mergedPtr_.assign(1, 0);
  mergedInd_.clear();
  mergedInd_.reserve(static_cast<size_t>(std::max(nnz, merge ? entries() : 0)));
  // Each row's union, sorted and without repeats: the kept row is both
  // already, and the matrix's columns it lacks (marked by row) come after
  // it, so a row that gains none needs no sort; a column out of range takes
  // the sort and the removal of repeats.
  std::vector<int>& taken = rowOf_;  // scratch until fits() lays it again
  taken.assign(static_cast<size_t>(std::max(n, 0)), -1);
  for (int i = 0; i < n; ++i) {
    const auto rowStart = static_cast<std::ptrdiff_t>(mergedInd_.size());
    if (merge)
      for (int k = rowPtr_[i]; k < rowPtr_[i + 1]; ++k) mergedInd_.push_back(colInd_[k]), taken[colInd_[k]] = i;
    const auto added = static_cast<std::ptrdiff_t>(mergedInd_.size());
    bool outside = false;
    for (int k = rowPtr[i] - base; k < rowPtr[i + 1] - base; ++k) {
      const int c = colInd[k] - base;
      if (c < 0 || c >= n) {
        outside = true;
        mergedInd_.push_back(c);
      } else if (taken[c] != i) {
        taken[c] = i;
        mergedInd_.push_back(c);
      }
    }
    const auto first = mergedInd_.begin() + rowStart, middle = mergedInd_.begin() + added;
    if (outside) {
      std::sort(first, mergedInd_.end());
      mergedInd_.erase(std::unique(first, mergedInd_.end()), mergedInd_.end());
    } else if (middle != mergedInd_.end()) {
      std::sort(first, mergedInd_.end());
    }
    mergedPtr_.push_back(static_cast<int>(mergedInd_.size()));
  }
  // A union much larger than the matrix (statuses renumbered the unknowns
  // at the same size) would only add fill: start over from the matrix.
  if (merge && mergedInd_.size() > kMaxGrowth * static_cast<double>(nnz)) {
    n_ = -1;
    return absorb(n, rowPtr, colInd, base, false);
  }
  n_ = n;
  rowPtr_.swap(mergedPtr_);
  colInd_.swap(mergedInd_);
  fits(n, rowPtr, colInd, base);  // the positions of the matrix's entries
  return true;
}

void KeptPattern::scatter(const double* values, double* out) const {
  std::fill(out, out + entries(), 0.0);
  for (size_t k = 0; k < positions_.size(); ++k) out[positions_[k]] += values[k];  // a repeated entry adds up
}

void KeptPattern::clear() {
  n_ = -1;
  rowPtr_.clear();
  colInd_.clear();
  positions_.clear();
}
