/*
 * Treats a square array of blocks as one matrix over a packed vector, in which part i starts at
 * blockOffsets[i]. The diagonal blocks set the size of each part, so they are read without a null
 * test, while absent couplings are skipped. An owning wrapper sizes and deletes its blocks; a
 * reference wrapper gets its pointers from referTo, and the source must outlive its use. Sizes
 * have to be up to date before products, exports or transfers of the packed vectors, since all of
 * these go by the offsets.
 */
#include "LinearSolvers/BlockMatrixWrapper.h"

#include <algorithm>

#include "LinearSolvers/CsrKernels.h"
#include "core/Fatal.h"
#include "core/Logger.h"

const char* systemPartName(int part) {
  static const char* const names[] = {"RESERVOIR", "FACILITIES", "GEOMECHANICS"};
  return part >= 0 && part < 3 ? names[part] : "";
}

BlockMatrixWrapper::BlockMatrixWrapper(int n, bool reference)
    : BlockMatrix(WRAPPER_BLOCK),
      blockRows(n, std::vector<BlockMatrix*>(n, nullptr)),
      blockOffsets(n, 0),
      blockPart(n, 0),
      nBlocks(n),
      referenceMode(reference) {}

BlockMatrixWrapper::~BlockMatrixWrapper() {
  if (referenceMode) return;
  for (auto& row : blockRows)
    for (BlockMatrix* b : row) delete b;
}

void BlockMatrixWrapper::setBlock(int row, int column, BlockMatrix* b) {
  if (!referenceMode) delete blockRows[row][column];
  blockRows[row][column] = b;
}

BlockMatrix* BlockMatrixWrapper::diagonalBlock(int i) const {
  return i >= 0 && i < nBlocks ? blockRows[i][i] : nullptr;
}

BlockMatrix* BlockMatrixWrapper::partBlock(int part) const {
  // An absent part has index -1, which diagonalBlock turns into null.
  return part >= 0 && part < 3 ? diagonalBlock(partIndex[part]) : nullptr;
}

void BlockMatrixWrapper::referTo(const BlockMatrixWrapper& source, const std::vector<int>& parts) {
  // An owning wrapper would later delete blocks that still belong to source, so the call ends the
  // program instead.
  if (!referenceMode) {
    Logger& logger = getLogger();
    logger.tee.toConsole = logger.consoleLevel >= 1;
    logger.tee.toFile = logger.fileLevel >= 3;
    logger.tee << "BlockMatrix must be in reference mode!\n";
    fatalExit(1);
  }
  for (int i = 0; i < nBlocks; ++i)
    for (int k = 0; k < nBlocks; ++k) {
      // For parts {0, 2} of a source with all three parts in order, this view's block (0, 1) is
      // the source's block (0, 2). A listed part that the source lacks leaves a null diagonal,
      // which updateSize below cannot take, so the parts listed must exist.
      const int si = source.partIndex[parts[i]], sk = source.partIndex[parts[k]];
      const bool present = si >= 0 && sk >= 0 && si < source.nBlocks && sk < source.nBlocks;
      blockRows[i][k] = present ? source.blockRows[si][sk] : nullptr;
    }
  for (int i = 0; i < nBlocks; ++i) {
    blockPart[i] = parts[i];
    partIndex[parts[i]] = i;
  }
  updateSize();
}

void BlockMatrixWrapper::updateSize() {
  nRows = nCols = 0;
  long long count = 0;
  for (int i = 0; i < nBlocks; ++i) {
    // Diagonal blocks of 200 and 10 rows give offsets 0 and 200 and a total of 210 rows.
    blockOffsets[i] = nRows;
    for (int k = 0; k < nBlocks; ++k) {
      BlockMatrix* b = blockRows[i][k];
      if (!b) continue;
      // Borrowed blocks are sized by their owner, whose sizes must therefore be current when this
      // view adds them up.
      if (!referenceMode) b->updateSize();
      count += b->nnz;
    }
    nRows += blockRows[i][i]->nRows;
    nCols += blockRows[i][i]->nCols;
  }
  nnz = static_cast<int>(count);
}

void BlockMatrixWrapper::multiply(const MV_Vector_double& x, MV_Vector_double& y) { product(x, y, nullptr, false); }

void BlockMatrixWrapper::multiply(const MV_Vector_double& x, MV_Vector_double& y, const BlockMatrix* without) {
  product(x, y, without, false);
}

void BlockMatrixWrapper::multiplyAssign(const MV_Vector_double& x, MV_Vector_double& y) {
  product(x, y, nullptr, true);
}

// Shared loop of the three products. For each part, stored tells whether its rows of y already
// hold values that may be added to; it starts true when the caller wants y += A x, and otherwise
// turns true with the first block applied or a clearing.
void BlockMatrixWrapper::product(const MV_Vector_double& x, MV_Vector_double& y, const BlockMatrix* without,
                                 bool assign) {
  for (int i = 0; i < nBlocks; ++i) {
    const int rows = blockRows[i][i]->nRows;
    // Only a block spanning the part's rows may store them.
    bool stored = !assign || rows <= 0;
    for (int j = 0; j < nBlocks; ++j) {
      BlockMatrix* b = blockRows[i][j];
      // Skipping a block leaves stored as it was, so the next block applied can still be the one
      // that stores.
      if (!b || b == without || b->nRows <= 0 || b->nCols <= 0) continue;
      const MV_Vector_double xv(x.data + blockOffsets[j], b->nCols, mvReference);
      MV_Vector_double yv(y.data + blockOffsets[i], b->nRows, mvReference);
      // If the part has 10 rows and this block 4, storing its product would leave six rows with
      // old values, so all 10 are cleared first and the block then adds.
      if (!stored && b->nRows != rows) {
        std::fill(y.data + blockOffsets[i], y.data + blockOffsets[i] + rows, 0.0);
        stored = true;
      }
      if (stored) {
        b->multiply(xv, yv);
      } else {
        b->multiplyAssign(xv, yv);
        stored = true;
      }
    }
    // Reached when no block of this row was applied, for instance because the single one is the
    // block left out; the product is then zero, not the old y.
    if (!stored) std::fill(y.data + blockOffsets[i], y.data + blockOffsets[i] + rows, 0.0);
  }
}

