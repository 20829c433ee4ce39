#pragma once
// Block compressed-row storage of a square block-sparse matrix. Block (r, c)
// holds blockSizes[r] x blockSizes[c] doubles, column-major and contiguous.
#include <cstddef>
#include <memory>
#include <vector>

class BlockCSRStorage {
 public:
  BlockCSRStorage() = default;
  BlockCSRStorage(const BlockCSRStorage&) = delete;
  BlockCSRStorage& operator=(const BlockCSRStorage&) = delete;
  ~BlockCSRStorage();

  void allocate();
  void reset(int rows, int nnzBlocksIn, int blockSizeIn);
  void release();
  // A storage over the listed block rows (ascending) of source, sharing its
  // block values; columns not listed are dropped, the others renumbered.
  static std::unique_ptr<BlockCSRStorage> extractRows(const BlockCSRStorage& source,
                                                      const std::vector<int>& rows,
                                                      int* blockSizes, int* rowOffsets);

  double** blocks = nullptr;
  int* rowPtr = nullptr;
  int* colInd = nullptr;
  int* rowOffsets = nullptr;  // borrowed
  int* blockSizes = nullptr;  // borrowed
  bool ownsValues = false;    // values in one new[] buffer starting at blocks[0]
  // The blocks are the matrix's own, read only: a factorisation keeps its
  // factors elsewhere.
  bool borrowedValues = false;
  // Borrowed blocks may come without the pointer array (blocks null), laid
  // out as a cell block's: row r's diagonal at borrowedDiagonal + r * area,
  // its other blocks (the adjacency's entries of r, in order, each row
  // ascending) at borrowedConnections from connectionStart[r] on, one every
  // connectionStride doubles (0: the area).
  double* borrowedDiagonal = nullptr;
  double* borrowedConnections = nullptr;
  size_t connectionStride = 0;
  const int* connectionStart = nullptr;
  // The values of entry e, which lies in block row r.
  double* blockAt(int r, int e) const {
    if (blocks) return blocks[e];
    const size_t area = static_cast<size_t>(blockSize) * blockSize;
    if (colInd[e] == r) return borrowedDiagonal + static_cast<size_t>(r) * area;
    const int k = connectionStart[r] + (e - rowPtr[r]) - (colInd[e] > r ? 1 : 0);
    return borrowedConnections + static_cast<size_t>(k) * (connectionStride ? connectionStride : area);
  }
  int nnzBlocks = 0;
  int nRows = 0;
  int blockSize = 0;
};

// Lays out the storage of a cell block: per cell the neighbours below it, the
// cell itself, then the others. positions[i] is the storage index of cell i's
// diagonal block, positions[nCells + k] that of connection k of the adjacency.
void buildBlockCsrPattern(BlockCSRStorage& storage, std::vector<int>& positions,
                          const int* adjRowPtr, const int* adjCols, int nCells, int blockSize);
