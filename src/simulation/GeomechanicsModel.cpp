#include "simulation/GeomechanicsModel.h"

#include "core/Logger.h"
#include "core/Statistics.h"
#include "geomechanics/model/GeomechanicalDataSet.h"
#include "input/GlobalData.h"
#include "model/OutputSettings.h"
#include "reservoir/FlowReservoirModule.h"
#include "model/RockCompressibility.h"
#include "model/StatusTable.h"
#include "simulation/GeomechanicsProblem.h"

GeomechanicsParts geomechanicsParts() {
  GeomechanicsParts p;
  p.makeSolver = [] { return std::make_unique<GeomechanicsSolver>(); };
  p.makeProblem = [](GeomechanicsModel& m, int index) -> std::unique_ptr<SubProblem> {
    return std::make_unique<GeomechanicsProblem>(&m, index, &m.blockStatuses, &m.unknownSet, &m.stepStartValues,
                                                 m.formulation, m.solver.get());
  };
  p.makeDumper = [](GeomechanicsModel& m) { return std::make_unique<GeomechanicsDumper>(m.geomechanicsState.get()); };
  // No cell blocks; a node row holds the three displacements, unknowns in status 1.
  p.buildStatusTables = [](Model& m) {
    StatusTable cells, nodes;
    const int none = -1;
    cells.fill(0, 1, 1, &none);
    const int nodeTable[6] = {-1, -1, -1, 0, 1, 2};
    nodes.fill(m.blockCounts.size() > 1 ? m.blockCounts[1] : 0, 2, 3, nodeTable);
    m.unknownSet.addBlockKind(cells);
    m.unknownSet.addBlockKind(nodes);
  };
  return p;
}

GeomechanicsModel::GeomechanicsModel(NonlinearFormulation* shared, GeomechanicsParts parts)
    : parts_(std::move(parts)) {
  formulation = shared;
}

GeomechanicsModel::~GeomechanicsModel() {
  subProblem.reset();
  geomechanicsState.reset();
  geomechanicsDumper.reset();
  GlobalData& g = getGlobalData();
  if (g.geomechanicsSolver == solver.get()) g.geomechanicsSolver = nullptr;
  solver.reset();
}

void GeomechanicsModel::setup(int index) {
  modelName = "GEOMECHANICS";
  modelKind = 1;
  solver = parts_.makeSolver();
  getGlobalData().geomechanicsSolver = solver.get();
  geomechanicsState = std::make_unique<GeomechanicsState>();
  subProblem = parts_.makeProblem(*this, index);
  subProblem->readSettings();
  setupLinearSystem();
  geomechanicsDumper = parts_.makeDumper(*this);
  geomechanicsDumper->name = "GEOMECHANICS";
  dumper = geomechanicsDumper.get();
}

void GeomechanicsModel::setupLinearSystem() {
  blockCounts = {static_cast<size_t>(solver->blockCount), static_cast<size_t>(solver->linkCount)};
  blockStatuses.resize(2);
  blockStatuses[0].resize(blockCounts[0], 0);
  blockStatuses[1].resize(blockCounts[1], 0);
  firstKindCount = blockCounts[0];
  subProblem->createLinearSystem();
}

void GeomechanicsModel::buildUnknownLayout() {
  unknownSet.addRange(0, 0, static_cast<size_t>(solver->blockCount));
  unknownSet.addRange(1, 0, static_cast<size_t>(solver->linkCount));
  unknownSet.finalizeLayout(blockStatuses);
  stepStartValues.allocate(unknownSet);
  lastPassValues.buffers.clear();  // shaped again by the next sequential step
}

void GeomechanicsModel::initialize(int) {
  if (parts_.buildStatusTables) parts_.buildStatusTables(*this);
  buildUnknownLayout();
  solver->init(0, 0, &unknownSet, &stepStartValues, formulation);
  GlobalData& g = getGlobalData();
  const ControlInputData& c = g.control;
  if (c.restartMode == 2) {
    // The loads and conditions of the sections up to the record's come into
    // force again before its state is read.
    for (int s = 1; s <= g.savedSectionIndex && s < static_cast<int>(g.inputSections.size()); ++s)
      if (g.geomechanicalDataSet && g.inputSections[static_cast<size_t>(s)])
        g.geomechanicalDataSet->update(g.inputSections[static_cast<size_t>(s)]->geomechanics);
    if (g.savedSectionIndex > 0) solver->resize();
    readRestart(c.restartFile, c.restartIndex);
  }
  subProblem->resetSystem();
  logMsg(2) << modelName << std::endl;
}

void GeomechanicsModel::applyInputSection() { subProblem->readSettings(); }

void GeomechanicsModel::takeStateFrom(Model& other) {
  if (other.modelKind != 0) return;
  // The flow model's porosity and fluxes read the mechanics through the solver.
  if (ReservoirModule* r = other.reservoirModule()) {
    r->mechanics = solver.get();
    if (auto* flow = dynamic_cast<FlowReservoirModule*>(r))
      if (auto* rock = dynamic_cast<CoupledRockCompressibility*>(flow->rock.get())) rock->mechanics = solver.get();
  }
  solver->linkFlowCells(&other.unknownSet, &other.stepStartValues);
  solver->assemble();
  flow_ = &other;
}

// The step ends on the mechanics of its last pass, solved after the flow's:
// the flow's content goes onto the pore volumes they give, as a restart from
// the step's record forms it.
void GeomechanicsModel::finishSequentialStep(double) {
  if (!flow_ || !closesSequentialStep) return;
  if (ReservoirModule* r = flow_->reservoirModule()) r->takePoreVolumeMove();
}

// The plastic history moves on at every accepted step (it moved only when a
// record was written, so the results depended on the output settings). A
// run restarted from a record has solved nothing yet: the record's history
// stands.
void GeomechanicsModel::keepSequentialStart() {
  if (solveCount != acceptedSolves_) solver->acceptState();
  acceptedSolves_ = solveCount;
  solver->keepSequentialStepStart();
}

// A failed step is taken again from the displacements it started from, not
// from those of its failed passes; the plastic history stood meanwhile.
void GeomechanicsModel::restoreSequentialStart() {
  stepStartValues.restore(unknownSet);
  solver->takeDisplacementsFromRows();
  solver->beginSequentialStep();
}

// A record of day 0 holds the mechanics before their initialisation, which
// the restart then solves as the run did, from the set-up's state.
void GeomechanicsModel::readRestartState(const std::string& file, int index, ADVector&) {
  geomechanicsDumper->readState(file, index, *geomechanicsState);
  if (Statistics::instance().stepsPerformed > 0) solver->restoreState(*geomechanicsState);
}

void GeomechanicsModel::writeReportOutput(int) {
  solver->saveState(*geomechanicsState);
  if (getGlobalData().control.restartMode == 2) return;
  const int format = getOutputSettings().format;
  if (format == 0 || format == 2) return;
  if (format == 1)
    geomechanicsDumper->dumpState(modelName);
  else
    logMsg(0) << "Dumping in others format than ASCII and HDF5 formats is not yet supported\n";
}

void GeomechanicsModel::updateForTime(double time) { solver->writeOutput(time); }

double GeomechanicsModel::timeStepMultiplier(double, double) { return 1e16; }

void GeomechanicsModel::onInputSectionChange() {
  GlobalData& g = getGlobalData();
  updateGeomechanicalDataSet(g);
  solver->resize();
}
