/*
 * Checks the CSR building blocks by writing small matrices out in full and comparing row starts,
 * columns and values exactly. Pieces are stacked below one another, along the diagonal or side by
 * side, always into an output the caller has sized beforehand. A second group passes vectors
 * through the identity preconditioner and solves a 3 by 3 system with SuperLU from an exported
 * matrix. The last group builds the pressure pattern of a chain of cells, with wells kept as
 * unknowns or eliminated, and checks that a bad cell number is fatal.
 */
#include <gtest/gtest.h>

#include <vector>

#include "LinearSolvers/BlockMatrix.h"
#include "LinearSolvers/CsrKernels.h"
#include "LinearSolvers/LinearSolver.h"
#include "LinearSolvers/SuperLUSolver.h"
#include "core/CompressedRowMatrix.h"
#include "core/Logger.h"
#include "support/test_support.h"
#include "model/PerforationRecord.h"

namespace {
// Takes rows + 1 row starts, and as many column indices as values; the entry count comes from the
// values.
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
  // Does nothing, so the solution checked below can only come from the entries getCSR hands over.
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
  // The second piece's row starts {0, 2} move up by the 3 entries before them, giving 3 and 5.
  EXPECT_EQ(ints(out.rowStart), (std::vector<int>{0, 1, 3, 5}));
  EXPECT_EQ(ints(out.colIndex), (std::vector<int>{1, 0, 1, 0, 2}));
  EXPECT_EQ(reals(out.values), (std::vector<double>{1, 2, 3, 4, 5}));
  out.newsize(3, 5, 5);
  // Columns shift as well: the second piece's 0 and 2 land at 2 and 4, past the first piece's two
  // columns.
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
  // The last piece's column 0 becomes 2, since the empty piece adds no offset. Its second row
  // holds nothing, so row 1 keeps just the first piece's 2 and 3.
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
  // The output takes the input's size: it shrinks from 3 to 0 here and grows to 2 in the next
  // call.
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

namespace {
// Columns of row r of a pattern.
std::vector<int> rowOf(const CompressedRowMatrix& m, int r) {
  // Keeps the stored order, so the comparisons below also fix where the diagonal stands.
  return std::vector<int>(m.colIndex.data + m.rowStart[r], m.colIndex.data + m.rowStart[r + 1]);
}

// A chain 0-1-...-(n-1) as adjacency without diagonal.
void chain(int n, std::vector<int>& ptr, std::vector<int>& cols) {
  // For n = 3 this gives ptr {0, 1, 3, 4} and cols {1, 0, 2, 1}; the end cells have one neighbour.
  ptr.assign(1, 0);
  cols.clear();
  for (int i = 0; i < n; ++i) {
    if (i > 0) cols.push_back(i - 1);
    if (i < n - 1) cols.push_back(i + 1);
    ptr.push_back(static_cast<int>(cols.size()));
  }
}

PerforationRecord well(std::vector<int> cells) {
  PerforationRecord w;
  // The count must be read before the move below empties the argument.
  w.perforationCount = static_cast<int>(cells.size());
  w.cells = std::move(cells);
  return w;
}
}  // namespace

TEST(CsrKernels, PressurePatternWithWellsAsUnknownsOrEliminated) {
  std::vector<int> ptr, cols;
  chain(7, ptr, cols);
  const std::vector<PerforationRecord> wells{well({2, 5})};
  CompressedRowMatrix a;
  // The well becomes row 7, after the 7 cells. Each row starts with its diagonal, and a perforated
  // cell's row ends with the well's column.
  buildBlockIndex(a, ptr.data(), cols.data(), 7, wells, false);
  ASSERT_EQ(a.nRows, 8);
  EXPECT_EQ(rowOf(a, 7), (std::vector<int>{7, 2, 5}));
  EXPECT_EQ(rowOf(a, 2), (std::vector<int>{2, 1, 3, 7}));
  EXPECT_EQ(rowOf(a, 5), (std::vector<int>{5, 4, 6, 7}));
  EXPECT_EQ(rowOf(a, 0), (std::vector<int>{0, 1}));

  CompressedRowMatrix e;
  // Without a well row, cells 2 and 5 couple directly, and the new column is merged in ascending
  // order behind the diagonal.
  buildBlockIndex(e, ptr.data(), cols.data(), 7, wells, true);
  ASSERT_EQ(e.nRows, 7);
  EXPECT_EQ(rowOf(e, 2), (std::vector<int>{2, 1, 3, 5}));
  EXPECT_EQ(rowOf(e, 5), (std::vector<int>{5, 2, 4, 6}));
  EXPECT_EQ(rowOf(e, 3), (std::vector<int>{3, 2, 4}));
  EXPECT_EQ(e.nnz, 2 * 2 + 5 * 3 + 2);  // chain rows plus one coupling each for cells 2 and 5

  // A cell shared by two eliminated wells couples to the cells of both, once
  // each; a co-perforated neighbour is not written twice.
  const std::vector<PerforationRecord> shared{well({1, 2, 4}), well({2, 6})};
  CompressedRowMatrix s;
  // Cell 2 gets 1 and 4 from the first well and 6 from the second; its chain neighbour 1 appears
  // once.
  buildBlockIndex(s, ptr.data(), cols.data(), 7, shared, true);
  EXPECT_EQ(rowOf(s, 2), (std::vector<int>{2, 1, 3, 4, 6}));
  EXPECT_EQ(rowOf(s, 1), (std::vector<int>{1, 0, 2, 4}));
  EXPECT_EQ(rowOf(s, 6), (std::vector<int>{6, 2, 5}));
}

TEST(CsrKernelsDeathTest, PerforatedCellOutsideTheGrid) {
  std::vector<int> ptr, cols;
  chain(3, ptr, cols);
  CompressedRowMatrix m;
  // Cells run from 0 to 2, so 3 is the first invalid number; with the well kept as an unknown it
  // would also be the well's own row.
  EXPECT_FATAL(buildBlockIndex(m, ptr.data(), cols.data(), 3, {well({1, 3})}, false), 1,
               "buildBlockIndex: perforated cell 3 is outside the grid");
}
