/*
 * Runs Newton iterations on the mechanics equations alone. Each check assembles the residual and
 * its row scales into one relative norm, and the update that follows solves that same system, so a
 * check has to come before each update. Block statuses live in three places: the solver's index
 * arrays, the status lists and the unknown set. After a set-up or an update they travel from the
 * solver through the lists to the set; after a failed step is put back they travel the other way.
 */
#include "simulation/GeomechanicsProblem.h"

#include <cmath>
#include <sstream>

#include "LinearSolvers/LinearSystem.h"
#include "core/Logger.h"
#include "core/Statistics.h"
#include "geomechanics/solver/GeomechanicsSolver.h"
#include "input/GlobalData.h"
#include "reservoir/NonlinearFormulation.h"
#include "model/SimulationClock.h"
#include "model/StateSnapshot.h"
#include "model/UnknownSet.h"
#include "simulation/StepFailure.h"

GeomechanicsProblem::GeomechanicsProblem(Model* owner, int index, std::vector<std::vector<int>>* statuses,
                                         UnknownSet* set, StateSnapshot* start, NonlinearFormulation* f,
                                         GeomechanicsSolver* geo)
    : SubProblem(owner, index, statuses, set, start), formulation(f), geomechanics(geo) {
  SubProblem::readSettings();
}

// Both pointers are borrowed, so they are cleared and not deleted; the owning model destroys this
// problem before its solver.
GeomechanicsProblem::~GeomechanicsProblem() {
  formulation = nullptr;
  geomechanics = nullptr;
}

void GeomechanicsProblem::setupSystem() {
  int counter = 0;
  // The offsets start at zero because no flow rows stand before the mechanics rows in this system.
  geomechanics->assignUnknownOffsets(counter);
  if (linearSystem) linearSystem->setup(nullptr, nullptr, geomechanics, nullptr, *unknowns);
  equationCount = geomechanics->valueCount;
  residual.assign(static_cast<size_t>(equationCount), ADScalar(0.0));
  scale.assign(static_cast<size_t>(equationCount), 0.0);
}

void GeomechanicsProblem::resetSystem() {
  setupSystem();
  if (statusVectors && statusVectors->size() >= 2) {
    auto& k0 = (*statusVectors)[0];
    auto& k1 = (*statusVectors)[1];
    // The solver writes through a bare pointer, so the list must first be at least as long as its
    // link map.
    if (k1.size() < geomechanics->linkIndexMap.size()) k1.resize(geomechanics->linkIndexMap.size(), 0);
    geomechanics->copyIndicesOut(k0.data(), k1.data());
    if (unknowns && unknowns->layoutFinished) unknowns->applyStatusChanges(*statusVectors);
  }
}

void GeomechanicsProblem::assemble(double dt) {
  startTimer(discretizationTicks);
  logMsg(0).setFloatFormat(std::ios_base::scientific, 12);
  geomechanics->assemble();
  geomechanics->fillGlobalSystem(formulation, residual, scale, dt, nullptr);
  dumpJacobian("Time = ", simulationClock().currentTime);
  switchTimer(discretizationTicks, implicitLevelTicks);
  stopTimer(implicitLevelTicks);
}

bool GeomechanicsProblem::checkConvergence(double dt) {
  assemble(dt);
  startTimer(newtonCheckTicks);
  double r = 0.0, s = 0.0;
  for (size_t i = 0; i < residual.size(); ++i) {
    r += residual[i].val * residual[i].val;
    s += scale[i] * scale[i];
  }
  // Residuals 3 and 4 with scales 30 and 40 give 5 / 50 = 0.1. If the scales are practically zero
  // the norm stays absolute, which avoids a division by zero.
  lastNorm = std::sqrt(r);
  if (s > 1e-18) lastNorm /= std::sqrt(s);
  Statistics::instance().residualW = lastNorm;
  stopTimer(newtonCheckTicks);
  // A NaN norm fails this comparison, so it counts as not converged and solveAndUpdate then
  // refuses it.
  return lastNorm < getGlobalData().control.eps_well;
}

std::string GeomechanicsProblem::describeRow(int row) const { return mechanicsRowName(*geomechanics, row); }

std::string GeomechanicsProblem::describeNonConvergence() const {
  // The search compares unscaled residuals, so the row named need not be the worst relative to its
  // scale.
  std::size_t largest = 0;
  for (std::size_t i = 1; i < residual.size(); ++i)
    if (std::fabs(residual[i].val) > std::fabs(residual[largest].val)) largest = i;
  std::ostringstream os;
  os << "no convergence in " << maxNewtonIterations << " Newton iterations; mechanics residual norm " << lastNorm;
  if (!residual.empty()) os << ", the largest in the " << describeRow(static_cast<int>(largest));
  return os.str();
}

bool GeomechanicsProblem::solveAndUpdate(double) {
  if (!std::isfinite(lastNorm)) {
    logMsg(2) << "Infinite (abnormal) residual norm!\n";
    return false;
  }
  if (!linearSolve()) {
    logMsg(2) << "Linear system failed!\n";
    return false;
  }
  startTimer(newtonCheckTicks);
  const int g = geomechanics->applyNewtonUpdate(linearSystem->rhs.data());
  // A nonzero result means the solver's statuses must be copied out; a negative one also fails the
  // iteration, after the copy.
  if (g != 0 && statusVectors && statusVectors->size() >= 2)
    geomechanics->copyIndicesOut((*statusVectors)[0].data(), (*statusVectors)[1].data());
  if (g < 0) {
    logMsg(1) << "Geomechanics Facility update error!" << std::endl;
    stopTimer(newtonCheckTicks);
    return false;
  }
  if (unknowns && unknowns->layoutFinished && statusVectors) unknowns->applyStatusChanges(*statusVectors);
  stopTimer(newtonCheckTicks);
  startTimer(propertyTicks);
  stopTimer(propertyTicks);
  return true;
}

void GeomechanicsProblem::beginStep() {
  // The flag still describes the previous attempt: success makes the present values the new step
  // start, failure brings the old start back, and its statuses must then reach the lists and the
  // solver.
  if (converged) {
    if (stepStart && unknowns) stepStart->save(*unknowns);
  } else {
    if (stepStart && unknowns) stepStart->restore(*unknowns);
    syncNumbering();
  }
  if (formulation) formulation->dampingOn = false;
  stationaryCount = 0;
  facilitySolverThreshold = getGlobalData().control.epsToUseFacilitySolver;
}

void GeomechanicsProblem::acceptStep(double) { geomechanics->measureFixedStressModuli(); }

void GeomechanicsProblem::syncNumbering() {
  if (!unknowns || !statusVectors) return;
  for (size_t kind = 0; kind < unknowns->blocks.size() && kind < statusVectors->size(); ++kind)
    (*statusVectors)[kind] = unknowns->blocks[kind].status;
  if (statusVectors->size() >= 2) {
    auto& k1 = (*statusVectors)[1];
    // The copy from the set can leave this list shorter than the link map the solver reads by; the
    // added entries get status 0.
    if (k1.size() < geomechanics->linkIndexMap.size()) k1.resize(geomechanics->linkIndexMap.size(), 0);
    geomechanics->copyIndicesIn((*statusVectors)[0].data(), k1.data());
  }
}
