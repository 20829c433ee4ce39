#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "LinearSolvers/AMGPre.h"
#include "LinearSolvers/AMGSolver.h"
#include "LinearSolvers/BlockMatrix.h"
#include "LinearSolvers/SAMGPre.h"
#include "LinearSolvers/SAMGSolver.h"
#include "LinearSolvers/SubRRBlk.h"
#include "block_fixture.h"
#include "core/CompressedRowMatrix.h"
#include "core/Statistics.h"
#include "linear_test_support.h"

using blockfixture::Dense;

namespace {
// Compressed rows of a dense matrix, the diagonal first in every row, zeros
// dropped (the diagonal always kept).
CompressedRowMatrix csrOf(const Dense& D) {
  const int n = static_cast<int>(D.size());
  int nnz = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) nnz += (i == j || D[i][j] != 0.0);
  CompressedRowMatrix A;
  A.newsize(n, n, nnz);
  int e = 0;
  for (int i = 0; i < n; ++i) {
    A.rowStart[i] = e;
    A.colIndex[e] = i;
    A.values[e++] = D[i][i];
    for (int j = 0; j < n; ++j)
      if (j != i && D[i][j] != 0.0) {
        A.colIndex[e] = j;
        A.values[e++] = D[i][j];
      }
  }
  A.rowStart[n] = e;
  return A;
}

// n x n anisotropic 2-D Laplacian plus a shift: a pressure-like system.
Dense laplacian(int nx, int ny, double shift) {
  const int n = nx * ny;
  Dense D(n, std::vector<double>(n, 0.0));
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      const int c = j * nx + i;
      D[c][c] = shift;
      auto link = [&](int f, double t) {
        D[c][f] -= t;
        D[c][c] += t;
      };
      if (i > 0) link(c - 1, 1.0);
      if (i + 1 < nx) link(c + 1, 1.0);
      if (j > 0) link(c - nx, 0.3);
      if (j + 1 < ny) link(c + nx, 0.3);
    }
  return D;
}

std::vector<double> rhsOf(int n) {
  std::vector<double> b(n);
  for (int i = 0; i < n; ++i) b[i] = std::sin(0.3 * i) + 0.5;
  return b;
}

double maxError(const MV_Vector_double& x, const std::vector<double>& ref) {
  double e = 0.0;
  for (size_t i = 0; i < ref.size(); ++i) e = std::max(e, std::fabs(x[static_cast<int>(i)] - ref[i]));
  return e;
}

MV_Vector_double vectorOf(const std::vector<double>& v) { return MV_Vector_double(v.data(), static_cast<int>(v.size())); }
}  // namespace

TEST(AMGPre, CycleCodes) {
  struct Case {
    double tolerance;
    int iterations, cycleType, code;
  };
  for (const Case& c : {Case{0.0, 1, 1, 10101}, Case{1e-3, 1, 1, 10201}, Case{0.0, 3, 2, 20103}}) {
    AMGPre pre(10, 30);
    pre.setReal(PARAM_TOLERANCE, c.tolerance);
    pre.setInt(PARAM_MAX_ITERATIONS, c.iterations);
    pre.setInt(PARAM_CYCLE_TYPE, c.cycleType);
    EXPECT_EQ(pre.cycleCode(), c.code);
  }
}

// Rows with a negative diagonal are negated with their right-hand side, row 0
// is doubled: the solution is that of the system passed in. The arrays, sized
// for 4 rows, grow to the 150-row system.
TEST(AMGPre, SignChangesAndGrowthKeepTheSolution) {
  Dense D = laplacian(15, 10, 0.01);
  std::vector<double> b = rhsOf(150);
  const std::vector<double> x = blockfixture::solveDense(D, b);
  for (int r : {3, 77}) {
    for (double& v : D[r]) v = -v;
    b[r] = -b[r];
  }
  AMGPre pre(4, 10);
  pre.setReal(PARAM_TOLERANCE, 1e-12);
  pre.setInt(PARAM_MAX_ITERATIONS, 60);
  ASSERT_EQ(pre.setupCSR(csrOf(D)), 0);
  EXPECT_EQ(pre.args.flippedCount, 2);
  EXPECT_EQ(pre.args.ISWTCH, 4);
  MV_Vector_double out;
  ASSERT_EQ(pre.apply(vectorOf(b), out), 0);
  EXPECT_EQ(out.size, 150);
  EXPECT_LT(maxError(out, x), 1e-8);
  EXPECT_EQ(pre.args.ISWTCH, 3);
  ASSERT_EQ(pre.apply(vectorOf(b), out), 0);  // the kept hierarchy
  EXPECT_LT(maxError(out, x), 1e-8);
}

