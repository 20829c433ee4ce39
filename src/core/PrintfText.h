#pragma once
// The characters printf's "%.*g", "%.*e" and "%.*f" give for a double in the
// C locale, without printf: the state text file and the mechanics' VTK files
// format a value or more for every cell and node, and printf (or to_chars,
// which gives the same text) costs several times what one scaling does.
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace printftext {
namespace detail {
inline constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// n := a * 10^k rounded to the nearest whole number (|k| <= 22: 10^k is
// exact, so the scaling rounds once, and s < 2^52 where it is used). That
// rounding cannot carry s across a half, which is exact, so only ties are in
// doubt; they and near-ties are left to to_chars.
inline bool roundScaled(double a, int k, uint64_t& n, double& s) {
  s = k >= 0 ? a * kPow10[k] : a / kPow10[-k];
  const double whole = std::floor(s), rest = s - whole;
  if (std::fabs(rest - 0.5) < 1e-8) return false;
  n = static_cast<uint64_t>(whole) + (rest > 0.5 ? 1 : 0);
  return true;
}

// a's first `digits` significant digits rounded (n) and its decimal exponent
// (e), for 1e-15 <= a < 1e20 and digits 1 to 7; false where to_chars must
// decide.
inline bool leadingDigits(double a, int digits, int& e, uint64_t& n) {
  // From the binary exponent: the decimal one or one below it (a is normal).
  const int binary = static_cast<int>(std::bit_cast<uint64_t>(a) >> 52) - 1023;
  e = static_cast<int>(std::floor(binary * 0.30102999566398120));
  double s = 0.0;
  for (int tries = 0; tries < 2; ++tries) {
    if (!roundScaled(a, digits - 1 - e, n, s)) return false;
    if (s < kPow10[digits - 1])
      --e;
    else if (s >= kPow10[digits])
      ++e;
    else
      break;
  }
  if (s < kPow10[digits - 1] || s >= kPow10[digits]) return false;
  if (n == static_cast<uint64_t>(kPow10[digits])) {  // 9.9996 to 4 digits: 10.00
    n /= 10;
    ++e;
  }
  return true;
}

inline void spell(char* d, int digits, uint64_t n) {
  for (int i = digits - 1; i >= 0; --i, n /= 10) d[i] = static_cast<char>('0' + n % 10);
}

inline char* exponent(char* b, int e) {  // e+XX; |e| < 100 where it is used
  *b++ = 'e';
  *b++ = e < 0 ? '-' : '+';
  const int x = e < 0 ? -e : e;
  *b++ = static_cast<char>('0' + x / 10);
  *b++ = static_cast<char>('0' + x % 10);
  return b;
}
}  // namespace detail

// "%.*g", precision 1 to 6; b holds at least 16 characters. Returns the text's end.
inline char* general(char* b, double v, int precision) {
  const int p = precision;
  const double a = std::fabs(v);
  int e = 0;
  uint64_t n = 0;
  // Zeros, values outside 1e-15..1e20, infinities and NaNs go to to_chars too.
  if (!(a >= 1e-15 && a < 1e20) || !detail::leadingDigits(a, p, e, n))
    return std::to_chars(b, b + 16, v, std::chars_format::general, p).ptr;
  char d[7];
  detail::spell(d, p, n);
  int last = p - 1;  // %g drops trailing zeros, and the point with them
  while (last > 0 && d[last] == '0') --last;
  if (v < 0) *b++ = '-';
  if (e < -4 || e >= p) {  // d.ddde+XX
    *b++ = d[0];
    if (last > 0) *b++ = '.';
    for (int i = 1; i <= last; ++i) *b++ = d[i];
    return detail::exponent(b, e);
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

// "%.*e", precision 0 to 6; b holds at least 16 characters.
inline char* scientific(char* b, double v, int precision) {
  const int p = precision;
  const double a = std::fabs(v);
  int e = 0;
  uint64_t n = 0;
  if (a == 0.0) {
    n = 0;
  } else if (!(a >= 1e-15 && a < 1e20) || !detail::leadingDigits(a, p + 1, e, n)) {
    return std::to_chars(b, b + 16, v, std::chars_format::scientific, p).ptr;
  }
  char d[7];
  detail::spell(d, p + 1, n);
  if (std::signbit(v)) *b++ = '-';
  *b++ = d[0];
  if (p > 0) *b++ = '.';
  for (int i = 1; i <= p; ++i) *b++ = d[i];
  return detail::exponent(b, e);
}

// "%.*f", precision 0 to 6; b holds at least 400 characters (the widest
// fixed text of a double).
inline char* fixed(char* b, double v, int precision) {
  const int p = precision;
  const double a = std::fabs(v);
  uint64_t n = 0;
  double s = 0.0;
  // Below 1e9 the scaled value stays under 1e15, where its halves are exact.
  if (!(a < 1e9) || !detail::roundScaled(a, p, n, s))
    return std::to_chars(b, b + 400, v, std::chars_format::fixed, p).ptr;
  if (std::signbit(v)) *b++ = '-';  // also "-0.000000", as printf writes it
  const uint64_t scale = static_cast<uint64_t>(detail::kPow10[p]);
  b = std::to_chars(b, b + 20, n / scale).ptr;
  if (p > 0) {
    *b++ = '.';
    detail::spell(b, p, n % scale);
    b += p;
  }
  return b;
}
}  // namespace printftext
