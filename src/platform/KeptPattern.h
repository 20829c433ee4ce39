#pragma once
// The pattern a sparse direct factorisation was analysed for. An AD
// Jacobian drops exact zeros, so its pattern flickers between Newton
// iterations while the grid's couplings stay; keeping the union of the
// patterns seen lets one ordering and fill analysis serve every matrix that
// fits inside it (the missing entries are explicit zeros), and a new
// analysis is needed only when an entry appears outside it (a well opens, a
// status change adds couplings).
#include <vector>

class KeptPattern {
 public:
  // Takes the pattern of an n x n matrix in compressed rows (column numbers
  // ascending within each row, both arrays numbered from base). Returns
  // false when it fits the kept pattern; otherwise the kept pattern grows to
  // the union (or becomes the new pattern when n differs, when growUnion is
  // off, or when the union would hold over 1.5 times the matrix's entries)
  // and true says it must be analysed anew. Either way positions()
  // then maps each entry of the matrix to its place in the kept pattern.
  // knownOutside: the caller has met an entry outside the kept pattern of
  // size n, so the check is not made again.
  bool absorb(int n, const int* rowPtr, const int* colInd, int base, bool growUnion = true,
              bool knownOutside = false);
  // out (kept entry count) := the matrix values at their kept places, 0 elsewhere.
  void scatter(const double* values, double* out) const;
  void clear();

  int size() const { return n_; }
  int entries() const { return static_cast<int>(colInd_.size()); }
  // 0-based compressed rows of the kept pattern.
  const std::vector<int>& rowPtr() const { return rowPtr_; }
  const std::vector<int>& colInd() const { return colInd_; }
  const std::vector<int>& positions() const { return positions_; }

 private:
  bool fits(int n, const int* rowPtr, const int* colInd, int base);
  int n_ = -1;
  std::vector<int> rowPtr_, colInd_;
  std::vector<int> positions_;
  std::vector<int> mergedPtr_, mergedInd_;
  std::vector<int> rowOf_, placeOf_;  // per column: the kept row marking it, its place there
};
