/*
 * Checks the small dense solver, the sparse pattern and the block buffers against values worked
 * out by hand or by a second route. The solver cases come from one table and run through the same
 * body, which compares status, console text and solution. The multi-column solve is instead held
 * against the single solve on the same matrix. The pattern and buffer tests read the raw arrays,
 * so they fix layout and ownership as well as contents.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/DenseBlockBuffer.h"
#include "core/Logger.h"
#include "core/SmallDenseSystem.h"
#include "core/SparsePattern.h"
#include "support/test_support.h"

namespace {
struct GaussCase {
  const char* what;
  int n;
  // Stored row by row: {2, 1, 4, 3} with right side {3, 7} means 2x + y = 3 and 4x + 3y = 7,
  // solved by (1, 1).
  std::vector<double> a, b;
  bool ok;
  std::vector<double> x;
};

class GaussSolve : public ::testing::TestWithParam<GaussCase> {};

TEST_P(GaussSolve, SolvesOrReportsTooSmallPivot) {
  const GaussCase c = GetParam();
  SmallDenseSystem sys(c.n);
  std::copy(c.a.begin(), c.a.end(), sys.matrix);
  std::copy(c.b.begin(), c.b.end(), sys.rhs);
  // The spare entry gives the solver real storage even when n is 0; the checks read only the first
  // n.
  std::vector<double> x(c.n + 1, -7.0);
  getLogger().consoleLevel = 3;
  testing::internal::CaptureStdout();
  const bool ok = sys.solve(x.data());
  const std::string out = testing::internal::GetCapturedStdout();
  // Restored before the first ASSERT, which leaves the body when it fails and would carry level 3
  // into later tests.
  getLogger().consoleLevel = 1;
  ASSERT_EQ(ok, c.ok) << c.what;
  if (ok) {
    EXPECT_EQ(out, "") << c.what;
    for (int i = 0; i < c.n; ++i) EXPECT_DOUBLE_EQ(x[i], c.x[i]) << c.what << " x" << i;
  } else {
    EXPECT_EQ(out, "Linear Solver FAILED... a zero pivot\n") << c.what;
  }
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Rows are not swapped: a first pivot of 1e-65 fails although the row below offers 1. The limit
// itself passes, so 1e-64 is still solved.
INSTANTIATE_TEST_SUITE_P(
    Table, GaussSolve,
    ::testing::Values(GaussCase{"2x2", 2, {2, 1, 4, 3}, {3, 7}, true, {1, 1}},
                      GaussCase{"3x3", 3, {4, -2, 1, -2, 4, -2, 1, -2, 4}, {11, -16, 17}, true, {1, -2, 3}},
                      GaussCase{"first pivot 1e-65", 2, {1e-65, 1, 1, 1}, {1, 2}, false, {}},
                      GaussCase{"first pivot exactly 1e-64", 2, {1e-64, 0, 0, 1}, {1e-64, 3}, true, {1, 3}},
                      GaussCase{"singular: last pivot zero", 2, {1, 2, 2, 4}, {3, 6}, false, {}},
                      GaussCase{"1x1 zero", 1, {0}, {1}, false, {}},
                      GaussCase{"1x1", 1, {2}, {5}, true, {2.5}},
                      GaussCase{"NaN pivot", 1, {kNaN}, {1}, false, {}},
                      GaussCase{"empty", 0, {}, {}, true, {}}));

// Several right sides in one elimination: each column's solution is the
// single solve's, bit for bit; a zero pivot fails the whole.
TEST(GaussSolveColumns, EachColumnAsItsOwnSolve) {
  const int n = 4, columns = 3;
  const std::vector<double> a = {4.1, -2.3, 1.7, 0.3, -2.2, 5.9, -2.1, 1.1, 1.3, -2.7, 6.3, -0.9, 0.7, 1.9, -1.3, 3.7};
  std::vector<double> b = {1.1, -0.3, 2.9, 0.2, -1.7, 0.4, 3.3, -2.9, 0.0, 0.0, -1.0, 0.0};
  std::vector<double> matrix = a, rhs = b, x(n * columns);
  ASSERT_EQ(gaussSolveColumns(matrix.data(), rhs.data(), x.data(), n, columns), 0);
  for (int q = 0; q < columns; ++q) {
    // Fresh copies for each column, since a solve may overwrite its matrix and right side.
    std::vector<double> m = a, r(b.begin() + q * n, b.begin() + (q + 1) * n), single(n);
    ASSERT_EQ(gaussSolve(m.data(), r.data(), single.data(), n), 0);
    for (int i = 0; i < n; ++i) EXPECT_EQ(x[q * n + i], single[i]) << "column " << q << " x" << i;
  }
  std::vector<double> singular = {1, 2, 2, 4}, two = {1, 2, 3, 4}, out(4);
  EXPECT_EQ(gaussSolveColumns(singular.data(), two.data(), out.data(), 2, 2), 1);
}

TEST(SparsePattern, FillFromOrderedPairs) {
  SparsePattern p;
  p.fill(4, {{0, 1}, {0, 3}, {2, 0}});
  // Row r owns the entries from rowStart[r] up to, not including, rowStart[r + 1]; for the empty
  // rows 1 and 3 the two are equal.
  EXPECT_EQ(std::vector<int>(p.rowStart, p.rowStart + 5), (std::vector<int>{0, 2, 2, 3, 3}));
  EXPECT_EQ(std::vector<int>(p.colIndex, p.colIndex + 3), (std::vector<int>{1, 3, 0}));
  p.fill(3, {});  // refill releases the old arrays
  EXPECT_EQ(std::vector<int>(p.rowStart, p.rowStart + 4), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(p.nnz, 0);
}

TEST(SparsePatternDeathTest, RowOutsideRangeIsRejected) {
  SparsePattern p;
  EXPECT_FATAL(p.fill(2, {{0, 0}, {2, 1}}), 1, "SparsePattern: row 2 is outside 0..1");
  EXPECT_FATAL(p.fill(2, {{-1, 0}}), 1, "SparsePattern: row -1 is outside 0..1");
}

TEST(DenseBlockBuffer, OneBufferPerKindWithOwnStorage) {
  std::vector<DenseBlockBuffer> buffers(1);
  allocateBlockBuffers(buffers, {{3, 4}, {2, 1}, {0, 5}});
  ASSERT_EQ(buffers.size(), 3u);
  EXPECT_EQ(buffers[0].rows, 3);
  EXPECT_EQ(buffers[0].cols, 4);
  // One int per row, but rows times cols values: 3 * 4 = 12, and 0 * 5 = 0 for the last kind.
  EXPECT_EQ(buffers[0].ints.count, 3);
  EXPECT_EQ(buffers[0].values.count, 12);
  EXPECT_EQ(buffers[1].values.count, 2);
  EXPECT_EQ(buffers[2].values.count, 0);
  buffers[1].ints[1] = 5;
  buffers[1].values[0] = 2.5;
  DenseBlockBuffer copy = buffers[1];
  EXPECT_NE(copy.ints.data, buffers[1].ints.data);
  EXPECT_EQ(copy.ints[1], 5);
  EXPECT_EQ(copy.values[0], 2.5);
}
}  // namespace
