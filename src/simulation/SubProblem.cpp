/*
 * Runs the Newton iteration of one time step for a model. newtonSolve checks the starting state,
 * then alternates solveAndUpdate and checkConvergence, which derived classes supply, until the
 * check passes, an update fails or an iteration limit is reached. linearSolve sets up and solves
 * the system held in residual; when that fails, the helpers around it translate residual rows into
 * a message noted for the step. Iteration counts live in the shared Statistics object, so the
 * printing and the failure paths depend on when the loop changes them.
 */
#include "simulation/SubProblem.h"

#include <algorithm>
#include <cmath>
#include <ostream>

#include "LinearSolvers/LinearSystem.h"
#include "core/ADUtils.h"
#include "core/Logger.h"
#include "core/Statistics.h"
#include "input/GlobalData.h"
#include "platform/PerformanceCounter.h"
#include "simulation/Model.h"
#include "simulation/ModelSetup.h"
#include "model/PropertyLayout.h"
#include "model/SimulationClock.h"
#include "model/StateSnapshot.h"
#include "simulation/StepFailure.h"
#include "model/UnknownSet.h"

// A running timer holds its total minus the reading at its start, so adding a later reading leaves
// the new total: 50 ticks started at 1000 become -950, and stopping at 1030 gives 80.
void switchTimer(int64_t& stop, int64_t& start) {
  const int64_t now = platform::queryPerformanceCounter();
  stop += now;
  start -= now;
}

SubProblem::SubProblem(Model* owner, int index, std::vector<std::vector<int>>* statuses, UnknownSet* set,
                       StateSnapshot* start)
    : model(owner), modelIndex(index), unknowns(set), stepStart(start), statusVectors(statuses) {
  Statistics& stats = Statistics::instance();
  loopTimer = stats.getTimer("CFL calc/TS init/IO");
  // Statistics is given the addresses of these members, so the object has to stay where it was
  // built; the deleted copy operations help to keep that true.
  stats.registerTimer(&discretizationTicks, "Discretization");
  stats.registerTimer(&implicitLevelTicks, "Implicit levels");
  stats.registerTimer(&propertyTicks, "Properties");
  stats.registerTimer(&newtonCheckTicks, "Newton check/update");
  stats.registerTimer(&factorizationTicks, "Linear factorization");
  stats.registerTimer(&linearSolutionTicks, "Linear solution");
  // Virtual dispatch does not reach derived classes during construction, so a derived readSettings
  // has to be called by the derived class itself.
  SubProblem::readSettings();
}

// Defined here because the unique_ptr needs the complete LinearSystem type, which the header only
// declares.
SubProblem::~SubProblem() = default;

void SubProblem::readSettings() {
  const GlobalData& g = getGlobalData();
  maxNewtonIterations = g.control.maxNewtonIterations;
  // One entry more than the iteration limit: a limit of 12 gives 13, matching the check of the
  // starting state plus one after each update. A negative limit counts as 0.
  tolerances.history.resize(static_cast<size_t>(std::max(maxNewtonIterations, 0)) + 1);
  tolerances.transportLimit = g.control.eps_RHS;
  tolerances.constraintLimit = g.control.eps_RHS;
  tolerances.wellLimit = g.control.eps_well;
  tolerances.secondTransportLimit = g.control.eps_RHS;
  tolerances.solidLimit = g.control.rxnTolerance2;
  tolerances.equilibriumLimit = g.control.rxnTolerance1;
  tolerances.phaseLimit = 1e-5;
}

// Settings are looked up by model index, and a list too short for this model yields 0 for that
// setting. The returned pointer is not owning; linearSystem keeps the object until the next call
// replaces it.
LinearSystem* SubProblem::createLinearSystem() {
  GlobalData& g = getGlobalData();
  const ControlInputData& c = g.control;
  const size_t i = static_cast<size_t>(modelIndex);
  const int code = i < c.LinearSolver.size() ? c.LinearSolver[i] : 0;
  const double tol = i < c.toleranceForLinearSolver.size() ? c.toleranceForLinearSolver[i] : 0.0;
  const int maxIt = i < c.maxIterationsForLinearSolver.size() ? c.maxIterationsForLinearSolver[i] : 0;
  const int restart = i < c.restartIterationsForLinearSolver.size() ? c.restartIterationsForLinearSolver[i] : 0;
  // Frees the old system before the new one is built, so that the two never take up memory
  // together.
  linearSystem.reset();
  linearSystem = ::createLinearSystem(code, tol, maxIt, restart, g.programDirectory, &g);
  return linearSystem.get();
}

