#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "LinearSolvers/BlkGMRESSolverMP.h"
#include "LinearSolvers/BlockMatrixWrapper.h"
#include "LinearSolvers/TrueIMPESPre.h"
#include "blackoil_wells.h"
#include "linear_test_support.h"
#include "support/test_support.h"

using namespace blockfixture;

namespace {
// An injector perforating one cell and a producer perforating three.
std::vector<std::vector<int>> twoWells(int nx, int ny) {
  return {{0}, {nx * ny / 2, nx * ny / 2 + 1, nx * ny - 1}};
}

int solveOnce(BlackOilWells& b) {
  int iterations = -1;
  EXPECT_EQ(b.ls->assemble(1, b.sys.residual, nullptr), 1);
  EXPECT_EQ(b.ls->solve(&iterations), 1);
  return iterations;
}

TrueIMPESPre& cprOf(BlackOilWells& b) {
  return *static_cast<TrueIMPESPre*>(b.ls->solver->preconditioner.get());
}

// The pressure system from the dense reduced matrix: weights (1, -L_i) from
// the diagonal block with the saturation columns summed over the block
// column, cell rows -w_i^T (pressure column), well rows scaled by t_k.
Dense expectedPressureSystem(const BlackOilWells& b, const Dense& A, std::vector<double>& scales) {
  const Group& g = b.sys.groups[0];
  const int n = b.cells, nw = static_cast<int>(b.perforations.size());
  std::vector<int> off(n + 1, 0);
  for (int i = 0; i < n; ++i) off[i + 1] = off[i] + b.levels[i];
  std::vector<std::vector<double>> L(n);
  for (int c = 0; c < n; ++c) {
    const int m = b.levels[c];
    if (m == 1) continue;
    Dense D(m, std::vector<double>(m));
    for (int r = 0; r < m; ++r)
      for (int j = 0; j < m; ++j) D[r][j] = A[off[c] + r][off[c] + j];
    for (int q = g.adjacency.rowPtr[c]; q < g.adjacency.rowPtr[c + 1]; ++q) {
      const int i = g.adjacency.cols[q];
      for (int r = 0; r < std::min(m, b.levels[i]); ++r)
        for (int j = 1; j < m; ++j) D[r][j] += A[off[i] + r][off[c] + j];
    }
    Dense St(m - 1, std::vector<double>(m - 1));
    std::vector<double> row0(m - 1);
    for (int j = 1; j < m; ++j) {
      row0[j - 1] = D[0][j];
      for (int r = 1; r < m; ++r) St[j - 1][r - 1] = D[r][j];
    }
    L[c] = solveDense(St, row0);
  }
  auto reducedRow = [&](int c, int col) {  // w_c^T A(rows of c, col)
    double v = A[off[c]][col];
    for (int r = 1; r < b.levels[c]; ++r) v -= L[c][r - 1] * A[off[c] + r][col];
    return v;
  };
  Dense P(n + nw, std::vector<double>(n + nw, 0.0));
  for (int i = 0; i < n; ++i) {
    P[i][i] = -reducedRow(i, off[i]);
    for (int q = g.adjacency.rowPtr[i]; q < g.adjacency.rowPtr[i + 1]; ++q)
      P[i][g.adjacency.cols[q]] = -reducedRow(i, off[g.adjacency.cols[q]]);
  }
  scales.clear();
  for (int k = 0; k < nw; ++k) {
    const int w = off[n] + k;
    const std::vector<int>& cells = b.perforations[k];
    const double h0 = A[w][off[cells[0]]] * b.facilities.firstWellRowScale;
    const double t = std::fabs(h0) < 1e-8 ? -1.0 : -reducedRow(cells[0], w) / h0;
    scales.push_back(t);
    P[n + k][n + k] = t * A[w][w];
    for (size_t l = 0; l < cells.size(); ++l) {
      P[n + k][cells[l]] = t * A[w][off[cells[l]]] * (l == 0 ? b.facilities.firstWellRowScale : 1.0);
      P[cells[l]][n + k] = -reducedRow(cells[l], w);
    }
  }
  return P;
}
}  // namespace

