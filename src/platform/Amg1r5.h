#pragma once
#include <cstddef>

// Algebraic multigrid routine with 31 arguments by reference (our own
// classical Ruge-Stueben multigrid behind it). Solves A U = F.
//
// A, IA, JA: 1-based compressed rows, the diagonal first in every row; the
//   diagonal must be positive (rows with another sign are the caller's to flip).
// U: solution (in: first approximation, see IFIRST); F: right-hand side.
// IG: integer work array; the hierarchy lives in the routine's own storage,
//   which is held to the budget the dimensions give.
// NDA, NDJA >= non-zeros of all levels; NDIA >= rows of all levels + levels;
// NDU, NDF, NDIG >= rows of all levels (and NDIA > NNU, NDU, NDF >= NNU).
//   Only U is written, and never past NNU entries.
// NNU: rows.
// MATRIX: 10 * (1 symmetric, 2 not) + (1 row sums vanish, 2 not). With
//   vanishing row sums the coarsest solve is regularised. A system declared
//   not symmetric of 2,000 rows or more restricts with the direct
//   interpolation of its transpose instead of the transpose of P.
// ISWTCH: 4 set up a hierarchy for this caller and solve (the very matrix and
//   settings of its last set-up keep that set-up's hierarchy, which a new one
//   would repeat to the bit); 3 solve with the
//   hierarchy of the caller's last ISWTCH 4 call (A, IA, JA are not read again).
//   The caller is identified by the address of A; see AMG1R5_RELEASE.
// IOUT, IPRINT, MADAPT, NSOLCO: accepted; the routine prints nothing.
// LEVELX: maximum number of levels (<= 0: 25).
// IFIRST: units digit 0 start from U as given, 1 start from zero.
// NCYC: decimal digits read from the left: cycle type (1 V-cycle, 2 W-cycle),
//   acceleration (0 none, 1 conjugate gradients, 2 BiCGSTAB), stopping rule
//   (1 exactly the given number of iterations, EPS unused; 2 stop when the
//   residual norm <= EPS * initial residual norm; 3 stop when it <= EPS * |F|),
//   then the maximum number of iterations (one cycle each, one preconditioning
//   cycle per CG step, two per BiCGSTAB step). 10101 is one V-cycle; 10201 at
//   most one V-cycle checked against EPS; 123500 BiCGSTAB for at most 500 steps
//   to EPS * |F|. Reaching the limit is no error.
// NRD, NRU: smoothing down and up: 0 one Gauss-Seidel sweep (natural order
//   below 10,000 rows, C points first from there on, as 131); else digits
//   sweeps (1-9), order (2 natural, 3 C points first), 1 (Gauss-Seidel).
//   Down sweeps run forward, up sweeps backward.
// ECG1: rows whose off-diagonal magnitudes sum to at most ECG1 * diagonal are
//   fine points at once (0: none). ECG2: strength threshold theta (outside
//   (0, 1): 0.25). EWT2: interpolation weights below EWT2 * the row's largest
//   are dropped, the rest rescaled to keep the row's sums (0: no truncation).
// NWT: 1 direct, 2 (or 0) standard interpolation. NTR: 1 caps interpolation at
//   the 4 largest weights per row, 0 no cap.
// IERR: 0 success; 1 storage (a dimension too small); 2 invalid control value
//   or size; 3 invalid matrix (row pointers, column out of range, diagonal not
//   first or not positive, non-finite entry); 4 ISWTCH 3 without a hierarchy
//   of NNU rows for this caller; 5 singular coarsest level; 6 non-finite
//   result. After an error U holds zeros (a zero correction) and, for set-up
//   errors, the caller's hierarchy is released.
extern "C" void AMG1R5_1990(double* A, int* IA, int* JA, double* U, double* F, int* IG, int* NDA, int* NDIA,
                            int* NDJA, int* NDU, int* NDF, int* NDIG, int* NNU, int* MATRIX, int* ISWTCH,
                            int* IOUT, int* IPRINT, int* LEVELX, int* IFIRST, int* NCYC, double* EPS,
                            int* MADAPT, int* NRD, int* NSOLCO, int* NRU, double* ECG1, double* ECG2,
                            double* EWT2, int* NWT, int* NTR, int* IERR);

