#pragma once
// The characters printf's "%.*g" gives for a double in the C locale, without
// printf: the state text file formats every property of every cell, and a
// stream formats each through a positional printf.
#include <charconv>
#include <cmath>
#include <cstdint>

namespace generaltext {
// Precision 1 to 6; b holds at least 16 characters. Returns the text's end.
inline char* write(char* b, double v, int precision) {
  static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const int p = precision;
  const double a = std::fabs(v);
  // to_chars gives printf's text exactly but at several times the cost. It
  // takes what one scaling by an exact power of ten cannot round for sure:
  // zeros, values outside 1e-15..1e20, infinities and NaNs, and ties.
  if (!(a >= 1e-15 && a < 1e20)) return std::to_chars(b, b + 16, v, std::chars_format::general, p).ptr;
  int e = static_cast<int>(std::floor(std::log10(a)));
  double s = 0.0;
  for (int tries = 0; tries < 2; ++tries) {
    // a * 10^k rounded once: 10^k is exact up to 1e22, and |k| <= 22 here.
    const int k = p - 1 - e;
    s = k >= 0 ? a * kPow10[k] : a / kPow10[-k];
    if (s < kPow10[p - 1])
      --e;
    else if (s >= kPow10[p])
      ++e;
    else
      break;
  }
  const double whole = std::floor(s), rest = s - whole;
  // s has p digits before the point, so its rounding error is far below
  // 1e-8: only a fraction that close to one half could round either way.
  if (s < kPow10[p - 1] || s >= kPow10[p] || std::fabs(rest - 0.5) < 1e-8)
    return std::to_chars(b, b + 16, v, std::chars_format::general, p).ptr;
  uint64_t n = static_cast<uint64_t>(whole) + (rest > 0.5 ? 1 : 0);
  if (n == static_cast<uint64_t>(kPow10[p])) {  // 9.9996 to 4 digits: 10.00
    n /= 10;
    ++e;
  }
  char d[6];
  for (int i = p - 1; i >= 0; --i, n /= 10) d[i] = static_cast<char>('0' + n % 10);
  int last = p - 1;  // %g drops trailing zeros, and the point with them
  while (last > 0 && d[last] == '0') --last;
  if (v < 0) *b++ = '-';
  if (e < -4 || e >= p) {  // d.ddde+XX; |e| < 100 in this range
    *b++ = d[0];
    if (last > 0) *b++ = '.';
    for (int i = 1; i <= last; ++i) *b++ = d[i];
    *b++ = 'e';
    *b++ = e < 0 ? '-' : '+';
    const int x = e < 0 ? -e : e;
    *b++ = static_cast<char>('0' + x / 10);
    *b++ = static_cast<char>('0' + x % 10);
    return b;
  }
  if (e < 0) {  // 0.000ddd
    *b++ = '0';
    *b++ = '.';
    for (int i = -1; i > e; --i) *b++ = '0';
    for (int i = 0; i <= last; ++i) *b++ = d[i];
    return b;
  }
  for (int i = 0; i <= e; ++i) *b++ = d[i];
  if (last > e) *b++ = '.';
  for (int i = e + 1; i <= last; ++i) *b++ = d[i];
  return b;
}
}  // namespace generaltext
