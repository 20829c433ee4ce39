#pragma once
// Loops over pairs of doubles. Each operation acts on both lanes exactly as on
// a double alone, so a loop written over pairs gives the bits of the scalar
// loop, in about half the instructions where the compiler cannot prove the
// arrays apart (and so keeps the scalar loop).
#include <cstddef>
#include <cstring>

using DoublePair = double __attribute__((vector_size(16)));

inline DoublePair loadPair(const double* p) {
  DoublePair v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void storePair(double* p, DoublePair v) { std::memcpy(p, &v, sizeof v); }

// out[i] += in[i] (Sign 1) or out[i] -= in[i] (Sign -1) for i < n.
template <int Sign>
inline void addPairs(double* out, const double* in, int n) {
  int i = 0;
  for (; i + 2 <= n; i += 2)
    storePair(out + i, Sign > 0 ? loadPair(out + i) + loadPair(in + i) : loadPair(out + i) - loadPair(in + i));
  for (; i < n; ++i) out[i] = Sign > 0 ? out[i] + in[i] : out[i] - in[i];
}

// x[i] = -x[i] for i < n.
inline void negatePairs(double* x, int n) {
  int i = 0;
  for (; i + 2 <= n; i += 2) storePair(x + i, -loadPair(x + i));
  for (; i < n; ++i) x[i] = -x[i];
}

// out[i * stride] = in[i] (Sign 1) or -in[i] (Sign -1) for i < n.
template <int Sign>
inline void setStrided(double* out, size_t stride, const double* in, int n) {
  int i = 0;
  for (; i + 2 <= n; i += 2) {
    const DoublePair v = Sign > 0 ? loadPair(in + i) : -loadPair(in + i);
    out[i * stride] = v[0];
    out[(i + 1) * stride] = v[1];
  }
  for (; i < n; ++i) out[i * stride] = Sign > 0 ? in[i] : -in[i];
}

// acc[i] += (a[i] - b[i]) * c for i < n.
template <int n>
inline void addScaledDifferences(double* acc, const double* a, const double* b, double c) {
  const DoublePair cc = {c, c};
  int i = 0;
  for (; i + 2 <= n; i += 2) storePair(acc + i, loadPair(acc + i) + (loadPair(a + i) - loadPair(b + i)) * cc);
  for (; i < n; ++i) acc[i] += (a[i] - b[i]) * c;
}

// acc[i] += v for i < n.
template <int n>
inline void addToEach(double* acc, double v) {
  const DoublePair vv = {v, v};
  int i = 0;
  for (; i + 2 <= n; i += 2) storePair(acc + i, loadPair(acc + i) + vv);
  for (; i < n; ++i) acc[i] += v;
}

// acc[i] += v * f[i] for i < n.
template <int n>
inline void addProductsOf(double* acc, double v, const double* f) {
  const DoublePair vv = {v, v};
  int i = 0;
  for (; i + 2 <= n; i += 2) storePair(acc + i, loadPair(acc + i) + vv * loadPair(f + i));
  for (; i < n; ++i) acc[i] += v * f[i];
}

// acc[i] += v * f[i] + w * x[i] for i < n.
template <int n>
inline void addProductsOf(double* acc, double v, const double* f, double w, const double* x) {
  const DoublePair vv = {v, v}, ww = {w, w};
  int i = 0;
  for (; i + 2 <= n; i += 2) storePair(acc + i, loadPair(acc + i) + (vv * loadPair(f + i) + ww * loadPair(x + i)));
  for (; i < n; ++i) acc[i] += v * f[i] + w * x[i];
}
