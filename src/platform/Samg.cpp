/*
 * Adapts a by-reference multigrid call to the hierarchy code in platform::amg. SAMG checks its
 * pointers, then run decodes the control integers, finds the hierarchy by the address of A and
 * sets it up anew, refreshes its values or leaves it alone before solving. The setters only store
 * values in a process-wide record that is read at the next full set-up, so a rejected setting
 * surfaces as that call's IERR. Complexities of the last set-up are likewise shared between
 * callers.
 */
#include "platform/Samg.h"

#include <algorithm>
#include <cmath>

#include "platform/amg/AmgEntry.h"

using namespace platform::amg;

namespace {

struct LibrarySettings {
  double ecg = 0.25;
  double ewt = 0.2;
  int levelx = 25;
  int nptmn = 100;
  int nrd = 0;
  int nru = 0;
  int nwt = 2;
  int ntr = 0;
};

LibrarySettings& lib() {
  static LibrarySettings s;
  return s;
}

Complexities& lastComplexities() {
  static Complexities c;
  return c;
}

int settingsFromLibrary(Settings& s) {
  const LibrarySettings& l = lib();
  // From 1 up only the fraction counts: 10.25 gives 0.25, while 3.0 gives 0, which the next line
  // replaces by 0.25.
  const double theta = l.ecg >= 1.0 ? l.ecg - std::floor(l.ecg) : l.ecg;
  s.theta = theta > 0.0 && theta < 1.0 ? theta : 0.25;
  // Written as a negated range so that NaN, which fails the comparisons, is rejected too.
  if (!(l.ewt >= 0.0 && l.ewt < 1.0)) return AMG_ERR_ARGUMENT;
  s.truncation = l.ewt;
  s.maxLevels = l.levelx > 0 ? l.levelx : 25;
  s.coarsestSize = l.nptmn > 0 ? l.nptmn : 100;
  if (int e = readSmoothing(l.nrd, s.preSweeps, s.cfOrderDown)) return e;
  if (int e = readSmoothing(l.nru, s.postSweeps, s.cfOrderUp)) return e;
  return readInterpolation(l.nwt, l.ntr, s);
}

int run(int n, int nna, int nsys, int* IA, int* JA, double* A, double* F, double* U, int* IU, int NDIU, int MATRIX,
        int NSOLVE, int IFIRST, double EPS, int NCYC, int ISWTCH, SolveResult& result) {
  if (n < 1 || nna < n || nsys < 1) return AMG_ERR_ARGUMENT;
  if (ISWTCH != 41 && ISWTCH != 31 && ISWTCH != 11) return AMG_ERR_ARGUMENT;
  SolveControl control;
  Settings s;
  bool symmetric = false;
  if (int e = readMatrixCode(MATRIX, symmetric, s.zeroRowSums)) return e;
  if (int e = readFirstApproximation(IFIRST, control.zeroStart)) return e;
  const int accel = NSOLVE % 10;
  // The units digit picks the accelerator: 12 gives 2 and is accelerated, 10 gives 0 and is
  // refused.
  if (NSOLVE < 1 || accel < 1 || accel > 4) return AMG_ERR_ARGUMENT;
  control.accel = accel == 1 ? Accel::None : symmetric ? Accel::CG : Accel::BiCGStab;
  // 1030 splits into cycle type 1 and at most 30 iterations.
  s.cycleGamma = NCYC / 1000;
  if (NCYC < 0 || s.cycleGamma < 1 || s.cycleGamma > 2) return AMG_ERR_ARGUMENT;
  control.maxIterations = NCYC % 1000;
  // NaN > 0.0 is false, so without this check NaN would select FixedCycles.
  if (std::isnan(EPS)) return AMG_ERR_ARGUMENT;
  control.eps = EPS;
  control.stop = EPS > 0.0 ? StopRule::RelativeToInitial : StopRule::FixedCycles;

  Hierarchy* h = findHierarchy(A);
  const bool reusable = h && h->ready() && h->rows() == n;
  if (ISWTCH == 11 && !reusable) return AMG_ERR_NO_HIERARCHY;
  if (ISWTCH != 11) {
    // With 1-based offsets the last IA entry is one past the end: 7 non-zeros give 8.
    if (IA[n] - 1 != nna) return AMG_ERR_MATRIX;
    int kept = AMG_OK;
    // A true result ends the set-up work, with kept carrying any error; false leads to a full
    // set-up. The refresh does not read the library settings, so setter changes wait for the next
    // full set-up.
    if (ISWTCH == 31 && reusable && resetOnSamePattern(h, n, IA, JA, A, kept)) {
      if (kept) return kept;
    } else {
      if (int e = settingsFromLibrary(s)) return e;
      std::vector<int> unknowns;
      if (nsys > 1 && NSOLVE >= 10) {
        if (!IU || NDIU < n) return AMG_ERR_STORAGE;
        unknowns.assign(IU, IU + n);
      }
      h = &hierarchyFor(A);
      Csr fine = h->takeFineStorage();
      if (int e = importOneBased(n, IA, JA, A, nna, fine)) return e;
      if (int e = h->setup(std::move(fine), s, std::move(unknowns), true)) return e;
    }
    // Recorded before the solve, so a failed solve still leaves its set-up's figures; ISWTCH 11
    // keeps the earlier ones.
    lastComplexities() = h->complexities();
  }
  return h->solve(F, U, control, &result);
}

}  // namespace

