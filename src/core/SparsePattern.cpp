/*
 * Turns an ordered set of pairs into row offsets and column indices: the columns of row r are
 * colIndex[rowStart[r]] up to, but not including, colIndex[rowStart[r + 1]].
 */
#include "core/SparsePattern.h"

#include <string>

#include "core/Fatal.h"

SparsePattern::~SparsePattern() {
  delete[] rowStart;
  delete[] colIndex;
}

void SparsePattern::allocate(int rows, int entries) {
  delete[] rowStart;
  delete[] colIndex;
  rowStart = new int[rows + 1]();
  colIndex = new int[entries];
  nRows = rows;
  nnz = entries;
}

void SparsePattern::fill(int rows, const std::set<std::pair<int, int>>& pairs) {
  // The set is ordered by row, so its ends bound every row.
  if (!pairs.empty() && (pairs.begin()->first < 0 || pairs.rbegin()->first >= rows)) {
    const int bad = pairs.begin()->first < 0 ? pairs.begin()->first : pairs.rbegin()->first;
    fatalError(1, "SparsePattern: row " + std::to_string(bad) + " is outside 0.." + std::to_string(rows - 1) + "\n");
  }
  const int m = static_cast<int>(pairs.size());
  allocate(rows, m);
  int j = 0;
  int k = 0;
  // With 3 rows and the pairs (0,1) and (2,0), reaching row 2 writes rowStart[1] = rowStart[2] =
  // 1, and the loop below closes with rowStart[3] = 2.
  for (const auto& [row, col] : pairs) {
    while (row != j) rowStart[++j] = k;
    colIndex[k++] = col;
  }
  for (int r = j + 1; r <= rows; ++r) rowStart[r] = m;
}
