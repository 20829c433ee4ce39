#include "simulation/FlowTransportProblem.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <ios>
#include <malloc.h>
#include <sstream>
#include <typeinfo>

#include "LinearSolvers/LinearSystem.h"
#include "core/Fatal.h"
#include "core/Logger.h"
#include "core/Statistics.h"
#include "geomechanics/model/GeomechanicalDataSet.h"
#include "geomechanics/solver/GeomechanicsSolver.h"
#include "input/GlobalData.h"
#include "reservoir/NonlinearFormulation.h"
#include "reservoir/FlowReservoirModule.h"
#include "reservoir/ReservoirModule.h"
#include "simulation/AimController.h"
#include "simulation/Model.h"
#include "model/PropertyLayout.h"
#include "simulation/SectionSwitch.h"
#include "model/SimulationClock.h"
#include "model/StateSnapshot.h"
#include "simulation/StepFailure.h"
#include "model/UnknownSet.h"
#include "wells/FacilityManager.h"
#include "wells/Well.h"

namespace {
// Kind-1 rows of the reservoir: its links when they carry an unknown.
int reservoirLinkRows(const ReservoirModule& r) { return r.valuesPerLink != 0 ? r.linkCount : 0; }
}  // namespace

FlowTransportProblem::FlowTransportProblem(Model* m, int index, std::vector<std::vector<int>>* statuses,
                                           UnknownSet* set, StateSnapshot* start, NonlinearFormulation* f,
                                           ReservoirModule* r, FacilityManager* fm, GeomechanicsSolver* geo,
                                           GeomechanicsState* geoState, AimController* controller)
    : SubProblem(m, index, statuses, set, start),
      formulation(f),
      reservoir(r),
      facilities(fm),
      geomechanics(geo),
      geomechanicsState(geoState),
      aim(controller) {
  FlowTransportProblem::readSettings();
}

GeomechanicsSolver* FlowTransportProblem::coupledGeomechanics() const {
  return geomechanics && !getGlobalData().sequentialGeomechanics ? geomechanics : nullptr;
}

void FlowTransportProblem::readSettings() {
  SubProblem::readSettings();
  const ControlInputData& c = getGlobalData().control;
  if (reservoir) reservoir->changeTracker.setLimits(c.dp_max, c.ds_max, c.dx_max);
  if (facilities) facilities->setChangeLimits(c.facility_dp_max, c.facility_ds_max, c.facility_dx_max);
}

void FlowTransportProblem::setupSystem() {
  facilities->countUnknowns();
  GeomechanicsSolver* geo = coupledGeomechanics();
  if (geo) {
    int counter = reservoir->valueCount + facilities->unknownCount;
    geo->assignUnknownOffsets(counter);
  }
  linearSystem->setup(reservoir, facilities, geo, aim, *unknowns);
  facilities->createHandlers(*linearSystem, *unknowns);
  linearSystem->addBlockSolver(FACILITIES, 4);
  equationCount = reservoir->valueCount + facilities->unknownCount + (geo ? geo->valueCount : 0);
  residual.assign(static_cast<size_t>(equationCount), ADScalar(0.0));
  scale.assign(static_cast<size_t>(equationCount), 0.0);
}

void FlowTransportProblem::copyGeomechanicsIndicesOut() {
  GeomechanicsSolver* geo = coupledGeomechanics();
  if (!geo || !statusVectors || statusVectors->size() < 2) return;
  std::vector<int>& k0 = (*statusVectors)[0];
  std::vector<int>& k1 = (*statusVectors)[1];
  const size_t a = static_cast<size_t>(reservoir->blockCount + facilities->blockCount);
  const size_t b = static_cast<size_t>(reservoirLinkRows(*reservoir) + facilities->linkCount);
  if (k0.size() < a + static_cast<size_t>(geo->blockCount)) k0.resize(a + geo->blockCount, 0);
  if (k1.size() < b + geo->linkIndexMap.size()) k1.resize(b + geo->linkIndexMap.size(), 0);
  geo->copyIndicesOut(k0.data() + a, k1.data() + b);
}

