#include "LinearSolvers/BILU0.h"

#include <algorithm>
#include <type_traits>

#include "LinearSolvers/BILUK.h"
#include "LinearSolvers/BlockCSRStorage.h"
#include "LinearSolvers/BlockLUSolve.h"
#include "core/DenseBlockKernels.h"
#include "platform/KernelTarget.h"
#include "platform/ThreeLanes.h"
#include "LinearSolvers/HeldBytes.h"
#include "LinearSolvers/WideBlockInverse.h"
#include "LinearSolvers/SolverVectors.h"
#include "core/Logger.h"
#include "core/MV_Vector.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

namespace {
// The kernels of the single-precision factors for blocks of 3 (black oil)
// and 6 unknowns, a block column held in one register of four lanes (the
// fourth masked off) or in one of four and one of two. Each lane does the
// scalar kernels' products and sums in their order (a - b x where they add
// b (-x): the same bits), so both builds give the same factors and solutions.
template <int N>
struct Column;

template <>
struct Column<3> {
  __m256d v;
  __attribute__((target("avx2"))) static Column zero() { return {_mm256_setzero_pd()}; }
  __attribute__((target("avx2"))) static Column load(const double* p) { return {threelanes::load(p)}; }
  // The three by plain loads, nothing read past them: a masked load that
  // spans an entry a masked store has just written waits for that store to
  // retire, and the solve's streams read faster without the mask.
  __attribute__((target("avx2"))) static Column loadApart(const double* p) {
    return {_mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(p)), _mm_load_sd(p + 2), 1)};
  }
  // Column c of a float block: the first two read a fourth entry (the next
  // column's first, unused), the last none past the block.
  __attribute__((target("avx2"))) static Column load(const float* a, int c) {
    if (c < 2) return {threelanes::loadFour(a + 3 * c)};
    return {threelanes::load(a + 6)};
  }
  __attribute__((target("avx2"))) void store(double* p) const { threelanes::store(p, v); }
  __attribute__((target("avx2"))) void store(float* p) const { threelanes::store(p, v); }
  // this - a s, this + a s, this - a
  __attribute__((target("avx2"))) Column minus(const Column& a, __m256d s) const {
    return {threelanes::minusProduct(v, a.v, s)};
  }
  __attribute__((target("avx2"))) Column less(const Column& a) const { return {_mm256_sub_pd(v, a.v)}; }
  __attribute__((target("avx2"))) Column plus(const Column& a, __m256d s) const {
    return {threelanes::plusProduct(v, a.v, s)};
  }
};

template <>
struct Column<6> {
  __m256d lo;
  __m128d hi;
  __attribute__((target("avx2"))) static Column zero() { return {_mm256_setzero_pd(), _mm_setzero_pd()}; }
  __attribute__((target("avx2"))) static Column load(const double* p) {
    return {_mm256_loadu_pd(p), _mm_loadu_pd(p + 4)};
  }
  __attribute__((target("avx2"))) static Column loadApart(const double* p) { return load(p); }
  __attribute__((target("avx2"))) static Column load(const float* a, int c) {
    const float* p = a + 6 * c;
    return {threelanes::loadFour(p),
            _mm_cvtps_pd(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(p + 4))))};
  }
  __attribute__((target("avx2"))) void store(double* p) const {
    _mm256_storeu_pd(p, lo);
    _mm_storeu_pd(p + 4, hi);
  }
  __attribute__((target("avx2"))) void store(float* p) const {
    _mm_storeu_ps(p, _mm256_cvtpd_ps(lo));
    _mm_storel_pi(reinterpret_cast<__m64*>(p + 4), _mm_cvtpd_ps(hi));
  }
  __attribute__((target("avx2"))) Column minus(const Column& a, __m256d s) const {
    return {threelanes::minusProduct(lo, a.lo, s), threelanes::minusProduct(hi, a.hi, s)};
  }
  __attribute__((target("avx2"))) Column less(const Column& a) const {
    return {_mm256_sub_pd(lo, a.lo), _mm_sub_pd(hi, a.hi)};
  }
  __attribute__((target("avx2"))) Column plus(const Column& a, __m256d s) const {
    return {threelanes::plusProduct(lo, a.lo, s), threelanes::plusProduct(hi, a.hi, s)};
  }
};

// The N entries of a float block column, each spread over four lanes: one
// conversion of the column, then a lane permute per entry.
template <int N>
struct Spread;

