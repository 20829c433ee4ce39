#include "core/DenseBlockKernels.h"

#include <algorithm>
#include <cmath>
#include <fstream>

#include "core/Logger.h"

namespace {
// Calls f with the row count, fixed for the common cell block heights (the
// black-oil ones and a compositional cell's components up to eight).
template <class F>
inline void withRows(int m, F f) {
  switch (m) {
    case 1: return f(Fixed<1>{});
    case 2: return f(Fixed<2>{});
    case 3: return f(Fixed<3>{});
    case 4: return f(Fixed<4>{});
    case 5: return f(Fixed<5>{});
    case 6: return f(Fixed<6>{});
    case 7: return f(Fixed<7>{});
    case 8: return f(Fixed<8>{});
    default: return f(m);
  }
}
}  // namespace

bool invertSmallBlock(int n, double* A, int ld, int* pivots) {
  switch (n) {
    case 2: return blockkernel::invert(Fixed<2>{}, A, ld, pivots);
    case 3: return blockkernel::invert(Fixed<3>{}, A, ld, pivots);
    case 4: return blockkernel::invert(Fixed<4>{}, A, ld, pivots);
    case 5: return blockkernel::invert(Fixed<5>{}, A, ld, pivots);
    case 6: return blockkernel::invert(Fixed<6>{}, A, ld, pivots);
    case 7: return blockkernel::invert(Fixed<7>{}, A, ld, pivots);
    case 8: return blockkernel::invert(Fixed<8>{}, A, ld, pivots);
    default: return blockkernel::invert(n, A, ld, pivots);
  }
}

namespace {
// The Gauss-Jordan exchange of blockkernel::invert on a 2 x 2 block written
// out: the same pivots, the same operations in the same order (so the same
// bits), and on a failure the same entries left, without the copies and
// lane masks a general size needs. The pivot is the first strictly largest
// magnitude in column-major order (a NaN never is).
bool tryInvertTwoByTwo(double* A, int ld, int* pivots) {
  double a00 = A[0], a10 = A[1], a01 = A[ld], a11 = A[ld + 1];
  double best = 0.0;
  int pc = 0, pr = 0;
  auto consider = [&](double v, int c, int r) {
    if (std::fabs(v) > best) best = std::fabs(v), pc = c, pr = r;
  };
  consider(a00, 0, 0);
  consider(a10, 0, 1);
  consider(a01, 1, 0);
  consider(a11, 1, 1);
  pivots[0] = pc;
  pivots[2] = pr;
  if (best + 1.0 == 1.0) return false;
  if (pc != 0) std::swap(a00, a01), std::swap(a10, a11);
  if (pr != 0) std::swap(a00, a10), std::swap(a01, a11);
  const double inv = 1.0 / a00;
  a10 *= inv;
  a00 = inv;
  a11 -= a10 * a01;
  a01 = -a01 * inv;
  // The second pivot is the one entry left.
  pivots[1] = pivots[3] = 1;
  if (std::fabs(a11) + 1.0 == 1.0 || !(std::fabs(a11) > 0.0)) {
    A[0] = a00, A[1] = a10, A[ld] = a01, A[ld + 1] = a11;
    return false;
  }
  const double inv1 = 1.0 / a11;
  a01 *= inv1;
  a11 = inv1;
  a00 -= a01 * a10;
  a10 = -a10 * inv1;
  // Undone in reverse: the row exchange by a column exchange and the column
  // exchange by a row exchange.
  if (pr != 0) std::swap(a00, a01), std::swap(a10, a11);
  if (pc != 0) std::swap(a00, a10), std::swap(a01, a11);
  A[0] = a00, A[1] = a10, A[ld] = a01, A[ld + 1] = a11;
  return true;
}

// The other sizes out of line: their frame is not set up for a 2 x 2 block.
__attribute__((noinline)) bool tryInvertLargerBlock(int n, double* A, int ld, int* pivots) {
  switch (n) {
    case 3: return blockkernel::invert<Fixed<3>, false>(Fixed<3>{}, A, ld, pivots);
    case 4: return blockkernel::invert<Fixed<4>, false>(Fixed<4>{}, A, ld, pivots);
    case 5: return blockkernel::invert<Fixed<5>, false>(Fixed<5>{}, A, ld, pivots);
    case 6: return blockkernel::invert<Fixed<6>, false>(Fixed<6>{}, A, ld, pivots);
    case 7: return blockkernel::invert<Fixed<7>, false>(Fixed<7>{}, A, ld, pivots);
    case 8: return blockkernel::invert<Fixed<8>, false>(Fixed<8>{}, A, ld, pivots);
    default: return blockkernel::invert<int, false>(n, A, ld, pivots);
  }
}
}  // namespace

