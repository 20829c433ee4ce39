#include "LinearSolvers/BlkGMRESSolverMP.h"

#include <cassert>
#include <memory>

#include "LinearSolvers/BlockMatrixWrapper.h"
#include "LinearSolvers/ResFacBILUPre.h"
#include "core/Fatal.h"
#include "core/Logger.h"

namespace {
using PreconditionerMaker = std::unique_ptr<LinearSolver> (*)();

// Preconditioner kind -> constructor. Kinds 2, 3, 5, 6, 7 (CPR with AMG, SAMG
// or nested factorisation) and 9 (coupled flow-mechanics) have no constructor
// yet; kind 8 asks for a first stage that the CPR preconditioner refuses.
struct PreconditionerEntry {
  int kind;
  PreconditionerMaker make;
};
const PreconditionerEntry kPreconditioners[] = {
    {0, [] { return std::unique_ptr<LinearSolver>(std::make_unique<IdentityPre>()); }},
    {1, [] { return std::unique_ptr<LinearSolver>(std::make_unique<ResFacBILUPre>(0, true)); }},
    {4, [] { return std::unique_ptr<LinearSolver>(std::make_unique<ResFacBILUPre>(1, true)); }},
};

const PreconditionerEntry* findPreconditioner(int kind) {
  for (const PreconditionerEntry& e : kPreconditioners)
    if (e.kind == kind) return &e;
  return nullptr;
}
}  // namespace

BlkGMRESSolverMP::BlkGMRESSolverMP(int id, int kind, double tolerance, int maxIterations, int restart,
                                   GlobalData* global)
    : BlockSolver(kind, tolerance, maxIterations), globalData(global), solverId(id) {
  setInt(PARAM_RESTART, restart);
  if (kind == 8) fatalError(1, "Illegal first-stage preconditioner choice in TrueIMPESPre\n");
  if (kind < 0 || kind > 9) fatalError(1, "Wrong preconditioner choice for BlockGMRESSolver\n");
  if (!findPreconditioner(kind))
    fatalError(1, "The preconditioner of this LINEAR choice is not available yet; use GMRES_BILU0, "
                  "GMRES_BILU1 or SUPERLU. Exit...\n");
  if (restart < 1) fatalError(1, "LINEAR keyword: the GMRES restart length must be at least 1. Exit...\n");
  workspace.reserve(restart);
}

void BlkGMRESSolverMP::createPreconditioner() { preconditioner = findPreconditioner(preconditionerKind)->make(); }

int BlkGMRESSolverMP::setup(BlockMatrix& A, const std::vector<bool>& partChanged) {
  assert(A.getMatType() == WRAPPER_BLOCK && "A->getMatType() == WRAPPER_BLOCK");
  wrapper = static_cast<BlockMatrixWrapper*>(&A);
  matrix = &A;
  if (!preconditioner) createPreconditioner();
  const int result = preconditioner->setup(A, partChanged);
  if (result != 0) iterations = 0;
  return result;
}

int BlkGMRESSolverMP::apply(const MV_Vector_double& b, MV_Vector_double& x) {
  const double tolerance = getReal(PARAM_TOLERANCE);
  iterations = getInt(PARAM_MAX_ITERATIONS);
  const int m = getInt(PARAM_RESTART);
  double reached = tolerance;
  const int status = flexibleGmres(*wrapper, x, b, *preconditioner, workspace, m, iterations, reached);
  if (status == GMRES_NOT_FINITE) {
    iterations = 0;
    return 1;
  }
  if (status == GMRES_NOT_CONVERGED || reached > tolerance)
    logMsg(1) << "\nWARNING: GMRES not converged, please increase value "
              << "for the number of iterations before restarting!\n";
  return 0;
}
