#include "wells/MlsbHandler.h"

#include <algorithm>
#include <numeric>

#include "LinearSolvers/BlockMatrixWrapper.h"
#include "LinearSolvers/LinearSystem.h"
#include "LinearSolvers/SubCOOBlk.h"
#include "LinearSolvers/SubRRBlk.h"
#include "LinearSolvers/SysFFJwrapper.h"
#include "LinearSolvers/SysFRJwrapper.h"
#include "LinearSolvers/SysRFJwrapper.h"
#include "wells/Well.h"

namespace {
// The part at (row, column) through the wrapper's part indices; null when absent.
BlockMatrix* partAt(const BlockMatrixWrapper& m, int row, int column) {
  const int r = m.partIndex[static_cast<size_t>(row)], c = m.partIndex[static_cast<size_t>(column)];
  if (r < 0 || c < 0 || r >= m.nBlocks || c >= m.nBlocks) return nullptr;
  return m.block(r, c);
}
}  // namespace

MlsbWellBlocks::MlsbWellBlocks(Well& w, BlockMatrixWrapper& m, const MlsbOffsets& at)
    : wellReservoirPerforation(w.blockLists.frPerforation) {
  WellBlockLists& lists = w.blockLists;
  const int n = w.perforationCount();
  if (lists.nodes.cellCount() != w.blockCount) {
    lists.nodes = CellAdjacency::fromPairs(w.blockCount, {});
    // A node's blocks go by ascending cell.
    lists.frPerforation.resize(static_cast<size_t>(n));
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
  unknownsPerNode = w.primaryPerBlock;
  wellBlock = new SubRRBlk(w.blockCount, w.primaryPerBlock, w.valuesPerBlock, nullptr, nullptr, lists.nodes,
                           at.kind0Row, at.rhs, at.solution, *at.nodeBlocks);
  static_cast<SysFFJwrapper*>(partAt(m, FACILITIES, FACILITIES))->addSubMatrix(wellBlock);

  auto* R = static_cast<SubRRBlk*>(partAt(m, RESERVOIR, RESERVOIR));
  reservoirBlockWidth = R->nPrimary;
  reservoirWell = new SubCOOBlk(n, w.perforationCells.data(), w.perforationNodes.data(), R, wellBlock);
  static_cast<SysRFJwrapper*>(partAt(m, RESERVOIR, FACILITIES))->addSubMatrix(reservoirWell);
  wellReservoir = new SubCOOBlk(n, lists.frNodes.data(), lists.frCells.data(), wellBlock, R);
  static_cast<SysFRJwrapper*>(partAt(m, FACILITIES, RESERVOIR))->addSubMatrix(wellReservoir);
}
