#include "platform/KeptPattern.h"

#include <algorithm>

namespace {
constexpr double kMaxGrowth = 1.5;  // largest kept pattern, in entries of the matrix analysed
}  // namespace

bool KeptPattern::fits(int n, const int* rowPtr, const int* colInd, int base) {
  if (n != n_) return false;
  const int nnz = rowPtr[n] - base;
  positions_.resize(static_cast<size_t>(nnz));
  for (int i = 0; i < n; ++i) {
    int p = rowPtr_[i];
    const int end = rowPtr_[i + 1];
    for (int k = rowPtr[i] - base; k < rowPtr[i + 1] - base; ++k) {
      const int c = colInd[k] - base;
      while (p < end && colInd_[p] < c) ++p;
      if (p == end || colInd_[p] != c) return false;
      positions_[k] = p++;
    }
  }
  return true;
}

bool KeptPattern::absorb(int n, const int* rowPtr, const int* colInd, int base, bool growUnion) {
  if (growUnion && fits(n, rowPtr, colInd, base)) return false;
  const int nnz = rowPtr[n] - base;
  const bool merge = growUnion && n == n_;
  mergedPtr_.assign(1, 0);
  mergedInd_.clear();
  mergedInd_.reserve(static_cast<size_t>(std::max(nnz, merge ? entries() : 0)));
  positions_.resize(static_cast<size_t>(nnz));
  for (int i = 0; i < n; ++i) {
    int p = merge ? rowPtr_[i] : 0;
    const int end = merge ? rowPtr_[i + 1] : 0;
    for (int k = rowPtr[i] - base; k < rowPtr[i + 1] - base; ++k) {
      const int c = colInd[k] - base;
      while (p < end && colInd_[p] < c) mergedInd_.push_back(colInd_[p++]);
      if (p < end && colInd_[p] == c) ++p;
      positions_[k] = static_cast<int>(mergedInd_.size());
      mergedInd_.push_back(c);
    }
      while (p < end) mergedInd_.push_back(colInd_[p++]);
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
  return true;
}

void KeptPattern::scatter(const double* values, double* out) const {
  std::fill(out, out + entries(), 0.0);
  for (size_t k = 0; k < positions_.size(); ++k) out[positions_[k]] = values[k];
}

void KeptPattern::clear() {
  n_ = -1;
  rowPtr_.clear();
  colInd_.clear();
  positions_.clear();
}
