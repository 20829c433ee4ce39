#pragma once
// Compressed-row pattern built from an ordered set of (row, column) pairs.
#include <set>
#include <utility>

class SparsePattern {
 public:
  SparsePattern() = default;
  ~SparsePattern();
  SparsePattern(const SparsePattern&) = delete;
  SparsePattern& operator=(const SparsePattern&) = delete;

  // Releases the old arrays; rowStart gets nRows + 1 zeros, colIndex nnz
  // uninitialised entries.
  void allocate(int nRows, int nnz);
  // pairs: distinct, ordered by row then column, rows in 0..nRows-1 (a row
  // outside that range is a fatal error). Rows without pairs stay empty.
  void fill(int nRows, const std::set<std::pair<int, int>>& pairs);

  int* rowStart = nullptr;  // nRows + 1 entries
  int* colIndex = nullptr;  // nnz entries
  int nRows = 0;
  int nnz = 0;
};
