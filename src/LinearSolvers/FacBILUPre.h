#pragma once
// Solver of the facility block (a SysFFJwrapper, one part per well): each
// well is solved alone by GMRES (restart min(n, 100), at most n iterations,
// tolerance 1e-9) right-preconditioned by a block ILU of its own part: BILU0
// for a standard well's cell block, GenWellBILUPre for a multisegment well.
// A well that misses the tolerance keeps its last iterate and is logged.
#include <memory>
#include <vector>

#include "LinearSolvers/FlexibleGmres.h"
#include "LinearSolvers/LinearSolver.h"

class SysFFJwrapper;

class FacBILUPre : public Preconditioner {
 public:
  // 0, or -1 when a well's factorisation broke down (all wells are set up).
  int setup(BlockMatrix& A, const std::vector<bool>& partChanged) override;
  int setupMatrix(BlockMatrix&) override { return 0; }
  int apply(const MV_Vector_double& in, MV_Vector_double& out) override;
  // Rebuilds the solver list when the number of parts changed; true then.
  bool buildSolvers();
  size_t bytes() const override;

  int facilityCount = -1;
  SysFFJwrapper* facilities = nullptr;
  std::vector<std::unique_ptr<Preconditioner>> solvers;
  GmresWorkspace workspace;
};
