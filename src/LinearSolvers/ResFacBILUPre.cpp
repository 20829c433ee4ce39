/*
 * Couples the reservoir ILU and the facility solver into one preconditioner for the wrapped system
 * matrix. Set-up stores the matrix pointer and factorises both parts, so it has to come before any
 * application, and the matrix must outlive its use here. Both ways of applying solve the reservoir
 * rows first or after a provisional facility solve, then share the closing facility solve. They
 * hand over the facility right-hand side in facilityWork, which is overwritten on the way, so one
 * instance cannot serve two applications at once.
 */
#include "LinearSolvers/ResFacBILUPre.h"

#include <cassert>

#include "LinearSolvers/BlockMatrixWrapper.h"
#include "LinearSolvers/HeldBytes.h"
#include "LinearSolvers/LinearSystem.h"
#include "LinearSolvers/SysFFJwrapper.h"
#include "core/Statistics.h"

namespace {
// One pair of counters for all instances: the timer registry keeps the
// address, which must outlive every preconditioner.
int64_t biluSetupTicks = 0;
// Static counters also mean that the times of several instances add up in one figure.
int64_t biluSolveTicks = 0;
}  // namespace

ResFacBILUPre::ResFacBILUPre(int levelOfFill, bool refreshStorage) : reservoirPart(levelOfFill, refreshStorage) {
  Statistics::instance().registerTimer(&biluSetupTicks, "  BILU prec. setup");
  Statistics::instance().registerTimer(&biluSolveTicks, "  BILU prec. solve");
}

int ResFacBILUPre::setup(BlockMatrix& A, const std::vector<bool>& partChanged) {
  startTimer(biluSetupTicks);
  assert(A.getMatType() == WRAPPER_BLOCK && "A->getMatType() == WRAPPER_BLOCK");
  system = static_cast<BlockMatrixWrapper*>(&A);
  BlockMatrix* RR = system->partBlock(RESERVOIR);
  auto* FF = static_cast<SysFFJwrapper*>(system->partBlock(FACILITIES));
  int result = reservoirPart.setup(*RR, partChanged) != 0 ? 1 : 0;
  if (result == 0 && facilityPart.setup(*FF, partChanged) != 0) result = 1;
  facilityWork.newsize(FF->nRows);
  // The count starts at -1, so the first set-up looks through the facilities even if there are
  // none.
  if (FF->partCount() != facilityCount) {
    facilityCount = FF->partCount();
    for (int i = 0; i < FF->partCount(); ++i)
      if (FF->part(i)->getMatType() == WRAPPER_GENWELL && FF->part(i)->nRows > 0) generalWellCoupling = true;
  }
  stopTimer(biluSetupTicks);
  return result;
}

size_t ResFacBILUPre::bytes() const {
  return reservoirPart.bytes() + facilityPart.bytes() + sumHeldBytes(facilityWork, reservoirRhs);
}

int ResFacBILUPre::apply(const MV_Vector_double& in, MV_Vector_double& out) {
  startTimer(biluSolveTicks);
  BlockMatrix* RR = system->partBlock(RESERVOIR);
  BlockMatrix* FF = system->partBlock(FACILITIES);
  const int c = RR->nRows, f = FF->nRows;
  if (!out.isReference) out.newsize(c + f);
  // Both views lie directly over out, so the two partial solves write their results in place.
  MV_Vector_double xR(out.data, c, mvReference);
  MV_Vector_double xF(out.data + c, f, mvReference);
  for (int i = 0; i < f; ++i) {
    facilityWork[i] = in[c + i];
    xF[i] = 0.0;
  }
  const int iR = system->partIndex[RESERVOIR], iF = system->partIndex[FACILITIES];
  BlockMatrix* RF = system->block(iR, iF);
  int r = 0;
  // With scalars MR = 2, MF = 4, RF = 1, FR = 2, bR = 5 and bF = 4, the provisional xF is 1, the
  // reservoir right-hand side 5 - 1 = 4 and xR = 2; finishFacilities then replaces xF by (4 - 2 *
  // 2) / 4 = 0.
  if (generalWellCoupling) {
    if ((r = facilityPart.apply(facilityWork, xF)) != 0) return stopTimer(biluSolveTicks), r;
    reservoirRhs.newsize(c);
    // The input is const, so the coupling is subtracted from a copy.
    for (int i = 0; i < c; ++i) reservoirRhs[i] = in[i];
    if (RF && RF->nCols > 0) {
      RF->work.newsize(RF->nRows);  // sized by its only user
      for (int i = 0; i < RF->work.size; ++i) RF->work[i] = 0.0;
      RF->multiply(xF, RF->work);
      reservoirRhs -= RF->work;
    }
    r = reservoirPart.apply(reservoirRhs, xR);
  } else {
    const MV_Vector_double bR(in.data, c, mvReference);
    r = reservoirPart.apply(bR, xR);
  }
  r = finishFacilities(r, xR, xF);
  stopTimer(biluSolveTicks);
  return r;
}

bool ResFacBILUPre::applyToDifference(const MV_Vector_double& a, const MV_Vector_double& b, MV_Vector_double& out,
                                      int& result) {
  // General wells need a facility solve before the reservoir right-hand side is known, so the
  // difference cannot be formed inside the reservoir sweep. On false, result is left unset and the
  // caller has to use apply.
  if (generalWellCoupling || b.size != a.size) return false;
  startTimer(biluSolveTicks);
  const int c = system->partBlock(RESERVOIR)->nRows, f = system->partBlock(FACILITIES)->nRows;
  if (!out.isReference) out.newsize(c + f);
  MV_Vector_double xR(out.data, c, mvReference);
  MV_Vector_double xF(out.data + c, f, mvReference);
  const MV_Vector_double aR(a.data, c, mvReference), bR(b.data, c, mvReference);
  if (!reservoirPart.applyToDifference(aR, bR, xR)) return stopTimer(biluSolveTicks), false;
  for (int i = 0; i < f; ++i) {
    facilityWork[i] = a[c + i] - b[c + i];
    xF[i] = 0.0;
  }
  result = finishFacilities(0, xR, xF);
  stopTimer(biluSolveTicks);
  return true;
}

int ResFacBILUPre::finishFacilities(int r, const MV_Vector_double& xR, MV_Vector_double& xF) {
  // A reservoir failure is passed on without a facility solve, leaving xF as the caller set it.
  if (r != 0 || xF.size == 0) return r;
  BlockMatrix* FR = system->block(system->partIndex[FACILITIES], system->partIndex[RESERVOIR]);
  if (FR) {
    FR->work.newsize(FR->nRows);
    for (int i = 0; i < FR->work.size; ++i) FR->work[i] = 0.0;
    FR->multiply(xR, FR->work);
    // Turns bF into bF - FR xR; without a coupling block bF is used as it stands.
    facilityWork -= FR->work;
  }
  return facilityPart.apply(facilityWork, xF);
}
