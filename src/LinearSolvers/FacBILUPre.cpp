/*
 * Solves a block-diagonal facility matrix part by part. Setup matches one preconditioner to each
 * part, lays out block storage where needed and factorizes; apply then runs an independent GMRES
 * solve on each part's slice of the vectors. All solves share one workspace, so they run one after
 * another. Setup must come before apply, which uses the matrix pointer and factors it left.
 */
#include "LinearSolvers/FacBILUPre.h"

#include <cassert>

#include "LinearSolvers/BILU0.h"
#include "LinearSolvers/GenWellBILUPre.h"
#include "LinearSolvers/LinearSystem.h"
#include "LinearSolvers/SubRRBlk.h"
#include "LinearSolvers/SysFFJwrapper.h"
#include "LinearSolvers/SysMatwrapper_GenWell.h"
#include "core/Logger.h"

size_t FacBILUPre::bytes() const {
  size_t b = workspace.bytes();
  for (const auto& s : solvers) b += s ? s->bytes() : 0;
  return b;
}

bool FacBILUPre::buildSolvers() {
  // The count starts at -1, so the first call builds the list.
  if (facilities->partCount() == facilityCount) return false;
  facilityCount = facilities->partCount();
  solvers.clear();
  for (int i = 0; i < facilityCount; ++i) {
    if (facilities->part(i)->getMatType() == WRAPPER_GENWELL)
      solvers.push_back(std::make_unique<GenWellBILUPre>());
    else
      solvers.push_back(std::make_unique<BILU0>());
  }
  return true;
}

int FacBILUPre::setup(BlockMatrix& A, const std::vector<bool>& partChanged) {
  assert(A.getMatType() == SYSFFJ && "A->getMatType() == SYSFFJ");
  // Kept for apply, which multiplies by the parts again, so A must outlive those calls.
  facilities = static_cast<SysFFJwrapper*>(&A);
  // New solvers also mean parts whose storage was never laid out.
  const bool rebuilt = buildSolvers();
  if (partChanged[FACILITIES] || rebuilt)
    for (int i = 0; i < facilityCount; ++i) {
      BlockMatrix* p = facilities->part(i);
      if (p->getMatType() == SUBRRJ) static_cast<SubRRBlk*>(p)->buildBlockCsr();
      if (p->getMatType() == WRAPPER_GENWELL) static_cast<SysMatwrapper_GenWell*>(p)->RR->buildBlockCsr();
    }
  int result = 0;
  for (int i = 0; i < facilityCount; ++i) {
    BlockMatrix* p = facilities->part(i);
    if (p->nRows <= 0) continue;
    int r = 0;
    if (p->getMatType() == SUBRRJ) {
      auto* cells = static_cast<SubRRBlk*>(p);
      // Refilled on every setup, even when the layout above was kept, so the factors follow the
      // current values.
      cells->fillBlockCsr();
      r = solvers[i]->factorize(cells->storage);
    } else {
      r = solvers[i]->setupMatrix(*p);
    }
    if (r != 0) result = -1;
  }
  return result;
}

int FacBILUPre::apply(const MV_Vector_double& in, MV_Vector_double& out) {
  if (!out.isReference) out.newsize(facilities->nRows);
  for (int i = 0; i < out.size; ++i) out[i] = 0.0;
  for (int i = 0; i < facilityCount; ++i) {
    BlockMatrix* p = facilities->part(i);
    const int n = p->nRows;
    if (n <= 0) continue;
    const int r = facilities->offsets[i];
    // Both vectors are views of this part's slice, so the solution lands directly in out.
    MV_Vector_double x(out.data + r, n, mvReference);
    const MV_Vector_double b(in.data + r, n, mvReference);
    // The solver overwrites limit and tolerance with what it reached, so both are set anew for
    // each part. With n = 250 the cycles run at most 100, 100 and 50 iterations.
    int limit = n;
    double tolerance = 1e-9;
    if (flexibleGmres(*p, x, b, *solvers[i], workspace, n >= 100 ? 100 : n, limit, tolerance) != GMRES_CONVERGED)
      logMsg(2) << "WARNING: Linear solution for facility " << i << " does not converge, size = " << n
                << ", resid = " << tolerance << "\n";
  }
  return 0;
}
