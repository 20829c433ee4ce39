#pragma once
// Block ILU of the reservoir and facility rows of the system matrix, joined
// by a block Gauss-Seidel sweep over the two couplings:
//   standard wells only:  xR = MR^-1 bR,                 xF = MF^-1 (bF - FR xR)
//   with general wells:   xR = MR^-1 (bR - RF MF^-1 bF), xF = MF^-1 (bF - FR xR)
// MR is the reservoir block's ILU (ResBILUPre), MF the per-well facility
// solver (FacBILUPre). Reservoir rows come first in the vectors.
#include "LinearSolvers/FacBILUPre.h"
#include "LinearSolvers/ResBILUPre.h"

class BlockMatrixWrapper;

class ResFacBILUPre : public Preconditioner {
 public:
  ResFacBILUPre(int levelOfFill, bool refreshStorage);

  // 0, or 1 when either part failed (the facility part is skipped after a
  // reservoir breakdown).
  int setup(BlockMatrix& A, const std::vector<bool>& partChanged) override;
  int setupMatrix(BlockMatrix&) override { return 0; }
  int apply(const MV_Vector_double& in, MV_Vector_double& out) override;
  // out := M^-1 (a - b), apply's result in result, the reservoir rows'
  // difference formed by their ILU's forward sweep (no pass of its own);
  // false, nothing done, with general wells or an ILU without that path.
  bool applyToDifference(const MV_Vector_double& a, const MV_Vector_double& b, MV_Vector_double& out, int& result);
  size_t bytes() const override;

  bool generalWellCoupling = false;  // once set, stays set
  int facilityCount = -1;
  BlockMatrixWrapper* system = nullptr;
  ResBILUPre reservoirPart;
  FacBILUPre facilityPart;
  MV_Vector_double facilityWork;
  MV_Vector_double reservoirRhs;  // bR - RF xF with general wells

 private:
  // xF := MF^-1 (facilityWork - FR xR), after the reservoir part's result r.
  int finishFacilities(int r, const MV_Vector_double& xR, MV_Vector_double& xF);
};
