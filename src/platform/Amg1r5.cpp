#include "platform/Amg1r5.h"

#include <algorithm>
#include <vector>

#include "platform/amg/AmgEntry.h"

using namespace platform::amg;

namespace {

constexpr int kCoarsestSize = 50;
constexpr int kLargeSystemRows = 10000;
// Rows from which a scalar system declared not symmetric restricts with the
// interpolation of its transpose (below: small systems, whose runs keep
// their results).
constexpr int kPetrovGalerkinRows = 2000;

int readCycleCode(int ncyc, SolveControl& c, int& gamma) {
  if (ncyc < 1000) return AMG_ERR_ARGUMENT;
  int scale = 1;  // 10^(digits - 1)
  while (ncyc / scale >= 10) scale *= 10;
  gamma = ncyc / scale;
  const int accel = ncyc / (scale / 10) % 10, stop = ncyc / (scale / 100) % 10;
  if (gamma < 1 || gamma > 2 || accel > 2 || stop < 1 || stop > 3) return AMG_ERR_ARGUMENT;
  c.accel = accel == 0 ? Accel::None : accel == 1 ? Accel::CG : Accel::BiCGStab;
  c.stop = stop == 1 ? StopRule::FixedCycles : stop == 2 ? StopRule::RelativeToInitial : StopRule::RelativeToRhs;
  c.maxIterations = ncyc % (scale / 100);
  return AMG_OK;
}

int run(double* A, int* IA, int* JA, double* U, double* F, int NDA, int NDIA, int NDJA, int NDU, int NDF,
        int NDIG, int n, int MATRIX, int ISWTCH, int LEVELX, int IFIRST, int NCYC, double EPS, int NRD, int NRU,
        double ECG1, double ECG2, double EWT2, int NWT, int NTR) {
  if (n < 1 || (ISWTCH != 3 && ISWTCH != 4)) return AMG_ERR_ARGUMENT;
  if (NDU < n || NDF < n || NDIA < n + 1 || NDIG < n) return AMG_ERR_STORAGE;
  SolveControl control;
  Settings s;
  bool symmetric = false;
  if (int e = readMatrixCode(MATRIX, symmetric, s.zeroRowSums)) return e;
  if (int e = readFirstApproximation(IFIRST, control.zeroStart)) return e;
  if (int e = readCycleCode(NCYC, control, s.cycleGamma)) return e;
  if (int e = readSmoothing(NRD, s.preSweeps, s.cfOrderDown)) return e;
  if (int e = readSmoothing(NRU, s.postSweeps, s.cfOrderUp)) return e;
  // The default sweep of a large system relaxes its C points first: the
  // coarse correction then starts from them, and the near-singular pressure
  // systems of long steps (their rows far from symmetric by a rate-controlled
  // injector) no longer see one mode grow from cycle to cycle. Small systems
  // keep the natural order and the results of their runs.
  if (n >= kLargeSystemRows) {
    s.cfOrderDown = s.cfOrderDown || NRD == 0;
    s.cfOrderUp = s.cfOrderUp || NRU == 0;
  }
  // A system declared not symmetric restricts with the interpolation of its
  // transpose (a Petrov-Galerkin coarse operator) from a few thousand rows
  // on: with P's transpose, a mode of the 9,026-row pressure systems of the
  // field deck grew two- to tenfold per cycle in two thirds of them (at a
  // cell that two wells perforate), and the solves took 4.56 linear
  // iterations per Newton iteration in place of 4.10. Not a system of
  // several unknowns per point: a stiffness is symmetric but for its
  // constraint rows, P's transpose serves it as well (59 outer iterations
  // either way on the 50,000-cell poroelastic deck) and the transpose of its
  // fine matrix and a second interpolation cost 15 % of its set-up.
  s.transposedRestriction = !symmetric && n >= kPetrovGalerkinRows && systemUnknowns(A) <= 1;
  // A system of three unknowns per node relaxes its finest level node by
  // node: its rows couple the displacements of a node most strongly.
  // Its C points are whole nodes: the coarse levels are again nodes of three
  // displacements, each interpolated from its own kind. On the 50,000-cell
  // poroelastic deck their entries went from 7.2 M to 6.6 M and the outer
  // iterations of the step from 59 to 57 (47 to 46 at 5,000 cells); on a
  // cube of elasticity the operator complexity went from 1.94 to 1.54 with
  // the same contraction.
  if (systemUnknowns(A) == 3 && n % 3 == 0) {
    s.nodeBlockSmoothing = 3;
    s.nodalCoarsening = true;
  }
  if (int e = readInterpolation(NWT, NTR, s)) return e;
  if (!(EWT2 >= 0.0 && EWT2 < 1.0) || !(ECG1 >= 0.0) || !(EPS >= 0.0)) return AMG_ERR_ARGUMENT;
  control.eps = EPS;

  if (ISWTCH == 4) {
    s.theta = ECG2 > 0.0 && ECG2 < 1.0 ? ECG2 : 0.25;
    s.truncation = EWT2;
    s.dominanceF = ECG1;
    s.maxLevels = LEVELX > 0 ? LEVELX : 25;
    s.coarsestSize = kCoarsestSize;
    Hierarchy& h = hierarchyFor(A);
    h.setCyclesOnly(cyclesOnly(A));
    int kept = AMG_OK;
    const int keep = keepCoarsening(A);
    const int nsys = systemUnknowns(A);
    const bool inPlace = hasRowsInPlace(A);
    // values the caller formed in the finest level's own storage
    const double* formed = takeValuesInPlace(A);
    const double* values = formed ? formed : A;
    if (!inPlace && keep > 0 && resetOnSamePattern(&h, n, IA, JA, values, kept, keep > 1)) {
      if (kept) return kept;
    } else if (!inPlace && !formed && builtFrom(&h, n, IA, JA, A, s, nsys)) {
      // the same matrix again (the stiffness of a linear mechanics system
      // from one Newton iteration to the next): its hierarchy stands
    } else {
      Csr fine;
      if (inPlace) {
        if (int e = importInPlace(A, n, std::min(NDA, NDJA), fine)) return e;
      } else {
        fine = h.takeFineStorage();
        if (int e = importOneBased(n, IA, JA, values, std::min(NDA, NDJA), fine)) return e;
      }
      std::vector<int> unknowns;
      if (nsys > 1 && n % nsys == 0) {
        unknowns.resize(n);
        for (int i = 0; i < n; ++i) unknowns[i] = i % nsys;
      }
      if (int e = h.setup(std::move(fine), s, std::move(unknowns), true)) return e;
    }
    if (cyclesOnly(A)) h.dropFineMatrix();
    const Complexities& cx = h.complexities();
    if (cx.totalNnz > NDA || cx.totalNnz > NDJA || cx.totalRows > NDU || cx.totalRows > NDF ||
        cx.totalRows > NDIG || cx.totalRows + cx.levels > NDIA)
      return AMG_ERR_STORAGE;
  }
  Hierarchy* h = findHierarchy(A);
  if (!h || !h->ready() || h->rows() != n) return AMG_ERR_NO_HIERARCHY;
  return h->solve(F, U, control);
}

}  // namespace

