/*
 * Solves small systems through the PARDISO interface and compares each result with a known
 * solution, from which multiply builds the right-hand side. Session keeps the handle and the
 * control arrays between calls. A run goes through analysis (11), factorisation (22) and solution
 * (33) in that order, or through a span such as 12 or 13, and each phase needs what the earlier
 * ones left behind pt. Phase 0 drops the factors but keeps the analysis, and phase -1 releases
 * everything.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/Pardiso.h"

namespace {
// 1-based compressed rows of a small nonsymmetric matrix.
struct Csr {
  int n;
  std::vector<int> ia, ja;
  std::vector<double> a;
};

Csr sample() {
  // [ 4 -1  0  1 ]
  // [ 2  5 -1  0 ]
  // [ 0  3  6 -2 ]
  // [ 1  0 -1  7 ]
  return {4, {1, 4, 7, 10, 13}, {1, 2, 4, 1, 2, 3, 2, 3, 4, 1, 3, 4},
          {4, -1, 1, 2, 5, -1, 3, 6, -2, 1, -1, 7}};
}

// Returns A x, or A^T x when transposed. For x = (1, -2, 3, 0.5) row 1 of the sample gives 4 + 2 +
// 0.5 = 6.5, while column 1 gives 4 - 4 + 0.5 = 0.5.
std::vector<double> multiply(const Csr& m, const std::vector<double>& x, bool transposed) {
  std::vector<double> y(m.n, 0.0);
  for (int i = 0; i < m.n; ++i)
    for (int k = m.ia[i] - 1; k < m.ia[i + 1] - 1; ++k) {
      if (transposed) y[m.ja[k] - 1] += m.a[k] * x[i];
      else y[i] += m.a[k] * x[m.ja[k] - 1];
    }
  return y;
}

struct Session {
  void* pt[64];
  int iparm[64];
  double dparm[64];
  int mtype = 11, maxfct = 1, mnum = 1, msglvl = 0, error = 0, nrhs = 1;
  explicit Session(int solver = 0) {
    PARDISOINIT(pt, &mtype, &solver, iparm, dparm, &error);
  }
  // pt[0] is null after a refused initialisation or a full release, and then there is nothing left
  // to free.
  ~Session() {
    if (pt[0]) run(-1, nullptr, nullptr, nullptr);
  }
  // Settings such as nrhs, mnum, iparm and dparm are passed from the members, so a test changes
  // them before the call. Without a matrix, as in the release phases, the order is 1 and ia and ja
  // point to a single zero instead of null.
  int run(int phase, const Csr* m, double* b, double* x) {
    static int zero = 0;
    const int n = m ? m->n : 1;
    PARDISO(pt, &maxfct, &mnum, &mtype, &phase, &n, m ? m->a.data() : nullptr,
            m ? m->ia.data() : &zero, m ? m->ja.data() : &zero, nullptr, &nrhs, iparm, &msglvl, b, x,
            &error, dparm);
    return error;
  }
};
}  // namespace

TEST(Pardiso, SolvesPlainAndTransposedAndReusesAnalysisForNewValues) {
  Csr m = sample();
  const std::vector<double> xTrue{1.0, -2.0, 3.0, 0.5};
  for (int scaling : {0, 1}) {
    for (int trans : {0, 1}) {
      Session s;
      ASSERT_EQ(s.error, 0);
      // Both settings are in place before the analysis, and a new Session for each combination
      // keeps them from meeting older factors.
      s.iparm[10] = scaling;
      s.iparm[11] = trans;
      std::vector<double> b = multiply(m, xTrue, trans), x(4);
      ASSERT_EQ(s.run(11, &m, nullptr, nullptr), 0);
      ASSERT_EQ(s.run(22, &m, nullptr, nullptr), 0);
      ASSERT_EQ(s.run(33, &m, b.data(), x.data()), 0);
      for (int i = 0; i < 4; ++i) EXPECT_NEAR(x[i], xTrue[i], 1e-13) << scaling << trans;
      // New values, same pattern: factorise again without a new analysis.
      Csr m2 = m;
      for (double& v : m2.a) v *= 1.5;
      // The scaling alone would make this entry 6; with 9 the new matrix is no multiple of the
      // first, so rescaled old factors could not give the right answer.
      m2.a[0] = 9.0;
      b = multiply(m2, xTrue, trans);
      ASSERT_EQ(s.run(22, &m2, nullptr, nullptr), 0);
      ASSERT_EQ(s.run(33, &m2, b.data(), x.data()), 0);
      for (int i = 0; i < 4; ++i) EXPECT_NEAR(x[i], xTrue[i], 1e-13);
    }
  }
}

// An AD Jacobian drops exact zeros, so its pattern flickers: a matrix with
// an entry missing factorises on the kept analysis, one with a new entry is
// analysed anew over the union, and each solves its own system.
TEST(Pardiso, PatternChangesBetweenFactorisations) {
  const Csr m = sample();
  Csr missing = m;  // entry (3, 4) gone
  // Index 8 is the last entry of row 3, so the row pointers after it drop by one: ia becomes 1, 4,
  // 7, 9, 12.
  missing.ja.erase(missing.ja.begin() + 8);
  missing.a.erase(missing.a.begin() + 8);
  for (int i = 3; i < 5; ++i) --missing.ia[i];
  Csr extra = m;  // entry (1, 3) added
  // Column 3 goes between 2 and 4 because the columns of a row must ascend; ia becomes 1, 5, 8,
  // 11, 14.
  extra.ja.insert(extra.ja.begin() + 2, 3);
  extra.a.insert(extra.a.begin() + 2, 0.75);
  for (int i = 1; i < 5; ++i) ++extra.ia[i];
  const std::vector<double> xTrue{1.0, -2.0, 3.0, 0.5};
  Session s;
  for (const Csr* c : std::vector<const Csr*>{&m, &missing, &extra, &missing, &m}) {
    std::vector<double> b = multiply(*c, xTrue, false), x(4);
    ASSERT_EQ(s.run(11, c, nullptr, nullptr), 0);
    ASSERT_EQ(s.run(22, c, nullptr, nullptr), 0);
    ASSERT_EQ(s.run(33, c, b.data(), x.data()), 0);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(x[i], xTrue[i], 1e-13) << c->a.size();
  }
}

TEST(Pardiso, SeveralRightHandSidesAndCombinedPhases) {
  Csr m = sample();
  Session s;
  s.nrhs = 2;
  std::vector<double> x1{1, 2, 3, 4}, x2{-1, 0, 1, 0};
  std::vector<double> b = multiply(m, x1, false), b2 = multiply(m, x2, false);
  // The right-hand sides lie one after the other, and so do the solutions: the second starts at
  // x[4].
  b.insert(b.end(), b2.begin(), b2.end());
  std::vector<double> x(8);
  ASSERT_EQ(s.run(13, &m, b.data(), x.data()), 0);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(x[i], x1[i], 1e-13);
    EXPECT_NEAR(x[4 + i], x2[i], 1e-13);
  }
}

TEST(Pardiso, ErrorsAreReported) {
  Csr m = sample();
  {  // factorisation before any analysis
    Session s;
    EXPECT_EQ(s.run(22, &m, nullptr, nullptr), -1);
  }
  {  // unsorted columns, column out of range, unknown phase, bad mnum
    Session s;
    Csr bad = m;
    std::swap(bad.ja[0], bad.ja[1]);
    EXPECT_EQ(s.run(11, &bad, nullptr, nullptr), -1);
    bad = m;
    bad.ja[2] = 5;
    EXPECT_EQ(s.run(11, &bad, nullptr, nullptr), -1);
    EXPECT_EQ(s.run(44, &m, nullptr, nullptr), -1);
    s.mnum = 2;
    EXPECT_EQ(s.run(11, &m, nullptr, nullptr), -1);
  }
  {  // structurally fine but singular: zero pivot
    Session s;
    Csr sing = m;
    for (int k = 0; k < 3; ++k) sing.a[k] = 0.0;  // row 1 zero
    // The zeros stay in the pattern, so the analysis accepts the matrix and the factorisation
    // reports the missing pivot.
    EXPECT_EQ(s.run(12, &sing, nullptr, nullptr), -4);
    std::vector<double> b(4, 1.0), x(4);
    EXPECT_EQ(s.run(33, &sing, b.data(), x.data()), -1);  // no factors to solve with
  }
  {  // a value that is not a number
    Session s;
    Csr nan = m;
    nan.a[4] = std::nan("");
    EXPECT_EQ(s.run(12, &nan, nullptr, nullptr), -4);
  }
  {  // unsupported matrix type
    // Session fixes mtype at 11, hence the bare call here.
    void* pt[64];
    int iparm[64], error = 0, mtype = 13, solver = 0;
    double dparm[64];
    PARDISOINIT(pt, &mtype, &solver, iparm, dparm, &error);
    EXPECT_EQ(error, -1);
    EXPECT_EQ(pt[0], nullptr);
  }
}

TEST(Pardiso, IterativeStrategyReportsResidualAndIterations) {
  Csr m = sample();
  Session s(1);
  s.iparm[31] = 1;
  s.dparm[1] = 1e-12;
  std::vector<double> xTrue{1, 1, 1, 1}, b = multiply(m, xTrue, false), x(4);
  ASSERT_EQ(s.run(12, &m, nullptr, nullptr), 0);
  ASSERT_EQ(s.run(33, &m, b.data(), x.data()), 0);
  EXPECT_LE(s.dparm[33], 1e-12);
  EXPECT_GE(s.dparm[34], 1.0);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(x[i], 1.0, 1e-13);
}

TEST(Pardiso, ReleasePhases) {
  Csr m = sample();
  Session s;
  std::vector<double> b(4, 1.0), x(4);
  ASSERT_EQ(s.run(12, &m, nullptr, nullptr), 0);
  EXPECT_EQ(s.run(0, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(s.run(33, &m, b.data(), x.data()), -1);  // factors released
  EXPECT_EQ(s.run(22, &m, nullptr, nullptr), 0);     // analysis kept
  EXPECT_EQ(s.run(33, &m, b.data(), x.data()), 0);
  EXPECT_EQ(s.run(-1, nullptr, nullptr, nullptr), 0);
  // The null handle also keeps the destructor from releasing a second time.
  EXPECT_EQ(s.pt[0], nullptr);
}
