#pragma once
// The reservoir residual's derivatives with respect to the cells' own
// unknowns in dense blocks laid out like the block matrix, so that the flux
// and accumulation terms add at known places and the cell block copies them:
//   diagonal(i)     the residual rows of cell i over its own unknowns,
//                   diagonalRows(i) square (a cell has at most as many
//                   unknowns as rows): with the cells' statuses, as many rows
//                   as the cell had unknowns (at least primary), the rows
//                   past them being those no reader takes
//   offDiagonal(k)  adjacency entry k (cell i, neighbour j): the primary
//                   rows of i over j's first primary unknowns,
//                   primary x primary
//   offExtra(k)     the same rows over j's unknowns past the primaries, as
//                   many columns as j had when the blocks were started (a
//                   single-phase neighbour has none)
// Diagonal blocks row-major, leading dimension diagonalRows(i); with
// lendsDiagonals, a cell of primary rows keeps its block at cell x primary^2
// of primaryDiagonals(), where the cell block reads it and writes its own in
// its place (then no longer the residual's). Off-diagonal blocks column-major (leading
// dimension primary), so that they are the cell block's own connection
// blocks, read and overwritten in place by the linear system at a stride of
// offStride(). Column u is the cell's local unknown u (firstUnknown + u). While active, a residual row's derivative
// list holds only what the blocks do not (wells, other stencils); a reader
// adds both.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/LargePages.h"

struct CellAdjacency;
class ADScalar;
class UnknownBlock;

class ResidualBlocks {
 public:
  // Sized for the cells and adjacency, every entry 0, and active. Without
  // zero the entries keep what they held: the caller sets each one before it
  // is read, which spares a pass over all the blocks. With columns, entry k
  // keeps the unknowns its neighbour has in its current status (entry
  // topBlock + j of columns for cell j); without, rows columns each.
  void start(int cells, int rows, int primary, const CellAdjacency& adjacency, bool zero = true,
             const UnknownBlock* columns = nullptr, int topBlock = 0);
  double* diagonal(int i) { return diagAt_[i]; }
  const double* diagonal(int i) const { return diagAt_[i]; }
  // Every cell's primary x primary block, at a stride of primary^2 (with
  // lendsDiagonals, from the first start).
  double* primaryDiagonals() { return lent_.data(); }
  int diagonalRows(int i) const { return diagRows_[i]; }
  double* offDiagonal(int k) { return off_.data() + k * offStride(); }
  const double* offDiagonal(int k) const { return off_.data() + k * offStride(); }
  size_t offStride() const { return static_cast<size_t>(primary) * primary; }
  double* offExtra(int k) { return extra_.data() + static_cast<size_t>(extraAt_[k]) * primary; }
  const double* offExtra(int k) const { return extra_.data() + static_cast<size_t>(extraAt_[k]) * primary; }
  int extraColumns(int k) const { return static_cast<int>(extraAt_[k + 1] - extraAt_[k]); }
  // Column u (below primary plus the entry's extra columns) of entry k.
  double* offColumn(int k, int u) {
    return u < primary ? offDiagonal(k) + static_cast<size_t>(u) * primary : offExtra(k) + static_cast<size_t>(u - primary) * primary;
  }
  const double* offColumn(int k, int u) const { return const_cast<ResidualBlocks*>(this)->offColumn(k, u); }
  // Adds the blocks into the rows' derivative lists (residual rows of cell i
  // at i * rows, its unknowns those of entry topBlock + i of cells) and turns
  // them off: for readers of the lists alone.
  void moveIntoRows(ADScalar* residual, const CellAdjacency& adjacency, const UnknownBlock& cells, int topBlock = 0);
  // A row's entries cleared: its diagonal row and, for a primary row, its
  // connection blocks' rows (an equation that replaces the row).
  void clearRow(int cell, int row, const CellAdjacency& adjacency);

  // The values of from, when its sizes are these (or resize: sized and laid
  // out as from); false, with nothing copied, otherwise. The flags
  // requested and active are not copied.
  bool copyValuesFrom(const ResidualBlocks& from, bool resize = false);
  void zeroValues() { fillValues(0.0); }
  void fillValues(double value);

  // Storage held by the blocks.
  size_t bytes() const {
    return (diag_.capacity() + off_.capacity() + extra_.capacity()) * sizeof(double) +
           lent_.capacity() * sizeof(double) + extraAt_.capacity() * sizeof(uint32_t) +
           diagAt_.capacity() * sizeof(double*) + diagRows_.capacity() * sizeof(uint16_t);
  }

  bool requested = false;  // the linear system reads the blocks
  bool lendsDiagonals = false;  // the reader takes the primary-sized diagonal blocks over
  bool active = false;     // the current residual's derivatives are split
  // The reader adds a row's list to its blocks and needs the fluxes summed
  // in their own order: no connection's flux may then go to the lists.
  bool inListOrder = false;
  int cells = 0, rows = 0, primary = 0;
  // Advanced by a writer that tells when the values may have changed (-1:
  // it does not tell): a reader that sees the same count sees the same bits.
  int64_t valuesVersion = -1;
  // Writes other than the writer's own assembly: every member that may
  // change a value or move the storage advances the count, and so does a
  // reader that writes through the pointers it was given (noteWritten). A
  // writer that sees the count it left finds the values as it left them.
  int64_t writes() const { return writes_; }
  void noteWritten() { ++writes_; }

 private:
  // Large on a grid: placed for large pages (their first touch is the cost).
  platform::LargeVector<double> diag_, off_, extra_, lent_;
  // Entry k's extra columns start at column extraAt_[k] of extra_.
  std::vector<uint32_t> extraAt_{0};
  // Cell i's diagonal block, diagRows_[i] square, at diagAt_[i] (in diag_,
  // or lent_): a cell of few unknowns keeps no room for the columns it does
  // not have.
  std::vector<double*> diagAt_;
  std::vector<uint16_t> diagRows_;
  bool lentAt(int i) const { return lendsDiagonals && diagRows_[i] == primary; }
  void placeDiagonals();
  bool fullLayout_ = false;  // diagAt_ and extraAt_ hold the layout of rows == primary
  // Otherwise, the cells' unknown counts, rows, primary, topBlock and
  // lendsDiagonals the layout was laid for, and the diagonal blocks' size.
  std::vector<uint16_t> counts_;
  int laidFor_[4] = {-1, -1, -1, -1};
  size_t diagNeed_ = 0;
  int64_t writes_ = 0;
};
