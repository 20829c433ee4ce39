#include <gtest/gtest.h>
#include <slu_ddefs.h>

#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "LinearSolvers/CsrMatrix.h"
#include "LinearSolvers/ParametersForLibrarySolvers.h"
#include "LinearSolvers/Pardiso4.h"
#include "LinearSolvers/SuperLUSolver.h"
#include "core/Logger.h"

namespace {
// [ 4 -1  0 ] [ 2  5 -1 ] [ 0  3  6 ], 0-based compressed rows.
void fill(CsrMatrix& m, double a00 = 4.0) {
  m.allocate(3, 3, 7);
  const int rp[] = {0, 2, 5, 7}, ci[] = {0, 1, 0, 1, 2, 1, 2};
  const double v[] = {a00, -1, 2, 5, -1, 3, 6};
  std::copy(rp, rp + 4, m.rowPtr);
  std::copy(ci, ci + 7, m.colInd);
  std::copy(v, v + 7, m.values);
}

std::vector<double> product(const CsrMatrix& m, const std::vector<double>& x, bool transposed) {
  std::vector<double> y(m.nRows, 0.0);
  for (int i = 0; i < m.nRows; ++i)
    for (int k = m.rowPtr[i]; k < m.rowPtr[i + 1]; ++k) {
      if (transposed) y[m.colInd[k]] += m.values[k] * x[i];
      else y[i] += m.values[k] * x[m.colInd[k]];
    }
  return y;
}
}  // namespace

TEST(DirectSolvers, SolvePlainAndTransposedSystems) {
  ParametersForLibrarySolvers params;
  for (int kind = 0; kind < 2; ++kind) {
    for (bool transposed : {false, true}) {
      std::unique_ptr<LibrarySolver> s;
      if (kind == 0) s = std::make_unique<Pardiso4>(&params);
      else s = std::make_unique<SuperLUSolver>(&params);
      s->transposed = transposed;
      CsrMatrix m;
      fill(m);
      const std::vector<int> rp(m.rowPtr, m.rowPtr + 4), ci(m.colInd, m.colInd + 7);
      const std::vector<double> xTrue{1, -2, 0.5};
      for (int round = 0; round < 2; ++round) {  // second round: new values, same pattern
        if (round == 1) m.values[0] = 7.0;
        std::vector<double> b = product(m, xTrue, transposed), x(3);
        ASSERT_TRUE(s->analyse(&m, 1));
        ASSERT_TRUE(s->factorise());
        ASSERT_TRUE(s->solve(x.data(), b.data()));
        EXPECT_EQ(s->iterations, 1);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(x[i], xTrue[i], 1e-13) << kind << transposed;
        EXPECT_EQ(std::vector<int>(m.rowPtr, m.rowPtr + 4), rp);
        EXPECT_EQ(std::vector<int>(m.colInd, m.colInd + 7), ci);
      }
    }
  }
}

// Rows and columns in units twenty orders of magnitude apart: SuperLU
// factorises the equilibrated matrix, and both solves undo its scales.
TEST(DirectSolvers, SuperLUSolvesBadlyScaledSystemsBothWays) {
  ParametersForLibrarySolvers params;
  const double rowScale[] = {1e-12, 1.0, 1e10}, colScale[] = {1e8, 1e-6, 1.0};
  for (bool transposed : {false, true}) {
    SuperLUSolver s(&params);
    s.transposed = transposed;
    CsrMatrix m;
    fill(m);
    for (int i = 0; i < 3; ++i)
      for (int k = m.rowPtr[i]; k < m.rowPtr[i + 1]; ++k) m.values[k] *= rowScale[i] * colScale[m.colInd[k]];
    // Unknowns in the matching units, so that every entry of x shows in b.
    const double* unit = transposed ? rowScale : colScale;
    const std::vector<double> xTrue{1.0 / unit[0], -2.0 / unit[1], 0.5 / unit[2]};
    std::vector<double> b = product(m, xTrue, transposed), x(3);
    // The kept buffer is sized for the first factorisation: the library
    // does not fail its first try and say so on stderr.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(s.analyse(&m, 1) && s.factorise() && s.solve(x.data(), b.data()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(x[i], xTrue[i], 1e-12 * std::fabs(xTrue[i])) << transposed << " " << i;
  }
}

