#include "platform/SmallBlas.h"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <immintrin.h>
#include <utility>

// SuperLU's column updates call the BLAS triangular solve and matrix-vector
// product on blocks of a few rows and columns (a flow system's supernodes
// are a cell or two wide): hundreds of thousands of calls per run, each
// paying the serial OpenBLAS's argument checks, buffer allocation and kernel
// dispatch for a few dozen products. The calls of the shapes SuperLU makes
// are done here, in the OpenBLAS Haswell kernels' order of operations
// (fused where those fuse, the same blocks of columns and rows), so the
// results keep their bits; every other call, and every call when the loaded
// BLAS is not the OpenBLAS running those kernels, goes to the BLAS itself.
// Defined in the program, these names come before the BLAS's for the
// shared libraries that call them.

namespace {
using Gemv = void (*)(const char*, const int*, const int*, const double*, const double*, const int*, const double*,
                      const int*, const double*, double*, const int*);
using Trsv = void (*)(const char*, const char*, const char*, const int*, const double*, const int*, double*,
                      const int*);

struct Next {
  Gemv gemv = nullptr;
  Trsv trsv = nullptr;
  bool own = false;  // the loaded BLAS runs the kernels whose order is kept here
};

// The OpenBLAS triangular solve takes its columns in blocks of this many
// (the rest of the rows below a block go to its matrix-vector kernel).
constexpr int kTriangleOwn = 64;
constexpr int kTransposedOwn = 16;  // transposed triangles solved here up to this size
// Rows that the matrix-vector product takes in one block.
constexpr int kGemvRowBlock = 2048;

Next findNext() {
  Next n;
  n.gemv = reinterpret_cast<Gemv>(dlsym(RTLD_NEXT, "dgemv_"));
  n.trsv = reinterpret_cast<Trsv>(dlsym(RTLD_NEXT, "dtrsv_"));
  using CoreName = const char* (*)();
  auto core = reinterpret_cast<CoreName>(dlsym(RTLD_DEFAULT, "openblas_get_corename"));
  n.own = n.gemv && n.trsv && core && platform::smallBlasCpu() && std::strcmp(core(), "Haswell") == 0;
  return n;
}

// Found when the program starts (the shared libraries are loaded and set up
// by then), so that a call, made hundreds of thousands of times in a run,
// reads it without a guard and, taking either way, ends in a jump.
const Next kNext = findNext();
const Next& next() { return kNext; }

bool is(const char* c, char upper) { return (*c & ~0x20) == upper; }

// y += alpha A x over m rows (a multiple of 4) and n columns, as the
// Haswell kernels do: four columns at a time (two products, two fused,
// summed, then fused into y), then two (summed products fused into y), then
// one (alpha x first, then added). With zeroY (beta 0) the first block
// reads 0.0 for y, in place of a y zeroed beforehand.
__attribute__((target("avx2,fma"), optimize("fp-contract=off"))) void gemvRows(int m, int n, double alpha,
                                                                                const double* __restrict__ a, int lda,
                                                                                const double* __restrict__ x,
                                                                                double* __restrict__ y, bool zeroY) {
  int c = 0;
  bool set = zeroY;  // y not yet written
  // Two blocks of four columns in one pass over y: each y[i] takes the
  // first block's sum and then the second's, as in two passes.
  for (; c + 8 <= n; c += 8, set = false) {
    const double* a0 = a + static_cast<long>(c) * lda;
    const double *a1 = a0 + lda, *a2 = a1 + lda, *a3 = a2 + lda;
    const double *a4 = a3 + lda, *a5 = a4 + lda, *a6 = a5 + lda, *a7 = a6 + lda;
    const __m256d x0 = _mm256_set1_pd(x[c]), x1 = _mm256_set1_pd(x[c + 1]), x2 = _mm256_set1_pd(x[c + 2]),
                  x3 = _mm256_set1_pd(x[c + 3]), x4 = _mm256_set1_pd(x[c + 4]), x5 = _mm256_set1_pd(x[c + 5]),
                  x6 = _mm256_set1_pd(x[c + 6]), x7 = _mm256_set1_pd(x[c + 7]), alphas = _mm256_set1_pd(alpha);
    for (int i = 0; i < m; i += 4) {
      const __m256d t = _mm256_add_pd(_mm256_fmadd_pd(_mm256_loadu_pd(a2 + i), x2, _mm256_mul_pd(_mm256_loadu_pd(a0 + i), x0)),
                                      _mm256_fmadd_pd(_mm256_loadu_pd(a3 + i), x3, _mm256_mul_pd(_mm256_loadu_pd(a1 + i), x1)));
      const __m256d u = _mm256_add_pd(_mm256_fmadd_pd(_mm256_loadu_pd(a6 + i), x6, _mm256_mul_pd(_mm256_loadu_pd(a4 + i), x4)),
                                      _mm256_fmadd_pd(_mm256_loadu_pd(a7 + i), x7, _mm256_mul_pd(_mm256_loadu_pd(a5 + i), x5)));
      const __m256d y0 = set ? _mm256_setzero_pd() : _mm256_loadu_pd(y + i);
      _mm256_storeu_pd(y + i, _mm256_fmadd_pd(u, alphas, _mm256_fmadd_pd(t, alphas, y0)));
    }
  }
  // The last block of four, two and one columns (those present) in one
  // more pass: each y[i] takes them in turn, as in a pass for each.
  const int rest = n - c;
  if (rest == 0) return;
  const bool four = rest >= 4, two = rest & 2, one = rest & 1;
  const double* a0 = a + static_cast<long>(c) * lda;
  const double *a1 = a0 + lda, *a2 = a1 + lda, *a3 = a2 + lda;
  const int pair = c + (four ? 4 : 0), single = pair + (two ? 2 : 0);
  const double* p0 = a + static_cast<long>(pair) * lda;
  const double* p1 = p0 + lda;
  const double* s0 = a + static_cast<long>(single) * lda;
  const __m256d x0 = _mm256_set1_pd(four ? x[c] : 0.0), x1 = _mm256_set1_pd(four ? x[c + 1] : 0.0),
                x2 = _mm256_set1_pd(four ? x[c + 2] : 0.0), x3 = _mm256_set1_pd(four ? x[c + 3] : 0.0),
                q0 = _mm256_set1_pd(two ? x[pair] : 0.0), q1 = _mm256_set1_pd(two ? x[pair + 1] : 0.0),
                xa = _mm256_set1_pd(one ? x[single] * alpha : 0.0), alphas = _mm256_set1_pd(alpha);
  for (int i = 0; i < m; i += 4) {
    __m256d acc = set ? _mm256_setzero_pd() : _mm256_loadu_pd(y + i);
    if (four) {
      const __m256d t = _mm256_add_pd(_mm256_fmadd_pd(_mm256_loadu_pd(a2 + i), x2, _mm256_mul_pd(_mm256_loadu_pd(a0 + i), x0)),
                                      _mm256_fmadd_pd(_mm256_loadu_pd(a3 + i), x3, _mm256_mul_pd(_mm256_loadu_pd(a1 + i), x1)));
      acc = _mm256_fmadd_pd(t, alphas, acc);
    }
    if (two)
      acc = _mm256_fmadd_pd(
          _mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(p0 + i), q0), _mm256_mul_pd(_mm256_loadu_pd(p1 + i), q1)), alphas,
          acc);
    if (one) acc = _mm256_add_pd(acc, _mm256_mul_pd(_mm256_loadu_pd(s0 + i), xa));
    _mm256_storeu_pd(y + i, acc);
  }
}

