#pragma once
// Direct solver over SuperLU's sequential LU. The column ordering (the
// symbolic analysis) is kept while the matrix pattern fits the kept one and
// redone when it does not; factorise equilibrates the matrix and computes
// the numeric factors once, and every solve reuses them. With row places
// (placeRows) the matrix is factorised at the placed size, so that cells
// changing their count of unknowns keep the ordering. With cells given
// (groupRows), the rows that reach only their own cell's unknowns are
// eliminated cell by cell before SuperLU sees the matrix, which then
// factorises only the unknowns coupled across cells. As a LinearSolver
// (a block solver) it works on a compressed-row copy of the block matrix;
// set-up and apply return 0, or 1 when the library fails.
#include <memory>
#include <vector>

#include "LinearSolvers/LibrarySolver.h"
#include "LinearSolvers/LinearSolver.h"
#include "core/CompressedRowMatrix.h"
#include "platform/KeptPattern.h"

struct SuperLUState;

// SuperLU's equilibration of the n x n matrix whose compressed columns are
// the given compressed rows (the transpose of the rows' matrix): r per
// column of ours and c per row; values scaled in place. Returns SuperLU's
// equed ('N', 'R', 'C' or 'B'); 'N' when a row or column is zero.
char equilibrateTransposed(int n, const int* rowPtr, const int* colInd, double* values, double* r, double* c);

class SuperLUSolver : public LibrarySolver, public LinearSolver {
 public:
  SuperLUSolver();
  explicit SuperLUSolver(ParametersForLibrarySolvers* parameters);
  ~SuperLUSolver() override;

  bool analyse(CsrMatrix* matrix, int nRhs) override;
  bool factorise() override;
  bool solve(double* x, const double* b) override;
  void release() override;
  void placeRows(const int* places, int rows, int size) override;
  void forgetAnalysis() override;
  void groupRows(const int* cells, int rows) override;

  int setupMatrix(BlockMatrix& A) override;
  int apply(const MV_Vector_double& in, MV_Vector_double& out) override;

  // Off: every factorisation orders the columns of its own pattern anew.
  bool reuseAnalysis = true;
  // Off: the solves with the transposed factors (A x = b) go to the
  // library's dgstrs, which the own solve follows step for step.
  bool ownTransposedSolve = true;
  // Column orderings computed so far (each one a symbolic analysis).
  int analyses = 0;
  // Unknowns eliminated by cell in the last factorisation.
  int eliminated = 0;
  bool released = true;
  int nrhs = 1;
  int info = 0;
  std::vector<int> permR;
  std::vector<int> permC;
  CompressedRowMatrix csrCopy;

 private:
  void releaseFactors();
  // The matrix at the placed size into full*, the rows without a place identity.
  void placeMatrix();
  // Eliminates each cell's local rows with as many of its unknowns and lays
  // the remaining system into full*; false when no cell has a local row.
  bool eliminateCells();
  // The placed rows' shared parts: sizes from the counts, identity rows.
  void sizeFullRows(int n);
  void fillIdentityRows(int n);
  void placeEliminated();
  // The same straight into keptValues; false when it does not fit the kept pattern.
  bool placeEliminatedKept();
  template <class Put>
  bool forEachRemainingEntry(int r, Put&& put);
  void startEliminatedEntries();
  // The cells' eliminated unknowns: from b before SuperLU's solve, then
  // less W x_C (transposed: b_C less W^T b_L before, the rows after).
  void solveCells(double* x, const double* b, bool transposedCells);
  void cellsAfterSolve(double* x) const;
  void cellsBeforeSolveTransposed(double* b) const;
  void cellsAfterSolveTransposed(double* x, double* b);
  // columnOrder for the n slots from the graph of the cells.
  void orderCellGraph(int n);
  void factorWithLibraryMemory();
  void destroyFactors();
  std::unique_ptr<SuperLUState> state;
  std::unique_ptr<CsrMatrix> ownMatrix;  // view of csrCopy
  KeptPattern pattern;                     // the pattern of the kept ordering
  std::vector<int> keptRowPtr, keptColInd;  // its arrays, as SuperLU takes them
  std::vector<double> keptValues;           // the matrix laid into it
  struct KeptMark {
    int row, place;  // the kept row marking a column, the column's place there
  };
  std::vector<KeptMark> keptMark;
  std::vector<int> columnOrder;             // the kept ordering
  int orderedEntries = 0;                   // of the pattern it was computed for
  bool orderedByCells = false;              // on the cell graph (symmetric mode)
  std::vector<int> graphScratch;
  std::vector<int> etree;
  // The elimination tree of the kept pattern under the kept ordering and
  // that ordering post-ordered along it: reused while the pattern holds.
  std::vector<int> keptTree, treeOrder;
  // Equilibration of the factorised A^T (SuperLU's row and column scales and
  // which of them apply: 'N', 'R', 'C' or 'B').
  std::vector<double> rowScale, colScale;
  char equed = 'N';
  std::vector<int> places;  // full row of each matrix row, when placed
  // Cell elimination: each cell's run of rows, the rows eliminated (rank of
  // the local block, in pivot order) and the cell's unknowns (pivot columns
  // first). dense holds per cell the pivot rows' LU [L\U | W], W = U^-1 U12
  // (the eliminated unknowns' dependence on the cell's remaining ones), then
  // the pivot rows' scales.
  struct CellBlock {
    int first = 0, width = 0, rank = 0;
    int index = 0;  // into cellIndex: width unknowns then rank rows
    int dense = 0;  // into cellDense
  };
  std::vector<int> groups;
  std::vector<CellBlock> cellBlocks;
  std::vector<int> cellIndex;
  std::vector<double> cellDense;
  std::vector<double> cellScratch;
  std::vector<double> columnLargest;  // per unknown of a cell, in its pivot search
  bool placedFactors = false, byCells = false;  // how the factors were laid out
  std::vector<int> rowPlace, colPlace;  // slot of each row and unknown, -1 where eliminated
  // The slots: per cell its most remaining unknowns yet and their first
  // slot, per place of a row of no cell its slot (-1 while unseen).
  std::vector<int> cellSlots, cellBase, cellTaken, otherSlot;
  int slotsFor = -1, slotCount = 0;
  std::vector<int> elimBlock;           // per unknown: its cell block when eliminated, else -1
  std::vector<int> elimPos;             // its pivot position within the block
  // The matrix entries in eliminated columns, listed as the remaining rows
  // are placed (rows of no slot list none): row r's from elimStart[r].
  std::vector<int> elimEntries, elimStart;
  int elimCount = 0;
  // Per unknown of the matrix: its slot (count -1), or where its row of W
  // starts in cellDense and its cell's count remaining slots in restSlots
  // (none when the cell's local rows take all its unknowns).
  struct Spread {
    int at = 0, slots = 0, count = -1;
  };
  std::vector<Spread> spreads;
  std::vector<int> restSlots;  // per cellIndex place of a remaining unknown: its slot
  std::vector<double> solveWork;        // the transposed solve's permutation scratch
  std::vector<double> cellRhs;          // transposed mode: b_L kept for the recovery
  int placedSize = 0;
  std::vector<int> fullRowPtr, fullColInd;
  std::vector<double> fullValues, fullRhs;
  std::vector<char> placedRow;
};
