#pragma once
// Common layout of the three facility composites: a list of owned parts
// placed along the diagonal (SysFFJwrapper), stacked by rows (SysFRJwrapper)
// or side by side (SysRFJwrapper). Assembly and reduction call every part
// and report 1, or the last other result.
#include <memory>
#include <vector>

#include "LinearSolvers/BlockMatrix.h"

class BlockListWrapper : public BlockMatrix {
 public:
  enum class Placement { Diagonal, StackedRows, SideBySide };
  BlockListWrapper(MatType type, Placement placement, BlockMatrix* link);

  // The composite owns part from now on; sizes change at the next updateSize.
  void addSubMatrix(BlockMatrix* part);
  int partCount() const { return static_cast<int>(parts.size()); }
  BlockMatrix* part(int i) const { return parts[i].get(); }

  void multiply(const MV_Vector_double& x, MV_Vector_double& y) override;
  int assemble(const ADVector& residual) override;
  int reduceImplicitLevel() override;
  void recoverExplicit() override;
  void getRHS(double* dst) override;
  void setSolution(const double* src) override;
  void expandSolution() override;
  void updateSize() override;
  void getCSR(CompressedRowMatrix& out, bool resize) override;

  std::vector<int> offsets;  // first row (columns for side by side) of each part
  std::vector<std::unique_ptr<BlockMatrix>> parts;
  BlockMatrix* link;         // not owned: the block whose rows a side-by-side list shares

 private:
  Placement placement;
};
