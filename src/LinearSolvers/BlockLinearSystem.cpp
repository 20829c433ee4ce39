#include "LinearSolvers/BlockLinearSystem.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <string>

#include "LinearSolvers/BlockListWrapper.h"
#include "LinearSolvers/CellAdjacency.h"
#include "LinearSolvers/FacBILUPre.h"
#include "LinearSolvers/HeldBytes.h"
#include "LinearSolvers/SubCOOBlk.h"
#include "LinearSolvers/SubRRBlk.h"
#include "LinearSolvers/SuperLUSolver.h"
#include "LinearSolvers/SysFFJwrapper.h"
#include "LinearSolvers/SysFRJwrapper.h"
#include "LinearSolvers/SysRFJwrapper.h"
#include "core/ADVector.h"
#include "core/Fatal.h"
#include "core/Logger.h"
#include "LinearSolvers/SystemParts.h"
#include "model/ImplicitLevels.h"
#include "model/UnknownSet.h"
#include "model/FacilityRows.h"

int preconditionerKindOf(int id) {
  if (id >= 4 && id <= 11) return id - 3;  // GMRES_BILU0 -> 1 ... GMRES_CPRCNF -> 8
  if (id >= 101 && id <= 115) return 9;
  return -1;
}

namespace {
// The adaptive-implicit levels count a cell's leading primary unknowns,
// pressure first; per-component (FAIM) levels come with per-variable flags
// that order the cell's implicit unknowns first. A layout whose full level
// is not the primary count (the energy unknown of thermal runs, which the
// explicit treatment never freezes) is solved fully implicit: the frozen
// derivatives make that the same solution.
bool levelsFitCells(const ImplicitLevels& aim, int cells, int primary) {
  return ImplicitLevels::fullLevel() == primary && static_cast<int>(aim.levels.size()) == cells;
}

int kindOrRefuse(int id) {
  const int kind = preconditionerKindOf(id);
  if (kind < 0) fatalError(-1, "Incompatible solver for Block Linear System!\n");
  return kind;
}

// Block solvers of a part's diagonal block, by solver id.
using BlockSolverMaker = std::unique_ptr<LinearSolver> (*)();
struct BlockSolverChoice {
  int id;
  BlockSolverMaker make;
};
const BlockSolverChoice kFacilitySolvers[] = {
    {2, [] { return std::unique_ptr<LinearSolver>(std::make_unique<SuperLUSolver>()); }},
    {4, [] { return std::unique_ptr<LinearSolver>(std::make_unique<FacBILUPre>()); }},
    {7, [] { return std::unique_ptr<LinearSolver>(std::make_unique<FacBILUPre>()); }},
};

[[noreturn]] void unsupportedBlockSolver() {
  logMsg(1) << "Unsupported block solver!";
  fatalExit(1);
}
}  // namespace

BlockLinearSystem::BlockLinearSystem(int id, int cells, int primary, int equations, double tolerance,
                                     int maxIterations, int restart, GlobalData* globalData)
    : LinearSystem(1, cells, primary, equations),
      solver(std::make_unique<BlkGMRESSolverMP>(id, kindOrRefuse(id), tolerance, maxIterations, restart,
                                                globalData)),
      scratchLease(equations, primary) {}

BlockLinearSystem::~BlockLinearSystem() = default;

void BlockLinearSystem::setImplicitLevels(int* levels, const unsigned char* flags) {
  implicitLevels = levels;
  implicitFlags = flags;
}

