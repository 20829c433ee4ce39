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

double Model::sequentialChange() {
  if (unknownSet.blocks.empty() || lastPassValues.buffers.empty()) return 0.0;
  const UnknownBlock& b = unknownSet.blocks[0];
  const DenseBlockBuffer& prev = lastPassValues.buffers[0];
  const size_t rows = std::min(b.blockCount, static_cast<size_t>(prev.rows));
  const size_t w = static_cast<size_t>(b.width);
  double r = 0.0, t = 0.0;
  if (w > static_cast<size_t>(kTemperatureSlot) && static_cast<size_t>(prev.cols) == w) {
    for (size_t j = 0; j < rows; ++j) {
      const size_t p = j * w + kPressureSlot, q = j * w + kTemperatureSlot;
      r = std::max(r, std::fabs(b.values[p].val - prev.values[static_cast<int64_t>(p)]));
      t = std::max(t, std::fabs(b.values[q].val - prev.values[static_cast<int64_t>(q)]));
    }
  }
  saveFrom(lastPassValues.buffers[0], b);
  for (size_t k = 1; k < lastPassValues.buffers.size() && k < unknownSet.blocks.size(); ++k)
    saveFrom(lastPassValues.buffers[k], unknownSet.blocks[k]);
  return std::max(r, t);
}

void Model::saveSequentialStart() {
  stepStartValues.save(unknownSet);
  // Only the sequential passes read it: a single model never holds a copy.
  if (lastPassValues.buffers.empty()) lastPassValues.allocate(unknownSet);
  lastPassValues.save(unknownSet);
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
  solveSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The Newton solve counts its linear iterations from zero.
  solveLinearIterations += Statistics::instance().linearIterations;
  ++solveCount;
  if (!ok) stepGrowth.stepFailed(dt);
  return ok;
}

void Model::makeStatusTables(std::vector<StatusTable>& tables) {
  PropertyLayout& L = propertyLayout();
  tables.resize(2);
  const int S = L.statusCount;
  const int V = L.totalWorking;
  std::vector<int> values(static_cast<size_t>(S) * V, -1);
  formulation->fillStatusTable(values);
  // The last status carries the pressure alone.
  L.pressureOnlyStatus = S - 1;
  if (S > 0 && L.PRES < V) values[static_cast<size_t>(S - 1) * V + L.PRES] = 0;
  tables[0].fill(blockCounts.empty() ? firstKindCount : blockCounts[0], S, V, values.data());
  std::ostringstream text;
  tables[0].print(text);
  logMsg(2) << text.str() << "\n";
  std::vector<int> second;
  const int S2 = formulation->fillSecondStatusTable(second);
  const int V2 = L.statusPhaseSlots;
  second.resize(static_cast<size_t>(std::max(S2, 0)) * V2, -1);
  tables[1].fill(blockCounts.size() > 1 ? blockCounts[1] : 0, S2, V2, second.data());
}

void Model::buildStatusTables() {
  std::vector<StatusTable> tables;
  makeStatusTables(tables);
  for (const StatusTable& t : tables) unknownSet.addBlockKind(t);
}
