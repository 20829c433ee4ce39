/*
 * Drives the PARDISO library through its phases for one sparse matrix. Construction initialises
 * the library handle, analyse stores the matrix pointer that factorise and solve then use, and
 * these must follow in that order. The matrix is borrowed and must outlive those calls. Each
 * library call leaves its status in a shared error field, which is turned into a message and a
 * bool.
 */
#include "LinearSolvers/Pardiso4.h"

#include <iostream>

#include "LinearSolvers/CsrMatrix.h"
#include "LinearSolvers/ParametersForLibrarySolvers.h"
#include "core/Logger.h"
#include "platform/Pardiso.h"

Pardiso4::Pardiso4(ParametersForLibrarySolvers* parameters) {
  iterations = 0;
  matrix = nullptr;
  perm = nullptr;
  init(parameters);
}

Pardiso4::~Pardiso4() {
  logMsg(3) << "in ~Pardiso4()\n";
  // The handle is released also when nothing was ever analysed.
  if (matrix || initialised) {
    int dummyInt = 0;
    double dummy = 0.0;
    // Phase -1 frees all the library's memory behind the handle; the matrix arguments are dummies,
    // as no matrix data is needed for it.
    phase = -1;
    int n = 1;
    PARDISO(pt, &maxfct, &mnum, &mtype, &phase, &n, &dummy, &dummyInt, &dummyInt, perm, &nrhs,
            iparm, &msglvl, &dummy, &dummy, &error, dparm);
    printPardisoError();
  }
  logMsg(3) << "Pardiso4 destructed\n";
}

void Pardiso4::init(ParametersForLibrarySolvers* parameters) {
  LibrarySolver::init(parameters);
  mtype = parameters->mtype;
  maxfct = parameters->maxfct;
  mnum = parameters->mnum;
  msglvl = parameters->msglvl;
  solver = parameters->iparm[32];
  nrhs = 1;
  perm = nullptr;
  PARDISOINIT(pt, &mtype, &solver, iparm, dparm, &error);
  initialised = error == 0;
  printPardisoError();
  // PARDISOINIT fills iparm with its own defaults, so the chosen values must be written after it.
  // Control numbers count from 1 and the array from 0: number 32 lands in iparm[31].
  for (int k : ParametersForLibrarySolvers::kControlNumbers) iparm[k - 1] = parameters->iparm[k];
  if (parameters->iparm[32] == 1) {
    std::cout << "Using Iterative Solver Strategy\n";
    dparm[1] = 1e-12;
    dparm[4] = 1e-6;
    dparm[6] = 10.0;
  }
}

// The library is given 1-based indices, so the matrix is shifted in place and shifted back
// afterwards: row starts 0 2 3 become 1 3 4 during the call. Nothing else may read the matrix
// meanwhile. The status stays in error for the caller to check.
void Pardiso4::call(int phaseIn, double* b, double* x) {
  phase = phaseIn;
  const int n = matrix->nRows;
  const int nnz = matrix->nnz;
  for (int i = 0; i <= n; ++i) ++matrix->rowPtr[i];
  for (int k = 0; k < nnz; ++k) ++matrix->colInd[k];
  PARDISO(pt, &maxfct, &mnum, &mtype, &phase, &n, matrix->values, matrix->rowPtr, matrix->colInd,
          perm, &nrhs, iparm, &msglvl, b, x, &error, dparm);
  for (int i = 0; i <= n; ++i) --matrix->rowPtr[i];
  for (int k = 0; k < nnz; ++k) --matrix->colInd[k];
}

bool Pardiso4::analyse(CsrMatrix* m, int nRhs) {
  matrix = m;
  nrhs = nRhs;
  if (!checkSquare(m)) return false;
  bool ok = true;
  // With the iterative strategy the analysis is left to factorise, whose phase 12 does both steps;
  // the direct strategy analyses here with 11 and factorises with 22.
  if (libraryParameters->iparm[32] == 0) {
    call(11, nullptr, nullptr);
    ok = printPardisoError();
  }
  // Control number 12 selects the transposed system; it is set after the analysis and stays set
  // for later calls.
  if (transposed) iparm[11] = 1;
  return ok;
}

bool Pardiso4::factorise() {
  if (!checkSquare(matrix)) return false;
  call(libraryParameters->iparm[32] != 0 ? 12 : 22, nullptr, nullptr);
  return printPardisoError();
}

bool Pardiso4::solve(double* x, const double* b) {
  if (!checkSquare(matrix)) return false;
  // The cast only serves the library's signature, which takes a non-const right-hand side.
  call(33, const_cast<double*>(b), x);
  // Only the iterative strategy reports an iteration count and residual in dparm; a direct solve
  // counts as one iteration.
  if (iparm[31] == 1) {
    iterations = static_cast<int>(dparm[34]);
    std::cout << "PARDISO multi-recursive residual = " << dparm[33] << "\n";
  } else {
    iterations = 1;
  }
  return printPardisoError();
}

void Pardiso4::release() {
  if (!matrix) return;
  int dummyInt = 0;
  double dummy = 0.0;
  int n = 1;
  // Phase 0 frees only the factors of matrix number mnum, and the matrix pointer is kept, so the
  // destructor still performs the full release.
  phase = 0;
  PARDISO(pt, &maxfct, &mnum, &mtype, &phase, &n, &dummy, &dummyInt, &dummyInt, perm, &nrhs, iparm,
          &msglvl, &dummy, &dummy, &error, dparm);
  printPardisoError();
}

// Reports the status of the latest library call only, so it has to run before the next call
// overwrites error.
bool Pardiso4::printPardisoError() const {
  if (error == 0) return true;
  std::cout << "Pardiso4 error: " << error << " --- ";
  switch (error) {
    case -1: std::cout << "input inconsistent\n"; break;
    case -2: std::cout << "not enough memory\n"; break;
    case -3: std::cout << "reordering problem\n"; break;
    case -4: std::cout << "zero pivot, numerical factorization or iterative refinement problem\n"; break;
    case -5: std::cout << "unclassified (internal) error\n"; break;
    case -6: std::cout << "preordering failed (matrix type 11, 13 only)\n"; break;
    case -7: std::cout << "diagonal matrix problem\n"; break;
    case -8: std::cout << "32 bit integer overflow problem\n"; break;
    case -100: std::cout << "Reached maximum number of Krylov-subspace iteration in iterative solver.\n"; break;
    case -101: std::cout << "No sufficient convergence in Krylov-subspace iteration within 25 iterations.\n"; break;
    case -102: std::cout << "Error in Krylov-subspace iteration.\n"; break;
    case -103: std::cout << "Break-Down in Krylov-subspace iteration.\n"; break;
    default: break;
  }
  return false;
}
