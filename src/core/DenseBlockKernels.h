#pragma once
// Small dense block kernels of the cell loops: column-major blocks with an
// explicit leading dimension, worked on in place; no allocation.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/DoublePair.h"
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Work block (n x n) and pivots (2n) of a kernel that inverts and multiplies
// blocks up to n x n; sized by the largest block it has met.
struct BlockWork {
  std::vector<double> block;
  std::vector<int> pivots;
  void reserve(int n) {
    const std::size_t need = static_cast<std::size_t>(n) * n + 1;
    if (block.size() < need) block.assign(need, 0.0);
    if (pivots.size() < 2 * static_cast<std::size_t>(n) + 1) pivots.assign(2 * static_cast<std::size_t>(n) + 1, 0);
  }
};

// A := A^-1 by Gauss-Jordan exchange with complete pivoting; pivots holds
// 2n ints. A singular block (largest pivot candidate + 1 == 1) is dumped to
// "small_mat.out" and false is returned, A left part-eliminated.
bool invertSmallBlock(int n, double* A, int ld, int* pivots);
bool invertDenseBlock(int n, double* A, int ld, int* pivots);
// invertSmallBlock without the dump and the message: for callers that have
// another way out of a singular block.
bool tryInvertSmallBlock(int n, double* A, int ld, int* pivots);

// The columns a local elimination of the s x n rows M (column-major, ld s)
// solves for, when its default ones, the last s, are singular: Gaussian
// elimination on the row-scaled rows, a pivot taken from the last s columns
// unless it is negligible beside one from columns firstFree .. n - s - 1.
// Columns before firstFree are never taken. M is overwritten; eliminated[c]
// (n entries) becomes 1 for the s columns taken, else 0. False when the rows
// are singular over every column allowed.
bool chooseEliminatedColumns(int s, int n, int firstFree, double* M, int* eliminated);

// A (m x n) := A B with B n x n; W is an m x n contiguous work block.
void blockMatMulSet(int m, int n, double* A, int ldA, const double* B, int ldB, double* W);
// B (m x n) := A B with A m x m; W is an m x n contiguous work block.
void blockMatMulSet2(int m, int n, const double* A, int ldA, double* B, int ldB, double* W);
// C (m x n) -= A (m x k) B (k x n).
void blockMatMulSub(int m, int n, int k, double* C, int ldC, const double* A, int ldA,
                    const double* B, int ldB);
// C (m x n) = A (m x k) B (k x n).
void blockMatMul(int m, int n, int k, double* C, int ldC, const double* A, int ldA,
                 const double* B, int ldB);
// y (m) -= A (m x n) x.
void blockMatVecSub(int m, int n, double* y, const double* A, int ldA, const double* x);
// y (m) += A (m x n) x.
void blockMatVecAdd(int m, int n, double* y, const double* A, int ldA, const double* x);
// C = alpha A B, all row-major and contiguous.
void blockMatMulScaled(int m, int n, int k, double alpha, double* C, const double* A,
                       const double* B);
// Writes A to "small_mat.out", one row per line, replacing the file.
void dumpSmallMatrix(int n, const double* A, int ld);

// The same kernels with dimensions known at compile time, for the cell loops
// of one block size: a dimension is an int or a Fixed<N>, and a Fixed one
// unrolls and inlines into its loop. Both forms do the same operations in the
// same order, so they give the same bits.
template <int N>
using Fixed = std::integral_constant<int, N>;

