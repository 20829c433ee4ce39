/*
 * Drives a run from set-up to the closing reports, with one model or a list of models solved in
 * turn. run() initialises, balances the mechanics where needed, then loops: enter the next section
 * when its time is used up, choose or cut the step, solve it and book the result. The clock moves
 * only after a converged step, so a failed one is repeated from the same time with a shorter step.
 * Models, clock, statistics and GlobalData are shared by the steps of this loop, and set-up has a
 * fixed order: models first, then the restart record, then the output files.
 */
#include "simulation/Simulator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <sstream>

#include "core/Fatal.h"
#include "core/Logger.h"
#include "core/Statistics.h"
#include "geomechanics/model/GeomechanicalDataSet.h"
#include "input/DeckLocation.h"
#include "input/GlobalData.h"
#include "model/OutputSettings.h"
#include "output/RestartDumper.h"
#include "reservoir/ReservoirModule.h"
#include "simulation/FlowTransportModel.h"
#include "simulation/GeomechanicsModel.h"
#include "simulation/GridProcessing.h"
#include "simulation/Model.h"
#include "simulation/SectionSwitch.h"
#include "model/SimulationClock.h"
#include "simulation/StepFailure.h"
#include "model/PropertyLayout.h"
#include "wells/FacilityManager.h"
#include "wells/WellBuild.h"

// Type 0 solves flow and transport together, 1 is mechanics, 2 flow and 3 transport. Mechanics
// uses the first model's formulation, or null when it stands first itself, and so skips
// chooseFormulation.
std::unique_ptr<Model> createModelOfType(int type, int, Model* first) {
  if (type < 0 || type > 3) {
    logMsg(0) << "Other types are not support yet" << std::endl;
    fatalExit(1);
  }
  // A formulation the flow model cannot take is refused before anything is built.
  const GlobalData& g = getGlobalData();
  if (type == 1) return std::make_unique<GeomechanicsModel>(first ? first->formulation : nullptr, geomechanicsParts());
  chooseFormulation(type, g.control.formulation, g.reactions.rxnModel);
  if (type == 2) return std::make_unique<FlowModel>();
  if (type == 3) return std::make_unique<TransportModel>();
  return std::make_unique<FlowTransportModel>();
}

// Heat: every enthalpy and energy term is gated on the thermal option; the
// mechanics slots serve coupled or sequential mechanics, the component block
// reactions, the gamma slots the gamma formulation; nothing reads "EQUIL_PRES".
unsigned slotsNothingReads(const GlobalData& g) {
  constexpr int kGammaFormulation = 3, kGammaFlash = 8;  // MODEL's GAMMA and GAMMAFLASH
  // Starts with every optional block left out and puts back those the input needs.
  unsigned omit = kOmitHeat | kOmitGamma | kOmitMechanics | kOmitEquilibrium | kOmitComponentBlock;
  auto look = [&omit](const ControlInputData& c) {
    if (c.thermal) omit &= ~kOmitHeat;
    if (c.formulation == kGammaFormulation || c.fluidModel == kGammaFlash) omit &= ~kOmitGamma;
  };
  look(g.control);
  // The layout is computed once, before the run, so later sections count too: heat switched on
  // only in the third section still needs its slots from the start.
  for (const std::unique_ptr<InputSection>& s : g.inputSections)
    if (s) look(s->control);
  if (g.coupledGeomechanics || g.sequentialGeomechanics) omit &= ~kOmitMechanics;
  const ReactionData& r = g.reactions;
  if (r.rxnModel != 0 || r.ns > 0 || r.nkr > 0 || r.neqr > 0 || r.ionCount > 0 || r.nElems > 0)
    omit &= ~kOmitComponentBlock;
  return omit;
}

Simulator::Simulator(ModelFactory factory) : factory_(std::move(factory)) {
  reportCursor = 0;
  models.clear();
  const GlobalData& g = getGlobalData();
  computePropertyLayout(g.fluid.nc, g.fluid.np, g.grid.nb, g.reactions.nElems, g.reactions.ionCount, g.reactions.ns,
                        g.reactions.nkr, g.reactions.neqr, slotsNothingReads(g));
  restartDumper = std::make_unique<RestartDumper>(this);
}

