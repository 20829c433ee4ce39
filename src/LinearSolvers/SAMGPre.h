#pragma once
// Pressure stage of the CPR preconditioner over SAMG: the negated pressure
// matrix (diagonal first in every row), rows with a negative diagonal
// negated. A full set-up (ISWTCH 41) when the system changed size or at the
// first Newton iteration of a step, else the values are refreshed on the kept
// splitting (31); every later application only solves (11). The complexity
// averages of the full set-ups are printed when the stage is destroyed.
#include "LinearSolvers/LinearSolver.h"
#include "LinearSolvers/SamgArguments.h"

class SAMGPre : public Preconditioner {
 public:
  // Arrays from the estimates (cell count, cells + connections) with a tenth
  // in reserve; they grow when a system exceeds them.
  SAMGPre(int estimatedRows, int estimatedNonZeros);
  ~SAMGPre() override;

  int setupMatrix(BlockMatrix& A) override;
  int setupCSR(const CompressedRowMatrix& csr) override;
  int apply(const MV_Vector_double& in, MV_Vector_double& out) override;

  SamgArguments args;
};
