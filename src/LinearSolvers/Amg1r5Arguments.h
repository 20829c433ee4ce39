#pragma once
// The arrays and control values handed to AMG1R5_1990 by AMGPre and
// AMGSolver, and the call. The routine keeps a hierarchy per caller, keyed by
// the address of A: it is released before A is freed or reallocated.
#include "core/DenseBlockBuffer.h"

struct Amg1r5Arguments {
  Amg1r5Arguments() = default;
  Amg1r5Arguments(const Amg1r5Arguments&) = delete;
  Amg1r5Arguments& operator=(const Amg1r5Arguments&) = delete;
  ~Amg1r5Arguments();

  // Sizes the arrays, contents undefined: A and JA aFactor (n + nnz), IA 4 n,
  // U and F uFactor n, IG 20 n, flippedRows 4 n. Releases the hierarchy first.
  void allocate(int n, int nnz, int aFactor, int uFactor);
  // Whether a matrix of n rows and nnz entries is within the counts the
  // arrays were sized for.
  bool fits(int n, int nnz) const { return allocated && n <= sizedRows && nnz <= sizedNnz; }
  void release();
  // Gives the matrix arrays' pages in use (IA, JA, A) back to the system, the
  // arrays kept: their contents are undefined until the next set-up writes
  // them. For a caller whose hierarchy holds its own copy of the matrix.
  void dropMatrixPages();
  // The arrays' entries in use (the rest is never touched) and the routine's hierarchy.
  size_t bytes() const;
  // The arrays' room beyond those entries.
  size_t untouchedBytes() const;
  // Calls the routine with the values below; IERR holds its answer.
  void call();

  bool allocated = false;
  // Not cleared: the arrays are several times the matrix, and what the
  // routine never reaches takes no memory.
  DoubleBuffer A, F, U;
  IntBuffer IA, JA, IG, flippedRows;
  int NNU = 0, nonZeros = 0, flippedCount = 0;
  int NDA = 0, NDIA = 0, NDJA = 0, NDU = 0, NDF = 0, NDIG = 0;
  int MATRIX = 22, IFIRST = 11, ISWTCH = 0, IOUT = 13, IPRINT = 16666, LEVELX = 0, NCYC = 10101, MADAPT = 0,
      NRD = 0, NSOLCO = 1, NRU = 0, NWT = 2, NTR = 0, IERR = 0;
  double EPS = 0.0, ECG1 = 0.0, ECG2 = 0.25, EWT2 = 0.35;
  int aFactor = 10, uFactor = 20;
  int sizedRows = 0, sizedNnz = 0;

  // One application: F from in (rows flipped, row 0 doubled), the call,
  // ISWTCH 3 after it; after an error the message, U := 0 and ISWTCH 0, at
  // ISWTCH 0 no call. out (n entries) := U, clamped to +-1e16 on request.
  void solve(const double* in, double* out, int n, bool clamp);
};