void BlockLinearSystem::setup(ReservoirRows* reservoir, FacilityRows* facilities,
                              MechanicsRows* geomechanics, ImplicitLevels* controller, UnknownSet& unknowns) {
  if (!reservoir)
    fatalError(1, "The block linear system needs a flow model; the GEOMECHANICS model takes PARDISO or "
                  "SUPERLU in LINEAR. Exit...\n");
  aim = controller && levelsFitCells(*controller, reservoir->blockCount, reservoir->primaryPerBlock) ? controller
                                                                                                     : nullptr;
  if (aim)
    setImplicitLevels(aim->levels.data(),
                      aim->faim ? aim->implicitVariableFlags(reservoir->primaryPerBlock) : nullptr);
  // One unknown per connection (the total velocities) is eliminated; the
  // mechanics' three per link are rows of their own part.
  linkRows = reservoir->valuesPerLink == 1 && !geomechanics ? reservoir->linkCount : 0;
  cellUnknown0_ = std::max(reservoir->firstUnknown, 0);
  linkUnknowns_ = linkRows > 0 && unknowns.blocks.size() > 1 ? &unknowns.blocks[1] : nullptr;
  setupCells(reservoir->blockCount, reservoir->primaryPerBlock, reservoir->valuesPerBlock,
             reservoir->cellAdjacency, facilities ? facilities->unknownCount : 0, unknowns,
             geomechanics ? geomechanics->valueCount : -1);
  // The cell block reads the residual's dense blocks, laid out as its own.
  reservoir->residualBlocks.requested = true;
  reservoir->residualBlocks.lendsDiagonals = true;
  reservoirBlock()->blocks = &reservoir->residualBlocks;
  reservoir->nodeCouplings.requested = false;
  if (!geomechanics) return;
  // The node rows are the owner's kind-1 blocks from firstNodeRow on, or the
  // solver's own rows numbered from its first unknown.
  const MechanicsRows& g = *geomechanics;
  const UnknownBlock* nodeBlock = nullptr;
  if (unknowns.blocks.size() > 1 && !g.nodeRows.empty()) {
    const UnknownBlock& b = unknowns.blocks[1];
    const size_t first = static_cast<size_t>(g.firstNodeRow) * b.width;
    if (b.blockCount >= static_cast<size_t>(g.firstNodeRow + g.nodeCount) && first < b.values.size() &&
        g.nodeRows[0] == &b.values[first])
      nodeBlock = &b;
  }
  setupMechanics(g.valuesPerLink > 0 ? g.linkCount : 0, g.valuesPerLink, g.nodeAdjacency, nodeBlock,
                 g.firstNodeRow, g.firstUnknown, g.couplingCells, g.couplingNodes);
  // The node block reads the mechanics' dense blocks, laid out as its own,
  // and the node rows' coupling block their flow couplings.
  geomechanics->residualBlocks.requested = true;
  mechanicsBlock()->blocks = &geomechanics->residualBlocks;
  geomechanics->flowCouplings.requested = true;
  geomechanics->flowCouplings.readLayout = geomechanics->flowCouplings.layout;
  static_cast<SubCOOBlk*>(wrapper->block(GEOMECHANICS, RESERVOIR))->windows = &geomechanics->flowCouplings;
  // The cells' rows over the nodes, laid out by the pairs, which come by
  // cell then node.
  SubRRBlk* nodes = mechanicsBlock();
  for (size_t k = 1; k < couplingCells.size(); ++k)
    if (couplingCells[k] < couplingCells[k - 1] ||
        (couplingCells[k] == couplingCells[k - 1] && couplingNodes[k] <= couplingNodes[k - 1]))
      return;
  CouplingWindows& w = reservoir->nodeCouplings;
  w.requested = true;
  w.active = false;
  w.rows = reservoirBlock()->nPrimary;
  w.width = nodes->nPrimary;
  w.rowStart.assign(static_cast<size_t>(reservoir->blockCount) + 1, 0);
  for (int c : couplingCells) ++w.rowStart[static_cast<size_t>(c) + 1];
  for (int a = 0; a < reservoir->blockCount; ++a) w.rowStart[a + 1] += w.rowStart[a];
  w.columnCells = couplingNodes.data();
  w.columnUnknowns = &nodes->unknowns;
  w.columnTop = nodes->topBlock;
  w.layout = geomechanics->flowCouplings.layout;
  static_cast<SubCOOBlk*>(wrapper->block(RESERVOIR, GEOMECHANICS))->windows = &w;
}

