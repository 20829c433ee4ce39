/*
 * Keeps a flat copy of a status-by-variable table and prints it. fill must run first, since print
 * walks the copy through the counts and width that fill sets.
 */
#include "model/StatusTable.h"

#include <algorithm>
#include <iomanip>

void StatusTable::fill(size_t blocks, int statuses, int variables, const int* values) {
  blockCount = blocks;
  // Negative counts become 0, as the cast to size_t below would turn them into huge sizes.
  statusCount = std::max(statuses, 0);
  width = std::max(variables, 0);
  const size_t n = static_cast<size_t>(statusCount) * width;
  table.assign(values, values + n);
  unknownCount.assign(statusCount, 0);
  for (int s = 0; s < statusCount; ++s) {
    const int* r = row(s);
    // With width 3, the row 0 -1 1 counts 2 unknowns.
    unknownCount[s] = static_cast<int>(std::count_if(r, r + width, [](int v) { return v >= 0; }));
  }
}

void StatusTable::print(std::ostream& out) const {
  out << "TOTAL NUMBER OF BLOCKS = " << blockCount << std::endl;
  out << "NUMBER OF POSSIBLE VARIABLES PER BLOCK = " << width << std::endl;
  out << "NUMBER OF POSSIBLE STATUSES PER BLOCK = " << statusCount << std::endl;
  for (int s = 0; s < statusCount; ++s) {
    out << "STATUS " << std::setw(2) << s << " :  ";
    const int* r = row(s);
    for (int v = 0; v < width; ++v) {
      if (r[v] == -1)
        out << " -";
      else
        out << std::setw(2) << r[v];
    }
    out << std::endl;
  }
  out << std::endl;
}
