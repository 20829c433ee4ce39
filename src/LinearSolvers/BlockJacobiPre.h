#pragma once
// Block ILU of the reservoir cell block over a partition of its block rows,
// one kernel per part (BILU0 for level of fill 0, BILUK above), couplings
// between parts ignored. The partition here has one part: every row.
#include <memory>
#include <vector>

#include "LinearSolvers/BlockCSRStorage.h"
#include "LinearSolvers/LinearSolver.h"
#include "core/MV_Vector.h"

class BlockJacobiPre : public Preconditioner {
 public:
  explicit BlockJacobiPre(int levelOfFill);

  int setup(BlockMatrix& A, const std::vector<bool>& partChanged) override;
  int setupMatrix(BlockMatrix& A) override;
  int apply(const MV_Vector_double& in, MV_Vector_double& out) override;
  // out := M^-1 (a - b) without forming the difference first, where the one
  // part's kernel can (BILU0::applyToDifference); false, nothing done, if not.
  bool applyToDifference(const MV_Vector_double& a, const MV_Vector_double& b, MV_Vector_double& out);
  // 0, or -1 when a kernel broke down (every part is factored either way).
  int setupPartition(BlockCSRStorage& storage, bool structureChanged) override;
  void loadSolverPartition(const BlockCSRStorage& storage);
  void buildPartStorage(BlockCSRStorage& storage);
  size_t bytes() const override;

  int partCount = 1;
  std::vector<std::vector<int>> partRows;
  std::vector<std::vector<int>> rowSizes, localOffsets, vectorOffsets;
  std::vector<std::unique_ptr<Preconditioner>> kernels;
  std::vector<std::unique_ptr<BlockCSRStorage>> subStorages;
  std::vector<MV_Vector_double> inWork, outWork;
  bool wholeRows = false;  // one part, every row in order: no gather and scatter
  BlockCSRStorage* whole = nullptr;  // the source storage of such a part (no part storage then)
};
