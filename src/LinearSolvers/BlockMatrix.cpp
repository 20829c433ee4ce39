/*
 * Supplies the neutral defaults of the block operations and the process-wide residual view and
 * scratch areas. The scratch is one buffer cut into four areas, shared by whoever holds a lease. A
 * lease enlarges the areas when its block needs more room, and the last one released frees them.
 * Growing replaces the buffer, so pointers into it must be read again after a lease is taken.
 */
#include "LinearSolvers/BlockMatrix.h"

#include <algorithm>

BlockMatrix::~BlockMatrix() = default;

void BlockMatrix::multiplyAssign(const MV_Vector_double& x, MV_Vector_double& y) {
  // multiply adds to y, so old values left here would end up in the product.
  std::fill(y.data, y.data + y.size, 0.0);
  multiply(x, y);
}

// The defaults report 1, the success result, so a composite's loop passes over a block that has
// nothing to do.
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

// Both live until the process ends, so that blocks released during static
// destruction still find them.
ResidualView& residualView() {
  static ResidualView* view = new ResidualView;
  return *view;
}

BlockScratch& blockScratch() {
  static BlockScratch* scratch = new BlockScratch;
  return *scratch;
}

namespace {
// Lays the four areas out in one buffer with the given sizes.
void layOutScratch(int maxWidth, size_t primSecSize, size_t secSecSize) {
  BlockScratch& s = blockScratch();
  const size_t w = static_cast<size_t>(maxWidth);
  // With maxWidth 4 and 2 primary unknowns this is 16 + 4 + 4 + 4 = 28 doubles, and the areas
  // start at 0, 16, 20 and 24. Earlier contents are lost.
  s.buffer.assign(w * w + w + primSecSize + secSecSize, 0.0);
  s.pivotBuffer.assign(2 * w, 0);
  s.maxWidth = maxWidth;
  s.work = s.buffer.data();
  s.vector = s.work + w * w;
  s.primSec = s.vector + w;
  s.secSec = s.primSec + primSecSize;
  s.pivots = s.pivotBuffer.data();
}
}  // namespace

void allocateBlockScratch(int maxWidth, int nPrimary) {
  const size_t nSec = static_cast<size_t>(maxWidth - nPrimary);
  layOutScratch(maxWidth, static_cast<size_t>(nPrimary) * nSec, nSec * nSec);
  blockScratch().nPrimary = nPrimary;
}

void releaseBlockScratch() {
  BlockScratch& s = blockScratch();
  // The lease count outlives the reset, so leases still held are counted down correctly later.
  const int leases = s.leases;
  s.buffer = {};
  s.pivotBuffer = {};
  s = BlockScratch{};
  s.leases = leases;
}

BlockScratchLease::BlockScratchLease(int width, int nPrimary) {
  BlockScratch& s = blockScratch();
  ++s.leases;
  // A width not above nPrimary means no secondary unknowns; the test also keeps a negative
  // difference from wrapping to a huge size_t.
  const size_t nSec = static_cast<size_t>(width > nPrimary ? width - nPrimary : 0);
  const size_t primSec = s.work ? static_cast<size_t>(s.secSec - s.primSec) : 0;
  // secSec is the last area, so its size is whatever the buffer holds behind its start.
  const size_t secSec = s.work ? s.buffer.size() - static_cast<size_t>(s.secSec - s.buffer.data()) : 0;
  const size_t needPrimSec = static_cast<size_t>(nPrimary) * nSec;
  // The width alone does not decide: areas laid out for width 4 with 2 primaries hold 4 and 4
  // entries, while width 4 with 1 primary needs 3 and 9, so the buffer must grow.
  if (s.work && width <= s.maxWidth && needPrimSec <= primSec && nSec * nSec <= secSec) return;
  const int keepPrimary = s.work ? s.nPrimary : nPrimary;
  // Taking the larger of old and new for each area keeps the room that earlier leases asked for.
  layOutScratch(std::max(width, s.maxWidth), std::max(primSec, needPrimSec), std::max(secSec, nSec * nSec));
  s.nPrimary = keepPrimary;
}

BlockScratchLease::~BlockScratchLease() {
  BlockScratch& s = blockScratch();
  if (--s.leases <= 0) {
    s.leases = 0;
    releaseBlockScratch();
  }
}