template <>
struct Spread<3> {
  __m256d s[3];
  __attribute__((target("avx2"))) static Spread of(__m256d v) {
    return {{_mm256_permute4x64_pd(v, 0x00), _mm256_permute4x64_pd(v, 0x55), _mm256_permute4x64_pd(v, 0xaa)}};
  }
  __attribute__((target("avx2"))) static Spread load(const float* p) { return of(threelanes::load(p)); }
  __attribute__((target("avx2"))) static Spread of(const Column<3>& x) { return of(x.v); }
};

template <>
struct Spread<6> {
  __m256d s[6];
  __attribute__((target("avx2"))) static Spread of(__m256d v, __m128d w) {
    return {{_mm256_permute4x64_pd(v, 0x00), _mm256_permute4x64_pd(v, 0x55), _mm256_permute4x64_pd(v, 0xaa),
             _mm256_permute4x64_pd(v, 0xff), _mm256_broadcastsd_pd(w),
             _mm256_permute4x64_pd(_mm256_castpd128_pd256(w), 0x55)}};
  }
  __attribute__((target("avx2"))) static Spread load(const float* p) {
    return of(threelanes::loadFour(p),
              _mm_cvtps_pd(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(p + 4)))));
  }
  __attribute__((target("avx2"))) static Spread of(const Column<6>& x) { return of(x.lo, x.hi); }
};

// y -= A x, A a float block.
template <int N>
__attribute__((target("avx2"))) inline Column<N> subtractProduct(Column<N> y, const float* A, const double* x) {
  for (int c = 0; c < N; ++c) y = y.minus(Column<N>::load(A, c), _mm256_broadcast_sd(x + c));
  return y;
}

// The same with x's entries spread from a register.
template <int N>
__attribute__((target("avx2"))) inline Column<N> subtractProduct(Column<N> y, const float* A, const Spread<N>& x) {
  for (int c = 0; c < N; ++c) y = y.minus(Column<N>::load(A, c), x.s[c]);
  return y;
}

// The solve of BILU0::solveCompact for N x N blocks.
// The row just solved (the one before in the forward sweep, after in the
// backward one) is read from its register, not from x: a masked store does
// not forward to the loads that follow it, which wait for it to retire.
template <int N>
__attribute__((target("avx2"))) void solveFixed(int n, const int* ptr, const int* col, const int* diagAt,
                                                const float* L, const float* U, const double* b,
                                                const double* minus, double* x) {
  constexpr size_t area = static_cast<size_t>(N) * N;
  Column<N> last = Column<N>::zero();
  for (int k = 0; k < n; ++k) {
    double* xk = x + static_cast<size_t>(k) * N;
    Column<N> acc = Column<N>::loadApart(b + static_cast<size_t>(k) * N);
    if (minus) acc = acc.less(Column<N>::loadApart(minus + static_cast<size_t>(k) * N));
    for (int e = ptr[k]; e < diagAt[k]; ++e, L += area)
      acc = col[e] == k - 1 ? subtractProduct<N>(acc, L, Spread<N>::of(last))
                            : subtractProduct<N>(acc, L, x + static_cast<size_t>(col[e]) * N);
    acc.store(xk);
    last = acc;
  }
  for (int k = n - 1; k >= 0; --k) {
    double* xk = x + static_cast<size_t>(k) * N;
    Column<N> acc = Column<N>::loadApart(xk);
    U -= area * static_cast<size_t>(ptr[k + 1] - diagAt[k]);
    const float* B = U + area;
    for (int e = diagAt[k] + 1; e < ptr[k + 1]; ++e, B += area)
      acc = col[e] == k + 1 ? subtractProduct<N>(acc, B, Spread<N>::of(last))
                            : subtractProduct<N>(acc, B, x + static_cast<size_t>(col[e]) * N);
    // xk := D^-1 xk, summed from zero
    const Spread<N> s = Spread<N>::of(acc);
    Column<N> d = Column<N>::zero();
    for (int c = 0; c < N; ++c) d = d.plus(Column<N>::load(U, c), s.s[c]);
    d.store(xk);
    last = d;
  }
}

// One lower block of the row being eliminated: Lkj := Lkj Dj^-1 (each
// column summed from zero), kept in registers for C -= Lkj B over the
// row's blocks C that row j's upper blocks B meet. No later step of the
// row changes it: it goes straight to the lower stream, in single precision.
template <int N>
struct LowerBlock {
  Column<N> c[N];
};

