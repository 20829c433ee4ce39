#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "LinearSolvers/BlkGMRESSolverMP.h"
#include "LinearSolvers/BlockMatrixWrapper.h"
#include "LinearSolvers/FacBILUPre.h"
#include "LinearSolvers/FlexibleGmres.h"
#include "LinearSolvers/SubRRBlk.h"
#include "LinearSolvers/SysFFJwrapper.h"
#include "block_fixture.h"
#include "core/Logger.h"

using namespace blockfixture;

namespace {
class DenseBlock : public BlockMatrix {
 public:
  explicit DenseBlock(Dense a) : BlockMatrix(SUBCOO), A(std::move(a)) { nRows = nCols = static_cast<int>(A.size()); }
  void multiply(const MV_Vector_double& x, MV_Vector_double& y) override {
    for (int r = 0; r < nRows; ++r)
      for (int c = 0; c < nCols; ++c) y[r] += A[r][c] * x[c];
  }
  Dense A;
};

Dense randomMatrix(int n, unsigned seed, double diagonal) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> d(-1, 1);
  Dense A(n, std::vector<double>(n));
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) A[r][c] = d(gen) + (r == c ? diagonal : 0.0);
  return A;
}

MV_Vector_double ones(int n) {
  MV_Vector_double v(n);
  for (int i = 0; i < n; ++i) v[i] = 1.0 + 0.1 * i;
  return v;
}

struct GmresRun {
  int status, iterations;
  double reached;
  MV_Vector_double x;
};

GmresRun gmres(const Dense& A, const MV_Vector_double& b, int restart, int limit, double tol) {
  DenseBlock M(A);
  IdentityPre identity;
  GmresWorkspace ws;
  GmresRun r{0, limit, tol, MV_Vector_double(b.size)};
  r.status = flexibleGmres(M, r.x, b, identity, ws, restart, r.iterations, r.reached);
  return r;
}

double residualNorm(const Dense& A, const MV_Vector_double& x, const MV_Vector_double& b) {
  double s = 0;
  for (size_t r = 0; r < A.size(); ++r) {
    double t = -b[r];
    for (size_t c = 0; c < A.size(); ++c) t += A[r][c] * x[c];
    s += t * t;
  }
  return std::sqrt(s);
}
}  // namespace

TEST(FlexibleGmres, StoppingRules) {
  const Dense A = randomMatrix(10, 1, 4.0);
  const MV_Vector_double b = ones(10);
  // Converges: reports the iteration that passed; the residual is true.
  GmresRun ok = gmres(A, b, 5, 100, 1e-10);
  EXPECT_EQ(ok.status, GMRES_CONVERGED);
  EXPECT_GT(ok.iterations, 5);  // past one restart
  EXPECT_LT(residualNorm(A, ok.x, b), 1e-9 * std::sqrt(10.0) * 2);
  // b = 0: nothing to do.
  MV_Vector_double zero(10);
  for (int i = 0; i < 10; ++i) zero[i] = 0.0;
  GmresRun z = gmres(A, zero, 5, 100, 1e-6);
  EXPECT_EQ(z.status, GMRES_CONVERGED);
  EXPECT_EQ(z.iterations, 0);
  EXPECT_EQ(z.reached, 0.0);
  // Tolerance 0 never passes the strict test: the limit runs out.
  GmresRun none = gmres(A, b, 4, 7, 0.0);
  EXPECT_EQ(none.status, GMRES_NOT_CONVERGED);
  EXPECT_EQ(none.iterations, 7);
  EXPECT_LT(residualNorm(A, none.x, b), residualNorm(A, zero, b));  // the last iterate is kept
  // Limit 0: no iteration, x stays 0.
  GmresRun idle = gmres(A, b, 4, 0, 1e-6);
  EXPECT_EQ(idle.status, GMRES_NOT_CONVERGED);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(idle.x[i], 0.0);
  // A restart longer than the limit: x holds the three steps taken.
  GmresRun shortRun = gmres(A, b, 10, 3, 1e-12);
  EXPECT_EQ(shortRun.status, GMRES_NOT_CONVERGED);
  EXPECT_NEAR(shortRun.reached, residualNorm(A, shortRun.x, b) / residualNorm(A, zero, b), 1e-12);
}

