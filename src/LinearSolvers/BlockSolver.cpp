/*
 * Keeps the iteration limit and tolerance as keyed parameters but the preconditioner kind as a
 * plain field, and reports the iteration count.
 */
#include "LinearSolvers/LinearSolver.h"

BlockSolver::BlockSolver(int kind, double tolerance, int maxIterations) : preconditionerKind(kind) {
  setInt(PARAM_MAX_ITERATIONS, maxIterations);
  setReal(PARAM_TOLERANCE, tolerance);
}

BlockSolver::~BlockSolver() = default;

int BlockSolver::getNumIterations() { return iterations; }