// The detected matrix code, after row 0 is doubled.
TEST(AMGPre, DetectedMatrixCode) {
  Dense coupled = laplacian(4, 3, 0.5);
  Dense decoupled = coupled;
  for (int j = 1; j < 12; ++j) decoupled[0][j] = decoupled[j][0] = 0.0;
  Dense zeroSums = laplacian(4, 3, 0.0);
  struct Case {
    const char* name;
    const Dense& D;
    int code;
  };
  for (const Case& c : {Case{"symmetric, row 0 coupled", coupled, 22}, Case{"row 0 decoupled", decoupled, 12},
                        Case{"zero row sums", zeroSums, 21}}) {
    SCOPED_TRACE(c.name);
    AMGPre pre(12, 60);
    pre.setFlag(PARAM_DETECT_MATRIX_TYPE, true);
    pre.setupCSR(csrOf(c.D));
    EXPECT_EQ(pre.args.MATRIX, c.code);
  }
}

// A zero diagonal is negated (it stays zero) and the routine refuses the
// matrix: the message, a zero correction, then silence until the next set-up.
TEST(AMGPre, ErrorGivesZeroCorrections) {
  Dense D = laplacian(4, 4, 0.1);
  D[5][5] = 0.0;
  AMGPre pre(16, 80);
  pre.setupCSR(csrOf(D));
  EXPECT_EQ(pre.args.flippedCount, 1);
  MV_Vector_double out(16);
  for (int i = 0; i < 16; ++i) out[i] = 7.0;
  testing::internal::CaptureStdout();
  pre.apply(vectorOf(rhsOf(16)), out);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[ERROR in AMG, 3] ");
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], 0.0);
  EXPECT_EQ(pre.args.ISWTCH, 0);
  for (int i = 0; i < 16; ++i) out[i] = 7.0;
  testing::internal::CaptureStdout();
  pre.apply(vectorOf(rhsOf(16)), out);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], 0.0);
}

// The hierarchy built at the set-up (the CPR builds it before its block ILU)
// serves the applications as one built in the first would, to the bit, and
// counts no application; a refused matrix reports at the set-up and the
// applications give zero corrections silently.
TEST(AMGPre, HierarchyBuiltAtTheSetUpGivesTheBitsOfOneBuiltInTheApplication) {
  Dense D = laplacian(15, 10, 0.01);
  for (double& v : D[40]) v = -v;  // a flipped row
  const MV_Vector_double b = vectorOf(rhsOf(150));
  AMGPre lazy(150, 700), early(150, 700);
  ASSERT_EQ(lazy.setupCSR(csrOf(D)), 0);
  ASSERT_EQ(early.setupCSR(csrOf(D)), 0);
  early.buildHierarchy();
  EXPECT_EQ(early.args.ISWTCH, 3);
  EXPECT_EQ(early.applications, 0);
  for (int pass = 0; pass < 2; ++pass) {
    MV_Vector_double x, y;
    ASSERT_EQ(lazy.apply(b, x), 0);
    ASSERT_EQ(early.apply(b, y), 0);
    ASSERT_EQ(x.size, 150);
    for (int i = 0; i < 150; ++i) ASSERT_EQ(x[i], y[i]) << "pass " << pass << " at " << i;
  }
  EXPECT_EQ(early.applications, lazy.applications);

  D[5][5] = 0.0;
  ASSERT_EQ(early.setupCSR(csrOf(D)), 0);
  testing::internal::CaptureStdout();
  early.buildHierarchy();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[ERROR in AMG, 3] ");
  MV_Vector_double out(150);
  for (int i = 0; i < 150; ++i) out[i] = 7.0;
  testing::internal::CaptureStdout();
  early.apply(b, out);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  for (int i = 0; i < 150; ++i) EXPECT_EQ(out[i], 0.0);
}

