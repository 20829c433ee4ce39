#pragma once
// Direct solver over SuperLU's sequential LU. The column ordering (the
// symbolic analysis) is kept while the matrix pattern stays the same and
// redone when it changes; factorise equilibrates the matrix and computes
// the numeric factors once, and every solve reuses them. As a LinearSolver
// (a block solver) it works on a
// compressed-row copy of the block matrix; set-up and apply return 0, or 1
// when the library fails.
#include <memory>
#include <vector>

#include "LinearSolvers/LibrarySolver.h"
#include "LinearSolvers/LinearSolver.h"
#include "core/CompressedRowMatrix.h"
#include "platform/KeptPattern.h"

struct SuperLUState;

class SuperLUSolver : public LibrarySolver, public LinearSolver {
 public:
  SuperLUSolver();
  explicit SuperLUSolver(ParametersForLibrarySolvers* parameters);
  ~SuperLUSolver() override;

  bool analyse(CsrMatrix* matrix, int nRhs) override;
  bool factorise() override;
  bool solve(double* x, const double* b) override;
  void release() override;

  int setupMatrix(BlockMatrix& A) override;
  int apply(const MV_Vector_double& in, MV_Vector_double& out) override;

  // Off: every factorisation orders the columns of its own pattern anew.
  bool reuseAnalysis = true;
  // Column orderings computed so far (each one a symbolic analysis).
  int analyses = 0;
  bool released = true;
  int nrhs = 1;
  int info = 0;
  std::vector<int> permR;
  std::vector<int> permC;
  CompressedRowMatrix csrCopy;

 private:
  void releaseFactors();
  std::unique_ptr<SuperLUState> state;
  std::unique_ptr<CsrMatrix> ownMatrix;  // view of csrCopy
  KeptPattern pattern;                     // the pattern of the kept ordering
  std::vector<int> keptRowPtr, keptColInd;  // its arrays, as SuperLU takes them
  std::vector<double> keptValues;           // the matrix laid into it
  std::vector<int> columnOrder;             // the kept ordering
  std::vector<int> etree;
  // Equilibration of the factorised A^T (SuperLU's row and column scales and
  // which of them apply: 'N', 'R', 'C' or 'B').
  std::vector<double> rowScale, colScale;
  char equed = 'N';
};