void BlockLinearSystem::setupCells(int cells, int primary, int equations, const CellAdjacency& adjacency,
                                   int facilityUnknowns, UnknownSet& unknowns, int mechanicsUnknowns) {
  // The cell block walks the adjacency row by row: it must cover every cell.
  if (adjacency.cellCount() != cells)
    fatalError(1, "Block Linear System: the reservoir's cell adjacency has " + std::to_string(adjacency.cellCount()) +
                      " cells, not " + std::to_string(cells) + ". Exit...\n");
  wrapper.reset();
  partChanged.assign(3, true);
  nCells = cells;
  nPrimary = primary;
  nEquations = equations;
  const int reservoirUnknowns = cells * equations;
  const int mechanicsRows = std::max(mechanicsUnknowns, 0);  // the nodes have no secondaries
  systemSize = reservoirUnknowns + facilityUnknowns + mechanicsRows;
  rhs.assign(static_cast<size_t>(systemSize + linkRows), 0.0);
  // The facilities' reduced rows are at most their unknowns.
  reducedSize = primary * cells + facilityUnknowns + mechanicsRows;
  reduced.assign(reducedSize, 0.0);
  auto* reservoir = new SubRRBlk(cells, primary, equations, implicitLevels, implicitFlags, adjacency, 0,
                                 rhs.data(), reduced.data(), unknowns.blocks.at(0));
  reservoir->lendsBlocks = true;
  auto* facilityBlock = new SysFFJwrapper();
  wrapper = std::make_unique<BlockMatrixWrapper>(mechanicsUnknowns >= 0 ? 3 : 2, false);
  wrapper->setBlock(RESERVOIR, RESERVOIR, reservoir);
  wrapper->setBlock(FACILITIES, FACILITIES, facilityBlock);
  wrapper->setBlock(RESERVOIR, FACILITIES, new SysRFJwrapper(reservoir));
  wrapper->setBlock(FACILITIES, RESERVOIR, new SysFRJwrapper(facilityBlock));
  for (int i = 0; i < 2; ++i) wrapper->blockPart[i] = wrapper->partIndex[i] = i;
  partRows = {reservoirUnknowns, facilityUnknowns, mechanicsRows};
  partOffsets = {0, reservoirUnknowns, systemSize - mechanicsRows};
}

void BlockLinearSystem::setupMechanics(int nodes, int perNode, const CellAdjacency& adjacency,
                                       const UnknownBlock* nodeBlock, int topBlock, long long firstUnknown,
                                       const std::vector<int>& cells, const std::vector<int>& nodesOfCells) {
  if (!wrapper || wrapper->nBlocks < 3 || nodes * perNode != partRows[GEOMECHANICS])
    fatalError(1, "Block Linear System: the mechanics' rows do not match the system's set-up. Exit...\n");
  if (adjacency.cellCount() != nodes)
    fatalError(1, "Block Linear System: the mechanics' node adjacency has " + std::to_string(adjacency.cellCount()) +
                      " nodes, not " + std::to_string(nodes) + ". Exit...\n");
  // The lists are copied: the mechanics rebuild theirs when set up again.
  nodeAdjacency = adjacency;
  couplingCells = cells;
  couplingNodes = nodesOfCells;
  if (couplingCells.size() != couplingNodes.size())
    fatalError(1, "Block Linear System: the mechanics' coupling lists differ in length. Exit...\n");
  SubRRBlk* reservoir = reservoirBlock();
  for (size_t k = 0; k < couplingCells.size(); ++k)
    if (couplingCells[k] < 0 || couplingCells[k] >= reservoir->nCells || couplingNodes[k] < 0 ||
        couplingNodes[k] >= nodes)
      fatalError(1, "Block Linear System: a mechanics coupling names cell " + std::to_string(couplingCells[k]) +
                        " and node " + std::to_string(couplingNodes[k]) + ", outside the system. Exit...\n");
  if (!nodeBlock) {
    ownNodeUnknowns = UnknownBlock{};
    ownNodeUnknowns.blockCount = static_cast<size_t>(nodes);
    ownNodeUnknowns.status.assign(nodes, 0);
    ownNodeUnknowns.unknownCount = {perNode};
    ownNodeUnknowns.firstUnknown.resize(nodes);
    for (int i = 0; i < nodes; ++i) ownNodeUnknowns.firstUnknown[i] = static_cast<size_t>(firstUnknown + i * perNode);
    nodeBlock = &ownNodeUnknowns;
    topBlock = 0;
  }
  const int rows = partRows[GEOMECHANICS];
  auto* mechanics = new SubRRBlk(nodes, perNode, perNode, nullptr, nullptr, nodeAdjacency, topBlock,
                                 rhs.data() + systemSize - rows, reduced.data() + reducedSize - rows, *nodeBlock);
  // A node row's coupling reads a cell's derivatives past its primaries.
  couplingLease = std::make_unique<BlockScratchLease>(perNode + reservoir->nEquations - reservoir->nPrimary, perNode);
  const int n = static_cast<int>(couplingCells.size());
  const int* c = n > 0 ? couplingCells.data() : nullptr;
  const int* g = n > 0 ? couplingNodes.data() : nullptr;
  wrapper->setBlock(GEOMECHANICS, GEOMECHANICS, mechanics);
  wrapper->setBlock(RESERVOIR, GEOMECHANICS, new SubCOOBlk(n, c, g, reservoir, mechanics));
  // The pairs come by cell: the node rows' product takes them by node.
  auto* nodeRows = new SubCOOBlk(n, g, c, mechanics, reservoir);
  nodeRows->orderProductByRows();
  wrapper->setBlock(GEOMECHANICS, RESERVOIR, nodeRows);
  wrapper->blockPart[GEOMECHANICS] = wrapper->partIndex[GEOMECHANICS] = GEOMECHANICS;
}

