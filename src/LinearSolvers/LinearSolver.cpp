/*
 * Supplies the fallback set-up pair and the parameter lookups, in which an absent key reads as
 * zero, false or empty text and is not inserted.
 */
#include "LinearSolvers/LinearSolver.h"

LinearSolver::~LinearSolver() = default;

int LinearSolver::setup(BlockMatrix& A, const std::vector<bool>&) {
  // The flag is already set when the other default has called back here, so the pair ends with 1
  // instead of recursing forever.
  if (inDefaultSetup) return 1;
  inDefaultSetup = true;
  const int result = setupMatrix(A);
  inDefaultSetup = false;
  return result;
}

int LinearSolver::setupMatrix(BlockMatrix& A) {
  if (inDefaultSetup) return 1;
  inDefaultSetup = true;
  const int result = setup(A, std::vector<bool>(3, true));
  inDefaultSetup = false;
  return result;
}

int LinearSolver::getNumIterations() { return 0; }

int LinearSolver::getInt(int key) const {
  auto it = parameters.find(key);
  return it == parameters.end() ? 0 : it->second.intValue;
}

double LinearSolver::getReal(int key) const {
  auto it = parameters.find(key);
  return it == parameters.end() ? 0.0 : it->second.realValue;
}

const std::string& LinearSolver::getText(int key) const {
  // Static, because the returned reference must outlive the call.
  static const std::string empty;
  auto it = parameters.find(key);
  return it == parameters.end() ? empty : it->second.text;
}

bool LinearSolver::getFlag(int key) const {
  auto it = parameters.find(key);
  return it != parameters.end() && it->second.flag;
}
