#include "LinearSolvers/BlkGMRESSolverMP.h"

#include <algorithm>
#include <cassert>
#include <memory>

#include "LinearSolvers/BlockMatrixWrapper.h"
#include "LinearSolvers/LinearSystem.h"
#include "LinearSolvers/ResFacBILUPre.h"
#include "LinearSolvers/SeqPrecond.h"
#include "LinearSolvers/SubRRBlk.h"
#include "LinearSolvers/TrueIMPESPre.h"
#include "core/Fatal.h"
#include "core/Logger.h"

namespace {
// What a preconditioner may be built from: the reservoir block of the first
// set-up (null when the matrix has none) and the run's input.
struct PreconditionerContext {
  const SubRRBlk* reservoir;
  GlobalData* globalData;
  int solverId;
  double tolerance;  // of the GMRES the preconditioner serves
};
using PreconditionerMaker = std::unique_ptr<LinearSolver> (*)(const PreconditionerContext&);

template <int FirstStage, int SecondStage, bool EliminateWells>
std::unique_ptr<LinearSolver> makeCpr(const PreconditionerContext& c) {
  assert(c.reservoir != nullptr && "pRRJ != NULL");
  const SubRRBlk& r = *c.reservoir;
  return std::make_unique<TrueIMPESPre>(r.nCells, r.nPrimary, r.adjacency, c.globalData, FirstStage, SecondStage,
                                        EliminateWells);
}

std::unique_ptr<LinearSolver> makeCoupled(const PreconditionerContext& c) {
  assert(c.reservoir != nullptr && "pRRJ != NULL");
  const SubRRBlk& r = *c.reservoir;
  return std::make_unique<SeqPrecond>(c.solverId, r.nCells, r.nPrimary, r.adjacency, c.globalData, c.tolerance);
}

// Preconditioner kind -> constructor. Kind 8 asks for a first stage that
// the CPR preconditioner refuses.
struct PreconditionerEntry {
  int kind;
  PreconditionerMaker make;
};
const PreconditionerEntry kPreconditioners[] = {
    {0, [](const PreconditionerContext&) { return std::unique_ptr<LinearSolver>(std::make_unique<IdentityPre>()); }},
    {1, [](const PreconditionerContext&) {
       return std::unique_ptr<LinearSolver>(std::make_unique<ResFacBILUPre>(0, true));
     }},
    {2, makeCpr<1, 0, false>},
    {3, makeCpr<2, 0, false>},
    {4, [](const PreconditionerContext&) {
       return std::unique_ptr<LinearSolver>(std::make_unique<ResFacBILUPre>(1, true));
     }},
    {5, makeCpr<1, 1, false>},
    {6, makeCpr<2, 1, false>},
    {7, makeCpr<3, 0, true>},
    {9, makeCoupled},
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
  if (restart < 1) fatalError(1, "LINEAR keyword: the GMRES restart length must be at least 1. Exit...\n");
  workspace.reserve(restart);
}

void BlkGMRESSolverMP::createPreconditioner() {
  const PreconditionerContext context{static_cast<const SubRRBlk*>(wrapper->partBlock(RESERVOIR)), globalData,
                                      solverId, getReal(PARAM_TOLERANCE)};
  preconditioner = findPreconditioner(preconditionerKind)->make(context);
  // The flow preconditioners know nothing of the mechanics rows: with them,
  // the flow part is preconditioned as chosen and the mechanics part by the
  // AMG stage, in the coupled preconditioner's sweep. A direct mechanics
  // stage would make the default solver's cost grow far faster than the
  // mesh (a 5,000-cell box: 60 s against 2 s).
  if (preconditionerKind != 9 && wrapper->partBlock(GEOMECHANICS))
    preconditioner = std::make_unique<SeqPrecond>(std::move(preconditioner), globalData, context.tolerance);
}

int BlkGMRESSolverMP::setup(BlockMatrix& A, const std::vector<bool>& partChanged) {
  assert(A.getMatType() == WRAPPER_BLOCK && "A->getMatType() == WRAPPER_BLOCK");
  wrapper = static_cast<BlockMatrixWrapper*>(&A);
  matrix = &A;
  if (!preconditioner) createPreconditioner();
  const int result = preconditioner->setup(A, partChanged);
  if (result != 0) iterations = 0;
  return result;
}

size_t BlkGMRESSolverMP::bytes() const {
  return workspace.bytes() + (preconditioner ? preconditioner->bytes() : 0);
}

int BlkGMRESSolverMP::apply(const MV_Vector_double& b, MV_Vector_double& x) {
  const double tolerance = getReal(PARAM_TOLERANCE);
  iterations = getInt(PARAM_MAX_ITERATIONS);
  const int m = getInt(PARAM_RESTART);
  double reached = tolerance;
  // The CPR's residual after its pressure stage lives within one
  // application, while GMRES's w is free (each product with an application's
  // result writes w afresh): it is formed in w rather than beside it.
  auto* cpr = dynamic_cast<TrueIMPESPre*>(preconditioner.get());
  if (cpr) {
    workspace.w.newsize(b.size);
    cpr->residualAfterPressure.view(workspace.w.data, b.size);
  }
  int status = flexibleGmres(*wrapper, x, b, *preconditioner, workspace, m, iterations, reached);
  // A stalled coupled solve is repeated once with the mechanics solved
  // directly (see SeqPrecond::useDirectMechanics).
  auto* coupled = dynamic_cast<SeqPrecond*>(preconditioner.get());
  if ((status == GMRES_NOT_CONVERGED || (status != GMRES_NOT_FINITE && reached > tolerance)) && coupled &&
      coupled->useDirectMechanics(*wrapper)) {
    logMsg(1) << "\nThe mechanics' AMG stage did not converge: the mechanics are solved directly from now on.\n";
    std::fill(x.data, x.data + x.size, 0.0);
    iterations = getInt(PARAM_MAX_ITERATIONS);
    reached = tolerance;
    status = flexibleGmres(*wrapper, x, b, *preconditioner, workspace, m, iterations, reached);
  }
  if (cpr) cpr->residualAfterPressure.view(nullptr, 0);
  workspace.releaseBasis();
  if (status == GMRES_NOT_FINITE) {
    iterations = 0;
    return 1;
  }
  if (status == GMRES_NOT_CONVERGED || reached > tolerance)
    logMsg(1) << "\nWARNING: GMRES not converged, please increase value "
              << "for the number of iterations before restarting!\n";
  return 0;
}
