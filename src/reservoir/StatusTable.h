#pragma once
// Per block kind: which variables of a block are unknowns in each status.
#include <cstddef>
#include <vector>

struct StatusTable {
  size_t blockCount = 0;
  int statusCount = 0;
  int width = 0;                  // variables per block
  std::vector<int> table;         // statusCount x width: local unknown number or -1
  std::vector<int> unknownCount;  // per status
};
