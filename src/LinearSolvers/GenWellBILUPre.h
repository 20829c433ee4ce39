#pragma once
// Preconditioner of one multisegment well [RR RF; FR FF]: FF is diagonal
// (one value per segment), so the segments are eliminated exactly,
//   RR' = RR - RF FF^-1 FR   (on RR's pattern; fill outside it is dropped)
// and RR' is factored by a level-1 block ILU. Tiny segment diagonals are
// raised to a floor so that the elimination never divides by zero.
#include <vector>

#include "LinearSolvers/BILUK.h"
#include "LinearSolvers/SubCOOBlk.h"
#include "core/MV_Vector.h"

class SysMatwrapper_GenWell;

class GenWellBILUPre : public Preconditioner {
 public:
  GenWellBILUPre() : nodeKernel(1) {}

  int setup(BlockMatrix&, const std::vector<bool>&) override { return 0; }
  // 0, or 1 on a breakdown of the node factorisation.
  int setupMatrix(BlockMatrix& A) override;
  int apply(const MV_Vector_double& in, MV_Vector_double& out) override;

  BILUK nodeKernel;
  SysMatwrapper_GenWell* wrapper = nullptr;
  std::vector<double> inverseSegmentDiagonal;
  SubCOOBlk scaledCoupling;
  int nodeRows = 0, segmentRows = 0;
  MV_Vector_double nodeWork, segmentWork;
};
