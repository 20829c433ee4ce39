/*
 * Sets up the matrix blocks through which a well enters the coupled linear system: its own block,
 * the couplings of cells to well and of well to cells, and for a plain well the couplings among
 * its perforated cells. A plain well has one block of rows, a multisegment well a two by two
 * system of nodes and segments. The index lists are kept in the well's blockLists and have to be
 * filled before the blocks that take pointers into them are created.
 */
#include "wells/MlsbHandler.h"

#include <algorithm>
#include <memory>
#include <numeric>

#include "LinearSolvers/BlockMatrixWrapper.h"
#include "LinearSolvers/LinearSystem.h"
#include "LinearSolvers/SubCOOBlk.h"
#include "LinearSolvers/SubRRBlk.h"
#include "LinearSolvers/SysFFJwrapper.h"
#include "LinearSolvers/SysMatwrapper_GenWell.h"
#include "LinearSolvers/SysFRJwrapper.h"
#include "LinearSolvers/SysRFJwrapper.h"
#include "core/DenseBlockKernels.h"
#include "wells/GenWell.h"

namespace {
// The part at (row, column) through the wrapper's part indices; null when absent.
BlockMatrix* partAt(const BlockMatrixWrapper& m, int row, int column) {
  // Both arguments are kinds of part, not positions. The constructors below use the result
  // directly, so the matrix must already hold its reservoir and facility parts and the couplings
  // between them.
  const int r = m.partIndex[static_cast<size_t>(row)], c = m.partIndex[static_cast<size_t>(column)];
  if (r < 0 || c < 0 || r >= m.nBlocks || c >= m.nBlocks) return nullptr;
  return m.block(r, c);
}
}  // namespace

namespace {
// The nodes-by-cells lists of a well: blocks by node, then ascending cell.
void sortPerforationsByNode(Well& w) {
  WellBlockLists& lists = w.blockLists;
  lists.frPerforation.resize(static_cast<size_t>(w.perforationCount()));
  // Sorts perforation numbers rather than the pairs, so that each block can be traced to its
  // perforation: nodes {1, 0, 1} with cells {7, 9, 3} give frPerforation {1, 2, 0}, frNodes {0, 1,
  // 1} and frCells {9, 3, 7}.
  std::iota(lists.frPerforation.begin(), lists.frPerforation.end(), 0);
  const std::vector<int>& cells = w.perforationCells;
  const std::vector<int>& nodes = w.perforationNodes;
  std::sort(lists.frPerforation.begin(), lists.frPerforation.end(), [&](int a, int b) {
    return std::make_pair(nodes[a], cells[a]) < std::make_pair(nodes[b], cells[b]);
  });
  lists.frNodes.clear();
  lists.frCells.clear();
  for (int k : lists.frPerforation) {
    lists.frNodes.push_back(nodes[static_cast<size_t>(k)]);
    lists.frCells.push_back(cells[static_cast<size_t>(k)]);
  }
}
}  // namespace

namespace {
// Every perforation's cell against the other perforated cells, each column
// cell once and ascending.
void listCrossCouplings(Well& w) {
  WellBlockLists& lists = w.blockLists;
  const std::vector<int>& cells = w.perforationCells;
  std::vector<int> columns(cells);
  std::sort(columns.begin(), columns.end());
  columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
  lists.crossCells.clear();
  lists.crossColumns.clear();
  lists.crossPerforation.clear();
  if (columns.size() < 2) return;
  // A cell perforated twice is listed once per perforation, as each has its own cross rows: cells
  // {5, 8, 5} give the pairs 5-8, 8-5 and 5-8. Perforation numbers come out ascending, which
  // assemble relies on.
  for (int i = 0; i < w.perforationCount(); ++i)
    for (int g : columns) {
      if (g == cells[static_cast<size_t>(i)]) continue;
      lists.crossCells.push_back(cells[static_cast<size_t>(i)]);
      lists.crossColumns.push_back(g);
      lists.crossPerforation.push_back(i);
    }
}
}  // namespace

WellCrossCouplings::WellCrossCouplings(WellBlockLists& lists, SubRRBlk* cells)
    : SubCOOBlk(static_cast<int>(lists.crossCells.size()), lists.crossCells.data(), lists.crossColumns.data(), cells,
                cells),
      lists_(lists) {}

