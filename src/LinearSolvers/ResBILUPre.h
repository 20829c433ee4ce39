#pragma once
// Block ILU of the reservoir cell block alone, through an embedded
// block-Jacobi preconditioner of level of fill 0 or 1. With refreshStorage
// the set-up rebuilds (on a pattern change) and refills the block's storage
// itself; without it the owner refills the storage before every set-up.
#include "LinearSolvers/BlockJacobiPre.h"

class SubRRBlk;

class ResBILUPre : public Preconditioner {
 public:
  ResBILUPre(int levelOfFill, bool refreshStorage) : refreshStorage(refreshStorage), jacobi(levelOfFill) {}

  // 0, or -1 on a breakdown of the factorisation.
  int setup(BlockMatrix& A, const std::vector<bool>& partChanged) override;
  int setupMatrix(BlockMatrix&) override { return 0; }
  int apply(const MV_Vector_double& in, MV_Vector_double& out) override { return jacobi.apply(in, out); }
  bool applyToDifference(const MV_Vector_double& a, const MV_Vector_double& b, MV_Vector_double& out) {
    return jacobi.applyToDifference(a, b, out);
  }
  size_t bytes() const override { return jacobi.bytes(); }

  bool refreshStorage;
  SubRRBlk* reservoir = nullptr;
  BlockJacobiPre jacobi;
};
