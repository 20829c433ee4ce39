#pragma once
// A small dense system solved in place by Gaussian elimination without
// pivoting (local Newton steps of flashes and constitutive updates).

// Solves matrix * x = rhs (row-major n x n); matrix and rhs are overwritten.
// Returns 0 on success, 1 when a pivot is below 1e-64 in magnitude (or NaN).
int gaussSolve(double* matrix, double* rhs, double* x, int n);
// The same for several right sides at once, each column of n entries in
// turn (column q at rhs + q * n, its solution at x + q * n): one elimination,
// each column's numbers exactly those of its own gaussSolve.
int gaussSolveColumns(double* matrix, double* rhs, double* x, int n, int columns);

class SmallDenseSystem {
 public:
  explicit SmallDenseSystem(int n);
  ~SmallDenseSystem();
  SmallDenseSystem(const SmallDenseSystem&) = delete;
  SmallDenseSystem& operator=(const SmallDenseSystem&) = delete;

  // x: n doubles supplied by the caller. False (after a level-3 message)
  // when a pivot is too small; matrix and rhs are then partly eliminated.
  bool solve(double* x);

  int n;
  double* rhs;     // n entries, filled by the caller before each solve
  double* matrix;  // n * n entries, row-major: (i, j) at i * n + j
};
