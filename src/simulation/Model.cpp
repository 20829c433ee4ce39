/*
 * Shared behaviour of the simulated models: set-up of the unknowns and status tables, the timed
 * Newton solve, output forwarding, and the measure of change between sequential passes. The status
 * tables define the block kinds held in unknownSet, which the solve, restart and pass comparison
 * then work on. In a sequential step saveSequentialStart has to come first, because
 * sequentialChange compares against the copy it fills. Several virtual methods are empty defaults
 * for derived models to replace.
 */
#include "simulation/Model.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <sstream>

#include "core/Logger.h"
#include "core/Statistics.h"
#include "input/GlobalData.h"
#include "output/Dumper.h"
#include "LinearSolvers/LinearSystem.h"
#include "reservoir/NonlinearFormulation.h"
#include "model/PropertyLayout.h"

namespace {
// Fixed first slots of the property row.
constexpr int kPressureSlot = 0;
constexpr int kTemperatureSlot = 1;
}  // namespace

Model::Model() = default;
Model::~Model() = default;

void Model::printStatistics() {
  logMsg(1) << "----------------------------------------------\n\n";
  if (getGlobalData().modelTypes.size() > 1)
    logMsg(1) << "Solves of " << modelName << ": " << solveCount << " taking " << solveSeconds << " s, "
              << solveLinearIterations << " linear iterations" << std::endl;
  logMsg(1) << "Total equilibrium [0.7 * SSI + Newton] iterations: "
            << Statistics::instance().equilibriumIterations << std::endl;
}

void Model::takeStateFrom(Model&) {}

void Model::onInputSectionChange() {}

// The blocks take their sizes from blockCounts, which must be current by then, before
// buildUnknownLayout runs; the Newton problem is set up last, on the finished layout.
void Model::rebuildSystem() {
  setupLinearSystem();
  unknownSet.resizeBlocks(blockCounts);
  buildUnknownLayout();
  subProblem->setupSystem();
}

void Model::readRestart(const std::string& file, int index) {
  if (unknownSet.blocks.empty()) return;
  readRestartState(file, index, unknownSet.blocks[0].values);
}

void Model::prepareOutput(const std::string& fileName) {
  if (dumper) dumper->prepareHdf5(fileName);
}

int Model::initializeOutput(const std::string& prefix) { return dumper ? dumper->initialize(prefix) : 0; }

void Model::writeStepOutput() {
  if (dumper) dumper->dumpAscii();
}

// The passes compare each row's pressure and temperature only: the last
// pass keeps those two per row of the first block kind, not whole rows
// (2.4 kB a cell, copied after every half's pass).
double Model::sequentialChange() {
  // Without unknowns or a saved copy there is nothing to compare, and the 0.0 returned reads as no
  // change.
  if (unknownSet.blocks.empty() || lastPassValues.buffers.empty()) return 0.0;
  const UnknownBlock& b = unknownSet.blocks[0];
  DenseBlockBuffer& prev = lastPassValues.buffers[0];
  const size_t w = static_cast<size_t>(b.width);
  if (w <= static_cast<size_t>(kTemperatureSlot) || prev.cols != 2) return 0.0;
  // The copy is allocated once, so the smaller row count keeps the loop inside both arrays.
  const size_t rows = std::min(b.blockCount, static_cast<size_t>(prev.rows));
  double r = 0.0, t = 0.0;
  double* last = prev.values.data;
  for (size_t j = 0; j < rows; ++j) {
    const double p = b.values[j * w + kPressureSlot].val, q = b.values[j * w + kTemperatureSlot].val;
    r = std::max(r, std::fabs(p - last[2 * j]));
    t = std::max(t, std::fabs(q - last[2 * j + 1]));
    // Overwriting here makes the next call measure from this pass; a second call with unchanged
    // unknowns returns 0.
    last[2 * j] = p;
    last[2 * j + 1] = q;
  }
  // One number covers both quantities: a largest pressure change of 0.2 and temperature change of
  // 0.5 give 0.5.
  return std::max(r, t);
}

