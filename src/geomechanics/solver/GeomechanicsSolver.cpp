#include "geomechanics/solver/GeomechanicsSolver.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>
#include <tuple>
#include <unordered_map>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "core/BitDigest.h"
#include "core/Fatal.h"
#include "platform/KernelTarget.h"
#include "platform/ThreeLanes.h"
#include "core/Logger.h"
#include "core/Statistics.h"
#include "geomechanics/model/GeomechanicalDataSet.h"
#include "geomechanics/model/GeomechanicsVtkWriter.h"
#include "geomechanics/solver/ContactMechanics.h"
#include "geomechanics/solver/MechanicalModel.h"
#include "input/GlobalData.h"
#include "model/PropertyLayout.h"
#include "model/UnknownSet.h"

namespace {
// The column of an unknown seeded with a single unit derivative; false for
// any other list.
bool unitSeedColumn(const DerivList& d, int64_t& column) {
  if (d.size() != 1) return false;
  int slot = -1, nonZero = 0;
  for (int t = 0; t < 4; ++t) {
    if (d.begin->d[t] != 0.0) ++nonZero;
    if (d.begin->d[t] == 1.0) slot = t;
  }
  if (slot < 0 || nonZero != 1) return false;
  column = 4 * d.begin->block + slot;
  return true;
}

}  // namespace

bool GeomechanicsSolver::cellColumns(const MeshCell& cell) {
  int64_t* columns = localColumns_.data();
  for (int k = 0; k < cell.nodeCount; ++k)
    for (int i = 0; i < 3; ++i)
      if (!unitSeedColumn(nodeRows[cell.nodes[k]][i].derivs, columns[3 * k + i])) return false;
  const int m = 3 * cell.nodeCount;
  int* order = localOrder_.data();
  // By insertion: a node's three columns are in order already and the nodes
  // nearly so, and the columns are distinct (any sort gives this order).
  for (int r = 0; r < m; ++r) {
    int t = r;
    for (; t > 0 && columns[order[t - 1]] > columns[r]; --t) order[t] = order[t - 1];
    order[t] = r;
  }
  for (int r = 0; r < m; ++r) sortedColumns_[r] = columns[order[r]];
  return true;
}

namespace {
// The columns of a node's three unknowns that are unit seeds: one block
// holding 1 in one slot and 0 in the others, bit for bit (a zero of either
// sign reads as no seed: the columns are then found again); -1 for any other.
void unitSeedColumns(const ADScalar* row, int64_t* columns) {
  constexpr uint64_t kOne = 0x3ff0000000000000ull;
  for (int i = 0; i < 3; ++i) {
    const DerivList& d = row[i].derivs;
    columns[i] = -1;
    if (d.size() != 1) continue;
    int slot = -1;
    uint64_t rest = 0;
    for (int j = 0; j < 4; ++j) {
      const uint64_t bits = std::bit_cast<uint64_t>(d.begin->d[j]);
      if (slot < 0 && bits == kOne)
        slot = j;
      else
        rest |= bits;
    }
    if (slot >= 0 && rest == 0) columns[i] = 4 * d.begin->block + slot;
  }
}
}  // namespace

bool GeomechanicsSolver::keptCouplingColumns(int c, const MeshCell& cell) {
  // The kept columns by local unknown: the node rows are read node by node,
  // within a property pass each node once for all of its cells.
  const int64_t* local = couplingColumns_.data() + static_cast<size_t>(c) * 24;
  int64_t found[3];
  for (int k = 0; k < cell.nodeCount; ++k) {
    const int a = cell.nodes[k];
    const int64_t* seeds = found;
    if (seedPass_ > 0)
      seeds = nodeSeedColumns(a);
    else
      unitSeedColumns(nodeRows[a], found);
    for (int i = 0; i < 3; ++i)
      if (seeds[i] < 0 || seeds[i] != local[3 * k + i]) return false;
  }
  return true;
}

const int64_t* GeomechanicsSolver::nodeSeedColumns(int a) {
  int64_t* seeds = nodeSeedColumns_.data() + 3 * static_cast<size_t>(a);
  if (nodeSeedPass_[a] != seedPass_) {
    nodeSeedPass_[a] = seedPass_;
    unitSeedColumns(nodeRows[a], seeds);
  }
  return seeds;
}

void GeomechanicsSolver::openPropertyPass() {
  const size_t nodes = static_cast<size_t>(nodeCount);
  if (nodeSeedPass_.size() != nodes || lastSeedPass_ == UINT32_MAX) {
    nodeSeedPass_.assign(nodes, 0);
    nodeSeedColumns_.assign(3 * nodes, -1);
    lastSeedPass_ = 0;
  }
  seedPass_ = ++lastSeedPass_;
}

void GeomechanicsSolver::closePropertyPass() { seedPass_ = 0; }

GeomechanicsSolver::GeomechanicsSolver() : GeomechanicsSolver(getGlobalData()) {}

GeomechanicsSolver::GeomechanicsSolver(GlobalData& g) : MechanicsRows(0, 0, {0}), global_(g) {
  dataSet = g.geomechanicalDataSet;
  readCounts();
  readPoroelasticCells();
  flowCellCount = dataSet->flowCellCount;
  for (const FractureFace& f : dataSet->fractureFaces)
    contactPointCount += elements->elements[dataSet->faces[f.face].elementType].gaussCount;

  const size_t nc = static_cast<size_t>(nodeCount) * componentsPerNode;
  for (ADVector* v : {&internalForce, &bodyForce, &tractionForce, &contactForce}) v->assign(nc, ADScalar(0.0));
  // The line search's other value-only parts wait for its first call: most
  // runs (no fractures) never make one.
  for (std::vector<double>* v : {&tractionValues, &referenceForce}) v->assign(nc, 0.0);

  const size_t cells = static_cast<size_t>(cellCount);
  const std::vector<size_t> nine(cells, 9);
  cellPlasticStrainPrevious.lay(nine, 0.0);
  cellPlasticStrain.lay(nine, 0.0);
  std::vector<size_t> points(cells), strains(cells);
  for (size_t c = 0; c < cells; ++c) {
    points[c] = static_cast<size_t>(elements->elements[dataSet->cells[c].elementType].gaussCount);
    strains[c] = 9 * points[c];
  }
  gpReturnCode.lay(points, 0);
  gpHardeningPrevious.lay(points, 0.0);
  gpHardening.lay(points, 0.0);
  gpPlasticStrainPrevious.lay(strains, 0.0);
  gpPlasticStrain.lay(strains, 0.0);
  for (std::vector<double>* v : {&cellHardeningPrevious, &cellHardening, &cellMeanStress, &cellVolumetricStrain,
                                 &cellPlasticVolumetricStrain,
                                 &cellBulkDensityValue, &cellTemperatureChangeValue, &referenceTemperatureChange,
                                 &cellPorePressureValue, &referencePorePressure})
    v->assign(cells, 0.0);
  for (ADVector* v : {&cellBulkDensity, &cellTemperatureChange, &cellPorePressure}) v->assign(cells, ADScalar(0.0));
  contactFluidPressure.assign(contactPointCount, ADScalar(0.0));
  contactFluidPressureValue.assign(contactPointCount, 0.0);
  flowCouplingTerms.assign(static_cast<size_t>(std::max(0, propertyLayout().nb)), ADScalar(1.0));

  vtkWriter = std::make_unique<GeomechanicsVtkWriter>(nodeValues, g);
  mechanicalModel = std::make_unique<MechanicalModel>(g);
  contact = std::make_unique<ContactMechanics>(*mechanicalModel, g);
  readHeldDirections();

  // Nodes are the module's rows; it has no cell blocks.
  linkCount = nodeCount;
  valuesPerLink = componentsPerNode;
  primaryPerBlock = valuesPerBlock = 0;
  linkIndexMap.assign(static_cast<size_t>(nodeCount), 0);
  couplingA.clear();
  couplingB.clear();
  for (const auto& [flowCell, node] : dataSet->flowCellNodePairs) {
    couplingA.push_back(flowCell);
    couplingB.push_back(node);
  }
  D_.resize(36);
  H_.resize(9);
  strain_.resize(9);
  plastic_.resize(9);
  stress_.resize(9);
  hardening_.resize(1);
}

GeomechanicsSolver::~GeomechanicsSolver() {
  // The model and the writer go before the contact object that refers to them.
  contact.reset();
  vtkWriter.reset();
  mechanicalModel.reset();
}

void GeomechanicsSolver::readCounts() {
  elements = dataSet->elements.get();
  tabulatedValues = dataSet->tabulatedValues.get();
  dimension = dataSet->dimension;
  dimensionSquared = dimension * dimension;
  nodeCount = dataSet->nodeCount;
  componentsPerNode = dataSet->componentsPerNode;
  cellCount = dataSet->cellCount;
  faceCount = dataSet->faceCount;
  fracturedFaceCount = dataSet->fractureFaceCount;
  normalTractionFaceCount = dataSet->normalTractionCount;
  stressFaceCount = dataSet->stressFaceCount;
  dirichletNodeCount = dataSet->dirichletCount;
}

void GeomechanicsSolver::readPoroelasticCells() {
  poroelasticCells_.assign(static_cast<size_t>(cellCount), PoroelasticCell{});
  for (int c = 0; c < cellCount; ++c) {
    const MeshCell& m = dataSet->cells[c];
    PoroelasticCell& p = poroelasticCells_[c];
    p.biot = m.biotCoefficient;
    p.flowBiot = m.biotFlowCoefficient;
    p.plasticBiot = m.plasticBeta;
    p.bulkModulus = m.bulkModulus;  // already times the unit scale
    p.tangentBulkModulus = m.bulkModulus;
    p.thermalExpansion = m.thermalExpansion;
    p.poreThermalExpansion = m.poreThermalExpansion;
    p.refPressure = m.referencePressure;
    p.refVolumetricStrain = m.referenceVolumetricStress;
    p.refTemperature = m.referenceTemperature;
  }
}

int GeomechanicsSolver::assignUnknownOffsets(int& counter) {
  const int old = SystemModule::assignUnknownOffsets(counter);
  seedOwnRows();
  return old;
}

// Rows of the solver's own carry the unit seeds of the global numbering.
void GeomechanicsSolver::seedOwnRows() {
  if (ownRows_.empty() || firstUnknown < 0) return;
  for (size_t q = 0; q < ownRows_.size(); ++q) seedUnknown(ownRows_[q], firstUnknown + static_cast<int64_t>(q));
}

