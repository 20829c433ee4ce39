/*
 * Builds an incomplete block LU with limited fill and applies it as a preconditioner. A storage
 * with borrowed blocks goes whole to a BILU0, and apply follows that choice. Otherwise factorize
 * takes three steps in a fixed order: the pattern with its fill, the copy of the matrix values
 * into it, the elimination. The last two share columnMap, which leads from a column to the current
 * row's block and is all null between rows.
 */
#include "LinearSolvers/BILUK.h"

#include <algorithm>
#include <iostream>

#include "LinearSolvers/BlockLUSolve.h"
#include "LinearSolvers/HeldBytes.h"
#include "core/DenseBlockKernels.h"
#include "LinearSolvers/SolverVectors.h"
#include "core/MV_Vector.h"

namespace {
void heapPush(std::vector<int>& heap, int value) {
  heap.push_back(value);
  size_t i = heap.size() - 1;
  while (i > 0 && heap[(i - 1) / 2] > heap[i]) {
    std::swap(heap[(i - 1) / 2], heap[i]);
    i = (i - 1) / 2;
  }
}
}  // namespace

void BILUK::heapPop(std::vector<int>& heap) {
  if (heap.empty()) return;
  const int top = heap[0];
  // Equal values surface at the root one after another, so popping until the root differs removes
  // them all: {3, 3, 8} leaves {8}.
  while (!heap.empty() && heap[0] == top) {
    heap[0] = heap.back();
    heap.pop_back();
    size_t i = 0;
    while (true) {
      const size_t l = 2 * i + 1, r = l + 1;
      size_t smallest = i;
      if (l < heap.size() && heap[l] < heap[smallest]) smallest = l;
      if (r < heap.size() && heap[r] < heap[smallest] && heap[r] < heap[l]) smallest = r;
      if (smallest == i) break;
      std::swap(heap[i], heap[smallest]);
      i = smallest;
    }
  }
}

int BILUK::factorize(BlockCSRStorage& s) {
  if (s.borrowedValues) {
    if (!compact) {
      compact = std::make_unique<BILU0>();
      compact->fillLevel = level;
    }
    rowCount = blockCount = -1;  // a storage of its own later starts afresh
    factor.reset();
    const int result = compact->factorize(s);
    if (result != 0) std::cout << "Breakdown in numericalFact() cell : " << compact->brokenRow << "\n";
    return result;
  }
  compact.reset();
  work.reserve(s.blockSize);
  if (s.nRows != rowCount || s.nnzBlocks != blockCount) {
    rowCount = s.nRows;
    blockCount = s.nnzBlocks;
    columnMap.assign(rowCount + 1, nullptr);
    symbolicFact(s.rowPtr, s.colInd);
    // loadValues copies row starts and columns only into a new factor, so a changed pattern must
    // drop the old one.
    factor.reset();
  }
  loadValues(s);
  uniformSize = blockkernel::uniformSize(rowCount, s.blockSizes);
  return numericalFact();
}

