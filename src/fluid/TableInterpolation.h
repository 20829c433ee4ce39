#pragma once
// Lookups in ascending table columns shared by the PVT and saturation tables:
// one bracket search, then the straight line through the bracketing rows.
// A saturation or pressure on a row is the right end of the segment below it.
#include <cmath>
#include <vector>

#include "core/ADScalar.h"

// Logs the interpolation failure of two columns of different lengths and ends the run.
[[noreturn]] void pvtColumnMismatch();

// The fluids' common pressure grid over a gas and an oil pressure column
// (either may be empty): from the smallest first to the largest last
// pressure, step the smallest positive one of the tables, at most 10.
void uniformPressureGrid(const std::vector<double>& gas, const std::vector<double>& oil, std::vector<double>& grid);

// Bracket of x in an ascending column of n values: -1 at or below the first
// (and for a NaN, which no comparison would place), n - 1 at or above the
// last, else k with x in (xs[k], xs[k + 1]].
inline int bracketAscending(const double* xs, int n, double x) {
  if (n == 0 || std::isnan(x) || x < xs[0]) return -1;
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

// The same bracket, the segment hint (the last answer, from a cell like this
// one) tried first; hint is updated. The segment inside a non-decreasing
// column is unique, so the answer is the search's.
inline int bracketAscendingFrom(const double* xs, int n, double x, int& hint) {
  const int h = hint;
  if (h >= 0 && h < n - 1 && xs[h] < x && x <= xs[h + 1] && x < xs[n - 1]) return h;
  return hint = bracketAscending(xs, n, x);
}

// The same bracket on a uniform grid (invStep = (n - 1) / (last - first)):
// the row is computed, then moved until the bracket holds, so rounding in the
// grid never changes the result.
inline int bracketUniform(const double* xs, int n, double x, double invStep) {
  if (n == 0 || std::isnan(x) || x < xs[0]) return -1;
  if (x >= xs[n - 1]) return n - 1;
  if (x <= xs[0]) return -1;
  const double t = (x - xs[0]) * invStep;  // may be inf for a grid of denormal range
  int k = t < n - 2 ? static_cast<int>(t) : n - 2;
  while (k > 0 && xs[k] >= x) --k;
  while (xs[k + 1] < x) ++k;
  return k;
}

// y0 + slope (x - x0): the value of the segment lookups below.
inline double lineValue(double x0, double y0, double slope, double x) { return y0 + slope * (x - x0); }

// out := y0 + slope (x - x0), derivatives slope times dx (out may be x).
inline void lineAD(double x0, double y0, double slope, const ADScalar& x, ADScalar& out) {
  const double value = lineValue(x0, y0, slope, x.val);
  out.derivs.setScaled(slope, x.derivs);
  out.val = value;
}

// The segment k (from one of the searches above) of ys against xs, n points:
// false outside the column, with y0 its end value (0 when empty); else its
// start and slope, slopes[k] (Sloped) or the rows' own. The value and
// derivative lookups share it, so their values have the same bits.
template <bool Sloped>
inline bool segmentOf(const double* xs, const double* ys, const double* slopes, int n, int k, double& x0,
                      double& y0, double& slope) {
  if (k < 0 || k >= n - 1) {
    y0 = n == 0 ? 0.0 : ys[k < 0 ? 0 : n - 1];
    return false;
  }
  x0 = xs[k];
  y0 = ys[k];
  slope = Sloped ? slopes[k] : (ys[k + 1] - ys[k]) / (xs[k + 1] - xs[k]);
  return true;
}

// ys on the segment k of x, the end values, constant, outside the column.
template <bool Sloped>
inline double interpolateSegment(const double* xs, const double* ys, const double* slopes, int n, int k, double x) {
  double x0 = 0.0, y0 = 0.0, slope = 0.0;
  return segmentOf<Sloped>(xs, ys, slopes, n, k, x0, y0, slope) ? lineValue(x0, y0, slope, x) : y0;
}

// The same with derivatives, slope times dx.
template <bool Sloped>
inline void interpolateSegmentAD(const double* xs, const double* ys, const double* slopes, int n, int k,
                                 const ADScalar& x, ADScalar& out) {
  double x0 = 0.0, y0 = 0.0, slope = 0.0;
  if (segmentOf<Sloped>(xs, ys, slopes, n, k, x0, y0, slope))
    lineAD(x0, y0, slope, x, out);
  else
    out = y0;
}

// out := ys on the bracket k of x with derivatives, the slope from the rows.
inline void interpolateBracketedAD(const std::vector<double>& xs, const std::vector<double>& ys, int k,
                                   const ADScalar& x, ADScalar& out) {
  interpolateSegmentAD<false>(xs.data(), ys.data(), nullptr, static_cast<int>(xs.size()), k, x, out);
}

// The same with the segments' slopes computed beforehand (slopes[k] for the
// segment k of n points), so that a lookup does not divide.
inline void interpolateSlopedAD(const double* xs, const double* ys, const double* slopes, int n, int k,
                                const ADScalar& x, ADScalar& out) {
  interpolateSegmentAD<true>(xs, ys, slopes, n, k, x, out);
}

// Slopes of ys against xs over each of the n - 1 segments.
void segmentSlopes(const std::vector<double>& xs, const std::vector<double>& ys, std::vector<double>& slopes);

// Plain value of ys on the bracket k of x, the end values outside.
inline double interpolateBracketed(const std::vector<double>& xs, const std::vector<double>& ys, int k, double x) {
  const int n = static_cast<int>(xs.size());
  if (n == 0) return 0.0;
  if (k < 0) return ys[0];
  if (k >= n - 1) return ys[n - 1];
  return ys[k] + (ys[k + 1] - ys[k]) * (x - xs[k]) / (xs[k + 1] - xs[k]);
}

// ys against xs at x with derivatives, by binary search.
inline void interpolateColumnsAD(const std::vector<double>& xs, const std::vector<double>& ys, const ADScalar& x,
                                 ADScalar& out) {
  if (xs.size() != ys.size()) pvtColumnMismatch();
  interpolateBracketedAD(xs, ys, bracketAscending(xs.data(), static_cast<int>(xs.size()), x.val), x, out);
}
