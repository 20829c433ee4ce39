/*
 * Refreshes the reservoir block's storage when it is responsible for that, pattern before values,
 * then has the embedded block-Jacobi preconditioner factorise it.
 */
#include "LinearSolvers/ResBILUPre.h"

#include <cassert>

#include "LinearSolvers/LinearSystem.h"
#include "LinearSolvers/SubRRBlk.h"

int ResBILUPre::setup(BlockMatrix& A, const std::vector<bool>& partChanged) {
  assert(A.getMatType() == SUBRRJ && "A->getMatType() == SUBRRJ");
  reservoir = static_cast<SubRRBlk*>(&A);
  if (refreshStorage) {
    // Empty offsets mean no pattern exists yet, whatever partChanged says.
    if (partChanged[RESERVOIR] || reservoir->valueOffsets.empty()) reservoir->buildBlockCsr();
    reservoir->fillBlockCsr();
  }
  return jacobi.setupPartition(reservoir->storage, partChanged[RESERVOIR]);
}