// The last m % 4 rows (Rows, one to three): each row's sum of products in
// column order, then alpha times it added to y (to y's zero with zeroY).
// Two or three rows sum in the lanes of one register, each lane the same
// products and additions.
template <int Rows>
__attribute__((target("avx2,fma"), optimize("fp-contract=off"))) void gemvTailRows(int n, double alpha,
                                                                                    const double* a, int lda,
                                                                                    const double* x, double* y,
                                                                                    bool zeroY) {
  alignas(32) double t[4] = {};
  const double* column = a;
  if (Rows == 1) {
#pragma GCC unroll 4
    for (int i = 0; i < n; ++i, column += lda) t[0] = t[0] + column[0] * x[i];
  } else if (Rows == 2) {
    __m128d sum = _mm_setzero_pd();
#pragma GCC unroll 4
    for (int i = 0; i < n; ++i, column += lda) sum = _mm_add_pd(sum, _mm_mul_pd(_mm_loadu_pd(column), _mm_loaddup_pd(x + i)));
    _mm_store_pd(t, sum);
  } else {
    const __m256i three = _mm256_set_epi64x(0, -1, -1, -1);
    __m256d sum = _mm256_setzero_pd();
#pragma GCC unroll 4
    for (int i = 0; i < n; ++i, column += lda)
      sum = _mm256_add_pd(sum, _mm256_mul_pd(_mm256_maskload_pd(column, three), _mm256_broadcast_sd(x + i)));
    _mm256_store_pd(t, sum);
  }
#pragma GCC unroll 3
  for (int r = 0; r < Rows; ++r) y[r] = (zeroY ? 0.0 : y[r]) + alpha * t[r];
}

