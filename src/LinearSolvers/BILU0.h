#pragma once
// Incomplete block LU without fill, in place on a BlockCSRStorage: the lower
// blocks become L(k,j) = A(k,j) D(j)^-1, the upper blocks keep their values
// after elimination and every diagonal block is stored inverted. The storage
// must hold each row's diagonal and its blocks in ascending column order; the
// caller refills it before every factorisation. A storage whose blocks are
// borrowed from the matrix (one block size) is only read: the factors go to
// single-precision streams of their own, in the order the solve reads them,
// each row eliminated in double; those factors may keep fill (BILUK's level
// of fill for large systems), the pattern analysed once per storage pattern.
#include <vector>

#include "core/DenseBlockKernels.h"
#include "LinearSolvers/LinearSolver.h"

class BILU0 : public Preconditioner {
 public:
  int apply(const MV_Vector_double& in, MV_Vector_double& out) override;
  // out := M^-1 (a - b), the difference formed as the forward sweep reads
  // its rows (the bits of the difference formed first); false, nothing
  // done, unless the factors are the single-precision streams.
  bool applyToDifference(const MV_Vector_double& a, const MV_Vector_double& b, MV_Vector_double& out);
  // 0, or 1 when a diagonal block cannot be inverted (later rows untouched).
  int factorize(BlockCSRStorage& storage) override;
  int bilu0_c(double** blocks, const int* colInd, const int* rowPtr, const int* blockSizes);
  size_t bytes() const override;

  int rowCount = -1;
  int blockCount = -1;
  std::vector<double*> factorBlocks;  // [k < n] diagonal of row k, then off-diagonals from n + 1
  std::vector<int> factorIndex;       // [0 .. n] row starts, then the column of each position
  std::vector<int> upperStart;  // single precision: the storage entry of each row's diagonal
  std::vector<int> columnPosition;
  BlockWork work;  // grows with the largest block size met
  BlockCSRStorage* storage = nullptr;
  int uniformSize = 0;  // the block size of every row, 0 when they differ
  // Set when the rows share one block size and the factor's blocks lie in
  // the order the solve reads them: all lower blocks row by row from
  // lowerBase, each row's diagonal then upper blocks from upperBase.
  const double* lowerBase = nullptr;
  const double* upperBase = nullptr;
  const double* upperEnd = nullptr;
  // The single-precision factors: each row's inverted diagonal then upper
  // blocks, rows in order; all lower blocks, rows in order.
  std::vector<float> compactUpper, compactLower;
  std::vector<double> rowWork;  // one row's blocks during its elimination
  std::vector<const double*> rowBlocks;  // where each of them is read from
  std::vector<size_t> upperOffsets;  // each row's start in compactUpper
  // The single-precision factors keep the fill up to this level; their
  // pattern, built when the storage's changes: row k's columns ascending,
  // factorSource[q] the storage entry of factor position q (-1: fill).
  // Without fill the factors read the storage's own rows and columns
  // (patternPtr, patternCol; no sources) and the vectors stay empty.
  int fillLevel = 0;
  std::vector<int> factorPtr, factorCol, factorSource;
  const int* patternPtr = nullptr;
  const int* patternCol = nullptr;
  int brokenRow = -1;  // the row of the last breakdown

 private:
  // bilu0_c with size(k) the block size of row k, an int or a Fixed<N>.
  template <class Size>
  int eliminate(double** blocks, const int* colInd, const int* rowPtr, Size size);
  void findStreams();
  void buildCompactPattern(const BlockCSRStorage& s);
  int factorizeCompact(const BlockCSRStorage& s);
  // build: kernelTarget::Sse2 or Avx2, the latter with kernels of its own for
  // blocks of 3 and 6.
  template <class Build, class Size>
  int eliminateCompact(Build build, const BlockCSRStorage& s, Size size);
  template <class Build, class Size>
  void solveCompact(Build build, const double* b, const double* minus, double* x, Size size);
  template <int N>
  void solveStreamed(double* x);
};