void GeomechanicsSolver::init(int id, int firstRow, UnknownSet* set, StateSnapshot* rows,
                              NonlinearFormulation* f) {
  SystemModule::init(id, firstRow, set, rows, f);
  moduleId = id;
  firstNodeRow = firstRow;
  std::fill(linkIndexMap.begin(), linkIndexMap.end(), 1);

  const size_t nc = static_cast<size_t>(nodeCount) * componentsPerNode;
  nodeRows.assign(nodeCount, nullptr);
  nodeValues.assign(nodeCount, nullptr);
  ownValues_.assign(nc, 0.0);
  const bool linked = set && set->blocks.size() > 1 && set->blocks[1].width >= componentsPerNode &&
                      set->blocks[1].blockCount >= static_cast<size_t>(firstRow + nodeCount);
  if (!linked) {
    ownRows_.assign(nc, ADScalar(0.0));
    seedOwnRows();
  }
  for (int i = 0; i < nodeCount; ++i) {
    nodeRows[i] = linked ? &set->blocks[1].values[static_cast<size_t>(firstRow + i) * set->blocks[1].width]
                         : &ownRows_[static_cast<size_t>(i) * componentsPerNode];
    nodeValues[i] = &ownValues_[static_cast<size_t>(i) * componentsPerNode];
    for (int j = 0; j < componentsPerNode; ++j) nodeRows[i][j].val = 0.0;
  }
  std::fill(referenceForce.begin(), referenceForce.end(), 0.0);

  std::vector<double>& places = global_.mechanicsNodeCoordinates;
  places.clear();
  if (dimension == 3 && componentsPerNode == 3)
    for (const std::vector<double>& x : dataSet->nodeCoordinates) places.insert(places.end(), x.begin(), x.end());
  if (places.size() != nc) places.clear();

  const std::vector<double>& u0 = dataSet->initialDisplacements;
  for (size_t q = 0; q < std::min(u0.size(), nc); ++q) {
    nodeRows[q / componentsPerNode][q % componentsPerNode].val = u0[q];
    ownValues_[q] = u0[q];
  }
  if (contactPointCount > 0) contact->projectContactPoints(nodeRows.data());

  dataSet->flowCellMechanicsCell.assign(static_cast<size_t>(flowCellCount), -999);
  for (const auto& [flowCell, cell] : dataSet->flowCellCellPairs)
    if (flowCell >= 0 && flowCell < flowCellCount) dataSet->flowCellMechanicsCell[flowCell] = cell;

  couplingA.clear();
  couplingB.clear();
  for (const auto& [flowCell, node] : dataSet->flowCellNodePairs) {
    couplingA.push_back(flowCell);
    couplingB.push_back(node);
  }
  // The second link at start finds the same pairs: the layout stays.
  const uint64_t layout = blockLayoutDigest();
  if (layout != blockLayout_ || blockRowStart_.size() != static_cast<size_t>(nodeCount) + 1) {
    buildBlockLayout();
    buildBlockPattern();
  }
  blockLayout_ = layout;
  // The node pairs both ways, from the adjacency (sorted, unique).
  pattern.allocate(nodeCount, nodeAdjacency.connectionCount());
  std::copy(nodeAdjacency.rowPtr.begin(), nodeAdjacency.rowPtr.end(), pattern.rowStart);
  std::copy(nodeAdjacency.cols.begin(), nodeAdjacency.cols.end(), pattern.colIndex);
  nodeColumns_.assign(static_cast<size_t>(nodeCount) * 3, -1);
  flowTerms_.assign(static_cast<size_t>(nodeCount) * 3, ADScalar(0.0));
  // The flow model links the module twice as it starts: the gradients stay
  // while the cells' element types and Gauss point Jacobians do.
  const uint64_t geometry = basisGeometryDigest();
  if (geometry != basisGeometry_ || basisGradients.empty()) buildBasisGradients();
  stiffnessKept_ = false;
  basisGeometry_ = geometry;
  if (dataSet->hasFractures) {
    contact->seedFractureDisplacements(nodeRows.data());
    for (size_t q = 0; q < nc; ++q) ownValues_[q] = nodeRows[q / componentsPerNode][q % componentsPerNode].val;
  }
  collapseLevel = dataSet->collapseLevel;

  for (ADVector* v : {&cellPorePressure, &cellTemperatureChange, &cellBulkDensity}) v->assign(cellCount, ADScalar(0.0));
  for (std::vector<double>* v : {&cellPorePressureValue, &cellTemperatureChangeValue, &cellBulkDensityValue})
    v->assign(cellCount, 0.0);
  flowCellRows.assign(flowCellCount, nullptr);
  flowCellProperties.assign(flowCellCount, nullptr);
  // Coupled in the flow model's system: its cell rows are the property rows.
  if (global_.geomechanicsSolver && set && !set->blocks.empty() &&
      set->blocks[0].blockCount >= static_cast<size_t>(flowCellCount))
    for (int i = 0; i < flowCellCount; ++i)
      flowCellRows[i] = flowCellProperties[i] = &set->blocks[0].values[static_cast<size_t>(i) * set->blocks[0].width];
}

void GeomechanicsSolver::buildBlockLayout() {
  nodeAdjacency = CellAdjacency::fromPairs(nodeCount, dataSet->nodePairs);
  std::vector<std::pair<int, int>> couplings;
  for (const auto& [flowCell, node] : dataSet->flowCellNodePairs)
    if (flowCell >= 0 && flowCell < flowCellCount && node >= 0 && node < nodeCount)
      couplings.push_back({flowCell, node});
  std::sort(couplings.begin(), couplings.end());
  couplings.erase(std::unique(couplings.begin(), couplings.end()), couplings.end());
  couplingCells.resize(couplings.size());
  couplingNodes.resize(couplings.size());
  for (size_t k = 0; k < couplings.size(); ++k) std::tie(couplingCells[k], couplingNodes[k]) = couplings[k];
  ++flowCouplings.layout;
  buildCouplingPairs();
  // Each node's cells, for the flow terms' room.
  flowTermRoom_.clear();
  nodeCellStart_.assign(static_cast<size_t>(nodeCount) + 1, 0);
  for (int c = 0; c < cellCount; ++c) {
    const MeshCell& cell = dataSet->cells[c];
    for (int l = 0; l < cell.nodeCount; ++l)
      if (cell.nodes[l] >= 0 && cell.nodes[l] < nodeCount) ++nodeCellStart_[cell.nodes[l] + 1];
  }
  for (int a = 0; a < nodeCount; ++a) nodeCellStart_[a + 1] += nodeCellStart_[a];
  nodeCells_.resize(static_cast<size_t>(nodeCellStart_.back()));
  std::vector<int> at(nodeCellStart_.begin(), nodeCellStart_.end() - 1);
  for (int c = 0; c < cellCount; ++c) {
    const MeshCell& cell = dataSet->cells[c];
    for (int l = 0; l < cell.nodeCount; ++l)
      if (cell.nodes[l] >= 0 && cell.nodes[l] < nodeCount) nodeCells_[at[cell.nodes[l]]++] = c;
  }
}

void GeomechanicsSolver::buildBlockPattern() {
  blockRowStart_.assign(static_cast<size_t>(nodeCount) + 1, 0);
  blockColumns_.clear();
  blockEntries_.clear();
  blockColumns_.reserve(nodeAdjacency.cols.size() + nodeCount);
  blockEntries_.reserve(nodeAdjacency.cols.size() + nodeCount);
  for (int a = 0; a < nodeCount; ++a) {
    bool diagonal = false;
    for (int k = nodeAdjacency.rowPtr[a]; k < nodeAdjacency.rowPtr[a + 1]; ++k) {
      const int b = nodeAdjacency.cols[k];
      if (!diagonal && b > a) {
        blockColumns_.push_back(a);
        blockEntries_.push_back(-1);
        diagonal = true;
      }
      blockColumns_.push_back(b);
      blockEntries_.push_back(k);
    }
    if (!diagonal) {
      blockColumns_.push_back(a);
      blockEntries_.push_back(-1);
    }
    blockRowStart_[a + 1] = static_cast<int>(blockColumns_.size());
  }
  size_t widest = 0;
  for (int a = 0; a < nodeCount; ++a)
    widest = std::max(widest, static_cast<size_t>(blockRowStart_[a + 1] - blockRowStart_[a]));
  rowColumns_.assign(3 * widest, 0);
  rowValues_.assign(3 * widest, 0.0);
}

uint64_t GeomechanicsSolver::blockLayoutDigest() const {
  BitDigest h;
  auto pairs = [&h](const std::vector<std::pair<int, int>>& list, int lane) {
    for (const auto& [a, b] : list)
      h.addInteger(lane, (static_cast<uint64_t>(static_cast<uint32_t>(a)) << 32) | static_cast<uint32_t>(b));
    h.addInteger(lane, list.size());
  };
  pairs(dataSet->nodePairs, 0);
  pairs(dataSet->flowCellNodePairs, 1);
  h.addInteger(2, static_cast<uint64_t>(static_cast<uint32_t>(nodeCount)));
  h.addInteger(3, static_cast<uint64_t>(static_cast<uint32_t>(flowCellCount)));
  return h.value();
}

// The unknown the linear system gives node a's first displacement: the
// owner's node block when the rows are its own, else the module's numbering.
int64_t GeomechanicsSolver::nodeFirstUnknown(int a, int& count) const {
  count = componentsPerNode;
  if (!ownRows_.empty() || !unknowns || unknowns->blocks.size() < 2)
    return static_cast<int64_t>(firstUnknown) + static_cast<int64_t>(a) * componentsPerNode;
  const UnknownBlock& b = unknowns->blocks[1];
  const size_t i = static_cast<size_t>(firstNodeRow + a);
  if (i >= b.firstUnknown.size() || i >= b.status.size()) return -1;
  count = b.unknownCount[b.status[i]];
  return static_cast<int64_t>(b.firstUnknown[i]);
}

// The block store serves when every node unknown carries one unit seed and
// the seeds ascend with the node rows (the node rows' lists then come out
// sorted); otherwise the cells merge their rows' lists as before. The linear
// system reads the blocks themselves when it asked for them and each node's
// seeds are its own unknowns there, in order.
bool GeomechanicsSolver::prepareBlockStore(bool zero) {
  ResidualBlocks& store = residualBlocks;
  store.active = false;
  denseRows_ = false;
  flowCouplings.active = directCouplings_ = false;
  if (componentsPerNode != 3 || blockRowStart_.size() != static_cast<size_t>(nodeCount) + 1 ||
      nodeAdjacency.cellCount() != nodeCount)
    return false;
  int64_t last = -1;
  bool own = store.requested;
  for (int a = 0; a < nodeCount; ++a) {
    int count = 0;
    const int64_t first = own ? nodeFirstUnknown(a, count) : 0;
    own = own && count == 3;
    for (int i = 0; i < 3; ++i) {
      int64_t column = -1;
      if (!unitSeedColumn(nodeRows[a][i].derivs, column) || column <= last) return false;
      own = own && column == first + i;
      nodeColumns_[3 * static_cast<size_t>(a) + i] = last = column;
    }
  }
  store.start(nodeCount, 3, 3, nodeAdjacency, zero);
  const size_t first = static_cast<size_t>(firstUnknown);
  if (own && filledResidual_ && filledResidual_->size() >= first + flowTerms_.size())
    for (size_t q = 0; q < flowTerms_.size(); ++q) flowTerms_[q].derivs.swap((*filledResidual_)[first + q].derivs);
  filledResidual_ = nullptr;
  for (size_t q = 0; q < flowTerms_.size(); ++q) flowTerms_[q] = 0.0;
  denseRows_ = own;
  directCouplings_ = own && prepareFlowCouplings();
  if (!directCouplings_) presizeFlowTerms();
  return true;
}

// Each cell's nodes' coupling pairs and each node's, from the pairs sorted
// by flow cell then node.
void GeomechanicsSolver::buildCouplingPairs() {
  const size_t pairs = couplingCells.size();
  std::vector<int> cellsOf(static_cast<size_t>(flowCellCount), 0);
  onePerFlowCell_ = true;
  cellPairStart_.assign(static_cast<size_t>(cellCount) + 1, 0);
  cellPairs_.clear();
  cellPairs_.reserve(static_cast<size_t>(cellCount) * 8);
  for (int c = 0; c < cellCount; ++c) {
    const MeshCell& cell = dataSet->cells[c];
    const int f = dataSet->linkedFlowCell(c);
    const bool linked = f >= 0 && f < flowCellCount;
    if (linked) onePerFlowCell_ = onePerFlowCell_ && ++cellsOf[f] == 1;
    // f's pairs, by node.
    const auto lo = linked ? std::lower_bound(couplingCells.begin(), couplingCells.end(), f) : couplingCells.end();
    const auto hi = linked ? std::upper_bound(lo, couplingCells.end(), f) : lo;
    const auto nodesFrom = couplingNodes.begin() + (lo - couplingCells.begin());
    const auto nodesTo = couplingNodes.begin() + (hi - couplingCells.begin());
    for (int l = 0; l < cell.nodeCount; ++l) {
      const auto at = std::lower_bound(nodesFrom, nodesTo, cell.nodes[l]);
      cellPairs_.push_back(at != nodesTo && *at == cell.nodes[l] ? static_cast<int>(at - couplingNodes.begin()) : -1);
    }
    cellPairStart_[c + 1] = static_cast<int>(cellPairs_.size());
  }
  nodePairStart_.assign(static_cast<size_t>(nodeCount) + 1, 0);
  for (size_t k = 0; k < pairs; ++k) ++nodePairStart_[couplingNodes[k] + 1];
  for (int a = 0; a < nodeCount; ++a) nodePairStart_[a + 1] += nodePairStart_[a];
  nodePairs_.resize(pairs);
  std::vector<int> at(nodePairStart_.begin(), nodePairStart_.end() - 1);
  for (size_t k = 0; k < pairs; ++k) nodePairs_[at[couplingNodes[k]]++] = static_cast<int>(k);
  pairOrdered_.clear();
}

