#include "LinearSolvers/BlockMatrix.h"

BlockMatrix::~BlockMatrix() = default;

int BlockMatrix::assemble(const ADVector&) { return 1; }
int BlockMatrix::reduceImplicitLevel() { return 1; }
void BlockMatrix::recoverExplicit() {}
void BlockMatrix::getRHS(double*) {}
void BlockMatrix::setSolution(const double*) {}
void BlockMatrix::expandSolution() {}
void BlockMatrix::updateSize() {}
void BlockMatrix::getCSR(CompressedRowMatrix&, bool) {}

const char* matTypeName(int type) {
  static const char* const names[] = {"SubRRBlk",      "SubCOOBlk",          "SysRFJwrapper",
                                      "SysFRJwrapper", "SysFFJwrapper",      "SysMatwrapper",
                                      "SysMatwrapper_System", "SysMatwrapper_GenWell",
                                      "BlockMatrixWrapper",   "CSRBlock"};
  return type >= 0 && type <= 9 ? names[type] : "";
}

ResidualView& residualView() {
  static ResidualView view;
  return view;
}

BlockScratch& blockScratch() {
  static BlockScratch scratch;
  return scratch;
}

void allocateBlockScratch(int maxWidth, int nPrimary) {
  BlockScratch& s = blockScratch();
  const int nSec = maxWidth - nPrimary;
  s.maxWidth = maxWidth;
  s.nPrimary = nPrimary;
  s.buffer.assign(static_cast<size_t>(maxWidth) * (2 * maxWidth - nPrimary + 1), 0.0);
  s.pivotBuffer.assign(2 * static_cast<size_t>(maxWidth), 0);
  s.work = s.buffer.data();
  s.vector = s.work + maxWidth * maxWidth;
  s.primSec = s.vector + maxWidth;
  s.secSec = s.primSec + nPrimary * nSec;
  s.pivots = s.pivotBuffer.data();
}

void releaseBlockScratch() {
  BlockScratch& s = blockScratch();
  s.buffer = {};
  s.pivotBuffer = {};
  s = BlockScratch{};
}
