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

__attribute__((target("avx2"), always_inline)) inline __m256i threeLanes() {
  return _mm256_setr_epi64x(-1, -1, -1, 0);
}

template <int R>
__attribute__((target("avx2"), always_inline)) inline void load(Rows<R>& acc, const double* y) {
  constexpr int quads = Rows<R>::quads;
  for (int q = 0; q < quads; ++q) acc.q[q] = _mm256_loadu_pd(y + 4 * q);
  if constexpr (Rows<R>::rest == 3) acc.three = _mm256_maskload_pd(y + 4 * quads, threeLanes());
  if constexpr (Rows<R>::rest == 2) acc.two = _mm_loadu_pd(y + 4 * quads);
}

template <int R>
__attribute__((target("avx2"), always_inline)) inline void store(const Rows<R>& acc, double* y) {
  constexpr int quads = Rows<R>::quads;
  for (int q = 0; q < quads; ++q) _mm256_storeu_pd(y + 4 * q, acc.q[q]);
  if constexpr (Rows<R>::rest == 3) _mm256_maskstore_pd(y + 4 * quads, threeLanes(), acc.three);
  if constexpr (Rows<R>::rest == 2) _mm_storeu_pd(y + 4 * quads, acc.two);
}

// acc += A x, A of R x C.
template <int R, int C>
__attribute__((target("avx2"), always_inline)) inline void addBlock(Rows<R>& acc, const double* A, const double* x) {
  constexpr int quads = Rows<R>::quads;
  for (int j = 0; j < C; ++j) {
    const double* a = A + j * R;
    const __m256d xj = _mm256_broadcast_sd(x + j);
    for (int q = 0; q < quads; ++q) acc.q[q] = _mm256_add_pd(acc.q[q], _mm256_mul_pd(_mm256_loadu_pd(a + 4 * q), xj));
    if constexpr (Rows<R>::rest == 3) {
      const __m256d t = j + 1 < C ? _mm256_loadu_pd(a + 4 * quads) : _mm256_maskload_pd(a + 4 * quads, threeLanes());
      acc.three = _mm256_add_pd(acc.three, _mm256_mul_pd(t, xj));
    } else {
      acc.two = _mm_add_pd(acc.two, _mm_mul_pd(_mm_loadu_pd(a + 4 * quads), _mm256_castpd256_pd128(xj)));
    }
  }
}

}  // namespace wideblock
#endif
