#pragma once
// Mechanics-block solver over SAMG: a system of three unknowns per node,
// converted to rows with the diagonal first and tiny entries (|a| <= 1e-16)
// dropped, rows with a negative diagonal negated; unknown-based coarsening
// (IU: unknown within its node, IP: node), iterated until the residual is
// reduced by EPS (at most kMaxIterations accelerated V-cycles). Arrays
// sized at the first set-up, grown when a later matrix is larger.
// Complexity averages printed at the end.
#include <vector>

#include "LinearSolvers/LinearSolver.h"
#include "LinearSolvers/SamgArguments.h"

class SAMGSolver : public Preconditioner {
 public:
  SAMGSolver();
  ~SAMGSolver() override;

  // Set up from the matrix (the preconditioners' default set-up does nothing).
  int setup(BlockMatrix& A, const std::vector<bool>&) override { return setupMatrix(A); }
  int setupMatrix(BlockMatrix& A) override;
  int setupCSR(const CompressedRowMatrix& csr) override;
  int apply(const MV_Vector_double& in, MV_Vector_double& out) override;

  static constexpr int kMaxIterations = 100;
  SamgArguments args;
  int csrRows = 0, csrNonZeros = 0;  // of the last matrix set up
};
