#pragma once
// Small dense block kernels of the cell loops: column-major blocks with an
// explicit leading dimension, worked on in place; no allocation.

#include <cstddef>
#include <vector>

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
