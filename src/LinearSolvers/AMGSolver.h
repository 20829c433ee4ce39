#pragma once
// Mechanics-block solver over AMG1R5_1990: a general compressed-row matrix
// converted to rows with the diagonal first and tiny entries (|a| <= 1e-16)
// dropped, solved by BiCGSTAB-accelerated V-cycles to 1e-12. Rows with a
// negative diagonal are negated, row 0 doubled. Arrays sized at the first
// set-up, grown when a later matrix is larger.
#include "LinearSolvers/Amg1r5Arguments.h"
#include "LinearSolvers/LinearSolver.h"

class AMGSolver : public Preconditioner {
 public:
  AMGSolver();

  int setupMatrix(BlockMatrix& A) override;
  int setupCSR(const CompressedRowMatrix& csr) override;
  int apply(const MV_Vector_double& in, MV_Vector_double& out) override;

  Amg1r5Arguments args;
};