// Eliminates on column numbers alone, row by row. Matrix entries have level 0; fill at c through
// pivot j gets level(i,j) + level(j,c) + 1. An absent column counts as level + 1, so the strict
// comparison keeps what is within the limit: a first fill of level 1 passes 1 < 2 at limit 1 and
// fails 1 < 1 at limit 0.
void levelOfFillPattern(int n, const int* rowPtr, const int* colInd, int level, std::vector<int>& ptr,
                        std::vector<int>& cols) {
  std::vector<std::vector<int>> rowCols(n), rowLevels(n);
  std::vector<int> levelOf(n, level + 1);
  std::vector<int> heap;
  heap.reserve(5 * static_cast<size_t>(n) + 1);
  if (n > 0)
    for (int e = rowPtr[0]; e < rowPtr[1]; ++e) {
      rowCols[0].push_back(colInd[e]);
      rowLevels[0].push_back(0);
    }
  for (int i = 1; i < n; ++i) {
    for (int e = rowPtr[i]; e < rowPtr[i + 1]; ++e) {
      levelOf[colInd[e]] = 0;
      heapPush(heap, colInd[e]);
    }
    // Columns leave the heap ascending and pivot j adds only columns beyond j, so levelOf[j] is
    // final once j is popped. A column pushed again at a lower level is still listed once.
    while (!heap.empty()) {
      const int j = heap[0];
      BILUK::heapPop(heap);
      rowCols[i].push_back(j);
      if (j >= i) continue;
      for (size_t q = 0; q < rowCols[j].size(); ++q) {
        const int c = rowCols[j][q];
        if (c <= j) continue;
        const int fill = levelOf[j] + rowLevels[j][q] + 1;
        if (fill < levelOf[c]) {
          levelOf[c] = fill;
          heapPush(heap, c);
        }
      }
    }
    // Levels are stored once the row is complete, since later pivots may lower them; resetting the
    // touched columns readies levelOf for the next row.
    for (int c : rowCols[i]) {
      rowLevels[i].push_back(levelOf[c]);
      levelOf[c] = level + 1;
    }
  }
  ptr.assign(n + 1, 0);
  cols.clear();
  for (int j = 0; j < n; ++j) {
    if (j == 0) std::sort(rowCols[0].begin(), rowCols[0].end());
    cols.insert(cols.end(), rowCols[j].begin(), rowCols[j].end());
    ptr[j + 1] = static_cast<int>(cols.size());
  }
}

void BILUK::symbolicFact(const int* rowPtr, const int* colInd) {
  // Each factor row holds its diagonal first, then the lower and upper blocks.
  const int n = rowCount;
  std::vector<int> ptr, cols;
  levelOfFillPattern(n, rowPtr, colInd, level, ptr, cols);
  factorRowPtr.assign(n + 1, 0);
  upperStart.assign(n, 0);
  factorCols.clear();
  for (int j = 0; j < n; ++j) {
    factorRowPtr[j] = static_cast<int>(factorCols.size());
    factorCols.push_back(j);
    upperStart[j] = static_cast<int>(factorCols.size());
    // Columns arrive ascending, so those before the diagonal are the lower ones and upperStart
    // settles when the diagonal is met. Row 2 with columns 0, 2, 5 starting at p is stored as 2,
    // 0, 5 with upperStart p + 2.
    for (int q = ptr[j]; q < ptr[j + 1]; ++q) {
      const int c = cols[q];
      if (c == j)
        upperStart[j] = static_cast<int>(factorCols.size());
      else
        factorCols.push_back(c);
    }
  }
  factorRowPtr[n] = static_cast<int>(factorCols.size());
}

void BILUK::loadValues(const BlockCSRStorage& s) {
  matrix = &s;
  const int n = rowCount;
  const int* sizes = s.blockSizes;
  const int nFactor = factorRowPtr[n];
  if (!factor) {
    factor = std::make_unique<BlockCSRStorage>();
    factor->nRows = n;
    factor->nnzBlocks = nFactor;
    factor->allocate();
    std::copy(factorRowPtr.begin(), factorRowPtr.end(), factor->rowPtr);
    std::copy(factorCols.begin(), factorCols.end(), factor->colInd);
  }
  factor->ownsValues = false;  // the values live in this kernel's buffer
  factor->blockSize = s.blockSize;
  // Borrowed arrays that apply reads after this call, so they must stay alive as long as the
  // factor is used.
  factor->rowOffsets = s.rowOffsets;
  factor->blockSizes = s.blockSizes;
  size_t total = 0;
  for (int i = 0; i < n; ++i)
    for (int q = factorRowPtr[i]; q < factorRowPtr[i + 1]; ++q)
      total += static_cast<size_t>(sizes[i]) * sizes[factorCols[q]];
  if (values.size() != total) values.resize(total);
  // Fill blocks receive no matrix value and must start at zero; a reused buffer still holds the
  // previous factors.
  std::fill(values.begin(), values.end(), 0.0);
  size_t at = 0;
  for (int i = 0; i < n; ++i) {
    for (int q = factorRowPtr[i]; q < factorRowPtr[i + 1]; ++q) {
      factor->blocks[q] = values.data() + at;
      columnMap[factorCols[q]] = factor->blocks[q];
      at += static_cast<size_t>(sizes[i]) * sizes[factorCols[q]];
    }
    for (int e = s.rowPtr[i]; e < s.rowPtr[i + 1]; ++e) {
      const int c = s.colInd[e];
      if (columnMap[c]) std::copy(s.blockAt(i, e), s.blockAt(i, e) + sizes[i] * sizes[c], columnMap[c]);
    }
    for (int q = factorRowPtr[i]; q < factorRowPtr[i + 1]; ++q) columnMap[factorCols[q]] = nullptr;
  }
}