template <int N>
__attribute__((target("avx2"))) inline LowerBlock<N> scaleLower(const double* Lkj, const float* Dinv, float* out) {
  Column<N> a[N];
  for (int c = 0; c < N; ++c) a[c] = Column<N>::load(Lkj + N * c);
  LowerBlock<N> t;
  for (int j = 0; j < N; ++j) {
    const Spread<N> u = Spread<N>::load(Dinv + N * j);
    Column<N> c = Column<N>::zero();
    for (int i = 0; i < N; ++i) c = c.plus(a[i], u.s[i]);
    t.c[j] = c;
    c.store(out + N * j);
  }
  return t;
}

// C := from - Lkj B (from may be C). Blocks of three: every column is read before the first is
// stored, as a masked store does not forward to a load that spans it. Blocks
// of six store and load whole lanes, which forward: their columns go one at a
// time, without holding six in registers.
template <int N>
__attribute__((target("avx2"))) inline void subtractLower(double* C, const double* from, const LowerBlock<N>& l,
                                                          const float* B) {
  if constexpr (N == 6) {
    for (int j = 0; j < N; ++j) {
      const Spread<N> b = Spread<N>::load(B + N * j);
      Column<N> c = Column<N>::load(from + N * j);
      for (int i = 0; i < N; ++i) c = c.minus(l.c[i], b.s[i]);
      c.store(C + N * j);
    }
    return;
  }
  Column<N> c[N];
  for (int j = 0; j < N; ++j) c[j] = Column<N>::load(from + N * j);
  for (int j = 0; j < N; ++j) {
    const Spread<N> b = Spread<N>::load(B + N * j);
    for (int i = 0; i < N; ++i) c[j] = c[j].minus(l.c[i], b.s[i]);
    c[j].store(C + N * j);
  }
}

template <int N>
inline constexpr bool ownKernels = N == 3 || N == 6;
}  // namespace
#endif

namespace {
// dst := the n x n block at src in single precision.
template <class N>
inline void toFloat(N n, const double* src, float* dst) {
  const size_t area = static_cast<size_t>(n) * n;
  for (size_t i = 0; i < area; ++i) dst[i] = static_cast<float>(src[i]);
}
}  // namespace

int BILU0::factorize(BlockCSRStorage& s) {
  storage = &s;
  work.reserve(s.blockSize);
  if (s.nRows != rowCount || s.nnzBlocks != blockCount) {
    rowCount = s.nRows;
    blockCount = s.nnzBlocks;
    factorBlocks.clear();
    factorIndex.clear();
    upperStart.assign(rowCount + 1, 0);
    columnPosition.assign(rowCount + 1, 0);
    factorPtr.clear();
  }
  uniformSize = blockkernel::uniformSize(s.nRows, s.blockSizes);
  if (s.borrowedValues) return factorizeCompact(s);
  compactUpper = {};
  compactLower = {};
  rowWork = {};
  rowBlocks = {};
  upperOffsets = {};
  factorBlocks.resize(blockCount + 1, nullptr);
  factorIndex.resize(blockCount + 1, 0);
  const int result = bilu0_c(s.blocks, s.colInd, s.rowPtr, s.blockSizes);
  findStreams();
  return result;
}

size_t BILU0::bytes() const {
  return sumHeldBytes(factorBlocks, factorIndex, upperStart, columnPosition, work.block, work.pivots, compactUpper,
                      compactLower, rowWork, rowBlocks, upperOffsets, factorPtr, factorCol, factorSource);
}

void BILU0::findStreams() {
  lowerBase = upperBase = upperEnd = nullptr;
  const int n = rowCount, N = uniformSize;
  if (n <= 0 || (N != 2 && N != 3) || !storage->rowOffsets) return;
  // Row offsets hold one entry per row (a caller's array may end there).
  for (int k = 0; k < n; ++k)
    if (storage->rowOffsets[k] != k * N) return;
  const size_t area = static_cast<size_t>(N) * N;
  const int* idx = factorIndex.data();
  const double* const* fb = factorBlocks.data();
  const double *first = nullptr, *lower = nullptr, *upper = fb[0];
  for (int k = 0; k < n; ++k) {
    for (int q = idx[k]; q < upperStart[k]; ++q, lower += area) {
      if (!first) first = lower = fb[q];
      if (fb[q] != lower) return;
    }
    if (fb[k] != upper) return;
    upper += area;
    for (int q = upperStart[k]; q < idx[k + 1]; ++q, upper += area)
      if (fb[q] != upper) return;
  }
  upperBase = fb[0];
  upperEnd = upper;
  lowerBase = first ? first : upperBase;
}