// y += alpha A x (y := alpha A x with zeroY) over m rows, as the BLAS's kernel.
inline __attribute__((always_inline)) void gemvKernel(int m, int n, double alpha, const double* a, int lda,
                                                      const double* x, double* y, bool zeroY) {
  const int blocked = m & -4;
  if (blocked > 0) gemvRows(blocked, n, alpha, a, lda, x, y, zeroY);
  switch (m - blocked) {
    case 1: return gemvTailRows<1>(n, alpha, a + blocked, lda, x, y + blocked, zeroY);
    case 2: return gemvTailRows<2>(n, alpha, a + blocked, lda, x, y + blocked, zeroY);
    case 3: return gemvTailRows<3>(n, alpha, a + blocked, lda, x, y + blocked, zeroY);
    default: return;
  }
}

// The unit lower triangle's solve of n <= kTriangleOwn, as the BLAS's axpy
// updates column by column: runs of 16 of a column fused, the rest
// multiplied then added.
// The rest of a column past its fused runs is done four at a time, its last
// one to three under a mask, in place of the compiler's loops of four, two
// and one (each entry the same product and sum).
__attribute__((target("avx2,fma"), optimize("fp-contract=off"))) void trsvLowerUnit(int n,
                                                                                    const double* __restrict__ a,
                                                                                    int lda, double* __restrict__ b) {
  alignas(32) static constexpr long long kMasks[4][4] = {{0, 0, 0, 0}, {-1, 0, 0, 0}, {-1, -1, 0, 0}, {-1, -1, -1, 0}};
  for (int i = 0; i + 1 < n; ++i) {
    const double alpha = -b[i];
    const __m256d alphas = _mm256_set1_pd(alpha);
    const double* col = a + i + 1 + static_cast<long>(i) * lda;
    double* y = b + i + 1;
    const int len = n - i - 1, fused = len & -16;
    int j = 0;
    for (; j < fused; j += 4)
      _mm256_storeu_pd(y + j, _mm256_fmadd_pd(alphas, _mm256_loadu_pd(col + j), _mm256_loadu_pd(y + j)));
    for (; j + 4 <= len; j += 4)
      _mm256_storeu_pd(y + j, _mm256_add_pd(_mm256_loadu_pd(y + j), _mm256_mul_pd(alphas, _mm256_loadu_pd(col + j))));
    if (j < len) {
      const __m256i mask = _mm256_load_si256(reinterpret_cast<const __m256i*>(kMasks[len - j]));
      _mm256_maskstore_pd(y + j, mask,
                          _mm256_add_pd(_mm256_maskload_pd(y + j, mask),
                                        _mm256_mul_pd(alphas, _mm256_maskload_pd(col + j, mask))));
    }
  }
}

// The same solve for a size known when compiled (the supernodes of a flow
// system are a few cells wide): b held in registers of four rows, each
// column's update applied to the rows below it four at a time, the lanes
// the BLAS fuses taken from the fused product and the others from the
// product then sum (each b[j] meets the same updates in the same order).
template <int N>
struct FixedTriangle {
  static constexpr int kBlocks = (N + 3) / 4;
  // Lanes of rows 4K .. 4K + 3 from row `from` up to row `to` (excluded).
  static constexpr int lanes(int K, int from, int to) {
    int mask = 0;
    for (int lane = 0; lane < 4; ++lane)
      if (4 * K + lane >= from && 4 * K + lane < to) mask |= 1 << lane;
    return mask;
  }
  static constexpr int kLast = lanes(kBlocks - 1, 0, N);

