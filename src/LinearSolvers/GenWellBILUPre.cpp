/*
 * Approximately solves a well system whose vectors hold the node entries first and the segment
 * entries after them. setupMatrix chooses the elimination order and records it in nodesFirst_, and
 * apply then follows that same order. Applying reads the couplings through the wrapper kept at
 * set-up, so the matrix must outlive its use here and be set up first. The work vectors are
 * overwritten by each application, so one object serves one call at a time.
 */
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
  // Starting base at 1e-8 keeps the floor above zero even when FF is all zeros; a largest entry of
  // 2 gives a floor of 2e-7.
  for (int s = 0; s < segmentRows; ++s) base = std::max(base, std::fabs(FF.diagonal(s)[0]));
  const double floor = 1e-7 * base;
  // Cleared first, since the previous matrix may have chosen the other order; only a complete
  // factorNodesFirst sets it again.
  nodesFirst_ = false;
  for (int s = 0; s < segmentRows; ++s)
    if (std::fabs(FF.diagonal(s)[0]) <= floor) {
      // One attempt is enough, because it covers all segments together, whichever of them was
      // small.
      if (factorNodesFirst() == 0) return 0;
      RR.fillBlockCsr();  // the failed factorisation may have left its mark
      break;
    }
  for (int s = 0; s < segmentRows; ++s) {
    const double d = FF.diagonal(s)[0];
    // A diagonal of 0 with a floor of 2e-7 gets the finite inverse 5e6.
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
    // Two nodes coupled to one segment, say 3 and 4, update the blocks (3,3), (3,4), (4,3) and
    // (4,4). The node of FR's block k is read from RF's block k, so both couplings must list their
    // blocks in the same order.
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

int GenWellBILUPre::factorNodesFirst() {
  SubRRBlk& RR = *wrapper->RR;
  if (nodeKernel.factorize(RR.storage) != 0) return 1;
  const size_t n = static_cast<size_t>(segmentRows);
  inverseSchur_.assign(n * n, 0.0);
  // The dense matrix is stored by rows, so the step n + 1 walks its diagonal: with n = 3, segment
  // 2 lands at entry 8.
  for (int s = 0; s < segmentRows; ++s) inverseSchur_[static_cast<size_t>(s) * (n + 1)] = wrapper->FF->diagonal(s)[0];
  unit_.newsize(segmentRows);
  nodeSolve_.newsize(nodeRows);
  // Column c of S: FF's less FR RR^-1 (RF's column c).
  for (int c = 0; c < segmentRows; ++c) {
    // A unit vector picks out one column of RF, so the set-up costs one node solve per segment.
    for (int s = 0; s < segmentRows; ++s) unit_[s] = s == c ? 1.0 : 0.0;
    std::copy_n(wrapper->RF->apply(unit_).data, nodeRows, nodeWork.data);
    nodeKernel.apply(nodeWork, nodeSolve_);
    const MV_Vector_double& back = wrapper->FR->apply(nodeSolve_);
    for (int s = 0; s < segmentRows; ++s) inverseSchur_[static_cast<size_t>(s) * n + static_cast<size_t>(c)] -= back[s];
  }
  pivots_.assign(2 * n + 1, 0);
  if (!tryInvertSmallBlock(segmentRows, inverseSchur_.data(), segmentRows, pivots_.data())) return 1;
  nodesFirst_ = true;
  return 0;
}

void GenWellBILUPre::applyNodesFirst(const MV_Vector_double& in, MV_Vector_double& out) {
  const size_t n = static_cast<size_t>(segmentRows);
  std::copy(in.data, in.data + nodeRows, nodeWork.data);
  // The result goes to nodeSolve_ so that nodeWork still holds the node right-hand side, which the
  // second node solve needs.
  nodeKernel.apply(nodeWork, nodeSolve_);
  std::copy(in.data + nodeRows, in.data + nodeRows + segmentRows, segmentWork.data);
  segmentWork -= wrapper->FR->apply(nodeSolve_);
  for (int s = 0; s < segmentRows; ++s) {
    double v = 0.0;
    const double* row = inverseSchur_.data() + static_cast<size_t>(s) * n;
    for (int c = 0; c < segmentRows; ++c) v += row[c] * segmentWork[c];
    out[nodeRows + s] = v;
  }
  MV_Vector_double xSegment(out.data + nodeRows, segmentRows, mvReference);
  nodeWork -= wrapper->RF->apply(xSegment);
  MV_Vector_double xNode(out.data, nodeRows, mvReference);
  nodeKernel.apply(nodeWork, xNode);
}

int GenWellBILUPre::apply(const MV_Vector_double& in, MV_Vector_double& out) {
  // An out that refers to other storage is not resized, so it must already have room for nodes and
  // segments.
  if (!out.isReference) out.newsize(nodeRows + segmentRows);
  if (nodesFirst_) {
    applyNodesFirst(in, out);
    return 0;
  }
  std::copy(in.data, in.data + nodeRows, nodeWork.data);
  std::copy(in.data + nodeRows, in.data + nodeRows + segmentRows, segmentWork.data);
  nodeWork -= scaledCoupling.apply(segmentWork);
  MV_Vector_double xNode(out.data, nodeRows, mvReference);
  nodeKernel.apply(nodeWork, xNode);
  // The segments need the finished node values, so this must follow the node solve.
  segmentWork -= wrapper->FR->apply(xNode);
  for (int s = 0; s < segmentRows; ++s) out[nodeRows + s] = segmentWork[s] * inverseSegmentDiagonal[s];
  return 0;
}