SubRRBlk* BlockLinearSystem::mechanicsBlock() const {
  return wrapper ? static_cast<SubRRBlk*>(wrapper->partBlock(GEOMECHANICS)) : nullptr;
}

SubRRBlk* BlockLinearSystem::reservoirBlock() const {
  return wrapper ? static_cast<SubRRBlk*>(wrapper->partBlock(RESERVOIR)) : nullptr;
}

void BlockLinearSystem::setFacilityManager(FacilityRows* facilities) {
  if (!wrapper) return;  // nothing to link before the first setup
  static_cast<SysFFJwrapper*>(wrapper->partBlock(FACILITIES))->facilities = facilities;
}

void BlockLinearSystem::setResidualView(const ADVector& residual, int offset) {
  ResidualView& view = residualView();
  view.residual = &residual[0] + offset;
  view.fullVectorBase = rhs.data() + offset;
  view.rowOffset = 0;
}

// The controller picks new levels at the start of a step (and may move its
// array): the block reads them from where they are, and a change resizes
// the reduced system and rebuilds the preconditioners' storage.
// Under FAIM the per-variable flags follow the cells' statuses, which may
// change at every Newton iteration.
void BlockLinearSystem::followImplicitLevels() {
  if (!aim) return;
  SubRRBlk* cells = reservoirBlock();
  const bool fit = levelsFitCells(*aim, cells->nCells, cells->nPrimary);
  implicitFlags = fit && aim->faim ? aim->implicitVariableFlags(cells->nPrimary) : nullptr;
  const bool ordered = cells->flags != nullptr;
  cells->flags = implicitFlags;
  if (ordered && !implicitFlags) cells->orderImplicitVariables();  // back to the identity
  if (!fit) {
    aim = nullptr;
    cells->ownLevels.assign(cells->nCells, cells->nPrimary);
    cells->levels = cells->ownLevels.data();
    partChanged[RESERVOIR] = true;
    return;
  }
  implicitLevels = aim->levels.data();
  cells->levels = implicitLevels;
  if (!std::equal(aim->levels.begin(), aim->levels.end(), assembledLevels.begin(), assembledLevels.end())) {
    assembledLevels = aim->levels;
    partChanged[RESERVOIR] = true;
  }
}