// Every CPR choice solves the system with wells to the dense solution, over two
// Newton iterations on one pattern (the second reuses the multigrid's
// splitting), and needs fewer iterations than the block ILU alone.
TEST(TrueIMPESPre, CprChoicesSolveLikeTheDenseSystem) {
  lineartest::QuietLog quiet;
  const int nx = 10, ny = 8;
  BlackOilWells bilu(4, nx, ny, twoWells(nx, ny), true);
  const int biluIterations = solveOnce(bilu);
  struct Case {
    const char* name;
    int id;
    std::vector<int> levels;
  };
  const Case cases[] = {{"GMRES_CPR0", 5, {}},
                        {"GMRES_CPRS0", 6, {}},
                        {"GMRES_CPR1", 8, {}},
                        {"GMRES_CPRS1", 9, {}},
                        {"GMRES_CPR0, implicit levels 3, 1 and 2", 5, {3, 1, 3, 2}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlackOilWells b(c.id, nx, ny, twoWells(nx, ny), true, c.levels);
    const int first = solveOnce(b);
    EXPECT_LT(b.solutionError(), 1e-7);
    EXPECT_GT(first, 0);
    if (c.levels.empty()) {
      EXPECT_LT(first, biluIterations);
    }
    b.fill(0.3);
    const int second = solveOnce(b);
    EXPECT_LT(b.solutionError(), 1e-7);
    EXPECT_LT(second, 40);
    EXPECT_EQ(b.facilities.gathered, 2);  // refreshed once per set-up
  }
}

// b = 0: no iteration, x = 0.
TEST(TrueIMPESPre, ZeroRightHandSideGivesZero) {
  lineartest::QuietLog quiet;
  BlackOilWells b(5, 4, 4, twoWells(4, 4), false);
  for (int i = 0; i < b.sys.rows; ++i) b.sys.residual[i].val = 0.0;
  EXPECT_EQ(solveOnce(b), 0);
  for (int i = 0; i < b.sys.rows; ++i) EXPECT_EQ(b.ls->rhs[i], 0.0);
}

// The pressure system against the dense reduced matrix (cells of levels 3, 2
// and 1), with the wells as unknowns and, in a second preconditioner on the
// same matrix, eliminated: the Schur complement of the first on the cells.
TEST(TrueIMPESPre, PressureSystemFromTheReducedMatrix) {
  lineartest::QuietLog quiet;
  struct Case {
    std::vector<int> levels;  // empty: every cell at the full level
    double wellRowScale;
  };
  for (const Case& c : {Case{{3, 2, 3, 1}, 1.0}, Case{{3, 2, 3, 1}, 0.0}, Case{{}, 1.0}}) {
    const double wellRowScale = c.wellRowScale;
    SCOPED_TRACE(wellRowScale);
    SCOPED_TRACE(c.levels.size());
    BlackOilWells b(5, 5, 4, twoWells(5, 4), true, c.levels);
    b.facilities.firstWellRowScale = wellRowScale;
    solveOnce(b);
    const Reference ref = referenceOf(b.sys, b.layouts());
    std::vector<double> scales;
    const Dense expected = expectedPressureSystem(b, ref.reduced, scales);
    TrueIMPESPre& cpr = cprOf(b);
    // The multigrid stage holds the values and signs its rows in place: the
    // values as formed come back before the next formation.
    cpr.formValuesInPlace();
    EXPECT_LT(maxDifference(denseOf(cpr.pressureMatrix), expected), 1e-10);
    ASSERT_EQ(cpr.wellScale.size(), scales.size());
    for (size_t k = 0; k < scales.size(); ++k) EXPECT_NEAR(cpr.wellScale[k], scales[k], 1e-12);
    if (wellRowScale == 0.0) {
      EXPECT_EQ(scales[0], -1.0);
    }

    TrueIMPESPre eliminated(b.cells, 3, b.sys.groups[0].adjacency, nullptr, 1, 0, true);
    ASSERT_EQ(eliminated.setup(*b.ls->wrapper, {true, true, true}), 0);
    const int n = b.cells, nw = static_cast<int>(scales.size());
    Dense schur(n, std::vector<double>(n));
    for (int r = 0; r < n; ++r)
      for (int c = 0; c < n; ++c) {
        schur[r][c] = expected[r][c];
        for (int k = 0; k < nw; ++k) schur[r][c] -= expected[r][n + k] * expected[n + k][c] / expected[n + k][n + k];
      }
    eliminated.formValuesInPlace();
    EXPECT_LT(maxDifference(denseOf(eliminated.pressureMatrix), schur), 1e-10);
  }
}

// An application is z = x1 + M2^-1 (r - A x1), x1 the pressure solution in
// the cells' and the wells' pressure rows: the product A x1 reads only the
// blocks' first columns (at one level or mixed) and the second stage writes
// z, to the bit. A large system at the full level multiplies the pressure
// correction by its single-precision copy of the pressure columns: the same
// to rounding.
TEST(TrueIMPESPre, ApplicationIsThePressureCorrectionPlusTheSecondStage) {
  lineartest::QuietLog quiet;
  struct Case {
    int nx, ny, nz;
    std::vector<int> levels;
  };
  for (const Case& c : {Case{6, 5, 1, {}}, Case{6, 5, 1, {3, 1, 2, 3}}, Case{30, 30, 4, {}}}) {
    SCOPED_TRACE(c.levels.size() + 10 * c.nz);
    BlackOilWells b(5, c.nx, c.ny, twoWells(c.nx, c.ny), true, c.levels, 1e-10, c.nz);
    solveOnce(b);
    TrueIMPESPre& cpr = cprOf(b);
    const bool large = b.cells * 3 >= kLargeSystemRows;
    // the columns and one float past them, read as four
    EXPECT_EQ(cpr.pressureColumns.size(), large ? static_cast<size_t>(cpr.nCells + cpr.nConns) * 3 + 1 : 0u);
    BlockMatrixWrapper& A = *b.ls->wrapper;
    const int n = A.nRows;
    MV_Vector_double r(n), z(n), x1(n), q(n), e;
    for (int i = 0; i < n; ++i) r[i] = std::sin(0.3 * i + 0.1);
    ASSERT_EQ(cpr.apply(r, z), 0);

    for (int i = 0; i < n; ++i) x1[i] = q[i] = 0.0;
    for (int i = 0; i < cpr.nCells; ++i) x1[cpr.rowOffsets[i]] = cpr.pressureSolution[i];
    const std::vector<PerforationRecord>& recs = b.facilities.couplingRecords;
    for (int k = 0; k < cpr.nWells; ++k)
      for (int j = 0; j < recs[k].wellUnknownCount; ++j)
        x1[cpr.rowOffsets[cpr.nCells] + cpr.wellRowOffsets[k] + j] =
            recs[k].pressureMask[j] * cpr.pressureSolution[cpr.nCells + k];
    A.multiply(x1, q);
    const MV_Vector_double product = q;
    for (int i = 0; i < n; ++i) q[i] = r[i] - q[i];
    ASSERT_EQ(cpr.secondStage->apply(q, e), 0);
    ASSERT_EQ(e.size, n);
    // A large system's ILU forms r - A x1 in its forward sweep: the bits of
    // the difference formed first.
    MV_Vector_double folded(n);
    int result = -1;
    ASSERT_EQ(cpr.secondStage->applyToDifference(r, product, folded, result), large);
    if (large) {
      ASSERT_EQ(result, 0);
      for (int i = 0; i < n; ++i) ASSERT_EQ(folded[i], e[i]) << i;
    }
    double size = 0.0;
    for (int i = 0; i < n; ++i) size = std::max(size, std::fabs(z[i]));
    for (int i = 0; i < n; ++i) {
      if (large)
        ASSERT_NEAR(z[i], x1[i] + e[i], 1e-5 * size) << i;
      else
        ASSERT_EQ(z[i], x1[i] + e[i]) << i;
    }
  }
}

// A cell whose saturation block is singular once its block column is summed
// (its own saturation derivatives undo its neighbours', as an accumulation
// without saturation derivatives leaves them): the cell is named and keeps
// only its first equation's pressure row, the others keep their weights, and
// the solve still reaches the dense solution.
TEST(TrueIMPESPre, SingularSecondaryBlockLosesOnlyThatCellsDecoupling) {
  lineartest::LevelGuard levels(0, 2);
  lineartest::inTempDir("cpr_singular", [] {
    BlackOilWells b(5, 4, 4, twoWells(4, 4), false);
    const int cell = 5;
    // f(row, secondary j of the cell, derivative) over every reservoir row
    // (a list's blocks hold four slots: the zeros of other cells' are skipped).
    auto secondaryColumns = [&](auto f) {
      for (int row = 0; row < b.cells * 3; ++row) {
        ADScalar& x = b.sys.residual[row];
        for (DerivEntry* e = x.derivs.begin; e != x.derivs.end(); ++e)
          for (int k = 0; k < 4; ++k) {
            const int j = 4 * e->block + k - cell * 3;
            if ((j == 1 || j == 2) && e->d[k] != 0.0) f(row, j, e->d[k]);
          }
      }
    };
    // Dyadic values: the column sums cancel exactly.
    double sums[3][3] = {};
    secondaryColumns([&](int row, int j, double& d) {
      if (row / 3 == cell) return;
      d = 0.25 * (1 + (row + j) % 3);
      sums[row % 3][j] += d;
    });
    int own = 0;
    secondaryColumns([&](int row, int j, double& d) {
      if (row / 3 == cell) d = -sums[row % 3][j], ++own;
    });
    ASSERT_EQ(own, 6);
    testing::internal::CaptureStdout();
    const int iterations = solveOnce(b);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Breakdown in TrueIMPESPre::setupFirstStage() cell : 5\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("cell : 4\n"), std::string::npos) << out;
    EXPECT_GT(iterations, 0);
    EXPECT_LT(b.solutionError(), 1e-7);
    // The cell's weights are (1, 0, 0): its pressure row holds its first
    // equation's pressure entries, negated; a neighbour's row is reduced.
    const TrueIMPESPre& cpr = cprOf(b);
    EXPECT_EQ(cpr.weights[cell * 3 + 1], 0.0);
    EXPECT_EQ(cpr.weights[cell * 3 + 2], 0.0);
    EXPECT_NE(cpr.weights[(cell + 1) * 3 + 1], 0.0);
  });
}
