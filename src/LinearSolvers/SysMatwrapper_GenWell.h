#pragma once
// One multisegment well as a 2 x 2 block matrix over its two cell blocks:
//   [RR RF]   RR nodes (SubRRBlk),    RF node rows, segment columns
//   [FR FF]   FR segment rows, node columns,  FF segments (SubRRBlk)
// Packed rows: the nodes' rows, then the segments'. Owns its four parts.
#include <memory>

#include "LinearSolvers/BlockMatrix.h"
#include "LinearSolvers/SubCOOBlk.h"
#include "LinearSolvers/SubRRBlk.h"

class SysMatwrapper_GenWell : public BlockMatrix {
 public:
  SysMatwrapper_GenWell(SubRRBlk* RR, SubCOOBlk* RF, SubCOOBlk* FR, SubRRBlk* FF);

  void multiply(const MV_Vector_double& x, MV_Vector_double& y) override;
  int assemble(const ADVector& residual) override;
  int reduceImplicitLevel() override;
  void recoverExplicit() override;
  void getRHS(double* dst) override;
  void setSolution(const double* src) override;
  void expandSolution() override;
  void updateSize() override;
  void getCSR(CompressedRowMatrix& out, bool resize) override;

  std::unique_ptr<SubRRBlk> RR;
  std::unique_ptr<SubCOOBlk> RF;
  std::unique_ptr<SubCOOBlk> FR;
  std::unique_ptr<SubRRBlk> FF;
  int nRR = 0;
  int nFF = 0;
};
