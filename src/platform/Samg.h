#pragma once

// Algebraic multigrid library entry points (our own classical Ruge-Stueben
// multigrid behind them): the solver call, the complexity report and the
// process-wide setters. All arguments by reference.
//
// SAMG solves A U = F.
// NNU rows, NNA non-zeros; IA, JA, A: 1-based compressed rows, the diagonal
//   first and positive. NNA must equal IA(NNU + 1) - 1.
// NSYS: unknowns per node. With NSYS > 1 and NSOLVE >= 10, coarsening is
//   unknown-based: strength and interpolation only between rows of equal
//   IU label (IU needs NDIU >= NNU entries; IP is accepted, not needed).
//   Otherwise IU, NDIU, IP, NDIP are placeholders.
// MATRIX: 10 * (1 symmetric, 2 not) + (1 row sums vanish, 2 not).
// ISCALE, CHKTOL, IDUMP, IOUT: accepted; nothing is printed or dumped.
// RES_IN, RES_OUT: residual norms before and after; NCYC_DONE iterations made.
// NSOLVE: units digit 1 cycles alone, 2-4 accelerated (conjugate gradients
//   for a symmetric MATRIX code, else BiCGSTAB); the digits above it choose
//   the systems approach (0 scalar, else unknown-based).
// IFIRST: units digit 0 start from U as given, 1 from zero.
// EPS: stop when the residual norm <= EPS * the initial one (<= 0: run NCYC).
// NCYC: 1000 * cycle type (1 V, 2 W) + maximum iterations; 1001 is at most
//   one (accelerated) V-cycle iteration. Reaching it is no error.
// ISWTCH: 41 full set-up and solve; 31 keep the splitting and interpolation of
//   this caller's hierarchy, recompute the coarse operators' values from the
//   new values of A and solve (a full set-up when there is none of NNU rows or
//   IA, JA changed since the last set-up); 11 solve only.
//   The caller is identified by the address of A; see SAMG_RELEASE.
// A_CMPLX, G_CMPLX, P_CMPLX, W_AVRGE: storage estimates; storage grows as needed.
// IERR: the codes of AMG1R5_1990 (1 storage, 2 invalid control value or size,
//   3 invalid matrix, 4 no hierarchy for ISWTCH 11, 5 singular coarsest level,
//   6 non-finite result); after an error U holds NNU zeros.
extern "C" void SAMG(int* NNU, int* NNA, int* NSYS, int* IA, int* JA, double* A, double* F, double* U, int* IU,
                     int* NDIU, int* IP, int* NDIP, int* MATRIX, int* ISCALE, double* RES_IN, double* RES_OUT,
                     int* NCYC_DONE, int* IERR, int* NSOLVE, int* IFIRST, double* EPS, int* NCYC, int* ISWTCH,
                     double* A_CMPLX, double* G_CMPLX, double* P_CMPLX, double* W_AVRGE, double* CHKTOL,
                     int* IDUMP, int* IOUT);

// Complexities of the last set-up (ISWTCH 41 or 31) of any caller. NLEVELS
// receives the level count; CMPLX (at least 8 values): 0 operator complexity,
// 1 levels, 2 rows of the coarsest level, 3 non-zeros of the finest level,
// 4 non-zeros of all levels, 5 grid complexity, 6 rows of all levels,
// 7 average interpolation weights per interpolated row. Zeros before any set-up.
extern "C" void SAMG_GET_COMPLEXITIES(int* NLEVELS, double* CMPLX);

// Releases the hierarchy kept for the caller whose matrix array is A.
extern "C" void SAMG_RELEASE(double* A);

// Process-wide settings, used by the following set-ups.
extern "C" void SAMG_SET_MODE_MESS(int* v);       // accepted; nothing is printed
extern "C" void SAMG_SET_ECG(double* v);          // strength threshold: the fraction of v (v >= 1) or v; default 0.25
extern "C" void SAMG_SET_EWT(double* v);          // interpolation truncation factor in [0, 1); default 0.2
extern "C" void SAMG_SET_ETR(double* v);          // accepted, no effect
extern "C" void SAMG_SET_LEVELX(int* v);          // maximum levels (<= 0: 25)
extern "C" void SAMG_SET_NPTMN(int* v);           // coarsest level size (<= 0: 100)
extern "C" void SAMG_SET_NRD(int* v);             // smoothing down, as NRD of AMG1R5_1990
extern "C" void SAMG_SET_NRU(int* v);             // smoothing up, as NRU of AMG1R5_1990
extern "C" void SAMG_SET_NRC(int* v);             // accepted; the coarsest solve is direct
extern "C" void SAMG_SET_NCG(int* v);             // accepted; coarsening is always the first pass
extern "C" void SAMG_SET_NWT(int* v);             // 1 direct, 2 standard interpolation
extern "C" void SAMG_SET_NTR(int* v);             // 1 caps interpolation at 4 weights per row
extern "C" void SAMG_SET_NP_OPT(int* v);          // accepted, no effect
extern "C" void SAMG_SET_NCGRAD_DEFAULT(int* v);  // accepted, no effect
