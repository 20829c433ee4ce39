// Node-block relaxation of a system of three unknowns per node (elasticity):
// the finest level's rows grouped into 3x3 blocks, each node's three
// unknowns relaxed together by the inverse of its diagonal block.
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "platform/KernelTarget.h"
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
}  // namespace

bool buildNodeBlocks(const Csr& A, const double* diag, NodeBlocks& B, SetupWork* work) {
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
  B.val.assign(B.col.size() * kBB, 0.0f);
  B.inv.resize(static_cast<size_t>(nodes) * kBB);
  double block[kBB];
  B.allInverted = true;
  for (int I = 0; I < nodes; ++I) {
    for (int k = B.rowPtr[I]; k < B.rowPtr[I + 1]; ++k) slot[B.col[k]] = k;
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
    double* inv = &B.inv[static_cast<size_t>(I) * kBB];
    if (!invert3(block, inv)) {
      // by its rows alone: the point relaxation's divisors
      B.allInverted = false;
      std::fill(inv, inv + kBB, 0.0);
      for (int c = 0; c < kB; ++c) {
        const double d = diag[kB * I + c];
        inv[c * kB + c] = d != 0.0 ? 1.0 / d : 0.0;
      }
    }
  }
  owner.clear();
  slot.clear();
  B.nodes = nodes;
  return true;
}

namespace {
using kernelTarget::Avx2;
using kernelTarget::Sse2;

// r -= the products of blocks from .. to - 1 of node I's row with x
// (lowerOnly: only the nodes before I; upperOnly: only those after it).
template <bool lowerOnly, bool upperOnly = false>
inline void subtractBlocks(Sse2, const NodeBlocks& B, int I, int from, int to, const double* x, double& r0,
                           double& r1, double& r2) {
  const int* col = B.col.data();
  const float* val = B.val.data();
#if defined(__SSE2__)
  // Each row's first two columns in pairs, its third apart; summed once at
  // the end: a third fewer instructions than the row-by-row sums, which the
  // compiler pairs with shuffles.
  __m128d p0 = _mm_setzero_pd(), p1 = _mm_setzero_pd(), p2 = _mm_setzero_pd();
  double s0 = 0.0, s1 = 0.0, s2 = 0.0;
  auto pair = [](const float* a) {
    return _mm_cvtps_pd(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(a)));
  };
  for (int k = from; k < to; ++k) {
    const int J = col[k];
    if (lowerOnly && J >= I) continue;
    if (upperOnly && J <= I) continue;
    const float* a = val + static_cast<size_t>(k) * kBB;
    const double* xj = x + kB * J;
    const __m128d x01 = _mm_loadu_pd(xj);
    const double x2 = xj[2];
    p0 = _mm_add_pd(p0, _mm_mul_pd(pair(a), x01));
    p1 = _mm_add_pd(p1, _mm_mul_pd(pair(a + 3), x01));
    p2 = _mm_add_pd(p2, _mm_mul_pd(pair(a + 6), x01));
    s0 += a[2] * x2;
    s1 += a[5] * x2;
    s2 += a[8] * x2;
  }
  auto total = [](__m128d p, double s) { return _mm_cvtsd_f64(p) + _mm_cvtsd_f64(_mm_unpackhi_pd(p, p)) + s; };
  r0 -= total(p0, s0);
  r1 -= total(p1, s1);
  r2 -= total(p2, s2);
#else
  for (int k = from; k < to; ++k) {
    const int J = col[k];
    if (lowerOnly && J >= I) continue;
    if (upperOnly && J <= I) continue;
    const float* a = val + static_cast<size_t>(k) * kBB;
    const double x0 = x[kB * J], x1 = x[kB * J + 1], x2 = x[kB * J + 2];
    r0 -= a[0] * x0 + a[1] * x1 + a[2] * x2;
    r1 -= a[3] * x0 + a[4] * x1 + a[5] * x2;
    r2 -= a[6] * x0 + a[7] * x1 + a[8] * x2;
  }
#endif
}

#if defined(__x86_64__) && defined(__GNUC__)
// Lanes 0 + 1, then + 2.
__attribute__((target("avx2"))) inline double laneTotal(__m256d p) {
  const __m128d lo = _mm256_castpd256_pd128(p);
  return _mm_cvtsd_f64(lo) + _mm_cvtsd_f64(_mm_unpackhi_pd(lo, lo)) + _mm_cvtsd_f64(_mm256_extractf128_pd(p, 1));
}