void BILU0::buildCompactPattern(const BlockCSRStorage& s) {
  const int n = s.nRows;
  if (fillLevel <= 0) {  // the storage's own pattern, read where it lies
    factorPtr = {};
    factorCol = {};
    factorSource = {};
    patternPtr = s.rowPtr;
    patternCol = s.colInd;
    return;
  }
  // The storage's rows are ascending (their diagonal among them), as the
  // level-of-fill analysis takes them.
  levelOfFillPattern(n, s.rowPtr, s.colInd, fillLevel, factorPtr, factorCol);
  factorSource.assign(factorCol.size(), -1);
  for (int k = 0; k < n; ++k) {
    int q = factorPtr[k];
    for (int e = s.rowPtr[k]; e < s.rowPtr[k + 1]; ++e) {
      while (factorCol[q] != s.colInd[e]) ++q;  // the matrix's columns within the factor's, both ascending
      factorSource[q] = e;
    }
  }
  patternPtr = factorPtr.data();
  patternCol = factorCol.data();
}

int BILU0::factorizeCompact(const BlockCSRStorage& s) {
  lowerBase = upperBase = upperEnd = nullptr;
  factorBlocks = {};
  factorIndex = {};
  // Borrowed blocks have one size and rows at k times it.
  if (rowCount > 0 && uniformSize == 0) {
    logMsg(1) << "Block ILU: borrowed blocks of different sizes cannot be factored\n";
    return 1;
  }
  // Without fill the factor's pattern is the storage's, taken afresh each time
  // (the storage may change its pattern and keep its counts).
  if (fillLevel <= 0 || factorPtr.empty()) buildCompactPattern(s);
  int result = 0;
  blockkernel::withBlockSizes(uniformSize, s.blockSizes, [&](auto size) {
    result = kernelTarget::runTagged([&](auto build) { return eliminateCompact(build, s, size); });
  });
  return result;
}

