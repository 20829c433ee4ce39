/*
 * Owns the work arrays that AMG1R5_1990 runs in, from sizing to release, and wraps the call as one
 * preconditioner application. A set-up elsewhere must fill the matrix, NNU and ISWTCH after
 * allocate; solve then scales the right-hand side, calls the routine and copies U out. ISWTCH
 * carries the state between applications, and 0 turns them into zero corrections.
 */
#include "LinearSolvers/Amg1r5Arguments.h"

#include <algorithm>
#include <cstdint>
#include <iostream>

#include "platform/Amg1r5.h"
#include "platform/LargePages.h"

// The body runs before the members are destroyed, so the hierarchy goes while A's address is still
// valid.
Amg1r5Arguments::~Amg1r5Arguments() { release(); }

void Amg1r5Arguments::release() {
  if (A.data) AMG1R5_RELEASE(A.data);
}

void Amg1r5Arguments::allocate(int n, int nnz, int aFactorIn, int uFactorIn) {
  release();
  aFactor = aFactorIn;
  uFactor = uFactorIn;
  sizedRows = n;
  sizedNnz = nnz;
  // For n = 1000, nnz = 7000 and aFactor = 10, A and JA get 80,000 entries each.
  NDA = NDJA = aFactor * (n + nnz);
  NDIA = 4 * n;
  NDU = NDF = uFactor * n;
  NDIG = 20 * n;
  A = DoubleBuffer(NDA);
  JA = IntBuffer(NDJA);
  IA = IntBuffer(NDIA);
  U = DoubleBuffer(NDU);
  F = DoubleBuffer(NDF);
  IG = IntBuffer(NDIG);
  flippedRows = IntBuffer(4 * static_cast<int64_t>(n));
  // The heap keeps freed pages, so fresh arrays may lie on pages touched
  // before; the routine reaches a small part of them (the matrix once, not
  // aFactor times): the rest is given back rather than held untouched.
  auto drop = [](auto& buffer) { platform::dropPages(buffer.data, static_cast<size_t>(buffer.count) * sizeof(*buffer.data)); };
  drop(A), drop(JA), drop(IA), drop(U), drop(F), drop(IG), drop(flippedRows);
  allocated = true;
}

void Amg1r5Arguments::dropMatrixPages() {
  if (!allocated || NNU <= 0) return;
  // Row pointers count from 1: three rows with 7 entries end in IA[3] = 8. Read before IA's own
  // pages are dropped.
  const int64_t nnz = static_cast<int64_t>(IA[NNU]) - 1;
  platform::dropPages(A.data, static_cast<size_t>(nnz) * sizeof(double));
  platform::dropPages(JA.data, static_cast<size_t>(nnz) * sizeof(int));
  platform::dropPages(IA.data, (static_cast<size_t>(NNU) + 1) * sizeof(int));
}

size_t Amg1r5Arguments::bytes() const {
  if (!allocated) return 0;
  const size_t n = static_cast<size_t>(NNU), nnz = static_cast<size_t>(nonZeros);
  return nnz * (sizeof(double) + sizeof(int)) + (n + 1) * sizeof(int) + 2 * n * sizeof(double) +
         static_cast<size_t>(flippedCount) * sizeof(int) + AMG1R5_HELD_BYTES(A.data);
}

size_t Amg1r5Arguments::untouchedBytes() const {
  if (!allocated) return 0;
  const size_t whole = (static_cast<size_t>(A.count) + U.count + F.count) * sizeof(double) +
                       (static_cast<size_t>(IA.count) + JA.count + IG.count + flippedRows.count) * sizeof(int);
  // The hierarchy lies outside these arrays, so its bytes are taken out; the test below keeps the
  // unsigned difference from wrapping.
  const size_t inUse = bytes() - AMG1R5_HELD_BYTES(A.data);
  return whole > inUse ? whole - inUse : 0;
}

void Amg1r5Arguments::call() {
  AMG1R5_1990(A.data, IA.data, JA.data, U.data, F.data, IG.data, &NDA, &NDIA, &NDJA, &NDU, &NDF, &NDIG,
              &NNU, &MATRIX, &ISWTCH, &IOUT, &IPRINT, &LEVELX, &IFIRST, &NCYC, &EPS, &MADAPT, &NRD, &NSOLCO, &NRU,
              &ECG1, &ECG2, &EWT2, &NWT, &NTR, &IERR);
}

void Amg1r5Arguments::solve(const double* in, double* out, int n, bool clamp) {
  if (ISWTCH == 0) {
    // silent after an error until the next set-up: a zero correction
    std::fill(out, out + n, 0.0);
    return;
  }
  for (int i = 0; i < NNU; ++i) F[i] = in[i];
  // Matches the rows negated at set-up: -2x = 4 is held as 2x = -4, with the same x.
  for (int k = 0; k < flippedCount; ++k) F[flippedRows[k]] = -F[flippedRows[k]];
  F[0] *= 2.0;
  call();
  // Set before the error test, which may put it back to 0.
  ISWTCH = 3;
  if (IERR != 0) {
    std::cout << "[ERROR in AMG, " << IERR << "] " << std::flush;
    std::fill(U.data, U.data + NNU, 0.0);
    ISWTCH = 0;
  } else if (clamp) {
    for (int i = 0; i < NNU; ++i) U[i] = std::clamp(U[i], -1e16, 1e16);
  }
  // Entries of out past NNU keep their old values.
  std::copy(U.data, U.data + std::min(n, NNU), out);
}