// The pointers are borrowed and end with the models in deleteModels.
std::vector<ModelOutput*> Simulator::outputModels() {
  std::vector<ModelOutput*> out;
  out.reserve(models.size());
  for (auto& m : models) out.push_back(m.get());
  return out;
}

Simulator::~Simulator() {
  // The models go first, while the dumper that was given this simulator still exists.
  deleteModels();
  restartDumper.reset();
}

int Simulator::run() {
  GlobalData& g = getGlobalData();
  SimulationClock& clock = simulationClock();
  initialize();
  endSetupChecks();
  resetStepOutcomes();
  Statistics& stats = Statistics::instance();
  // No step comes before a record of day 0: a restart from it starts as the
  // run did, the mechanics' initialisation included.
  const bool restartFromStep = g.control.restartMode == 2 && stats.stepsPerformed > 0;
  // A restart skips the sequential initialisation solve, but the flow must read
  // the restored mechanics from its first record on, as it does after that solve.
  if (restartFromStep && !g.coupledGeomechanics && g.sequentialGeomechanics && models.size() >= 2) {
    models[1]->takeStateFrom(*models[0]);
    models[0]->takeStateFrom(*models[1]);
    if (ReservoirModule* r = models[0]->reservoirModule()) r->updateProperties(nullptr, r->blockCount);
  }
  lastStepConverged = true;
  switchTimer(initTicks, loopTicks);
  // The restart is over once the models are set up. nextInputSection takes new active cells only
  // in mode 1, and restartFromStep was settled above because this line erases the mode it depends
  // on.
  g.control.restartMode = 1;
  restartDumper->dumpRestart(g.currentSectionIndex);
  restartDumper->dumpAscii();
  // A section already used up is left before the mechanics are initialised. The result can be
  // ignored: with no section left, the main loop finds the same condition and ends.
  if (clock.inputTime >= g.control.tstepSum - 1e-10) enterNextSection();

  if (!restartFromStep && !models.empty()) {
    const bool coupled = g.coupledGeomechanics;
    if (coupled || (g.sequentialGeomechanics && models.size() >= 2)) {
      logMsg(1) << (coupled ? "MAKE GEOMECHANICAL INITIALIZATION" : "MAKE SEQ GEOMECHANICAL INITIALIZATION")
                << std::endl;
      // When the initial state is given, the balancing solve is skipped.
      const bool given = prepareGeomechanicalInitialization(g);
      Model& first = *models[0];
      Model& mech = coupled ? first : *models[1];
      if (!coupled) mech.takeStateFrom(first);
      if (given) {
        lastStepConverged = true;
      } else {
        // The step of 1e-12 lets practically no time pass, and the clock is not advanced, so this
        // solve only balances the stresses.
        lastStepConverged = mech.solve(1e-12);
        // Steps taken from an unbalanced initial stress are meaningless, and
        // each cut would only repeat the failed solve.
        if (!lastStepConverged) {
          const std::string& why = stepFailure();
          fatalError(1, std::string(coupled ? "ERROR! GEOMECHANICAL INITIALIZATION FAILED"
                                            : "ERROR! SEQ GEOMECHANICAL INITIALIZATION FAILED") +
                            (why.empty() ? "" : " (" + why + ")") + stopEnd(g));
        }
        markGeomechanicsInitialized(g);
      }
      // In sequential mode the flow model takes the mechanics' result back before its properties
      // are updated from it.
      if (!coupled) first.takeStateFrom(mech);
      if (ReservoirModule* r = first.reservoirModule()) r->updateProperties(nullptr, r->blockCount);
      if (coupled) {
        if (FacilityManager* f = first.facilityManager()) f->saveStates();
        logMsg(1) << "GEOMECHANICAL INITIALIZATION DONE" << std::endl;
        first.updateForTime(clock.currentTime);
      } else {
        mech.updateForTime(clock.currentTime);
        logMsg(1) << "SEQ GEOMECHANICAL INITIALIZATION DONE" << std::endl;
      }
    }
  }

  for (;;) {
    // The loop starts over after a switch, so several used-up or zero-length sections can be
    // passed before the next step.
    if (clock.inputTime >= g.control.tstepSum - 1e-10) {
      if (!enterNextSection()) break;
      continue;
    }
    // The window moves here and not at the end of the step, so that the step's record is written
    // and any section switch is done first.
    if (windowDue) {
      windowDue = false;
      if (auto* flow = models.empty() ? nullptr : dynamic_cast<FlowTransportModel*>(models[0].get()))
        flow->moveActiveWindow();
    }
    // The first step uses the length already limited during set-up; there is no earlier step to
    // grow from or cut.
    if (stats.stepsPerformed + stats.stepsWasted > 0) {
      if (lastStepConverged) {
        proposeTimeStep();
        limitTimeStep();
      } else {
        cutTimeStep();
      }
    }
    // The status is 0 when the run gives up on too small steps and 1 when all sections are done;
    // only the latter prints the final reports.
    if (checkMinimumStep()) {
      // Stop the clocks so that the totals that main prints are sound.
      stopTimer(loopTicks);
      stopTimer(totalTicks);
      return 0;
    }
    lastStepConverged = timeStep();
    afterTimeStep();
  }
  stopTimer(loopTicks);
  stopTimer(totalTicks);
  finalReports();
  return 1;
}