template <class Build, class Size>
int BILU0::eliminateCompact(Build, const BlockCSRStorage& s, Size size) {
  using namespace blockkernel;
  const int n = rowCount;
  if (n <= 0) return 0;
  const auto N = size(0);
  const size_t area = static_cast<size_t>(N) * N;
  const int* ptr = patternPtr;
  const int* col = patternCol;
  const int* source = factorSource.empty() ? nullptr : factorSource.data();
  int* diagAt = upperStart.data();  // the factor position of each row's diagonal
  int lowerCount = 0, longest = 0;
  for (int k = 0; k < n; ++k) {
    longest = std::max(longest, ptr[k + 1] - ptr[k]);
    for (int e = ptr[k]; e < ptr[k + 1]; ++e) lowerCount += col[e] < k;
  }
  // Without fill and without a pointer array the row's blocks lie in the
  // borrowed layout's order: the diagonal apart, the connections one stride
  // after another from the row's first.
  const bool walk = !source && !s.blocks;
  const size_t stride = s.connectionStride ? s.connectionStride : area;
  // The AVX2 kernels read a row's block where it lies until an update first
  // writes it, which leaves its result in the row's work blocks (most blocks
  // are never updated: they are read once, scaled or converted).
#if defined(__x86_64__) && defined(__GNUC__)
  constexpr bool lazy = std::is_same_v<Build, kernelTarget::Avx2> && ownKernels<fixedValue<decltype(size(0))>()>;
#else
  constexpr bool lazy = false;
#endif
  compactLower.resize(static_cast<size_t>(lowerCount) * area);
  compactUpper.resize(static_cast<size_t>(ptr[n] - lowerCount) * area);
  rowWork.resize(static_cast<size_t>(longest) * area);
  upperOffsets.resize(static_cast<size_t>(n));
  int* slot = columnPosition.data();  // 1 + a column's block in the row being eliminated, 0 when none
  double* W = rowWork.data();
  double* T = work.block.data();
  float* U = compactUpper.data();
  float* L = compactLower.data();
  size_t u = 0;
  std::fill(slot, slot + n, 0);
  rowBlocks.resize(static_cast<size_t>(longest));
  const double** current = rowBlocks.data();  // each block's values now: in the storage or in W
  auto written = [&](int b) {
    double* Wb = W + b * area;
    if (current[b] != Wb) current[b] = copyBlock(N, current[b], Wb) - area;
    return Wb;
  };
  for (int k = 0; k < n; ++k) {
    diagAt[k] = -1;
    const double* next = walk ? s.borrowedConnections + static_cast<size_t>(s.connectionStart[k]) * stride : nullptr;
    for (int e = ptr[k]; e < ptr[k + 1]; ++e) {
      double* We = W + (e - ptr[k]) * area;
      const bool diagonal = col[e] == k;
      const double* from = nullptr;  // the block in the storage, none for fill
      if (walk) {
        from = diagonal ? s.borrowedDiagonal + static_cast<size_t>(k) * area : next;
        if (!diagonal) next += stride;
      } else {
        const int f = source ? source[e] : e;
        if (f >= 0) from = s.blockAt(k, f);
      }
      if (lazy && from) {
        current[e - ptr[k]] = from;
      } else {
        if (from)
          copyBlock(N, from, We);
        else
          std::fill(We, We + area, 0.0);
        current[e - ptr[k]] = We;
      }
      slot[col[e]] = e - ptr[k] + 1;
      if (diagonal) diagAt[k] = e;
    }
    if (diagAt[k] < 0) {
      brokenRow = k;
      if (fillLevel == 0) logMsg(3) << "Breakdown in bilu0_c() cell : " << k << "\n";
      return 1;
    }
    // Rows are eliminated in order: row j's inverted diagonal and upper
    // blocks are in the upper stream when row k reads them.
    bool lowerStored = false;
#if defined(__x86_64__) && defined(__GNUC__)  // the AVX2 build: blocks of 3 and 6 in registers
    if constexpr (std::is_same_v<Build, kernelTarget::Avx2> && ownKernels<fixedValue<decltype(size(0))>()>) {
      for (int e = ptr[k]; e < diagAt[k]; ++e) {
        constexpr int M = fixedValue<decltype(size(0))>();
        const int j = col[e];
        const float* Uj = U + upperOffsets[j];
        const LowerBlock<M> l = scaleLower<M>(current[e - ptr[k]], Uj, L + (e - ptr[k]) * area);
        const float* B = Uj + area;
        for (int r = diagAt[j] + 1; r < ptr[j + 1]; ++r, B += area)
          if (const int b = slot[col[r]] - 1; b >= 0) {
            double* Wb = W + b * area;
            subtractLower<M>(Wb, current[b], l, B);
            current[b] = Wb;
          }
      }
      lowerStored = true;
    } else
#endif
    for (int e = ptr[k]; e < diagAt[k]; ++e) {
      const int j = col[e];
      double* Lkj = W + (e - ptr[k]) * area;
      const float* Uj = U + upperOffsets[j];
      matMul(N, N, N, T, N, Lkj, N, Uj, N);
      copyBlock(N, T, Lkj);
      const float* B = Uj + area;
      for (int r = diagAt[j] + 1; r < ptr[j + 1]; ++r, B += area) {
        const int c = col[r];
        if (slot[c] == 0) continue;  // fill outside the pattern is dropped
        matMulSub(N, N, N, W + (slot[c] - 1) * area, N, Lkj, N, B, N);
      }
    }
    const double* D = current[diagAt[k] - ptr[k]];
    float* Uk = U + u;
    // A fixed size inverts in a local copy (as invert does) and stores the
    // inverse from there, not back through the row.
    bool inverted;
    using Dim = decltype(size(0));
#if defined(__x86_64__) && defined(__GNUC__)  // the AVX2 build: blocks of 5 to 8, four rows a step, no exchange moved
    if constexpr (std::is_same_v<Build, kernelTarget::Avx2> && fixedValue<Dim>() >= 5) {
      inverted = wideinverse::invert<Dim::value, true>(D, N, Uk, N, work.pivots.data());
    } else
#endif
    if constexpr (fixedValue<Dim>() > 1) {
      constexpr size_t fixedArea = static_cast<size_t>(Dim::value) * Dim::value;
      double a[fixedArea + 1];  // one past the end: the pivot search reads rows in pairs
      copyBlock(N, D, a);
      a[fixedArea] = 0.0;
      inverted = invertIn<Dim, true>(N, a, Dim{}, work.pivots.data());
      toFloat(N, a, Uk);
    } else {
      double* Dk = written(diagAt[k] - ptr[k]);
      inverted = invertAny(N, Dk, N, work.pivots.data());
      toFloat(N, Dk, Uk);
    }
    if (!inverted) {
      brokenRow = k;
      if (fillLevel == 0) logMsg(3) << "Breakdown in bilu0_c() cell : " << k << "\n";
      return 1;
    }
    upperOffsets[k] = u;
    // the upper blocks after the diagonal, the lower ones unless stored already
    const int lowers = diagAt[k] - ptr[k];
    for (int b = lowers + 1; b < ptr[k + 1] - ptr[k]; ++b) toFloat(N, current[b], Uk + (b - lowers) * area);
    u += static_cast<size_t>(ptr[k + 1] - diagAt[k]) * area;
    if (!lowerStored)
      for (int b = 0; b < lowers; ++b) toFloat(N, W + b * area, L + b * area);
    L += static_cast<size_t>(lowers) * area;
    for (int e = ptr[k]; e < ptr[k + 1]; ++e) slot[col[e]] = 0;
  }
  return 0;
}

