/*
 * Copies and resizes the three arrays of a sparse matrix together with the counts that describe
 * them.
 */
#include "core/CompressedRowMatrix.h"

CompressedRowMatrix& CompressedRowMatrix::operator=(const CompressedRowMatrix& other) {
  nnz = other.nnz;
  nRows = other.nRows;
  nCols = other.nCols;
  values = other.values;
  rowStart = other.rowStart;
  colIndex = other.colIndex;
  return *this;
}

void CompressedRowMatrix::newsize(int rows, int cols, int nonZeros) {
  nRows = rows;
  nCols = cols;
  nnz = nonZeros;
  values.newsize(nonZeros);
  // The extra entry marks the end of the last row.
  rowStart.newsize(rows + 1);
  colIndex.newsize(nonZeros);
}
