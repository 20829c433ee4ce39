#pragma once
// Sums y += A x over small dense blocks (column-major, R rows, leading
// dimension R) four rows wide, for the AVX2 build of the cell and coupling
// blocks' products where R leaves a remainder the compiler would sum in
// pairs and singles (R = 3, 6, 7). A column's last three rows load as a quad
// whose fourth lane is the next column's first row (past the block's last
// column it is masked to zero) and is never stored; the last two rows of a
// column load as a pair. Every lane adds the products in the scalar loop's
// order (no FMA), so the sums keep their bits.
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

#include "platform/ThreeLanes.h"

namespace wideblock {

// The running sums of a block row of R rows.
template <int R>
struct Rows {
  static constexpr int quads = R / 4, rest = R % 4;
  static_assert(rest == 2 || rest == 3, "rows in quads and a pair or a triple");
  __m256d q[quads > 0 ? quads : 1];
  __m256d three;
  __m128d two;
};

template <int R>
__attribute__((target("avx2"), always_inline)) inline void load(Rows<R>& acc, const double* y) {
  constexpr int quads = Rows<R>::quads;
  for (int q = 0; q < quads; ++q) acc.q[q] = _mm256_loadu_pd(y + 4 * q);
  if constexpr (Rows<R>::rest == 3) acc.three = threelanes::load(y + 4 * quads);
  if constexpr (Rows<R>::rest == 2) acc.two = _mm_loadu_pd(y + 4 * quads);
}

template <int R>
__attribute__((target("avx2"), always_inline)) inline void zero(Rows<R>& acc) {
  for (auto& q : acc.q) q = _mm256_setzero_pd();
  acc.three = _mm256_setzero_pd();
  acc.two = _mm_setzero_pd();
}

template <int R>
__attribute__((target("avx2"), always_inline)) inline void store(const Rows<R>& acc, double* y) {
  constexpr int quads = Rows<R>::quads;
  for (int q = 0; q < quads; ++q) _mm256_storeu_pd(y + 4 * q, acc.q[q]);
  if constexpr (Rows<R>::rest == 3) threelanes::store(y + 4 * quads, acc.three);
  if constexpr (Rows<R>::rest == 2) _mm_storeu_pd(y + 4 * quads, acc.two);
}

// acc += A x, A of R x C.
template <int R, int C>
__attribute__((target("avx2"), always_inline)) inline void addBlock(Rows<R>& acc, const double* A, const double* x) {
  constexpr int quads = Rows<R>::quads;
  for (int j = 0; j < C; ++j) {
    const double* a = A + j * R;
    const __m256d xj = _mm256_broadcast_sd(x + j);
    for (int q = 0; q < quads; ++q) acc.q[q] = threelanes::plusProduct(acc.q[q], _mm256_loadu_pd(a + 4 * q), xj);
    if constexpr (Rows<R>::rest == 3) {
      const __m256d t = j + 1 < C ? _mm256_loadu_pd(a + 4 * quads) : threelanes::load(a + 4 * quads);
      acc.three = threelanes::plusProduct(acc.three, t, xj);
    } else {
      acc.two = threelanes::plusProduct(acc.two, _mm_loadu_pd(a + 4 * quads), xj);
    }
  }
}

}  // namespace wideblock
#endif
