#include <gtest/gtest.h>

#include <vector>

#include "LinearSolvers/BlockMatrix.h"
#include "LinearSolvers/CsrKernels.h"
#include "LinearSolvers/LinearSolver.h"
#include "LinearSolvers/SuperLUSolver.h"
#include "core/CompressedRowMatrix.h"
#include "core/Logger.h"

namespace {
CompressedRowMatrix csr(int rows, int cols, std::vector<int> rp, std::vector<int> ci,
                        std::vector<double> v) {
  CompressedRowMatrix m;
  m.newsize(rows, cols, static_cast<int>(v.size()));
  for (int i = 0; i <= rows; ++i) m.rowStart[i] = rp[i];
  for (size_t k = 0; k < v.size(); ++k) m.colIndex[k] = ci[k], m.values[k] = v[k];
  return m;
}
std::vector<int> ints(const MV_Vector_int& v) { return {v.data, v.data + v.size}; }
std::vector<double> reals(const MV_Vector_double& v) { return {v.data, v.data + v.size}; }

// [4 -1 0; 2 5 -1; 0 3 6] as a block matrix that exports itself.
class Exported : public BlockMatrix {
 public:
  Exported() : BlockMatrix(SUBRRJ) {}
  void multiply(const MV_Vector_double&, MV_Vector_double&) override {}
  void getCSR(CompressedRowMatrix& out, bool) override {
    out = csr(3, 3, {0, 2, 5, 7}, {0, 1, 0, 1, 2, 1, 2}, {4, -1, 2, 5, -1, 3, 6});
  }
};
}  // namespace

TEST(CsrKernels, StackAndJoinPieces) {
  const CompressedRowMatrix a = csr(2, 2, {0, 1, 3}, {1, 0, 1}, {1, 2, 3});
  const CompressedRowMatrix b = csr(1, 3, {0, 2}, {0, 2}, {4, 5});
  CompressedRowMatrix out;
  const CompressedRowMatrix rows[] = {a, b};
  out.newsize(3, 3, 5);
  stackCsrRows(2, rows, out);
  EXPECT_EQ(ints(out.rowStart), (std::vector<int>{0, 1, 3, 5}));
  EXPECT_EQ(ints(out.colIndex), (std::vector<int>{1, 0, 1, 0, 2}));
  EXPECT_EQ(reals(out.values), (std::vector<double>{1, 2, 3, 4, 5}));
  out.newsize(3, 5, 5);
  stackCsrDiagonal(2, rows, out);
  EXPECT_EQ(ints(out.colIndex), (std::vector<int>{1, 0, 1, 2, 4}));
  const CompressedRowMatrix one = csr(1, 1, {0, 1}, {0}, {7});
  const CompressedRowMatrix ones[] = {one, one};
  out.newsize(2, 2, 2);
  stackCsrDiagonal(2, ones, out);
  EXPECT_EQ(ints(out.rowStart), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(ints(out.colIndex), (std::vector<int>{0, 1}));
  // Side by side; a piece without columns is skipped.
  const CompressedRowMatrix c = csr(2, 1, {0, 1, 1}, {0}, {9});
  const CompressedRowMatrix empty = csr(2, 0, {0, 0, 0}, {}, {});
  const CompressedRowMatrix join[] = {a, empty, c};
  out.newsize(2, 3, 4);
  joinCsrColumns(3, join, out);
  EXPECT_EQ(ints(out.rowStart), (std::vector<int>{0, 2, 4}));
  EXPECT_EQ(ints(out.colIndex), (std::vector<int>{1, 2, 0, 1}));
  EXPECT_EQ(reals(out.values), (std::vector<double>{1, 9, 2, 3}));
  const CompressedRowMatrix alone[] = {a, empty};
  out.newsize(2, 2, 3);
  joinCsrColumns(2, alone, out);
  EXPECT_EQ(ints(out.colIndex), ints(a.colIndex));
  EXPECT_EQ(reals(out.values), reals(a.values));
}

TEST(SolverPieces, IdentityAndSuperLUBlockSolver) {
  IdentityPre identity;
  MV_Vector_double in, out(3);
  EXPECT_EQ(identity.apply(in, out), 0);
  EXPECT_EQ(out.size, 0);
  MV_Vector_double v(2);
  v[0] = 1.5, v[1] = -2;
  EXPECT_EQ(identity.apply(v, out), 0);
  EXPECT_EQ(reals(out), reals(v));

  Exported A;
  SuperLUSolver slu;
  LinearSolver& solver = slu;
  ASSERT_EQ(solver.setup(A, {true, false, false}), 0);  // root default: setupMatrix
  EXPECT_EQ(slu.csrCopy.nnz, 7);
  MV_Vector_double b(3), x(3);
  b[0] = 6, b[1] = -8.5, b[2] = -3;  // A (1, -2, 0.5)
  ASSERT_EQ(solver.apply(b, x), 0);
  EXPECT_NEAR(x[0], 1, 1e-13);
  EXPECT_NEAR(x[1], -2, 1e-13);
  EXPECT_NEAR(x[2], 0.5, 1e-13);
  EXPECT_EQ(solver.getNumIterations(), 0);
  MV_Vector_double shortOut(2);
  EXPECT_NE(solver.apply(b, shortOut), 0);  // out must have the row count
}
