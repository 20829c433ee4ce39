#pragma once
// Scalar compressed-row matrix (0-based) of the compressed-row system and the
// direct solvers. With ownsArrays the three arrays are freed with the matrix.

class CsrMatrix {
 public:
  CsrMatrix() = default;
  CsrMatrix(const CsrMatrix&) = delete;
  CsrMatrix& operator=(const CsrMatrix&) = delete;
  virtual ~CsrMatrix();

  // Frees owned arrays, then takes new owned arrays of the given sizes
  // (contents not set).
  void allocate(int rows, int cols, int entries);
  // Frees owned arrays and views the caller's arrays without owning them.
  void view(int rows, int cols, int entries, int* rowPtrIn, int* colIndIn, double* valuesIn);
  void freeArrays();

  bool ownsArrays = true;
  int nRows = 0;
  int nCols = 0;
  int nnz = 0;
  int* rowPtr = nullptr;
  int* colInd = nullptr;
  double* values = nullptr;
};