TEST(DirectSolvers, ParameterFileTransposeControlActsLikeTransposedId) {
  ParametersForLibrarySolvers params;
  params.iparm[12] = 1;
  Pardiso4 s(&params);
  CsrMatrix m;
  fill(m);
  const std::vector<double> xTrue{3, 2, 1};
  std::vector<double> b = product(m, xTrue, true), x(3);
  ASSERT_TRUE(s.analyse(&m, 1) && s.factorise() && s.solve(x.data(), b.data()));
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(x[i], xTrue[i], 1e-13);
}

TEST(DirectSolvers, SingularMatrixFailsWithTheLibraryMessage) {
  ParametersForLibrarySolvers params;
  CsrMatrix m;
  fill(m, 0.0);
  m.values[1] = 0.0;  // row 0 all zero
  std::vector<double> b(3, 1.0), x(3);
  {
    Pardiso4 s(&params);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(s.analyse(&m, 1));
    EXPECT_FALSE(s.factorise());
    EXPECT_FALSE(s.solve(x.data(), b.data()));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Pardiso4 error: -4 --- zero pivot, numerical factorization or iterative "
                       "refinement problem\n"),
              std::string::npos);
  }
  {
    SuperLUSolver s(&params);
    ASSERT_TRUE(s.analyse(&m, 1));
    EXPECT_FALSE(s.factorise());
    EXPECT_FALSE(s.solve(x.data(), b.data()));
  }
}

// The column ordering is kept while the pattern fits the one it was made
// for (new values, an exact zero dropped) and redone when an entry appears
// outside it; without reuse every factorisation orders anew. Each matrix
// still solves its own system, also with several solves per factorisation.
TEST(DirectSolvers, SuperLUKeepsItsOrderingWhileThePatternFits) {
  ParametersForLibrarySolvers params;
  auto build = [](CsrMatrix& m, std::vector<int> rp, std::vector<int> ci, std::vector<double> v) {
    m.allocate(3, 3, static_cast<int>(ci.size()));
    std::copy(rp.begin(), rp.end(), m.rowPtr);
    std::copy(ci.begin(), ci.end(), m.colInd);
    std::copy(v.begin(), v.end(), m.values);
  };
  struct Step {
    const char* what;
    std::vector<int> rp, ci;
    std::vector<double> v;
    int analysesWithReuse;
  };
  const Step steps[] = {
      {"first", {0, 2, 5, 7}, {0, 1, 0, 1, 2, 1, 2}, {4, -1, 2, 5, -1, 3, 6}, 1},
      {"new values", {0, 2, 5, 7}, {0, 1, 0, 1, 2, 1, 2}, {7, -1, 2, 4, -1, 3, 8}, 1},
      {"an exact zero dropped", {0, 2, 4, 6}, {0, 1, 1, 2, 1, 2}, {4, -1, 5, -1, 3, 6}, 1},
      {"a new entry", {0, 3, 5, 7}, {0, 1, 2, 1, 2, 1, 2}, {4, -1, 0.5, 5, -1, 3, 6}, 2},
      {"back to the first", {0, 2, 5, 7}, {0, 1, 0, 1, 2, 1, 2}, {4, -1, 2, 5, -1, 3, 6}, 2},
  };
  for (bool reuse : {true, false}) {
    SuperLUSolver s(&params);
    s.reuseAnalysis = reuse;
    int count = 0;
    for (const Step& st : steps) {
      SCOPED_TRACE(st.what);
      CsrMatrix m;
      build(m, st.rp, st.ci, st.v);
      ASSERT_TRUE(s.analyse(&m, 1) && s.factorise());
      EXPECT_EQ(s.analyses, reuse ? st.analysesWithReuse : ++count);
      for (const std::vector<double>& xTrue : {std::vector<double>{1, -2, 0.5}, std::vector<double>{0, 3, -1}}) {
        std::vector<double> b = product(m, xTrue, false), x(3);
        ASSERT_TRUE(s.solve(x.data(), b.data()));
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(x[i], xTrue[i], 1e-13);
      }
    }
  }
}