void FlowTransportProblem::resetSystem() {
  setupSystem();
  facilities->gatherIndices(*statusVectors);
  copyGeomechanicsIndicesOut();
  unknowns->applyStatusChanges(*statusVectors);
}

void FlowTransportProblem::assemble(double dt) { assembleTerms(dt, true, true); }

void FlowTransportProblem::assembleTerms(double dt, bool controls, bool jacobian) {
  GlobalData& g = getGlobalData();
  startTimer(discretizationTicks);
  bool restart = false, switched = false;
  for (Well* w : facilities->wellList())
    if (controls && w && w->hasPerforations()) {
      const int before = w->currentControl;
      w->checkControl();
      switched = switched || w->currentControl != before;
      restart = restart || w->restartWanted();
    }
  if (restart) restartFromStepStart();
  if (switched) forgetResidualHistory();
  logMsg(0).setFloatFormat(std::ios_base::scientific, 12);
  reservoir->assembleCellTerms(residual, scale);
  // The mechanics' transmissibilities and poroelastic terms once its state is set.
  if ((g.coupledGeomechanics || g.sequentialGeomechanics) && g.geomechanicsSolver && g.geomechanicalDataSet &&
      g.geomechanicalDataSet->stateRestored) {
    g.geomechanicsSolver->updateTransmissibilities(*unknowns);
    g.geomechanicsSolver->computePoroelasticTerms(*unknowns);
  }
  switchTimer(discretizationTicks, implicitLevelTicks);
  aim->freezeCells();
  switchTimer(implicitLevelTicks, discretizationTicks);
  if (jacobian || !reservoir->assembleConnectionFluxValues(residual, scale, dt))
    reservoir->assembleConnectionFluxes(residual, scale, dt);
  facilities->assembleWells(residual, scale, dt, aim->table());
  if (GeomechanicsSolver* geo = coupledGeomechanics()) {
    geo->assemble();
    geo->fillGlobalSystem(formulation, residual, scale, dt, aim->table());
  }
  if (g.reactions.neqr > 0) reservoir->applyERAMatrix(residual, scale);
  // The dump writes the rows' lists: the dense blocks go into them first.
  if (g.control.debugJacobian >= 0) {
    reservoir->residualBlocks.moveIntoRows(residual.begin, reservoir->cellAdjacency, unknowns->blocks[0]);
    reservoir->nodeCouplings.moveIntoRows(residual.begin, propertyLayout().cellRowCount);
    if (GeomechanicsSolver* geo = coupledGeomechanics()) geo->moveBlocksIntoRows(residual);
  }
  dumpJacobian("Time = ", simulationClock().currentTime);
  switchTimer(discretizationTicks, implicitLevelTicks);
  aim->restoreCells();
  stopTimer(implicitLevelTicks);
}

double FlowTransportProblem::getMaxCfl() { return aim ? aim->maxCfl : 0.0; }