bool tryInvertSmallBlock(int n, double* A, int ld, int* pivots) {
  return n == 2 ? tryInvertTwoByTwo(A, ld, pivots) : tryInvertLargerBlock(n, A, ld, pivots);
}

bool chooseEliminatedColumns(int s, int n, int firstFree, double* M, int* eliminated) {
  // A pivot of the scaled rows below this counts as none.
  constexpr double kZeroPivot = 1e-13;
  // A default column is passed over for one whose pivot is this much larger.
  constexpr double kPassOver = 1e8;
  auto at = [M, s](int r, int c) -> double& { return M[r + static_cast<size_t>(c) * s]; };
  for (int r = 0; r < s; ++r) {
    double big = 0.0;
    for (int c = 0; c < n; ++c) big = std::max(big, std::fabs(at(r, c)));
    if (big == 0.0) return false;
    for (int c = 0; c < n; ++c) at(r, c) /= big;
  }
  for (int c = 0; c < n; ++c) eliminated[c] = 0;
  // Largest |M(r, c)| over the rows left and the free columns of [from, to).
  auto search = [&](int k, int from, int to, int& pr, int& pc) {
    double best = 0.0;
    for (int c = from; c < to; ++c) {
      if (eliminated[c]) continue;
      for (int r = k; r < s; ++r)
        if (std::fabs(at(r, c)) > best) best = std::fabs(at(r, c)), pr = r, pc = c;
    }
    return best;
  };
  for (int k = 0; k < s; ++k) {
    int pr = k, pc = n - s, qr = k, qc = -1;
    double best = search(k, n - s, n, pr, pc);
    const double other = search(k, firstFree, n - s, qr, qc);
    if (qc >= 0 && other > kPassOver * best) best = other, pr = qr, pc = qc;
    if (best < kZeroPivot) return false;
    eliminated[pc] = 1;
    if (pr != k)
      for (int c = 0; c < n; ++c) std::swap(at(k, c), at(pr, c));
    for (int r = k + 1; r < s; ++r) {
      const double f = at(r, pc) / at(k, pc);
      if (f == 0.0) continue;
      for (int c = 0; c < n; ++c) at(r, c) -= f * at(k, c);
    }
  }
  return true;
}

void blockkernel::reportSingular(int n, const double* A, int ld) {
  dumpSmallMatrix(n, A, ld);
  logMsg(3) << "Matrix D can't be inversed ----\n";
}

bool invertDenseBlock(int n, double* A, int ld, int* pivots) {
  return invertSmallBlock(n, A, ld, pivots);
}

void blockMatMul(int m, int n, int k, double* C, int ldC, const double* A, int ldA,
                 const double* B, int ldB) {
  withRows(m, [&](auto rows) { blockkernel::matMul(rows, n, k, C, ldC, A, ldA, B, ldB); });
}

void blockMatMulSub(int m, int n, int k, double* C, int ldC, const double* A, int ldA,
                    const double* B, int ldB) {
  withRows(m, [&](auto rows) { blockkernel::matMulSub(rows, n, k, C, ldC, A, ldA, B, ldB); });
}

void blockMatMulSet(int m, int n, double* A, int ldA, const double* B, int ldB, double* W) {
  blockMatMul(m, n, n, W, m, A, ldA, B, ldB);
  for (int j = 0; j < n; ++j)
    for (int r = 0; r < m; ++r) A[r + j * ldA] = W[r + j * m];
}

void blockMatMulSet2(int m, int n, const double* A, int ldA, double* B, int ldB, double* W) {
  blockMatMul(m, n, m, W, m, A, ldA, B, ldB);
  for (int j = 0; j < n; ++j)
    for (int r = 0; r < m; ++r) B[r + j * ldB] = W[r + j * m];
}

void blockMatVecSub(int m, int n, double* y, const double* A, int ldA, const double* x) {
  withRows(m, [&](auto rows) { blockkernel::matVec<-1>(rows, n, y, A, ldA, x); });
}

void blockMatVecAdd(int m, int n, double* y, const double* A, int ldA, const double* x) {
  withRows(m, [&](auto rows) { blockkernel::matVec<1>(rows, n, y, A, ldA, x); });
}

void blockMatMulScaled(int m, int n, int k, double alpha, double* C, const double* A,
                       const double* B) {
  for (int i = 0; i < m; ++i) {
    double* c = C + i * n;
    for (int j = 0; j < n; ++j) c[j] = 0.0;
    for (int l = 0; l < k; ++l) {
      const double a = alpha * A[i * k + l];
      const double* b = B + l * n;
      for (int j = 0; j < n; ++j) c[j] += a * b[j];
    }
  }
}

void dumpSmallMatrix(int n, const double* A, int ld) {
  std::ofstream out("small_mat.out", std::ios::out | std::ios::trunc);
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) out << A[r + c * ld] << "   ";
    out << "\n";
  }
}
