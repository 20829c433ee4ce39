#pragma once
#include <cstddef>

#include "platform/amg/AmgMultigrid.h"

// Shared pieces of the two multigrid entry points: the per-caller hierarchy
// registry, the import of caller matrices and the reading of control codes.
namespace platform::amg {

// Hierarchy of one caller (keyed by the address of its matrix array); created on demand.
Hierarchy& hierarchyFor(const void* key);
Hierarchy* findHierarchy(const void* key);
void releaseHierarchy(const void* key);
// What the caller's next set-up on an unchanged pattern keeps: 0 nothing (a
// new caller), 1 the coarsening, 2 the coarse operators too.
void setKeepCoarsening(const void* key, int keep);
int keepCoarsening(const void* key);
// The caller's rows as nsys interleaved unknowns (row i is unknown i mod
// nsys) for its next full set-ups; 1 (the default) a scalar system.
void setSystemUnknowns(const void* key, int nsys);
int systemUnknowns(const void* key);
// Whether the caller's solves are single cycles from zero reading no norm
// (its hierarchy may then give back the finest rows, see dropFineMatrix).
void setCyclesOnly(const void* key, bool on);
bool cyclesOnly(const void* key);
size_t hierarchyCount();

// When h is ready with the pattern of the 1-based rows IA, JA and the node
// coordinates of its set-up: its coarse operators recomputed from the
// values A, or with fineOnly only its finest level given them (err: the
// result), and true.
bool resetOnSamePattern(Hierarchy* h, int n, const int* IA, const int* JA, const double* A, int& err,
                        bool fineOnly = false);

// Whether h is ready and was set up from exactly the matrix of the 1-based
// rows IA, JA, A with these settings, nsys unknowns per node and the node
// coordinates it holds: its set-up would then be repeated to the bit.
bool builtFrom(const Hierarchy* h, int n, const int* IA, const int* JA, const double* A, const Settings& s,
               int nsys);

// 1-based rows with the diagonal first; at most maxNnz entries are read. A
// matrix it accepts passes the hierarchy's own checks.
int importOneBased(int n, const int* ia, const int* ja, const double* a, long long maxNnz, Csr& out);
// A caller that writes its next matrix in place: the hierarchy's finest
// storage (taken from it: not ready until the next full set-up) sized to
// n + 1 row starts and nnz entries, for 1-based rows with the diagonal first
// (ia, ja, a set to it). n or nnz <= 0 drops storage handed out before.
void rowsInPlace(const void* key, int n, long long nnz, int** ia, int** ja, double** a);
bool hasRowsInPlace(const void* key);
// A caller that forms its next matrix's values in place: the values of the
// hierarchy's finest level when it is ready and holds nnz of them (else
// null, and nothing handed out); nnz <= 0 withdraws them. The caller's next
// set-up reads its values from there (valuesInPlaceFor) in place of A.
double* valuesInPlace(const void* key, long long nnz);
// The values handed out to the caller for its coming set-up (then no longer
// handed out), or null.
const double* takeValuesInPlace(const void* key);
// importOneBased on the rows the caller wrote through rowsInPlace, converted
// where they lie (out takes them; they are no longer the caller's).
int importInPlace(const void* key, int n, long long maxNnz, Csr& out);
// Whether 1-based rows ia, ja of n rows hold exactly the pattern of A.
bool samePatternOneBased(const Csr& A, int n, const int* ia, const int* ja);

// Smoothing code: 0 = one forward/backward Gauss-Seidel sweep in natural order;
// else three digits: sweeps (1-9), order (2 natural, 3 C points then F points), smoother (1 Gauss-Seidel).
int readSmoothing(int code, int& sweeps, bool& cfOrder);
// Interpolation: nwt 0 or 2 standard, 1 direct; ntr 0 no cap, 1 at most 4 points per row.
int readInterpolation(int nwt, int ntr, Settings& s);
// MATRIX: 10 * (1 symmetric, 2 not) + (1 zero row sums, 2 not).
int readMatrixCode(int matrix, bool& symmetric, bool& zeroRowSums);
// IFIRST units digit: 0 start from U as given, 1 start from zero.
int readFirstApproximation(int ifirst, bool& zeroStart);

void zeroFill(double* u, int n);

}  // namespace platform::amg