int BlockMatrixWrapper::assemble(const ADVector& residual) {
  // Cell blocks first: couplings read their elimination results.
  for (int i = 0; i < nBlocks; ++i) {
    const int r = blockRows[i][i]->assemble(residual);
    // The first failure ends the assembly, so after a result such as 16 the remaining blocks,
    // couplings included, have not been assembled from this residual.
    if (r != 1) return r;
  }
  for (int i = 0; i < nBlocks; ++i)
    for (int k = 0; k < nBlocks; ++k) {
      if (i == k || !blockRows[i][k]) continue;
      const int r = blockRows[i][k]->assemble(residual);
      if (r != 1) return r;
    }
  return 1;
}

// Runs row by row with diagonal blocks and couplings mixed, unlike assemble, and stops at the
// first result other than 1, with the later blocks not yet reduced.
int BlockMatrixWrapper::reduceImplicitLevel() {
  for (auto& row : blockRows)
    for (BlockMatrix* b : row) {
      if (!b) continue;
      const int r = b->reduceImplicitLevel();
      if (r != 1) return r;
    }
  return 1;
}

// Couplings go first and diagonal blocks last, the reverse of assemble, so a diagonal block's
// recovery starts after all couplings have done theirs.
void BlockMatrixWrapper::recoverExplicit() {
  for (int i = 0; i < nBlocks; ++i)
    for (int k = 0; k < nBlocks; ++k)
      if (i != k && blockRows[i][k]) blockRows[i][k]->recoverExplicit();
  for (int i = 0; i < nBlocks; ++i) blockRows[i][i]->recoverExplicit();
}

// Keeps the same order as recoverExplicit: all couplings, then the diagonal blocks.
void BlockMatrixWrapper::expandSolution() {
  for (int i = 0; i < nBlocks; ++i)
    for (int k = 0; k < nBlocks; ++k)
      if (i != k && blockRows[i][k]) blockRows[i][k]->expandSolution();
  for (int i = 0; i < nBlocks; ++i) blockRows[i][i]->expandSolution();
}

void BlockMatrixWrapper::getRHS(double* dst) {
  // Couplings are not asked, since the right-hand side of a part's rows comes from its diagonal
  // block.
  for (int i = 0; i < nBlocks; ++i) blockRows[i][i]->getRHS(dst + blockOffsets[i]);
}

void BlockMatrixWrapper::setSolution(const double* src) {
  for (int i = 0; i < nBlocks; ++i) blockRows[i][i]->setSolution(src + blockOffsets[i]);
}

// A leaf of one block has that block's digest; the joined blocks have none.
uint64_t BlockMatrixWrapper::valueDigest() const {
  // Zero means no digest, so it must not be taken as a sign of equal values.
  return nBlocks == 1 && blockRows[0][0] ? blockRows[0][0]->valueDigest() : 0;
}

int BlockMatrixWrapper::getDiagonalFirst(int* IA, int* JA, double* A) {
  return nBlocks == 1 && blockRows[0][0] ? blockRows[0][0]->getDiagonalFirst(IA, JA, A) : -1;
}

int BlockMatrixWrapper::countDiagonalFirst() {
  return nBlocks == 1 && blockRows[0][0] ? blockRows[0][0]->countDiagonalFirst() : -1;
}

void BlockMatrixWrapper::getCSR(CompressedRowMatrix& out, bool resize) {
  // One block (a coupled preconditioner's leaf): its rows as they stand,
  // without the two copies of the joined and stacked pieces.
  if (nBlocks == 1 && blockRows[0][0]) {
    blockRows[0][0]->getCSR(out, resize);
    return;
  }
  if (resize) out.newsize(nRows, nCols, nnz);
  // The first nBlocks pieces hold the blocks of the current row and are reused for the next one;
  // the rest keep the joined rows. With 3 blocks these are pieces 0 to 2 and 3 to 5.
  pieces.resize(2 * nBlocks);
  for (int i = 0; i < nBlocks; ++i) {
    int entries = 0;
    for (int k = 0; k < nBlocks; ++k) {
      BlockMatrix* b = blockRows[i][k];
      if (b) {
        b->getCSR(pieces[k], true);
      } else {
        // An absent block still needs a piece with its full column count, or the blocks to its
        // right would land in the wrong columns.
        pieces[k].newsize(blockRows[i][i]->nRows, blockRows[k][k]->nCols, 0);
        for (int r = 0; r <= pieces[k].nRows; ++r) pieces[k].rowStart[r] = 0;
      }
      // Counted from the exported pieces, so the joined row is sized by what getCSR delivered.
      entries += pieces[k].nnz;
    }
    pieces[nBlocks + i].newsize(blockRows[i][i]->nRows, nCols, entries);
    joinCsrColumns(nBlocks, pieces.data(), pieces[nBlocks + i]);
  }
  stackCsrRows(nBlocks, pieces.data() + nBlocks, out);
}