extern "C" void SAMG(int* NNU, int* NNA, int* NSYS, int* IA, int* JA, double* A, double* F, double* U, int* IU,
                     int* NDIU, int* /*IP*/, int* /*NDIP*/, int* MATRIX, int* /*ISCALE*/, double* RES_IN,
                     double* RES_OUT, int* NCYC_DONE, int* IERR, int* NSOLVE, int* IFIRST, double* EPS, int* NCYC,
                     int* ISWTCH, double* /*A_CMPLX*/, double* /*G_CMPLX*/, double* /*P_CMPLX*/,
                     double* /*W_AVRGE*/, double* /*CHKTOL*/, int* /*IDUMP*/, int* /*IOUT*/) {
  if (!IERR) return;
  if (!NNU || !NNA || !NSYS || !IA || !JA || !A || !F || !U || !NDIU || !MATRIX || !RES_IN || !RES_OUT ||
      !NCYC_DONE || !NSOLVE || !IFIRST || !EPS || !NCYC || !ISWTCH) {
    *IERR = AMG_ERR_ARGUMENT;
    return;
  }
  SolveResult result;
  *IERR = run(*NNU, *NNA, *NSYS, IA, JA, A, F, U, IU, *NDIU, *MATRIX, *NSOLVE, *IFIRST, *EPS, *NCYC, *ISWTCH,
              result);
  *RES_IN = result.residualIn;
  *RES_OUT = result.residualOut;
  *NCYC_DONE = result.iterations;
  if (*IERR != AMG_OK) {
    zeroFill(U, *NNU);
    *NCYC_DONE = 0;
    // A failed set-up may already have taken the fine storage, so the hierarchy is dropped and a
    // later ISWTCH 11 cannot pick it up; a failed solve-only call keeps it.
    if (*ISWTCH != 11) releaseHierarchy(A);
  }
}

extern "C" void SAMG_GET_COMPLEXITIES(int* NLEVELS, double* CMPLX) {
  const Complexities& c = lastComplexities();
  if (NLEVELS) *NLEVELS = c.levels;
  if (!CMPLX) return;
  CMPLX[0] = c.operatorComplexity;
  CMPLX[1] = c.levels;
  CMPLX[2] = c.coarsestRows;
  // Dividing the total by the operator complexity recovers the finest level's count: 1500 / 1.5
  // gives 1000.
  CMPLX[3] = c.totalNnz > 0 && c.operatorComplexity > 0 ? c.totalNnz / c.operatorComplexity : 0.0;
  CMPLX[4] = static_cast<double>(c.totalNnz);
  CMPLX[5] = c.gridComplexity;
  CMPLX[6] = static_cast<double>(c.totalRows);
  CMPLX[7] = c.interpolationAverage;
}

extern "C" void SAMG_RELEASE(double* A) { releaseHierarchy(A); }

extern "C" void SAMG_SET_MODE_MESS(int*) {}
extern "C" void SAMG_SET_ECG(double* v) { if (v) lib().ecg = *v; }
extern "C" void SAMG_SET_EWT(double* v) { if (v) lib().ewt = *v; }
extern "C" void SAMG_SET_ETR(double*) {}
extern "C" void SAMG_SET_LEVELX(int* v) { if (v) lib().levelx = *v; }
extern "C" void SAMG_SET_NPTMN(int* v) { if (v) lib().nptmn = *v; }
extern "C" void SAMG_SET_NRD(int* v) { if (v) lib().nrd = *v; }
extern "C" void SAMG_SET_NRU(int* v) { if (v) lib().nru = *v; }
extern "C" void SAMG_SET_NRC(int*) {}
extern "C" void SAMG_SET_NCG(int*) {}
extern "C" void SAMG_SET_NWT(int* v) { if (v) lib().nwt = *v; }
extern "C" void SAMG_SET_NTR(int* v) { if (v) lib().ntr = *v; }
extern "C" void SAMG_SET_NP_OPT(int*) {}
extern "C" void SAMG_SET_NCGRAD_DEFAULT(int*) {}