void Simulator::initialize() {
  GlobalData& g = getGlobalData();
  if (g.control.activeWindow) {
    logMsg(1) << "Active Window mode is active. " << "Apply initial condition to full solution\n";
    // With the window, the full grid is initialised first and then narrowed by startActiveWindow.
    processCellCount() = g.grid.nb;
    initializeModels();
    if (auto* flow = models.empty() ? nullptr : dynamic_cast<FlowTransportModel*>(models[0].get()))
      flow->startActiveWindow();
  } else {
    // The cell count is read after the pseudo well cells are added and the inactive ones removed,
    // and must be set before the models are built.
    addPseudoWellCells(g, g.fluid.nc);
    removeInactiveCells(g, g.fluid.nc, -1);
    processCellCount() = g.grid.nb;
    initializeModels();
  }
  updateModelsForTime();
}

void Simulator::initializeModels() {
  GlobalData& g = getGlobalData();
  buildWellPerforations(g);
  // prepareRun closes the named logs, so openOutput, which may open one, has to come after it. The
  // report position can be restored only once restart() has filled the saved values.
  prepareRun();
  restart();
  if (g.control.restartTime > 1e-12) restoreReportPosition();
  openOutput();
}

void Simulator::prepareRun() {
  Statistics& stats = Statistics::instance();
  stats.resetForRun(&totalTicks);
  deleteModels();
  getLogger().closeAllNamedLogs(false);
  stats.registerTimer(&initTicks, "Initialization");
  stats.registerTimer(&loopTicks, "CFL calc/TS init/IO");
  startTimer(totalTicks);
  startTimer(initTicks);
  createModels();
  // With 0 here, resetReportTimes starts from dt_mult_max instead of a larger limit left in the
  // clock.
  simulationClock().deltaMult = 0.0;
  resetReportTimes();
  // Needs the report interval that resetReportTimes has just set, to clip the first step to it.
  limitTimeStep();
}

void Simulator::createModels() {
  GlobalData& g = getGlobalData();
  if (g.modelTypes.empty()) g.modelTypes.push_back(0);
  const size_t n = g.modelTypes.size();
  ControlInputData& c = g.control;
  const size_t k = c.LinearSolver.size();
  // A solver list shorter than the model list is filled with its last entry, then adapted by model
  // type. One entry 5 for model types 2 and 3 becomes 5, 5 and then 5, 4; for types 0 and 1 it
  // becomes 5, 2. Entries given in the input are not changed, and an empty list stays empty.
  if (k > 0 && k < n) {
    c.LinearSolver.resize(n, c.LinearSolver[k - 1]);
    if (!c.maxIterationsForLinearSolver.empty())
      c.maxIterationsForLinearSolver.resize(n, c.maxIterationsForLinearSolver.back());
    if (!c.toleranceForLinearSolver.empty()) c.toleranceForLinearSolver.resize(n, c.toleranceForLinearSolver.back());
    if (!c.restartIterationsForLinearSolver.empty())
      c.restartIterationsForLinearSolver.resize(n, c.restartIterationsForLinearSolver.back());
    // A transport half without a record of its own solves a near-hyperbolic
    // system with no pressure to precondition: a pressure stage would build
    // an AMG hierarchy on saturations every solve, where the block ILU alone
    // converges in as many iterations.
    // A mechanics model without one has no flow rows, which the block
    // system is built on: it solves its rows directly.
    constexpr int kGeomechanics = 1, kTransport = 3, kSuperLU = 2, kBilu0 = 4, kFirstCpr = 5, kLastCpr = 11;
    for (size_t i = k; i < n; ++i) {
      int& id = c.LinearSolver[i];
      if (g.modelTypes[i] == kTransport && id >= kFirstCpr && id <= kLastCpr) id = kBilu0;
      if (g.modelTypes[i] == kGeomechanics && id >= kBilu0) id = kSuperLU;
    }
  }
  models.resize(n);
  for (size_t i = 0; i < n; ++i) createModel(i, g.modelTypes[i], static_cast<int>(i));
  savedReportIndex = 0;
  savedInputTime = 0.0;
}

