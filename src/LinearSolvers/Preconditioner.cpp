#include "LinearSolvers/LinearSolver.h"

int Preconditioner::setup(BlockMatrix&, const std::vector<bool>&) { return 0; }
int Preconditioner::setupMatrix(BlockMatrix&) { return 0; }
int Preconditioner::setupPartition(BlockCSRStorage&, bool) { return 0; }
int Preconditioner::factorize(BlockCSRStorage&) { return 0; }
int Preconditioner::setupCSR(const CompressedRowMatrix&) { return 0; }