// Whether cell c's pairs are those of its nodes with its flow cell.
bool GeomechanicsSolver::cellPairsHold(int c) const {
  const MeshCell& cell = dataSet->cells[c];
  const int f = dataSet->linkedFlowCell(c);
  if (cellPairStart_[c + 1] - cellPairStart_[c] != cell.nodeCount) return false;
  for (int l = 0; l < cell.nodeCount; ++l) {
    const int k = cellPairs_[cellPairStart_[c] + l];
    if (k < 0 || couplingCells[k] != f || couplingNodes[k] != cell.nodes[l]) return false;
  }
  return true;
}

// Cell c's flow cell's unknowns (first, count) in the owner's numbering;
// false for a cell without one.
bool GeomechanicsSolver::flowWindow(int c, int64_t& first, int& count) const {
  const int f = dataSet->linkedFlowCell(c);
  if (!unknowns || unknowns->blocks.empty() || f < 0 || f >= flowCellCount) return false;
  const UnknownBlock& b = unknowns->blocks[0];
  if (static_cast<size_t>(f) >= b.firstUnknown.size() || static_cast<size_t>(f) >= b.status.size()) return false;
  first = static_cast<int64_t>(b.firstUnknown[f]);
  count = b.unknownCount[b.status[f]];
  return true;
}

namespace {
// Whether every derivative of list other than a zero lies in [first, first + count).
bool withinUnknowns(const DerivList& list, int64_t first, int count) {
  for (size_t t = 0; t < list.size(); ++t)
    for (int i = 0; i < 4; ++i) {
      const int64_t column = 4 * list[t].block + i;
      if (list[t].d[i] != 0.0 && (column < first || column >= first + count)) return false;
    }
  return true;
}
}  // namespace

// The node rows' flow couplings go straight into their blocks when the
// linear system reads them there and every term the rows would take over a
// flow cell's unknowns comes from the cell linked to it alone: each cell's
// pore pressure and bulk density over its own flow cell's unknowns (no
// temperature terms), every elastic point's (no plastic model), no fracture
// terms, and every one of its nodes coupled with its flow cell. Otherwise
// the rows' lists take them as before. With no terms at all (the flow
// frozen) the blocks are all zero and not laid out. True when this
// assembly writes them.
bool GeomechanicsSolver::prepareFlowCouplings() {
  CouplingWindows& w = flowCouplings;
  if (!w.requested || w.readLayout != w.layout || !onePerFlowCell_ || dataSet->hasFractures || !unknowns ||
      unknowns->blocks.empty() || cellPairStart_.size() != static_cast<size_t>(cellCount) + 1)
    return false;
  const UnknownBlock& b = unknowns->blocks[0];
  int width = 0;
  for (int n : b.unknownCount) width = std::max(width, n);
  bool any = false;
  windowFirst_.resize(static_cast<size_t>(cellCount));
  windowCount_.assign(static_cast<size_t>(cellCount), -1);
  for (int c = 0; c < cellCount; ++c) {
    if (dataSet->stateRestored && dataSet->cells[c].modelType != 0) return false;
    const DerivList& p = cellPorePressure[c].derivs;
    const DerivList& rho = cellBulkDensity[c].derivs;
    if (!cellTemperatureChange[c].derivs.empty()) return false;
    if (p.empty() && rho.empty()) continue;
    any = true;
    int64_t first = 0;
    int count = 0;
    if (!flowWindow(c, first, count) || !withinUnknowns(p, first, count) || !withinUnknowns(rho, first, count))
      return false;
    windowFirst_[c] = first;
    windowCount_[c] = count;
    if (!cellPairsHold(c)) {
      buildCouplingPairs();  // the cells' nodes moved (a collapse level)
      if (!onePerFlowCell_ || !cellPairsHold(c)) return false;
    }
  }
  if (!any) {
    w.width = 0;
    w.active = true;
    return false;
  }
  w.rows = 3;
  w.width = width;
  w.values.assign(couplingCells.size() * w.blockSize(), 0.0);
  windowWork_.resize(static_cast<size_t>(width));
  return w.active = true;
}

bool GeomechanicsSolver::directWindow(int c, int64_t& first, int& count) const {
  if (static_cast<size_t>(c) < windowCount_.size() && windowCount_[c] >= 0) {
    first = windowFirst_[c];
    count = windowCount_[c];
    return true;
  }
  return flowWindow(c, first, count);
}

// Cell c's pressure terms, cp[r] dp for row r (laid out as in
// addCellForceAndFlowTerms), into its nodes' coupling blocks: one cell per
// pair, each entry the product the lists would hold.
void GeomechanicsSolver::writeFlowCouplings(int c, const double* cp, bool directionMajor) {
  const DerivList& p = cellPorePressure[c].derivs;
  int64_t first = 0;
  int count = 0;
  if (p.empty() || !directWindow(c, first, count)) return;
  double* dp = windowWork_.data();
  std::fill_n(dp, count, 0.0);
  size_t cursor = 0;
  p.gatherWindow(dp, first, count, cursor);
  const int n = dataSet->cells[c].nodeCount;
  const int* pairs = cellPairs_.data() + cellPairStart_[c];
  double* values = flowCouplings.values.data();
  const size_t area = flowCouplings.blockSize();
  // Row (l, j) at j n + l or 3 l + j.
  const int lStep = directionMajor ? 1 : 3, jStep = directionMajor ? n : 1;
  // The few unknowns of a flow cell at a fixed count (U > 0; 0 reads count).
  auto rows = [&]<int U>() {
    const int unknowns = U > 0 ? U : count;
    for (int l = 0; l < n; ++l) {
      double* V = values + static_cast<size_t>(pairs[l]) * area;
      const double c0 = cp[l * lStep], c1 = cp[l * lStep + jStep], c2 = cp[l * lStep + 2 * jStep];
      for (int u = 0; u < unknowns; ++u) {
        V[3 * u] = c0 * dp[u];
        V[3 * u + 1] = c1 * dp[u];
        V[3 * u + 2] = c2 * dp[u];
      }
    }
  };
  switch (count) {
    case 2: return rows.template operator()<2>();
    case 3: return rows.template operator()<3>();
    default: return rows.template operator()<0>();
  }
}

// Row j of node a replaced by an equation of its own: no flow couplings.
void GeomechanicsSolver::clearCouplingRow(int a, int j) {
  for (int s = nodePairStart_[a]; s < nodePairStart_[a + 1]; ++s) {
    double* V = flowCouplings.block(static_cast<size_t>(nodePairs_[s]));
    for (int u = 0; u < flowCouplings.width; ++u) V[j + 3 * u] = 0.0;
  }
}

// Room in each node row's flow-term list for every term its cells can add,
// and in a vertical row for the density terms the residual row adds to it
// too (the list becomes that row's): the lists grow once, at their length,
// not entry by entry over the cells. A merge asks for its two lists'
// lengths: the room is the most any of the node's cells' merges asks, in
// cell order, over the distinct blocks the cells before it left (below the
// lists' summed lengths where cells share blocks), counted again only when
// a cell's lists change blocks.
void GeomechanicsSolver::presizeFlowTerms() {
  BitDigest blocks;
  bool any = false;
  for (int c = 0; c < cellCount; ++c) {
    const DerivList& p = cellPorePressure[c].derivs;
    const DerivList& t = cellTemperatureChange[c].derivs;
    const DerivList& d = cellBulkDensity[c].derivs;
    blocks.addInteger(0, p.size() | t.size() << 20 | static_cast<uint64_t>(d.size()) << 40);
    if (p.size() + t.size() == 0) continue;
    any = true;
    for (size_t k = 0; k < p.size(); ++k) blocks.addInteger(1, static_cast<uint64_t>(p[k].block));
    for (size_t k = 0; k < t.size(); ++k) blocks.addInteger(2, static_cast<uint64_t>(t[k].block));
    for (size_t k = 0; k < d.size(); ++k) blocks.addInteger(3, static_cast<uint64_t>(d[k].block));
  }
  if (!any) return;
  const uint64_t key = blocks.value();
  std::vector<uint32_t>& room = flowTermRoom_;
  if (key != flowTermBlocks_ || room.size() != 2 * static_cast<size_t>(nodeCount)) {
    flowTermBlocks_ = key;
    room.assign(2 * static_cast<size_t>(nodeCount), 0);
    std::vector<int64_t>& seen = roomBlocks_;
    auto take = [&seen](const DerivList& list) {
      for (size_t k = 0; k < list.size(); ++k) seen.push_back(list[k].block);
    };
    const size_t counted = nodeCellStart_.size() == room.size() / 2 + 1 ? room.size() / 2 : 0;
    for (size_t a = 0; a < counted; ++a) {
      seen.clear();
      size_t most = 0, blocks = 0;
      for (int s = nodeCellStart_[a]; s < nodeCellStart_[a + 1]; ++s) {
        const int c = nodeCells_[s];
        const size_t n = cellPorePressure[c].derivs.size() + cellTemperatureChange[c].derivs.size();
        if (n == 0) continue;
        most = std::max(most, blocks + n);
        take(cellPorePressure[c].derivs);
        take(cellTemperatureChange[c].derivs);
        std::sort(seen.begin(), seen.end());
        seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
        blocks = seen.size();
      }
      size_t density = 0;
      seen.clear();
      for (int s = nodeCellStart_[a]; s < nodeCellStart_[a + 1]; ++s) {
        const int c = nodeCells_[s];
        if (cellPorePressure[c].derivs.size() + cellTemperatureChange[c].derivs.size() > 0)
          take(cellBulkDensity[c].derivs);
      }
      std::sort(seen.begin(), seen.end());
      density = static_cast<size_t>(std::unique(seen.begin(), seen.end()) - seen.begin());
      room[2 * a] = static_cast<uint32_t>(most);
      room[2 * a + 1] = static_cast<uint32_t>(std::max(most, blocks + density));
    }
  }
  for (size_t q = 0; q < flowTerms_.size(); ++q) flowTerms_[q].derivs.reserveDiscard(room[2 * (q / 3) + (q % 3 == 2)]);
}

// Adds a cell's stiffness (m x m, node-major) to the block store; false, with
// nothing added, when a node pair of the cell is outside the kept pattern.
bool GeomechanicsSolver::scatterCellBlocks(const MeshCell& cell, const double* S, int m) {
  const int n = cell.nodeCount;
  std::vector<int>& found = blockSlotWork_;
  found.resize(static_cast<size_t>(n) * n);
  for (int l = 0; l < n; ++l) {
    const int a = cell.nodes[l];
    const int* first = blockColumns_.data() + blockRowStart_[a];
    const int* last = blockColumns_.data() + blockRowStart_[a + 1];
    for (int k = 0; k < n; ++k) {
      const int* at = std::lower_bound(first, last, cell.nodes[k]);
      if (at == last || *at != cell.nodes[k]) return false;
      found[static_cast<size_t>(l) * n + k] = static_cast<int>(at - blockColumns_.data());
    }
  }
  ResidualBlocks& store = residualBlocks;
  for (int l = 0; l < n; ++l)
    for (int k = 0; k < n; ++k) {
      const int entry = blockEntries_[found[static_cast<size_t>(l) * n + k]];
      if (entry < 0) {
        double* blk = store.diagonal(cell.nodes[l]);  // row-major
        for (int j = 0; j < 3; ++j) {
          const double* row = S + static_cast<size_t>(3 * l + j) * m + 3 * k;
          blk[3 * j] += row[0];
          blk[3 * j + 1] += row[1];
          blk[3 * j + 2] += row[2];
        }
      } else {
        double* blk = store.offDiagonal(entry);  // column-major
        for (int j = 0; j < 3; ++j) {
          const double* row = S + static_cast<size_t>(3 * l + j) * m + 3 * k;
          blk[j] += row[0];
          blk[j + 3] += row[1];
          blk[j + 6] += row[2];
        }
      }
    }
  return true;
}