void Simulator::createModel(size_t slot, int type, int index) {
  // Slots are filled in order, so models[0] exists when a later model asks for it; slot 0 itself
  // gets null.
  models[slot] = factory_(type, index, slot > 0 ? models[0].get() : nullptr);
  if (!models[slot]) fatalError(1, "The model of the SEQ list could not be created.\n");
  models[slot]->setup(index);
}

void Simulator::openOutput() {
  GlobalData& g = getGlobalData();
  const std::string prefix = getLogger().outputPrefix;
  getOutputSettings().format = g.control.outputFormat;
  // The value is both switch and log number: negative means off, otherwise the number of the
  // opened log replaces it.
  if (g.control.debugJacobian >= 0) {
    const std::string name = prefix + ".jacobian_debug.txt";
    g.control.debugJacobian = getLogger().openNamedLog(name);
  }
  restartDumper->initialize(prefix);
  restartDumper->setupOutput();
}

void Simulator::restart() {
  GlobalData& g = getGlobalData();
  if (g.control.restartMode == 2) {
    // The index of the record comes from the list of times in the file, so it is looked up before
    // the record is read.
    g.control.restartIndex = restartDumper->readRestartTimes(g.control.restartFile, g.control.restartTime);
    logMsg(1) << "Restart from t_n = " << g.control.restartTime << std::endl;
    logMsg(2) << "Restart index = " << g.control.restartIndex << std::endl;
    restartDumper->readRestartRecord(g.control.restartFile, g.control.restartIndex);
    placeRestartInDeck();
  } else
    g.savedSectionIndex = 0;
  // The models are initialised after the record is read and placed, so they start from the
  // restored state.
  for (auto& m : models) m->initialize(1);
}

// The record's place in its run's sections holds for this deck only when the
// sections end at the same times: otherwise the place comes from the record's
// time, so that every change of the schedule acts at the day the deck gives.
void Simulator::placeRestartInDeck() {
  GlobalData& g = getGlobalData();
  const double time = simulationClock().currentTime;
  // The shuts are replayed first, because their splits change the section numbers that the
  // comparison below relies on.
  replayWellShuts(g, time);
  const SectionPlace place = sectionPlaceAt(g, time);
  if (place.section == g.savedSectionIndex && std::fabs(place.inputTime - savedInputTime) < 1e-6) return;
  g.savedSectionIndex = place.section;
  savedReportIndex = place.reportIndex;
  savedInputTime = place.inputTime;
}

void Simulator::restoreReportPosition() {
  const ControlInputData& c = getGlobalData().control;
  SimulationClock& clock = simulationClock();
  clock.deltaMult = std::max(c.dt_mult_max, clock.deltaMult);
  clock.reportIndex = savedReportIndex;
  clock.inputTime = savedInputTime;
  // For steps 10, 10, 10 and a saved place 25 days into the section, the index is 2, the intervals
  // before it sum to 20 and 5 days have passed since the last report. An index past the list gives
  // an interval of 0.
  reportCursor = static_cast<size_t>(std::max(clock.reportIndex, 0));
  reportInterval = reportCursor < c.tstep.size() ? c.tstep[reportCursor] : 0.0;
  double before = 0.0;
  for (size_t i = 0; i < reportCursor && i < c.tstep.size(); ++i) before += c.tstep[i];
  clock.timeSinceReport = clock.inputTime - before;
  // The record's step and growth limit are those the run went on with: the
  // first step of a section applies when the run enters the next section.
}

