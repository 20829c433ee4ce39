#include "LinearSolvers/GenWellBILUPre.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "core/DenseBlockKernels.h"
#include "LinearSolvers/SysMatwrapper_GenWell.h"

int GenWellBILUPre::setupMatrix(BlockMatrix& A) {
  assert(A.getMatType() == WRAPPER_GENWELL && "A->getMatType() == WRAPPER_GENWELL");
  wrapper = static_cast<SysMatwrapper_GenWell*>(&A);
  SubRRBlk& RR = *wrapper->RR;
  SubRRBlk& FF = *wrapper->FF;
  const SubCOOBlk& FR = *wrapper->FR;
  RR.fillBlockCsr();
  if (RR.nRows != nodeRows || FF.nRows != segmentRows) {
    nodeRows = RR.nRows;
    segmentRows = FF.nRows;
    nodeWork.newsize(nodeRows);
    segmentWork.newsize(segmentRows);
    inverseSegmentDiagonal.assign(segmentRows, 0.0);
  }
  scaledCoupling.copyFrom(*wrapper->RF);
  double base = 1e-8;
  for (int s = 0; s < segmentRows; ++s) base = std::max(base, std::fabs(FF.diagonal(s)[0]));
  const double floor = 1e-7 * base;
  for (int s = 0; s < segmentRows; ++s) {
    const double d = FF.diagonal(s)[0];
    inverseSegmentDiagonal[s] = std::fabs(d) > floor ? 1.0 / d : 1.0 / floor;
  }
  // Schur complement on the node blocks; a node pair without a block in the
  // node pattern is skipped (its fill is dropped, as in the ILU itself).
  const BlockCSRStorage& st = RR.storage;
  const int p = scaledCoupling.blockRows;
  for (int i = 0; i < scaledCoupling.nBlocks; ++i) {
    const int u = scaledCoupling.rowCells[i], seg = scaledCoupling.colCells[i];
    double* column = scaledCoupling.block(i);
    for (int r = 0; r < p; ++r) column[r] *= inverseSegmentDiagonal[seg];
    for (int k = 0; k < scaledCoupling.nBlocks; ++k) {
      if (scaledCoupling.colCells[k] != seg) continue;
      const int v = scaledCoupling.rowCells[k];
      for (int e = st.rowPtr[u]; e < st.rowPtr[u + 1]; ++e) {
        if (st.colInd[e] != v) continue;
        blockMatMulSub(st.blockSizes[u], st.blockSizes[v], 1, st.blocks[e], st.blockSizes[u], column, p,
                       FR.block(k), 1);
        break;
      }
    }
  }
  return nodeKernel.factorize(RR.storage);
}

int GenWellBILUPre::apply(const MV_Vector_double& in, MV_Vector_double& out) {
  if (!out.isReference) out.newsize(nodeRows + segmentRows);
  std::copy(in.data, in.data + nodeRows, nodeWork.data);
  std::copy(in.data + nodeRows, in.data + nodeRows + segmentRows, segmentWork.data);
  nodeWork -= scaledCoupling.apply(segmentWork);
  MV_Vector_double xNode(out.data, nodeRows, mvReference);
  nodeKernel.apply(nodeWork, xNode);
  segmentWork -= wrapper->FR->apply(xNode);
  for (int s = 0; s < segmentRows; ++s) out[nodeRows + s] = segmentWork[s] * inverseSegmentDiagonal[s];
  return 0;
}