template <class Build, class Size>
void BILU0::solveCompact(Build, const double* b, const double* minus, double* x, Size size) {
  // Rows at k times the block size: the streams are read in order, along
  // the storage's rows (lower blocks, diagonal, upper blocks). The forward
  // sweep starts each row from b (no copy of b into x first), or from
  // b - minus formed there.
  const auto N = size(0);
  const size_t area = static_cast<size_t>(N) * N;
  const int n = rowCount;
  const int* ptr = patternPtr;
  const int* col = patternCol;
  const int* diagAt = upperStart.data();
  const float* L = compactLower.data();
#if defined(__x86_64__) && defined(__GNUC__)
  constexpr int fixedN = blockkernel::fixedValue<decltype(size(0))>();
  if constexpr (std::is_same_v<Build, kernelTarget::Avx2> && ownKernels<fixedN>) {
    solveFixed<fixedN>(n, ptr, col, diagAt, L, compactUpper.data() + compactUpper.size(), b, minus, x);
    return;
  }
#endif
  for (int k = 0; k < n; ++k) {
    double* xk = x + static_cast<size_t>(k) * N;
    if (minus)
      for (int u = 0; u < N; ++u) xk[u] = b[static_cast<size_t>(k) * N + u] - minus[static_cast<size_t>(k) * N + u];
    else if (b != x)
      std::copy(b + static_cast<size_t>(k) * N, b + static_cast<size_t>(k + 1) * N, xk);
    for (int e = ptr[k]; e < diagAt[k]; ++e, L += area)
      blockkernel::matVec<-1>(N, N, xk, L, N, x + static_cast<size_t>(col[e]) * N);
  }
  const float* U = compactUpper.data() + compactUpper.size();
  double* W = work.block.data();
  for (int k = n - 1; k >= 0; --k) {
    double* xk = x + static_cast<size_t>(k) * N;
    U -= area * static_cast<size_t>(ptr[k + 1] - diagAt[k]);
    const float* B = U + area;
    for (int e = diagAt[k] + 1; e < ptr[k + 1]; ++e, B += area)
      blockkernel::matVec<-1>(N, N, xk, B, N, x + static_cast<size_t>(col[e]) * N);
    blockkernel::matVecSet(N, U, N, xk, W);
  }
}

template <int N>
void BILU0::solveStreamed(double* x) {
  // The blocks are read in storage order: no per-block pointer or row offset.
  constexpr size_t area = static_cast<size_t>(N) * N;
  const int n = rowCount;
  const int* idx = factorIndex.data();
  const int* upper = upperStart.data();
  const double* L = lowerBase;
  for (int k = 0; k < n; ++k) {
    double* xk = x + static_cast<size_t>(k) * N;
    for (int q = idx[k]; q < upper[k]; ++q, L += area)
      blockkernel::matVecSub(Fixed<N>{}, Fixed<N>{}, xk, L, N, x + static_cast<size_t>(idx[q]) * N);
  }
  const double* U = upperEnd;
  double* W = work.block.data();
  for (int k = n - 1; k >= 0; --k) {
    double* xk = x + static_cast<size_t>(k) * N;
    U -= area * static_cast<size_t>(1 + idx[k + 1] - upper[k]);
    const double* B = U + area;
    for (int q = upper[k]; q < idx[k + 1]; ++q, B += area)
      blockkernel::matVecSub(Fixed<N>{}, Fixed<N>{}, xk, B, N, x + static_cast<size_t>(idx[q]) * N);
    blockkernel::matVecSetAny(Fixed<N>{}, U, N, xk, W);
  }
}

