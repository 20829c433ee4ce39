#pragma once
// The block kind of linear system: the Jacobian as a BlockMatrixWrapper whose
// block rows are the parts of the coupled system,
//   [ RESERVOIR (SubRRBlk)      RESERVOIR-FACILITIES (SysRFJwrapper) ]
//   [ FACILITIES-RESERVOIR (SysFRJwrapper)  FACILITIES (SysFFJwrapper) ]
// loaded from the residual through the process-wide ResidualView, reduced
// cell by cell and solved by BlkGMRESSolverMP. The facility Newton solves the
// FACILITIES block alone with its own block solver (addBlockSolver).
// The full-length vector (rhs) has one row per residual row; after a solve
// it holds the correction of each cell's k-th unknown at the cell's row k.
#include <map>
#include <memory>
#include <vector>

#include "LinearSolvers/BlkGMRESSolverMP.h"
#include "LinearSolvers/BlockMatrixWrapper.h"
#include "LinearSolvers/LinearSystem.h"
#include "core/MV_Vector.h"

struct CellAdjacency;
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

  void setup(ReservoirModule* reservoir, FacilityManager* facilities, GeomechanicsSolver* geomechanics,
             AimController* aim, UnknownSet& unknowns) override;
  // The same from the reservoir's counts: cells with nEquations unknowns
  // each, nPrimary of them primary, joined by adjacency; the facilities'
  // unknowns follow the cells' rows.
  void setupCells(int nCells, int nPrimary, int nEquations, const CellAdjacency& adjacency, int facilityUnknowns,
                  UnknownSet& unknowns);
  // 1, or 16 when a cell's secondary block cannot be inverted.
  int assemble(int nRhs, const ADVector& residual, const double* rhsValues) override;
  // 1; 32 when the solver's set-up or solve failed; 1024 when a cell's
  // explicit block cannot be inverted. A failure reports 0 iterations.
  int solve(int* iterations) override;
  int assembleBlock(int part, const ADVector& residual) override;
  int solveBlock(int part, int* iterations) override;
  void addBlockSolver(int part, int solverId) override;
  void setFacilityManager(FacilityManager* facilities);
  // Per-cell implicit levels (1 .. nPrimary) and per-variable flags (may be
  // null), borrowed by the reservoir block of the next setup; without them
  // every cell is fully implicit. setup takes the adaptive-implicit
  // control's levels itself; a change of levels between assemblies marks the
  // RESERVOIR part changed.
  void setImplicitLevels(int* levels, const unsigned char* flags);
  void markPartChanged(int part) { partChanged[part] = true; }

  SubRRBlk* reservoirBlock() const;

  std::vector<double> reduced;
  std::unique_ptr<BlkGMRESSolverMP> solver;
  std::unique_ptr<BlockMatrixWrapper> wrapper;
  MV_Vector_double gmresRhs, gmresSolution;
  std::vector<int> partRows{0, 0, 0};
  std::vector<int> partOffsets{0, 0, 0};
  std::map<int, BlockSolverEntry> blockSolvers;

 private:
  void setResidualView(const ADVector& residual, int offset, int rows);
  void followImplicitLevels();
  int* implicitLevels = nullptr;
  AimController* aim = nullptr;    // whose levels the reservoir block reads
  std::vector<int> assembledLevels;  // the levels of the last assembly
  const unsigned char* implicitFlags = nullptr;
  BlockScratchLease scratchLease;
};

// Preconditioner kind of a block solver id; -1 for an id the block kind refuses.
int preconditionerKindOf(int solverId);
