/*
 * Runs a well's matrix operations by passing them to four blocks and placing their results by one
 * offset, nRR: node rows come first, segment rows after. updateSize sets that offset and the total
 * sizes from the blocks, so it must run before products, vector transfers or getCSR. Assembly and
 * level reduction visit the diagonal blocks before the couplings, recovery and expansion the
 * couplings first.
 */
#include "LinearSolvers/SysMatwrapper_GenWell.h"

#include "LinearSolvers/CsrKernels.h"

SysMatwrapper_GenWell::SysMatwrapper_GenWell(SubRRBlk* rr, SubCOOBlk* rf, SubCOOBlk* fr, SubRRBlk* ff)
    : BlockMatrix(WRAPPER_GENWELL), RR(rr), RF(rf), FR(fr), FF(ff) {}

void SysMatwrapper_GenWell::updateSize() {
  RR->updateSize();
  FF->updateSize();
  RF->updateSize();
  FR->updateSize();
  nRR = RR->nRows;
  nFF = FR->nRows;
  nRows = nCols = nRR + nFF;
  nnz = RR->nnz + FF->nnz + RF->nnz + FR->nnz;
  work.newsize(nRows);
}

void SysMatwrapper_GenWell::multiply(const MV_Vector_double& x, MV_Vector_double& y) {
  const MV_Vector_double xR(x.data, nRR, mvReference);
  MV_Vector_double yR(y.data, nRR, mvReference);
  RR->multiply(xR, yR);
  if (nFF <= 0) return;
  const MV_Vector_double xF(x.data + nRR, nFF, mvReference);
  MV_Vector_double yF(y.data + nRR, nFF, mvReference);
  // Goes into the same yR as RR's product, so it has to add to it, not replace it.
  RF->multiply(xF, yR);
  FR->multiply(xR, yF);
  FF->multiply(xF, yF);
}

int SysMatwrapper_GenWell::assemble(const ADVector& residual) {
  for (BlockMatrix* p : {static_cast<BlockMatrix*>(RR.get()), static_cast<BlockMatrix*>(FF.get()),
                         static_cast<BlockMatrix*>(RF.get()), static_cast<BlockMatrix*>(FR.get())}) {
    const int r = p->assemble(residual);
    // Any result but 1 ends the loop and is passed up, leaving the later blocks unassembled.
    if (r != 1) return r;
  }
  return 1;
}

int SysMatwrapper_GenWell::reduceImplicitLevel() {
  for (BlockMatrix* p : {static_cast<BlockMatrix*>(RR.get()), static_cast<BlockMatrix*>(FF.get()),
                         static_cast<BlockMatrix*>(RF.get()), static_cast<BlockMatrix*>(FR.get())}) {
    const int r = p->reduceImplicitLevel();
    if (r != 1) return r;
  }
  return 1;
}

void SysMatwrapper_GenWell::recoverExplicit() {
  RF->recoverExplicit();
  FR->recoverExplicit();
  RR->recoverExplicit();
  FF->recoverExplicit();
}

void SysMatwrapper_GenWell::expandSolution() {
  RF->expandSolution();
  FR->expandSolution();
  RR->expandSolution();
  FF->expandSolution();
}

void SysMatwrapper_GenWell::getRHS(double* dst) {
  RR->getRHS(dst);
  FF->getRHS(dst + nRR);
}

void SysMatwrapper_GenWell::setSolution(const double* src) {
  RR->setSolution(src);
  FF->setSolution(src + nRR);
}

// With 6 node and 4 segment rows, pieces 2 and 3 become 6 x 10 and 4 x 10, stacked to 10 x 10.
// Without resize, out must already have that size and nnz entries.
void SysMatwrapper_GenWell::getCSR(CompressedRowMatrix& out, bool resize) {
  pieces.resize(4);
  RR->getCSR(pieces[0], true);
  RF->getCSR(pieces[1], true);
  pieces[2].newsize(RR->nRows, nCols, RR->nnz + RF->nnz);
  joinCsrColumns(2, pieces.data(), pieces[2]);
  // Pieces 0 and 1 are reused here, so the node rows must already be joined.
  FR->getCSR(pieces[0], true);
  FF->getCSR(pieces[1], true);
  pieces[3].newsize(FF->nRows, nCols, FF->nnz + FR->nnz);
  joinCsrColumns(2, pieces.data(), pieces[3]);
  if (resize) out.newsize(nRows, nCols, nnz);
  stackCsrRows(2, pieces.data() + 2, out);
}