bool FlowTransportProblem::solveAndUpdate(double) {
  const double tr = Statistics::instance().residualTR;
  if (nonFiniteResidual) return false;
  if (!std::isfinite(tr)) {
    noteStepFailure("the residual norm is not finite");
    logMsg(2) << "Infinite (abnormal) residual norm!\n";
    return false;
  }
  if (!linearSolve()) {
    logMsg(2) << "Linear system failed!\n";
    return false;
  }
  startTimer(newtonCheckTicks);
  if (formulation->dampingOn) formulation->stepFactor = std::max(0.6, 0.95 * formulation->stepFactor);
  const double* solution = linearSystem->rhs.data();
  formulation->holdSinglePhaseLabels = true;
  const int updated = reservoir->applyNewtonUpdate(solution);
  formulation->holdSinglePhaseLabels = false;
  if (updated == -1) {
    const GlobalData& g = getGlobalData();
    const int cell = reservoir->badStatusCell;
    if (reservoir->badUpdateCell >= 0 || cell < 0)
      noteStepFailure("the Newton update gave cell " + cellPlace(g, reservoir->badUpdateCell) +
                      (reservoir->badUpdatePoreVolume
                           ? " a pressure at which its pore volume is not positive (ROCK: it vanishes at " +
                                 messageNumber(g.grid.rock.vanishingPressure()) + " bar and below)"
                           : " a non-finite or negative pressure or temperature"));
    else if (Statistics::instance().lastUnresolvedCell == cell)
      noteStepFailure("the stability test of cell " + cellPlace(g, cell) + " did not converge in " +
                      std::to_string(g.fluid.eosMaxIterations) + " iterations (EOS item 4)");
    else
      noteStepFailure("the phase state of cell " + cellPlace(g, cell) + " could not be determined");
    stopTimer(newtonCheckTicks);
    return false;
  }
  const int r = facilities->applyNewtonUpdate(solution);
  if (r != 0) facilities->gatherIndices(*statusVectors);
  if (r < 0) {
    logMsg(1) << "Facility update error!" << std::endl;
    noteStepFailure("the wells' Newton update failed");
  }
  if (GeomechanicsSolver* geo = coupledGeomechanics()) {
    const int m = geo->applyNewtonUpdate(solution);
    if (m == -1) {
      logMsg(1) << "Geomechanics update error!" << std::endl;
      stopTimer(newtonCheckTicks);
      return false;
    }
    if (m == 1) copyGeomechanicsIndicesOut();
  }
  unknowns->applyStatusChanges(*statusVectors);
  switchTimer(newtonCheckTicks, propertyTicks);
  reservoir->updateProperties(aim, reservoir->blockCount);
  stopTimer(propertyTicks);
  return true;
}

void FlowTransportProblem::beginStepWith(bool save, bool resetFacilityFailures) {
  if (converged) {
    if (save) stepStart->save(*unknowns);
    if (aim->selectImplicitCells() && linearSystem) linearSystem->partChanged[RESERVOIR] = true;
  } else {
    stepStart->restore(*unknowns);
    syncNumbering();
  }
  // Single-phase labels change here only, from the step's starting state:
  // within the step's iterations they hold.
  if (reservoir->relabelSinglePhaseCells()) unknowns->applyStatusChanges(*statusVectors);
  formulation->beginStep();
  formulation->dampingOn = false;
  formulation->stepFactor = 1.0;
  stationaryCount = 0;
  if (resetFacilityFailures) facilityFailureCount = 0;
  facilitySolverThreshold = getGlobalData().control.epsToUseFacilitySolver;
}

// With the mechanics solved apart, the model saved the step's start before
// its first pass took the mechanics' pore volumes: the content the step
// starts from is the one the last step ended with.
void FlowTransportProblem::beginStep() {
  const GlobalData& g = getGlobalData();
  beginStepWith(!(g.sequentialGeomechanics && !g.coupledGeomechanics), true);
}
void FlowProblem::beginStep() { beginStepWith(false, true); }
void TransportProblem::beginStep() { beginStepWith(false, false); }

void FlowTransportProblem::syncNumbering() {
  for (size_t k = 0; k < unknowns->blocks.size() && k < statusVectors->size(); ++k) {
    const UnknownBlock& b = unknowns->blocks[k];
    std::vector<int>& list = (*statusVectors)[k];
    if (list.size() < b.blockCount) list.resize(b.blockCount, 0);
    std::copy_n(b.status.begin(), b.blockCount, list.begin());
  }
  reservoir->updateProperties(nullptr, reservoir->blockCount);
  facilities->scatterIndices(*statusVectors);
  facilities->restoreStates(false);
  if (GeomechanicsSolver* geo = coupledGeomechanics()) {
    const size_t a = static_cast<size_t>(reservoir->blockCount + facilities->blockCount);
    const size_t b = static_cast<size_t>(reservoirLinkRows(*reservoir) + facilities->linkCount);
    std::vector<int>& k0 = (*statusVectors)[0];
    std::vector<int>& k1 = (*statusVectors)[1];
    if (k0.size() >= a + geo->blockCount && k1.size() >= b + geo->linkIndexMap.size())
      geo->copyIndicesIn(k0.data() + a, k1.data() + b);
    if (geomechanicsState) geo->restoreState(*geomechanicsState);
  }
}