// Node a's row j of the blocks added into target's list.
void GeomechanicsSolver::addBlockRow(int a, int j, ADScalar& target) {
  const int first = blockRowStart_[a], last = blockRowStart_[a + 1];
  const size_t width = 3 * static_cast<size_t>(last - first);
  for (int s = first; s < last; ++s) {
    const int entry = blockEntries_[s];
    const double* blk = entry < 0 ? residualBlocks.diagonal(a) + 3 * j : residualBlocks.offDiagonal(entry) + j;
    const int step = entry < 0 ? 1 : 3;
    for (int i = 0; i < 3; ++i) {
      rowColumns_[3 * static_cast<size_t>(s - first) + i] = nodeColumns_[3 * static_cast<size_t>(blockColumns_[s]) + i];
      rowValues_[3 * static_cast<size_t>(s - first) + i] = blk[i * step];
    }
  }
  if (target.derivs.empty()) {
    size_t blocks = 0;
    for (size_t t = 0; t < width; ++t) blocks += t == 0 || (rowColumns_[t] >> 2) != (rowColumns_[t - 1] >> 2);
    target.derivs.reserveDiscard(blocks);  // grown once, at its length
    target.derivs.fromSparseRow(rowColumns_.data(), rowValues_.data(), width);
  } else {
    rowWork_.derivs.fromSparseRow(rowColumns_.data(), rowValues_.data(), width);
    rowWork_.val = 0.0;
    target += rowWork_;
  }
}

// Each node row takes its flow terms and, unless the linear system reads the
// blocks themselves, its derivative list from its blocks.
void GeomechanicsSolver::flushBlockStore() {
  for (size_t q = 0; q < internalForce.size(); ++q) {
    ADScalar& target = internalForce[q];
    if (!denseRows_) addBlockRow(static_cast<int>(q / 3), static_cast<int>(q % 3), target);
    if (flowTerms_[q].derivs.empty()) continue;
    if (target.derivs.empty()) {
      // Handed over; the row's empty list goes to the terms (fillGlobalSystem
      // gives them room back).
      target.derivs.swap(flowTerms_[q].derivs);
    } else {
      const double v = target.val;
      target += flowTerms_[q];
      target.val = v;
    }
  }
  if (!denseRows_) residualBlocks.active = false;
}

void GeomechanicsSolver::moveBlocksIntoRows(ADVector& residual) {
  const size_t first = static_cast<size_t>(firstUnknown);
  if (flowCouplings.active && flowCouplings.width > 0) {
    const CouplingWindows& w = flowCouplings;
    const UnknownBlock& b = unknowns->blocks[0];
    std::vector<int64_t> columns(static_cast<size_t>(w.width));
    std::vector<double> values(static_cast<size_t>(w.width));
    for (size_t k = 0; k < couplingCells.size(); ++k) {
      const int f = couplingCells[k];
      const int count = b.unknownCount[b.status[f]];
      for (int j = 0; j < 3; ++j) {
        const size_t q = first + static_cast<size_t>(couplingNodes[k]) * 3 + j;
        bool any = false;
        for (int u = 0; u < count; ++u) any = any || w.block(k)[j + 3 * u] != 0.0;
        if (q >= residual.size() || !any) continue;
        for (int u = 0; u < count; ++u) {
          columns[u] = static_cast<int64_t>(b.firstUnknown[f]) + u;
          values[u] = w.block(k)[j + 3 * u];
        }
        rowWork_.derivs.fromSparseRow(columns.data(), values.data(), static_cast<size_t>(count));
        rowWork_.val = 0.0;
        const double v = residual[q].val;
        residual[q] += rowWork_;
        residual[q].val = v;
      }
    }
  }
  flowCouplings.active = false;
  if (!residualBlocks.active) return;
  for (size_t q = 0; q < internalForce.size() && first + q < residual.size(); ++q)
    addBlockRow(static_cast<int>(q / 3), static_cast<int>(q % 3), residual[first + q]);
  residualBlocks.active = false;
}

uint64_t GeomechanicsSolver::basisGeometryDigest() const {
  BitDigest h;
  h.addInteger(3, dataSet->gaussInverseJacobianDigest());
  for (const MeshCell& cell : dataSet->cells) {
    h.addInteger(0, static_cast<uint64_t>(cell.elementType));
    h.addInteger(1, static_cast<uint64_t>(cell.firstGaussPoint));
  }
  h.addInteger(2, static_cast<uint64_t>(dataSet->cells.size()));
  return h.value();
}

void GeomechanicsSolver::buildBasisGradients() {
  stiffnessKept_ = false;
  // A cell's gradients follow from its element type and its points' inverse
  // Jacobians alone: cells alike in these bits (every cell of a regular
  // grid's layer) share one run, formed once. Each cell keeps the first
  // such cell's points (itself when none came before).
  const std::vector<MeshCell>& cells = dataSet->cells;
  dataSet->formGaussInverseJacobians();
  std::vector<int> source(cells.size());
  std::unordered_map<uint64_t, int> firstOfKey;
  size_t total = 0, points = 0, most = 0, formed = 0;
  for (size_t c = 0; c < cells.size(); ++c) {
    const MeshCell& cell = cells[c];
    const StandardElement& e = elements->elements[cell.elementType];
    const size_t size = static_cast<size_t>(e.nodeCount) * dimension;
    const size_t inverses = 9 * static_cast<size_t>(e.gaussCount);
    points += e.gaussCount;
    if (e.gaussCount > 0) most = std::max(most, size);
    BitDigest h;
    h.add(dataSet->gaussInverseJacobiansOf(cell), inverses);
    h.addInteger(0, static_cast<uint64_t>(cell.elementType));
    const auto [at, fresh] = firstOfKey.try_emplace(h.value(), static_cast<int>(c));
    const MeshCell& other = cells[at->second];
    const bool same = !fresh && other.elementType == cell.elementType &&
                      std::memcmp(dataSet->gaussInverseJacobiansOf(other), dataSet->gaussInverseJacobiansOf(cell),
                                  inverses * sizeof(double)) == 0;
    source[c] = same ? at->second : static_cast<int>(c);
    if (!same) {
      total += size * e.gaussCount;
      formed += e.gaussCount;
    }
  }
  firstOfKey = {};
  // Inverse Jacobians a few bits apart mostly give gradients of the same
  // bits: a point's run is formed at the end of the array and kept only
  // when no run before it holds the same bits (room for all is reserved,
  // and only the pages written are touched).
  platform::LargeVector<double>().swap(basisGradients);
  basisGradients.reserve(total);
  basisGradientStart.resize(points + 1);
  // The kept runs by digest, open addressing: (digest, start + 1), 0 free.
  size_t slots = 16;
  while (slots < formed + formed / 2) slots *= 2;
  std::vector<std::pair<uint64_t, size_t>> runOfKey(slots, {0, 0});
  // The reference derivatives depend only on the element type and the point:
  // formed once per type and point, then mapped by every cell's inverse.
  std::vector<std::vector<double>> reference(elements->elements.size());
  size_t p = 0;
  for (size_t c = 0; c < cells.size(); ++c) {
    const MeshCell& cell = cells[c];
    const StandardElement& e = elements->elements[cell.elementType];
    if (source[c] != static_cast<int>(c)) {
      const size_t first = static_cast<size_t>(cells[source[c]].firstGaussPoint);
      for (int g = 0; g < e.gaussCount; ++g) basisGradientStart[p++] = basisGradientStart[first + g];
      continue;
    }
    const size_t size = static_cast<size_t>(e.nodeCount) * dimension;
    std::vector<double>& derivatives = reference[cell.elementType];
    if (derivatives.empty() && e.gaussCount > 0) {
      derivatives.assign(static_cast<size_t>(e.gaussCount) * e.dimension * e.nodeCount, 0.0);
      for (int g = 0; g < e.gaussCount; ++g)
        elements->referenceDerivatives(cell.elementType, e.gaussPoints[g].data(),
                                       derivatives.data() + static_cast<size_t>(g) * e.dimension * e.nodeCount);
    }
    for (int g = 0; g < e.gaussCount; ++g) {
      const size_t at = basisGradients.size();
      basisGradients.resize(at + size);
      double* run = basisGradients.data() + at;
      elements->gradientFromDerivatives(cell.elementType,
                                        derivatives.data() + static_cast<size_t>(g) * e.dimension * e.nodeCount,
                                        dataSet->gaussInverseJacobiansOf(cell) + 9 * g, run);
      BitDigest h;
      h.add(run, size);
      h.addInteger(0, size);
      const uint64_t key = h.value();
      size_t slot = key & (slots - 1), start = at;
      for (; runOfKey[slot].second != 0; slot = (slot + 1) & (slots - 1)) {
        const size_t before = runOfKey[slot].second - 1;
        if (runOfKey[slot].first == key && before + size <= at &&
            std::memcmp(basisGradients.data() + before, run, size * sizeof(double)) == 0) {
          start = before;
          break;
        }
      }
      if (start == at) runOfKey[slot] = {key, at + 1};
      else basisGradients.resize(at);
      basisGradientStart[p++] = start;
    }
  }
  basisGradientStart[p] = basisGradients.size();
  dataSet->releaseGaussInverseJacobians();
  gradientWork_.assign(most, 0.0);
  localValues_.assign(most, 0.0);
  localForce_.assign(most, 0.0);
  localPressureCoefficient_.assign(most, 0.0);
  localTemperatureCoefficient_.assign(most, 0.0);
  localStiffness_.assign(most * most, 0.0);
  localBlocks_.assign(most * most, 0.0);
  localDB_.assign(6 * most, 0.0);
  localColumns_.assign(most, 0);
  sortedColumns_.assign(most, 0);
  sortedValues_.assign(most, 0.0);
  localOrder_.assign(most, 0);
}

const double* GeomechanicsSolver::gaussBasisValues(int elementType, int g) {
  if (gaussBasis_.empty()) {
    gaussBasis_.resize(elements->elements.size());
    for (size_t t = 0; t < elements->elements.size(); ++t) {
      const StandardElement& e = elements->elements[t];
      if (e.nodeCount == 0 || e.gaussPoints.empty()) continue;
      gaussBasis_[t].resize(static_cast<size_t>(e.gaussCount) * e.nodeCount);
      for (int q = 0; q < e.gaussCount; ++q)
        for (int l = 0; l < e.nodeCount; ++l)
          gaussBasis_[t][static_cast<size_t>(q) * e.nodeCount + l] =
              elements->basisValue(l, static_cast<int>(t), e.gaussPoints[q].data());
    }
  }
  return gaussBasis_[elementType].data() + static_cast<size_t>(g) * elements->elements[elementType].nodeCount;
}

int GeomechanicsSolver::newtonIteration() const { return Statistics::instance().newtonIterations; }

// ---- assembly ----

