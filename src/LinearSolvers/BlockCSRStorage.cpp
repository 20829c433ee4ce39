/*
 * Manages the arrays of a block-sparse matrix and lays out its pattern, for a whole cell block or
 * for a subset of another storage's rows. allocate makes the index and pointer arrays but no
 * values; whoever fills the blocks decides through ownsValues whether release frees them.
 */
#include "LinearSolvers/BlockCSRStorage.h"

#include <algorithm>

BlockCSRStorage::~BlockCSRStorage() { release(); }

void BlockCSRStorage::allocate() {
  // At least one element, so that blocks[0] can be accessed even without blocks.
  blocks = new double*[nnzBlocks > 0 ? nnzBlocks : 1]();
  rowPtr = new int[nRows + 1]();
  colInd = new int[nnzBlocks > 0 ? nnzBlocks : 1]();
}

void BlockCSRStorage::release() {
  // The value buffer is reached through blocks[0], so it must go before the pointer array.
  if (ownsValues && nnzBlocks > 0 && blocks) delete[] blocks[0];
  delete[] blocks;
  delete[] rowPtr;
  delete[] colInd;
  blocks = nullptr;
  rowPtr = nullptr;
  colInd = nullptr;
}

void BlockCSRStorage::reset(int rows, int nnzBlocksIn, int blockSizeIn) {
  release();
  ownsValues = true;
  borrowedValues = false;
  nRows = rows;
  nnzBlocks = nnzBlocksIn;
  blockSize = blockSizeIn;
  allocate();
  blocks[0] = nullptr;
}

std::unique_ptr<BlockCSRStorage> BlockCSRStorage::extractRows(const BlockCSRStorage& source,
                                                              const std::vector<int>& rows,
                                                              int* blockSizes, int* rowOffsets) {
  const int n = static_cast<int>(rows.size());
  std::vector<int> ptr(n + 1, 0);
  std::vector<int> cols;
  std::vector<double*> blks;
  cols.reserve(source.nnzBlocks);
  blks.reserve(source.nnzBlocks);
  for (int i = 0; i < n; ++i) {
    const int r = rows[i];
    for (int k = source.rowPtr[r]; k < source.rowPtr[r + 1]; ++k) {
      // The search needs rows ascending, and the position found is the new column number. With
      // rows {2, 5, 7}, column 5 becomes 1 and column 4 is dropped.
      auto it = std::lower_bound(rows.begin(), rows.end(), source.colInd[k]);
      if (it == rows.end() || *it != source.colInd[k]) continue;
      cols.push_back(static_cast<int>(it - rows.begin()));
      blks.push_back(source.blockAt(r, k));
    }
    ptr[i + 1] = static_cast<int>(cols.size());
  }
  auto out = std::make_unique<BlockCSRStorage>();
  out->nRows = n;
  out->nnzBlocks = static_cast<int>(cols.size());
  out->blockSize = source.blockSize;
  out->ownsValues = false;
  out->borrowedValues = source.borrowedValues;
  out->allocate();
  std::copy(ptr.begin(), ptr.end(), out->rowPtr);
  std::copy(cols.begin(), cols.end(), out->colInd);
  std::copy(blks.begin(), blks.end(), out->blocks);
  out->blockSizes = blockSizes;
  out->rowOffsets = rowOffsets;
  return out;
}

// Each adjacency row must be ascending and leave out the cell itself. For three cells in a chain,
// adjCols {1, 0, 2, 1} gives 3 + 4 = 7 blocks; the diagonals land at 0, 3, 6 and the connections
// at 1, 2, 4, 5.
void buildBlockCsrPattern(BlockCSRStorage& storage, std::vector<int>& positions,
                          const int* adjRowPtr, const int* adjCols, int nCells, int blockSize) {
  const int nConns = adjRowPtr[nCells];
  storage.reset(nCells, nCells + nConns, blockSize);
  positions.assign(nCells + nConns, 0);
  int e = 0;
  for (int i = 0; i < nCells; ++i) {
    storage.rowPtr[i] = e;
    int k = adjRowPtr[i];
    for (; k < adjRowPtr[i + 1] && adjCols[k] < i; ++k) {
      storage.colInd[e] = adjCols[k];
      positions[nCells + k] = e++;
    }
    storage.colInd[e] = i;
    positions[i] = e++;
    for (; k < adjRowPtr[i + 1]; ++k) {
      storage.colInd[e] = adjCols[k];
      positions[nCells + k] = e++;
    }
  }
  storage.rowPtr[nCells] = e;
}