// A control switch changes the well's equations: the residuals of the
// iterations before it are those of another system, and a switch back to a
// control the step left repeats them (the same control from nearly the same
// state). Taken for a stall, that turned damping on, and the step factor,
// shrinking to 0.6, left the rest of the step converging linearly.
void FlowTransportProblem::forgetResidualHistory() {
  const size_t k = static_cast<size_t>(std::max(Statistics::instance().newtonIterations, 0));
  for (size_t j = 0; j < k && j < tolerances.history.size(); ++j) tolerances.history[j] = ResidualHistoryEntry{};
}

// Cells and wells back to the step's start, each well under the control in
// force. Fully coupled only: a sequential half begun again alone would leave
// the other half's state behind.
void FlowTransportProblem::restartFromStepStart() {
  if (typeid(*this) != typeid(FlowTransportProblem)) return;
  for (Well* w : facilities->wellList())
    if (w && w->hasPerforations()) w->keepControlThroughRestore();
  converged = false;
  beginStepWith(false, false);
  logMsg(2) << "The step's iterations begin again from its start with the wells' new controls\n";
}

void FlowTransportProblem::acceptStep(double dt) {
  // The halves of the sequential scheme hand their states to each other:
  // only the coupled problem's balances are the reservoir's own.
  if (typeid(*this) == typeid(FlowTransportProblem)) reservoir->keepLeftovers(residual);
  reservoir->reportInterfaceValues(aim->table(), aim->tableWidth, dt);
  aim->printStepSummary();
  reservoir->reportLargestChanges();
  checkWellControlSwitch(*facilities);
  if (!memoryReported) reportMemoryPerCell();
}

// The transport half ends each pass at a state the step may be accepted
// with. Each cell keeps, for every component, what its balance with the
// split fluxes and the wells' perforations leaves unplaced (the solved
// balances' converged residual, the others' mismatch with the pressure
// step), for its next step to start from: the cells' content plus what they
// owe then changes by exactly what the wells report, whatever the
// tolerances. Where a well's report differs from what its perforations took
// (its node balances' remainder, rates held from the flow step), the
// difference is owed back to its perforated cells, each by its share.
void TransportProblem::keepRemainders(double dt) {
  std::vector<double>& R = remainders_;
  if (!reservoir->balanceRemainders(dt, R)) return;
  const size_t nc = static_cast<size_t>(propertyLayout().nc);
  const size_t cells = static_cast<size_t>(reservoir->blockCount);
  takenSums_.resize(nc);
  takenWeights_.resize(nc);
  reported_.resize(nc);
  for (Well* w : facilities->wellList()) {
    if (!w || !w->hasPerforations()) continue;
    const size_t n = static_cast<size_t>(w->perforationCount());
    perforationRates_.resize(n * nc);
    std::fill(takenSums_.begin(), takenSums_.end(), 0.0);
    std::fill(takenWeights_.begin(), takenWeights_.end(), 0.0);
    for (size_t i = 0; i < n; ++i) {
      w->appliedPerforationRates(static_cast<int>(i), &perforationRates_[i * nc]);
      for (size_t c = 0; c < nc; ++c) {
        takenSums_[c] += perforationRates_[i * nc + c];
        takenWeights_[c] += std::fabs(perforationRates_[i * nc + c]);
      }
    }
    const bool reported = w->reportedComponentRates(reported_.data());
    for (size_t i = 0; i < n; ++i) {
      const int cell = w->perforationCells[i];
      if (cell < 0 || static_cast<size_t>(cell) >= cells) continue;
      for (size_t c = 0; c < nc; ++c) {
        double taken = perforationRates_[i * nc + c];
        if (reported) {
          const double share = takenWeights_[c] > 0.0 ? std::fabs(taken) / takenWeights_[c] : i == 0 ? 1.0 : 0.0;
          taken -= (takenSums_[c] - reported_[c]) * share;
        }
        R[static_cast<size_t>(cell) * nc + c] -= dt * taken;
      }
    }
  }
  reservoir->carryRemainders(R);
}

