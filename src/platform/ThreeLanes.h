#pragma once
// A block column of three rows in a register of four double lanes, for the
// AVX2 build's block kernels: the fourth lane is masked off in loads and
// stores (or, in loadFour, holds the next entry of the block, summed but
// never stored). Each helper does one IEEE operation a lane (the product,
// then the sum or difference: no FMA), so a kernel built of them keeps the
// scalar loop's order and its bits.
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

namespace threelanes {

__attribute__((target("avx2"), always_inline)) inline __m256i mask() { return _mm256_setr_epi64x(-1, -1, -1, 0); }

__attribute__((target("avx2"), always_inline)) inline __m128i floatMask() { return _mm_setr_epi32(-1, -1, -1, 0); }

__attribute__((target("avx2"), always_inline)) inline __m256d load(const double* p) {
  return _mm256_maskload_pd(p, mask());
}

__attribute__((target("avx2"), always_inline)) inline void store(double* p, __m256d v) {
  _mm256_maskstore_pd(p, mask(), v);
}

// Three floats widened; nothing read past them.
__attribute__((target("avx2"), always_inline)) inline __m256d load(const float* p) {
  return _mm256_cvtps_pd(_mm_maskload_ps(p, floatMask()));
}

// Rounded to single precision.
__attribute__((target("avx2"), always_inline)) inline void store(float* p, __m256d v) {
  _mm_maskstore_ps(p, floatMask(), _mm256_cvtpd_ps(v));
}

// Four floats widened: three rows and the entry after them, where the block
// goes on.
__attribute__((target("avx2"), always_inline)) inline __m256d loadFour(const float* p) {
  return _mm256_cvtps_pd(_mm_loadu_ps(p));
}

// acc + a s and acc - a s lane by lane (s most often an entry of x spread).
__attribute__((target("avx2"), always_inline)) inline __m256d plusProduct(__m256d acc, __m256d a, __m256d s) {
  return _mm256_add_pd(acc, _mm256_mul_pd(a, s));
}

__attribute__((target("avx2"), always_inline)) inline __m256d minusProduct(__m256d acc, __m256d a, __m256d s) {
  return _mm256_sub_pd(acc, _mm256_mul_pd(a, s));
}

// The same for a column's last two rows (s's low pair).
__attribute__((target("avx2"), always_inline)) inline __m128d plusProduct(__m128d acc, __m128d a, __m256d s) {
  return _mm_add_pd(acc, _mm_mul_pd(a, _mm256_castpd256_pd128(s)));
}

__attribute__((target("avx2"), always_inline)) inline __m128d minusProduct(__m128d acc, __m128d a, __m256d s) {
  return _mm_sub_pd(acc, _mm_mul_pd(a, _mm256_castpd256_pd128(s)));
}

}  // namespace threelanes
#endif