namespace {
// An elastic point's share of its cell's force (stress already shifted by the
// pore pressure and temperature) and of the force's pressure and temperature
// coefficients: B_l^T terms, Voigt rows xx yy zz yz xz xy, shear on
// engineering strain. Wb and WT are W b and W 3 alpha K, formed once per point.
void addElasticPointTerms(const double* grad, int n, double W, double Wb, double WT, const double* stress, double* f,
                          double* cp, double* cT) {
  for (int l = 0; l < n; ++l) {
    const double gl[3] = {grad[l], grad[n + l], grad[2 * n + l]};
    for (int j = 0; j < 3; ++j) {
      f[3 * l + j] -= W * (stress[3 * j] * gl[0] + stress[3 * j + 1] * gl[1] + stress[3 * j + 2] * gl[2]);
      cp[3 * l + j] += Wb * gl[j];
      cT[3 * l + j] += WT * gl[j];
    }
  }
}

// A node's three rows += c_j y, y one entry, with the bits addScaled gives
// each: the rows' lists hold the same blocks (a cell adds its terms to all
// three), so y's place is found once. False, with nothing added, when a list
// lacks the room (addScaled grows it then) or is past the 48 entries of
// addScaled's short path.
bool addToNodeRows(ADScalar* rows, double c0, double c1, double c2, const DerivEntry& y) {
  const DerivList& a = rows[0].derivs;
  const uint32_t n = a.length;
  // Cells in order mostly bring their flow cells' blocks in order: an append.
  uint32_t t = n;
  if (n > 0 && a.begin[n - 1].block >= y.block)
    for (t = 0; a.begin[t].block < y.block;) ++t;
  for (int j = 0; j < 3; ++j) {
    const DerivList& d = rows[j].derivs;
    if (d.length != n || d.room <= n || n + 1 > 48) return false;
    if ((t < n && d.begin[t].block < y.block) || (t > 0 && d.begin[t - 1].block >= y.block)) return false;
  }
  const double c[3] = {c0, c1, c2};
  for (int j = 0; j < 3; ++j) {
    DerivEntry* e = rows[j].derivs.begin;
    if (t < n && e[t].block == y.block) {
      for (int i = 0; i < 4; ++i) e[t].d[i] += c[j] * y.d[i];
      continue;
    }
    for (uint32_t u = n; u > t; --u) e[u] = e[u - 1];
    e[t].block = y.block;
    for (int i = 0; i < 4; ++i) e[t].d[i] = c[j] * y.d[i];
    rows[j].derivs.length = n + 1;
  }
  return true;
}

// list += y, one entry, as add places it (added into the entry of its block,
// or inserted in block order), without the call and the general merge.
// False, with nothing added, where add would grow the list or take its long
// path.
bool addOneEntry(DerivList& list, const DerivEntry& y) {
  const uint32_t n = list.length;
  if (list.room <= n || n + 1 > 48) return false;
  DerivEntry* e = list.begin;
  uint32_t t = n;
  if (n > 0 && e[n - 1].block >= y.block)
    for (t = 0; e[t].block < y.block;) ++t;
  if (t < n && e[t].block == y.block) {
    for (int i = 0; i < 4; ++i) e[t].d[i] += y.d[i];
    return true;
  }
  for (uint32_t u = n; u > t; --u) e[u] = e[u - 1];
  e[t] = y;
  list.length = n + 1;
  return true;
}

// A point's body-force weights g N_l W / unit2 over the cell's nodes, and
// their terms times the density added to the nodes' forces and reference
// values: apart, so that the nodes go in whole vectors (N > 0 fixes the
// node count; 0 reads n).
template <int N>
void bodyPointWeights(const double* __restrict basis, int n, double W, double unit2, double* __restrict w) {
  for (int l = 0; l < (N > 0 ? N : n); ++l) w[l] = kMechanicsGravity * basis[l] * W / unit2;
}
// s_l = w_0l d + w_1l d + ... over the G points, for every node l at once.
template <int N>
void bodyPointSums(const double* __restrict w, int n, int G, double d, double* __restrict s) {
  const int nodes = N > 0 ? N : n;
  for (int l = 0; l < nodes; ++l) s[l] = w[l] * d;
  for (int g = 1; g < G; ++g)
    for (int l = 0; l < nodes; ++l) s[l] += w[static_cast<size_t>(g) * nodes + l] * d;
}
template <int N>
void addBodyPointTerms(const double* __restrict w, int n, double rho, double* __restrict force,
                       double* __restrict reference) {
  for (int l = 0; l < (N > 0 ? N : n); ++l) {
    const double term = w[l] * rho;
    force[l] += term;
    reference[l] += term;
  }
}

// The same terms when the stress is s on its diagonal alone (a point of the
// kept stiffness without plastic strain): the off-diagonal products add
// zeros, so each row's force term is W (s g_j) bit for bit. Rows laid out
// direction-major (entry j n + l), each contiguous over the nodes; the
// pressure coefficients only when the pressure or the temperature has
// derivatives (flow), the temperature ones when the temperature has.
// N > 0 fixes the node count (whole vectors, no remainder); 0 reads n.
template <int N>
void addShiftPointTerms(const double* __restrict grad, int n, double W, double Wb, double WT, double s, bool flow,
                        bool thermal, double* __restrict f, double* __restrict cp, double* __restrict cT) {
  const int m = 3 * (N > 0 ? N : n);
  if (!flow) {
    for (int r = 0; r < m; ++r) f[r] -= W * (s * grad[r]);
    return;
  }
  for (int r = 0; r < m; ++r) {
    f[r] -= W * (s * grad[r]);
    cp[r] += Wb * grad[r];
  }
  if (thermal)
    for (int r = 0; r < m; ++r) cT[r] += WT * grad[r];
}
}  // namespace

// The mean stress a cell's pore pressure and temperature change take off its
// elastic stress (K its bulk modulus).
double GeomechanicsSolver::poreThermalShift(int c, double K) const {
  const MeshCell& cell = dataSet->cells[c];
  return 3.0 * cell.thermalExpansion * K * cellTemperatureChange[c].val + cell.biotCoefficient * cellPorePressure[c].val;
}

// A cell's elastic force values into its node rows, and its pressure and
// temperature terms into the rows' flow terms: row (node l, direction j) at
// 3 l + j, or at j n + l when laid out direction-major.
void GeomechanicsSolver::addCellForceAndFlowTerms(int c, const double* f, const double* cp, const double* cT,
                                                  bool directionMajor) {
  const MeshCell& cell = dataSet->cells[c];
  const ADScalar& p = cellPorePressure[c];
  const ADScalar& dT = cellTemperatureChange[c];
  const bool flowTerms = (!p.derivs.empty() || !dT.derivs.empty()) && !directCouplings_;
  if (directCouplings_) writeFlowCouplings(c, cp, directionMajor);
  // With one list empty the other alone is added: the same sums, entry by
  // entry, without the merge of the two.
  const bool pressureOnly = dT.derivs.empty();
  const bool single = pressureOnly && p.derivs.size() == 1;
  const int n = cell.nodeCount;
  if (!flowTerms) {
    // The force values alone, each layout at its fixed steps.
    const int lStep = directionMajor ? 1 : 3, jStep = directionMajor ? n : 1;
    for (int l = 0; l < n; ++l) {
      ADScalar* row = &internalForce[static_cast<size_t>(cell.nodes[l]) * 3];
      const double* fl = f + l * lStep;
      row[0].val += fl[0];
      row[1].val += fl[jStep];
      row[2].val += fl[2 * jStep];
    }
    return;
  }
  for (int l = 0; l < n; ++l) {
    const size_t q0 = static_cast<size_t>(cell.nodes[l]) * 3;
    int r[3];
    for (int j = 0; j < 3; ++j) {
      r[j] = directionMajor ? j * n + l : 3 * l + j;
      internalForce[q0 + j].val += f[r[j]];
    }
    // Only the terms' lists are read (their values never): the two scaled
    // lists added as the compound assignment adds them.
    if (single && addToNodeRows(&flowTerms_[q0], cp[r[0]], cp[r[1]], cp[r[2]], p.derivs[0])) continue;
    for (int j = 0; j < 3; ++j)
      if (pressureOnly)
        flowTerms_[q0 + j].derivs.addScaled(cp[r[j]], p.derivs);
      else
        flowTerms_[q0 + j].derivs.addTwoScaled(cp[r[j]], p.derivs, cT[r[j]], dT.derivs);
  }
}

// True when the last full assembly kept its stiffness and no cell's elastic
// matrix changed since. A cell with a plastic model may return elastic at
// some points and not at others, so any such cell forms the stiffness afresh.
bool GeomechanicsSolver::stiffnessUnchanged() {
  if (!stiffnessKept_ || elasticDigest_.size() != static_cast<size_t>(cellCount)) return false;
  for (int c = 0; c < cellCount; ++c) {
    const MeshCell& cell = dataSet->cells[c];
    if (dataSet->stateRestored && cell.modelType != 0) return false;
    if (mechanicalModel->elasticMatrixKey(cell) != elasticDigest_[c]) return false;
  }
  return true;
}

// Elastic Gauss points add to the cell's force and stiffness on plain values,
// and the cell's rows take their derivatives once, from the stiffness; a
// plastic point adds its returned stress with its own derivatives.
// With the stiffness kept every point returns elastic, and a cell's force is
// S u (added over all cells at once, from the kept blocks) plus what its
// stress holds at no displacement: the previous plastic strain's and the
// pore pressure's and temperature's shares.
void GeomechanicsSolver::keptCellTerms(int c) {
  const MeshCell& cell = dataSet->cells[c];
  const StandardElement& e = elements->elements[cell.elementType];
  const int n = cell.nodeCount, m = 3 * n;
  const double K = lameBulkModulus(cell), shift = poreThermalShift(c, K);
  double* f = localForce_.data();
  double* cp = localPressureCoefficient_.data();
  double* cT = localTemperatureCoefficient_.data();
  // The temperature coefficients are read only through the change's list,
  // and the pressure ones only through either list.
  const bool thermal = !cellTemperatureChange[c].derivs.empty();
  const bool flow = thermal || !cellPorePressure[c].derivs.empty();
  // Read and stored without laying out runs that stay zero (zeros into runs
  // not laid out: nothing to do).
  const std::span<const double> previous = gpPlasticStrainPrevious.read(c);
  const size_t points = static_cast<size_t>(e.gaussCount);
  if (gpReturnCode.laidOut()) std::fill_n(gpReturnCode[c].data(), points, 0);
  if (gpHardening.laidOut() || gpHardeningPrevious.laidOut())
    gpHardening.store(c, 0, gpHardeningPrevious.read(c).data(), points);
  if (gpPlasticStrain.laidOut() || gpPlasticStrainPrevious.laidOut())
    gpPlasticStrain.store(c, 0, previous.data(), previous.size());
  const double* J = dataSet->gaussJacobiansOf(cell);
  // Any plastic strain at all: a value other than a zero of either sign
  // (its bits but the sign's), in one pass of whole vectors; none while the
  // runs are not laid out (every value zero).
  uint64_t strainBits = 0;
  if (gpPlasticStrainPrevious.laidOut())
    kernelTarget::run([&] {
      for (double v : previous) strainBits |= std::bit_cast<uint64_t>(v) << 1;
    });
  const bool plastic = strainBits != 0;
  std::fill_n(f, m, 0.0);
  std::fill_n(cp, m, 0.0);
  if (thermal || plastic) std::fill_n(cT, m, 0.0);
  if (!plastic) {
    // Rows direction-major, as the gradients lie, each point's in whole
    // vectors (the hexahedron's at a fixed length).
    auto points = [&]<int N>() {
      for (int g = 0; g < e.gaussCount; ++g) {
        const double W = e.gaussWeights[g] * e.weightScale * J[g];
        addShiftPointTerms<N>(basisGradientsAt(cell.firstGaussPoint + g), n, W, W * cell.biotCoefficient,
                              W * 3.0 * cell.thermalExpansion * K, 0.0 - shift, flow, thermal, f, cp, cT);
      }
    };
    if (n == 8)
      kernelTarget::run([&] { points.template operator()<8>(); });
    else
      kernelTarget::run([&] { points.template operator()<0>(); });
    return addCellForceAndFlowTerms(c, f, cp, cT, true);
  }
  mechanicalModel->elasticMatrixValues(cell, valueD_);
  for (int g = 0; g < e.gaussCount; ++g) {
    const double* grad = basisGradientsAt(cell.firstGaussPoint + g);
    const double W = e.gaussWeights[g] * e.weightScale * J[g];
    const double Wb = W * cell.biotCoefficient, WT = W * 3.0 * cell.thermalExpansion * K;
    double stress[9] = {};
    const double* point = previous.data() + 9 * g;
    if (std::any_of(point, point + 9, [](double v) { return v != 0.0; })) {
      const double none[9] = {};
      computeTrialStressValues(valueD_, none, point, stress);
    }
    for (int a : {0, 4, 8}) stress[a] -= shift;
    addElasticPointTerms(grad, n, W, Wb, WT, stress, f, cp, cT);
  }
  addCellForceAndFlowTerms(c, f, cp, cT, false);
}