namespace blockkernel {
template <class D>
inline constexpr bool isFixed = !std::is_same_v<D, int>;

// y (m) += sign A (m x n) x; rows held in registers when m is fixed. A and
// x may be held in single precision; the sums are in double.
template <int Sign, class M, class N, class TA, class TX>
inline void matVec(M m, N n, double* y, const TA* A, int ldA, const TX* x) {
  if constexpr (isFixed<M>) {
    double acc[M::value];
    for (int r = 0; r < m; ++r) acc[r] = y[r];
    for (int j = 0; j < n; ++j) {
      const double xj = Sign * static_cast<double>(x[j]);
      const TA* a = A + j * ldA;
      for (int r = 0; r < m; ++r) acc[r] += a[r] * xj;
    }
    for (int r = 0; r < m; ++r) y[r] = acc[r];
  } else {
    for (int j = 0; j < n; ++j) {
      const double xj = Sign * static_cast<double>(x[j]);
      const TA* a = A + j * ldA;
      for (int r = 0; r < m; ++r) y[r] += a[r] * xj;
    }
  }
}

// C (m x n) = A (m x k) B (k x n), each column cleared and accumulated.
template <class M, class N, class K, class TA, class TB>
inline void matMul(M m, N n, K k, double* C, int ldC, const TA* A, int ldA, const TB* B, int ldB) {
  for (int j = 0; j < n; ++j) {
    double* c = C + j * ldC;
    for (int r = 0; r < m; ++r) c[r] = 0.0;
    matVec<1>(m, k, c, A, ldA, B + j * ldB);
  }
}

// C (m x n) -= A (m x k) B (k x n).
template <class M, class N, class K, class TA, class TB>
inline void matMulSub(M m, N n, K k, double* C, int ldC, const TA* A, int ldA, const TB* B, int ldB) {
  for (int j = 0; j < n; ++j) matVec<-1>(m, k, C + j * ldC, A, ldA, B + j * ldB);
}

// x (m) := A (m x m) x, through the work vector W (m).
template <class M, class TA>
inline void matVecSet(M m, const TA* A, int ldA, double* x, double* W) {
  matMul(m, Fixed<1>{}, m, W, m, A, ldA, x, m);
  for (int r = 0; r < m; ++r) x[r] = W[r];
}

// The failure steps of invert: the dump and the message.
void reportSingular(int n, const double* A, int ld);

// A fixed dimension's value, 0 for a runtime one.
template <class N>
constexpr int fixedValue() {
  if constexpr (isFixed<N>)
    return N::value;
  else
    return 0;
}

// A column of a fixed size copied to the stack; of a runtime size, the column
// itself.
template <class N>
struct ColumnCopy {
  double data[N::value];
  ColumnCopy(const double* c, N n) {
    for (int r = 0; r < n; ++r) data[r] = c[r];
  }
};
template <>
struct ColumnCopy<int> {
  const double* data;
  ColumnCopy(const double* c, int) : data(c) {}
};

#if defined(__SSE2__)
// Per step i of an N x N elimination, per pair of rows: the bits of a
// magnitude in the lanes of rows i .. N - 1, none in the others.
template <int N>
struct PivotLanes {
  static constexpr int pairs = (N + 1) / 2;
  alignas(16) unsigned long long bits[N][2 * pairs];
  constexpr PivotLanes() : bits{} {
    for (int i = 0; i < N; ++i)
      for (int r = 0; r < 2 * pairs; ++r) bits[i][r] = r >= i && r < N ? 0x7fffffffffffffffULL : 0;
  }
};
template <int N>
inline constexpr PivotLanes<N> pivotLanes{};

// The pivot search of invertIn on a contiguous N x N block (readable one
// entry past its end), two rows at a time: the largest magnitude of rows and
// columns i .. N - 1 and each column's largest, then the first entry of that
// size in column-major order. The same entry as the scalar search, which
// takes the first strictly larger one (a NaN never is; none above zero
// leaves column and row i).
template <int N>
inline double largestEntry(const double* a, int i, int& pc, int& pr) {
  constexpr int P = PivotLanes<N>::pairs;
  __m128d keep[P];
  for (int p = 0; p < P; ++p)
    keep[p] = _mm_castsi128_pd(_mm_load_si128(reinterpret_cast<const __m128i*>(&pivotLanes<N>.bits[i][2 * p])));
  double top[N];
  __m128d most = _mm_setzero_pd();
  for (int c = i; c < N; ++c) {
    const double* col = a + c * N;
    __m128d x = _mm_setzero_pd();
    // maxpd keeps its second operand when the first is a NaN
    for (int p = 0; p < P; ++p) x = _mm_max_pd(_mm_and_pd(_mm_loadu_pd(col + 2 * p), keep[p]), x);
    x = _mm_max_sd(_mm_unpackhi_pd(x, x), x);
    top[c] = _mm_cvtsd_f64(x);
    most = _mm_max_sd(x, most);
  }
  const double best = _mm_cvtsd_f64(most);
  pc = pr = i;
  if (best > 0.0) {
    int c = i;
    while (top[c] != best) ++c;
    const double* col = a + c * N;
    const __m128d b = _mm_unpacklo_pd(most, most);
    int hits = 0;
    for (int p = 0; p < P; ++p)
      hits |= _mm_movemask_pd(_mm_cmpeq_pd(_mm_and_pd(_mm_loadu_pd(col + 2 * p), keep[p]), b)) << (2 * p);
    pc = c;
    pr = __builtin_ctz(static_cast<unsigned>(hits));
  }
  return best;
}
#endif

// invertSmallBlock over a dimension of either form, on a block of leading
// dimension ld (an int, or a Fixed<N> for a local copy).
template <class N, bool Report, class LD>
inline bool invertIn(N n, double* A, LD ld, int* pivots) {
  auto at = [A, ld](int r, int c) -> double& { return A[r + c * ld]; };
  for (int i = 0; i < n; ++i) {
    // The first largest entry in column-major order, as a branchy search
    // would take it, without the branches.
    double best = 0.0;
    int pc = i;
    int pr = i;
#if defined(__SSE2__)
    if constexpr (isFixed<LD>)
      best = largestEntry<N::value>(A, i, pc, pr);
    else
#endif
      for (int c = i; c < n; ++c) {
        const double* col = A + c * ld;
        for (int r = i; r < n; ++r) {
          const double v = std::fabs(col[r]);
          const bool larger = v > best;
          best = larger ? v : best;
          pc = larger ? c : pc;
          pr = larger ? r : pr;
        }
      }
    pivots[i] = pc;
    pivots[n + i] = pr;
    if (best + 1.0 == 1.0) {
      if constexpr (Report) reportSingular(n, A, ld);
      return false;
    }
    if (pc != i)
      for (int r = 0; r < n; ++r) std::swap(at(r, i), at(r, pc));
    if (pr != i)
      for (int c = 0; c < n; ++c) std::swap(at(i, c), at(pr, c));
    // Whole columns are updated, row i with them, and row i is then written
    // from the values kept: the same operations on every other entry, so the
    // same bits, without a test in the inner loops.
    const double inv = 1.0 / at(i, i);
    double* colI = A + i * ld;
    for (int r = 0; r < n; ++r) colI[r] *= inv;
    colI[i] = inv;
    // A fixed size reads column i from a local copy: the compiler then knows
    // it is not the column being written.
    ColumnCopy<N> pivotColumn(colI, n);
    const double* ci = pivotColumn.data;
    for (int k = 0; k < n; ++k) {
      if (k == i) continue;
      double* colK = A + k * ld;
      const double aik = colK[i];
      for (int r = 0; r < n; ++r) colK[r] -= ci[r] * aik;
      colK[i] = -aik * inv;
    }
  }
  for (int j = n - 1; j >= 0; --j) {
    const int pr = pivots[n + j];
    if (pr != j)
      for (int r = 0; r < n; ++r) std::swap(at(r, j), at(r, pr));
    const int pc = pivots[j];
    if (pc != j)
      for (int c = 0; c < n; ++c) std::swap(at(j, c), at(pc, c));
  }
  return true;
}

// invertSmallBlock over a dimension of either form. A fixed one (above 1 x 1)
// works on a contiguous local copy: strides known at compile time and no aliasing
// between columns, so the column updates vectorise.
template <class N, bool Report = true>
inline bool invert(N n, double* A, int ld, int* pivots) {
  if constexpr (fixedValue<N>() > 1) {
    double a[N::value * N::value + 1];  // one past the end: the pivot search reads rows in pairs
    for (int c = 0; c < n; ++c)
      for (int r = 0; r < n; ++r) a[r + c * n] = A[r + c * ld];
    a[N::value * N::value] = 0.0;
    const bool ok = invertIn<N, Report>(n, a, n, pivots);
    for (int c = 0; c < n; ++c)
      for (int r = 0; r < n; ++r) A[r + c * ld] = a[r + c * n];
    return ok;
  } else {
    return invertIn<N, Report>(n, A, ld, pivots);
  }
}

// The kernels over dimensions of either form: all fixed, inline; otherwise
// through the out-of-line kernels, which fix the common row counts.
template <class M, class N>
inline void matVecSub(M m, N n, double* y, const double* A, int ldA, const double* x) {
  if constexpr (isFixed<M> && isFixed<N>)
    matVec<-1>(m, n, y, A, ldA, x);
  else
    blockMatVecSub(m, n, y, A, ldA, x);
}

// C = A B, or with Subtract C -= A B.
template <bool Subtract, class M, class N, class K>
inline void matMulAny(M m, N n, K k, double* C, int ldC, const double* A, int ldA, const double* B, int ldB) {
  constexpr bool fixed = isFixed<M> && isFixed<N> && isFixed<K>;
  if constexpr (fixed && Subtract)
    matMulSub(m, n, k, C, ldC, A, ldA, B, ldB);
  else if constexpr (fixed)
    matMul(m, n, k, C, ldC, A, ldA, B, ldB);
  else if constexpr (Subtract)
    blockMatMulSub(m, n, k, C, ldC, A, ldA, B, ldB);
  else
    blockMatMul(m, n, k, C, ldC, A, ldA, B, ldB);
}

template <class M>
inline void matVecSetAny(M m, const double* A, int ldA, double* x, double* W) {
  if constexpr (isFixed<M>)
    matVecSet(m, A, ldA, x, W);
  else
    blockMatMulSet2(m, 1, A, ldA, x, m, W);
}

template <class N>
inline bool invertAny(N n, double* A, int ld, int* pivots) {
  if constexpr (isFixed<N>)
    return invert(n, A, ld, pivots);
  else
    return invertSmallBlock(n, A, ld, pivots);
}

// dst := the n x n block at src; returns dst's end. A fixed size copies in
// place of a library call, pair by pair: a block of 3 x 3 is past the size
// a library copy is inlined at, and one of 6 x 6 would become a string move,
// whose start costs more than this whole copy.
template <class N>
inline double* copyBlock(N n, const double* src, double* dst) {
  if constexpr (isFixed<N>) {
    constexpr size_t area = static_cast<size_t>(N::value) * N::value;
#pragma GCC unroll 64
    for (size_t i = 0; i + 2 <= area; i += 2) storePair(dst + i, loadPair(src + i));
    if constexpr (area % 2 != 0) dst[area - 1] = src[area - 1];
    return dst + area;
  } else {
    return std::copy(src, src + static_cast<size_t>(n) * n, dst);
  }
}

// The size every one of n blocks has, or 0 when they differ (or n is 0).
inline int uniformSize(int n, const int* sizes) {
  for (int k = 1; k < n; ++k)
    if (sizes[k] != sizes[0]) return 0;
  return n > 0 ? sizes[0] : 0;
}

// Calls f with an accessor of the block sizes: one that answers Fixed<N>
// when every block has the common size N = uniform (1: the sequential
// halves' one unknown a cell; 2 to 8: black oil and compositional cells of
// up to eight components), else one that reads sizes.
template <class F>
inline void withBlockSizes(int uniform, const int* sizes, F f) {
  switch (uniform) {
    case 1: return f([](int) { return Fixed<1>{}; });
    case 2: return f([](int) { return Fixed<2>{}; });
    case 3: return f([](int) { return Fixed<3>{}; });
    case 4: return f([](int) { return Fixed<4>{}; });
    case 5: return f([](int) { return Fixed<5>{}; });
    case 6: return f([](int) { return Fixed<6>{}; });
    case 7: return f([](int) { return Fixed<7>{}; });
    case 8: return f([](int) { return Fixed<8>{}; });
    default: return f([sizes](int k) { return sizes[k]; });
  }
}
}  // namespace blockkernel