// The mechanics stage sizes the multigrid's storage to the count the block
// keeps before it writes its rows: the count must be what it then writes,
// exact zeros and tiny entries dropped, every row's diagonal slot kept.
TEST(SubRRBlk, CountsTheDiagonalFirstRowsItWrites) {
  const int n = 6;
  blockfixture::System sys;
  std::vector<std::pair<int, int>> pairs;
  for (int i = 0; i + 1 < n; ++i) pairs.push_back({i, i + 1});
  sys.addGroup(n, 3, 3, CellAdjacency::fromPairs(n, pairs), {3});
  sys.fill(5);
  std::vector<double> full(sys.rows, 0.0), reduced(sys.rows, 0.0);
  SubRRBlk block(n, 3, 3, nullptr, nullptr, sys.groups[0].adjacency, 0, full.data(), reduced.data(),
                 sys.groups[0].unknowns);
  ResidualView& v = residualView();
  v.residual = &sys.residual[0];
  v.fullVectorBase = full.data();
  block.updateSize();
  block.assemble(sys.residual);
  block.reduceImplicitLevel();
  const int rows = block.nRows;
  const int all = block.countDiagonalFirst();
  block.offDiagonal(0)[1] = 0.0;
  block.offDiagonal(1)[4] = 1e-17;
  block.offDiagonal(2)[8] = -1e-17;
  block.offDiagonal(3)[0] = 2e-16;  // kept
  const int counted = block.countDiagonalFirst();
  EXPECT_EQ(counted, all - 3);
  std::vector<int> IA(rows + 1), JA(static_cast<size_t>(counted));
  std::vector<double> A(static_cast<size_t>(counted));
  EXPECT_EQ(block.getDiagonalFirst(IA.data(), JA.data(), A.data()), counted);
  EXPECT_EQ(IA[rows] - 1, counted);
}

// Tiny entries dropped (|a| <= 1e-16), one just above kept; a zero diagonal
// keeps its sign, a negative one is flipped; solved to the dense solution.
TEST(AMGSolver, ConversionAndSolve) {
  Dense D = laplacian(6, 5, 0.2);
  D[2][9] = 1e-16;
  D[4][11] = 1.5e-16;
  std::vector<double> b = rhsOf(30);
  const std::vector<double> x = blockfixture::solveDense(D, b);
  for (double& v : D[7]) v = -v;
  b[7] = -b[7];
  AMGSolver solver;
  const CompressedRowMatrix A = csrOf(D);
  ASSERT_EQ(solver.setupCSR(A), 0);
  EXPECT_EQ(solver.args.nonZeros, A.nnz - 1);
  EXPECT_EQ(solver.args.flippedCount, 1);
  MV_Vector_double out;
  solver.apply(vectorOf(b), out);
  EXPECT_LT(maxError(out, x), 1e-9);

  Dense Z = laplacian(2, 2, 0.2);
  Z[1][1] = 0.0;
  AMGSolver zero;
  zero.setupCSR(csrOf(Z));
  EXPECT_EQ(zero.args.flippedCount, 0);
}

// A block handing out the compressed rows of a dense matrix it holds.
class StageDenseBlock : public BlockMatrix {
 public:
  explicit StageDenseBlock(const Dense& d) : BlockMatrix(SUBRRJ), D(d) { nRows = nCols = static_cast<int>(d.size()); }
  void multiply(const MV_Vector_double& x, MV_Vector_double& y) override {
    for (int i = 0; i < nRows; ++i)
      for (int j = 0; j < nCols; ++j) y[i] += D[i][j] * x[j];
  }
  void getCSR(CompressedRowMatrix& out, bool resize) override {
    ++exports;
    const CompressedRowMatrix A = csrOf(D);
    if (resize) out.newsize(A.nRows, A.nCols, A.nnz);
    for (int i = 0; i <= A.nRows; ++i) out.rowStart[i] = A.rowStart[i];
    for (int k = 0; k < A.nnz; ++k) {
      out.colIndex[k] = A.colIndex[k];
      out.values[k] = A.values[k];
    }
  }
  uint64_t valueDigest() const override { return digest; }
  Dense D;
  uint64_t digest = 0;  // none by default: every set-up exports the rows
  int exports = 0;
};

