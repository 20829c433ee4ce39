#pragma once
// Direct solver over SuperLU's simple driver: every solve factorises anew.
#include <memory>
#include <vector>

#include "LinearSolvers/LibrarySolver.h"

struct SuperLUState;

class SuperLUSolver : public LibrarySolver {
 public:
  SuperLUSolver();
  explicit SuperLUSolver(ParametersForLibrarySolvers* parameters);
  ~SuperLUSolver() override;

  bool analyse(CsrMatrix* matrix, int nRhs) override;
  bool factorise() override;
  bool solve(double* x, const double* b) override;
  void release() override;

  bool released = true;
  int nrhs = 1;
  int info = 0;
  std::vector<int> permR;
  std::vector<int> permC;

 private:
  std::unique_ptr<SuperLUState> state;  // SuperLU's matrices, options and statistics
};
