/*
 * Holds one caller's matrix and right-hand side in growing arrays and passes them to SAMG by
 * address. A caller allocates, fills the matrix, picks the set-up switch and then solves as often
 * as needed; the switch carries state from one solve to the next, and full set-ups feed the
 * running averages.
 */
#include "LinearSolvers/SamgArguments.h"

#include <algorithm>
#include <iomanip>
#include <iostream>

#include "core/Logger.h"
#include "core/Statistics.h"
#include "platform/Samg.h"

// Runs while A still exists, since members are destroyed only after this body.
SamgArguments::~SamgArguments() { release(); }

void SamgArguments::release() {
  if (!A.empty()) SAMG_RELEASE(A.data());
}

void SamgArguments::allocate(int n, int nnz, int flippedSize) {
  release();
  // The tenth of slack is not counted as capacity: with n = 100, IA gets 111 entries and F 110,
  // but sizedRows stays 100, so fits() refuses 101 rows.
  IA.assign(static_cast<int>((n + 1) * 1.1), 0);
  JA.assign(static_cast<int>(nnz * 1.1), 0);
  A.assign(static_cast<int>(nnz * 1.1), 0.0);
  F.assign(static_cast<int>(n * 1.1), 0.0);
  flippedRows.assign(flippedSize, 0);
  sizedRows = std::min(n, static_cast<int>(F.size()));
  sizedNnz = std::min(nnz, static_cast<int>(A.size()));
  allocated = true;
}

void SamgArguments::applyLibrarySettings() {
  int modeMess = -3, levelx = 25, nptmn = 100, nrd = 131, nru = 131, nrc = 7, ncg = 4, nwt = 2, ntr = 1, npOpt = 0,
      ncgrad = 0;
  double ecg = 21.25, ewt = 0.2, etr = 12.2;
  SAMG_SET_MODE_MESS(&modeMess);
  SAMG_SET_ECG(&ecg);
  SAMG_SET_EWT(&ewt);
  SAMG_SET_ETR(&etr);
  SAMG_SET_LEVELX(&levelx);
  SAMG_SET_NPTMN(&nptmn);
  SAMG_SET_NRD(&nrd);
  SAMG_SET_NRU(&nru);
  SAMG_SET_NRC(&nrc);
  SAMG_SET_NCG(&ncg);
  SAMG_SET_NWT(&nwt);
  SAMG_SET_NTR(&ntr);
  SAMG_SET_NP_OPT(&npOpt);
  SAMG_SET_NCGRAD_DEFAULT(&ncgrad);
}

void SamgArguments::chooseSetupSwitch(bool sizesChanged) {
  ISWTCH = !sizesChanged && Statistics::instance().newtonIterations > 1 ? 31 : 41;
}

void SamgArguments::solve(const double* in, double* out) {
  for (int i = 0; i < NNU; ++i) F[i] = in[i];
  // Negating a whole equation keeps its solution: -2x = 4 is stored as 2x = -4, so out needs no
  // sign change.
  for (int k = 0; k < flippedCount; ++k) F[flippedRows[k]] = -F[flippedRows[k]];
  // An empty vector may have a null data(), so a scalar's address stands in.
  int* iu = IU.empty() ? &NDIU : IU.data();
  int* ip = IP.empty() ? &NDIP : IP.data();
  int* iscale = ISCALE.empty() ? &IDUMP : ISCALE.data();
  SAMG(&NNU, &NNA, &NSYS, IA.data(), JA.data(), A.data(), F.data(), out, iu, &NDIU, ip, &NDIP, &MATRIX, iscale,
       &RES_IN, &RES_OUT, &NCYC_DONE, &IERR, &NSOLVE, &IFIRST, &EPS, &NCYC, &ISWTCH, &A_CMPLX, &G_CMPLX, &P_CMPLX,
       &W_AVRGE, &CHKTOL, &IDUMP, &IOUT);
  if (IERR != 0) logMsg(1) << "[ERROR in SAMG, " << IERR << "] ";
  // Must be tested before the switch is reset below; solves with 31 or 11 add nothing to the
  // averages.
  if (ISWTCH == 41) {
    int levels = 0;
    double cmplx[8] = {};
    SAMG_GET_COMPLEXITIES(&levels, cmplx);
    complexitySums[0] += cmplx[0];
    complexitySums[1] += cmplx[5];
    complexitySums[2] += cmplx[7];
    ++complexityCount;
  }
  ISWTCH = 11;
}

void SamgArguments::printAverages() const {
  const double count = complexityCount;
  const std::ios_base::fmtflags flags = std::cout.flags();
  const std::streamsize precision = std::cout.precision(4);
  std::cout << std::defaultfloat << "Average a_cmplx = " << complexitySums[0] / count << ", g_cmplx = " << complexitySums[1] / count
            << ", w_avrge = " << complexitySums[2] / count << "\n";
  std::cout.precision(precision);
  std::cout.flags(flags);
}