  template <int I, int K>
  __attribute__((target("avx2,fma"), optimize("fp-contract=off"), always_inline)) static inline void update(
      const double* col, __m256d alphas, __m256d* v) {
    constexpr int fusedEnd = I + 1 + ((N - I - 1) & -16);  // rows I + 1 .. fusedEnd - 1 fused
    constexpr int fused = lanes(K, I + 1, fusedEnd), plain = lanes(K, fusedEnd, N);
    if constexpr (fused == 0 && plain == 0) {
      return;
    } else {
      const __m256d c = K == kBlocks - 1 && kLast != 15 ? _mm256_maskload_pd(col + 4 * K, mask(kLast))
                                                         : _mm256_loadu_pd(col + 4 * K);
      if constexpr (fused != 0) v[K] = _mm256_blend_pd(v[K], _mm256_fmadd_pd(alphas, c, v[K]), fused);
      if constexpr (plain != 0) v[K] = _mm256_blend_pd(v[K], _mm256_add_pd(v[K], _mm256_mul_pd(alphas, c)), plain);
    }
  }

  template <int I, int... K>
  __attribute__((target("avx2,fma"), optimize("fp-contract=off"), always_inline)) static inline void column(
      const double* a, int lda, __m256d* v, std::integer_sequence<int, K...>) {
    // alpha = -b[I], its lane broadcast and its sign turned.
    const __m256d bi = _mm256_permute4x64_pd(v[I / 4], (I % 4) * 0x55);
    const __m256d alphas = _mm256_xor_pd(bi, _mm256_set1_pd(-0.0));
    const double* col = a + static_cast<long>(I) * lda;
    (update<I, K>(col, alphas, v), ...);
  }

  template <int... I>
  __attribute__((target("avx2,fma"), optimize("fp-contract=off"), always_inline)) static inline void columns(
      const double* a, int lda, __m256d* v, std::integer_sequence<int, I...>) {
    (column<I>(a, lda, v, std::make_integer_sequence<int, kBlocks>{}), ...);
  }

  __attribute__((target("avx2"), always_inline)) static inline __m256i mask(int bits) {
    return _mm256_set_epi64x(bits & 8 ? -1 : 0, bits & 4 ? -1 : 0, bits & 2 ? -1 : 0, bits & 1 ? -1 : 0);
  }
};

template <int N>
__attribute__((target("avx2,fma"), optimize("fp-contract=off"))) void trsvLowerUnitFixed(const double* __restrict__ a,
                                                                                         int lda,
                                                                                         double* __restrict__ b) {
  using T = FixedTriangle<N>;
  constexpr int V = T::kBlocks;
  __m256d v[V];
#pragma GCC unroll 8
  for (int k = 0; k < V; ++k)
    v[k] = k == V - 1 && T::kLast != 15 ? _mm256_maskload_pd(b + 4 * k, T::mask(T::kLast)) : _mm256_loadu_pd(b + 4 * k);
  T::columns(a, lda, v, std::make_integer_sequence<int, N - 1>{});
#pragma GCC unroll 8
  for (int k = 0; k < V; ++k) {
    if (k == V - 1 && T::kLast != 15)
      _mm256_maskstore_pd(b + 4 * k, T::mask(T::kLast), v[k]);
    else
      _mm256_storeu_pd(b + 4 * k, v[k]);
  }
}

using TrsvFixed = void (*)(const double*, int, double*);
// Sizes 2 to kTriangleFixed.
constexpr int kTriangleFixed = 24;
template <int... N>
constexpr auto fixedTriangles(std::integer_sequence<int, N...>) {
  return std::array<TrsvFixed, sizeof...(N)>{trsvLowerUnitFixed<N + 2>...};
}
constexpr auto kFixedTriangles = fixedTriangles(std::make_integer_sequence<int, kTriangleFixed - 1>{});

// y := alpha A x by the kernel, out of line: the checks that choose it then
// keep no registers, either way ending in a jump.
__attribute__((noinline)) void gemvSet(int m, int n, double alpha, const double* a, int lda, const double* x,
                                       double* y) {
  gemvKernel(m, n, alpha, a, lda, x, y, true);
}

// Past kTriangleOwn, as the BLAS's blocked solve: each block of
// kTriangleOwn columns solved within itself, then taken off the rows below
// it by the matrix-vector kernel.
void trsvLowerUnitBlocked(int n, const double* a, int lda, double* b) {
  for (int at = 0; at < n; at += kTriangleOwn) {
    const int size = std::min(n - at, kTriangleOwn);
    const double* block = a + at + static_cast<long>(at) * lda;
    if (size > kTriangleFixed)
      trsvLowerUnit(size, block, lda, b + at);
    else if (size > 1)
      kFixedTriangles[size - 2](block, lda, b + at);
    if (n - at > size) gemvKernel(n - at - size, size, -1.0, block + size, lda, b + at, b + at + size, false);
  }
}