void Simulator::proposeTimeStep() {
  SimulationClock& clock = simulationClock();
  double m = 0.0;
  bool first = true;
  // The most cautious model decides. The first flag is needed because m starts at 0, which no
  // positive factor would undercut; without models the step stays as it is.
  for (auto& model : models) {
    const double f = model->timeStepMultiplier(clock.timeStep, clock.deltaMult);
    if (first || f < m) m = f;
    first = false;
  }
  if (!first) clock.timeStep *= m;
}

void Simulator::limitTimeStep() {
  const ControlInputData& c = getGlobalData().control;
  SimulationClock& clock = simulationClock();
  // dt_init is a lower bound for every step that passes here, not only the first, and dt_max wins
  // if the two conflict. Clipping to the report time comes afterwards and may go below dt_init.
  clock.timeStep = std::min(std::max(clock.timeStep, c.dt_init), c.dt_max);
  // The 1e-10 absorbs rounding in the summed steps, which could otherwise leave a tiny step before
  // the report. In the last interval the cursor stays while the report index still goes up.
  if (clock.timeSinceReport >= reportInterval - 1e-10) {
    if (reportCursor + 1 < c.tstep.size()) ++reportCursor;
    clock.reportIndex += 1;
    clock.timeSinceReport = 0.0;
    reportInterval = reportCursor < c.tstep.size() ? c.tstep[reportCursor] : 0.0;
    skipEmptyIntervals();
    clock.deltaMult = c.dt_mult_max;
  } else if (clock.timeSinceReport < 1e-12) {
    clock.deltaMult = c.dt_mult_max;
  }
  // A section of length 0 has no interval to clip to; it is left before any step.
  if (clock.timeStep + clock.timeSinceReport > reportInterval && reportInterval > 1e-10) {
    // A step of 8 taken 6 days into an interval of 10 is clipped to 4, and the growth limit is
    // raised to at least 2, so that the following step can return to 8. The rest is above 1e-10
    // here, since a finished interval was replaced above.
    const double rest = reportInterval - clock.timeSinceReport;
    const double r = clock.timeStep / rest;
    clock.timeStep = rest;
    clock.deltaMult = std::max(c.dt_mult_max, r);
  }
}

void Simulator::cutTimeStep() {
  const ControlInputData& c = getGlobalData().control;
  SimulationClock& clock = simulationClock();
  clock.deltaMult = c.dt_mult_max;
  // With a factor of 2, a step of 8 becomes 4. limitTimeStep is not called after a cut, so the
  // step may fall below dt_init; under 1e-10 the run ends.
  clock.timeStep /= c.dt_mult_max;
  if (clock.timeStep < 1e-10) {
    const std::string& why = stepFailure();
    logMsg(0) << "Time step is too small" << (why.empty() ? "" : " (last failure: " + why + ")") << "\nThe run stops at day "
              << messageNumber(clock.currentTime) << ", where its last step that converged ended." << std::endl;
    const std::string suspects = inputSuspects(getGlobalData());
    if (!suspects.empty()) logMsg(0) << suspects << std::endl;
    fatalExit(1);
  }
  logMsg(0) << std::endl;
  logMsg(0) << "Not converged! Cut time step = " << clock.timeStep << std::endl;
}

bool Simulator::checkMinimumStep() {
  ControlInputData& c = getGlobalData().control;
  const double dt = simulationClock().timeStep;
  // Only the retry of a failed step counts, so a short step clipped to a report time is no hit.
  // Converged steps do not reset the count.
  if (!(c.dt_min_tolerable > dt) || lastStepConverged) return false;
  c.minStepHits += 1;
  logMsg(0) << "Reached " << c.minStepHits << "/" << c.maxMinStepHits << " times minimum tolerable time step dT = "
            << dt << " < " << c.dt_min_tolerable << ".\n";
  return c.minStepHits == c.maxMinStepHits;
}

bool Simulator::timeStep() {
  if (models.size() == 1) return models[0]->solve(simulationClock().timeStep);
  return sequentialStep();
}