// Inside a GMRES the mechanics stage is one V-cycle, a fixed linear map: it
// reduces the residual without solving, and a matrix scaled by 2 on the same
// pattern halves its answer (the compressed rows kept between set-ups take
// the new values).
TEST(AMGSolver, InnerStageIsOneCycleOnTheLatestValues) {
  const int n = 120;  // above the coarsest level's size: a real cycle
  Dense D = laplacian(12, 10, 0.2);
  const std::vector<double> b = rhsOf(n);
  const std::vector<double> x = blockfixture::solveDense(D, b);
  StageDenseBlock block(D);
  AMGSolver inner(1e-4);
  ASSERT_EQ(inner.setupMatrix(block), 0);
  MV_Vector_double once, twice;
  inner.apply(vectorOf(b), once);
  const double err = maxError(once, x);
  EXPECT_GT(err, 1e-6);
  double scale = 0.0;
  for (double v : x) scale = std::max(scale, std::fabs(v));
  EXPECT_LT(err, 0.9 * scale);
  for (auto& row : block.D)
    for (double& v : row) v *= 2.0;
  ASSERT_EQ(inner.setupMatrix(block), 0);
  inner.apply(vectorOf(b), twice);
  for (int i = 0; i < n; ++i) EXPECT_NEAR(twice[i], 0.5 * once[i], 1e-12 * scale) << i;
}

// A block whose digest holds keeps the inner stage's set-up without being
// exported again; a new digest brings the new values in. Alone, the solver
// sets up from the rows every time.
TEST(AMGSolver, InnerStageKeepsItsSetUpWhileTheDigestHolds) {
  const int n = 120;
  StageDenseBlock block(laplacian(12, 10, 0.2));
  block.digest = 7;
  const std::vector<double> b = rhsOf(n);
  AMGSolver inner(1e-4);
  MV_Vector_double once, again, twice;
  ASSERT_EQ(inner.setupMatrix(block), 0);
  inner.apply(vectorOf(b), once);
  ASSERT_EQ(inner.setupMatrix(block), 0);
  EXPECT_EQ(block.exports, 1);
  inner.apply(vectorOf(b), again);
  for (int i = 0; i < n; ++i) EXPECT_EQ(again[i], once[i]) << i;
  // Its caller clears nothing first: every entry is written, those past the
  // matrix's rows made zero.
  ASSERT_TRUE(inner.writesWholeOutput());
  std::vector<double> held(n + 3, std::nan(""));
  MV_Vector_double view(held.data(), n + 3, mvReference);
  inner.apply(vectorOf(b), view);
  for (int i = 0; i < n + 3; ++i) EXPECT_EQ(held[i], i < n ? once[i] : 0.0) << i;
  for (auto& row : block.D)
    for (double& v : row) v *= 2.0;
  block.digest = 8;
  ASSERT_EQ(inner.setupMatrix(block), 0);
  EXPECT_EQ(block.exports, 2);
  inner.apply(vectorOf(b), twice);
  for (int i = 0; i < n; ++i) EXPECT_NEAR(twice[i], 0.5 * once[i], 1e-12 * std::fabs(once[i]) + 1e-14) << i;

  AMGSolver alone;
  ASSERT_EQ(alone.setupMatrix(block), 0);
  ASSERT_EQ(alone.setupMatrix(block), 0);
  EXPECT_EQ(block.exports, 4);
}

