#pragma once
// The inversion of invertSmallBlock (Gauss-Jordan exchange with complete
// pivoting) for blocks of 5 to 8 unknowns in the AVX2 build: a column in
// two registers of four rows, the blocks of compositional cells. No row or
// column is moved during the elimination: the exchanges are kept as the
// order of the physical rows and columns, the pivot search follows that
// order (the first largest entry in column-major order, as the scalar
// search), and the result is read out through it at the end. Every entry
// sees the scalar kernel's operations in its order, so the bits (NaNs,
// ties, singular blocks and the pivots among them) are the same.
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

#include <utility>

#include "core/DenseBlockKernels.h"

namespace wideinverse {
// The lanes of the rows 4 .. N - 1 of a column's second register.
template <int N>
__attribute__((target("avx2"))) inline __m256i tailRows() {
  return _mm256_cmpgt_epi64(_mm256_set1_epi64x(N - 4), _mm256_setr_epi64x(0, 1, 2, 3));
}

__attribute__((target("avx2"))) inline void storeColumn(double* out, __m256d lo, __m256d hi, __m256i tail) {
  _mm256_storeu_pd(out, lo);
  _mm256_maskstore_pd(out + 4, tail, hi);
}

__attribute__((target("avx2"))) inline void storeColumn(float* out, __m256d lo, __m256d hi, __m256i tail) {
  const __m128i tail32 = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(tail, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
  _mm_storeu_ps(out, _mm256_cvtpd_ps(lo));
  _mm_maskstore_ps(out + 4, tail32, _mm256_cvtpd_ps(hi));
}

// out's column c := the working block's column colOf[c], its rows in the
// order rowOf.
template <int N, class T>
__attribute__((target("avx2"))) inline void readOut(const double (*a)[8], const int* rowOf, const int* colOf, T* out,
                                                   int ldOut, __m256i tail) {
  const __m128i lo = _mm_load_si128(reinterpret_cast<const __m128i*>(rowOf));
  const __m128i hi = _mm_load_si128(reinterpret_cast<const __m128i*>(rowOf + 4));
  const __m256d zero = _mm256_setzero_pd(), all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
  for (int c = 0; c < N; ++c)
    storeColumn(out + c * ldOut, _mm256_mask_i32gather_pd(zero, a[colOf[c]], lo, all, 8),
                _mm256_mask_i32gather_pd(zero, a[colOf[c]], hi, all, 8), tail);
}

// out (leading dimension ldOut, double or float) := A^-1, A (N x N, leading
// dimension ld) only read; pivots holds 2N ints. A singular block (largest
// pivot candidate + 1 == 1) gives false, out the part-eliminated block (with
// Report dumped as invertSmallBlock does).
template <int N, bool Report, class T>
__attribute__((target("avx2"))) inline bool invert(const double* A, int ld, T* out, int ldOut, int* pivots) {
  static_assert(N >= 5 && N <= 8);
  const __m256i tail = tailRows<N>();
  alignas(32) double a[N][8];
  for (int c = 0; c < N; ++c) {
    _mm256_store_pd(a[c], _mm256_loadu_pd(A + c * ld));
    _mm256_store_pd(a[c] + 4, _mm256_maskload_pd(A + c * ld + 4, tail));
  }
  // rowOf[r], colOf[c]: the physical row and column of the exchanged block's
  // row r and column c (rows past N for the gathers' unused lanes).
  alignas(16) int rowOf[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  int colOf[N];
  for (int c = 0; c < N; ++c) colOf[c] = c;
  // The magnitudes of the rows not yet pivoted on.
  const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
  __m256d keepLo = magnitude, keepHi = _mm256_and_pd(magnitude, _mm256_castsi256_pd(tail));
  for (int i = 0; i < N; ++i) {
    // maxpd keeps its second operand when the first is a NaN
    __m256d top[N];
    __m256d most = _mm256_setzero_pd();
    for (int c = i; c < N; ++c) {
      const double* p = a[colOf[c]];
      __m256d x = _mm256_max_pd(_mm256_and_pd(_mm256_load_pd(p), keepLo), _mm256_setzero_pd());
      x = _mm256_max_pd(_mm256_and_pd(_mm256_load_pd(p + 4), keepHi), x);
      top[c] = x;
      most = _mm256_max_pd(x, most);
    }
    most = _mm256_max_pd(most, _mm256_permute4x64_pd(most, 0x4e));
    most = _mm256_max_pd(most, _mm256_permute_pd(most, 0x5));
    const double best = _mm256_cvtsd_f64(most);
    int pc = i, pr = i;
    if (best > 0.0) {
      while (_mm256_movemask_pd(_mm256_cmp_pd(top[pc], most, _CMP_EQ_OQ)) == 0) ++pc;
      const double* p = a[colOf[pc]];
      const int hits = _mm256_movemask_pd(_mm256_cmp_pd(_mm256_and_pd(_mm256_load_pd(p), keepLo), most, _CMP_EQ_OQ)) |
                       _mm256_movemask_pd(_mm256_cmp_pd(_mm256_and_pd(_mm256_load_pd(p + 4), keepHi), most, _CMP_EQ_OQ))
                           << 4;
      while (!(hits >> rowOf[pr] & 1)) ++pr;
    }
    pivots[i] = pc;
    pivots[N + i] = pr;
    if (best + 1.0 == 1.0) {
      readOut<N>(a, rowOf, colOf, out, ldOut, tail);
      if constexpr (Report) {
        double block[N * N];
        for (int c = 0; c < N; ++c)
          for (int r = 0; r < N; ++r) block[r + c * N] = a[colOf[c]][rowOf[r]];
        blockkernel::reportSingular(N, block, N);
      }
      return false;
    }
    std::swap(colOf[i], colOf[pc]);
    std::swap(rowOf[i], rowOf[pr]);
    const int R = rowOf[i];
    double* ci = a[colOf[i]];
    const __m256i row = _mm256_set1_epi64x(R);
    keepLo = _mm256_andnot_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(row, _mm256_setr_epi64x(0, 1, 2, 3))), keepLo);
    keepHi = _mm256_andnot_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(row, _mm256_setr_epi64x(4, 5, 6, 7))), keepHi);
    const double inv = 1.0 / ci[R];
    const __m256d s = _mm256_set1_pd(inv);
    _mm256_store_pd(ci, _mm256_mul_pd(_mm256_load_pd(ci), s));
    _mm256_store_pd(ci + 4, _mm256_mul_pd(_mm256_load_pd(ci + 4), s));
    ci[R] = inv;
    const __m256d ciLo = _mm256_load_pd(ci), ciHi = _mm256_load_pd(ci + 4);
    for (int k = 0; k < N; ++k) {
      double* ck = a[k];
      if (ck == ci) continue;
      const double aik = ck[R];
      const __m256d f = _mm256_set1_pd(aik);
      _mm256_store_pd(ck, _mm256_sub_pd(_mm256_load_pd(ck), _mm256_mul_pd(ciLo, f)));
      _mm256_store_pd(ck + 4, _mm256_sub_pd(_mm256_load_pd(ck + 4), _mm256_mul_pd(ciHi, f)));
      ck[R] = -aik * inv;
    }
  }
  // The scalar kernel's closing exchanges, on the order alone.
  for (int j = N - 1; j >= 0; --j) {
    std::swap(colOf[j], colOf[pivots[N + j]]);
    std::swap(rowOf[j], rowOf[pivots[j]]);
  }
  readOut<N>(a, rowOf, colOf, out, ldOut, tail);
  return true;
}
}  // namespace wideinverse
#endif
