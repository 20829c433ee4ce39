/*
 * Moves the matrix between arrays it owns and arrays lent by the caller, releasing the old ones
 * first.
 */
#include "LinearSolvers/CsrMatrix.h"

CsrMatrix::~CsrMatrix() { freeArrays(); }

void CsrMatrix::freeArrays() {
  if (ownsArrays) {
    delete[] rowPtr;
    delete[] colInd;
    delete[] values;
  }
  // With null pointers a repeated call deletes nothing; the sizes keep their old values.
  rowPtr = nullptr;
  colInd = nullptr;
  values = nullptr;
}

void CsrMatrix::allocate(int rows, int cols, int entries) {
  freeArrays();
  ownsArrays = true;
  nRows = rows;
  nCols = cols;
  nnz = entries;
  rowPtr = new int[rows + 1];
  colInd = new int[entries];
  values = new double[entries];
}

void CsrMatrix::view(int rows, int cols, int entries, int* rowPtrIn, int* colIndIn,
                     double* valuesIn) {
  // Must precede the change of ownsArrays, which still describes the old arrays.
  freeArrays();
  ownsArrays = false;
  nRows = rows;
  nCols = cols;
  nnz = entries;
  rowPtr = rowPtrIn;
  colInd = colIndIn;
  values = valuesIn;
}