// Tries the most specific cause first: a row with non-finite derivatives, then a mechanics row
// that depends on no unknown, and only then the solver's code with the worst residual.
std::string SubProblem::setupFailureCause(int code) const {
  const int row = firstNonFiniteDerivativeRow(residual, equationCount);
  if (row >= 0) return ": the derivatives of the " + describeRow(row) + " are not finite";
  const auto [first, count] = mechanicsRows();
  const int still = firstRowWithoutDerivatives(residual, first, count);
  if (still >= 0) return ": the " + describeRow(still) + " depends on no unknown";
  return " (code " + std::to_string(code) + largestResidualPlace() + ")";
}

// A linear failure has no row of its own; the cell row the system was
// furthest from balance in says where the run failed (any row without cells).
std::string SubProblem::largestResidualPlace() const {
  int row = -1;
  double largest = 0.0;
  const int all = std::min(equationCount, static_cast<int>(residual.size()));
  const int n = cellRows() > 0 ? std::min(cellRows(), all) : all;
  for (int i = 0; i < n; ++i) {
    const double v = std::fabs(residual[static_cast<size_t>(i)].val);
    // A NaN residual fails this comparison and is passed over, and if nothing exceeds zero the row
    // stays -1 and the text is empty.
    if (v > largest) largest = v, row = i;
  }
  return row < 0 ? std::string() : "; largest residual in the " + describeRow(row);
}

bool SubProblem::linearSolve() {
  if (!linearSystem) return false;
  startTimer(factorizationTicks);
  // Only a return value of 1 counts as success, here and for solve below.
  const int r = linearSystem->assemble(1, residual, nullptr);
  stopTimer(factorizationTicks);
  if (r != 1) {
    noteStepFailure("the linear system could not be set up" + setupFailureCause(r));
    return false;
  }
  int iterations = 0;
  startTimer(linearSolutionTicks);
  const int s = linearSystem->solve(&iterations);
  stopTimer(linearSolutionTicks);
  Statistics& stats = Statistics::instance();
  // Counted before the result is examined, so the iterations of a failed solve enter the totals
  // too.
  stats.lastLinearIterations = iterations;
  stats.linearIterations += iterations;
  if (s != 1) noteStepFailure("the linear solver failed (code " + std::to_string(s) + largestResidualPlace() + ")");
  return s == 1;
}

namespace {
// Only rows laid out as property rows (one per cell) carry saturations.
void refreshConductivity(GlobalData& g, const UnknownSet* set) {
  if (!set || set->blocks.empty()) return;
  const UnknownBlock& b = set->blocks[0];
  const PropertyLayout& L = propertyLayout();
  if (b.width != L.total || g.grid.nb < 0 || b.blockCount < static_cast<size_t>(g.grid.nb) ||
      b.values.size() < b.blockCount * static_cast<size_t>(b.width))
    return;
  refreshCellQuantities(g, &b.values[0], b.width, L.SAT, L.np);
}

std::ostream* jacobianLog() {
  const int index = getGlobalData().control.debugJacobian;
  return index < 0 ? nullptr : getLogger().namedLog(index);
}
}  // namespace

void SubProblem::dumpJacobian(const char* heading, double value) {
  if (std::ostream* os = jacobianLog()) {
    *os << heading << value << "\n";
    writeJacobianBlock(*os);
  }
}

void SubProblem::dumpJacobian(const char* heading, int value) {
  if (std::ostream* os = jacobianLog()) {
    *os << heading << value << "\n";
    writeJacobianBlock(*os);
  }
}

void SubProblem::writeJacobianBlock(std::ostream& os) {
  writeJacobianRows(os, residual);
  os << "\n";
  os.flush();
}

// Coupled geomechanics and reactions force one update, even if the starting residual already
// passes.
bool SubProblem::updatesAtLeastOnce() const {
  const GlobalData& g = getGlobalData();
  return g.coupledGeomechanics || g.reactions.rxnModel != 0;
}