// The exact bits of the node blocks' values (the diagonal blocks and the
// connection blocks lie one after another, 9 values each).
uint64_t GeomechanicsSolver::storedBlocksDigest() const {
  BitDigest h;
  const ResidualBlocks& b = residualBlocks;
  if (nodeCount > 0) h.add(b.diagonal(0), 9 * static_cast<size_t>(nodeCount));
  if (nodeAdjacency.connectionCount() > 0) h.add(b.offDiagonal(0), 9 * static_cast<size_t>(nodeAdjacency.connectionCount()));
  return h.value();
}

// Every block entry that clearRow zeroes for the replaced rows, in order.
template <class F>
void GeomechanicsSolver::forReplacedEntries(F f) {
  ResidualBlocks& b = residualBlocks;
  for (const auto& [node, row] : replacedRows_) {
    double* d = b.diagonal(node) + static_cast<size_t>(row) * b.rows;
    for (int u = 0; u < b.rows; ++u) f(d[u]);
    for (int k = nodeAdjacency.rowPtr[node]; k < nodeAdjacency.rowPtr[node + 1]; ++k) {
      double* block = b.offDiagonal(k);
      for (int u = 0; u < b.primary; ++u) f(block[static_cast<size_t>(u) * b.primary + row]);
      const int extra = b.extraColumns(k);
      if (extra == 0) continue;
      double* columns = b.offExtra(k);
      for (int u = 0; u < extra; ++u) f(columns[static_cast<size_t>(u) * b.primary + row]);
    }
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
namespace {
// The product below with a node row's three sums in one register (its fourth
// lane unused): each lane adds its block row's three terms in the scalar
// order, so the bits are the same.
__attribute__((target("avx2"))) void keptProductAvx2(int nodes, const int* rowStart, const int* entries,
                                                    const int* columns, ADScalar* const* rows,
                                                    const ResidualBlocks& blocks, ADScalar* force) {
  for (int a = 0; a < nodes; ++a) {
    __m256d y = _mm256_setzero_pd();
    for (int s = rowStart[a]; s < rowStart[a + 1]; ++s) {
      const int entry = entries[s];
      const ADScalar* u = rows[columns[s]];
      __m256d c0, c1, c2;
      if (entry < 0) {
        const double* blk = blocks.diagonal(a);  // row-major
        c0 = _mm256_setr_pd(blk[0], blk[3], blk[6], 0.0);
        c1 = _mm256_setr_pd(blk[1], blk[4], blk[7], 0.0);
        c2 = _mm256_setr_pd(blk[2], blk[5], blk[8], 0.0);
      } else {
        const double* blk = blocks.offDiagonal(entry);  // column-major
        c0 = threelanes::load(blk);
        c1 = threelanes::load(blk + 3);
        c2 = threelanes::load(blk + 6);
      }
      const __m256d t =
          threelanes::plusProduct(_mm256_mul_pd(c0, _mm256_set1_pd(u[0].val)), c1, _mm256_set1_pd(u[1].val));
      y = _mm256_add_pd(y, threelanes::plusProduct(t, c2, _mm256_set1_pd(u[2].val)));
    }
    double out[4];
    _mm256_storeu_pd(out, y);
    for (int j = 0; j < 3; ++j) force[3 * static_cast<size_t>(a) + j].val += out[j];
  }
}
}  // namespace
#endif

// Each node row's value takes the kept stiffness (copied into the blocks)
// times the displacements.
void GeomechanicsSolver::addKeptStiffnessProduct() {
#if defined(__x86_64__) && defined(__GNUC__)
  if (kernelTarget::avx2())
    return keptProductAvx2(nodeCount, blockRowStart_.data(), blockEntries_.data(), blockColumns_.data(),
                           nodeRows.data(), residualBlocks, &internalForce[0]);
#endif
  for (int a = 0; a < nodeCount; ++a) {
    double y[3] = {0.0, 0.0, 0.0};
    for (int s = blockRowStart_[a]; s < blockRowStart_[a + 1]; ++s) {
      const int entry = blockEntries_[s];
      const ADScalar* u = nodeRows[blockColumns_[s]];
      const double u0 = u[0].val, u1 = u[1].val, u2 = u[2].val;
      if (entry < 0) {
        const double* blk = residualBlocks.diagonal(a);  // row-major
        for (int j = 0; j < 3; ++j) y[j] += blk[3 * j] * u0 + blk[3 * j + 1] * u1 + blk[3 * j + 2] * u2;
      } else {
        const double* blk = residualBlocks.offDiagonal(entry);  // column-major
        for (int j = 0; j < 3; ++j) y[j] += blk[j] * u0 + blk[j + 3] * u1 + blk[j + 6] * u2;
      }
    }
    for (int j = 0; j < 3; ++j) internalForce[3 * static_cast<size_t>(a) + j].val += y[j];
  }
}

namespace {
// One point's stiffness blocks -W B_l^T D B_k added into acc (block (l, k)
// entry (j, i) at (9 l + 3 j + i) n + k), B sparse (Voigt rows xx yy zz yz
// xz xy, shear on engineering strain); DB takes D B_k, row 3 a + i over the
// nodes k. Each product runs over the nodes k at once, each entry's terms in
// the order of one at a time. N > 0 fixes the node count (every k then, the
// unread k < l of a symmetric D too: whole vectors); 0 reads n, from k0(l).
// First: the entries it reaches are written as if added to zeros (0 - t,
// the same bits), not read.
template <int N, bool First>
void addPointBlocks(int nodes, bool symmetric, const double* grad, double W, const double* D,
                    double* __restrict DB, double* __restrict acc) {
  const int n = N > 0 ? N : nodes;
  const double* gx = grad;
  const double* gy = grad + n;
  const double* gz = grad + 2 * n;
  for (int a = 0; a < 6; ++a) {
    const double* d = D + 6 * a;
    double* r0 = DB + 3 * a * n;
    double* r1 = r0 + n;
    double* r2 = r1 + n;
    for (int k = 0; k < n; ++k) {
      r0[k] = d[0] * gx[k] + d[4] * gz[k] + d[5] * gy[k];
      r1[k] = d[1] * gy[k] + d[3] * gz[k] + d[5] * gx[k];
      r2[k] = d[2] * gz[k] + d[3] * gy[k] + d[4] * gx[k];
    }
  }
  for (int l = 0; l < n; ++l) {
    const double sx = W * gx[l], sy = W * gy[l], sz = W * gz[l];
    const int k0 = N == 0 && symmetric ? l : 0;
    for (int i = 0; i < 3; ++i) {
      const double* X0 = DB + i * n;
      const double* X3 = DB + (3 + i) * n;
      const double* X6 = DB + (6 + i) * n;
      const double* X9 = DB + (9 + i) * n;
      const double* X12 = DB + (12 + i) * n;
      const double* X15 = DB + (15 + i) * n;
      double* a0 = acc + (9 * l + i) * n;
      double* a1 = acc + (9 * l + 3 + i) * n;
      double* a2 = acc + (9 * l + 6 + i) * n;
      for (int k = k0; k < n; ++k) {
        const double t0 = sx * X0[k] + sz * X12[k] + sy * X15[k];
        const double t1 = sy * X3[k] + sz * X9[k] + sx * X15[k];
        const double t2 = sz * X6[k] + sy * X9[k] + sx * X12[k];
        a0[k] = (First ? 0.0 : a0[k]) - t0;
        a1[k] = (First ? 0.0 : a1[k]) - t1;
        a2[k] = (First ? 0.0 : a2[k]) - t2;
      }
    }
  }
}
}  // namespace

// The elastic points' blocks summed in point order (with D symmetric the
// blocks k >= l, mirrored), laid out node-major.
void GeomechanicsSolver::formCellStiffness(int c, bool symmetric, double* S) {
  const MeshCell& cell = dataSet->cells[c];
  const StandardElement& e = elements->elements[cell.elementType];
  const int n = cell.nodeCount, m = 3 * n;
  double* acc = localBlocks_.data();
  const double* J = dataSet->gaussJacobiansOf(cell);
  const int* codes = gpReturnCode.read(c).data();
  // A plastic point's derivatives are its stress's own. The first elastic
  // point writes the sums the others add to (the storage is not cleared).
  bool none = true;
  auto points = [&]<int N>() {
    for (int g = 0; g < e.gaussCount; ++g)
      if (codes[g] <= 0) {
        const double* grad = basisGradientsAt(cell.firstGaussPoint + g);
        const double W = e.gaussWeights[g] * e.weightScale * J[g];
        if (none)
          addPointBlocks<N, true>(n, symmetric, grad, W, valueD_, localDB_.data(), acc);
        else
          addPointBlocks<N, false>(n, symmetric, grad, W, valueD_, localDB_.data(), acc);
        none = false;
      }
  };
  // The hexahedron's products in whole vectors, AVX2 where the CPU has it.
  if (n == 8)
    kernelTarget::run([&] { points.template operator()<8>(); });
  else
    points.template operator()<0>();
  if (none) std::fill_n(acc, 9 * n * n, 0.0);
  for (int l = 0; l < n; ++l)
    for (int k = symmetric ? l : 0; k < n; ++k)
      for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
          const double v = acc[(9 * l + 3 * j + i) * n + k];
          S[static_cast<size_t>(3 * l + j) * m + 3 * k + i] = v;
          if (symmetric && k != l) S[static_cast<size_t>(3 * k + i) * m + 3 * l + j] = v;
        }
}

void GeomechanicsSolver::cellStressDivergence(int c) {
  if (reuseStiffness_) return keptCellTerms(c);
  const MeshCell& cell = dataSet->cells[c];
  const StandardElement& e = elements->elements[cell.elementType];
  const int n = cell.nodeCount, m = 3 * n;
  const bool plasticity = dataSet->stateRestored;
  mechanicalModel->elasticMatrixValues(cell, valueD_);
  if (plasticity) mechanicalModel->elasticMatrix(cell, D_);
  bool symmetric = true;
  for (int a = 0; a < 6; ++a)
    for (int b = 0; b < a; ++b) symmetric = symmetric && valueD_[6 * a + b] == valueD_[6 * b + a];
  const ADScalar& p = cellPorePressure[c];
  const ADScalar& dT = cellTemperatureChange[c];
  const double K = lameBulkModulus(cell), shift = poreThermalShift(c, K);

  double* u = localValues_.data();
  double* f = localForce_.data();
  double* cp = localPressureCoefficient_.data();
  double* cT = localTemperatureCoefficient_.data();
  for (int l = 0; l < n; ++l)
    for (int i = 0; i < 3; ++i) u[3 * l + i] = nodeRows[cell.nodes[l]][i].val;
  std::fill_n(f, m, 0.0);
  std::fill_n(cp, m, 0.0);
  std::fill_n(cT, m, 0.0);
  bool anyElastic = false;

  for (int g = 0; g < e.gaussCount; ++g) {
    const double* grad = basisGradientsAt(cell.firstGaussPoint + g);
    double H[9], strain[9], stress[9];
    localDisplacementGradient(grad, n, u, H);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) strain[3 * i + j] = 0.5 * (H[3 * i + j] + H[3 * j + i]);
    const double* previous = gpPlasticStrainPrevious.read(c).data() + 9 * g;
    computeTrialStressValues(valueD_, strain, previous, stress);
    const double W = e.gaussWeights[g] * e.weightScale * dataSet->gaussJacobiansOf(cell)[g];

    int code = 0;
    // A cell without a plastic model always returns elastic: its points skip
    // the strain with derivatives that only a plastic return would read.
    if (plasticity && assemblyOk && cell.modelType != 0) {
      allScattered_ = false;  // its stiffness may change with its points' returns
      mechanicalModel->displacementGradient(cell, grad, nodeRows.data(), H_);
      mechanicalModel->symmetricStrain(H_, strain_);
      for (int a = 0; a < 9; ++a) {
        plastic_[a] = previous[a];
        stress_[a] = stress[a];
      }
      double yield = 0.0;
      hardening_[0] = gpHardeningPrevious.read(c)[g];
      code = mechanicalModel->returnMapping(c, p, dT, referencePorePressure[c], referenceTemperatureChange[c], strain_,
                                            plastic_, stress_, hardening_, yield, false);
      if (code < 0) {
        code = mechanicalModel->returnMapping(c, p, dT, referencePorePressure[c], referenceTemperatureChange[c],
                                              strain_, plastic_, stress_, hardening_, yield, true);
        if (code < 0) assemblyOk = false;
      }
    }
    gpReturnCode.store(c, g, &code, 1);
    if (code > 0) {
      gpHardening[c][g] = hardening_[0].val;
      for (int a = 0; a < 9; ++a) gpPlasticStrain[c][9 * g + a] = plastic_[a].val;
      for (int a : {0, 4, 8}) stress_[a] -= p;
      for (int k = 0; k < m; ++k) gradientWork_[k] = grad[k] * W;
      for (int j = 0; j < 3; ++j)
        for (int l = 0; l < n; ++l)
          internalForce[static_cast<size_t>(cell.nodes[l]) * 3 + j] -=
              stress_[3 * j] * gradientWork_[l] + stress_[3 * j + 1] * gradientWork_[n + l] +
              stress_[3 * j + 2] * gradientWork_[2 * n + l];
      continue;
    }
    gpHardening.store(c, g, gpHardeningPrevious.read(c).data() + g, 1);
    gpPlasticStrain.store(c, 9 * g, previous, 9);
    anyElastic = true;
    for (int a : {0, 4, 8}) stress[a] -= shift;
    addElasticPointTerms(grad, n, W, W * cell.biotCoefficient, W * 3.0 * cell.thermalExpansion * K, stress, f, cp, cT);
  }
  if (!anyElastic) return;
  // The stiffness takes the elastic points in order, as if formed beside the force.
  const double* S = localStiffness_.data();
  formCellStiffness(c, symmetric, localStiffness_.data());
  const bool flowTerms = (!p.derivs.empty() || !dT.derivs.empty()) && !directCouplings_;
  if (elasticDigest_.size() == static_cast<size_t>(cellCount))
    elasticDigest_[c] = mechanicalModel->elasticMatrixKey(cell);
  if (blockStore_ && scatterCellBlocks(cell, S, m)) return addCellForceAndFlowTerms(c, f, cp, cT, false);
  allScattered_ = false;
  // Node unknowns with unit seeds (the usual case): each row's list is built
  // straight from the stiffness row in ascending unknown order; otherwise the
  // rows are combined from the unknowns' lists.
  const int* order = localOrder_.data();
  const bool seeded = cellColumns(cell);
  for (int r = 0; r < m; ++r) {
    const double* row = S + static_cast<size_t>(r) * m;
    if (seeded) {
      for (int t = 0; t < m; ++t) sortedValues_[t] = row[order[t]];
      rowWork_.derivs.fromSparseRow(sortedColumns_.data(), sortedValues_.data(), m);
      if (flowTerms) rowWork_ += cp[r] * p + cT[r] * dT;
    } else {
      ADExpr expr;
      for (int k = 0; k < n; ++k)
        for (int i = 0; i < 3; ++i)
          if (row[3 * k + i] != 0.0) expr.append(ADExpr(0.0, row[3 * k + i], &nodeRows[cell.nodes[k]][i].derivs));
      if (flowTerms && cp[r] != 0.0) expr.append(ADExpr(0.0, cp[r], &p.derivs));
      if (flowTerms && cT[r] != 0.0) expr.append(ADExpr(0.0, cT[r], &dT.derivs));
      rowWork_ = expr;
    }
    rowWork_.val = f[r];
    internalForce[static_cast<size_t>(cell.nodes[r / 3]) * 3 + r % 3] += rowWork_;
  }
  if (directCouplings_) writeFlowCouplings(c, cp, false);
}

