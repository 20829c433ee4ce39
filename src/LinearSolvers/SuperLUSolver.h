#pragma once
// Direct solver over SuperLU's simple driver: every solve factorises anew.
// As a LinearSolver (a block solver) it works on a compressed-row copy of the
// block matrix; set-up and apply return 0, or 1 when the library fails.
#include <memory>
#include <vector>

#include "LinearSolvers/LibrarySolver.h"
#include "LinearSolvers/LinearSolver.h"
#include "core/CompressedRowMatrix.h"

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

  bool released = true;
  int nrhs = 1;
  int info = 0;
  std::vector<int> permR;
  std::vector<int> permC;
  CompressedRowMatrix csrCopy;

 private:
  std::unique_ptr<SuperLUState> state;
  std::unique_ptr<CsrMatrix> ownMatrix;  // view of csrCopy  // SuperLU's matrices, options and statistics
};