// The solver's own equilibration against the library's dgsequ and dlaqgs on
// the same matrix, bit for bit: every mode ('N', 'R', 'C', 'B') and a zero row.
TEST(DirectSolvers, SuperLUEquilibrationMatchesTheLibrarysBitForBit) {
  const int n = 5;
  std::vector<int> rp{0}, ci;
  std::vector<double> base;
  unsigned seed = 7;
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) / 4294967296.0; };
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j)
      if (i == j || (i + j) % 4 != 1) ci.push_back(j), base.push_back(next() * 3.0 - 1.0);
    rp.push_back(static_cast<int>(ci.size()));
  }
  struct Case {
    const char* what;
    double rowSpread, colSpread, lastRow;
    bool zeroRow;
  };
  const Case cases[] = {{"plain", 1, 1, 1, false},         {"rows apart", 1e6, 1, 1, false},
                        {"columns apart", 1, 1e6, 1, false}, {"both apart", 1e9, 1e5, 1, false},
                        {"one row small", 1, 1, 1e-6, false}, {"a zero row", 1, 1, 1, true}};
  std::set<char> modes;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<double> v = base;
    for (int i = 0; i < n; ++i)
      for (int k = rp[i]; k < rp[i + 1]; ++k)
        v[k] *= std::pow(c.rowSpread, i) * std::pow(c.colSpread, n - 1 - ci[k]) * (i == n - 1 ? c.lastRow : 1.0);
    if (c.zeroRow) std::fill(v.begin() + rp[2], v.begin() + rp[3], 0.0);
    std::vector<double> library = v, ours = v, r1(n), c1(n), r2(n), c2(n);
    SuperMatrix A;
    dCreate_CompCol_Matrix(&A, n, n, rp[n], library.data(), ci.data(), rp.data(), SLU_NC, SLU_D, SLU_GE);
    double rowRatio = 0, colRatio = 0, largest = 0;
    int info = 0;
    char equed = 'N';
    dgsequ(&A, r1.data(), c1.data(), &rowRatio, &colRatio, &largest, &info);
    if (info == 0) dlaqgs(&A, r1.data(), c1.data(), rowRatio, colRatio, largest, &equed);
    Destroy_SuperMatrix_Store(&A);
    EXPECT_EQ(equilibrateTransposed(n, rp.data(), ci.data(), ours.data(), r2.data(), c2.data()), equed);
    EXPECT_EQ(std::memcmp(library.data(), ours.data(), library.size() * sizeof(double)), 0);
    if (equed != 'N') {
      EXPECT_EQ(std::memcmp(r1.data(), r2.data(), n * sizeof(double)), 0);
      EXPECT_EQ(std::memcmp(c1.data(), c2.data(), n * sizeof(double)), 0);
    }
    modes.insert(c.zeroRow ? 'z' : equed);
  }
  EXPECT_EQ(modes, (std::set<char>{'N', 'R', 'C', 'B', 'z'}));
}