bool SubProblem::newtonSolve(double dt) {
  GlobalData& g = getGlobalData();
  Statistics& stats = Statistics::instance();
  refreshConductivity(g, unknowns);
  clearStepFailure();
  // beginStep belongs to the first sequential pass only; later passes of the same step go on from
  // the state reached so far.
  if (stats.sequentialPasses == 0) beginStep();
  stats.printSeparator();
  int64_t idle = 0;
  int64_t& loop = loopTimer ? *loopTimer : idle;
  // The loop timer measures the time outside the solver work: it arrives running, is stopped here,
  // runs briefly for the output of each iteration and is started again before either return.
  stopTimer(loop);
  stepStartCheck = true;
  converged = checkConvergence(dt);
  stepStartCheck = false;
  // Overrides the result only after the check has run, since the first update needs the work done
  // in that check.
  if (updatesAtLeastOnce()) converged = false;
  dumpJacobian("Time = ", simulationClock().currentTime);
  stats.printNewtonIteration();
  int& count = stats.newtonIterations;
  count = 1;
  while (!converged && count <= maxNewtonIterations) {
    if (!solveAndUpdate(dt)) break;
    converged = checkConvergence(dt);
    startTimer(loop);
    stats.printNewtonIteration();
    if (g.control.outputFrequency == 3) model->writeNewtonOutput(count);
    dumpJacobian("Newton iteration = ", count);
    stopTimer(loop);
    if (stationaryCount > g.control.maxStationaryIterations) {
      logMsg(2) << "WARNING: Maximum number of stationary iterations exceeded!" << std::endl;
      break;
    }
    ++count;
  }
  startTimer(loop);
  if (!converged) {
    // Running out of iterations leaves count one past the limit, while a failed update leaves it
    // at the failing iteration; the minimum reports both correctly.
    count = std::min(count, maxNewtonIterations);
    // A cause already noted, for instance by linearSolve, is more precise and is kept.
    if (stepFailure().empty()) noteStepFailure(describeNonConvergence());
    return false;
  }
  // The loop condition is left with count one past the last update: convergence after 3 updates
  // leaves 4 and reports 3, and a starting state accepted at once reports 0.
  --count;
  acceptStep(dt);
  const double cfl = getMaxCfl();
  stats.stepCfl = cfl;
  stats.cflSum += cfl;
  if (g.reactions.rxnModel != 0) updateMinerals(g.reactions);
  stats.printStepSummary(simulationClock().currentTime, dt);
  return true;
}

// Mineral and salt state after a converged step, cell by cell, from the
// cells' rows now and at the step start.
void SubProblem::updateMinerals(ReactionData& reactions) {
  if (!unknowns || !stepStart || unknowns->blocks.empty() || stepStart->buffers.empty()) return;
  const UnknownBlock& b = unknowns->blocks[0];
  const double* old = stepStart->wholeRows(0).values.data;
  for (size_t c = 0; old && c < b.blockCount; ++c)
    reactions.updateMinerals(b.values.begin + c * b.width, old + c * b.width, static_cast<int>(c));
}

// Derivatives are stored in blocks of four columns, so column 6 is entry 2 of block 1. The entry
// pointer only moves forward, which requires blocks in ascending order; columns without an entry
// print as 0.
std::ostream& writeDerivativeRow(std::ostream& os, const DerivList& list, int64_t width) {
  os << "[ ";
  const DerivEntry* e = list.begin;
  for (int64_t j = 0; j < width; ++j) {
    const int64_t b = j >> 2;
    while (e != list.end() && e->block < b) ++e;
    printScientific(os, (e != list.end() && e->block == b) ? e->d[j & 3] : 0.0);
    os << ' ';
  }
  os << "]";
  return os;
}

std::ostream& writeJacobianRows(std::ostream& os, const ADVector& v) {
  // The width is shared by all rows and ends at the last nonzero column found: a final block 2
  // whose last nonzero is entry 1 gives 4 * 2 + 1 + 1 = 10.
  int64_t width = 1;
  for (size_t i = 0; i < v.size(); ++i) {
    const DerivList& d = v[i].derivs;
    if (d.empty()) continue;
    const DerivEntry& last = *(d.end() - 1);
    int k = 0;
    for (int m = 3; m >= 1; --m)
      if (last.d[m] != 0.0) {
        k = m;
        break;
      }
    width = std::max(width, 4 * last.block + k + 1);
  }
  for (size_t i = 0; i < v.size(); ++i) {
    const DerivList& d = v[i].derivs;
    // Rows without derivatives are left out, so a printed line's position need not be its row
    // number.
    if (d.empty()) continue;
    os << "[ " << v[i].val << " ]   ";
    writeDerivativeRow(os, d, width);
    os << "\n";
  }
  return os;
}