extern "C" void AMG1R5_1990(double* A, int* IA, int* JA, double* U, double* F, int* /*IG*/, int* NDA, int* NDIA,
                            int* NDJA, int* NDU, int* NDF, int* NDIG, int* NNU, int* MATRIX, int* ISWTCH,
                            int* /*IOUT*/, int* /*IPRINT*/, int* LEVELX, int* IFIRST, int* NCYC, double* EPS,
                            int* /*MADAPT*/, int* NRD, int* /*NSOLCO*/, int* NRU, double* ECG1, double* ECG2,
                            double* EWT2, int* NWT, int* NTR, int* IERR) {
  if (!IERR) return;
  if (!A || !IA || !JA || !U || !F || !NDA || !NDIA || !NDJA || !NDU || !NDF || !NDIG || !NNU || !MATRIX ||
      !ISWTCH || !LEVELX || !IFIRST || !NCYC || !EPS || !NRD || !NRU || !ECG1 || !ECG2 || !EWT2 || !NWT || !NTR) {
    *IERR = AMG_ERR_ARGUMENT;
    return;
  }
  *IERR = run(A, IA, JA, U, F, *NDA, *NDIA, *NDJA, *NDU, *NDF, *NDIG, *NNU, *MATRIX, *ISWTCH, *LEVELX, *IFIRST,
              *NCYC, *EPS, *NRD, *NRU, *ECG1, *ECG2, *EWT2, *NWT, *NTR);
  if (*IERR != AMG_OK) {
    zeroFill(U, std::min(*NNU, *NDU));
    if (*ISWTCH == 4) releaseHierarchy(A);
  }
}

extern "C" void AMG1R5_RELEASE(double* A) { releaseHierarchy(A); }

extern "C" void AMG1R5_SYSTEM_UNKNOWNS(double* A, int* NSYS) {
  if (A && NSYS) setSystemUnknowns(A, *NSYS);
}

extern "C" void AMG1R5_NODE_COORDINATES(double* A, int* NNODES, const double* XYZ) {
  if (!A || !NNODES) return;
  if (*NNODES > 0 && XYZ)
    hierarchyFor(A).setNodeCoordinates(XYZ, *NNODES);
  else if (Hierarchy* h = findHierarchy(A))
    h->setNodeCoordinates(nullptr, 0);
}

extern "C" size_t AMG1R5_HELD_BYTES(const double* A) {
  const Hierarchy* h = findHierarchy(A);
  return h ? h->bytes() : 0;
}

extern "C" void AMG1R5_CYCLES_ONLY(double* A, int* ON) {
  if (A && ON) setCyclesOnly(A, *ON != 0);
}

extern "C" void AMG1R5_ROWS_IN_PLACE(double* A, int* N, int* NNZ, int** IA, int** JA, double** AV) {
  if (A && N && NNZ && IA && JA && AV) rowsInPlace(A, *N, *NNZ, IA, JA, AV);
}

extern "C" void AMG1R5_VALUES_IN_PLACE(double* A, int* NNZ, double** AV) {
  if (A && NNZ && AV) *AV = valuesInPlace(A, *NNZ);
}

extern "C" void AMG1R5_KEEP_COARSENING(double* A, int* KEEP) {
  if (A && KEEP) setKeepCoarsening(A, std::clamp(*KEEP, 0, 2));
}