void TransportProblem::acceptStep(double dt) {
  // Closing the list, its remainders count only for the pass that converges.
  if (!model->closesSequentialStep) keepRemainders(dt);
  FlowTransportProblem::acceptStep(dt);
}

namespace {
// AD values with their list headers, spare slots included, and the storage of
// their lists; heapLists counts the lists with storage outside an arena (each
// its own heap block).
size_t adBytes(const ADVector& v, size_t& listBytes, size_t& heapLists) {
  listBytes = heapLists = 0;
  for (const ADScalar* x = v.begin; x != v.capEnd; ++x) {
    listBytes += x->derivs.capacity() * sizeof(DerivEntry);
    if (x->derivs.begin && !derivArenaHolds(x->derivs.begin)) ++heapLists;
  }
  return v.capacity() * sizeof(ADScalar) + listBytes;
}
}  // namespace

void FlowTransportProblem::reportMemoryPerCell() {
  memoryReported = true;
  const int nb = reservoir->blockCount;
  if (nb <= 0 || unknowns->blocks.empty()) return;
  const GlobalData& g = getGlobalData();
  size_t rowLists = 0, residualLists = 0, rowHeapLists = 0, residualHeapLists = 0, lists = 0, heapLists = 0;
  const size_t rows = adBytes(unknowns->blocks[0].values, rowLists, rowHeapLists);
  const size_t rowsResidual = adBytes(residual, residualLists, residualHeapLists);
  const size_t blocks = reservoir->residualBlocks.bytes();
  size_t start = 0;
  if (stepStart) start = stepStart->bytes();
  const size_t connections = g.grid.connections.capacity() * sizeof(ConnectionFluxStencil);
  const size_t neighbours = reservoir->gridBytes();
  const size_t cellArrays = g.grid.arrayBytes() + g.geometry.arrayBytes();
  const size_t grid = connections + neighbours + cellArrays;
  const size_t flash = reservoir->flashMemoryBytes();
  size_t wells = 0;
  for (size_t k = 1; k < unknowns->blocks.size(); ++k) wells += adBytes(unknowns->blocks[k].values, lists, heapLists);
  const size_t aimTables = aim ? aim->bytes() : 0;
  // What the deck's sections still hold, and the whole-grid copy of the active window.
  size_t input = g.setupGrid.arrayBytes() + g.setupGrid.connections.capacity() * sizeof(ConnectionFluxStencil);
  for (const auto& s : g.inputSections)
    if (s)
      input += s->grid.arrayBytes() + s->geometry.arrayBytes() +
               s->grid.connections.capacity() * sizeof(ConnectionFluxStencil);
  const struct mallinfo2 m = mallinfo2();
  const size_t heap = m.uordblks + m.hblkhd;
  const size_t solver = linearSystem ? linearSystem->bytes() : 0;
  const size_t untouched = linearSystem ? linearSystem->untouchedBytes() : 0;
  const size_t listed =
      rows + rowsResidual + blocks + start + grid + flash + wells + aimTables + input + solver + untouched;
  const double n = nb;
  std::ostringstream log;
  log << std::fixed << std::setprecision(0) << "Memory per cell (bytes) after the first step: property rows "
      << rows / n << " (derivative lists " << rowLists / n << ", " << rowHeapLists / n
      << " of them per cell outside the arena), residual rows " << rowsResidual / n << " (derivative lists "
      << residualLists / n << "), residual blocks " << blocks / n << ", step-start copy " << start / n << ", grid "
      << grid / n << " (connections " << connections / n << ", neighbours and connection terms " << neighbours / n
      << ", cell arrays " << cellArrays / n << "), flash memory " << flash / n << ", wells " << wells / n
      << ", adaptive-implicit tables " << aimTables / n << ", input " << input / n << ", linear solver " << solver / n
      << " (and its room never reached " << untouched / n << "), the rest "
      << (heap > listed ? heap - listed : 0) / n << "; heap in use " << heap / n << "\n";
  logMsg(2) << log.str();
}

