/*
 * Gives the base class set-up hooks that report success without touching their arguments, so a
 * preconditioner overrides just those it needs; the identity simply copies its input.
 */
#include "LinearSolvers/LinearSolver.h"

#include "core/MV_Vector.h"

int Preconditioner::setup(BlockMatrix&, const std::vector<bool>&) { return 0; }
int Preconditioner::setupMatrix(BlockMatrix&) { return 0; }
int Preconditioner::setupPartition(BlockCSRStorage&, bool) { return 0; }
int Preconditioner::factorize(BlockCSRStorage&) { return 0; }
int Preconditioner::setupCSR(const CompressedRowMatrix&) { return 0; }

double* Preconditioner::valuesInPlace(int, int) { return nullptr; }

int IdentityPre::apply(const MV_Vector_double& in, MV_Vector_double& out) {
  out = in;
  return 0;
}