// An exact breakdown closes the Krylov space: the system is solved, even
// with a tolerance that no residual passes.
TEST(FlexibleGmres, ExactBreakdownIsConvergenceAndNaNFails) {
  Dense I(4, std::vector<double>(4, 0.0));
  for (int i = 0; i < 4; ++i) I[i][i] = 2.0;
  const MV_Vector_double b = ones(4);
  GmresRun r = gmres(I, b, 10, 10, 0.0);
  EXPECT_EQ(r.status, GMRES_CONVERGED);
  EXPECT_EQ(r.iterations, 1);
  for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(r.x[i], b[i] / 2);
  MV_Vector_double bad = ones(4);
  bad[2] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(gmres(I, bad, 10, 10, 1e-6).status, GMRES_NOT_FINITE);
}

TEST(BlkGMRESSolverMP, WarnsWhenNotConvergedAndStartsFromZero) {
  Logger& lg = getLogger();
  const int console = lg.consoleLevel;
  lg.consoleLevel = 1;
  BlockMatrixWrapper w(1, false);
  w.setBlock(0, 0, new DenseBlock(randomMatrix(6, 2, 3.0)));
  w.updateSize();
  for (double tol : {0.0, 1e-10}) {
    SCOPED_TRACE(tol);
    BlkGMRESSolverMP solver(4, 0, tol, 50, 3, nullptr);
    ASSERT_EQ(solver.setup(w, {true, true, true}), 0);
    MV_Vector_double b = ones(6), x(6);
    for (int i = 0; i < 6; ++i) x[i] = 99.0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(solver.apply(b, x), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    const bool warned = out.find("\nWARNING: GMRES not converged, please increase value for the number of "
                                 "iterations before restarting!\n") != std::string::npos;
    EXPECT_EQ(warned, tol == 0.0);
    EXPECT_EQ(solver.getNumIterations() == 50, tol == 0.0);
    EXPECT_LT(residualNorm(static_cast<DenseBlock*>(w.block(0, 0))->A, x, b), 1e-3);
  }
  lg.consoleLevel = console;
}

// Standard wells as chains of one-unknown cells: restart min(n, 100), the
// solver list follows the number of wells, a failure is only a warning.
TEST(FacBILUPre, PerWellRestartSolverListAndWarning) {
  struct Well {
    System sys;
    std::vector<double> full, reduced;
    SubRRBlk* block;
    Well(int n, unsigned seed) {
      std::vector<std::pair<int, int>> pairs;
      for (int i = 0; i + 1 < n; ++i) pairs.push_back({i, i + 1});
      sys.addGroup(n, 1, 1, CellAdjacency::fromPairs(n, pairs), {1});
      sys.fill(seed);
      full.assign(n, 0.0);
      reduced.assign(n, 0.0);
      block = new SubRRBlk(n, 1, 1, nullptr, nullptr, sys.groups[0].adjacency, 0, full.data(), reduced.data(),
                           sys.groups[0].unknowns);
      ResidualView& v = residualView();
      v.residual = &sys.residual[0];
      v.fullVectorBase = full.data();
      block->updateSize();
      block->assemble(sys.residual);
      block->reduceImplicitLevel();
    }
  };
  Logger& lg = getLogger();
  const int console = lg.consoleLevel;
  lg.consoleLevel = 2;
  Well big(150, 1), small(40, 2), extra(2, 3);
  SysFFJwrapper FF;
  FF.addSubMatrix(big.block);
  FF.addSubMatrix(small.block);
  FF.updateSize();
  FacBILUPre pre;
  ASSERT_EQ(pre.setup(FF, {true, true, true}), 0);
  ASSERT_EQ(pre.solvers.size(), 2u);
  MV_Vector_double b = ones(190), x;
  ASSERT_EQ(pre.apply(b, x), 0);
  EXPECT_EQ(pre.workspace.restart, 100);
  MV_Vector_double Ax(190);
  for (int i = 0; i < 190; ++i) Ax[i] = 0.0;
  FF.multiply(x, Ax);
  for (int i = 0; i < 190; ++i) EXPECT_NEAR(Ax[i], b[i], 1e-7);

  const Preconditioner* first = pre.solvers[0].get();
  FF.addSubMatrix(extra.block);
  FF.updateSize();
  ASSERT_EQ(pre.setup(FF, {false, false, false}), 0);
  ASSERT_EQ(pre.solvers.size(), 3u);
  EXPECT_NE(pre.solvers[0].get(), first);
  MV_Vector_double b3 = ones(192);
  b3[191] = std::numeric_limits<double>::quiet_NaN();
  testing::internal::CaptureStdout();
  pre.apply(b3, x);
  EXPECT_NE(testing::internal::GetCapturedStdout().find(
                "WARNING: Linear solution for facility 2 does not converge, size = 2, resid = "),
            std::string::npos);
  lg.consoleLevel = console;
}

namespace {
// Tridiagonal, diagonally dominant, with an irregular diagonal.
class Tridiagonal : public BlockMatrix {
 public:
  explicit Tridiagonal(int n) : BlockMatrix(SUBCOO), d(n) {
    nRows = nCols = n;
    for (int i = 0; i < n; ++i) d[i] = 2.5 + std::sin(0.37 * i);
  }
  void multiply(const MV_Vector_double& x, MV_Vector_double& y) override {
    for (int i = 0; i < nRows; ++i) {
      y[i] += d[i] * x[i];
      if (i > 0) y[i] -= x[i - 1];
      if (i + 1 < nRows) y[i] -= x[i + 1];
    }
  }
  std::vector<double> d;
};

// Jacobi with values no single-precision number holds.
class ScaledJacobi : public Preconditioner {
 public:
  explicit ScaledJacobi(const Tridiagonal& a) : A(a) {}
  int apply(const MV_Vector_double& in, MV_Vector_double& out) override {
    if (!out.isReference) out.newsize(in.size);
    for (int i = 0; i < in.size; ++i) out[i] = in[i] / (1.1 * A.d[i]);
    return 0;
  }
  const Tridiagonal& A;
};
}  // namespace

// Pins the single-precision directions of a large system, and its basis at
// a loose tolerance: the reached residual handed back is the true residual
// of the solution returned. A tight tolerance keeps the basis in double (in
// single precision this solve took 213 iterations in place of 34).
TEST(FlexibleGmres, CompactDirectionsOfALargeSystemKeepTheEstimateTrue) {
  const int n = kLargeSystemRows + 7;
  Tridiagonal A(n);
  ScaledJacobi M(A);
  MV_Vector_double b(n), x(n), Ax(n);
  for (int i = 0; i < n; ++i) b[i] = 1.0 + std::cos(0.01 * i);
  for (double tol : {1e-4, 1e-10}) {
    GmresWorkspace ws;
    int iterations = 200;
    double reached = tol;
    // one cycle: the estimate alone would decide at the first crossing
    ASSERT_EQ(flexibleGmres(A, x, b, M, ws, 200, iterations, reached), GMRES_CONVERGED) << tol;
    EXPECT_LE(reached, tol);
    EXPECT_LE(iterations, tol > 1e-5 ? 13 : 34) << tol;
    EXPECT_FALSE(ws.compactZ[0].empty());
    EXPECT_EQ(ws.z[0].size, 0);  // no double copy kept
    // at the loose tolerance the basis is in double only as the vector in use
    EXPECT_EQ(ws.compactV[1].empty(), tol < 1e-5) << tol;
    EXPECT_EQ(ws.v[1].size == 0, tol > 1e-5) << tol;
    for (int i = 0; i < n; ++i) Ax[i] = 0.0;
    A.multiply(x, Ax);
    double r2 = 0.0, b2 = 0.0;
    for (int i = 0; i < n; ++i) {
      r2 += (b[i] - Ax[i]) * (b[i] - Ax[i]);
      b2 += b[i] * b[i];
    }
    EXPECT_NEAR(std::sqrt(r2 / b2), reached, 1e-3 * tol) << tol;
    // A workspace whose basis was given back between solves solves again to the same bits.
    const size_t held = ws.bytes();
    ws.releaseBasis();
    EXPECT_LT(ws.bytes() + 4 * sizeof(float) * static_cast<size_t>(n), held) << tol;
    // nor any vector of the system's length: the preconditioner's next
    // set-up takes their memory
    EXPECT_EQ(ws.v[0].size + ws.w.size + ws.r.size, 0) << tol;
    MV_Vector_double again(n);
    int iterationsAgain = 200;
    double reachedAgain = tol;
    ASSERT_EQ(flexibleGmres(A, again, b, M, ws, 200, iterationsAgain, reachedAgain), GMRES_CONVERGED) << tol;
    EXPECT_EQ(iterationsAgain, iterations) << tol;
    EXPECT_EQ(reachedAgain, reached) << tol;
    for (int i = 0; i < n; ++i) ASSERT_EQ(again[i], x[i]) << tol << " at " << i;
  }
}