// The own solve with the transposed factors against the library's dgstrs,
// bit for bit: supernodes of one column, of a few (the program's small
// triangular solves) and of more than 16 (the BLAS's), two right-hand sides.
TEST(DirectSolvers, SuperLUOwnTransposedSolveMatchesTheLibrarysBitForBit) {
  struct Case {
    const char* what;
    int n, band, nRhs;  // band < 0: every entry
  };
  const Case cases[] = {{"tridiagonal", 30, 1, 1}, {"banded", 40, 4, 2}, {"dense", 24, -1, 1}, {"scattered", 60, 0, 2}};
  ParametersForLibrarySolvers params;
  unsigned seed = 11;
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) / 4294967296.0; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int n = c.n;
    std::vector<int> rp{0}, ci;
    std::vector<double> v;
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) {
        const bool in = c.band < 0 || std::abs(i - j) <= c.band || (c.band == 0 && (i * 7 + j * 3) % 11 == 0);
        if (in || i == j) ci.push_back(j), v.push_back(i == j ? 2.0 + next() : next() - 0.5);
      }
      rp.push_back(static_cast<int>(ci.size()));
    }
    std::vector<double> b(static_cast<size_t>(n) * c.nRhs);
    for (double& x : b) x = next() * 4.0 - 2.0;
    std::vector<double> x[2];
    for (int own = 0; own < 2; ++own) {
      CsrMatrix m;
      m.allocate(n, n, rp[n]);
      std::copy(rp.begin(), rp.end(), m.rowPtr);
      std::copy(ci.begin(), ci.end(), m.colInd);
      std::copy(v.begin(), v.end(), m.values);
      SuperLUSolver s(&params);
      s.ownTransposedSolve = own == 1;
      x[own].assign(b.size(), 0.0);
      ASSERT_TRUE(s.analyse(&m, c.nRhs) && s.factorise() && s.solve(x[own].data(), b.data()));
    }
    EXPECT_EQ(std::memcmp(x[0].data(), x[1].data(), b.size() * sizeof(double)), 0);
    const std::vector<double> back = [&] {
      CsrMatrix m;
      m.allocate(n, n, rp[n]);
      std::copy(rp.begin(), rp.end(), m.rowPtr);
      std::copy(ci.begin(), ci.end(), m.colInd);
      std::copy(v.begin(), v.end(), m.values);
      return product(m, std::vector<double>(x[1].begin(), x[1].begin() + n), false);
    }();
    for (int i = 0; i < n; ++i) EXPECT_NEAR(back[i], b[i], 1e-12);
  }
}

TEST(DirectSolvers, RowsAndColumnsMustAgree) {
  ParametersForLibrarySolvers params;
  CsrMatrix m;
  fill(m);
  m.nCols = 4;
  Pardiso4 p(&params);
  SuperLUSolver s(&params);
  EXPECT_FALSE(p.analyse(&m, 1));
  EXPECT_FALSE(s.analyse(&m, 1));
}

TEST(DirectSolvers, IterativeStrategyAndErrorTexts) {
  ParametersForLibrarySolvers params;
  params.iparm[32] = 1;
  CsrMatrix m;
  fill(m);
  std::vector<double> xTrue{1, 1, 1}, b = product(m, xTrue, false), x(3);
  testing::internal::CaptureStdout();
  {
    Pardiso4 s(&params);
    EXPECT_EQ(s.dparm[1], 1e-12);
    ASSERT_TRUE(s.analyse(&m, 1));
    ASSERT_TRUE(s.factorise());
    ASSERT_TRUE(s.solve(x.data(), b.data()));
    EXPECT_GE(s.iterations, 1);
    s.error = -9;
    EXPECT_FALSE(s.printPardisoError());
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("Using Iterative Solver Strategy\n", 0), 0u);
  EXPECT_NE(out.find("PARDISO multi-recursive residual = "), std::string::npos);
  const std::string tail = "Pardiso4 error: -9 --- ";
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(x[i], 1.0, 1e-13);
}