int BILU0::bilu0_c(double** blocks, const int* colInd, const int* rowPtr, const int* sizes) {
  int result = 0;
  blockkernel::withBlockSizes(blockkernel::uniformSize(rowCount, sizes), sizes, [&](auto size) {
    result = kernelTarget::run([&] { return eliminate(blocks, colInd, rowPtr, size); });
  });
  return result;
}

template <class Size>
int BILU0::eliminate(double** blocks, const int* colInd, const int* rowPtr, Size size) {
  using namespace blockkernel;
  const int n = rowCount;
  double** fb = factorBlocks.data();
  int* idx = factorIndex.data();
  int* pos = columnPosition.data();
  double* W = work.block.data();
  idx[0] = n + 1;
  int p = n + 1;
  std::fill(pos, pos + n, 0);
  for (int k = 0; k < n; ++k) {
    const auto sk = size(k);
    for (int e = rowPtr[k]; e < rowPtr[k + 1]; ++e) {
      const int c = colInd[e];
      if (c == k) {
        fb[k] = blocks[e];
        pos[k] = k;
        upperStart[k] = p;
      } else {
        fb[p] = blocks[e];
        idx[p] = c;
        pos[c] = p++;
      }
    }
    idx[k + 1] = p;
    for (int q = idx[k]; q < upperStart[k]; ++q) {
      const int j = idx[q];
      const auto sj = size(j);
      matMulAny<false>(sk, sj, sj, W, sk, fb[q], sk, fb[j], sj);
      std::copy(W, W + sk * sj, fb[q]);
      for (int r = upperStart[j]; r < idx[j + 1]; ++r) {
        const int c = idx[r];
        if (pos[c] == 0) continue;  // fill outside the pattern is dropped
        matMulAny<true>(sk, size(c), sj, fb[pos[c]], sk, fb[q], sk, fb[r], sj);
      }
    }
    if (!invertAny(sk, fb[k], sk, work.pivots.data())) {
      logMsg(3) << "Breakdown in bilu0_c() cell : " << k << "\n";
      return 1;
    }
    pos[k] = 0;
    for (int q = idx[k]; q < idx[k + 1]; ++q) pos[idx[q]] = 0;
  }
  return 0;
}

int BILU0::apply(const MV_Vector_double& in, MV_Vector_double& out) {
  // The single-precision solve reads in itself: out is only sized.
  if (compactUpper.empty() || out.size != in.size) copyVector(out, in);
  if (rowCount <= 0) return 0;
  if (!compactUpper.empty()) {
    blockkernel::withBlockSizes(uniformSize, storage->blockSizes,
                                [&](auto size) { kernelTarget::runTagged([&](auto build) { solveCompact(build, in.data, nullptr, out.data, size); }); });
    return 0;
  }
  if (upperBase) {
    if (uniformSize == 3)
      solveStreamed<3>(out.data);
    else
      solveStreamed<2>(out.data);
    return 0;
  }
  const int* idx = factorIndex.data();
  const int* upper = upperStart.data();
  double* const* fb = factorBlocks.data();
  blockkernel::withBlockSizes(uniformSize, storage->blockSizes, [&](auto size) {
    solveBlockLU(
        rowCount, size, storage->rowOffsets, idx, fb, [idx](int k) { return idx[k]; },
        [upper](int k) { return upper[k]; }, [idx](int k) { return idx[k + 1]; }, [fb](int k) { return fb[k]; },
        out.data, work.block.data());
  });
  return 0;
}

bool BILU0::applyToDifference(const MV_Vector_double& a, const MV_Vector_double& b, MV_Vector_double& out) {
  if (compactUpper.empty() || rowCount <= 0 || out.size != a.size || b.size != a.size) return false;
  blockkernel::withBlockSizes(uniformSize, storage->blockSizes, [&](auto size) {
    kernelTarget::runTagged([&](auto build) { solveCompact(build, a.data, b.data, out.data, size); });
  });
  return true;
}
