// Node-block relaxation of a system of three unknowns per node (elasticity):
// the finest level's rows grouped into 3x3 blocks, each node's three
// unknowns relaxed together by the inverse of its diagonal block.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "platform/KernelTarget.h"
#include "platform/ThreeLanes.h"
#include "platform/amg/AmgMultigrid.h"

namespace platform::amg {

namespace {
constexpr int kB = 3;
constexpr int kBB = kB * kB;

// Inverse of the row-major 3x3 block a; false when it is singular or
// nearly so for the size of its entries.
bool invert3(const double* a, double* inv) {
  const double c00 = a[4] * a[8] - a[5] * a[7], c01 = a[5] * a[6] - a[3] * a[8], c02 = a[3] * a[7] - a[4] * a[6];
  const double det = a[0] * c00 + a[1] * c01 + a[2] * c02;
  double scale = 0.0;
  for (int k = 0; k < kBB; ++k) scale = std::fmax(scale, std::fabs(a[k]));
  if (!std::isfinite(det) || !(std::fabs(det) > 1e-12 * scale * scale * scale)) return false;
  const double r = 1.0 / det;
  inv[0] = c00 * r;
  inv[1] = (a[2] * a[7] - a[1] * a[8]) * r;
  inv[2] = (a[1] * a[5] - a[2] * a[4]) * r;
  inv[3] = c01 * r;
  inv[4] = (a[0] * a[8] - a[2] * a[6]) * r;
  inv[5] = (a[2] * a[3] - a[0] * a[5]) * r;
  inv[6] = c02 * r;
  inv[7] = (a[1] * a[6] - a[0] * a[7]) * r;
  inv[8] = (a[0] * a[4] - a[1] * a[3]) * r;
  return true;
}

// Where node I's blocks before its later ones stand in a split val: past
// those of the rows before it (laterAt[0]: every row's such blocks).
inline int earlierAt(const int* rowPtr, const int* laterAt, int I) { return rowPtr[I] - (laterAt[I] - laterAt[0]); }
}  // namespace

bool buildNodeBlocks(const Csr& A, const double* diag, NodeBlocks& B, SetupWork* work, bool split) {
  B.nodes = 0;
  if (A.nRows < kB || A.nRows % kB != 0 || A.nCols != A.nRows) return false;
  const int nodes = A.nRows / kB;
  SetupWork local;
  SetupWork& w = work ? *work : local;
  std::vector<int>& owner = w.ints[0];  // the node whose blocks are being gathered
  std::vector<int>& slot = w.ints[1];   // the block of a column node in that node's row
  owner.assign(nodes, -1);
  slot.resize(nodes);
  // pattern: the column nodes of the node's three rows, in order of first appearance
  B.rowPtr.resize(nodes + 1);
  B.col.clear();
  B.col.reserve(A.nnz() / kB);
  B.rowPtr[0] = 0;
  for (int I = 0; I < nodes; ++I) {
    for (int i = kB * I; i < kB * I + kB; ++i)
      for (int k = A.rowPtr[i]; k < A.rowPtr[i + 1]; ++k) {
        const int J = A.col[k] / kB;
        if (owner[J] != I) {
          owner[J] = I;
          B.col.push_back(J);
        }
      }
    B.rowPtr[I + 1] = static_cast<int>(B.col.size());
  }
  // Where each node's earlier nodes stand in a run (the rows' own node first,
  // then ascending, as the mechanics rows come), a sweep from zero reads that
  // run alone; otherwise it tests every block.
  B.lowerBegin.resize(nodes);
  B.lowerEnd.resize(nodes);
  bool runs = true;
  for (int I = 0; I < nodes && runs; ++I) {
    int first = -1, last = -1, count = 0;
    for (int k = B.rowPtr[I]; k < B.rowPtr[I + 1]; ++k)
      if (B.col[k] < I) {
        if (first < 0) first = k;
        last = k;
        ++count;
      }
    runs = count == 0 || last - first + 1 == count;
    B.lowerBegin[I] = count == 0 ? B.rowPtr[I] : first;
    B.lowerEnd[I] = count == 0 ? B.rowPtr[I] : last + 1;
  }
  if (!runs) {
    B.lowerBegin.clear();
    B.lowerEnd.clear();
  }
  // the later nodes at the row's end (after its own block and the earlier ones)
  B.upperBegin.resize(nodes);
  bool tails = true;
  for (int I = 0; I < nodes && tails; ++I) {
    int k = B.rowPtr[I + 1];
    while (k > B.rowPtr[I] && B.col[k - 1] > I) --k;
    B.upperBegin[I] = k;
    for (int q = B.rowPtr[I]; q < k && tails; ++q) tails = B.col[q] <= I;
  }
  if (!tails) B.upperBegin.clear();
  // the place of each row's later blocks past every row's earlier ones
  B.laterAt.clear();
  if (split && runs && tails) {
    B.laterAt.resize(nodes);
    size_t at = 0;
    for (int I = 0; I < nodes; ++I) at += B.upperBegin[I] - B.rowPtr[I];
    for (int I = 0; I < nodes; ++I) {
      B.laterAt[I] = static_cast<int>(at);
      at += B.rowPtr[I + 1] - B.upperBegin[I];
    }
  }
  // One float past the last block and one double past the last inverse:
  // the four-wide loads of a block's last row and an inverse's last column.
  B.val.assign(B.col.size() * kBB + 1, 0.0f);
  B.inv.resize(static_cast<size_t>(nodes) * kBB + 1);
  B.inv.back() = 0.0;
  double block[kBB];
  B.allInverted = true;
  for (int I = 0; I < nodes; ++I) {
    if (B.laterAt.empty()) {
      for (int k = B.rowPtr[I]; k < B.rowPtr[I + 1]; ++k) slot[B.col[k]] = k;
    } else {
      const int earlier = earlierAt(B.rowPtr.data(), B.laterAt.data(), I);
      for (int k = B.rowPtr[I]; k < B.upperBegin[I]; ++k) slot[B.col[k]] = earlier + k - B.rowPtr[I];
      for (int k = B.upperBegin[I]; k < B.rowPtr[I + 1]; ++k) slot[B.col[k]] = B.laterAt[I] + k - B.upperBegin[I];
    }
    std::fill(block, block + kBB, 0.0);
    for (int c = 0; c < kB; ++c) {
      const int i = kB * I + c;
      for (int k = A.rowPtr[i]; k < A.rowPtr[i + 1]; ++k) {
        const int j = A.col[k], J = j / kB, e = c * kB + j % kB;
        float& v = B.val[static_cast<size_t>(slot[J]) * kBB + e];
        v = static_cast<float>(v + A.val[k]);
        if (J == I) block[e] += A.val[k];
      }
    }
    double inv[kBB];
    if (!invert3(block, inv)) {
      // by its rows alone: the point relaxation's divisors
      B.allInverted = false;
      std::fill(inv, inv + kBB, 0.0);
      for (int c = 0; c < kB; ++c) {
        const double d = diag[kB * I + c];
        inv[c * kB + c] = d != 0.0 ? 1.0 / d : 0.0;
      }
    }
    // kept by columns: the update takes one column per component of r
    for (int r = 0; r < kB; ++r)
      for (int c = 0; c < kB; ++c) B.inv[static_cast<size_t>(I) * kBB + c * kB + r] = inv[r * kB + c];
  }
  // the column nodes by their first row: the sweeps index x with it directly
  for (int& J : B.col) J *= kB;
  // or from the row node's own first row, 16 bits each, when all fit
  B.offset = columnsLessRows(B.rowPtr, B.col, nodes, kB);
  if (!B.offset.empty()) std::vector<int>().swap(B.col);
  owner.clear();
  slot.clear();
  B.nodes = nodes;
  return true;
}

namespace {
using kernelTarget::Avx2;
using kernelTarget::Sse2;

// The blocks' arrays, read once per pass: the stores to x would otherwise
// reload them at every node. C: the columns' type, int for the column
// nodes' first rows, int16_t for those less the row node's.
template <typename C>
struct BlockArrays {
  const int* rowPtr;
  const C* col;
  const float* val;
  const double* inv;
  const int* laterAt;  // null: val by rows
  const int* upperBegin;
  BlockArrays(const NodeBlocks& B, const C* columns)
      : rowPtr(B.rowPtr.data()), col(columns), val(B.val.data()), inv(B.inv.data()),
        laterAt(B.laterAt.empty() ? nullptr : B.laterAt.data()), upperBegin(B.upperBegin.data()) {}
  // Node I's first block before its later ones, and its first later block.
  const float* earlier(int I) const { return val + static_cast<size_t>(earlierAt(rowPtr, laterAt, I)) * kBB; }
  const float* later(int I) const { return val + static_cast<size_t>(laterAt[I]) * kBB; }
  // Where the columns of node I's row (first row I3) index x from, and the
  // column its own node stands at.
  static const double* base(const double* x, int I3) { return columnBase<C>(x, I3); }
  static int own(int I3) { return std::is_same_v<C, int16_t> ? 0 : I3; }
};

// f called with the blocks' arrays by the columns they hold.
template <class F>
void withBlockArrays(const NodeBlocks& B, F&& f) {
  if (!B.offset.empty())
    f(BlockArrays<int16_t>(B, B.offset.data()));
  else
    f(BlockArrays<int>(B, B.col.data()));
}

// A node's three residual rows.
struct Residual3 {
  double r0, r1, r2;
};

// A node's three rows' sums of block products, in block order.
struct Sums3 {
#if defined(__SSE2__)
  // Each row's first two columns in pairs, its third apart; summed once at
  // the end: a third fewer instructions than the row-by-row sums, which the
  // compiler pairs with shuffles.
  __m128d p0 = _mm_setzero_pd(), p1 = _mm_setzero_pd(), p2 = _mm_setzero_pd();
  double s0 = 0.0, s1 = 0.0, s2 = 0.0;
  explicit Sums3(const double*) {}
  static __m128d pair(const float* a) {
    return _mm_cvtps_pd(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(a)));
  }
  void add(const float* a, const double* xj) {
    const __m128d x01 = _mm_loadu_pd(xj);
    const double x2 = xj[2];
    p0 = _mm_add_pd(p0, _mm_mul_pd(pair(a), x01));
    p1 = _mm_add_pd(p1, _mm_mul_pd(pair(a + 3), x01));
    p2 = _mm_add_pd(p2, _mm_mul_pd(pair(a + 6), x01));
    s0 += a[2] * x2;
    s1 += a[5] * x2;
    s2 += a[8] * x2;
  }
  Residual3 from(const double* b) const {
    auto total = [](__m128d p, double s) { return _mm_cvtsd_f64(p) + _mm_cvtsd_f64(_mm_unpackhi_pd(p, p)) + s; };
    return {b[0] - total(p0, s0), b[1] - total(p1, s1), b[2] - total(p2, s2)};
  }
#else
  Residual3 res;
  explicit Sums3(const double* b) : res{b[0], b[1], b[2]} {}
  void add(const float* a, const double* xj) {
    const double x0 = xj[0], x1 = xj[1], x2 = xj[2];
    res.r0 -= a[0] * x0 + a[1] * x1 + a[2] * x2;
    res.r1 -= a[3] * x0 + a[4] * x1 + a[5] * x2;
    res.r2 -= a[6] * x0 + a[7] * x1 + a[8] * x2;
  }
  Residual3 from(const double*) const { return res; }
#endif
};

inline Sums3 sumsFor(Sse2, const double* b) { return Sums3(b); }
inline Residual3 residualOf(Sse2, const Sums3& sums, const double* b) { return sums.from(b); }

// Adds the products of blocks from .. to - 1 of the row of node I (first
// row I3 = 3 I; block from at blocks, the others after it) with x
// (lowerOnly: only the nodes before I; upperOnly: only those after it).
template <bool lowerOnly, bool upperOnly = false, typename C>
inline void addBlocks(Sse2, Sums3& sums, const BlockArrays<C>& B, int I3, int from, int to, const float* blocks,
                      const double* xAll) {
  const C* col = B.col;
  const double* x = B.base(xAll, I3);
  const int own = B.own(I3);
  for (int k = from; k < to; ++k) {
    const int J3 = col[k];
    if (lowerOnly && J3 >= own) continue;
    if (upperOnly && J3 <= own) continue;
    sums.add(blocks + static_cast<size_t>(k - from) * kBB, x + J3);
  }
}

inline void storeResidual(Sse2, const Residual3& res, double* r) {
  r[0] = res.r0, r[1] = res.r1, r[2] = res.r2;
}

// x_I += D_I^-1 r (the inverse by columns); fresh: x_I is not read, the
// correction is added to zero (the bits of x_I = 0 before).
template <bool fresh = false>
inline void updateNode(Sse2, const double* inv, const Residual3& r, double* xi) {
  const double x0 = fresh ? 0.0 : xi[0], x1 = fresh ? 0.0 : xi[1], x2 = fresh ? 0.0 : xi[2];
  xi[0] = x0 + (inv[0] * r.r0 + inv[3] * r.r1 + inv[6] * r.r2);
  xi[1] = x1 + (inv[1] * r.r0 + inv[4] * r.r1 + inv[7] * r.r2);
  xi[2] = x2 + (inv[2] * r.r0 + inv[5] * r.r1 + inv[8] * r.r2);
}

#if defined(__x86_64__) && defined(__GNUC__)
// Rows 0 and 1 side by side, row 2 apart.
struct Residual3Wide {
  __m128d r01;
  double r2;
};

__attribute__((target("avx2"))) inline void addBlock(const float* a, const double* xj, __m256d& p0, __m256d& p1,
                                                     __m256d& p2) {
  const __m256d x3 = threelanes::load(xj);
  p0 = threelanes::plusProduct(p0, threelanes::loadFour(a), x3);
  p1 = threelanes::plusProduct(p1, threelanes::loadFour(a + 3), x3);
  p2 = threelanes::plusProduct(p2, threelanes::loadFour(a + 6), x3);
}

// The same lane sums four wide: a row's three columns in one register (its
// fourth lane zero, or the next row's first entry times x's zero lane, and
// never summed), added up at the end as the pair and the third column are:
// the same bits in half the instructions.
struct Sums3Wide {
  __m256d p0, p1, p2;
};

__attribute__((target("avx2"))) inline Sums3Wide sumsFor(Avx2, const double*) {
  return {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd()};
}

// b less the sums: rows 0 and 1 side by side, (lane 0 + lane 1) + lane 2 of each.
__attribute__((target("avx2"))) inline Residual3Wide residualOf(Avx2, const Sums3Wide& sums, const double* b) {
  const __m256d lo = _mm256_unpacklo_pd(sums.p0, sums.p1), hi = _mm256_unpackhi_pd(sums.p0, sums.p1);
  __m128d s01 = _mm_add_pd(_mm256_castpd256_pd128(lo), _mm256_castpd256_pd128(hi));
  s01 = _mm_add_pd(s01, _mm256_extractf128_pd(lo, 1));
  const __m128d q = _mm256_castpd256_pd128(sums.p2);
  const double s2 = _mm_cvtsd_f64(q) + _mm_cvtsd_f64(_mm_unpackhi_pd(q, q)) +
                    _mm_cvtsd_f64(_mm256_extractf128_pd(sums.p2, 1));
  return {_mm_sub_pd(_mm_loadu_pd(b), s01), b[2] - s2};
}

// Two blocks a step.
template <bool lowerOnly, bool upperOnly = false, typename C>
__attribute__((target("avx2"))) inline void addBlocks(Avx2, Sums3Wide& sums, const BlockArrays<C>& B, int I3,
                                                      int from, int to, const float* blocks, const double* xAll) {
  const C* col = B.col;
  const double* x = B.base(xAll, I3);
  const int own = B.own(I3);
  __m256d p0 = sums.p0, p1 = sums.p1, p2 = sums.p2;
  auto add = [&](int k) { addBlock(blocks + static_cast<size_t>(k - from) * kBB, x + col[k], p0, p1, p2); };
  if (lowerOnly || upperOnly) {
    for (int k = from; k < to; ++k) {
      if (lowerOnly && col[k] >= own) continue;
      if (upperOnly && col[k] <= own) continue;
      add(k);
    }
  } else {
    int k = from;
    for (; k + 2 <= to; k += 2) {
      add(k);
      add(k + 1);
    }
    if (k < to) add(k);
  }
  sums = {p0, p1, p2};
}

__attribute__((target("avx2"))) inline void storeResidual(Avx2, const Residual3Wide& res, double* r) {
  _mm_storeu_pd(r, res.r01);
  r[2] = res.r2;
}

// Column by column: lane c sums inv[c][0] r0 + inv[c][1] r1, then + inv[c][2]
// r2, then adds x, as the rows above do.
template <bool fresh = false>
__attribute__((target("avx2"))) inline void updateNode(Avx2, const double* inv, const Residual3Wide& r, double* xi) {
  const __m256d r0 = _mm256_broadcastsd_pd(r.r01);
  const __m256d r1 = _mm256_permute4x64_pd(_mm256_castpd128_pd256(r.r01), 0x55);
  const __m256d r2 = _mm256_set1_pd(r.r2);
  __m256d v = _mm256_mul_pd(_mm256_loadu_pd(inv), r0);
  v = threelanes::plusProduct(v, _mm256_loadu_pd(inv + 3), r1);
  v = threelanes::plusProduct(v, _mm256_loadu_pd(inv + 6), r2);
  const __m256d x = fresh ? _mm256_setzero_pd() : threelanes::load(xi);
  threelanes::store(xi, _mm256_add_pd(x, v));
}
#endif

// b (three values, zeros for none) less the products of blocks from .. to - 1
// of the row of node I (first row I3 = 3 I; block from at blocks) with x.
template <bool lowerOnly, bool upperOnly = false, class Build, typename C>
inline auto nodeResidual(Build build, const BlockArrays<C>& B, int I3, int from, int to, const float* blocks,
                         const double* b, const double* x) {
  auto sums = sumsFor(build, b);
  addBlocks<lowerOnly, upperOnly>(build, sums, B, I3, from, to, blocks, x);
  return residualOf(build, sums, b);
}

template <bool lowerOnly, class Build, typename C>
inline auto nodeRowResidual(Build build, const BlockArrays<C>& B, int I, const double* b, const double* x) {
  if (B.laterAt) {  // the two parts of the row in their order
    auto sums = sumsFor(build, b);
    addBlocks<lowerOnly>(build, sums, B, kB * I, B.rowPtr[I], B.upperBegin[I], B.earlier(I), x);
    if (!lowerOnly) addBlocks<false>(build, sums, B, kB * I, B.upperBegin[I], B.rowPtr[I + 1], B.later(I), x);
    return residualOf(build, sums, b);
  }
  return nodeResidual<lowerOnly>(build, B, kB * I, B.rowPtr[I], B.rowPtr[I + 1],
                                 B.val + static_cast<size_t>(B.rowPtr[I]) * kBB, b, x);
}

// One block Gauss-Seidel sweep per pass: x_I += D_I^-1 (b_I - sum_J A_IJ x_J).
// fromZero: the sweeps start from zero and x is not read; the first forward
// sweep reads only the nodes before each node and writes every node.
template <class Build, typename C>
void relaxIn(Build build, const NodeBlocks& blocks, const BlockArrays<C>& B, const double* b, double* x, int sweeps,
             bool forward, bool fromZero) {
  const int nodes = blocks.nodes;
  if (fromZero && !(forward && sweeps > 0)) std::fill(x, x + kB * nodes, 0.0);
  if (fromZero && forward && sweeps > 0) {
    if (!blocks.lowerBegin.empty()) {
      const int* lowerBegin = blocks.lowerBegin.data();
      const int* lowerEnd = blocks.lowerEnd.data();
      // where the run's first block stands
      auto lowerBlocks = [&](int I) {
        const float* first = B.laterAt ? B.earlier(I) : B.val + static_cast<size_t>(B.rowPtr[I]) * kBB;
        return first + static_cast<size_t>(lowerBegin[I] - B.rowPtr[I]) * kBB;
      };
      for (int I = 0; I < nodes; ++I)
        updateNode<true>(build, B.inv + static_cast<size_t>(I) * kBB,
                         nodeResidual<false>(build, B, kB * I, lowerBegin[I], lowerEnd[I], lowerBlocks(I),
                                             b + kB * I, x),
                         x + kB * I);
    } else {
      for (int I = 0; I < nodes; ++I)
        updateNode<true>(build, B.inv + static_cast<size_t>(I) * kBB,
                         nodeRowResidual<true>(build, B, I, b + kB * I, x), x + kB * I);
    }
    --sweeps;
  }
  for (int s = 0; s < sweeps; ++s) {
    if (forward) {
      for (int I = 0; I < nodes; ++I)
        updateNode(build, B.inv + static_cast<size_t>(I) * kBB, nodeRowResidual<false>(build, B, I, b + kB * I, x),
                   x + kB * I);
    } else {
      for (int I = nodes - 1; I >= 0; --I)
        updateNode(build, B.inv + static_cast<size_t>(I) * kBB, nodeRowResidual<false>(build, B, I, b + kB * I, x),
                   x + kB * I);
    }
  }
}

template <class Build, typename C>
void residualIn(Build build, const NodeBlocks& blocks, const BlockArrays<C>& B, const double* b, const double* x,
                double* r) {
  for (int I = 0; I < blocks.nodes; ++I)
    storeResidual(build, nodeRowResidual<false>(build, B, I, b + kB * I, x), r + kB * I);
}

template <class Build, typename C>
void upperResidualIn(Build build, const NodeBlocks& blocks, const BlockArrays<C>& B, const double* x, double* r) {
  const double zeros[kB] = {};
  if (!blocks.upperBegin.empty()) {
    const int* upperBegin = blocks.upperBegin.data();
    for (int I = 0; I < blocks.nodes; ++I)
      storeResidual(build,
                    nodeResidual<false>(build, B, kB * I, upperBegin[I], B.rowPtr[I + 1],
                                        B.laterAt ? B.later(I) : B.val + static_cast<size_t>(upperBegin[I]) * kBB,
                                        zeros, x),
                    r + kB * I);
  } else {
    for (int I = 0; I < blocks.nodes; ++I)
      storeResidual(build,
                    nodeResidual<false, true>(build, B, kB * I, B.rowPtr[I], B.rowPtr[I + 1],
                                              B.val + static_cast<size_t>(B.rowPtr[I]) * kBB, zeros, x),
                    r + kB * I);
  }
}
}  // namespace

void relaxNodeBlocks(const NodeBlocks& B, const double* b, double* x, int sweeps, bool forward, bool fromZero) {
  withBlockArrays(B, [&](const auto& arrays) {
    kernelTarget::runTagged([&](auto build) { relaxIn(build, B, arrays, b, x, sweeps, forward, fromZero); });
  });
}

void nodeBlockResidual(const NodeBlocks& B, const double* b, const double* x, double* r) {
  withBlockArrays(B, [&](const auto& arrays) {
    kernelTarget::runTagged([&](auto build) { residualIn(build, B, arrays, b, x, r); });
  });
}

void nodeBlockUpperResidual(const NodeBlocks& B, const double* x, double* r) {
  withBlockArrays(B, [&](const auto& arrays) {
    kernelTarget::runTagged([&](auto build) { upperResidualIn(build, B, arrays, x, r); });
  });
}

}  // namespace platform::amg
