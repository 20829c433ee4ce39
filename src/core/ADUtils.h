#pragma once
// Helpers around AD values: clamping fractions and printing derivatives.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <ostream>

#include "core/ADScalar.h"

// Values below lo become loValue, above hi hiValue; then all are rescaled so that
// their sum is the sum of the given values. Derivatives are not touched.
// True when no value's bits moved in the clamp and the sum is not zero: the
// rescale then divides by the sum itself and keeps every bit.
// Inline: the update checks call it for every phase of every cell.
inline bool clampAndRescale(double lo, double hi, double loValue, double hiValue, ADScalar* x, size_t n) {
  double given = 0.0, clamped = 0.0;
  bool same = true;
  for (size_t i = 0; i < n; ++i) {
    const double v = x[i].val;
    given += v;
    const bool low = v < lo;
    if (low || v > hi) {
      const double to = low ? loValue : hiValue;
      // Without a branch: a constant zero fraction is clamped on every check.
      same &= std::bit_cast<uint64_t>(to) == std::bit_cast<uint64_t>(v);
      x[i].val = to;
    }
    clamped += x[i].val;
  }
  // A factor of one keeps every value's bits: no pass for it.
  const double f = given / clamped;
  if (f != 1.0)
    for (size_t i = 0; i < n; ++i) x[i].val *= f;
  return same & (given != 0.0);
}
// Every value of x[0, n) finite: a product with zero is zero but for an
// infinity or a NaN, summed four apart so that the sums do not wait on each
// other (one pass, no test per value).
inline bool allFinite(const ADScalar* x, size_t n) {
  double z0 = 0.0, z1 = 0.0, z2 = 0.0, z3 = 0.0;
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    z0 += x[i].val * 0.0;
    z1 += x[i + 1].val * 0.0;
    z2 += x[i + 2].val * 0.0;
    z3 += x[i + 3].val * 0.0;
  }
  for (; i < n; ++i) z0 += x[i].val * 0.0;
  return (z0 + z1) + (z2 + z3) == 0.0;
}
// Scientific, 8 digits, width 16; leaves the stream fixed with precision 8.
void printScientific(std::ostream& os, double v);
// "[ " four values per block from block 0 to the last block "]".
void printDerivList(std::ostream& os, const DerivList& list);