// Leaves y untouched while inactive, so the product lacks only this coupling's share; assemble
// sets the state and has to run first.
void WellCrossCouplings::multiply(const MV_Vector_double& x, MV_Vector_double& y) {
  if (active_) SubCOOBlk::multiply(x, y);
}

int WellCrossCouplings::reduceImplicitLevel() { return active_ ? SubCOOBlk::reduceImplicitLevel() : 1; }

void WellCrossCouplings::recoverExplicit() {
  if (active_) SubCOOBlk::recoverExplicit();
}

// As the base's assembly, from the well's cross rows.
int WellCrossCouplings::assemble(const ADVector&) {
  const size_t stride = static_cast<size_t>(lists_.crossStride);
  const size_t perforations = lists_.crossPerforation.empty() ? 0 : lists_.crossPerforation.back() + 1;
  // The rows are used only if they are switched on, wide enough for a block and present up to the
  // last listed perforation: with stride 4 and last perforation 2, at least 12 entries. Otherwise
  // the coupling stays inactive and the other methods skip the base's work.
  active_ = nBlocks > 0 && lists_.crossActive && stride >= static_cast<size_t>(blockRows) &&
            lists_.crossRows.size() >= stride * perforations;
  if (!active_) return 1;
  // Blocks of one perforation start from the same rows and differ in their column cell.
  for (int k = 0; k < nBlocks; ++k)
    placeBlock(k, &lists_.crossRows[static_cast<size_t>(lists_.crossPerforation[static_cast<size_t>(k)]) * stride]);
  return 1;
}

MlsbWellBlocks::MlsbWellBlocks(Well& w, BlockMatrixWrapper& m, const MlsbOffsets& at)
    : wellReservoirPerforation(w.blockLists.frPerforation) {
  WellBlockLists& lists = w.blockLists;
  const int n = w.perforationCount();
  // The lists are reused as long as their node count matches the well. The empty pair list links
  // no two blocks of a plain well.
  if (lists.nodes.cellCount() != w.blockCount) {
    lists.nodes = CellAdjacency::fromPairs(w.blockCount, {});
    sortPerforationsByNode(w);
  }
  unknownsPerNode = w.primaryPerBlock;
  wellBlock = new SubRRBlk(w.blockCount, w.primaryPerBlock, w.valuesPerBlock, nullptr, nullptr, lists.nodes,
                           at.kind0Row, at.rhs, at.solution, *at.nodeBlocks);
  static_cast<SysFFJwrapper*>(partAt(m, FACILITIES, FACILITIES))->addSubMatrix(wellBlock);

  auto* R = static_cast<SubRRBlk*>(partAt(m, RESERVOIR, RESERVOIR));
  reservoirBlockWidth = R->nPrimary;
  // Block k here is perforation k, whereas block k of wellReservoir is perforation
  // frPerforation[k]; code that fills both must not mix the two orders.
  reservoirWell = new SubCOOBlk(n, w.perforationCells.data(), w.perforationNodes.data(), R, wellBlock);
  static_cast<SysRFJwrapper*>(partAt(m, RESERVOIR, FACILITIES))->addSubMatrix(reservoirWell);
  wellReservoir = new SubCOOBlk(n, lists.frNodes.data(), lists.frCells.data(), wellBlock, R);
  static_cast<SysFRJwrapper*>(partAt(m, FACILITIES, RESERVOIR))->addSubMatrix(wellReservoir);
  listCrossCouplings(w);
  if (!lists.crossCells.empty()) R->couplings.push_back(std::make_unique<WellCrossCouplings>(lists, R));
}

