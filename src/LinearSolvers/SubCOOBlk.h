#pragma once
// Couplings between the cells of two cell blocks as a list of dense blocks:
// block k holds d(primary equations of row cell k)/d(primary unknowns of
// column cell k), column-major with the row block's nPrimary as leading
// dimension. It follows its two cell blocks: assembly eliminates the column
// cells' secondaries with the column block's factors (so the column block is
// assembled first), reduction and recovery use the row block's explicit
// factors. Rows are in the row block's packed numbering, columns in the
// column block's.
#include <cstddef>
#include <vector>

#include "LinearSolvers/BlockMatrix.h"

struct CouplingWindows;

class SubRRBlk;
class ADScalar;

class SubCOOBlk : public BlockMatrix {
 public:
  // The cell lists are borrowed (may be null with no blocks); within one row
  // cell, blocks are listed by ascending column cell.
  SubCOOBlk(int nBlocks, const int* rowCells, const int* colCells, SubRRBlk* rowBlock, SubRRBlk* colBlock);
  SubCOOBlk() : BlockMatrix(SUBCOO) {}

  void multiply(const MV_Vector_double& x, MV_Vector_double& y) override;
  void multiplyAssign(const MV_Vector_double& x, MV_Vector_double& y) override;
  int assemble(const ADVector& residual) override;
  int reduceImplicitLevel() override;
  void recoverExplicit() override;
  void updateSize() override;
  void getCSR(CompressedRowMatrix& out, bool resize) override;
  // A v, returned in the work vector.
  virtual MV_Vector_double& apply(const MV_Vector_double& v);
  // Takes other's sizes, links, cell lists and values.
  void copyFrom(const SubCOOBlk& other);
  // Products then visit the blocks by row cell, each row cell's in list
  // order (the same sums in the same order, a row cell's kept in registers),
  // and the values are laid in that order: for a list ordered by column cell
  // that stays as it is.
  void orderProductByRows();
  // Whether the blocks in product order meet every cell of the row block.
  bool meetsEveryRowCell() const;
  // The blocks' order in products (null: the list's).
  const int* productOrder() const {
    return nBlocks > 0 && byRows_.size() == static_cast<size_t>(nBlocks) ? byRows_.data() : nullptr;
  }
  // The row and column cells of the blocks in product order (with one).
  const int* productRowCells() const { return rowsByRows_.data(); }
  const int* productColCells() const { return colsByRows_.data(); }

  double* block(int k) { return values.data() + slotOf(k) * blockArea; }
  const double* block(int k) const { return values.data() + slotOf(k) * blockArea; }
  // Block k's place in values: k, or its place in product order once the
  // products take the blocks by row cell (they then stream through values).
  size_t slotOf(int k) const { return static_cast<size_t>(slots_.empty() ? k : slots_[k]); }

  std::vector<double> values;
  SubRRBlk* rowBlock = nullptr;
  SubRRBlk* colBlock = nullptr;
  int blockRows = 0, blockCols = 0, blockArea = 0;
  int nBlocks = 0;
  const int* rowCells = nullptr;
  const int* colCells = nullptr;
  // Where the rows' owner writes the blocks' rows over the column cells'
  // unknowns itself (block k its pair k): while they are active, assembly
  // reads them there, not from the rows' lists.
  const CouplingWindows* windows = nullptr;

 protected:
  // Fills block k from its row cell's blockRows equation rows (rows[j] the
  // j-th), each gathered over the column cell's window; the column cell's
  // secondaries are eliminated with its factors, their right-hand sides
  // carried into the row cell's.
  void placeBlock(int k, const ADScalar* rows);

 private:
  // placeBlock with row j's window over the column cell's o unknowns from
  // its first, m, filled by gather(j, w, m, o).
  template <class Gather>
  void placeWindows(int k, Gather gather);
  void placeFromWindows();
  bool windowsAsBlocks() const;
  template <class Rows>
  void placeFromWindows(Rows rows);

  // Whether the rows' lists hold nothing over the column cells: see assemble.
  bool rowsMissColumns(const ADScalar* residualRows) const;
  // Every block of an R x C list, rows at residualRows + row cell x the row
  // block's equations: see assemble.
  template <int R, int C>
  void placeFixedBlocks(const ADScalar* residualRows);
  std::vector<int> order;  // blocks sorted by (row cell, column cell) for getCSR
  std::vector<int> byRows_;  // see orderProductByRows
  std::vector<int> slots_;   // see slotOf: the inverse of byRows_, or empty
  std::vector<int> rowsByRows_, colsByRows_;  // rowCells and colCells in byRows_ order
  int rowCellsMet_ = 0;      // distinct row cells in byRows_
};
