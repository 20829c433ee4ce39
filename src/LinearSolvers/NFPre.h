#pragma once
// Nested-factorisation pressure stage of the CPR preconditioner: copies the
// pressure matrix of the active cells into a NestedMatrix on the grid and
// solves it inexactly, BiCGSTAB with the nested matrix's product and its
// nested factorisation, 48 iterations at most, relative residual 0.2.
// Keeps "  NF setup" and "  NF solve" in the timer report and prints its
// totals (iterations, copy times) when destroyed.
#include <cstdint>

#include "LinearSolvers/LinearSolver.h"
#include "LinearSolvers/NestedMatrix.h"
#include "core/MV_Vector.h"

class NFPre : public Preconditioner {
 public:
  // rows: active cells; entryEstimate: cells + connections.
  NFPre(int rows, int entryEstimate);
  ~NFPre() override;

  // The grid the pressure rows live on: nx ny nz blocks, each mapped to its
  // active cell or -1 (borrowed; x fastest, then y, then k). Asks for a
  // build at the next set-up.
  void setGrid(int nx, int ny, int nz, const int* blockToCell);

  int setupMatrix(BlockMatrix&) override { return 0; }
  // 1 when it built the structure, else 0; loads the values and factorises.
  int setupCSR(const CompressedRowMatrix& A) override;
  int apply(const MV_Vector_double& in, MV_Vector_double& out) override;

  int n;
  int totalIterations = 0;
  int64_t setupTicks = 0, solveTicks = 0;
  int64_t vectorCopyTicks = 0;
  NestedMatrix nested;
  MV_Vector_double x, b;

 private:
  // Work vectors of the BiCGSTAB iteration, sized with x.
  MV_Vector_double work[8];
};
