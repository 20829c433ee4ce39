/*
 * Buckets both directions of each pair of distinct cells by cell, using counts, prefix sums and a
 * fill pass, then sorts each row and drops repeats while copying it to the result.
 */
#include "LinearSolvers/CellAdjacency.h"

#include <algorithm>

CellAdjacency CellAdjacency::fromPairs(int nCells, const std::vector<std::pair<int, int>>& pairs) {
  // Counted one place up, so the running sums leave row i's start in count[i]: pairs (0,1), (1,0),
  // (1,2) over three cells give 0, 2, 5, 6.
  std::vector<int> count(nCells + 1, 0);
  for (const auto& [a, b] : pairs)
    if (a != b) ++count[a + 1], ++count[b + 1];
  for (int i = 0; i < nCells; ++i) count[i + 1] += count[i];
  std::vector<int> cols(count[nCells]);
  std::vector<int> fill(count.begin(), count.end() - 1);
  for (const auto& [a, b] : pairs)
    if (a != b) cols[fill[a]++] = b, cols[fill[b]++] = a;
  CellAdjacency adj;
  adj.rowPtr.assign(nCells + 1, 0);
  adj.cols.reserve(cols.size());  // an upper bound: grown by doubling it would keep up to twice
  for (int i = 0; i < nCells; ++i) {
    auto first = cols.begin() + count[i], last = cols.begin() + count[i + 1];
    std::sort(first, last);
    last = std::unique(first, last);
    adj.cols.insert(adj.cols.end(), first, last);
    adj.rowPtr[i + 1] = static_cast<int>(adj.cols.size());
  }
  if (adj.cols.size() < adj.cols.capacity()) adj.cols.shrink_to_fit();
  return adj;
}
