#pragma once
// The program's own dgemv_ and dtrsv_ for the small blocks SuperLU's
// factorisation updates with (see SmallBlas.cpp): the same bits as the
// loaded OpenBLAS where it runs its Haswell kernels, the BLAS itself
// otherwise.

namespace platform {
// The CPU runs AVX2 and fused multiply-add.
bool smallBlasCpu();
// The small calls are done here (else all go to the loaded BLAS).
bool smallBlasOwn();
// dtrsv_ of U^T (with its diagonal) and of L^T (unit diagonal) over an n x n
// block of leading dimension lda, b in place: what a call of dtrsv_ gives,
// without its argument checks.
void solveUpperTransposed(int n, const double* a, int lda, double* b);
void solveLowerUnitTransposed(int n, const double* a, int lda, double* b);
}  // namespace platform