bool FlowTransportProblem::refuseNonFiniteResidual() {
  const int row = firstNonFiniteRow(residual, equationCount);
  nonFiniteResidual = row >= 0;
  if (!nonFiniteResidual) return false;
  const GlobalData& g = getGlobalData();
  std::ostringstream os;
  // Named, not printed: a "nan" in the output reads as a result.
  const double v = residual[row].val;
  os << "the " << residualRowName(g, row, reservoir->blockCount, facilities) << " is "
     << (std::isnan(v) ? "not a number" : v > 0 ? "+infinite" : "-infinite") << " at time "
     << simulationClock().currentTime;
  if (stepStartCheck)
    fatalError(1, "ERROR! The properties cannot be evaluated: " + os.str() +
                      ". Check the fluid and rock data of that cell. Exit...\n");
  noteStepFailure(os.str());
  logMsg(2) << "Non-finite residual: " << os.str() << "\n";
  return true;
}

std::string FlowTransportProblem::describeNonConvergence() const {
  const Statistics& stats = Statistics::instance();
  if (tolerances.history.empty()) return SubProblem::describeNonConvergence();
  const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(std::max(stats.newtonIterations, 0)),
                                              tolerances.history.size() - 1);
  const ResidualHistoryEntry& e = tolerances.history[k];
  const GlobalData& g = getGlobalData();
  std::ostringstream os;
  os << "no convergence in " << maxNewtonIterations << " Newton iterations; largest scaled residual ";
  // The reactive checks (equilibrium, solids, phase constraints) have limits
  // of their own: the one furthest past its limit is the one that failed,
  // however small the mass balances' residuals are.
  const ResidualTolerances& t = tolerances;
  const double balances = std::max({e.transportMax / t.transportLimit, e.constraintMax / t.constraintLimit,
                                    e.wellMax / t.wellLimit});
  const double reactive[] = {e.equilibriumMax / t.equilibriumLimit, e.solidMax / t.solidLimit,
                             e.phaseMax / t.phaseLimit};
  const int worst = static_cast<int>(std::max_element(std::begin(reactive), std::end(reactive)) - std::begin(reactive));
  if (reactive[worst] >= 1.0 && reactive[worst] > balances) {
    const PropertyLayout& L = propertyLayout();
    const int E = std::max(L.cellRowCount, 1);
    const int location = worst == 0 ? e.equilibriumLocation : worst == 1 ? e.solidLocation : e.phaseLocation;
    const double value = worst == 0 ? e.equilibriumMax : worst == 1 ? e.solidMax : e.phaseMax;
    const int offset = worst == 0 ? L.ns + L.nElems : worst == 1 ? L.nElems : L.ns + L.nc;
    static const char* const what[] = {"equilibrium of reaction ", "balance of solid ", "constraint of phase "};
    os << value << " (limit " << (worst == 0 ? t.equilibriumLimit : worst == 1 ? t.solidLimit : t.phaseLimit)
       << ") in the " << what[worst] << location % E - offset + 1 << " in cell " << cellPlace(g, location / E);
    return os.str();
  }
  if (e.wellMax > std::max(e.transportMax, e.constraintMax) && e.mechanicsRow >= 0) {
    os << e.wellMax << " in the mechanics, the largest in the "
       << residualRowName(g, e.mechanicsRow, reservoir->blockCount, facilities);
  } else if (e.wellMax > std::max(e.transportMax, e.constraintMax) && facilities) {
    const std::vector<Well*>& wells = facilities->wellList();
    const std::size_t n = static_cast<std::size_t>(e.wellNumber);
    os << e.wellMax << " in equation " << e.wellEquation + 1 << " of well "
       << (n < wells.size() && wells[n] ? wells[n]->name() : std::to_string(e.wellNumber + 1));
  } else if (e.constraintMax > e.transportMax) {
    os << e.constraintMax << " in the " << residualRowName(g, e.constraintLocation, reservoir->blockCount, facilities);
  } else {
    os << e.transportMax << " in the " << residualRowName(g, e.transportLocation, reservoir->blockCount, facilities);
  }
  return os.str();
}

