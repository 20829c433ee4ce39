#include "LinearSolvers/CsrKernels.h"

#include "core/CompressedRowMatrix.h"

namespace {
void stack(int count, const CompressedRowMatrix* pieces, CompressedRowMatrix& out, bool shiftColumns) {
  int e = 0, rr = 0, cc = 0;
  for (int p = 0; p < count; ++p) {
    const CompressedRowMatrix& m = pieces[p];
    const int shift = shiftColumns ? cc : 0;
    for (int k = 0; k < m.nnz; ++k) {
      out.values[e + k] = m.values[k];
      out.colIndex[e + k] = m.colIndex[k] + shift;
    }
    for (int r = 0; r < m.nRows; ++r) out.rowStart[rr + r] = m.rowStart[r] + e;
    rr += m.nRows;
    e += m.nnz;
    cc += m.nCols;
  }
  out.rowStart[rr] = e;
}
}  // namespace

void stackCsrRows(int count, const CompressedRowMatrix* pieces, CompressedRowMatrix& out) {
  stack(count, pieces, out, false);
}

void stackCsrDiagonal(int count, const CompressedRowMatrix* pieces, CompressedRowMatrix& out) {
  stack(count, pieces, out, true);
}

void joinCsrColumns(int count, const CompressedRowMatrix* pieces, CompressedRowMatrix& out) {
  if (count <= 0) return;
  const int rows = pieces[0].nRows;
  int e = 0;
  for (int r = 0; r < rows; ++r) {
    out.rowStart[r] = e;
    int cc = 0;
    for (int p = 0; p < count; ++p) {
      const CompressedRowMatrix& m = pieces[p];
      if (m.nCols == 0) continue;
      for (int k = m.rowStart[r]; k < m.rowStart[r + 1]; ++k, ++e) {
        out.values[e] = m.values[k];
        out.colIndex[e] = m.colIndex[k] + cc;
      }
      cc += m.nCols;
    }
  }
  out.rowStart[rows] = e;
}
