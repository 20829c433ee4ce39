#pragma once
// Lookups in ascending table columns shared by the PVT and saturation tables:
// one binary search, then the straight line through the bracketing rows.
#include <vector>

#include "core/ADScalar.h"

// Logs the interpolation failure of two columns of different lengths and ends the run.
[[noreturn]] void pvtColumnMismatch();
// Bracket of x in an ascending column of n values: -1 below the first, n - 1
// at or above the last, else k with x in (xs[k], xs[k + 1]].
inline int bracketAscending(const double* xs, int n, double x) {
  if (n == 0 || x < xs[0]) return -1;
  if (x >= xs[n - 1]) return n - 1;
  if (x <= xs[0]) return -1;
  int lo = 0, hi = n - 1;  // xs[lo] < x <= xs[hi]
  while (hi - lo > 1) {
    const int mid = (lo + hi) >> 1;
    if (xs[mid] < x) lo = mid;
    else hi = mid;
  }
  return lo;
}
// out := ys interpolated against xs at x with derivatives (slope times dx);
// the end values, constant, outside the column.
void interpolateColumnsAD(const std::vector<double>& xs, const std::vector<double>& ys, const ADScalar& x,
                          ADScalar& out);