// Two cells of three unknowns and a well row, placed among nine rows. The
// cells' own rows (one of them near 1e20, a fixed variable) are eliminated
// before SuperLU; a neighbour's row reading an eliminated unknown takes the
// cell's remaining one instead. Both ways, and with two right-hand sides,
// the solution matches the factorisation of the whole matrix: with new
// values on the kept pattern, and when a cell's row reaches the well's
// unknown (the kept pattern grows).
TEST(DirectSolvers, SuperLUEliminatesEachCellsOwnRows) {
  ParametersForLibrarySolvers params;
  std::vector<int> rp{0, 4, 7, 9, 13, 16, 19, 22};
  std::vector<int> ci{0, 1, 3, 6, 0, 1, 2, 1, 2, 0, 3, 4, 5, 3, 4, 5, 1, 4, 5, 0, 3, 6};
  std::vector<double> v{4, 1, -1, 0.5, 1e20, 2e20, 1e20, 1, 3, -1, 5, 1, 2, 2, 6, -1, -0.5, 1, 4, 1, 1, 3};
  const int places[] = {0, 1, 2, 4, 5, 6, 8}, cells[] = {0, 0, 0, 1, 1, 1, -1};
  for (bool transposed : {false, true}) {
    SuperLUSolver byCells(&params), whole(&params);
    for (SuperLUSolver* s : {&byCells, &whole}) {
      s->transposed = transposed;
      s->placeRows(places, 7, 9);
    }
    byCells.groupRows(cells, 7);
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(testing::Message() << "transposed " << transposed << " round " << round);
      std::vector<int> rpRound = rp, ciRound = ci;
      std::vector<double> vRound = v;
      if (round == 1) vRound[7] = -2.0, vRound[17] = 3.0;
      if (round == 2) {  // the second cell's first row reads the well's unknown as well
        ciRound.insert(ciRound.begin() + 13, 6);
        vRound.insert(vRound.begin() + 13, 0.7);
        for (int r = 4; r < 8; ++r) ++rpRound[r];
      }
      CsrMatrix m;
      m.allocate(7, 7, static_cast<int>(ciRound.size()));
      std::copy(rpRound.begin(), rpRound.end(), m.rowPtr);
      std::copy(ciRound.begin(), ciRound.end(), m.colInd);
      std::copy(vRound.begin(), vRound.end(), m.values);
      std::vector<double> x1{1, -2, 0.5, 3, 0.25, -1, 2}, x2{0, 1, 1, -1, 2, 0.5, -3};
      // Transposed, the 1e20 row's unknown is of 1e-20 (else b loses the others).
      const double unit1 = transposed ? 1e-20 : 1.0;
      x1[1] *= unit1, x2[1] *= unit1;
      std::vector<double> b = product(m, x1, transposed), b2 = product(m, x2, transposed);
      b.insert(b.end(), b2.begin(), b2.end());
      std::vector<double> x(14), reference(14);
      ASSERT_TRUE(byCells.analyse(&m, 2) && byCells.factorise());
      ASSERT_TRUE(whole.analyse(&m, 2) && whole.factorise());
      EXPECT_EQ(byCells.eliminated, 3);  // two in the first cell, one in the second
      EXPECT_EQ(whole.eliminated, 0);
      ASSERT_TRUE(byCells.solve(x.data(), b.data()));
      ASSERT_TRUE(whole.solve(reference.data(), b.data()));
      for (int i = 0; i < 14; ++i) {
        const double tolerance = 1e-12 * (i % 7 == 1 ? unit1 : 1.0);
        EXPECT_NEAR(x[i], (i < 7 ? x1[i] : x2[i - 7]), tolerance) << i;
        EXPECT_NEAR(x[i], reference[i], tolerance) << i;
      }
    }
  }
}

// Two local rows carrying one unknown at 1e26 are independent only in
// entries 26 orders below it: the scaled block has rank one of two, and the
// cell stays whole rather than pass the leftover row through cancelling fill.
// A cell whose own rows take all its unknowns leaves nothing for another
// row's entry in them to spread over: that row keeps only its other entries.
TEST(DirectSolvers, SuperLUEliminatesACellWhoseOwnRowsTakeAllItsUnknowns) {
  ParametersForLibrarySolvers params;
  const int places[] = {0, 1, 2}, cells[] = {0, 0, 1};
  CsrMatrix m;
  m.allocate(3, 3, 6);
  const int rp[] = {0, 2, 4, 6}, ci[] = {0, 1, 0, 1, 0, 2};
  const double v[] = {2, 1, 1, 3, 1, 4};
  std::copy(rp, rp + 4, m.rowPtr);
  std::copy(ci, ci + 6, m.colInd);
  std::copy(v, v + 6, m.values);
  for (bool transposed : {false, true}) {
    SuperLUSolver s(&params);
    s.transposed = transposed;
    s.placeRows(places, 3, 3);
    s.groupRows(cells, 3);
    const std::vector<double> xTrue{1, -2, 0.5};
    std::vector<double> b = product(m, xTrue, transposed), x(3);
    ASSERT_TRUE(s.analyse(&m, 1) && s.factorise() && s.solve(x.data(), b.data()));
    EXPECT_EQ(s.eliminated, 2);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(x[i], xTrue[i], 1e-13) << transposed;
  }
}

