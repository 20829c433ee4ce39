#pragma once
// Cell block of the block linear system: the Jacobian of a set of like cells
// (reservoir cells, mechanics nodes, a well's nodes or segments), one dense
// nPrimary x nPrimary block per cell and per connection, column-major.
//
// Per cell the first nPrimary unknowns are primary, the active ones after
// them secondary; secondary equations involve only the cell's own unknowns.
// Where a cell's secondary block is singular, its local equations choose by
// pivoting which unknowns they eliminate (varOrder holds the choice).
//   assemble            loads the blocks and eliminates each cell's secondaries
//                       (Schur complement on S, the secondary-secondary block)
//   reduceImplicitLevel eliminates each cell's explicit primaries (those at or
//                       past its implicit level) from the reduced system
//   recoverExplicit,    rebuild the explicit, then the secondary unknowns and
//   expandSolution      scatter every update into the full-length slice
// Packed vectors hold each cell's implicit unknowns only, cells in order.
#include <cstdint>
#include <memory>
#include <vector>

#include "LinearSolvers/BlockCSRStorage.h"
#include "LinearSolvers/BlockMatrix.h"
#include "core/BitDigest.h"

struct CellAdjacency;
class ResidualBlocks;
class UnknownBlock;

class SubRRBlk : public BlockMatrix {
 public:
  // levels and flags may be null (then every cell is fully implicit); every
  // borrowed array must outlive the block and keep its address.
  SubRRBlk(int nCells, int nPrimary, int nEquations, int* implicitLevels,
           const unsigned char* implicitFlags, const CellAdjacency& adjacency, int topBlock,
           double* fullSlice, double* reducedSlice, const UnknownBlock& unknowns);

  void multiply(const MV_Vector_double& x, MV_Vector_double& y) override;
  void multiplyAssign(const MV_Vector_double& x, MV_Vector_double& y) override;
  int assemble(const ADVector& residual) override;
  int reduceImplicitLevel() override;
  void recoverExplicit() override;
  void getRHS(double* dst) override;
  void setSolution(const double* src) override;
  void expandSolution() override;
  void updateSize() override;
  void getCSR(CompressedRowMatrix& out, bool resize) override;
  int getDiagonalFirst(int* IA, int* JA, double* A) override;
  int countDiagonalFirst() override;
  uint64_t valueDigest() const override;
  size_t bytes() const override;

  // Block storage for the ILU preconditioners: the layout (after a pattern or
  // level change), then the values of the reduced blocks.
  void buildBlockCsr();
  void fillBlockCsr();
  // Flagged implicit primaries first for cells between full and lowest level
  // (without flags, every cell back to the identity order).
  void orderImplicitVariables();

  double* diagonal(int i) { return diagonals + static_cast<size_t>(i) * blockArea; }
  // Cell i's S^-1 C, (activeCount(i) - nPrimary) x nPrimary: laid out by the
  // last assembly, for the cells that had secondaries then.
  double* secondaryFactor(int i) { return secondary_.data() + static_cast<size_t>(secondaryAt_[i]) * nPrimary; }
  double* offDiagonal(int k) { return connections + static_cast<size_t>(k) * connectionStride; }
  int level(int i) const { return levels[i]; }
  bool fullyImplicit(int i) const { return levels[i] == nPrimary; }
  int activeCount(int i) const;
  long long firstUnknown(int i) const;

  int nCells, nPrimary, nEquations, nConns;
  int blockArea;
  int topBlock;
  // The diagonal blocks at diagonals: diag, or the residual's dense blocks
  // where they lend theirs (formed there, then overwritten in place).
  std::vector<double> diag;
  double* diagonals = nullptr;
  // One block per connection at connections + k * connectionStride: the
  // residual's dense blocks read in place (their first nPrimary columns), or
  // offDiag when the residual's lists hold the derivatives.
  std::vector<double> offDiag;
  double* connections = nullptr;
  size_t connectionStride = 0;
  std::vector<int> rowOffsets;  // packed row of each cell, nCells + 1
  using VarIndex = uint16_t;  // a cell's unknowns are few
  std::vector<VarIndex> varOrder;  // nCells x nEquations
  // Cells whose secondaries were chosen by pivoting in the last assembly.
  std::vector<unsigned char> pivoted;
  // The position of each of a cell's primary rows in its derivative list, as
  // the cell's neighbours are visited in ascending order.
  std::vector<size_t> rowCursors;
  int* levels;
  std::vector<int> ownLevels;
  const unsigned char* flags;
  const CellAdjacency& adjacency;
  double* full;
  double* reduced;
  const UnknownBlock& unknowns;
  std::vector<int> storagePositions;
  std::vector<int> valueOffsets;  // prefix sums of the diagonal blocks' sizes
  std::vector<int> firstUpper;    // per cell, its first connection to a higher cell
  size_t valueBufferSize = 0;
  BlockCSRStorage storage;
  // Whether the block storage of a large system may be the blocks themselves
  // (every preconditioner of the block only reads its storage): set for the
  // reservoir cells; a well's factorisation changes its storage in place.
  bool lendsBlocks = false;
  // The residual's dense blocks of these cells (null: the lists hold everything).
  ResidualBlocks* blocks = nullptr;
  // Couplings between cells that the adjacency does not hold (a well's
  // perforated cells through its wellbore): assembled after the cells, in
  // products and in the levels' reduction, not in the block storage that the
  // preconditioners factor. Owned; each reads its values from its owner.
  std::vector<std::unique_ptr<BlockMatrix>> couplings;

 private:
  // The secondary factors laid end to end, only cells with secondaries taking
  // room (a single-phase region none): cell i's start at row secondaryAt_[i].
  void layOutSecondaryFactors();
  std::vector<double> secondary_;
  std::vector<uint32_t> secondaryAt_;
  // Per cell, in the last assembly from the residual's dense blocks: its
  // connection blocks in the cells' rows stand as the residual stored them.
  std::vector<unsigned char> standsAsStored_;
  // The last assembly left the connection blocks as the residual's blocks
  // stood (at their writer's valuesVersion blocksVersion_) but for the rows
  // the lists add to, written as rowsWritten_ (a digest) tells.
  bool fromBlocksAlone_ = false;
  int64_t blocksVersion_ = -1;
  uint64_t rowsWritten_ = 0;
  // The digest of the connection blocks, while they hold the values it was
  // taken of, at these addresses and sizes: a stiffness that stays from one
  // Newton iteration to the next is not read again (the diagonal blocks,
  // a small part, are).
  mutable bool connectionDigestKept_ = false;
  mutable BitDigest keptConnections_;
  mutable const double* keptDigestAt_ = nullptr;
  mutable size_t keptDigestStride_ = 0;
  mutable int keptDigestSize_ = 0;
  // The rows getCSR exports, entry by entry.
  template <class BeginRow, class Put, class EndRow>
  void visitRows(BeginRow&& beginRow, Put&& put, EndRow&& endRow);
  // The product of the cells' own blocks alone, without the couplings
  // (Assign: stored in y, not added).
  template <bool Assign>
  void multiplyCells(const MV_Vector_double& x, MV_Vector_double& y);
  BlockScratchLease lease;
};
