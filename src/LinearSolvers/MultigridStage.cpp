/*
 * Prepares compressed-row matrices for multigrid stages by shifting indices to one-based,
 * reordering rows, changing row signs and classifying the result. flipRows and detectMatrixCode
 * take the first entry of each row as its diagonal, so they need arrays already in diagonal-first
 * order.
 */
#include "LinearSolvers/MultigridStage.h"

#include <algorithm>
#include <cmath>

#include "LinearSolvers/BlockMatrix.h"
#include "LinearSolvers/LinearSolver.h"
#include "core/CompressedRowMatrix.h"

int setupFromCSRCopy(Preconditioner& stage, BlockMatrix& A) {
  // The copy dies on return, so the stage must not keep pointers into it.
  CompressedRowMatrix csr;
  A.getCSR(csr, true);
  return stage.setupCSR(csr);
}

void copyOneBased(const CompressedRowMatrix& csr, int* IA, int* JA, double* A) {
  const int n = csr.nRows;
  for (int i = 0; i <= n; ++i) IA[i] = csr.rowStart[i] + 1;
  const int nnz = csr.rowStart[n];
  for (int k = 0; k < nnz; ++k) JA[k] = csr.colIndex[k] + 1;
  // The values may already have been formed in the target array; then only the indices need
  // converting.
  if (A != csr.values.data) std::copy(csr.values.data, csr.values.data + nnz, A);
}

int convertDiagonalFirst(const CompressedRowMatrix& csr, int* IA, int* JA, double* A) {
  DiagonalFirstRows rows(IA, JA, A);
  for (int i = 0; i < csr.nRows; ++i) {
    rows.beginRow();
    for (int k = csr.rowStart[i]; k < csr.rowStart[i + 1]; ++k) rows.put(csr.colIndex[k], csr.values[k]);
    rows.endRow();
  }
  return rows.kept;
}

int flipRows(int n, const int* IA, double* A, bool flipZero, int* flipped) {
  int count = 0;
  for (int i = 0; i < n; ++i) {
    const double d = A[IA[i] - 1];
    if (d < 0.0 || (flipZero && d == 0.0)) {
      // Negating a whole row keeps the solution only if its right-hand side changes sign too,
      // hence the list of zero-based rows, which needs room for n entries.
      for (int k = IA[i] - 1; k < IA[i + 1] - 1; ++k) A[k] = -A[k];
      flipped[count++] = i;
    }
  }
  return count;
}

int detectMatrixCode(int n, const int* IA, const int* JA, const double* A) {
  double total = 0.0, anti = 0.0;
  bool zeroSums = true;
  std::vector<char> paired(n > 0 ? IA[n] - 1 : 0, 0);
  for (int i = 0; i < n; ++i) {
    const int first = IA[i] - 1, last = IA[i + 1] - 1;
    const double d = A[first];
    total += d * d;
    double rowSum = d;
    for (int k = first + 1; k < last; ++k) {
      const int j = JA[k] - 1;
      const double a = A[k];
      rowSum += a;
      if (paired[k]) continue;  // counted with its partner
      bool found = false;
      if (j > i) {
        // Starting at IA[j] skips row j's diagonal, which sits at IA[j] - 1.
        for (int q = IA[j]; q < IA[j + 1] - 1; ++q)
          if (JA[q] - 1 == i) {
            paired[q] = 1;
            total += (a + A[q]) * (a + A[q]);
            anti += (a - A[q]) * (a - A[q]);
            found = true;
          }
      }
      if (!found) {
        anti += a * a;
        total += a * a;
      }
    }
    if (std::fabs(rowSum) > d * 1e-12) zeroSums = false;
  }
  // Diagonals of 2 with off-diagonals of -1 in a 2 x 2 matrix give total 12, anti 0 and row sums
  // of 1, hence code 12. An all-zero matrix does not count as symmetric.
  const bool symmetric = total > 0.0 && std::sqrt(anti) / std::sqrt(total) < 1e-12;
  return (symmetric ? 10 : 20) + (zeroSums ? 1 : 2);
}
