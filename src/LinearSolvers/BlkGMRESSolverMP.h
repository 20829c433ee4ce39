#pragma once
// Krylov solver of the block linear system: restarted flexible GMRES on the
// reduced system of a BlockMatrixWrapper, from x = 0, with one preconditioner
// chosen by kind (table in the source) and built at the first set-up, when the
// reservoir block exists. Settings from its parameters: PARAM_TOLERANCE
// (relative to |b|), PARAM_MAX_ITERATIONS, PARAM_RESTART.
#include "LinearSolvers/FlexibleGmres.h"
#include "LinearSolvers/LinearSolver.h"

class BlockMatrixWrapper;
class GlobalData;

class BlkGMRESSolverMP : public BlockSolver {
 public:
  // Refuses (status 1) a kind it cannot build and a restart below 1.
  BlkGMRESSolverMP(int solverId, int preconditionerKind, double tolerance, int maxIterations, int restart,
                   GlobalData* globalData);

  // 0, or the preconditioner's failure (the iteration count is then 0).
  int setup(BlockMatrix& A, const std::vector<bool>& partChanged) override;
  // 0, converged or not (a warning names a miss); 1 when the residual is
  // not a finite number, so that the Newton step is cut.
  int apply(const MV_Vector_double& b, MV_Vector_double& x) override;
  void createPreconditioner();
  size_t bytes() const override;
  size_t untouchedBytes() const override { return preconditioner ? preconditioner->untouchedBytes() : 0; }

  BlockMatrixWrapper* wrapper = nullptr;
  GmresWorkspace workspace;
  GlobalData* globalData;
  int solverId;
};
