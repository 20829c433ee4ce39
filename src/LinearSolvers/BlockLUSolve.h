#pragma once
// x := (L U)^-1 x for the factors of the block ILU kernels: unit lower
// blocks, upper blocks and inverted diagonals. Row k's lower blocks sit at
// factor positions [lower(k), upper(k)), its upper ones at [upper(k),
// end(k)); cols[q] and blocks[q] give a position's column and values, and
// diagonal(k) the inverted diagonal block. size(k) is row k's block size,
// an int or a Fixed<N> (blockkernel::withBlockSizes); work holds one block
// column.
#include "core/DenseBlockKernels.h"

template <class Size, class Lower, class Upper, class End, class Diagonal>
void solveBlockLU(int n, Size size, const int* offsets, const int* cols, double* const* blocks, Lower lower,
                  Upper upper, End end, Diagonal diagonal, double* x, double* work) {
  for (int k = 0; k < n; ++k) {
    const auto sk = size(k);
    double* xk = x + offsets[k];
    for (int q = lower(k); q < upper(k); ++q)
      blockkernel::matVecSub(sk, size(cols[q]), xk, blocks[q], sk, x + offsets[cols[q]]);
  }
  for (int k = n - 1; k >= 0; --k) {
    const auto sk = size(k);
    double* xk = x + offsets[k];
    for (int q = upper(k); q < end(k); ++q)
      blockkernel::matVecSub(sk, size(cols[q]), xk, blocks[q], sk, x + offsets[cols[q]]);
    blockkernel::matVecSetAny(sk, diagonal(k), sk, xk, work);
  }
}