bool Simulator::sequentialStep() {
  ControlInputData& c = getGlobalData().control;
  Statistics& stats = Statistics::instance();
  const double dt = simulationClock().timeStep;
  const size_t n = models.size();
  stats.sequentialPasses = 0;
  // lastStepConverged still describes the previous attempt here, because run() assigns it after
  // this call returns. A retry puts back the state kept at the start of the step; otherwise the
  // last model's end state is passed to the others and kept as the new start.
  if (!lastStepConverged) {
    for (auto& m : models) m->restoreSequentialStart();
  } else {
    for (size_t i = 0; i + 1 < n; ++i) models[i]->takeStepEndFrom(*models[n - 1]);
    for (auto& m : models) m->keepSequentialStart();
  }
  for (auto& m : models) m->saveSequentialStart();
  // Models without a tolerance get 0.001; surplus entries are cut off.
  c.seqTolerances.resize(n, 0.001);
  std::vector<double> changes(n, 0.0);
  int pass = 0;
  sequentialNewtonIterations = sequentialLinearIterations = 0;
  for (size_t i = 0; i < n; ++i) models[i]->closesSequentialStep = i + 1 == n;
  while (pass < c.maxSeqIterations) {
    stats.newtonIterations = 0;
    for (size_t i = 0; i < n; ++i) {
      // The models form a ring: each takes the state of the one before it, and the first that of
      // the last, which closes the loop from pass to pass.
      models[i]->takeStateFrom(*models[i == 0 ? n - 1 : i - 1]);
      const bool ok = models[i]->solve(dt);
      // Counted before the failure checks, so that afterTimeStep can book the iterations of a
      // failed solve as wasted.
      sequentialNewtonIterations += stats.newtonIterations;
      sequentialLinearIterations += stats.linearIterations;
      if (i == 0 && !ok) return false;
      changes[i] = models[i]->sequentialChange();
      if (!ok) return false;
    }
    logMsg(1) << "SEQUENTIAL convergence" << std::endl;
    ++pass;
    LogTee& t = logMsg(1);
    t << "SEQ-global iter = " << pass << "\t";
    t.setFloatFormat(std::ios_base::scientific, 11);
    for (double ch : changes) t << ch << " ";
    t << std::endl;
    t.setFloatFormat(std::ios_base::fixed, 6);
    bool converged = true;
    // Every model must stay below its own tolerance and have had its minimum number of passes.
    // Changes of 0.0004 and 0.002 against 0.001 each call for another pass.
    for (size_t i = 0; i < n; ++i)
      converged = converged && c.seqTolerances[i] > changes[i] && pass >= models[i]->minimumSequentialPasses();
    stats.sequentialPasses += 1;
    if (converged) {
      logMsg(1) << "SEQ-global iterations performed = " << pass << std::endl;
      models[n - 1]->finishSequentialStep(dt);
      stats.printSequentialSummary(sequentialNewtonIterations, sequentialLinearIterations);
      return true;
    }
  }
  logMsg(1) << "Max number of SEQ-global iterations reached!" << std::endl;
  std::ostringstream why;
  why << "the sequential passes did not converge in " << c.maxSeqIterations << " (changes";
  for (size_t i = 0; i < n; ++i) why << " " << changes[i] << (i + 1 < n ? "," : "");
  why << " against tolerances";
  for (size_t i = 0; i < n; ++i) why << " " << c.seqTolerances[i] << (i + 1 < n ? "," : "");
  why << ")";
  // The text is what cutTimeStep can print as the last failure if the step becomes too small.
  noteStepFailure(why.str());
  return false;
}

