#pragma once
// Preconditioner of one multisegment well [RR RF; FR FF]: FF is diagonal
// (one value per segment), so the segments are eliminated exactly,
//   RR' = RR - RF FF^-1 FR   (on RR's pattern; fill outside it is dropped)
// and RR' is factored by a level-1 block ILU. A segment whose equation
// barely holds its own rate (no friction: the pressure drop is the head of
// the fluid alone) cannot be eliminated so: 1 / FF would make RR' the outer
// product of the coupling, singular. Such a well is eliminated the other
// way, nodes first, when RR factors:
//   S = FF - FR RR^-1 RF   (dense, one row per segment, inverted exactly)
// and only where neither order works are tiny diagonals raised to a floor.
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

 private:
  // The nodes-first order: RR factored as it stands and the inverse of S.
  bool nodesFirst_ = false;
  std::vector<double> inverseSchur_;
  std::vector<int> pivots_;
  MV_Vector_double unit_, nodeSolve_;
  int factorNodesFirst();
  void applyNodesFirst(const MV_Vector_double& in, MV_Vector_double& out);
};
