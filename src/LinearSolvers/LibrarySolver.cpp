/*
 * Holds what direct solvers share: keeping the parameters pointer and testing the matrix shape.
 */
#include "LinearSolvers/LibrarySolver.h"

#include "LinearSolvers/CsrMatrix.h"
#include "core/Logger.h"

LibrarySolver::~LibrarySolver() {
  logMsg(3) << "in ~LibrarySolver()\n";
  logMsg(3) << "LibrarySolver destructed\n";
}

void LibrarySolver::init(ParametersForLibrarySolvers* parameters) { libraryParameters = parameters; }

// Null is refused silently, a 0 x 0 matrix with the message.
bool LibrarySolver::checkSquare(const CsrMatrix* m) {
  if (!m) return false;
  if (m->nRows == m->nCols && m->nRows > 0) return true;
  logMsg(1) << "Linear system has " << m->nRows << " equations but " << m->nCols
            << " unknowns; it cannot be solved.\n";
  return false;
}
