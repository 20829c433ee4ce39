/*
 * Multiplies and inverts small dense blocks in place. The column-major products all go through one
 * matrix-vector kernel, applied to a column of the right factor at a time, with the sign fixed at
 * compile time. The scaled product is separate because its blocks are row-major. Inversion works
 * inside the block itself and needs only the pivot list as extra storage.
 */
#include "LinearSolvers/DenseBlockKernels.h"

#include <cmath>
#include <fstream>
#include <utility>

#include "core/Logger.h"

namespace {
inline double& at(double* A, int ld, int r, int c) { return A[r + c * ld]; }

// y (M) += sign A (M x n) x with the rows unrolled and y held in registers:
// the cell blocks are a few rows tall, and this product runs per connection
// in every GMRES iteration.
template <int M, int Sign>
inline void matVecFixed(int n, double* y, const double* A, int ldA, const double* x) {
  double acc[M];
  for (int r = 0; r < M; ++r) acc[r] = y[r];
  for (int j = 0; j < n; ++j) {
    const double xj = Sign * x[j];
    const double* a = A + j * ldA;
    for (int r = 0; r < M; ++r) acc[r] += a[r] * xj;
  }
  for (int r = 0; r < M; ++r) y[r] = acc[r];
}

template <int Sign>
inline void matVec(int m, int n, double* y, const double* A, int ldA, const double* x) {
  // One to four rows use the unrolled kernel; taller blocks fall through to the loop below, which
  // updates y directly, so y must not overlap A or x.
  switch (m) {
    case 1: return matVecFixed<1, Sign>(n, y, A, ldA, x);
    case 2: return matVecFixed<2, Sign>(n, y, A, ldA, x);
    case 3: return matVecFixed<3, Sign>(n, y, A, ldA, x);
    case 4: return matVecFixed<4, Sign>(n, y, A, ldA, x);
    default: break;
  }
  for (int j = 0; j < n; ++j) {
    const double xj = Sign * x[j];
    const double* a = A + j * ldA;
    for (int r = 0; r < m; ++r) y[r] += a[r] * xj;
  }
}
}  // namespace

bool invertSmallBlock(int n, double* A, int ld, int* pivots) {
  // Step i exchanges unknown i with right-hand side i. For rows (4, 2) and (2, 3), step 0 leaves
  // (0.25, -0.5) and (0.5, 2), and step 1 leaves the inverse (0.375, -0.25) and (-0.25, 0.5).
  for (int i = 0; i < n; ++i) {
    double best = 0.0;
    int pc = i;
    int pr = i;
    for (int c = i; c < n; ++c)
      for (int r = i; r < n; ++r) {
        const double v = std::fabs(at(A, ld, r, c));
        if (v > best) {
          best = v;
          pc = c;
          pr = r;
        }
      }
    // The first n entries record column swaps, the next n row swaps; the loop at the end needs
    // both.
    pivots[i] = pc;
    pivots[n + i] = pr;
    // An absolute test: a best candidate up to about 1.1e-16 counts as zero whatever the block's
    // scale.
    if (best + 1.0 == 1.0) {
      // After the first step the dump shows the part-eliminated block, not the caller's input.
      dumpSmallMatrix(n, A, ld);
      logMsg(3) << "Matrix D can't be inversed ----\n";
      return false;
    }
    if (pc != i)
      for (int r = 0; r < n; ++r) std::swap(at(A, ld, r, i), at(A, ld, r, pc));
    if (pr != i)
      for (int c = 0; c < n; ++c) std::swap(at(A, ld, i, c), at(A, ld, pr, c));
    const double p = at(A, ld, i, i);
    const double inv = 1.0 / p;
    at(A, ld, i, i) = inv;
    double* colI = A + i * ld;
    for (int r = 0; r < n; ++r)
      if (r != i) colI[r] *= inv;
    // The other columns use the already scaled pivot column but the old pivot row, so row i is
    // negated and scaled only after this loop.
    for (int k = 0; k < n; ++k) {
      if (k == i) continue;
      double* colK = A + k * ld;
      const double aik = colK[i];
      for (int r = 0; r < n; ++r)
        if (r != i) colK[r] -= colI[r] * aik;
    }
    for (int k = 0; k < n; ++k)
      if (k != i) at(A, ld, i, k) = -at(A, ld, i, k) * inv;
  }
  // Inverting turns a row swap of A into a column swap of the inverse and the reverse, so each
  // recorded swap is applied to the other side, last one first.
  for (int j = n - 1; j >= 0; --j) {
    const int pr = pivots[n + j];
    if (pr != j)
      for (int r = 0; r < n; ++r) std::swap(at(A, ld, r, j), at(A, ld, r, pr));
    const int pc = pivots[j];
    if (pc != j)
      for (int c = 0; c < n; ++c) std::swap(at(A, ld, j, c), at(A, ld, pc, c));
  }
  return true;
}

bool invertDenseBlock(int n, double* A, int ld, int* pivots) {
  return invertSmallBlock(n, A, ld, pivots);
}

void blockMatMul(int m, int n, int k, double* C, int ldC, const double* A, int ldA,
                 const double* B, int ldB) {
  for (int j = 0; j < n; ++j) {
    double* c = C + j * ldC;
    // The kernel adds to its target, so C is cleared first; C must therefore not overlap A or B.
    for (int r = 0; r < m; ++r) c[r] = 0.0;
    matVec<1>(m, k, c, A, ldA, B + j * ldB);
  }
}

void blockMatMulSub(int m, int n, int k, double* C, int ldC, const double* A, int ldA,
                    const double* B, int ldB) {
  for (int j = 0; j < n; ++j) matVec<-1>(m, k, C + j * ldC, A, ldA, B + j * ldB);
}

void blockMatMulSet(int m, int n, double* A, int ldA, const double* B, int ldB, double* W) {
  // Every column of the product reads all columns of A, so the result is built in W and copied
  // back afterwards.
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
  matVec<-1>(m, n, y, A, ldA, x);
}

void blockMatVecAdd(int m, int n, double* y, const double* A, int ldA, const double* x) {
  matVec<1>(m, n, y, A, ldA, x);
}

void blockMatMulScaled(int m, int n, int k, double alpha, double* C, const double* A,
                       const double* B) {
  for (int i = 0; i < m; ++i) {
    double* c = C + i * n;
    for (int j = 0; j < n; ++j) c[j] = 0.0;
    // Row i of C is summed from whole rows of B, which keeps the inner loop on contiguous entries.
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