void GeomechanicsSolver::faceLoads(std::vector<double>& out) {
  const double unit = dataSet->unitScale;
  auto load = [&](const BoundaryRecord& r, int kind) {
    const MeshFace& face = dataSet->faces[r.index];
    const StandardElement& e = elements->elements[face.elementType];
    const std::vector<double>& normal = face.normal;
    // The basis values at the points are the element type's, kept once.
    const bool kept = face.nodeCount <= e.nodeCount;
    for (int g = 0; g < e.gaussCount; ++g) {
      const double* basis = kept ? gaussBasisValues(face.elementType, g) : nullptr;
      auto basisAt = [&](int k) {
        return kept ? basis[k] : elements->basisValue(k, face.elementType, e.gaussPoints[g].data());
      };
      double sumN = 0.0;
      for (int k = 0; k < face.nodeCount; ++k) sumN += basisAt(k);
      double t[3] = {0.0, 0.0, 0.0};
      if (kind == 0) {
        for (int j = 0; j < 3; ++j) t[j] = r.value * normal[j] * sumN;
      } else if (kind == 1) {
        t[r.component] = r.value * sumN;
      } else {
        const int a = dataSet->voigtOrder[r.component];
        const int row = a / 3, col = a % 3;
        t[row] += r.value * normal[col] * sumN;
        if (row != col) t[col] += r.value * normal[row] * sumN;
      }
      const double W = e.gaussWeights[g] * e.weightScale * face.gaussAreaScales[g];
      for (int k = 0; k < face.nodeCount; ++k) {
        const double N = basisAt(k);
        for (int j = 0; j < 3; ++j) {
          const double v = N * t[j] * W / unit;
          out[static_cast<size_t>(face.nodes[k]) * 3 + j] -= v;
          referenceForce[static_cast<size_t>(face.nodes[k]) * 3 + j] += std::fabs(v);
        }
      }
    }
  };
  for (const BoundaryRecord& r : dataSet->normalTractionRecords) load(r, 0);
  for (const BoundaryRecord& r : dataSet->tractionRecords) load(r, 1);
  for (const BoundaryRecord& r : dataSet->stressFaceRecords) load(r, 2);
}