// Given a tolerance, the inner stage takes GMRES steps on the block until
// its residual is below that fraction of the right-hand side, well past one
// cycle's; every entry of a longer output written. Tolerance 0 is one cycle
// again, bit for bit.
TEST(AMGSolver, InnerStageSolvesToAToleranceWhenGivenOne) {
  const int n = 120;
  StageDenseBlock block(laplacian(12, 10, 0.2));
  const std::vector<double> b = rhsOf(n);
  auto relativeResidual = [&](const MV_Vector_double& x) {
    double rr = 0.0, bb = 0.0;
    for (int i = 0; i < n; ++i) {
      double r = b[i];
      for (int j = 0; j < n; ++j) r -= block.D[i][j] * x[j];
      rr += r * r;
      bb += b[i] * b[i];
    }
    return std::sqrt(rr / bb);
  };
  AMGSolver inner(1e-4);
  ASSERT_EQ(inner.setupMatrix(block), 0);
  MV_Vector_double once, again;
  inner.apply(vectorOf(b), once);
  const double cycle = relativeResidual(once);
  ASSERT_GT(cycle, 1e-2);
  for (double tolerance : {1e-2, 1e-5}) {
    inner.setReal(PARAM_TOLERANCE, tolerance);
    std::vector<double> held(n + 3, std::nan(""));
    MV_Vector_double view(held.data(), n + 3, mvReference);
    inner.apply(vectorOf(b), view);
    MV_Vector_double solved(held.data(), n);
    EXPECT_LT(relativeResidual(solved), tolerance) << tolerance;
    for (int i = n; i < n + 3; ++i) EXPECT_EQ(held[i], 0.0);
  }
  inner.setReal(PARAM_TOLERANCE, 0.0);
  inner.apply(vectorOf(b), again);
  for (int i = 0; i < n; ++i) EXPECT_EQ(again[i], once[i]) << i;
}

// 41 at a full set-up, 11 after each call, 31 for a second Newton iteration
// on the same sizes (no complexities added); zero diagonals keep their sign.
TEST(SAMGPre, SetUpSwitchesAndComplexities) {
  Statistics& stats = Statistics::instance();
  const int saved = stats.newtonIterations;
  Dense D = laplacian(20, 15, 0.01);
  std::vector<double> b = rhsOf(300);
  const std::vector<double> x = blockfixture::solveDense(D, b);
  for (double& v : D[11]) v = -v;
  b[11] = -b[11];
  testing::internal::CaptureStdout();
  {
    SAMGPre pre(300, 1500);
    pre.args.NCYC = 1100;
    pre.args.EPS = 1e-12;
    stats.newtonIterations = 2;
    pre.setupCSR(csrOf(D));
    EXPECT_EQ(pre.args.ISWTCH, 41);  // the sizes changed
    MV_Vector_double out;
    pre.apply(vectorOf(b), out);
    EXPECT_LT(maxError(out, x), 1e-8);
    EXPECT_EQ(pre.args.ISWTCH, 11);
    EXPECT_EQ(pre.args.complexityCount, 1);
    EXPECT_GT(pre.args.complexitySums[0], 1.0);
    pre.setupCSR(csrOf(D));
    EXPECT_EQ(pre.args.ISWTCH, 31);
    pre.apply(vectorOf(b), out);
    EXPECT_LT(maxError(out, x), 1e-8);
    EXPECT_EQ(pre.args.complexityCount, 1);
    stats.newtonIterations = 1;
    pre.setupCSR(csrOf(D));
    EXPECT_EQ(pre.args.ISWTCH, 41);
    EXPECT_EQ(pre.args.flippedCount, 1);

  }
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Average a_cmplx = "), std::string::npos);
  EXPECT_NE(out.find(", g_cmplx = "), std::string::npos);
  stats.newtonIterations = saved;
}

// A zero diagonal keeps its sign; the library refuses the matrix: the
// message and a zero correction.
TEST(SAMGPre, ErrorGivesAZeroCorrection) {
  lineartest::LevelGuard levels(0, 1);
  Dense Z = laplacian(2, 2, 0.2);
  Z[1][1] = 0.0;
  testing::internal::CaptureStdout();
  {
    SAMGPre zero(4, 12);
    zero.setupCSR(csrOf(Z));
    EXPECT_EQ(zero.args.flippedCount, 0);
    MV_Vector_double out(4);
    for (int i = 0; i < 4; ++i) out[i] = 7.0;
    zero.apply(vectorOf(rhsOf(4)), out);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], 0.0);
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[ERROR in SAMG, 3] "), std::string::npos) << out;
}