void Simulator::afterTimeStep() {
  GlobalData& g = getGlobalData();
  Statistics& stats = Statistics::instance();
  SimulationClock& clock = simulationClock();
  const bool sequential = models.size() > 1;
  const int newton = sequential ? sequentialNewtonIterations : stats.newtonIterations;
  const int linear = sequential ? sequentialLinearIterations : stats.linearIterations;
  // Called before the clock and the counters move, so it gets the time at which the step began and
  // a number that counts this attempt.
  countStepOutcome(g, lastStepConverged, newton, stats.stepsPerformed + stats.stepsWasted + 1, clock.currentTime,
                   clock.reportIndex);
  if (!lastStepConverged) {
    stats.stepsWasted += 1;
    stats.wastedNewtonIterations += newton;
    stats.wastedLinearIterations += linear;
    return;
  }
  // Three times advance together: since the last report, within the section and over the whole
  // run. The first two are set back by resetReportTimes, the last is not.
  clock.timeSinceReport += clock.timeStep;
  clock.inputTime += clock.timeStep;
  clock.currentTime += clock.timeStep;
  updateModelsForTime();
  stats.stepsPerformed += 1;
  stats.stepNewtonIterations = newton;
  stats.totalNewtonIterations += newton;
  stats.totalLinearIterations += linear;
  // The same tolerance as in limitTimeStep, so a step that writes a report record also ends the
  // interval there.
  const bool atReport = clock.timeSinceReport >= reportInterval - 1e-10;
  if (g.control.outputFrequency == 1 || atReport) {
    // A run restarted from this record starts with solvers that kept no
    // analysis; a direct solver's ordering, kept from earlier patterns,
    // changes the last bits of every later solve. The run that writes the
    // record drops it too, so that the restart goes on with the same bits
    // (whatever the output format: the results do not depend on it).
    for (auto& m : models) m->forgetSolverAnalysis();
    restartDumper->dumpRestart(stats.stepsPerformed);
  }
  restartDumper->dumpAscii();
  // Only a flag is set; run() moves the window at the start of its next pass.
  windowDue = atReport && g.control.activeWindow;
  g.control.aw_delay -= clock.timeStep;
}

bool Simulator::enterNextSection() {
  if (!nextInputSection()) return false;
  // Sections of length 0 before the first step are skipped; the first step is
  // then bounded by the first section that has time in it.
  const Statistics& stats = Statistics::instance();
  if (stats.stepsPerformed + stats.stepsWasted == 0) limitTimeStep();
  return true;
}

bool Simulator::nextInputSection() {
  GlobalData& g = getGlobalData();
  if (static_cast<size_t>(g.currentSectionIndex) + 1 >= g.inputSections.size()) return false;
  logMsg(2) << "\nNew Input Region Encountered\n" << "----------------------------\n";
  // The section is merged first, since everything below reads the merged input; the output is
  // opened again only when its format or prefix changed.
  if (advanceInputSection(g)) openOutput();
  for (auto& m : models) m->onInputSectionChange();
  resetReportTimes();
  if (g.control.restartMode == 1) takeNewActiveCells(g);
  // Last, so that the models see the new active cells and wellsChanged from both the well merge
  // and the grid.
  for (auto& m : models) m->applyInputSection();
  logMsg(2) << "----------------------------\n";
  return true;
}

void Simulator::resetReportTimes() {
  const ControlInputData& c = getGlobalData().control;
  SimulationClock& clock = simulationClock();
  // A larger limit is kept, so that a step clipped at the end of the old section can grow back in
  // the new one.
  clock.deltaMult = std::max(c.dt_mult_max, clock.deltaMult);
  clock.reportIndex = 0;
  reportCursor = 0;
  clock.timeSinceReport = 0.0;
  clock.inputTime = 0.0;
  reportInterval = c.tstep.empty() ? 0.0 : c.tstep[0];
  skipEmptyIntervals();
  // The limit is chosen so that growth by it gives dt_init_section: after a step of 2, a wanted
  // 0.5 gives 0.25. limitTimeStep can still raise the step to dt_init.
  if (c.dt_init_section > 1e-12 && clock.currentTime > 1e-12) clock.deltaMult = c.dt_init_section / clock.timeStep;
}

void Simulator::skipEmptyIntervals() {
  const ControlInputData& c = getGlobalData().control;
  SimulationClock& clock = simulationClock();
  // For intervals 0, 0, 5 the index moves to 2 and the interval becomes 5. The last interval is
  // kept even if empty, so the cursor stays inside the list.
  while (reportInterval <= 1e-10 && reportCursor + 1 < c.tstep.size()) {
    ++reportCursor;
    clock.reportIndex += 1;
    reportInterval = c.tstep[reportCursor];
  }
}

void Simulator::updateModelsForTime() {
  const double t = simulationClock().currentTime;
  for (auto& m : models) m->updateForTime(t);
}

void Simulator::finalReports() {
  Statistics& stats = Statistics::instance();
  stats.printStatistics();
  stats.printTimers();
  for (auto& m : models) m->printStatistics();
}

void Simulator::deleteModels() {
  getGlobalData().statusSet.reset();
  logMsg(2) << "-- delete Nonlinear Eqns\n";
  // The loop destroys the models from first to last, an order that clear() alone does not promise.
  for (auto& m : models) m.reset();
  models.clear();
}
