#pragma once
// Per block kind: which variables of a block are unknowns in each status,
// as the local unknown number of each (status, variable) pair or -1.
#include <cstddef>
#include <ostream>
#include <vector>

struct StatusTable {
  // Stores the counts and the statusCount x variableCount values (row-major)
  // and counts the unknowns of every status.
  void fill(size_t blockCount, int statusCount, int variableCount, const int* values);
  // The table as the level-2 log shows it.
  void print(std::ostream& out) const;
  const int* row(int status) const { return table.data() + static_cast<size_t>(status) * width; }

  size_t blockCount = 0;
  int statusCount = 0;
  int width = 0;                  // variables per block
  std::vector<int> table;         // statusCount x width: local unknown number or -1
  std::vector<int> unknownCount;  // per status: entries >= 0
};
