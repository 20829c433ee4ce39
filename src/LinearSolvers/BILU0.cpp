#include "LinearSolvers/BILU0.h"

#include <algorithm>

#include "LinearSolvers/BlockCSRStorage.h"
#include "LinearSolvers/DenseBlockKernels.h"
#include "core/Logger.h"
#include "core/MV_Vector.h"

int BILU0::factorize(BlockCSRStorage& s) {
  storage = &s;
  if (workBlock.empty()) {
    workBlock.assign(static_cast<size_t>(s.blockSize) * s.blockSize + 1, 0.0);
    pivots.assign(2 * static_cast<size_t>(s.blockSize) + 1, 0);
  }
  if (s.nRows != rowCount || s.nnzBlocks != blockCount) {
    rowCount = s.nRows;
    blockCount = s.nnzBlocks;
    factorBlocks.assign(blockCount + 1, nullptr);
    factorIndex.assign(blockCount + 1, 0);
    upperStart.assign(rowCount + 1, 0);
    columnPosition.assign(rowCount + 1, 0);
  }
  return bilu0_c(s.blocks, s.colInd, s.rowPtr, s.blockSizes);
}

int BILU0::bilu0_c(double** blocks, const int* colInd, const int* rowPtr, const int* sizes) {
  const int n = rowCount;
  double** fb = factorBlocks.data();
  int* idx = factorIndex.data();
  int* pos = columnPosition.data();
  idx[0] = n + 1;
  int p = n + 1;
  std::fill(pos, pos + n, 0);
  for (int k = 0; k < n; ++k) {
    const int sk = sizes[k];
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
      const int sj = sizes[j];
      blockMatMul(sk, sj, sj, workBlock.data(), sk, fb[q], sk, fb[j], sj);
      std::copy(workBlock.data(), workBlock.data() + sk * sj, fb[q]);
      for (int r = upperStart[j]; r < idx[j + 1]; ++r) {
        const int c = idx[r];
        if (pos[c] == 0) continue;  // fill outside the pattern is dropped
        blockMatMulSub(sk, sizes[c], sj, fb[pos[c]], sk, fb[q], sk, fb[r], sj);
      }
    }
    if (!invertSmallBlock(sk, fb[k], sk, pivots.data())) {
      logMsg(3) << "Breakdown in bilu0_c() cell : " << k << "\n";
      return 1;
    }
    pos[k] = 0;
    for (int q = idx[k]; q < idx[k + 1]; ++q) pos[idx[q]] = 0;
  }
  return 0;
}

int BILU0::apply(const MV_Vector_double& in, MV_Vector_double& out) {
  out = in;
  const int n = rowCount;
  if (n <= 0) return 0;
  const int* sizes = storage->blockSizes;
  const int* offs = storage->rowOffsets;
  double** fb = factorBlocks.data();
  const int* idx = factorIndex.data();
  for (int k = 0; k < n; ++k)
    for (int q = idx[k]; q < upperStart[k]; ++q)
      blockMatVecSub(sizes[k], sizes[idx[q]], out.data + offs[k], fb[q], sizes[k], out.data + offs[idx[q]]);
  double* w = workBlock.data();
  for (int k = n - 1; k >= 0; --k) {
    const int sk = sizes[k];
    double* x = out.data + offs[k];
    for (int q = upperStart[k]; q < idx[k + 1]; ++q)
      blockMatVecSub(sk, sizes[idx[q]], x, fb[q], sk, out.data + offs[idx[q]]);
    blockMatMul(sk, 1, sk, w, sk, fb[k], sk, x, sk);
    std::copy(w, w + sk, x);
  }
  return 0;
}