TEST(DirectSolvers, SuperLUKeepsACellWholeWhenItsLocalRowsAreNearlyDependent) {
  ParametersForLibrarySolvers params;
  CsrMatrix m;
  const std::vector<int> rp{0, 3, 6, 10, 12}, ci{0, 1, 2, 0, 1, 2, 0, 1, 2, 3, 1, 3};
  const std::vector<double> v{1e26, 3, 1, 1e26, 1, 2, 1, 1, 1, 1, 1, 4};
  m.allocate(4, 4, static_cast<int>(ci.size()));
  std::copy(rp.begin(), rp.end(), m.rowPtr);
  std::copy(ci.begin(), ci.end(), m.colInd);
  std::copy(v.begin(), v.end(), m.values);
  const int places[] = {0, 1, 2, 3}, cells[] = {0, 0, 0, -1};
  const std::vector<double> xTrue{1e-26, 1, -1, 2};
  const std::vector<double> b = product(m, xTrue, false);
  SuperLUSolver s(&params);
  s.placeRows(places, 4, 4);
  s.groupRows(cells, 4);
  std::vector<double> x(4);
  ASSERT_TRUE(s.analyse(&m, 1) && s.factorise());
  EXPECT_EQ(s.eliminated, 0);
  ASSERT_TRUE(s.solve(x.data(), b.data()));
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(x[i], xTrue[i], 1e-12 * std::abs(xTrue[i])) << i;
}

