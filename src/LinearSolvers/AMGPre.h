#pragma once
// Pressure stage of the CPR preconditioner over AMG1R5_1990: takes the
// negated pressure matrix (diagonal first in every row) and makes one call
// per application. Rows with a non-positive diagonal are negated, row 0 is
// doubled (matrix and right-hand side alike, so the solution is unchanged).
// The first call after a set-up builds the hierarchy (ISWTCH 4), later calls
// reuse it (3); from the second Newton iteration of a time step (or the
// second pass of a sequential step) on, the build of a system of 2,000 rows or more keeps the coarsening of the step's
// first and its coarse operators (the finest level takes the new values),
// recomputing the coarse operators when a solve took more applications than
// a quarter over the one after their last computation; after an error the
// stage gives zero corrections until the next set-up. Parameters: PARAM_TOLERANCE (0: a fixed cycle count),
// PARAM_MAX_ITERATIONS, PARAM_CYCLE_TYPE, PARAM_DETECT_MATRIX_TYPE.
#include <cstdint>

#include "LinearSolvers/Amg1r5Arguments.h"
#include "LinearSolvers/LinearSolver.h"

class AMGPre : public Preconditioner {
 public:
  // Arrays sized from the estimates (cell count, cells + connections); they
  // grow when a system exceeds them.
  AMGPre(int estimatedRows, int estimatedNonZeros);

  int setupMatrix(BlockMatrix& A) override;
  int setupCSR(const CompressedRowMatrix& csr) override;
  // Where the values are formed: the routine's finest level once it holds
  // the last set-up's, else the argument array A (grown to fit); the values
  // as the last set-up formed in place left them before its row signs and
  // doubling.
  double* valuesInPlace(int n, int nnz) override;
  int apply(const MV_Vector_double& in, MV_Vector_double& out) override;
  // Builds the hierarchy of the last set-up now rather than in the next
  // application, which then only cycles (the same result).
  void buildHierarchy();

  // 10000 * cycle type + 100 * (2 with a positive tolerance, else 1) + iterations.
  int cycleCode() const;
  size_t bytes() const override;
  size_t untouchedBytes() const override;

  Amg1r5Arguments args;
  // Applications since the last set-up; those of the solve after the coarse
  // operators were last computed; what the last set-up kept (0, 1, 2 as
  // AMG1R5_KEEP_COARSENING).
  int applications = 0, referenceApplications = 0, keptLevel = 0;

 private:
  // The arrays were grown for values formed in place since the last set-up;
  // the last set-up's values were formed in place; the routine set up from
  // the last set-up's values.
  bool grownInPlace = false, formedInPlace = false, imported = false;
  // Where the values were last handed out to be formed: A, or the
  // hierarchy's finest level (AMG1R5_VALUES_IN_PLACE).
  double* formedAt = nullptr;
  size_t valuesInRoutine() const;
};