TEST(SAMGPre, NeverSetUpPrintsEmptyAverages) {
  testing::internal::CaptureStdout();
  { SAMGPre idle(4, 12); }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Average a_cmplx = "), std::string::npos) << out;
  EXPECT_NE(out.find("nan"), std::string::npos) << out;  // 0/0
}

// Nodes of three unknowns; trailing rows of an incomplete node carry 0.
TEST(SAMGSolver, UnknownAndNodeLists) {
  Dense D = laplacian(7, 1, 0.5);
  testing::internal::CaptureStdout();
  {
    SAMGSolver solver;
    solver.setupCSR(csrOf(D));
    EXPECT_EQ(solver.args.IU, (std::vector<int>{1, 2, 3, 1, 2, 3, 0}));
    EXPECT_EQ(solver.args.IP, (std::vector<int>{1, 1, 1, 2, 2, 2, 0}));
    EXPECT_EQ(solver.args.NSOLVE, 304);
    MV_Vector_double out;
    solver.apply(vectorOf(rhsOf(7)), out);
    EXPECT_EQ(out.size, 7);
  }
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Average a_cmplx = "), std::string::npos);
}

// The mechanics stage meets its EPS (0.001) on a system one accelerated
// V-cycle does not solve: with a single cycle the coupled GMRES stopped on
// the dominant mechanics rows before the flow rows had converged.
TEST(SAMGSolver, IteratesToItsTolerance) {
  // Three unknowns per node of a 24 x 24 grid, each stiffer along its own
  // direction, coupled to the node's other unknowns.
  const int nx = 24, ny = 24, n = 3 * nx * ny;
  Dense D(n, std::vector<double>(n, 0.0));
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i)
      for (int c = 0; c < 3; ++c) {
        const int r = 3 * (j * nx + i) + c;
        D[r][r] = 1e-4;
        auto link = [&](int f, double t) {
          D[r][f] -= t;
          D[r][r] += t;
        };
        const double along = c == 0 ? 1.0 : 0.2, across = c == 1 ? 1.0 : 0.2;
        if (i > 0) link(r - 3, along);
        if (i + 1 < nx) link(r + 3, along);
        if (j > 0) link(r - 3 * nx, across);
        if (j + 1 < ny) link(r + 3 * nx, across);
        for (int o = 0; o < 3; ++o)
          if (o != c) link(r - c + o, 0.05);
      }
  const std::vector<double> b = rhsOf(n);
  testing::internal::CaptureStdout();
  {
    SAMGSolver solver;
    solver.setupCSR(csrOf(D));
    MV_Vector_double out;
    ASSERT_EQ(solver.apply(vectorOf(b), out), 0);
    EXPECT_EQ(solver.args.IERR, 0);
    EXPECT_GT(solver.args.NCYC_DONE, 1);
    double r2 = 0.0, b2 = 0.0;
    for (int i = 0; i < n; ++i) {
      double r = b[i];
      for (int k = 0; k < n; ++k) r -= D[i][k] * out[k];
      r2 += r * r;
      b2 += b[i] * b[i];
    }
    EXPECT_LE(std::sqrt(r2 / b2), solver.args.EPS);
  }
  testing::internal::GetCapturedStdout();
}

namespace {
// Sparse nx x ny 2-D Laplacian plus a shift, the diagonal first in every row.
CompressedRowMatrix sparseLaplacian(int nx, int ny, double shift) {
  const int n = nx * ny;
  CompressedRowMatrix A;
  A.newsize(n, n, 5 * n);
  int e = 0;
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      const int c = j * nx + i;
      A.rowStart[c] = e;
      const int diag = e++;
      A.colIndex[diag] = c;
      A.values[diag] = shift;
      auto link = [&](int f, double t) {
        A.colIndex[e] = f;
        A.values[e++] = -t;
        A.values[diag] += t;
      };
      if (i > 0) link(c - 1, 1.0);
      if (i + 1 < nx) link(c + 1, 1.0);
      if (j > 0) link(c - nx, 0.3);
      if (j + 1 < ny) link(c + nx, 0.3);
    }
  A.rowStart[n] = e;
  return A;
}
}  // namespace