int BlockLinearSystem::assemble(int, const ADVector& residual, const double*) {
  if (!wrapper) return 0;
  followImplicitLevels();
  if (static_cast<int>(residual.size()) != systemSize + linkRows) {
    logMsg(1) << "Block Linear System: the residual has " << residual.size() << " equations but the system "
              << systemSize + linkRows << " unknowns; the linear solve failed.\n";
    return 0;
  }
  if (partChanged[RESERVOIR] || partChanged[FACILITIES] || partChanged[GEOMECHANICS]) {
    wrapper->updateSize();
    gmresSolution.newsize(wrapper->nRows);
  }
  if (systemSize == 0) return 1;
  int result;
  if (linkRows > 0) {
    if (!eliminateLinks(residual)) return 16;
    setResidualView(blockRows_, 0);
    result = wrapper->assemble(blockRows_);
  } else {
    setResidualView(residual, 0);
    result = wrapper->assemble(residual);
  }
  // The connection blocks moved (the residual's dense blocks taken or left):
  // the preconditioners' storages are laid out again.
  if (const SubRRBlk* cells = reservoirBlock(); cells && cells->connections != assembledConnections) {
    assembledConnections = cells->connections;
    partChanged[RESERVOIR] = true;
  }
  return result;
}

// A cell whose status holds fewer unknowns than the cell has rows leaves
// the unknowns' numbering behind the rows': the connections' unknowns are
// numbered after the cells' unknowns as the statuses stand now.
bool BlockLinearSystem::numberLinks() {
  const size_t n = static_cast<size_t>(linkRows);
  if (!linkUnknowns_ || linkUnknowns_->firstUnknown.size() < n || linkUnknowns_->status.size() < n) return false;
  linkUnknown0_ = static_cast<long long>(linkUnknowns_->firstUnknown[0]);
  const std::vector<int>& counts = linkUnknowns_->unknownCount;
  for (size_t b = 0; b < n; ++b) {
    const int s = linkUnknowns_->status[b];
    if (static_cast<long long>(linkUnknowns_->firstUnknown[b]) != linkUnknown0_ + static_cast<long long>(b) ||
        s < 0 || static_cast<size_t>(s) >= counts.size() || counts[static_cast<size_t>(s)] != 1)
      return false;
  }
  // The row of each cell unknown, for the connections' corrections.
  const SubRRBlk* cells = reservoirBlock();
  if (!cells || linkUnknown0_ < cellUnknown0_) return false;
  rowOfUnknown_.resize(static_cast<size_t>(linkUnknown0_ - cellUnknown0_));
  for (int i = 0; i < nCells; ++i) {
    const long long first = cells->firstUnknown(i) - cellUnknown0_;
    const int count = cells->activeCount(i);
    if (first < 0 || first + count > static_cast<long long>(rowOfUnknown_.size())) return false;
    for (int k = 0; k < count; ++k) rowOfUnknown_[static_cast<size_t>(first + k)] = i * nEquations + k;
  }
  return true;
}

bool BlockLinearSystem::eliminateLinks(const ADVector& residual) {
  const size_t cellRows = static_cast<size_t>(nCells) * nEquations, n = static_cast<size_t>(linkRows);
  linkResidual_ = &residual;
  if (!numberLinks()) {
    logMsg(2) << "Block Linear System: the connections' unknowns are not one per connection after the cells'.\n";
    return false;
  }
  linkPivots_.resize(n);
  for (size_t b = 0; b < n; ++b) {
    const double d = residual[cellRows + b].derivative(linkUnknown0_ + static_cast<long long>(b));
    linkPivots_[b] = d;
    if (d != 0.0 && std::isfinite(d)) continue;
    logMsg(2) << "Block Linear System: the equation of connection " << b << " does not hold its own unknown.\n";
    return false;
  }
  blockRows_.resize(static_cast<size_t>(systemSize));
  const long long lo = linkUnknown0_, hi = linkUnknown0_ + static_cast<long long>(n);
  for (size_t i = 0; i < cellRows; ++i) {
    const ADScalar& R = residual[i];
    ADScalar& row = blockRows_[i];
    row = R;
    for (const DerivEntry* e = R.derivs.begin; e != R.derivs.end(); ++e) {
      const long long first = e->block * 4;
      if (first + 4 <= lo) continue;
      if (first >= hi) break;
      for (int k = 0; k < 4; ++k) {
        const long long g = first + k;
        if (g < lo || g >= hi || e->d[k] == 0.0) continue;
        const size_t b = static_cast<size_t>(g - lo);
        const ADScalar& link = residual[cellRows + b];
        const double c = e->d[k] / linkPivots_[b];
        row.val -= c * link.val;
        row.derivs.addScaled(-c, link.derivs);
      }
    }
  }
  copyFacilityRows(residual);
  return true;
}

