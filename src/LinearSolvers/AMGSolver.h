#pragma once
// Mechanics-block solver over AMG1R5_1990: a general compressed-row matrix
// converted to rows with the diagonal first and tiny entries (|a| <= 1e-16)
// dropped, solved by BiCGSTAB-accelerated V-cycles to a tolerance relative
// to the right-hand side: 1e-12 alone, or what the outer GMRES it serves
// needs (a flexible GMRES takes an inexact inner solve; solving far below
// the outer tolerance cost most of a coupled run): a hundred times the
// outer tolerance, at most 1e-2. Rows with a negative
// diagonal are negated, row 0 doubled. The rows are coarsened as three
// unknowns per node (the displacements): coarsened as one scalar system, the
// 5,000-cell poroelastic deck's mechanics diverged. Arrays sized at the first set-up,
// grown when a later matrix is larger.
#include <vector>

#include "LinearSolvers/Amg1r5Arguments.h"
#include "LinearSolvers/LinearSolver.h"

class AMGSolver : public Preconditioner {
 public:
  // outerTolerance: of the GMRES this solver preconditions; 0 for 1e-12.
  explicit AMGSolver(double outerTolerance = 0.0);
  // The inner tolerance for an outer one.
  static double innerTolerance(double outerTolerance);

  // Set up from the matrix (the preconditioners' default set-up does nothing).
  int setup(BlockMatrix& A, const std::vector<bool>&) override { return setupMatrix(A); }
  int setupMatrix(BlockMatrix& A) override;
  int setupCSR(const CompressedRowMatrix& csr) override;
  int apply(const MV_Vector_double& in, MV_Vector_double& out) override;

  Amg1r5Arguments args;
};
