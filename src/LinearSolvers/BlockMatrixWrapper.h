#pragma once
// Root of the block Jacobian: a square array of blocks indexed by the parts
// of the coupled system (RESERVOIR, FACILITIES, GEOMECHANICS). Diagonal blocks
// must be present; off-diagonal ones may be absent. In reference mode the
// wrapper borrows blocks of another wrapper: it neither deletes nor sizes them.
#include <vector>

#include "LinearSolvers/BlockMatrix.h"

class BlockMatrixWrapper : public BlockMatrix {
 public:
  BlockMatrixWrapper(int nBlocks, bool referenceMode);
  ~BlockMatrixWrapper() override;

  // Deletes the block stored at (row, column) unless in reference mode.
  void setBlock(int row, int column, BlockMatrix* block);
  BlockMatrix* block(int row, int column) const { return blockRows[row][column]; }
  BlockMatrix* diagonalBlock(int i) const;
  // The diagonal block of a system part, or null when the part is absent.
  BlockMatrix* partBlock(int part) const;
  // Views the blocks of the listed parts of source; reference mode only.
  void referTo(const BlockMatrixWrapper& source, const std::vector<int>& parts);

  void multiply(const MV_Vector_double& x, MV_Vector_double& y) override;
  // The same product without the terms of one block (the caller's own).
  void multiply(const MV_Vector_double& x, MV_Vector_double& y, const BlockMatrix* without);
  // Each part's rows stored by its first block, the others added.
  void multiplyAssign(const MV_Vector_double& x, MV_Vector_double& y) override;
  int assemble(const ADVector& residual) override;
  int reduceImplicitLevel() override;
  void recoverExplicit() override;
  void getRHS(double* dst) override;
  void setSolution(const double* src) override;
  void expandSolution() override;
  void updateSize() override;
  void getCSR(CompressedRowMatrix& out, bool resize) override;
  int getDiagonalFirst(int* IA, int* JA, double* A) override;
  int countDiagonalFirst() override;
  uint64_t valueDigest() const override;

  std::vector<std::vector<BlockMatrix*>> blockRows;
  std::vector<int> blockOffsets;
  std::vector<int> blockPart;
  std::vector<int> partIndex{-1, -1, -1};
  int nBlocks;
  bool referenceMode;

 private:
  void product(const MV_Vector_double& x, MV_Vector_double& y, const BlockMatrix* without, bool assign);
};

// "RESERVOIR", "FACILITIES", "GEOMECHANICS".
const char* systemPartName(int part);