// Pins what a set-up within a time step keeps of a large pressure system:
// nothing at the step's first Newton iteration, the coarse operators while
// the solves take at most a quarter (plus one) more applications than the one
// after their last computation, the coarsening alone (operators recomputed)
// once a solve took more; a changed pattern and small systems are set up
// afresh.
TEST(AMGPre, LaterNewtonIterationsKeepTheCoarseOperatorsUntilSolvesSlowDown) {
  Statistics& stats = Statistics::instance();
  const int saved = stats.newtonIterations;
  const CompressedRowMatrix matrices[] = {sparseLaplacian(110, 100, 0.01), sparseLaplacian(100, 110, 0.01)};
  const CompressedRowMatrix& A = matrices[0];
  const std::vector<double> b = rhsOf(A.nRows);
  AMGPre pre(A.nRows, A.rowStart[A.nRows]);
  MV_Vector_double out;
  // (Newton iteration, matrix, keep level expected, applications of the solve after it)
  const int steps[][4] = {{1, 0, 0, 4}, {2, 0, 2, 6}, {3, 0, 2, 7}, {4, 0, 1, 3}, {5, 0, 2, 3},
                          {6, 1, 0, 3}, {7, 1, 2, 3}, {1, 1, 0, 2}};
  for (const auto& s : steps) {
    stats.newtonIterations = s[0];
    pre.setupCSR(matrices[s[1]]);
    EXPECT_EQ(pre.keptLevel, s[2]) << "Newton iteration " << s[0];
    for (int k = 0; k < s[3]; ++k) pre.apply(vectorOf(b), out);
    for (int i = 0; i < A.nRows; ++i) ASSERT_TRUE(std::isfinite(out[i]));
  }
  AMGPre small(300, 1500);
  const CompressedRowMatrix S = sparseLaplacian(20, 15, 0.01);
  stats.newtonIterations = 3;
  small.setupCSR(S);
  EXPECT_EQ(small.keptLevel, 0);
  stats.newtonIterations = saved;
}

// Values formed where the stage hands them out, as the CPR forms them: from
// the second set-up on in the routine's finest level (A not touched), with
// the bits of a stage set up from a copy at every keep level, after a set-up
// no application followed, and with a row whose diagonal turns negative; a
// row left as it stands keeps its values before their signs and doubling.
TEST(AMGPre, ValuesFormedInPlaceGiveTheBitsOfACopy) {
  Statistics& stats = Statistics::instance();
  const int saved = stats.newtonIterations;
  CompressedRowMatrix M = sparseLaplacian(110, 100, 0.01);
  const int n = M.nRows, nnz = M.rowStart[n];
  const std::vector<double> b = rhsOf(n);
  AMGPre copied(n, nnz), formed(n, nnz);
  CompressedRowMatrix P;
  P.newsize(n, n, nnz);
  std::copy(M.rowStart.data, M.rowStart.data + n + 1, P.rowStart.data);
  std::copy(M.colIndex.data, M.colIndex.data + nnz, P.colIndex.data);
  const std::vector<double> base(M.values.data, M.values.data + nnz);
  // (Newton iteration, applications, a row with a negative diagonal, a row left as it stands)
  const int steps[][4] = {{1, 3, -1, -1}, {2, 0, -1, -1}, {3, 3, 3, -1}, {4, 6, 3, -1}, {5, 2, -1, 0}, {6, 2, 3, 3}};
  for (const auto& s : steps) {
    stats.newtonIterations = s[0];
    double* values = formed.valuesInPlace(n, nnz);
    if (s[0] > 1) {
      EXPECT_NE(values, formed.args.A.data);
    }
    P.values.view(values, nnz);
    for (int i = 0; i < n; ++i) {
      if (i == s[3]) continue;
      for (int k = M.rowStart[i]; k < M.rowStart[i + 1]; ++k) {
        M.values[k] = base[k] * (1.0 + 0.05 * s[0] * (i % 3)) * (i == s[2] ? -1.0 : 1.0);
        values[k] = M.values[k];
      }
    }
    ASSERT_EQ(formed.setupCSR(P), 0);
    ASSERT_EQ(copied.setupCSR(M), 0);
    EXPECT_EQ(formed.keptLevel, copied.keptLevel);
    MV_Vector_double x, y;
    for (int k = 0; k < s[1]; ++k) {
      copied.apply(vectorOf(b), x);
      formed.apply(vectorOf(b), y);
      ASSERT_TRUE(std::equal(x.data, x.data + n, y.data)) << "Newton iteration " << s[0];
    }
  }
  EXPECT_EQ(formed.keptLevel, 2);
  stats.newtonIterations = saved;
}