int BILUK::numericalFact() {
  const int n = rowCount;
  if (n <= 0) return 0;
  const int* sizes = factor->blockSizes;
  double** fb = factor->blocks;
  std::fill(columnMap.begin(), columnMap.end(), nullptr);
  for (int i = 0; i < n; ++i) {
    const int si = sizes[i];
    const int first = factorRowPtr[i];
    for (int q = first; q < factorRowPtr[i + 1]; ++q) columnMap[factorCols[q]] = fb[q];
    // Row j's diagonal is already inverted, so the product below is the multiplier A(i,j) D(j)^-1.
    // The lower columns must be taken ascending, because an earlier pivot may still update a later
    // lower block.
    for (int q = first + 1; i > 0 && q < upperStart[i]; ++q) {
      const int j = factorCols[q];
      const int sj = sizes[j];
      blockMatMulSet(si, sj, fb[q], si, fb[factorRowPtr[j]], sj, work.block.data());
      for (int r = upperStart[j]; r < factorRowPtr[j + 1]; ++r) {
        double* target = columnMap[factorCols[r]];
        // An update to a column outside the row's pattern is dropped.
        if (target) blockMatMulSub(si, sizes[factorCols[r]], sj, target, si, fb[q], si, fb[r], sj);
      }
    }
    for (int q = first; q < factorRowPtr[i + 1]; ++q) columnMap[factorCols[q]] = nullptr;
    // Inverted last, after the updates from all earlier pivots, because later rows multiply by the
    // inverse. On a breakdown the rows below stay uneliminated.
    if (!invertSmallBlock(si, fb[first], si, work.pivots.data())) {
      std::cout << "Breakdown in numericalFact() cell : " << i << "\n";
      return 1;
    }
  }
  return 0;
}

size_t BILUK::bytes() const {
  return sumHeldBytes(factorRowPtr, factorCols, upperStart, work.block, work.pivots, columnMap, values) +
         (factor ? static_cast<size_t>(factor->nnzBlocks) * (sizeof(double*) + sizeof(int)) : 0) +
         (compact ? compact->bytes() : 0);
}

int BILUK::apply(const MV_Vector_double& in, MV_Vector_double& out) {
  if (compact) return compact->apply(in, out);
  // The solve works in place on out, so the right-hand side is copied there first; with no rows
  // the copy is the result.
  copyVector(out, in);
  if (rowCount <= 0) return 0;
  const int* ptr = factorRowPtr.data();
  const int* upper = upperStart.data();
  double* const* fb = factor->blocks;
  blockkernel::withBlockSizes(uniformSize, factor->blockSizes,
                              [&](auto size) {
                                solveBlockLU(
                                    rowCount, size, factor->rowOffsets, factorCols.data(), fb,
                                    [ptr](int k) { return ptr[k] + 1; }, [upper](int k) { return upper[k]; },
                                    [ptr](int k) { return ptr[k + 1]; }, [fb, ptr](int k) { return fb[ptr[k]]; },
                                    out.data, work.block.data());
                              });
  return 0;
}
