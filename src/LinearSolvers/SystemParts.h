#pragma once
// What the modules above hand a linear system: the reservoir's cell rows, the
// facilities' rows and the mechanics' node rows. The reservoir module and the
// mechanics solver derive from these records, the facility manager fills
// FacilityRows; the linear solvers read them and never the modules.
#include <vector>

#include "LinearSolvers/CellAdjacency.h"
#include "LinearSolvers/CouplingWindows.h"
#include "LinearSolvers/ResidualBlocks.h"
#include "model/SolverModule.h"
#include "model/SystemModule.h"

class ADScalar;

// The reservoir's rows: one block per cell, its neighbours and, when the
// block system asks for them, the cells' derivatives in dense blocks.
class ReservoirRows : public SystemModule {
 public:
  using SystemModule::SystemModule;
  // Neighbours of each cell, filled with the connections; the block linear
  // system keeps a reference to it.
  CellAdjacency cellAdjacency;
  // The cells' derivatives in dense blocks over cellAdjacency, when the
  // linear system reads them and the assembly can form them.
  ResidualBlocks residualBlocks;
  // The cells' rows over the displacements of the nodes coupled with them,
  // one block per coupling pair, when the block linear system reads them
  // and the assembly can form them.
  CouplingWindows nodeCouplings;
};

// The mechanics' rows: three displacements per node, and the couplings of
// flow cells with nodes.
class MechanicsRows : public SolverModule {
 public:
  using SolverModule::SolverModule;
  int firstNodeRow = 0;  // the first node's block in the owner's unknown set
  int nodeCount = 0;
  std::vector<ADScalar*> nodeRows;
  // What the block linear system reads: the nodes joined by a cell or a
  // fractured face, and the (flow cell, node) couplings ordered by flow cell
  // then node, the rows of a flow cell reading its nodes' displacements and
  // the nodes' rows its pressure.
  CellAdjacency nodeAdjacency;
  std::vector<int> couplingCells, couplingNodes;
  // The node rows' derivatives over the nodes' displacements in dense 3 x 3
  // blocks over nodeAdjacency, when the block linear system reads them and
  // the assembly can form them (the rows' lists then hold the rest).
  ResidualBlocks residualBlocks;
  // The node rows' derivatives over their coupled flow cells' unknowns, one
  // block per (couplingCells[k], couplingNodes[k]), when the block linear
  // system reads them and the assembly can form them.
  CouplingWindows flowCouplings;
};