void Model::saveSequentialStart() {
  stepStartValues.save(unknownSet);
  // Only the sequential passes read it: a single model never holds a copy.
  if (unknownSet.blocks.empty()) return;
  const UnknownBlock& b = unknownSet.blocks[0];
  if (lastPassValues.buffers.empty())
    allocateBlockBuffers(lastPassValues.buffers, {{static_cast<int>(b.blockCount), 2}});
  DenseBlockBuffer& last = lastPassValues.buffers[0];
  const size_t w = static_cast<size_t>(b.width);
  const size_t rows = std::min(b.blockCount, static_cast<size_t>(last.rows));
  if (w <= static_cast<size_t>(kTemperatureSlot)) return;
  for (size_t j = 0; j < rows; ++j) {
    last.values[static_cast<int64_t>(2 * j)] = b.values[j * w + kPressureSlot].val;
    last.values[static_cast<int64_t>(2 * j + 1)] = b.values[j * w + kTemperatureSlot].val;
  }
}

void Model::restoreSequentialStart() {}

void Model::forgetSolverAnalysis() {
  if (subProblem && subProblem->linearSystem) subProblem->linearSystem->forgetAnalysis();
}

void Model::takeStepEndFrom(Model&) {}

bool Model::solve(double dt) {
  logMsg(2) << "Block name: " << modelName << std::endl;
  const auto start = std::chrono::steady_clock::now();
  const bool ok = subProblem->newtonSolve(dt);
  // Time, iterations and count are added for failed solves too.
  solveSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The Newton solve counts its linear iterations from zero.
  solveLinearIterations += Statistics::instance().linearIterations;
  ++solveCount;
  // Only a failure is reported to stepGrowth here, with the step size that failed.
  if (!ok) stepGrowth.stepFailed(dt);
  return ok;
}

void Model::makeStatusTables(std::vector<StatusTable>& tables) {
  PropertyLayout& L = propertyLayout();
  tables.resize(2);
  const int S = L.statusCount;
  const int V = L.totalWorking;
  // Entries the formulation does not fill stay at -1.
  std::vector<int> values(static_cast<size_t>(S) * V, -1);
  formulation->fillStatusTable(values);
  // The last status carries the pressure alone.
  L.pressureOnlyStatus = S - 1;
  // The table is stored row by row: with S = 4, V = 10 and PRES = 0, this sets entry 30.
  if (S > 0 && L.PRES < V) values[static_cast<size_t>(S - 1) * V + L.PRES] = 0;
  // Before blockCounts is filled, firstKindCount gives the number of cells.
  tables[0].fill(blockCounts.empty() ? firstKindCount : blockCounts[0], S, V, values.data());
  std::ostringstream text;
  tables[0].print(text);
  logMsg(2) << text.str() << "\n";
  std::vector<int> second;
  const int S2 = formulation->fillSecondStatusTable(second);
  const int V2 = L.statusPhaseSlots;
  // A negative S2 counts as zero rows, since it would otherwise convert to a huge size; only newly
  // added entries get -1.
  second.resize(static_cast<size_t>(std::max(S2, 0)) * V2, -1);
  tables[1].fill(blockCounts.size() > 1 ? blockCounts[1] : 0, S2, V2, second.data());
}

void Model::buildStatusTables() {
  std::vector<StatusTable> tables;
  makeStatusTables(tables);
  // Room first: a block kind moved by the vector's growth is copied whole,
  // every row's derivative list with it.
  unknownSet.blocks.reserve(unknownSet.blocks.size() + tables.size());
  // Table order fixes block order: starting from an empty set, the cells become blocks[0], which
  // the restart and pass comparison read.
  for (const StatusTable& t : tables) unknownSet.addBlockKind(t);
}