// A 3D grid's factors fill past the library's first guess of their size, so
// SuperLU grows its arrays during the factorisation (this crashed it while it
// worked in a buffer of ours); a refactorisation with new values follows.
TEST(DirectSolvers, SuperLUFactorisesASystemWhoseFillOutgrowsTheFirstGuess) {
  constexpr int nx = 18, n = nx * nx * nx;
  auto at = [](int i, int j, int k) { return (k * nx + j) * nx + i; };
  CsrMatrix m;
  m.allocate(n, n, 7 * n);
  int e = 0;
  for (int k = 0; k < nx; ++k)
    for (int j = 0; j < nx; ++j)
      for (int i = 0; i < nx; ++i) {
        const int r = at(i, j, k);
        m.rowPtr[r] = e;
        const int near[][3] = {{0, 0, -1}, {0, -1, 0}, {-1, 0, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        for (const auto& d : near) {
          const int a = i + d[0], b = j + d[1], c = k + d[2];
          if (a < 0 || b < 0 || c < 0 || a >= nx || b >= nx || c >= nx) continue;
          m.colInd[e] = at(a, b, c);
          // Upwinded in x, so the matrix is not symmetric.
          m.values[e++] = d[0] == 0 && d[1] == 0 && d[2] == 0 ? 6.5 : d[0] < 0 ? -1.3 : -0.9;
        }
      }
  m.rowPtr[n] = e;
  m.nnz = e;
  ParametersForLibrarySolvers params;
  SuperLUSolver s(&params);
  std::vector<double> xTrue(n), x(n);
  for (int i = 0; i < n; ++i) xTrue[i] = std::sin(0.1 * i);
  for (int round = 0; round < 2; ++round) {
    if (round == 1)
      for (int k = 0; k < e; ++k) m.values[k] *= 1.0 + 0.01 * (k % 7);
    const std::vector<double> b = product(m, xTrue, false);
    ASSERT_TRUE(s.analyse(&m, 1) && s.factorise());
    ASSERT_TRUE(s.solve(x.data(), b.data()));
    double worst = 0.0;
    for (int i = 0; i < n; ++i) worst = std::max(worst, std::abs(x[i] - xTrue[i]));
    EXPECT_LT(worst, 1e-10) << "round " << round;
  }
}

// A 3D grid of cells with three unknowns: a local row per cell (eliminated)
// and two rows reaching the neighbours. The remaining system is ordered on
// the cell graph and pivoted on its diagonal where the diagonal holds; in
// every fifth cell the first remaining row has no diagonal entry, so the
// pivot must leave the diagonal. The fill outgrows the library's first
// guess. The solution matches the true one and the whole factorisation's,
// and new values on the same pattern keep the one ordering.
TEST(DirectSolvers, SuperLUOrdersTheCellGraphAndPivotsOffAZeroDiagonal) {
  constexpr int nx = 10, cells = nx * nx * nx, n = 3 * cells;
  auto cellAt = [](int i, int j, int k) { return (k * nx + j) * nx + i; };
  std::vector<int> rp{0}, ci, rowCell(n), places(n);
  std::vector<double> v;
  for (int k = 0; k < nx; ++k)
    for (int j = 0; j < nx; ++j)
      for (int i = 0; i < nx; ++i) {
        const int c = cellAt(i, j, k), u = 3 * c;
        const bool zeroDiagonal = c % 5 == 0;
        // u0 + u1 + u2 fixed within the cell.
        for (int q = 0; q < 3; ++q) ci.push_back(u + q), v.push_back(1.0 + 0.1 * q);
        rp.push_back(static_cast<int>(ci.size()));
        for (int row = 1; row < 3; ++row) {
          const int near[][3] = {{0, 0, -1}, {0, -1, 0}, {-1, 0, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
          for (const auto& d : near) {
            const int a = i + d[0], b = j + d[1], e = k + d[2];
            if (a < 0 || b < 0 || e < 0 || a >= nx || b >= nx || e >= nx) continue;
            const int o = 3 * cellAt(a, b, e);
            if (o == u) {
              // Own unknowns: u0 stays out of the zero-diagonal row so that
              // the elimination adds nothing on its diagonal.
              const double own[2][3] = {{zeroDiagonal ? 0.0 : 2.0, zeroDiagonal ? 0.0 : 8.0, 1.0},
                                        {1.0, 2.0, 9.0}};
              for (int q = 0; q < 3; ++q)
                if (own[row - 1][q] != 0.0) ci.push_back(u + q), v.push_back(own[row - 1][q]);
            } else {
              ci.push_back(o + row), v.push_back(d[0] < 0 ? -1.3 : -0.9);
            }
          }
          rp.push_back(static_cast<int>(ci.size()));
        }
      }
  for (int r = 0; r < n; ++r) rowCell[r] = r / 3, places[r] = r;
  ParametersForLibrarySolvers params;
  SuperLUSolver byCells(&params), whole(&params);
  byCells.placeRows(places.data(), n, n);
  byCells.groupRows(rowCell.data(), n);
  std::vector<double> xTrue(n), x(n), reference(n);
  for (int i = 0; i < n; ++i) xTrue[i] = std::sin(0.1 * i) + 0.5;
  CsrMatrix m;
  m.allocate(n, n, static_cast<int>(ci.size()));
  std::copy(rp.begin(), rp.end(), m.rowPtr);
  std::copy(ci.begin(), ci.end(), m.colInd);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    for (size_t e = 0; e < v.size(); ++e) m.values[e] = v[e] * (1.0 + 0.01 * round * (e % 7));
    const std::vector<double> b = product(m, xTrue, false);
    ASSERT_TRUE(byCells.analyse(&m, 1) && byCells.factorise());
    ASSERT_TRUE(whole.analyse(&m, 1) && whole.factorise());
    EXPECT_EQ(byCells.eliminated, cells);
    EXPECT_EQ(byCells.analyses, 1);
    ASSERT_TRUE(byCells.solve(x.data(), b.data()));
    ASSERT_TRUE(whole.solve(reference.data(), b.data()));
    double worst = 0.0, apart = 0.0;
    for (int i = 0; i < n; ++i) {
      worst = std::max(worst, std::abs(x[i] - xTrue[i]));
      apart = std::max(apart, std::abs(x[i] - reference[i]));
    }
    EXPECT_LT(worst, 1e-10);
    EXPECT_LT(apart, 1e-10);
  }
}
