#pragma once
// The block kind of linear system: the Jacobian as a BlockMatrixWrapper whose
// block rows are the parts of the coupled system,
//   [ RESERVOIR (SubRRBlk)      RESERVOIR-FACILITIES (SysRFJwrapper)   R-G (SubCOOBlk) ]
//   [ FACILITIES-RESERVOIR (SysFRJwrapper)  FACILITIES (SysFFJwrapper)              ]
//   [ G-R (SubCOOBlk)                                      GEOMECHANICS (SubRRBlk)  ]
// the third row and column only with coupled mechanics (nodes as cells, the
// node displacements their unknowns, after the cells' and facilities' rows),
// loaded from the residual through the process-wide ResidualView, reduced
// cell by cell and solved by BlkGMRESSolverMP. The facility Newton solves the
// FACILITIES block alone with its own block solver (addBlockSolver).
// The full-length vector (rhs) has one row per residual row; after a solve
// it holds the correction of each cell's k-th unknown at the cell's row k.
//
// Connection unknowns (a total velocity per connection, rows after the
// cells') have no block rows: each connection's equation holds its own
// unknown and cell unknowns only, so the cells' rows take it substituted in
// (the Schur complement on the cells, within the cells' pattern), and after
// the solve each connection's correction follows from its own row. rhs then
// holds the corrections in the residual's order: cells, connections,
// facilities. A cell's status may hold fewer unknowns than the cell has rows
// (a phase absent, a component of no phase present): the unknowns' numbers,
// the connections' among them, then run behind the rows and are read from
// the unknown set at each assembly.
#include <map>
#include <memory>
#include <vector>

#include "LinearSolvers/BlkGMRESSolverMP.h"
#include "LinearSolvers/BlockMatrixWrapper.h"
#include "LinearSolvers/CellAdjacency.h"
#include "LinearSolvers/LinearSystem.h"
#include "core/MV_Vector.h"
#include "model/UnknownSet.h"

class SubRRBlk;

struct BlockSolverEntry {
  MV_Vector_double blockRhs, blockSolution;
  std::unique_ptr<LinearSolver> blockSolver;
  bool needsResize = true;
};

class BlockLinearSystem : public LinearSystem {
 public:
  BlockLinearSystem(int solverId, int nCells, int nPrimary, int nEquations, double tolerance, int maxIterations,
                    int restart, GlobalData* globalData);
  ~BlockLinearSystem() override;

  void setup(ReservoirRows* reservoir, FacilityRows* facilities, MechanicsRows* geomechanics,
             ImplicitLevels* aim, UnknownSet& unknowns) override;
  // The same from the reservoir's counts: cells with nEquations unknowns
  // each, nPrimary of them primary, joined by adjacency; the facilities'
  // unknowns follow the cells' rows.
  // mechanicsUnknowns >= 0 leaves that many rows after them for the
  // GEOMECHANICS part (a 3 x 3 wrapper), which setupMechanics fills.
  void setupCells(int nCells, int nPrimary, int nEquations, const CellAdjacency& adjacency, int facilityUnknowns,
                  UnknownSet& unknowns, int mechanicsUnknowns = -1);
  // The GEOMECHANICS part after setupCells (which left its rows): nodes with
  // unknownsPerNode unknowns each, numbered from the node block's first
  // unknowns (or from firstUnknown on, without one), joined by adjacency and
  // coupled with the cells by the (cell, node) lists.
  void setupMechanics(int nodes, int unknownsPerNode, const CellAdjacency& adjacency, const UnknownBlock* nodeBlock,
                      int topBlock, long long firstUnknown, const std::vector<int>& couplingCells,
                      const std::vector<int>& couplingNodes);
  // 1, or 16 when a cell's secondary block cannot be inverted.
  int assemble(int nRhs, const ADVector& residual, const double* rhsValues) override;
  // 1; 32 when the solver's set-up or solve failed; 1024 when a cell's
  // explicit block cannot be inverted. A failure reports 0 iterations.
  int solve(int* iterations) override;
  int assembleBlock(int part, const ADVector& residual) override;
  int solveBlock(int part, int* iterations) override;
  void addBlockSolver(int part, int solverId) override;
  size_t bytes() const override;
  size_t untouchedBytes() const override;
  void forgetAnalysis() override;
  void setFacilityManager(FacilityRows* facilities);
  // Per-cell implicit levels (1 .. nPrimary) and per-variable flags (may be
  // null), borrowed by the reservoir block of the next setup; without them
  // every cell is fully implicit. setup takes the adaptive-implicit
  // control's levels itself; a change of levels between assemblies marks the
  // RESERVOIR part changed.
  void setImplicitLevels(int* levels, const unsigned char* flags);
  void markPartChanged(int part) { partChanged[part] = true; }

  SubRRBlk* reservoirBlock() const;
  SubRRBlk* mechanicsBlock() const;

  int linkRows = 0;  // connection rows eliminated before the block system (set by setup)

  std::vector<double> reduced;
  std::unique_ptr<BlkGMRESSolverMP> solver;
  std::unique_ptr<BlockMatrixWrapper> wrapper;
  // gmresRhs views `reduced` where the packed vector is laid out as it is.
  MV_Vector_double gmresRhs, gmresSolution;
  std::vector<int> partRows{0, 0, 0};
  std::vector<int> partOffsets{0, 0, 0};
  std::map<int, BlockSolverEntry> blockSolvers;

 private:
  void setResidualView(const ADVector& residual, int offset);
  // The block rows from a residual with connection rows: the cells' rows
  // with the connections substituted (false when a connection's row does
  // not hold its own unknown), then the facilities' rows.
  bool eliminateLinks(const ADVector& residual);
  void copyFacilityRows(const ADVector& residual);
  bool packedIsReduced() const;
  // gmresRhs := the packed right-hand side of the wrapper.
  void takeRightHandSide();
  // rhs from the block rows' order to the residual's: the facilities' part
  // moved past the connections', which are solved from their rows (zero
  // when only the facilities were solved).
  void expandLinks(bool solvedCells);
  // The connections' unknowns, numbered by the last assembly (false when
  // they are not one each, in a row, as the elimination reads them).
  bool numberLinks();
  const UnknownBlock* linkUnknowns_ = nullptr;
  long long linkUnknown0_ = 0;   // global number of the first connection unknown
  std::vector<int> rowOfUnknown_;  // per cell unknown (from cellUnknown0_): its row
  long long cellUnknown0_ = 0;   // and of the first cell unknown
  ADVector blockRows_;           // the rows the block system reads when links are eliminated
  std::vector<double> linkPivots_;  // per connection: its row's derivative over its own unknown
  const ADVector* linkResidual_ = nullptr;  // the residual of the last assembly
  void followImplicitLevels();
  int* implicitLevels = nullptr;
  ImplicitLevels* aim = nullptr;    // whose levels the reservoir block reads
  std::vector<int> assembledLevels;  // the levels of the last assembly
  // Where the reservoir block's connection blocks lay at the last assembly:
  // storages made from them point there.
  const double* assembledConnections = nullptr;
  const unsigned char* implicitFlags = nullptr;
  BlockScratchLease scratchLease;
  // The nodes' numbering when the mechanics keep their own rows; the
  // mechanics' layout as the last setup found it.
  UnknownBlock ownNodeUnknowns;
  CellAdjacency nodeAdjacency;
  std::vector<int> couplingCells, couplingNodes;
  // The couplings' scratch: node rows by the cells' secondaries.
  std::unique_ptr<BlockScratchLease> couplingLease;
};

// Preconditioner kind of a block solver id; -1 for an id the block kind refuses.
int preconditionerKindOf(int solverId);