// The transposed solves of n <= 16 (the BLAS's dot products of fewer than
// 16 terms are summed in order from 0, each product then added): U^T with
// U's diagonal, and L^T of a unit diagonal from the last row up.
__attribute__((optimize("fp-contract=off"))) void trsvUpperTransposed(int n, const double* a, int lda, double* b) {
  for (int i = 0; i < n; ++i) {
    const double* col = a + static_cast<long>(i) * lda;
    if (i > 0) {
      double dot = 0.0;
      for (int k = 0; k < i; ++k) dot = dot + b[k] * col[k];
      b[i] -= dot;
    }
    b[i] /= col[i];
  }
}

__attribute__((optimize("fp-contract=off"))) void trsvLowerUnitTransposed(int n, const double* a, int lda,
                                                                          double* b) {
  for (int i = n - 2; i >= 0; --i) {
    const double* col = a + i + static_cast<long>(i) * lda;
    double dot = 0.0;
    for (int k = 1; k < n - i; ++k) dot = dot + b[i + k] * col[k];
    b[i] -= dot;
  }
}
}  // namespace

namespace platform {
bool smallBlasCpu() {
#if defined(__x86_64__) && defined(__GNUC__)
  __builtin_cpu_init();  // asked before the program's main
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
  return false;
#endif
}

bool smallBlasOwn() { return next().own; }

void solveUpperTransposed(int n, const double* a, int lda, double* b) {
  if (next().own && n <= kTransposedOwn) return trsvUpperTransposed(n, a, lda, b);
  int one = 1;
  next().trsv("U", "T", "N", &n, a, &lda, b, &one);
}

void solveLowerUnitTransposed(int n, const double* a, int lda, double* b) {
  if (next().own && n <= kTransposedOwn) return trsvLowerUnitTransposed(n, a, lda, b);
  int one = 1;
  next().trsv("L", "T", "U", &n, a, &lda, b, &one);
}
}  // namespace platform

extern "C" {
void dgemv_(const char* trans, const int* m, const int* n, const double* alpha, const double* a, const int* lda,
            const double* x, const int* incx, const double* beta, double* y, const int* incy) {
  const Next& blas = next();
  const int rows = *m, cols = *n, ld = *lda;
  // SuperLU's shape: no transpose, unit strides, y set (beta 0), columns
  // more than the 1 to 3 rows apart for which the BLAS has loops of its own.
  if (!blas.own || !is(trans, 'N') || *incx != 1 || *incy != 1 || *beta != 0.0 || *alpha == 0.0 || rows <= 0 ||
      cols <= 0 || rows >= kGemvRowBlock || ld <= 3 || ld < rows) {
    blas.gemv(trans, m, n, alpha, a, lda, x, incx, beta, y, incy);
    return;
  }
  gemvSet(rows, cols, *alpha, a, ld, x, y);
}

void dtrsv_(const char* uplo, const char* trans, const char* diag, const int* n, const double* a, const int* lda,
            double* x, const int* incx) {
  const Next& blas = next();
  const int size = *n;
  if (blas.own && *incx == 1 && size > 0 && *lda >= size) {
    // SuperLU's: L x = b in the factorisation, L^T and U^T in a transposed solve.
    const bool lower = is(uplo, 'L'), plain = is(trans, 'N'), unit = is(diag, 'U');
    if (lower && plain && unit && size <= kTriangleOwn + kGemvRowBlock) {
      if (size <= kTriangleFixed) {
        if (size > 1) kFixedTriangles[size - 2](a, *lda, x);
      } else if (size <= kTriangleOwn) {
        trsvLowerUnit(size, a, *lda, x);
      } else {
        trsvLowerUnitBlocked(size, a, *lda, x);
      }
      return;
    }
    if (!plain && is(trans, 'T') && size <= kTransposedOwn) {
      if (lower && unit) return trsvLowerUnitTransposed(size, a, *lda, x);
      if (!lower && is(uplo, 'U') && !unit && is(diag, 'N')) return trsvUpperTransposed(size, a, *lda, x);
    }
  }
  blas.trsv(uplo, trans, diag, n, a, lda, x, incx);
}
}
