#pragma once
// The numbers of each line of a table file (rates, FIPS) after its header line.
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {
inline std::vector<std::vector<double>> tableRows(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  std::vector<std::vector<double>> rows;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    std::vector<double> row;
    for (double v; l >> v;) row.push_back(v);
    if (!row.empty()) rows.push_back(row);
  }
  return rows;
}
}  // namespace testsupport