void BlockLinearSystem::copyFacilityRows(const ADVector& residual) {
  const size_t cellRows = static_cast<size_t>(nCells) * nEquations;
  blockRows_.resize(static_cast<size_t>(systemSize));
  for (size_t i = cellRows; i < static_cast<size_t>(systemSize); ++i) blockRows_[i] = residual[i + linkRows];
}

void BlockLinearSystem::expandLinks(bool solvedCells) {
  const size_t cellRows = static_cast<size_t>(nCells) * nEquations, n = static_cast<size_t>(linkRows);
  double* x = rhs.data();
  std::copy_backward(x + cellRows, x + systemSize, x + systemSize + n);
  // The cells' corrections stand by rows (cell i's k-th unknown at row
  // i x nEquations + k), found by the unknowns' table of the assembly.
  const long long cellsEnd = linkUnknown0_;
  const int* rowOf = rowOfUnknown_.data();
  for (size_t b = 0; b < n; ++b) {
    double v = 0.0;
    if (solvedCells && linkResidual_) {
      const ADScalar& link = (*linkResidual_)[cellRows + b];
      v = link.val;
      for (const DerivEntry* e = link.derivs.begin; e != link.derivs.end(); ++e)
        for (int k = 0; k < 4; ++k) {
          const long long g = e->block * 4 + k;
          if (g >= cellUnknown0_ && g < cellsEnd) v -= e->d[k] * x[rowOf[g - cellUnknown0_]];
        }
      v /= linkPivots_[b];
    }
    x[cellRows + b] = v;
  }
}

int BlockLinearSystem::solve(int* iterations) {
  // A failed solve reports no iterations; the flags stay set for the retry.
  *iterations = 0;
  if (!wrapper) return 32;
  const int r = wrapper->reduceImplicitLevel();
  if (r != 1) return r;
  if (solver->setup(*wrapper, partChanged) != 0) return 32;
  takeRightHandSide();
  if (solver->apply(gmresRhs, gmresSolution) != 0) return 32;
  wrapper->setSolution(gmresSolution.data);
  wrapper->recoverExplicit();
  wrapper->expandSolution();
  if (linkRows > 0) expandLinks(true);
  partChanged.assign(3, false);
  *iterations = solver->getNumIterations();
  return 1;
}

// Every row block a SubRRBlk at its full level whose slice of `reduced`
// starts at its packed row (the reservoir, then the wells in turn): the
// packed vector is `reduced` as it stands.
bool BlockLinearSystem::packedIsReduced() const {
  if (static_cast<size_t>(wrapper->nRows) > reduced.size()) return false;
  auto inPlace = [&](const BlockMatrix* m, int row) {
    if (!m || m->nRows == 0) return true;
    const auto* s = dynamic_cast<const SubRRBlk*>(m);
    return s && s->nRows == s->nCells * s->nPrimary && s->reduced == reduced.data() + row;
  };
  for (int i = 0; i < wrapper->nBlocks; ++i) {
    const BlockMatrix* d = wrapper->block(i, i);
    const int row = wrapper->blockOffsets[i];
    if (const auto* list = dynamic_cast<const BlockListWrapper*>(d)) {
      for (int k = 0; k < list->partCount(); ++k)
        if (!inPlace(list->part(k), row + list->offsets[k])) return false;
    } else if (!inPlace(d, row)) {
      return false;
    }
  }
  return true;
}

