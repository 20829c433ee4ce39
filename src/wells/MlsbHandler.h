#pragma once
// A well's place in the block linear system. With the reservoir cells' rows
// first and the well's node rows after them, the system matrix reads
//
//   [ R   RF ]   R : the reservoir's cell block (RESERVOIR part)
//   [ FR  FF ]   RF: perforated cells' rows against the well's nodes (RESERVOIR-FACILITIES)
//                FR: the well's node rows against its perforated cells (FACILITIES-RESERVOIR)
//                FF: the well's own block (FACILITIES part)
//
// A handler makes the well's FF, RF and FR blocks and appends them to those
// parts, which own them from then on; deleting a handler releases only the
// handler. The lists the blocks borrow live in the well (WellBlockLists), so
// blocks of a renewed handler stay valid while their parts keep them.
#include <vector>

#include "LinearSolvers/CellAdjacency.h"
#include "LinearSolvers/SubCOOBlk.h"
#include "core/ADVector.h"

class BlockMatrixWrapper;
class SubRRBlk;
class SysMatwrapper_GenWell;
class UnknownBlock;
class Well;

// Where a well's rows start, advanced well by well by the facility manager.
struct MlsbOffsets {
  int kind0Row = 0;                            // the well's first node in the kind-0 blocks
  int kind1Row = 0;                            // its first segment in the kind-1 blocks
  double* rhs = nullptr;                       // its first entry of the system's full-length vector
  double* solution = nullptr;                  // its first entry of the system's reduced vector
  const UnknownBlock* nodeBlocks = nullptr;    // the unknown set's kind-0 blocks
  const UnknownBlock* segmentBlocks = nullptr;  // its kind-1 blocks
};

// The node adjacency and cell lists a well's blocks borrow, made once per well.
struct WellBlockLists {
  CellAdjacency nodes;                   // the well's nodes: no connections
  std::vector<int> frNodes, frCells;     // the well's rows: blocks by ascending cell
  std::vector<int> frPerforation;        // FR block k belongs to this perforation
  CellAdjacency segments;                // a multisegment well's segments: no connections
  std::vector<int> segmentRows, nodeColumns;  // its segment-by-node blocks, by segment
  // A single-node well's cross-flow: what leaves the wellbore is the mixture
  // of what enters it, so the rows of a cell the well flows into depend on
  // every other perforated cell. Block k: the rows of perforation
  // crossPerforation[k]'s cell crossCells[k] against cell crossColumns[k].
  std::vector<int> crossCells, crossColumns, crossPerforation;
  // Per perforation, its cell's rows' derivatives by the other perforated
  // cells (crossStride rows each), written by the well's assembly.
  ADVector crossRows;
  int crossStride = 0;
  bool crossActive = false;  // some perforation took the mixture in the last assembly
};

// The cross-flow couplings of a single-node well among its perforated cells,
// a coupling of the reservoir's cell block: values from the well's cross rows,
// and nothing at all while no perforation takes the mixture.
class WellCrossCouplings : public SubCOOBlk {
 public:
  WellCrossCouplings(WellBlockLists& lists, SubRRBlk* cells);

  void multiply(const MV_Vector_double& x, MV_Vector_double& y) override;
  int assemble(const ADVector& residual) override;
  int reduceImplicitLevel() override;
  void recoverExplicit() override;

 private:
  WellBlockLists& lists_;
  bool active_ = false;  // as the last assembly found it
};

class MlsbHandler {
 public:
  virtual ~MlsbHandler() = default;
  int unknownsPerNode = 0;
  int reservoirBlockWidth = 0;
};

// The blocks of a single-node well.
class MlsbWellBlocks : public MlsbHandler {
 public:
  MlsbWellBlocks(Well& w, BlockMatrixWrapper& matrix, const MlsbOffsets& at);

  SubRRBlk* wellBlock = nullptr;       // FF
  SubCOOBlk* reservoirWell = nullptr;  // RF: one block per perforation, in perforation order
  SubCOOBlk* wellReservoir = nullptr;  // FR: one block per perforation, by ascending cell
  const std::vector<int>& wellReservoirPerforation;  // FR block k belongs to this perforation
};

class StdWellMlsbHandler : public MlsbWellBlocks {
 public:
  using MlsbWellBlocks::MlsbWellBlocks;
};

// The blocks of a multisegment well: its own block is a SysMatwrapper_GenWell
// over its nodes and segments; the couplings with the cells go to the nodes
// (and, with the acceleration term, from the segments to the cells).
class MlsbGenWellBlocks : public MlsbHandler {
 public:
  MlsbGenWellBlocks(Well& w, BlockMatrixWrapper& matrix, const MlsbOffsets& at);

  SysMatwrapper_GenWell* wellBlock = nullptr;
  SubCOOBlk* reservoirWell = nullptr;  // cells x nodes, one block per perforation in perforation order
  SubCOOBlk* wellReservoir = nullptr;  // nodes x cells, by node then ascending cell
};

class GenWellMlsbHandler : public MlsbGenWellBlocks {
 public:
  using MlsbGenWellBlocks::MlsbGenWellBlocks;
};