int FlowTransportProblem::cellRows() const {
  return reservoir ? reservoir->blockCount * std::max(propertyLayout().cellRowCount, 1) : equationCount;
}

std::string FlowTransportProblem::describeRow(int row) const {
  return residualRowName(getGlobalData(), row, reservoir->blockCount, facilities);
}

std::pair<int, int> FlowTransportProblem::mechanicsRows() const {
  const GeomechanicsSolver* geo = coupledGeomechanics();
  if (!geo || geo->firstUnknown < 0) return {0, 0};
  return {geo->firstUnknown, geo->valueCount};
}

ResidualCheckResult FlowTransportProblem::checkResiduals() {
  GeomechanicsSolver* geo = coupledGeomechanics();
  // A kinetic reaction alone makes the trace species' rows as much the
  // run's equations as the equilibrium rows do: the flow check skips rows
  // below its mass threshold and took ions made from nothing as converged.
  const ReactionData& r = getGlobalData().reactions;
  if (r.neqr > 0 || r.nkr > 0)
    return checkReactiveResiduals(tolerances, *unknowns, residual, scale, *reservoir, facilities, geo);
  CarriedFluxes carried;
  if (formulation->carriedFluxChecks(*reservoir, carriedShift_, carried.gap, carried.gapCell))
    carried.shift = &carriedShift_;
  return checkFlowResiduals(tolerances, *unknowns, residual, scale, *reservoir, facilities, geo, carried);
}

bool FlowTransportProblem::checkConvergence(double dt) {
  const int c = facilitySolver(dt);
  if (c == 0) facilitySolverThreshold = std::min(0.1, 0.1 * facilitySolverThreshold);
  if (c == -1) {
    facilityFailureCount += 1;
    noteStepFailure("the wells' facility solver did not converge");
  }
  if (stepStartCheck) formulation->forgetNewtonUpdates();
  // A check that ends the loop reads the residual's values alone: they come
  // first, and the Jacobian only when another iteration follows.
  const bool valuesFirst = canCheckOnValues();
  assembleTerms(dt, true, !valuesFirst);
  if (refuseNonFiniteResidual()) return false;
  startTimer(newtonCheckTicks);
  const ResidualCheckResult r = checkResiduals();
  if (facilityFailureCount > 4) {
    facilityFailureCount = 0;
    logMsg(2) << "[C]";
    formulation->dampingOn = true;
  }
  if (r == STATIONARY) {
    stationaryCount += 1;
    logMsg(2) << "[S: " << stationaryCount << "] ";
    formulation->dampingOn = true;
  }
  bool result;
  GeomechanicsSolver* geo = coupledGeomechanics();
  if (geo) geo->stationaryPoint = false;
  if (geo && r == GEOMECH_STATIONARY) {
    stationaryCount += 1;
    logMsg(2) << "[S: " << stationaryCount << "] ";
    geo->stationaryPoint = true;
    result = false;
  } else {
    // The later tests run (and log) only when the earlier ones passed.
    result = r == CONVERGED && reservoir->changeTracker.checkMaxChanges() && facilities->isConverged();
  }
  stopTimer(newtonCheckTicks);
  if (result) {
    startTimer(propertyTicks);
    reservoir->updateExplicitCellProperties(aim);
    stopTimer(propertyTicks);
  } else if (valuesFirst) {
    assembleTerms(dt, false, true);
  }
  return result;
}

