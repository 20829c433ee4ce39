#pragma once
// Incomplete block LU with level-of-fill k in a factor storage of its own:
// the pattern (matrix plus fill up to level k) is analysed when the row or
// block count changes, the values are copied in and factored at every
// factorize; the matrix storage is never changed. Factor rows hold the
// diagonal first, then the lower blocks, then the upper ones, each ascending.
// A storage whose blocks are borrowed (a large system at one block size) is
// factored into single-precision streams instead (BILU0's, with fill).
#include <memory>
#include <vector>

#include "LinearSolvers/BILU0.h"
#include "LinearSolvers/BlockCSRStorage.h"
#include "core/DenseBlockKernels.h"
#include "LinearSolvers/LinearSolver.h"

// The pattern of an incomplete factorisation with fill up to level: each
// row's columns ascending, its diagonal among them. rowPtr and colInd are
// the matrix's, each row holding its diagonal.
void levelOfFillPattern(int n, const int* rowPtr, const int* colInd, int level, std::vector<int>& ptr,
                        std::vector<int>& cols);

class BILUK : public Preconditioner {
 public:
  explicit BILUK(int levelOfFill) : level(levelOfFill) {}

  int apply(const MV_Vector_double& in, MV_Vector_double& out) override;
  size_t bytes() const override;
  // 0, or 1 on a breakdown.
  int factorize(BlockCSRStorage& storage) override;
  void symbolicFact(const int* rowPtr, const int* colInd);
  void loadValues(const BlockCSRStorage& storage);
  int numericalFact();
  // Removes the top of the heap and every other copy of its value.
  static void heapPop(std::vector<int>& heap);

  int rowCount = -1;
  int blockCount = -1;
  int level;
  std::vector<int> factorRowPtr;
  std::vector<int> factorCols;
  std::vector<int> upperStart;
  BlockWork work;  // grows with the largest block size met
  int uniformSize = 0;  // the block size of every row, 0 when they differ
  std::vector<double*> columnMap;
  std::unique_ptr<BlockCSRStorage> factor;
  std::unique_ptr<BILU0> compact;  // the factors of borrowed blocks

 private:
  std::vector<double> values;  // the factor's blocks, reused while its size holds
  const BlockCSRStorage* matrix = nullptr;
};
