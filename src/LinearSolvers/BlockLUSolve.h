#pragma once
// x := (L U)^-1 x for the factors of the block ILU kernels: unit lower
// blocks, upper blocks and inverted diagonals. Row k's lower blocks sit at
// factor positions [lower(k), upper(k)), its upper ones at [upper(k),
// end(k)); cols[q] and blocks[q] give a position's column and values, and
// diagonal(k) the inverted diagonal block. work holds one block column.
#include "LinearSolvers/DenseBlockKernels.h"

template <class Lower, class Upper, class End, class Diagonal>
void solveBlockLU(int n, const int* sizes, const int* offsets, const int* cols, double* const* blocks, Lower lower,
                  Upper upper, End end, Diagonal diagonal, double* x, double* work) {
  for (int k = 0; k < n; ++k)
    for (int q = lower(k); q < upper(k); ++q)
      blockMatVecSub(sizes[k], sizes[cols[q]], x + offsets[k], blocks[q], sizes[k], x + offsets[cols[q]]);
  for (int k = n - 1; k >= 0; --k) {
    double* xk = x + offsets[k];
    for (int q = upper(k); q < end(k); ++q)
      blockMatVecSub(sizes[k], sizes[cols[q]], xk, blocks[q], sizes[k], x + offsets[cols[q]]);
    blockMatMulSet2(sizes[k], 1, diagonal(k), sizes[k], xk, sizes[k], work);
  }
}