bool FlowTransportProblem::canCheckOnValues() const {
  const GlobalData& g = getGlobalData();
  // The Jacobian dump writes every assembly's rows; coupled mechanics and
  // reactions always iterate once more.
  if (g.control.debugJacobian >= 0 || g.coupledGeomechanics || g.reactions.rxnModel != 0 || coupledGeomechanics())
    return false;
  // The values cost half an assembly's fluxes: worth it where the check is
  // likely to end the loop, after an iteration whose check left the cells
  // within a hundred times their limits and the wells within a thousand
  // (nearly always the last in the waterfloods; the first check of a solve
  // rarely is).
  const int k = Statistics::instance().newtonIterations;
  if (stepStartCheck || k < 1 || static_cast<size_t>(k) > tolerances.history.size()) return false;
  const ResidualHistoryEntry& last = tolerances.history[static_cast<size_t>(k - 1)];
  if (!(last.transportMax < kValueCheckReach * tolerances.transportLimit) ||
      !(last.wellMax < kWellValueCheckReach * tolerances.wellLimit))
    return false;
  return reservoir->canAssembleFluxValues();
}

int FlowTransportProblem::facilitySolver(double dt) {
  const ControlInputData& c = getGlobalData().control;
  const int m = c.maxFacilitySolverIterations;
  int result = 1;
  int count = 0;
  // The facility Newton solves the well block alone, which only the block
  // system can (a compressed-row system has no block solve and no solution
  // to hand back): with a direct solver the wells go with the full Newton.
  if (m >= 1 && linearSystem->kind == 1 && facilitySolverThreshold > Statistics::instance().residualTR) {
    startTimer(newtonCheckTicks);
    const bool remembered = linearSystem->partChanged[FACILITIES];
    aim->freezeWellCells();
    const PropertyLayout& L = propertyLayout();
    const int firstFacilityRow = reservoir->blockCount * L.cellRowCount;
    for (;;) {
      facilities->assembleWells(residual, scale, dt, aim->table());
      bool failed = false;
      for (int i = firstFacilityRow; i < equationCount && !failed; ++i)
        failed = scale[i] > 1e-6 && std::fabs(residual[i].val / scale[i]) > tolerances.wellLimit;
      if (!failed && facilities->allChangesConverged()) break;
      if (linearSystem->assembleBlock(FACILITIES, residual) != 1) {
        getLogger().setDefaultMessageLevel() << "Error in Facility solver setup!" << std::endl;
        result = 0;
        break;
      }
      int iterations = 0;
      if (linearSystem->solveBlock(FACILITIES, &iterations) != 1) {
        getLogger().setDefaultMessageLevel() << "Error in Facility solver solve!" << std::endl;
        result = 0;
        break;
      }
      const int u = facilities->applyNewtonUpdate(linearSystem->rhs.data());
      if (u != 0) {
        facilities->gatherIndices(*statusVectors);
        unknowns->applyStatusChanges(*statusVectors);
      }
      if (u < 0) {
        getLogger().setDefaultMessageLevel() << "Facility update error in facilitySolver()!" << std::endl;
        result = 0;
        break;
      }
      if (++count >= m) break;
    }
    aim->restoreWellCells();
    linearSystem->partChanged[FACILITIES] = remembered;
    if (result == 1 && count > 0) logMsg(2) << "[F: " << count << "] ";
    stopTimer(newtonCheckTicks);
  }
  if (count >= m && m != 0) return -1;
  return result;
}
