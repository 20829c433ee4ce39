#include "core/SmallDenseSystem.h"

#include <cmath>

#include "core/Logger.h"

namespace {
// Written as a negated test so that a NaN pivot fails as well.
inline bool pivotTooSmall(double p) { return !(std::fabs(p) >= 1e-64); }
}  // namespace

namespace {
// Columns > 0 fixes the count of right sides at compile time (the single one
// of gaussSolve, the hot case); 0 takes it from the argument. Order > 0 fixes
// n likewise (the flashes' systems of 2 nc unknowns), so that the row loops
// unroll; the numbers are the same either way.
template <int Columns, int Order = 0>
int eliminate(double* a, double* b, double* x, int given_n, int given) {
  const int n = Order > 0 ? Order : given_n;
  const int columns = Columns > 0 ? Columns : given;
  for (int i = 0; i < n; ++i) {
    // Every pivot is tested, the last one too: a singular system must fail
    // rather than return non-finite values as a success.
    const double* rowI = a + static_cast<long>(i) * n;
    if (pivotTooSmall(rowI[i])) return 1;
    for (int k = i + 1; k < n; ++k) {
      double* rowK = a + static_cast<long>(k) * n;
      // A row already zero in the pivot's column keeps its numbers: the
      // flashes' constraint rows are mostly zeros.
      if (rowK[i] == 0.0) continue;
      const double e = rowK[i] / rowI[i];
      for (int j = i + 1; j < n; ++j) rowK[j] -= e * rowI[j];
      for (int q = 0; q < columns; ++q) b[q * n + k] -= e * b[q * n + i];
    }
  }
  // Row by row for all the columns: each column's chain of dependent
  // divisions then overlaps the others'.
  for (int i = n - 1; i >= 0; --i) {
    const double* rowI = a + static_cast<long>(i) * n;
    for (int q = 0; q < columns; ++q) {
      double* xq = x + static_cast<long>(q) * n;
      double sum = b[static_cast<long>(q) * n + i];
      for (int j = i + 1; j < n; ++j) sum -= rowI[j] * xq[j];
      xq[i] = sum / rowI[i];
    }
  }
  return 0;
}

template <int Columns>
int eliminateSized(double* a, double* b, double* x, int n, int columns) {
  switch (n) {
    case 8: return eliminate<Columns, 8>(a, b, x, n, columns);
    case 10: return eliminate<Columns, 10>(a, b, x, n, columns);
    case 12: return eliminate<Columns, 12>(a, b, x, n, columns);
    case 14: return eliminate<Columns, 14>(a, b, x, n, columns);
    case 16: return eliminate<Columns, 16>(a, b, x, n, columns);
    default: return eliminate<Columns>(a, b, x, n, columns);
  }
}
}  // namespace

int gaussSolveColumns(double* a, double* b, double* x, int n, int columns) {
  return eliminateSized<0>(a, b, x, n, columns);
}

int gaussSolve(double* a, double* b, double* x, int n) { return eliminateSized<1>(a, b, x, n, 1); }

SmallDenseSystem::SmallDenseSystem(int order)
    : n(order), rhs(new double[order]), matrix(new double[static_cast<long>(order) * order]) {}

SmallDenseSystem::~SmallDenseSystem() {
  delete[] rhs;
  delete[] matrix;
}

bool SmallDenseSystem::solve(double* x) {
  if (gaussSolve(matrix, rhs, x, n) != 0) {
    logMsg(3) << "Linear Solver FAILED... a zero pivot" << std::endl;
    return false;
  }
  return true;
}
