#pragma once
// Dense local AD: a value and its derivatives with respect to a fixed, small
// set of local unknowns (a cell's own unknowns, or the unknowns of a face's two
// cells side by side). The hot loops work on these and scatter the result
// into the sparse rows once. Every operation forms its value exactly as the
// sparse ADScalar arithmetic does (a quotient as a times the reciprocal of b),
// so that both paths give the same values to the last bit.
#include <cstdint>

#include "core/ADScalar.h"
#include "core/DoublePair.h"

template <int N>
struct LocalAD {
  double val = 0.0;
  double d[N > 0 ? N : 1] = {};  // N = 0: a value alone (d is never read)

  LocalAD() = default;
  LocalAD(double v) : val(v) {}  // a constant

  LocalAD& operator=(double v) {
    val = v;
    for (int i = 0; i < N; ++i) d[i] = 0.0;
    return *this;
  }
  LocalAD& operator+=(const LocalAD& o) {
    val += o.val;
    for (int i = 0; i < N; ++i) d[i] += o.d[i];
    return *this;
  }
  LocalAD& operator-=(const LocalAD& o) {
    val -= o.val;
    for (int i = 0; i < N; ++i) d[i] -= o.d[i];
    return *this;
  }
  LocalAD& operator*=(const LocalAD& o) { return *this = *this * o; }
  LocalAD& operator*=(double c) {
    val *= c;
    for (int i = 0; i < N; ++i) d[i] *= c;
    return *this;
  }

  friend LocalAD operator+(LocalAD a, const LocalAD& b) { return a += b; }
  friend LocalAD operator-(LocalAD a, const LocalAD& b) { return a -= b; }
  friend LocalAD operator*(const LocalAD& a, const LocalAD& b) {
    LocalAD r;
    r.val = a.val * b.val;
    for (int i = 0; i < N; ++i) r.d[i] = b.val * a.d[i] + a.val * b.d[i];
    return r;
  }
  friend LocalAD operator/(const LocalAD& a, const LocalAD& b) {
    const double inv = 1.0 / b.val;
    LocalAD r;
    r.val = a.val * inv;
    const double db = -inv * a.val * inv;
    for (int i = 0; i < N; ++i) r.d[i] = inv * a.d[i] + db * b.d[i];
    return r;
  }
  friend LocalAD operator*(LocalAD a, double c) { return a *= c; }
  friend LocalAD operator*(double c, LocalAD a) { return a *= c; }
  friend LocalAD operator+(LocalAD a, double c) {
    a.val += c;
    return a;
  }
  friend LocalAD operator+(double c, LocalAD a) { return a + c; }
  friend LocalAD operator-(LocalAD a, double c) {
    a.val -= c;
    return a;
  }
  friend LocalAD operator-(double c, LocalAD a) {
    a *= -1.0;
    a.val += c;
    return a;
  }
  friend LocalAD operator-(LocalAD a) { return a *= -1.0; }
};

// A value that is zero and depends on nothing; a sparse value never counts
// as one (callers keep its list's shape).
template <int N>
bool isConstantZero(const LocalAD<N>& x) {
  if (x.val != 0.0) return false;
  for (int i = 0; i < N; ++i)
    if (x.d[i] != 0.0) return false;
  return true;
}
inline bool isConstantZero(const ADScalar&) { return false; }

inline double valueOf(const ADScalar& x) { return x.val; }
inline double valueOf(double x) { return x; }
template <int N>
double valueOf(const LocalAD<N>& x) {
  return x.val;
}

// The part of a sparse value that depends on the unknowns first .. first + N - 1,
// written in place: a copy of a freshly gathered value would read back its
// parts before their separate stores have landed. Wide values: a block wholly
// inside is stored whole, one that straddles an end entry by entry.
template <int N>
void localOfWide(const ADScalar& x, int64_t first, double& val, double* d) {
  val = x.val;
  for (int i = 0; i < N; ++i) d[i] = 0.0;
  const int64_t lo = first >> 2, hi = (first + N - 1) >> 2;
  for (const DerivEntry* e = x.derivs.begin; e != x.derivs.end() && e->block <= hi; ++e) {
    if (e->block < lo) continue;
    const int64_t o = 4 * e->block - first;
    if (o >= 0 && o + 4 <= N) {  // the whole block
      storePair(d + o, loadPair(e->d));
      storePair(d + o + 2, loadPair(e->d + 2));
      continue;
    }
    for (int s = 0; s < 4; ++s)
      if (o + s >= 0 && o + s < N) d[o + s] = e->d[s];
  }
}

// Narrow values, where most blocks straddle an end: each block is copied
// whole into a window over the blocks the unknowns touch, the own entries
// taken out after (no test per entry for the ends; for wide values the copy
// out costs more than the tests).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
template <int N>
inline __attribute__((always_inline)) void localOf(const ADScalar& x, int64_t first, double& val, double* d) {
  if constexpr (N >= 8) {
    localOfWide<N>(x, first, val, d);
  } else {
    val = x.val;
    double window[4 * ((N + 3) / 4 + 1)];
    double* const own = window + (first & 3);
    for (int i = 0; i < N; ++i) own[i] = 0.0;
    const int64_t lo = first >> 2, hi = (first + N - 1) >> 2;
    for (const DerivEntry* e = x.derivs.begin; e != x.derivs.end() && e->block <= hi; ++e) {
      if (e->block < lo) continue;
      double* w = window + 4 * (e->block - lo);
      storePair(w, loadPair(e->d));
      storePair(w + 2, loadPair(e->d + 2));
    }
    for (int i = 0; i < N; ++i) d[i] = own[i];
  }
}
#pragma GCC diagnostic pop

template <int N>
void localOf(const ADScalar& x, int64_t first, LocalAD<N>& out) {
  localOf<N>(x, first, out.val, out.d);
}

// Packed: the value at out[0], the N derivatives after it.
template <int N>
inline __attribute__((always_inline)) void localInto(const ADScalar& x, int64_t first, double* out) {
  localOf<N>(x, first, out[0], out + 1);
}

template <int N>
LocalAD<N> localOf(const ADScalar& x, int64_t first) {
  LocalAD<N> r;
  localOf(x, first, r);
  return r;
}

// row += sign * the derivatives of x, the local unknowns being first .. first + N - 1.
template <int N>
void scatterAdd(ADScalar& row, const LocalAD<N>& x, int64_t first, double sign = 1.0) {
  row.val += sign * x.val;
  int64_t cols[N];
  double vals[N];
  for (int i = 0; i < N; ++i) {
    cols[i] = first + i;
    vals[i] = sign * x.d[i];
  }
  static DerivList add;  // kept: its storage serves every call
  add.fromSparseRow(cols, vals, N);
  row.derivs.addScaled(1.0, add);
}
