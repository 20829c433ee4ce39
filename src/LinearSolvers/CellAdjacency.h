#pragma once
// Neighbours of each cell of a cell block in compressed rows: row i lists the
// cells connected to cell i in ascending order, without i itself. Connection
// k is entry k; the block matrices store one block per connection.
#include <utility>
#include <vector>

struct CellAdjacency {
  std::vector<int> rowPtr{0};  // nCells + 1
  std::vector<int> cols;

  int cellCount() const { return static_cast<int>(rowPtr.size()) - 1; }
  int connectionCount() const { return rowPtr.back(); }
  // Both directions of every pair (a, b), a != b; repeated pairs kept once.
  static CellAdjacency fromPairs(int nCells, const std::vector<std::pair<int, int>>& pairs);
};
