/*
 * Checks the inversion and multiplication kernels for small dense blocks, the shared scratch
 * buffer and the block CSR pattern against results worked out by hand or by plain loops. Blocks
 * are column-major, entry (r, c) at r + c * ld, except for the scaled product, which is row-major.
 * A plain Gauss-Jordan routine serves as the reference for the kernels, first for the pivots and
 * then for every bit of the result. Failed inversions write a dump into the working directory, so
 * tests that provoke them through invertSmallBlock run inside inTempDir.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <vector>

#include "LinearSolvers/BlockCSRStorage.h"
#include "LinearSolvers/BlockMatrix.h"
#include "core/DenseBlockKernels.h"
#include "core/Logger.h"
#include "linear_test_support.h"
#include "support/test_support.h"

using lineartest::inTempDir;

TEST(InvertSmallBlock, InvertsInPlaceWithLeadingDimension) {
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  for (int n : {1, 2, 3, 5, 8}) {
    // Two spare rows below each column show whether the kernel steps by ld rather than by n.
    const int ld = n + 2;
    std::vector<double> a(ld * n), inv;
    for (double& v : a) v = d(gen);
    inv = a;
    std::vector<int> piv(2 * n);
    ASSERT_TRUE(invertSmallBlock(n, inv.data(), ld, piv.data()));
    for (int r = 0; r < n; ++r)
      for (int c = 0; c < n; ++c) {
        double s = 0;
        // Multiplies the untouched copy by the inverse; the result must be the identity up to
        // rounding.
        for (int k = 0; k < n; ++k) s += a[r + k * ld] * inv[k + c * ld];
        EXPECT_NEAR(s, r == c ? 1.0 : 0.0, 1e-10) << n;
      }
    for (int c = 0; c < n; ++c)  // rows beyond n untouched
      for (int r = n; r < ld; ++r) EXPECT_EQ(inv[r + c * ld], a[r + c * ld]);
  }
}

// Gauss-Jordan exchange with complete pivoting written out plainly, one
// entry at a time: the fixed-size kernels must give its bits.
static bool plainGaussJordan(int n, double* A, int ld, int* piv) {
  auto at = [A, ld](int r, int c) -> double& { return A[r + c * ld]; };
  for (int i = 0; i < n; ++i) {
    // Starting from 0 with a strict comparison settles the special cases: a tie keeps the entry
    // met first, column by column, and a NaN compares false. If only zeros and NaNs remain, best
    // stays 0 and the block is refused.
    double best = 0.0;
    int pc = i, pr = i;
    for (int c = i; c < n; ++c)
      for (int r = i; r < n; ++r)
        if (std::fabs(at(r, c)) > best) best = std::fabs(at(r, c)), pc = c, pr = r;
    // The first n entries of piv hold the column exchanges, the last n the row exchanges, so piv
    // needs 2 * n places.
    piv[i] = pc;
    piv[n + i] = pr;
    // The threshold is absolute, not relative to the block: a pivot is refused once adding it to
    // 1.0 changes nothing. By then earlier steps have already overwritten A.
    if (best + 1.0 == 1.0) return false;
    // Whole columns and rows are exchanged, finished ones included, because those already hold
    // parts of the inverse.
    for (int r = 0; r < n; ++r) std::swap(at(r, i), at(r, pc));
    for (int c = 0; c < n; ++c) std::swap(at(i, c), at(pr, c));
    const double inv = 1.0 / at(i, i);
    // The order matters: the update of the other entries needs the pivot column already scaled but
    // the pivot row still unscaled, so the row comes last. For [2 1; 1 1] the first step gives
    // [0.5 -0.5; 0.5 0.5] and the second [1 -1; -1 2], the inverse.
    at(i, i) = inv;
    for (int r = 0; r < n; ++r)
      if (r != i) at(r, i) *= inv;
    for (int k = 0; k < n; ++k)
      for (int r = 0; r < n; ++r)
        if (k != i && r != i) at(r, k) -= at(r, i) * at(i, k);
    for (int k = 0; k < n; ++k)
      if (k != i) at(i, k) = -at(i, k) * inv;
  }
  // Exchanges are undone last to first with their roles swapped: a row exchange of the block is a
  // column exchange of its inverse, and the other way round.
  for (int j = n - 1; j >= 0; --j) {
    for (int r = 0; r < n; ++r) std::swap(at(r, j), at(r, piv[n + j]));
    for (int c = 0; c < n; ++c) std::swap(at(j, c), at(piv[j], c));
  }
  return true;
}

TEST(InvertSmallBlock, SameBitsAsPlainGaussJordan) {
  // Blocks that need row and column exchanges, with ties of magnitude and
  // zeros (first largest entry wins), or a NaN (never taken as the pivot),
  // every fixed size and a runtime one.
  std::mt19937 gen(11);
  std::uniform_int_distribution<int> pick(-4, 4);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  for (int n = 1; n <= 9; ++n)
    for (int trial = 0; trial < 200; ++trial) {
      // Odd trials get one padding row of 7.0, which the bitwise comparisons below cover too.
      const int ld = n + trial % 2;
      std::vector<double> a(ld * n, 7.0);
      // Every third trial draws multiples of 0.25 from -1 to 1, which makes equal magnitudes,
      // zeros and singular blocks likely.
      for (int c = 0; c < n; ++c)
        for (int r = 0; r < n; ++r) a[r + c * ld] = trial % 3 == 0 ? pick(gen) * 0.25 : d(gen);
      const bool withNaN = trial % 7 == 6;
      // Moves the NaN around the block: trial 20 with n = 3 puts it at row 20 / 7 % 3 = 2, column
      // 20 / 3 % 3 = 0.
      if (withNaN) a[trial / 7 % n + (trial / 3 % n) * ld] = std::nan("");
      std::vector<double> ref = a, got = a;
      std::vector<int> pivRef(2 * n), pivGot(2 * n);
      const bool okRef = plainGaussJordan(n, ref.data(), ld, pivRef.data());
      ASSERT_EQ(tryInvertSmallBlock(n, got.data(), ld, pivGot.data()), okRef) << n << " " << trial;
      if (!okRef) {
        // A failed block is left as the general kernel leaves it.
        std::vector<double> general = a;
        std::vector<int> pivGeneral(2 * n);
        ASSERT_FALSE((blockkernel::invert<int, false>(n, general.data(), ld, pivGeneral.data())));
        // For a block with a NaN only the refusal is checked, not the bits left behind.
        for (size_t e = 0; e < a.size() && !withNaN; ++e)
          ASSERT_EQ(std::memcmp(&general[e], &got[e], sizeof(double)), 0) << n << " " << trial << " " << e;
        continue;
      }
      ASSERT_EQ(pivRef, pivGot) << n << " " << trial;
      if (withNaN) continue;  // the values past it are NaNs
      // Comparing bytes also tells -0.0 from 0.0, which == would not.
      for (size_t e = 0; e < a.size(); ++e)
        ASSERT_EQ(std::memcmp(&ref[e], &got[e], sizeof(double)), 0) << n << " " << trial << " " << e;
    }
}

TEST(InvertSmallBlock, IdentityPermutationAndThreshold) {
  std::vector<int> piv(6);
  double id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  ASSERT_TRUE(invertSmallBlock(3, id, 3, piv.data()));
  // Vector equality treats -0.0 as 0.0, so the sign of a zero does not matter here.
  EXPECT_EQ(std::vector<double>(id, id + 9), (std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
  // column-major permutation: P(1,0) = P(2,1) = P(0,2) = 1
  double p[9] = {0, 1, 0, 0, 0, 1, 1, 0, 0};
  ASSERT_TRUE(invertDenseBlock(3, p, 3, piv.data()));
  // The inverse of a permutation is its transpose, hence ones at (2,0), (0,1) and (1,2).
  EXPECT_EQ(std::vector<double>(p, p + 9), (std::vector<double>{0, 0, 1, 1, 0, 0, 0, 1, 0}));
  // The two values lie on either side of the pivot threshold: 1.0 + 1e-15 differs from 1.0, while
  // 1.0 + 1e-17 rounds back to it.
  double tiny = 1e-15;
  EXPECT_TRUE(invertSmallBlock(1, &tiny, 1, piv.data()));
  EXPECT_DOUBLE_EQ(tiny, 1e15);
  inTempDir("tiny", [&] {
    double tooTiny = 1e-17;
    EXPECT_FALSE(invertSmallBlock(1, &tooTiny, 1, piv.data()));
  });
}

TEST(InvertSmallBlock, SingularBlockIsDumpedAndReportedAtLevel3) {
  inTempDir("singular", [] {
    Logger& lg = getLogger();
    // The logger is shared by the whole process, so its level is put back at the end.
    const int saved = lg.consoleLevel;
    std::vector<int> piv(6);
    double s[9] = {1, 2, 3, 2, 4, 6, 0, 1, 1};  // column 1 = 2 x column 0
    // At level 2 the failure is silent on the console, yet the dump is still written.
    lg.consoleLevel = 2;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(invertSmallBlock(3, s, 3, piv.data()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    std::istringstream dump(testsupport::readFile("small_mat.out"));
    std::string line;
    int lines = 0;
    while (std::getline(dump, line)) {
      std::istringstream row(line);
      double v;
      int count = 0;
      while (row >> v) ++count;
      EXPECT_EQ(count, 3);
      ++lines;
    }
    EXPECT_EQ(lines, 3);
    lg.consoleLevel = 3;
    double s2[4] = {0, 0, 0, 0};
    testing::internal::CaptureStdout();
    EXPECT_FALSE(invertSmallBlock(2, s2, 2, piv.data()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Matrix D can't be inversed ----\n");
    EXPECT_EQ(testsupport::readFile("small_mat.out"), "0   0   \n0   0   \n");  // replaced
    lg.consoleLevel = saved;
  });
}

TEST(DenseKernels, ProductsAgreeWithReference) {
  // A: 2x3 in ld 3, B: 3x3 in ld 4, column-major.
  const int m = 2, k = 3;
  // The 9s are padding below the used rows; a kernel that ignored ld would pull them into its
  // sums.
  std::vector<double> A{1, 2, 9, 3, 4, 9, 5, 6, 9};
  std::vector<double> B{1, 0, 2, 9, 0, 1, 1, 9, 3, 1, 0, 9};
  auto ref = [&](int r, int c) {
    double s = 0;
    for (int l = 0; l < k; ++l) s += A[r + l * 3] * B[l + c * 4];
    return s;
  };
  // Starting from 1.0 shows that the product overwrites its target, while the subtraction below
  // starts from 10.0 and must keep it.
  std::vector<double> C(2 * 3, 1.0);
  blockMatMul(m, 3, k, C.data(), 2, A.data(), 3, B.data(), 4);
  for (int r = 0; r < m; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(C[r + c * 2], ref(r, c));
  std::vector<double> D(6, 10.0);
  blockMatMulSub(m, 3, k, D.data(), 2, A.data(), 3, B.data(), 4);
  for (int r = 0; r < m; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(D[r + c * 2], 10.0 - ref(r, c));
  std::vector<double> A2 = A, W(6);
  // The left factor is replaced by the product, with W as work space for its m x 3 entries.
  blockMatMulSet(m, 3, A2.data(), 3, B.data(), 4, W.data());
  for (int r = 0; r < m; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(A2[r + c * 3], ref(r, c));
  // B2 (2x3, ld 2) := S (2x2) B2
  std::vector<double> S{1, 2, 3, 4}, B2{1, 0, 0, 1, 1, 1}, W2(6);
  blockMatMulSet2(2, 3, S.data(), 2, B2.data(), 2, W2.data());
  EXPECT_EQ(B2, (std::vector<double>{1, 2, 3, 4, 4, 6}));
  std::vector<double> x{1, 1, 1}, y{0, 0};
  blockMatVecAdd(m, k, y.data(), A.data(), 3, x.data());
  EXPECT_EQ(y, (std::vector<double>{9, 12}));
  blockMatVecSub(m, k, y.data(), A.data(), 3, x.data());
  EXPECT_EQ(y, (std::vector<double>{0, 0}));
  // row-major: [1 2; 3 4] x [1 0; 0 1] scaled by -1
  double ra[4] = {1, 2, 3, 4}, rb[4] = {1, 0, 0, 1}, rc[4] = {7, 7, 7, 7};
  blockMatMulScaled(2, 2, 2, -1.0, rc, ra, rb);
  EXPECT_EQ(std::vector<double>(rc, rc + 4), (std::vector<double>{-1, -2, -3, -4}));
}

TEST(BlockScratch, AreasAreCutFromOneBuffer) {
  allocateBlockScratch(5, 3);
  BlockScratch& s = blockScratch();
  // For sizes 5 and 3 the areas take 25 + 5 + 3 * 2 + 2 * 2 = 40 doubles, which is 5 * (2 * 5 - 3
  // + 1).
  EXPECT_EQ(s.buffer.size(), 5u * (2 * 5 - 3 + 1));
  EXPECT_EQ(s.vector, s.work + 25);
  EXPECT_EQ(s.primSec, s.vector + 5);
  EXPECT_EQ(s.secSec, s.primSec + 6);
  EXPECT_EQ(s.secSec + 4, s.buffer.data() + s.buffer.size());
  EXPECT_EQ(s.pivotBuffer.size(), 10u);
  releaseBlockScratch();
  EXPECT_EQ(blockScratch().work, nullptr);
  EXPECT_STREQ(matTypeName(WRAPPER_BLOCK), "BlockMatrixWrapper");
  EXPECT_STREQ(matTypeName(SYSMAT), "SysMatwrapper");
  EXPECT_STREQ(matTypeName(CSR_BLOCK), "CSRBlock");
}

TEST(BlockCSRStorage, PatternAndRowExtraction) {
  // chain 0-1-2-3 with an extra link 1-3
  const int adjPtr[] = {0, 1, 4, 6, 8};
  const int adjCols[] = {1, 0, 2, 3, 1, 3, 1, 2};
  BlockCSRStorage st;
  std::vector<int> pos;
  buildBlockCsrPattern(st, pos, adjPtr, adjCols, 4, 3);
  // Four diagonal blocks plus eight directed connections.
  EXPECT_EQ(st.nnzBlocks, 12);
  EXPECT_EQ(std::vector<int>(st.rowPtr, st.rowPtr + 5), (std::vector<int>{0, 2, 6, 9, 12}));
  EXPECT_EQ(std::vector<int>(st.colInd, st.colInd + 12),
            (std::vector<int>{0, 1, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3}));
  // pos lists the diagonal block of each cell first, then one block per connection, numbered as in
  // adjCols; hence the offset of 4.
  EXPECT_EQ(pos[1], 3);      // diagonal of cell 1
  EXPECT_EQ(pos[4 + 1], 2);  // connection 1 (cell 1 -> 0)
  EXPECT_EQ(pos[4 + 3], 5);  // connection 3 (cell 1 -> 3)
  std::vector<double> values(12 * 9);
  for (int k = 0; k < 12; ++k) st.blocks[k] = values.data() + 9 * k;
  // The vector above owns the numbers, so the storage must not free them.
  st.ownsValues = false;
  int sizes[2] = {3, 3}, offsets[2] = {0, 3};
  // Keeps only the columns that are also selected rows and renumbers them: 1 becomes 0, 3 becomes
  // 1, and column 2 drops out. The blocks are shared by pointer, so the values must outlive the
  // extract.
  auto sub = BlockCSRStorage::extractRows(st, {1, 3}, sizes, offsets);
  EXPECT_EQ(sub->nRows, 2);
  EXPECT_EQ(std::vector<int>(sub->rowPtr, sub->rowPtr + 3), (std::vector<int>{0, 2, 4}));
  EXPECT_EQ(std::vector<int>(sub->colInd, sub->colInd + 4), (std::vector<int>{0, 1, 0, 1}));
  EXPECT_EQ(sub->blocks[1], st.blocks[5]);  // source row 1, column 3
  EXPECT_FALSE(sub->ownsValues);
  EXPECT_EQ(sub->blockSizes, sizes);
}