// The same lane sums four wide: a row's three columns in one register (its
// fourth lane zero), added up at the end as the pair and the third column
// are: the same bits in half the instructions.
template <bool lowerOnly, bool upperOnly = false>
__attribute__((target("avx2"))) inline void subtractBlocks(Avx2, const NodeBlocks& B, int I, int from, int to,
                                                           const double* x, double& r0, double& r1, double& r2) {
  const int* col = B.col.data();
  const float* val = B.val.data();
  const __m256i three = _mm256_setr_epi64x(-1, -1, -1, 0);
  const __m128i threeF = _mm_setr_epi32(-1, -1, -1, 0);
  __m256d p0 = _mm256_setzero_pd(), p1 = _mm256_setzero_pd(), p2 = _mm256_setzero_pd();
  for (int k = from; k < to; ++k) {
    const int J = col[k];
    if (lowerOnly && J >= I) continue;
    if (upperOnly && J <= I) continue;
    const float* a = val + static_cast<size_t>(k) * kBB;
    const __m256d xj = _mm256_maskload_pd(x + kB * J, three);
    // the first two rows' fourth floats are the next rows' first, times
    // the zero lane of x; the last row's would lie past the block
    p0 = _mm256_add_pd(p0, _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(a)), xj));
    p1 = _mm256_add_pd(p1, _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(a + 3)), xj));
    p2 = _mm256_add_pd(p2, _mm256_mul_pd(_mm256_cvtps_pd(_mm_maskload_ps(a + 6, threeF)), xj));
  }
  r0 -= laneTotal(p0);
  r1 -= laneTotal(p1);
  r2 -= laneTotal(p2);
}
#endif

template <bool lowerOnly, class Build>
inline void subtractBlockRow(Build build, const NodeBlocks& B, int I, const double* x, double& r0, double& r1,
                             double& r2) {
  subtractBlocks<lowerOnly>(build, B, I, B.rowPtr[I], B.rowPtr[I + 1], x, r0, r1, r2);
}
// One block Gauss-Seidel sweep per pass: x_I += D_I^-1 (b_I - sum_J A_IJ x_J).
// fromZero: x holds zeros on entry; the first forward sweep reads only the
// nodes before each node.
template <class Build>
void relaxIn(Build build, const NodeBlocks& B, const double* b, double* x, int sweeps, bool forward, bool fromZero) {
  const int nodes = B.nodes;
  const double* invAll = B.inv.data();
  auto update = [&](int I, double r0, double r1, double r2) {
    const double* inv = invAll + static_cast<size_t>(I) * kBB;
    double* xi = x + kB * I;
    xi[0] += inv[0] * r0 + inv[1] * r1 + inv[2] * r2;
    xi[1] += inv[3] * r0 + inv[4] * r1 + inv[5] * r2;
    xi[2] += inv[6] * r0 + inv[7] * r1 + inv[8] * r2;
  };
  if (fromZero && forward && sweeps > 0) {
    const bool runs = !B.lowerBegin.empty();
    for (int I = 0; I < nodes; ++I) {
      double r0 = b[kB * I], r1 = b[kB * I + 1], r2 = b[kB * I + 2];
      if (runs)
        subtractBlocks<false>(build, B, I, B.lowerBegin[I], B.lowerEnd[I], x, r0, r1, r2);
      else
        subtractBlockRow<true>(build, B, I, x, r0, r1, r2);
      update(I, r0, r1, r2);
    }
    --sweeps;
  }
  for (int s = 0; s < sweeps; ++s)
    for (int t = 0; t < nodes; ++t) {
      const int I = forward ? t : nodes - 1 - t;
      double r0 = b[kB * I], r1 = b[kB * I + 1], r2 = b[kB * I + 2];
      subtractBlockRow<false>(build, B, I, x, r0, r1, r2);
      update(I, r0, r1, r2);
    }
}

template <class Build>
void residualIn(Build build, const NodeBlocks& B, const double* b, const double* x, double* r) {
  for (int I = 0; I < B.nodes; ++I) {
    double r0 = b[kB * I], r1 = b[kB * I + 1], r2 = b[kB * I + 2];
    subtractBlockRow<false>(build, B, I, x, r0, r1, r2);
    r[kB * I] = r0;
    r[kB * I + 1] = r1;
    r[kB * I + 2] = r2;
  }
}

template <class Build>
void upperResidualIn(Build build, const NodeBlocks& B, const double* x, double* r) {
  const bool tails = !B.upperBegin.empty();
  for (int I = 0; I < B.nodes; ++I) {
    double r0 = 0.0, r1 = 0.0, r2 = 0.0;
    if (tails)
      subtractBlocks<false>(build, B, I, B.upperBegin[I], B.rowPtr[I + 1], x, r0, r1, r2);
    else
      subtractBlocks<false, true>(build, B, I, B.rowPtr[I], B.rowPtr[I + 1], x, r0, r1, r2);
    r[kB * I] = r0;
    r[kB * I + 1] = r1;
    r[kB * I + 2] = r2;
  }
}
}  // namespace

void relaxNodeBlocks(const NodeBlocks& B, const double* b, double* x, int sweeps, bool forward, bool fromZero) {
  kernelTarget::runTagged([&](auto build) { relaxIn(build, B, b, x, sweeps, forward, fromZero); });
}

void nodeBlockResidual(const NodeBlocks& B, const double* b, const double* x, double* r) {
  kernelTarget::runTagged([&](auto build) { residualIn(build, B, b, x, r); });
}

void nodeBlockUpperResidual(const NodeBlocks& B, const double* x, double* r) {
  kernelTarget::runTagged([&](auto build) { upperResidualIn(build, B, x, r); });
}

}  // namespace platform::amg
