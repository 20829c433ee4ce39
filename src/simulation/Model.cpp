#include "simulation/Model.h"

#include <algorithm>
#include <cmath>

#include "core/Logger.h"
#include "core/Statistics.h"
#include "output/Dumper.h"
#include "reservoir/NonlinearFormulation.h"
#include "reservoir/StatusTable.h"
#include "simulation/PropertyLayout.h"

namespace {
// Fixed first slots of the property row.
constexpr int kPressureSlot = 0;
constexpr int kTemperatureSlot = 1;
}  // namespace

Model::Model() = default;
Model::~Model() = default;

void Model::printStatistics() {
  logMsg(1) << "----------------------------------------------\n\n";
  logMsg(1) << "Total equilibrium [0.7 * SSI + Newton] iterations: "
            << Statistics::instance().equilibriumIterations << std::endl;
}

void Model::takeStateFrom(Model&) {}

namespace {
StatusTable tableOf(size_t blocks, int statuses, int width, std::vector<int>&& entries) {
  StatusTable t;
  t.blockCount = blocks;
  t.statusCount = statuses;
  t.width = width;
  t.table = std::move(entries);
  t.table.resize(static_cast<size_t>(statuses) * width, -1);
  t.unknownCount.assign(static_cast<size_t>(std::max(statuses, 0)), 0);
  for (int s = 0; s < statuses; ++s)
    for (int k = 0; k < width; ++k)
      if (t.table[static_cast<size_t>(s) * width + k] >= 0) ++t.unknownCount[s];
  return t;
}
}  // namespace

void Model::buildStatusTables() {
  const PropertyLayout& L = propertyLayout();
  const int statuses = std::max(L.statusCount, 0);
  std::vector<int> first(static_cast<size_t>(statuses) * L.total, -1);
  formulation->fillStatusTable(first);
  // The last status carries only the pressure.
  if (statuses > 0) first[static_cast<size_t>(statuses - 1) * L.total + L.PRES] = 0;
  std::vector<int> second;
  const int secondStatuses = formulation->fillSecondStatusTable(second);
  unknownSet.blocks.clear();
  unknownSet.addBlockKind(tableOf(blockCounts.empty() ? 0 : blockCounts[0], statuses, L.total, std::move(first)));
  unknownSet.addBlockKind(
      tableOf(blockCounts.size() > 1 ? blockCounts[1] : 0, secondStatuses, L.statusPhaseSlots, std::move(second)));
}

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

void Model::prepareOutput() {
  if (dumper) dumper->prepareHdf5();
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
  lastPassValues.save(unknownSet);
}

bool Model::solve(double dt) {
  logMsg(2) << "Block name: " << modelName << std::endl;
  return subProblem->newtonSolve(dt);
}