// Releases the hierarchy kept for the caller whose matrix array is A.
extern "C" void AMG1R5_RELEASE(double* A);

// KEEP 1: the caller's next ISWTCH 4 calls keep its C/F splitting and
// interpolation when IA and JA hold the pattern of its last set-up, and only
// recompute the coarse operators from the new values of A (the settings of
// that set-up stay); KEEP 2 keeps the coarse operators as well and gives the
// new values to the finest level alone (its smoothing and residuals); another
// pattern, or KEEP 0 (the default), sets up afresh. For successive systems of
// one Newton solve, whose couplings change little from one iteration to the
// next.
extern "C" void AMG1R5_KEEP_COARSENING(double* A, int* KEEP);

// NSYS > 1: the caller's rows are a system of NSYS unknowns interleaved by
// node (row i is unknown i mod NSYS; a row count not divisible by NSYS is
// coarsened as a scalar system); its next full set-ups measure strength and
// interpolate only between rows of one unknown, as a vector problem such as
// elasticity needs: couplings between the displacement components are not
// the smooth error's, and coarsening across them gives coarse operators that
// the restriction of a non-symmetric set-up makes indefinite. NSYS 1 (the
// default) coarsens all rows together.
extern "C" void AMG1R5_SYSTEM_UNKNOWNS(double* A, int* NSYS);

// NNODES > 0: XYZ holds the coordinates (x, y, z per node) of the caller's
// NNODES nodes, whose three displacements are its rows in turn (NSYS 3
// above): its next full set-ups bring the coarse nodes' rigid rotations into
// the first coarse level, where the rows are 3 NNODES. NNODES 0 (the
// default): none. Set again after an error, which releases the caller.
extern "C" void AMG1R5_NODE_COORDINATES(double* A, int* NNODES, const double* XYZ);

// ON 1: the caller's solves are single cycles from zero that read no norm
// (NCYC 10101, IFIRST 11, as a preconditioner inside an outer iteration):
// a hierarchy whose finest level is relaxed by node blocks keeps only them,
// not the rows of A. Its other solves then fail with error 4, and a
// matrix equal to the last one's is set up afresh. ON 0 (the default) keeps
// the rows.
extern "C" void AMG1R5_CYCLES_ONLY(double* A, int* ON);

// For a caller that writes its next matrix straight into the hierarchy's
// storage, without arrays of its own between: IA, JA, AV are set to room for
// N + 1 row starts and NNZ entries, to hold 1-based rows with the diagonal
// first as IA, JA, A would. The caller's next ISWTCH 4 call sets up from them
// (its IA, JA and the values of A are then not read; A stays the key), and
// they are the hierarchy's from then on. Until that call the caller's
// hierarchy is not ready. N or NNZ <= 0 withdraws the room handed out.
extern "C" void AMG1R5_ROWS_IN_PLACE(double* A, int* N, int* NNZ, int** IA, int** JA, double** AV);

// For a caller that forms its next matrix's values in place along the
// pattern of its last set-up: AV is set to the values of its hierarchy's
// finest level (null when the hierarchy is not ready or holds another count
// than NNZ, and then nothing is handed out; NNZ <= 0 withdraws them). The
// caller's next ISWTCH 4 call reads the values from there in place of A (IA
// and JA are read as ever, and another pattern is set up afresh from them):
// the matrix's values are then not held twice. Until that call the finest
// level's values are the caller's, and it is not solved with.
extern "C" void AMG1R5_VALUES_IN_PLACE(double* A, int* NNZ, double** AV);

// Bytes of the hierarchy and work storage kept for the caller whose matrix
// array is A (0 without one).
extern "C" size_t AMG1R5_HELD_BYTES(const double* A);