MlsbGenWellBlocks::MlsbGenWellBlocks(Well& base, BlockMatrixWrapper& m, const MlsbOffsets& at) {
  GenWell& w = static_cast<GenWell&>(base);
  WellBlockLists& lists = w.blockLists;
  const int n = w.perforationCount();
  const int links = static_cast<int>(w.nodeSegmentNodes.size());
  if (lists.nodes.cellCount() != w.blockCount) {
    lists.nodes = CellAdjacency::fromPairs(w.blockCount, w.nodePairs);
    lists.segments = CellAdjacency::fromPairs(w.linkCount, {});
    sortPerforationsByNode(w);
    // Node rows by segment columns come sorted by node; segment rows by node columns go by segment.
    std::vector<int> order(static_cast<size_t>(links));
    std::iota(order.begin(), order.end(), 0);
    // The same links reordered by segment, then node: nodes {0, 1, 1, 2} with segments {1, 0, 1,
    // 0} give segmentRows {0, 0, 1, 1} and nodeColumns {1, 2, 0, 1}.
    std::sort(order.begin(), order.end(), [&w](int a, int b) {
      return std::make_pair(w.nodeSegmentSegments[a], w.nodeSegmentNodes[a]) <
             std::make_pair(w.nodeSegmentSegments[b], w.nodeSegmentNodes[b]);
    });
    lists.segmentRows.clear();
    lists.nodeColumns.clear();
    for (int k : order) {
      lists.segmentRows.push_back(w.nodeSegmentSegments[static_cast<size_t>(k)]);
      lists.nodeColumns.push_back(w.nodeSegmentNodes[static_cast<size_t>(k)]);
    }
  }
  unknownsPerNode = w.primaryPerBlock;
  auto* nodes = new SubRRBlk(w.blockCount, w.primaryPerBlock, w.valuesPerBlock, nullptr, nullptr, lists.nodes,
                             at.kind0Row, at.rhs, at.solution, *at.nodeBlocks);
  // One equation and one unknown per segment, placed behind those of all nodes. The two offsets
  // differ because a node may have more values than primaries: 5 nodes with 8 values and 3
  // primaries shift the right-hand side by 40 and the solution by 15.
  auto* segments = new SubRRBlk(w.linkCount, 1, 1, nullptr, nullptr, lists.segments, at.kind1Row,
                                at.rhs + static_cast<size_t>(w.blockCount) * w.valuesPerBlock,
                                at.solution + static_cast<size_t>(w.blockCount) * w.primaryPerBlock,
                                *at.segmentBlocks);
  auto* nodeSegment = new SubCOOBlk(links, w.nodeSegmentNodes.data(), w.nodeSegmentSegments.data(), nodes, segments);
  auto* segmentNode = new SubCOOBlk(links, lists.segmentRows.data(), lists.nodeColumns.data(), segments, nodes);
  wellBlock = new SysMatwrapper_GenWell(nodes, nodeSegment, segmentNode, segments);
  static_cast<SysFFJwrapper*>(partAt(m, FACILITIES, FACILITIES))->addSubMatrix(wellBlock);

  auto* R = static_cast<SubRRBlk*>(partAt(m, RESERVOIR, RESERVOIR));
  reservoirBlockWidth = R->nPrimary;
  auto* rf = new SysRFJwrapper(R);
  reservoirWell = new SubCOOBlk(n, w.perforationCells.data(), w.perforationNodes.data(), R, nodes);
  rf->addSubMatrix(reservoirWell);
  // Holds no blocks, as no cell row is coupled to a segment unknown here, but fills the second
  // place so that the parts follow the well block's order of nodes, then segments.
  rf->addSubMatrix(new SubCOOBlk(0, nullptr, nullptr, R, segments));
  auto* fr = new SysFRJwrapper(wellBlock);
  wellReservoir = new SubCOOBlk(n, lists.frNodes.data(), lists.frCells.data(), nodes, R);
  fr->addSubMatrix(wellReservoir);
  // Either branch adds a segment part, so fr has its two parts even when no segment equation
  // depends on a cell.
  const int pairs = static_cast<int>(w.cellSegmentCells.size());
  if (pairs > 0)
    fr->addSubMatrix(new SubCOOBlk(pairs, w.cellSegmentSegments.data(), w.cellSegmentCells.data(), segments, R));
  else
    fr->addSubMatrix(new SubCOOBlk(0, nullptr, nullptr, segments, R));
  static_cast<SysRFJwrapper*>(partAt(m, RESERVOIR, FACILITIES))->addSubMatrix(rf);
  static_cast<SysFRJwrapper*>(partAt(m, FACILITIES, RESERVOIR))->addSubMatrix(fr);
}
