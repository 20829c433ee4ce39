#pragma once
// Sparse direct solver entry points in their published argument order.
// Rows and columns are numbered from 1. Control numbers k of iparm/dparm
// are entries k - 1. Behind them: the sequential multifrontal LU solver of
// the installed MUMPS library, one instance per factorisation number mnum;
// an analysis is kept for every later matrix whose pattern fits in the union
// of the patterns analysed so far (explicit zeros fill the rest).
//
// Phases: 11 analysis, 12 analysis + factorisation, 13 .. + solve,
// 22 factorisation, 23 factorisation + solve, 33 solve with iterative
// refinement, 0 release the factors of mnum, -1 release everything.
// Controls read: 2 ordering (0 approximate minimum fill, 1 approximate
// minimum degree; 2, the default, and any other value: nested dissection of
// A + A^T by the library's graph partitioner, approximate minimum fill below
// 20,000 unknowns), 8 maximum refinement steps (0: 2),
// 11 scaling, 12 transpose solve (0 A x = b, otherwise A^T x = b),
// 32 iterative strategy. Controls written: 7 refinement steps done,
// 18 factor entries (when negative on entry). Iterative strategy: dparm 1
// iteration limit, 2 relative residual target; dparm 34 the residual
// reached, 35 the iteration count.
// Errors: -1 input inconsistent, -2 memory, -3 reordering, -4 zero pivot
// or non-finite result, -100 iteration limit of the iterative strategy.

void PARDISOINIT(void* pt[64], const int* mtype, const int* solver, int* iparm, double* dparm,
                 int* error);

void PARDISO(void* pt[64], const int* maxfct, const int* mnum, const int* mtype, const int* phase,
             const int* n, const double* a, const int* ia, const int* ja, int* perm, const int* nrhs,
             int* iparm, const int* msglvl, double* b, double* x, int* error, double* dparm);
