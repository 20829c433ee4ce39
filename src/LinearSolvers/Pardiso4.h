#pragma once
// Direct solver over the PARDISO entry points (src/platform/Pardiso.h).
#include "LinearSolvers/LibrarySolver.h"

class Pardiso4 : public LibrarySolver {
 public:
  explicit Pardiso4(ParametersForLibrarySolvers* parameters);
  ~Pardiso4() override;

  void init(ParametersForLibrarySolvers* parameters) override;
  bool analyse(CsrMatrix* matrix, int nRhs) override;
  bool factorise() override;
  bool solve(double* x, const double* b) override;
  void release() override;

  // Writes the error of the last call to standard output; false on an error.
  bool printPardisoError() const;

  void* pt[64] = {};
  int iparm[64] = {};
  double dparm[64] = {};
  int maxfct = 1;
  int mnum = 1;
  int mtype = 11;
  int msglvl = 0;
  int phase = 0;
  int error = 0;
  int* perm = nullptr;
  int nrhs = 1;
  int solver = 0;
  bool initialised = false;  // PARDISOINIT made a handle

 private:
  // One library call over the matrix, with its rows and columns numbered from 1.
  void call(int phaseIn, double* b, double* x);
};
