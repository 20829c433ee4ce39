#pragma once
// Constrained-pressure-residual preconditioner of the block system, two
// stages applied in turn:
//   x1 = pressure solve of the true-IMPES pressure system, scattered into the
//        pressure rows of the cells and the wells
//   z  = x1 + M2^-1 (r - A x1),  M2 the block ILU of the whole system
// Each cell's weights (1, -L_i) remove its other unknowns from its pressure
// equation, the derivatives by those unknowns first summed over their block
// column. The pressure system is stored negated, the diagonal first in every
// row; the wells are unknowns after the cells (their rows scaled so that the
// first perforation's couplings match) or eliminated into the cell rows.
#include <cstdint>
#include <memory>
#include <vector>

#include "LinearSolvers/LinearSolver.h"
#include "LinearSolvers/ResFacBILUPre.h"
#include "core/CompressedRowMatrix.h"
#include "core/MV_Vector.h"
#include "model/PerforationRecord.h"

struct CellAdjacency;
class BlockMatrixWrapper;
class FacilityRows;
class GlobalData;
class SubRRBlk;

class TrueIMPESPre : public Preconditioner {
 public:
  // firstStage: 1 AMG1R5, 2 SAMG, 3 nested factorisation; secondStage: the
  // block ILU level (0 or 1). Other choices end the run.
  TrueIMPESPre(int nCells, int nPrimary, const CellAdjacency& adjacency, GlobalData* globalData, int firstStage,
               int secondStage, bool eliminateWells);

  // 0, or -2 when the second stage fails (a cell whose secondary block
  // cannot be inverted only loses its decoupling).
  int setup(BlockMatrix& A, const std::vector<bool>& partChanged) override;
  int apply(const MV_Vector_double& r, MV_Vector_double& z) override;
  bool writesWholeOutput() const override { return true; }
  // Forms the pressure system and sets up the first stage: 0.
  int setupFirstStage();
  void formValuesInPlace();
  size_t bytes() const override;
  size_t untouchedBytes() const override;

  int nCells, nConns, nPrimary, nPrimary2;
  // Per cell with m implicit unknowns, m entries from its row offset: entry 0
  // unused, then its weights L_i. Each cell's diagonal block and its column
  // sums are formed in a work block as the cell's row is (no copy of every
  // diagonal block is kept).
  std::vector<double> weights;
  // The adjacency transposed: per cell, the entries (and their rows) whose
  // column it is, rows ascending, so that the sums keep the order of a pass
  // over the rows. Where the adjacency is symmetric (its transpose has its
  // rows and row starts) only the entries are held, columnStart and
  // columnRow left empty.
  std::vector<int> columnStart, columnEntry, columnRow;
  std::vector<double> cellBlock;
  // Large systems at one level: per cell its diagonal block's first column
  // then its connections', in adjacency order (empty otherwise).
  std::vector<float> pressureColumns;
  bool leadsSystem = false;  // the reservoir block is the system's first
  SubRRBlk* pRRJ = nullptr;
  const int* levels = nullptr;       // the reservoir block's, borrowed
  const int* rowOffsets = nullptr;
  const int* valueOffsets = nullptr;
  std::vector<double> scratch;
  std::vector<int> pivots;
  int nWells = 0;
  std::vector<double> wellScale;
  std::vector<double> wellPressures;  // of the last application
  std::vector<double> wellDiagonal;  // before elimination inverts it
  std::unique_ptr<Preconditioner> firstStage;
  std::unique_ptr<ResFacBILUPre> secondStage;
  int firstStageChoice, secondStageChoice;
  bool eliminateWells;
  FacilityRows* facilities = nullptr;
  BlockMatrixWrapper* matrix = nullptr;
  const CellAdjacency& adjacency;
  CompressedRowMatrix pressureMatrix;
  MV_Vector_double pressureSolution, pressureRhs, residualAfterPressure;
  std::vector<int> wellRowOffsets;                // first facility row of each record
  std::vector<int> blockToCell;                   // grid block -> cell, for the nested factorisation

 private:
  const std::vector<PerforationRecord>& records() const;
  std::unique_ptr<Preconditioner> makeNestedStage(GlobalData* globalData);
  // nPrimary when every cell is at the full level, else 0.
  int uniformLevel() const;
  // The cell loops with level(i) the implicit level of cell i, an int or a
  // Fixed<N> (blockkernel::withBlockSizes).
  void transposeAdjacency();
  // The weights and the cell rows of the pressure system; a cell whose
  // secondary block is singular or ill-conditioned takes weights (1, 0, ...).
  template <class Level>
  void formCellRows(Level level);
  template <class Level>
  void formPressureRhs(Level level, const double* r);
  // y := A x for x zero but in the pressure rows, level(i) the implicit
  // level of cell i as above; the cells' pressure rows of x hold
  // pressureSolution's first nCells entries.
  template <class Level>
  void pressureProduct(Level level, const MV_Vector_double& x, MV_Vector_double& y);
};