void GeomechanicsSolver::assemble() {
  assemblyOk = true;
  std::fill(referenceForce.begin(), referenceForce.end(), 0.0);
  for (size_t q = 0; q < internalForce.size(); ++q) internalForce[q] = 0.0;
  const bool unchanged = stiffnessUnchanged();
  blockStore_ = prepareBlockStore(!unchanged);
  reuseStiffness_ = false;
  bool restoredInPlace = false;
  if (blockStore_ && unchanged) {
    if (stiffnessCopied_) {
      reuseStiffness_ = residualBlocks.copyValuesFrom(keptStiffness_);
    } else if (blocksAsLeft() || storedBlocksDigest() == blocksDigest_) {
      assert(!blocksAsLeft() || storedBlocksDigest() == blocksDigest_);
      // The blocks as the last assembly left them: only the rows that its
      // equations replaced take their stiffness back.
      size_t t = 0;
      forReplacedEntries([&](double& v) { v = replacedEntries_[t++]; });
      reuseStiffness_ = restoredInPlace = true;
    } else {
      // The linear system wrote into them (a contact term over the node
      // unknowns does): from now on the stiffness is kept in a copy.
      stiffnessCopied_ = true;
    }
    if (!reuseStiffness_) residualBlocks.zeroValues();
  }
  const bool reused = reuseStiffness_;
  if (!reuseStiffness_) {
    stiffnessKept_ = false;
    elasticDigest_.resize(static_cast<size_t>(cellCount));
  }
  allScattered_ = blockStore_;
  for (int c = 0; c < cellCount; ++c) cellStressDivergence(c);
  if (reuseStiffness_) addKeptStiffnessProduct();
  if (allScattered_ && !reuseStiffness_) {
    if (stiffnessCopied_) keptStiffness_.copyValuesFrom(residualBlocks, true);
    stiffnessKept_ = true;
  }
  reuseStiffness_ = false;
  if (blockStore_) flushBlockStore();
  blockStore_ = false;

  const double unit2 = dataSet->unitScale * dataSet->unitScale;
  for (size_t q = 0; q < bodyForce.size(); ++q) bodyForce[q] = 0.0;
  // A node row takes a cell's points in order, as point by point; the
  // density's derivatives are summed over the points first and added to the
  // row's list once (the cell's own columns: no other cell's term mixes in).
  // The weights lie point-major, so each point's step runs over the cell's
  // nodes (and a derivative entry's four values) in whole vectors.
  auto bodyCell = [&]<int N>(int c) {
    const MeshCell& cell = dataSet->cells[c];
    const StandardElement& e = elements->elements[cell.elementType];
    const int G = e.gaussCount, n = N > 0 ? N : cell.nodeCount;
    if (G == 0) return;
    double* w = bodyWeights_.data();
    const double* J = dataSet->gaussJacobiansOf(cell);
    const double* basis = gaussBasisValues(cell.elementType, 0);
    const size_t stride = static_cast<size_t>(e.nodeCount);
    for (int g = 0; g < G; ++g)
      bodyPointWeights<N>(basis + g * stride, n, e.gaussWeights[g] * e.weightScale * J[g], unit2,
                          w + static_cast<size_t>(g) * n);
    const ADScalar& rho = cellBulkDensity[c];
    double* force = bodyNodeWork_.data();
    double* reference = force + n;
    for (int l = 0; l < n; ++l) {
      const size_t q = static_cast<size_t>(cell.nodes[l]) * 3 + 2;
      force[l] = bodyForce[q].val;
      reference[l] = referenceForce[q];
    }
    for (int g = 0; g < G; ++g) addBodyPointTerms<N>(w + static_cast<size_t>(g) * n, n, rho.val, force, reference);
    for (int l = 0; l < n; ++l) {
      const size_t q = static_cast<size_t>(cell.nodes[l]) * 3 + 2;
      bodyForce[q].val = force[l];
      referenceForce[q] = reference[l];
    }
    if (rho.derivs.empty()) return;
    // The points' terms share the density's blocks: each derivative is
    // summed point by point in place (s_0 d + s_1 d + ...), no list merge.
    DerivList& sum = bodyTerm_.derivs;
    const size_t entries = rho.derivs.size();
    int64_t first = 0;
    int count = 0;
    const bool direct = directCouplings_ && directWindow(c, first, count);
    // Every node's sums at once, the nodes in whole vectors (value i of
    // entry k for node l at (4 k + i) n + l), each in the point order.
    if (bodySums_.size() < 4 * entries * n) bodySums_.resize(4 * entries * n);
    double* sums = bodySums_.data();
    for (size_t k = 0; k < entries; ++k)
      for (int i = 0; i < 4; ++i)
        bodyPointSums<N>(w, n, G, rho.derivs[k].d[i], sums + (4 * k + i) * n);
    if (direct) {
      // Into the vertical rows' coupling blocks (after the cell's pressure
      // terms, as the residual row adds them): each value within the flow
      // cell's unknowns to its column, found once for all the nodes.
      std::vector<int>& to = bodyColumns_;
      to.clear();
      for (size_t k = 0; k < entries; ++k)
        for (int i = 0; i < 4; ++i) {
          const int64_t u = 4 * rho.derivs[k].block + i - first;
          if (u >= 0 && u < count) {
            to.push_back(static_cast<int>(3 * u));
            to.push_back(static_cast<int>((4 * k + i) * n));
          }
        }
      const int* pairs = cellPairs_.data() + cellPairStart_[c];
      for (int l = 0; l < n; ++l) {
        double* V = flowCouplings.block(static_cast<size_t>(pairs[l])) + 2;
        for (size_t t = 0; t < to.size(); t += 2) V[to[t]] += sums[to[t + 1] + l];
      }
      return;
    }
    for (int l = 0; l < n; ++l) {
      sum.resizeDiscard(entries);
      for (size_t k = 0; k < entries; ++k) {
        DerivEntry& t = sum[k];
        t.block = rho.derivs[k].block;
        for (int i = 0; i < 4; ++i) t.d[i] = sums[(4 * k + i) * n + l];
      }
      DerivList& row = bodyForce[static_cast<size_t>(cell.nodes[l]) * 3 + 2].derivs;
      if (entries != 1 || !addOneEntry(row, sum[0])) row.add(sum);
    }
  };
  size_t weights = 0, nodes = 0;
  for (const MeshCell& cell : dataSet->cells) {
    weights = std::max(weights, static_cast<size_t>(elements->elements[cell.elementType].gaussCount) * cell.nodeCount);
    nodes = std::max(nodes, static_cast<size_t>(cell.nodeCount));
  }
  if (bodyWeights_.size() < weights) bodyWeights_.resize(weights);
  if (bodyNodeWork_.size() < 2 * nodes) bodyNodeWork_.resize(2 * nodes);
  kernelTarget::run([&] {
    for (int c = 0; c < cellCount; ++c) {
      if (dataSet->cells[c].nodeCount == 8)
        bodyCell.template operator()<8>(c);
      else
        bodyCell.template operator()<0>(c);
    }
  });

  for (const ConstraintRecord& r : dataSet->constraints)
    for (int k = 0; k < r.termCount; ++k) {
      const size_t row = static_cast<size_t>(r.nodes[k]) * 3 + r.components[k];
      for (int l = 0; l < r.termCount; ++l) {
        internalForce[row] += (r.weight * r.coefficients[k][l]) * nodeRows[r.nodes[l]][r.components[l]];
        referenceForce[row] += r.weight * r.coefficients[k][l];
      }
    }

  std::fill(tractionValues.begin(), tractionValues.end(), 0.0);
  faceLoads(tractionValues);
  for (size_t q = 0; q < tractionForce.size(); ++q) tractionForce[q] = tractionValues[q];

  // One equation per record, in the records' order (a row held twice takes
  // the last one's, as the fill leaves it).
  const std::vector<BoundaryRecord>& held = dataSet->dirichletRecords;
  if (dirichletEquations.size() != held.size()) dirichletEquations.assign(held.size(), ADScalar(0.0));
  for (size_t k = 0; k < held.size(); ++k)
    dirichletEquations[k] = nodeRows[held[k].index][held[k].component] - held[k].value;

  // The collapse equations take room per node unknown once a level with
  // collapsed nodes is met; most meshes have none.
  sizeCollapseEquations();
  for (size_t q = 0; q < collapseEquations.size(); ++q) collapseEquations[q] = 0.0;
  for (const std::vector<int>& group : dataSet->collapseGroups[collapseLevel])
    for (size_t k = 1; k < group.size(); ++k)
      for (int i = 0; i < dimension; ++i)
        collapseEquations[static_cast<size_t>(group[k]) * 3 + i] = nodeRows[group[k]][i] - nodeRows[group[0]][i];
  // Rows that these equations replace keep nothing of the blocks either
  // (their stiffness is noted first when the blocks stay for the next
  // assembly).
  replacedRows_.clear();
  if (residualBlocks.active) {
    for (const BoundaryRecord& r : dataSet->dirichletRecords) replacedRows_.push_back({r.index, r.component});
    for (const std::vector<int>& group : dataSet->collapseGroups[collapseLevel])
      for (size_t k = 1; k < group.size(); ++k)
        for (int i = 0; i < dimension; ++i) replacedRows_.push_back({group[k], i});
  }
  const bool keepInPlace = stiffnessKept_ && !stiffnessCopied_;
  replacedEntries_.clear();
  if (keepInPlace) forReplacedEntries([&](double& v) { replacedEntries_.push_back(v); });
  for (const auto& [node, row] : replacedRows_) residualBlocks.clearRow(node, row, nodeAdjacency);
  // Restored in place and the same rows cleared again, the blocks hold the
  // bits the last digest was taken of.
  const bool sameRows = replacedRows_ == clearedRows_;
  clearedRows_ = replacedRows_;
  if (keepInPlace && !(restoredInPlace && sameRows)) blocksDigest_ = storedBlocksDigest();
  digestWrites_ = keepInPlace ? residualBlocks.writes() : -1;
  // The stiffness taken back and the same rows cleared: the blocks hold the
  // bits of the last assembly's (the linear system need not read them again).
  if (!(reused && sameRows)) ++residualBlocks.valuesVersion;
  internalListsFresh_ = true;
}

void GeomechanicsSolver::sizeCollapseEquations() {
  if (!dataSet->collapseGroups[collapseLevel].empty() && collapseEquations.size() != internalForce.size())
    collapseEquations.assign(internalForce.size(), ADScalar(0.0));
}

void GeomechanicsSolver::fillGlobalSystem(NonlinearFormulation*, ADVector& residual, std::vector<double>& scale,
                                          double, double*) {
  // The internal forces hand their lists to the residual rows and take the
  // rows' former ones: no list is copied. With the stiffness in the dense
  // blocks (the lists hold only the few flow terms) the rows' former lists
  // go, and the next assembly takes the rows' lists for its terms (see
  // filledResidual_). A second fill after one assembly assembles again.
  if (!internalListsFresh_) assemble();
  internalListsFresh_ = false;
  double m = 0.0;
  for (double r : referenceForce) m = std::max(m, r);
  if (referenceForce.empty() || m < 1e-5) m = 1.0;
  if (newtonIteration() > dataSet->maxNewtonIterations + 1) m = 1e20;
  std::fill(referenceForce.begin(), referenceForce.end(), m);

  const size_t first = static_cast<size_t>(firstUnknown);
  const size_t nc = internalForce.size();
  if (residual.size() < first + nc) residual.resize(first + nc);
  if (scale.size() < first + nc) scale.resize(first + nc, 0.0);
  for (size_t q = 0; q < nc; ++q) {
    ADScalar& r = residual[first + q];
    DerivList& lists = internalForce[q].derivs;
    r.derivs.swap(lists);
    r.val = internalForce[q].val;
    if (residualBlocks.active) DerivList().swap(lists);
    else lists.clear();
    r += tractionForce[q];
    r += contactForce[q];
    r += bodyForce[q];
    scale[first + q] = referenceForce[q];
  }
  sizeCollapseEquations();
  for (const std::vector<int>& group : dataSet->collapseGroups[collapseLevel])
    for (size_t k = 1; k < group.size(); ++k)
      for (int i = 0; i < dimension; ++i) {
        const size_t q = static_cast<size_t>(group[k]) * 3 + i;
        residual[first + q] = collapseEquations[q];
      }
  const std::vector<BoundaryRecord>& held = dataSet->dirichletRecords;
  for (size_t k = 0; k < held.size() && k < dirichletEquations.size(); ++k)
    residual[first + static_cast<size_t>(held[k].index) * 3 + held[k].component] = dirichletEquations[k];
  if (flowCouplings.active && flowCouplings.width > 0) {
    for (const std::vector<int>& group : dataSet->collapseGroups[collapseLevel])
      for (size_t k = 1; k < group.size(); ++k)
        for (int i = 0; i < dimension; ++i) clearCouplingRow(group[k], i);
    for (size_t k = 0; k < held.size() && k < dirichletEquations.size(); ++k)
      clearCouplingRow(held[k].index, held[k].component);
  }
  filledResidual_ = residualBlocks.active ? &residual : nullptr;
}

// ---- Newton update ----

int GeomechanicsSolver::applyNewtonUpdate(const double* dx) {
  if (!assemblyOk) return -1;
  stepMultiplier = 1.0;
  const double left = dataSet->lineSearchLeft, right = dataSet->lineSearchRight;
  if (dataSet->hasFractures && left > 0.0) {
    if (left < right) {
      double m = 1.0;
      switch (collapseLevel) {
        case 0:
        case 1:
          m = newtonIteration() < dataSet->minNewtonIterations ? findRaphsonMultiplier(dx) : lineSearch(dx);
          break;
        case 2: m = lineSearch(dx); break;
        case 3: m = 1.0; break;
        default:
          // Checked at set-up; a level that slips through is a fault of the run.
          fatalErrorStdout(1, "Incorrect collapse level\n");
      }
      stepMultiplier = std::min(m, right);
    } else {
      stepMultiplier = tractionMultiplier(dx, left);
    }
  }
  for (int i = 0; i < nodeCount; ++i)
    for (int j = 0; j < componentsPerNode; ++j) {
      ADScalar& u = nodeRows[i][j];
      u.val -= dx[firstUnknown + i * componentsPerNode + j] * stepMultiplier;
      nodeValues[i][j] = u.val;
    }
  stateHeldSinceRestore = false;
  assemblyOk = true;
  updateMechanicalState();
  if (!assemblyOk) return -1;
  if (!dataSet->hasFractures) return 0;
  for (size_t q = 0; q < contactForce.size(); ++q) contactForce[q] = 0.0;
  contact->updateStatuses(contactFluidPressure.begin, cellPorePressure.begin, cellTemperatureChange.begin,
                          referencePorePressure.data(), referenceTemperatureChange.data(), nodeRows.data(),
                          contactForce.begin, referenceForce.data());
  return 0;
}

void GeomechanicsSolver::setTrialValues(const double* dx, double m) {
  for (int i = 0; i < nodeCount; ++i)
    for (int j = 0; j < componentsPerNode; ++j)
      nodeValues[i][j] = nodeRows[i][j].val - m * dx[firstUnknown + i * componentsPerNode + j];
}

double GeomechanicsSolver::findRaphsonMultiplier(const double* dx) {
  logMsg(3) << "FIND OPTIMAL RAPHSON MULTIPLIER" << std::endl;
  double m = 2.0, change = 0.0;
  do {
    m *= 0.5;
    lineSearchObjective(dx, m);
    change = contact->maxOpeningChange();
    logMsg(3) << "-- Raphson&Aperture  :   (" << m << " , " << change << " )" << std::endl;
  } while (change > 1e-8);
  return m;
}

double GeomechanicsSolver::tractionMultiplier(const double* dx, double bound) {
  // A bound that no multiplier meets would halve forever: after kMaxHalvings
  // the smallest multiplier is taken and the Newton iteration goes on.
  constexpr int kMaxHalvings = 40;
  double m = 2.0;
  bool accepted = false;
  int halvings = 0;
  do {
    if (++halvings > kMaxHalvings) {
      logMsg(1) << "WARNING: normal tractions still change too much at multiplier " << m
                << "; the step goes on with it" << std::endl;
      break;
    }
    m *= 0.5;
    setTrialValues(dx, m);
    readContactFluidPressures(false);
    contact->projectContactPointsValues(nodeValues.data());
    accepted = contact->checkTractionChange(contactFluidPressureValue.data(), cellPorePressureValue.data(),
                                            cellTemperatureChangeValue.data(), referencePorePressure.data(),
                                            referenceTemperatureChange.data(), nodeValues.data(), bound);
    logMsg(2) << "Newton multiplicator based on Tn : " << m << std::endl;
  } while (!accepted);
  return m;
}
