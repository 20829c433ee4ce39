#include "LinearSolvers/BILU0.h"

#include <algorithm>

#include "LinearSolvers/BlockCSRStorage.h"
#include "LinearSolvers/BlockLUSolve.h"
#include "LinearSolvers/DenseBlockKernels.h"
#include "LinearSolvers/SolverVectors.h"
#include "core/Logger.h"
#include "core/MV_Vector.h"

int BILU0::factorize(BlockCSRStorage& s) {
  storage = &s;
  work.reserve(s.blockSize);
  if (s.nRows != rowCount || s.nnzBlocks != blockCount) {
    rowCount = s.nRows;
    blockCount = s.nnzBlocks;
    factorBlocks.assign(blockCount + 1, nullptr);
    factorIndex.assign(blockCount + 1, 0);
    upperStart.assign(rowCount + 1, 0);
    columnPosition.assign(rowCount + 1, 0);
  }
  uniformSize = blockkernel::uniformSize(s.nRows, s.blockSizes);
  return bilu0_c(s.blocks, s.colInd, s.rowPtr, s.blockSizes);
}

int BILU0::bilu0_c(double** blocks, const int* colInd, const int* rowPtr, const int* sizes) {
  int result = 0;
  blockkernel::withBlockSizes(blockkernel::uniformSize(rowCount, sizes), sizes, [&](auto size) {
    result = eliminate(blocks, colInd, rowPtr, size);
  });
  return result;
}

template <class Size>
int BILU0::eliminate(double** blocks, const int* colInd, const int* rowPtr, Size size) {
  using namespace blockkernel;
  const int n = rowCount;
  double** fb = factorBlocks.data();
  int* idx = factorIndex.data();
  int* pos = columnPosition.data();
  double* W = work.block.data();
  idx[0] = n + 1;
  int p = n + 1;
  std::fill(pos, pos + n, 0);
  for (int k = 0; k < n; ++k) {
    const auto sk = size(k);
    for (int e = rowPtr[k]; e < rowPtr[k + 1]; ++e) {
      const int c = colInd[e];
      if (c == k) {
        fb[k] = blocks[e];
        pos[k] = k;
        upperStart[k] = p;
      } else {
        fb[p] = blocks[e];
        idx[p] = c;
        pos[c] = p++;
      }
    }
    idx[k + 1] = p;
    for (int q = idx[k]; q < upperStart[k]; ++q) {
      const int j = idx[q];
      const auto sj = size(j);
      matMulAny<false>(sk, sj, sj, W, sk, fb[q], sk, fb[j], sj);
      std::copy(W, W + sk * sj, fb[q]);
      for (int r = upperStart[j]; r < idx[j + 1]; ++r) {
        const int c = idx[r];
        if (pos[c] == 0) continue;  // fill outside the pattern is dropped
        matMulAny<true>(sk, size(c), sj, fb[pos[c]], sk, fb[q], sk, fb[r], sj);
      }
    }
    if (!invertAny(sk, fb[k], sk, work.pivots.data())) {
      logMsg(3) << "Breakdown in bilu0_c() cell : " << k << "\n";
      return 1;
    }
    pos[k] = 0;
    for (int q = idx[k]; q < idx[k + 1]; ++q) pos[idx[q]] = 0;
  }
  return 0;
}

int BILU0::apply(const MV_Vector_double& in, MV_Vector_double& out) {
  copyVector(out, in);
  if (rowCount <= 0) return 0;
  const int* idx = factorIndex.data();
  const int* upper = upperStart.data();
  double* const* fb = factorBlocks.data();
  blockkernel::withBlockSizes(uniformSize, storage->blockSizes, [&](auto size) {
    solveBlockLU(
        rowCount, size, storage->rowOffsets, idx, fb, [idx](int k) { return idx[k]; },
        [upper](int k) { return upper[k]; }, [idx](int k) { return idx[k + 1]; }, [fb](int k) { return fb[k]; },
        out.data, work.block.data());
  });
  return 0;
}
