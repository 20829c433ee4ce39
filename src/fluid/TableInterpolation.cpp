#include "fluid/TableInterpolation.h"

#include <algorithm>
#include <cmath>

#include "core/Fatal.h"
#include "core/Logger.h"

void pvtColumnMismatch() {
  LogTee& log = logMsg(0);
  log << "\n";
  log << "Interpolation is failed\n";
  log << "Arrays has different size\n";
  fatalError(1, "For programmers - see PVTPhase\n");
}

void segmentSlopes(const std::vector<double>& xs, const std::vector<double>& ys, std::vector<double>& slopes) {
  const size_t n = std::min(xs.size(), ys.size());
  slopes.assign(n > 1 ? n - 1 : 0, 0.0);
  for (size_t k = 0; k + 1 < n; ++k) slopes[k] = (ys[k + 1] - ys[k]) / (xs[k + 1] - xs[k]);
}

namespace {
// A grid this fine means a pressure step that no table needs; it would only
// exhaust memory.
constexpr long long kMaxGridPoints = 10000000;

// Smallest positive step between consecutive pressures below h.
double smallestStep(const std::vector<double>& pressures, double h) {
  for (size_t i = 1; i < pressures.size(); ++i) {
    const double d = pressures[i] - pressures[i - 1];
    if (d > 0.0 && d < h) h = d;
  }
  return h;
}
}  // namespace

void uniformPressureGrid(const std::vector<double>& gas, const std::vector<double>& oil, std::vector<double>& grid) {
  double pmin = oil.empty() ? 0.0 : oil.front();
  double pmax = oil.empty() ? 0.0 : oil.back();
  if (!gas.empty()) {
    pmin = oil.empty() ? gas.front() : std::min(pmin, gas.front());
    pmax = oil.empty() ? gas.back() : std::max(pmax, gas.back());
  }
  const double h = smallestStep(oil, smallestStep(gas, 10.0));
  const double steps = std::floor((pmax - pmin) / h);
  if (!(steps < kMaxGridPoints))
    fatalError(1, "PVT tables: the pressure step of the tables is too small for the pressure grid. Exit...\n");
  const int m = static_cast<int>(steps);
  grid.assign(static_cast<size_t>(m) + 1, pmin);
  // A one-point grid (m = 0) has no spacing to divide by.
  if (m > 0) {
    const double spacing = (pmax - pmin) / m;
    for (int i = 1; i <= m; ++i) grid[static_cast<size_t>(i)] = pmin + i * spacing;
  }
}