// The same where the pattern changes at the same entry count (the values
// are formed along the new one in the finest level's storage, which the
// set-up then takes as its own) and where a set-up fails on a value not
// finite: both stages print the error and give a zero correction, and the
// next set-up, with no hierarchy left, starts afresh from values formed in A.
TEST(AMGPre, ValuesFormedInPlaceFollowAPatternChangeAndAFailedSetUp) {
  Statistics& stats = Statistics::instance();
  const int saved = stats.newtonIterations;
  const CompressedRowMatrix patterns[] = {sparseLaplacian(110, 100, 0.01), sparseLaplacian(100, 110, 0.01)};
  const int n = patterns[0].nRows, nnz = patterns[0].rowStart[n];
  ASSERT_EQ(patterns[1].rowStart[n], nnz);
  const std::vector<double> b = rhsOf(n);
  AMGPre copied(n, nnz), formed(n, nnz);
  // (Newton iteration, pattern, a row given a NaN, applications, formed in A)
  const int steps[][5] = {{1, 0, -1, 2, 1}, {2, 0, -1, 2, 0}, {3, 1, -1, 3, 0},
                          {4, 1, 7, 1, 0},  {5, 1, -1, 2, 1}, {6, 0, -1, 2, 0}};
  testing::internal::CaptureStdout();
  for (const auto& s : steps) {
    stats.newtonIterations = s[0];
    const CompressedRowMatrix& shape = patterns[s[1]];
    CompressedRowMatrix M;
    M.newsize(n, n, nnz);
    std::copy(shape.rowStart.data, shape.rowStart.data + n + 1, M.rowStart.data);
    std::copy(shape.colIndex.data, shape.colIndex.data + nnz, M.colIndex.data);
    CompressedRowMatrix P;
    P.newsize(n, n, nnz);
    std::copy(M.rowStart.data, M.rowStart.data + n + 1, P.rowStart.data);
    std::copy(M.colIndex.data, M.colIndex.data + nnz, P.colIndex.data);
    double* values = formed.valuesInPlace(n, nnz);
    EXPECT_EQ(values == formed.args.A.data, s[4] == 1) << "Newton iteration " << s[0];
    P.values.view(values, nnz);
    for (int i = 0; i < n; ++i)
      for (int k = M.rowStart[i]; k < M.rowStart[i + 1]; ++k) {
        M.values[k] = i == s[2] ? std::nan("") : shape.values[k] * (1.0 + 0.05 * s[0] * (i % 3));
        values[k] = M.values[k];
      }
    ASSERT_EQ(formed.setupCSR(P), 0);
    ASSERT_EQ(copied.setupCSR(M), 0);
    MV_Vector_double x, y;
    for (int k = 0; k < s[3]; ++k) {
      copied.apply(vectorOf(b), x);
      formed.apply(vectorOf(b), y);
      ASSERT_TRUE(std::equal(x.data, x.data + n, y.data)) << "Newton iteration " << s[0];
      const bool zero = std::all_of(y.data, y.data + n, [](double v) { return v == 0.0; });
      EXPECT_EQ(zero, s[2] >= 0) << "Newton iteration " << s[0];
    }
  }
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("[ERROR in AMG"), std::string::npos);
  stats.newtonIterations = saved;
}
