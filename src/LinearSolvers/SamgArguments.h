#pragma once
// The arrays and control values handed to SAMG by SAMGPre and SAMGSolver,
// the library settings both make, the call and the running sums of the
// complexities the library reports. The library keeps a hierarchy per
// caller, keyed by the address of A: it is released before A is freed or
// reallocated.
#include <vector>

struct SamgArguments {
  SamgArguments() = default;
  SamgArguments(const SamgArguments&) = delete;
  SamgArguments& operator=(const SamgArguments&) = delete;
  ~SamgArguments();

  // IA int((n + 1) 1.1), JA and A int(nnz 1.1), F int(n 1.1), flippedRows
  // flippedRows entries; releases the hierarchy first.
  void allocate(int n, int nnz, int flippedSize);
  bool fits(int n, int nnz) const { return allocated && n <= sizedRows && nnz <= sizedNnz; }
  void release();
  // The process-wide settings of both stages.
  static void applyLibrarySettings();
  // ISWTCH 41, or 31 when the sizes did not change and the Newton iteration
  // of the step is past the first.
  void chooseSetupSwitch(bool sizesChanged);
  // F := in with the flipped rows negated; calls the library with U = out
  // (zeros after an error, which is logged); adds the complexities after a
  // full set-up; ISWTCH := 11.
  void solve(const double* in, double* out);
  // "Average a_cmplx = ..., g_cmplx = ..., w_avrge = ..." to standard output.
  void printAverages() const;

  bool allocated = false;
  std::vector<int> IA, JA, flippedRows, IU, IP, ISCALE;
  std::vector<double> A, F;
  int flippedCount = 0;
  int NNU = 0, NNA = 0, NSYS = 1, NDIU = 1, NDIP = 1, MATRIX = 22, NSOLVE = 2, IFIRST = 1, NCYC = 1001,
      ISWTCH = 0, IDUMP = -1, IOUT = -1, NCYC_DONE = 0, IERR = 0;
  double EPS = 0.1, A_CMPLX = 3.0, G_CMPLX = 1.7, P_CMPLX = 0.0, W_AVRGE = 2.4, CHKTOL = -1.0, RES_IN = 0.0,
         RES_OUT = 0.0;
  double complexitySums[3] = {0.0, 0.0, 0.0};
  int complexityCount = 0;
  int sizedRows = 0, sizedNnz = 0;
};
