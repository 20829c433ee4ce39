#pragma once
// A three-phase split made from known fractions and compositions (water 0,
// gas 1, oil 2; the oil is the reference), for the solvers that must find
// them back from the feed.
#include <vector>

namespace knownsplit {

constexpr int m = 4;
constexpr int list[] = {2, 1, 0};
inline const std::vector<double> xOil = {0.05, 0.25, 0.6, 0.1}, xGas = {0.02, 0.9, 0.07, 0.01},
                                 xWater = {0.9, 0.005, 0.001, 0.094};
constexpr double nuGas = 0.3, nuWater = 0.25, nuOil = 0.45;

inline std::vector<double> feed() {
  std::vector<double> z(m);
  for (int i = 0; i < m; ++i) z[i] = nuOil * xOil[i] + nuGas * xGas[i] + nuWater * xWater[i];
  return z;
}

}  // namespace knownsplit
