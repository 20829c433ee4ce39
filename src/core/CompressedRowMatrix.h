#pragma once
// Compressed-row sparse matrix held in three MV vectors; sized by newsize,
// then filled by its users.
#include "core/MV_Vector.h"

class CompressedRowMatrix {
 public:
  CompressedRowMatrix() : values(0), rowStart(0), colIndex(0) {}
  CompressedRowMatrix(const CompressedRowMatrix& other) = default;
  CompressedRowMatrix& operator=(const CompressedRowMatrix& other);
  // Contents are not kept where a size changes.
  void newsize(int rows, int cols, int nonZeros);

  MV_Vector_double values;  // nnz entries
  MV_Vector_int rowStart;   // nRows + 1 entries
  MV_Vector_int colIndex;   // nnz entries
  int nnz = 0;
  int nRows = 0;
  int nCols = 0;
};