// GMRES reads the right-hand side in place where it can: it only reads b,
// and the solution is copied over it afterwards.
void BlockLinearSystem::takeRightHandSide() {
  const int n = wrapper->nRows;
  if (packedIsReduced()) {
    if (gmresRhs.data != reduced.data() || gmresRhs.size != n) gmresRhs.view(reduced.data(), n);
    return;
  }
  if (gmresRhs.isReference) gmresRhs.view(nullptr, 0);
  gmresRhs.newsize(n);
  wrapper->getRHS(gmresRhs.data);
}

void BlockLinearSystem::forgetAnalysis() {
  if (solver) solver->forgetAnalysis();
  for (auto& [part, entry] : blockSolvers)
    if (entry.blockSolver) entry.blockSolver->forgetAnalysis();
}

size_t BlockLinearSystem::bytes() const {
  size_t b = sumHeldBytes(rhs, reduced, gmresRhs, gmresSolution, assembledLevels, linkPivots_, rowOfUnknown_) +
             solver->bytes() + blockRows_.capacity() * sizeof(ADScalar);
  if (wrapper)
    for (int r = 0; r < wrapper->nBlocks; ++r)
      for (int c = 0; c < wrapper->nBlocks; ++c)
        if (const BlockMatrix* m = wrapper->block(r, c)) b += m->bytes();
  for (const auto& [part, entry] : blockSolvers)
    b += sumHeldBytes(entry.blockRhs, entry.blockSolution) + (entry.blockSolver ? entry.blockSolver->bytes() : 0);
  return b;
}

size_t BlockLinearSystem::untouchedBytes() const { return solver ? solver->untouchedBytes() : 0; }

int BlockLinearSystem::assembleBlock(int part, const ADVector& residual) {
  auto it = blockSolvers.find(part);
  assert(it != blockSolvers.end() && "it != blockSolvers.end()");
  if (!wrapper) return 0;
  BlockMatrix* block = wrapper->partBlock(part);
  if (it->second.needsResize) {
    block->updateSize();
    it->second.blockRhs.newsize(block->nRows);
    it->second.blockSolution.newsize(block->nRows);
  }
  if (partRows[part] == 0) return 1;
  const ADVector* rows = &residual;
  if (linkRows > 0) {
    if (part != FACILITIES) return 0;
    copyFacilityRows(residual);
    rows = &blockRows_;
  }
  setResidualView(*rows, partOffsets[part]);
  return block->assemble(*rows);
}

int BlockLinearSystem::solveBlock(int part, int* iterations) {
  auto it = blockSolvers.find(part);
  assert(it != blockSolvers.end() && "it != blockSolvers.end()");
  BlockSolverEntry& entry = it->second;
  *iterations = 0;
  if (!wrapper || !entry.blockSolver) return 32;
  BlockMatrix* block = wrapper->partBlock(part);
  const int r = block->reduceImplicitLevel();
  if (r != 1) return r;
  const bool remembered = partChanged[part];
  partChanged[part] = entry.needsResize;
  if (entry.blockSolver->setup(*block, partChanged) != 0) return 32;
  partChanged[part] = remembered;
  block->getRHS(entry.blockRhs.data);
  if (entry.blockSolver->apply(entry.blockRhs, entry.blockSolution) != 0) return 32;
  block->setSolution(entry.blockSolution.data);
  block->recoverExplicit();
  block->expandSolution();
  if (linkRows > 0) expandLinks(false);
  partChanged[part] = false;
  *iterations = entry.blockSolver->getNumIterations();
  return 1;
}

void BlockLinearSystem::addBlockSolver(int part, int id) {
  blockSolvers.erase(part);
  BlockSolverEntry& entry = blockSolvers[part];
  if (part == RESERVOIR || part == GEOMECHANICS) unsupportedBlockSolver();
  if (part != FACILITIES) return;
  for (const BlockSolverChoice& c : kFacilitySolvers)
    if (c.id == id) {
      entry.blockSolver = c.make();
      return;
    }
  unsupportedBlockSolver();
}

