#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <tuple>

#include "AmgTestMatrices.h"
#include "platform/Amg1r5.h"
#include "platform/KernelTarget.h"
#include "platform/Samg.h"
#include "platform/amg/AmgEntry.h"

using amgtest::laplace3d;
using amgtest::Matrix1;

namespace {

double residualNorm(const Matrix1& m, const std::vector<double>& u, const std::vector<double>& f) {
  double s = 0.0;
  for (int i = 0; i < m.n; ++i) {
    double r = f[i];
    for (int k = m.ia[i] - 1; k < m.ia[i + 1] - 1; ++k) r -= m.a[k] * u[m.ja[k] - 1];
    s += r * r;
  }
  return std::sqrt(s);
}

// One caller of the 31-argument routine with the arrays sized as the stages size them.
struct AmgCaller {
  Matrix1 m;
  std::vector<double> A, U, F;
  std::vector<int> IA, JA, IG;
  int NDA, NDIA, NDJA, NDU, NDF, NDIG, NNU, MATRIX = 22, IOUT = 13, IPRINT = 16666, LEVELX = 25, IFIRST = 11;
  int NCYC = 123500, MADAPT = 25, NRD = 121, NSOLCO = 1, NRU = 121, NWT = 2, NTR = 1, IERR = -1;
  double EPS = 1e-10, ECG1 = 0.0, ECG2 = 0.25, EWT2 = 0.35;

  explicit AmgCaller(Matrix1 mat) : m(std::move(mat)) {
    const int n = m.n, nnz = m.ia[n] - 1;
    NDA = NDJA = 10 * (n + nnz);
    NDIA = 4 * n;
    NDU = NDF = 4 * n;
    NDIG = 20 * n;
    NNU = n;
    A.assign(NDA, 0.0);
    JA.assign(NDJA, 0);
    IA.assign(NDIA, 0);
    U.assign(NDU, 0.0);
    F.assign(NDF, 0.0);
    IG.assign(NDIG, 0);
    std::copy(m.a.begin(), m.a.end(), A.begin());
    std::copy(m.ja.begin(), m.ja.end(), JA.begin());
    std::copy(m.ia.begin(), m.ia.end(), IA.begin());
    for (int i = 0; i < n; ++i) F[i] = 1.0 + (i % 7);
  }
  ~AmgCaller() { AMG1R5_RELEASE(A.data()); }
  int call(int iswtch) {
    AMG1R5_1990(A.data(), IA.data(), JA.data(), U.data(), F.data(), IG.data(), &NDA, &NDIA, &NDJA, &NDU, &NDF,
                &NDIG, &NNU, &MATRIX, &iswtch, &IOUT, &IPRINT, &LEVELX, &IFIRST, &NCYC, &EPS, &MADAPT, &NRD,
                &NSOLCO, &NRU, &ECG1, &ECG2, &EWT2, &NWT, &NTR, &IERR);
    return IERR;
  }
  double residual() const {
    return residualNorm(m, std::vector<double>(U.begin(), U.begin() + m.n),
                        std::vector<double>(F.begin(), F.begin() + m.n));
  }
  double rhsNorm() const { return std::sqrt(std::inner_product(F.begin(), F.begin() + m.n, F.begin(), 0.0)); }
  int64_t totalNnz() { return platform::amg::findHierarchy(A.data())->complexities().totalNnz; }
  // A set-up of new values on the same pattern, asking the routine to keep what keep says.
  int setUpKeeping(int keep, const Matrix1& next) {
    AMG1R5_KEEP_COARSENING(A.data(), &keep);
    m = next;
    std::copy(next.a.begin(), next.a.end(), A.begin());
    return call(4);
  }
};

}  // namespace

TEST(Amg1r5, SolvesLaplacianAndHeterogeneousToTolerance) {
  for (double contrast : {1.0, 1e4}) {
    AmgCaller c(laplace3d(16, 16, 16, contrast));
    ASSERT_EQ(c.call(4), 0);
    EXPECT_LT(c.residual(), 1e-9 * c.rhsNorm()) << contrast;
    // one plain V-cycle per call, as the pressure stage makes them
    c.NCYC = 10101; c.EPS = 0.0; c.NRD = c.NRU = 0; c.NTR = 0; c.LEVELX = 0; c.MADAPT = 0;
    ASSERT_EQ(c.call(4), 0);
    c.IFIRST = 10;  // continue from U
    for (int it = 0; it < 3; ++it) {
      const double before = c.residual();
      ASSERT_EQ(c.call(3), 0);
      EXPECT_LT(c.residual(), 0.35 * before) << contrast;
    }
  }
}

TEST(Amg1r5, VCycleConvergesFastOnLaplacian) {
  Matrix1 m = laplace3d(24, 24, 24);
  platform::amg::Csr A;
  ASSERT_EQ(platform::amg::importOneBased(m.n, m.ia.data(), m.ja.data(), m.a.data(), m.a.size(), A), 0);
  platform::amg::Hierarchy h;
  ASSERT_EQ(h.setup(A, platform::amg::Settings{}), 0);
  std::vector<double> b(m.n, 0.0), x(m.n);
  for (int i = 0; i < m.n; ++i) x[i] = std::sin(0.37 * i) + 1.0;
  double r0 = h.residualNorm(b.data(), x.data()), r = r0;
  for (int it = 0; it < 10; ++it) h.cycle(b.data(), x.data());
  r = h.residualNorm(b.data(), x.data());
  EXPECT_LT(std::pow(r / r0, 0.1), 0.2);
  EXPECT_LT(h.complexities().operatorComplexity, 3.0);
  EXPECT_GT(h.complexities().levels, 2);
}

// The default sweep (code 0) of a pressure stage's V-cycle: natural order on
// small systems, whose runs keep their results; C points first from 10,000
// rows on, where natural order let a mode of the near-singular pressure
// systems of long steps grow from cycle to cycle.
TEST(Amg1r5, DefaultSweepOrdersCPointsFirstOnLargeSystems) {
  struct Case { int edge; int sameAs; };
  for (const Case k : {Case{12, 121}, Case{22, 131}}) {
    std::vector<double> u[2];
    for (int pass = 0; pass < 2; ++pass) {
      AmgCaller c(laplace3d(k.edge, k.edge, k.edge, 1e3));
      c.NCYC = 10101; c.EPS = 0.0; c.NTR = 0; c.LEVELX = 0; c.MADAPT = 0;
      c.NRD = c.NRU = pass == 0 ? 0 : k.sameAs;
      ASSERT_EQ(c.call(4), 0);
      ASSERT_EQ(c.call(3), 0);  // the second cycle starts from zero too (IFIRST 11)
      u[pass].assign(c.U.begin(), c.U.begin() + c.m.n);
    }
    EXPECT_EQ(u[0], u[1]) << k.edge << " cells per edge";
  }
}

// One V-cycle per call, as the pressure stage makes them, on pressure
// systems whose rows are far from symmetric, a large one and ones of a few
// thousand rows: with the restriction the transpose of the interpolation, a
// smooth mode grew about 2.7-fold per cycle; restricted by the transpose's
// own interpolation, the cycle contracts.
TEST(Amg1r5, VCycleContractsOnSkewedPressureSystems) {
  for (const int edge : {32, 24, 16}) {
    AmgCaller c(amgtest::skewedPressure(edge, 10, 500.0, 1.0));
    c.NCYC = 10101; c.EPS = 0.0; c.NRD = c.NRU = 0; c.NTR = 0; c.LEVELX = 0; c.MADAPT = 0; c.MATRIX = 22;
    c.IFIRST = 10;  // each cycle from the last: with F = 0, U is the error
    std::fill(c.F.begin(), c.F.end(), 0.0);
    for (int i = 0; i < c.m.n; ++i) c.U[i] = std::sin(0.37 * i) + std::cos(0.011 * i);
    auto norm = [&] { return std::sqrt(std::inner_product(c.U.begin(), c.U.begin() + c.m.n, c.U.begin(), 0.0)); };
    double before = norm(), factor = 0.0;
    for (int cycle = 0; cycle < 20; ++cycle) {
      ASSERT_EQ(c.call(cycle == 0 ? 4 : 3), 0);
      const double now = norm();
      factor = now / before;
      before = now;
    }
    EXPECT_LT(factor, 0.5) << c.m.n << " rows";
  }
}

TEST(Amg1r5, ZeroRowSumsAreRegularised) {
  AmgCaller c(laplace3d(10, 10, 10, 1.0, true));
  double mean = 0.0;
  for (int i = 0; i < c.m.n; ++i) mean += c.F[i] / c.m.n;
  for (int i = 0; i < c.m.n; ++i) c.F[i] -= mean;  // compatible right-hand side
  c.MATRIX = 11;
  ASSERT_EQ(c.call(4), 0);
  EXPECT_LT(c.residual(), 1e-8 * c.rhsNorm());
}

TEST(Amg1r5, ErrorsGiveCodesAndZeroCorrection) {
  struct Case { const char* what; void (*spoil)(AmgCaller&); int iswtch; int ierr; };
  const Case cases[] = {
      {"U too short", [](AmgCaller& c) { c.NDU = c.NNU - 1; }, 4, 1},
      {"hierarchy over budget", [](AmgCaller& c) { c.NDA = c.m.ia[c.m.n] - 1; }, 4, 1},
      {"matrix over NDJA", [](AmgCaller& c) { c.NDJA = 10; }, 4, 1},
      {"bad ISWTCH", [](AmgCaller&) {}, 2, 2},
      {"bad NCYC", [](AmgCaller& c) { c.NCYC = 30101; }, 4, 2},
      {"bad MATRIX", [](AmgCaller& c) { c.MATRIX = 23; }, 4, 2},
      {"column out of range", [](AmgCaller& c) { c.JA[5] = c.m.n + 1; }, 4, 3},
      {"diagonal not first", [](AmgCaller& c) { std::swap(c.JA[0], c.JA[1]); std::swap(c.A[0], c.A[1]); }, 4, 3},
      {"zero diagonal", [](AmgCaller& c) { c.A[c.IA[3] - 1] = 0.0; }, 4, 3},
      {"non-finite entry", [](AmgCaller& c) { c.A[2] = NAN; }, 4, 3},
      {"row pointers", [](AmgCaller& c) { c.IA[0] = 0; }, 4, 3},
      {"solve without hierarchy", [](AmgCaller&) {}, 3, 4},
      {"NaN right-hand side, one plain cycle", [](AmgCaller& c) { c.F[0] = NAN; c.NCYC = 10101; }, 4, 6},
      {"infinite right-hand side, one plain cycle", [](AmgCaller& c) { c.F[c.NNU - 1] = INFINITY; c.NCYC = 10101; },
       4, 6},
  };
  for (const Case& k : cases) {
    AmgCaller c(laplace3d(8, 8, 8));
    k.spoil(c);
    std::fill(c.U.begin(), c.U.end(), 7.0);
    EXPECT_EQ(c.call(k.iswtch), k.ierr) << k.what;
    const int written = std::min(c.NNU, c.NDU);
    for (int i = 0; i < written; ++i) ASSERT_EQ(c.U[i], 0.0) << k.what;
    if (written < static_cast<int>(c.U.size())) {
      EXPECT_EQ(c.U[written], 7.0) << k.what;  // never past
    }
    EXPECT_EQ(platform::amg::findHierarchy(c.A.data()), nullptr) << k.what;  // a failed set-up keeps none
  }
}

// Plain cycles from zero tell a zero right-hand side by its squares: one
// whose squares all vanish (entries below 1e-162) gives zeros, as its norm
// is zero, and one square above that gives a cycle.
TEST(Amg1r5, PlainCyclesOfAVanishingRightHandSideGiveZeros) {
  AmgCaller c(laplace3d(8, 8, 8));
  c.NCYC = 10101;
  c.EPS = 0.0;
  for (const double f : {0.0, 1e-170, -1e-163}) {
    std::fill(c.F.begin(), c.F.begin() + c.NNU, f);
    std::fill(c.U.begin(), c.U.end(), 7.0);
    ASSERT_EQ(c.call(4), 0) << f;
    for (int i = 0; i < c.NNU; ++i) ASSERT_EQ(c.U[i], 0.0) << f << " " << i;
  }
  c.F[c.NNU / 2] = 1e-150;
  ASSERT_EQ(c.call(3), 0);
  EXPECT_GT(c.U[c.NNU / 2], 0.0);
}

TEST(Amg1r5, SingularCoarsestLevelIsReported) {
  // positive diagonal, non-vanishing row sums, yet singular: no regularisation applies
  Matrix1 m;
  m.n = 2;
  m.ia = {1, 3, 5};
  m.ja = {1, 2, 2, 1};
  m.a = {1.0, 2.0, 4.0, 2.0};
  AmgCaller c(m);
  EXPECT_EQ(c.call(4), 5);
  EXPECT_EQ(c.U[0], 0.0);
}

TEST(Amg1r5, HierarchiesArePerCallerAndReleased) {
  AmgCaller a(laplace3d(10, 10, 10)), b(laplace3d(12, 9, 7, 1e4));
  a.NCYC = b.NCYC = 10101;
  ASSERT_EQ(a.call(4), 0);
  ASSERT_EQ(b.call(4), 0);
  for (int round = 0; round < 3; ++round) {
    a.IFIRST = b.IFIRST = 10;  // continue from U: each call must reduce its own residual
    const double ra = a.residual(), rb = b.residual();
    ASSERT_EQ(a.call(3), 0);
    ASSERT_EQ(b.call(3), 0);
    EXPECT_LT(a.residual(), 0.3 * ra);
    EXPECT_LT(b.residual(), 0.3 * rb);
  }
  const size_t before = platform::amg::hierarchyCount();
  AMG1R5_RELEASE(a.A.data());
  EXPECT_EQ(platform::amg::hierarchyCount(), before - 1);
  EXPECT_EQ(a.call(3), 4);
  EXPECT_EQ(b.call(3), 0);
}

// Pins the coarsening kept between set-ups: new values on the same pattern are
// solved through the first set-up's splitting (its coarse patterns, so its
// non-zero total, stay), another pattern or KEEP 0 gets a set-up of its own.
TEST(Amg1r5, KeptCoarseningServesNewValuesUntilThePatternChanges) {
  const Matrix1 plain = laplace3d(10, 10, 10), layered = laplace3d(10, 10, 10, 1e4);
  ASSERT_EQ(plain.ja, layered.ja);
  AmgCaller fresh(layered);
  ASSERT_EQ(fresh.call(4), 0);
  const int64_t layeredNnz = platform::amg::findHierarchy(fresh.A.data())->complexities().totalNnz;

  AmgCaller c(plain);
  ASSERT_EQ(c.call(4), 0);
  const int64_t plainNnz = c.totalNnz();
  ASSERT_NE(plainNnz, layeredNnz);  // a set-up of its own would show
  ASSERT_EQ(c.setUpKeeping(1, layered), 0);
  EXPECT_LT(c.residual(), 1e-9 * c.rhsNorm());
  EXPECT_EQ(c.totalNnz(), plainNnz);

  // another pattern: a set-up of its own, whatever was asked
  AmgCaller other(laplace3d(12, 9, 7));
  c.m = other.m;
  c.NNU = other.NNU;
  std::copy(other.m.a.begin(), other.m.a.end(), c.A.begin());
  std::copy(other.m.ja.begin(), other.m.ja.end(), c.JA.begin());
  std::copy(other.m.ia.begin(), other.m.ia.end(), c.IA.begin());
  ASSERT_EQ(c.call(4), 0);
  EXPECT_LT(c.residual(), 1e-9 * c.rhsNorm());
  ASSERT_EQ(other.call(4), 0);
  EXPECT_EQ(platform::amg::findHierarchy(c.A.data())->complexities().totalNnz,
            platform::amg::findHierarchy(other.A.data())->complexities().totalNnz);

  // KEEP 0: the layered values get their own coarsening again
  c.NNU = layered.n;
  std::copy(layered.ja.begin(), layered.ja.end(), c.JA.begin());
  std::copy(layered.ia.begin(), layered.ia.end(), c.IA.begin());
  ASSERT_EQ(c.setUpKeeping(0, layered), 0);
  EXPECT_EQ(platform::amg::findHierarchy(c.A.data())->complexities().totalNnz, layeredNnz);
}

// Elasticity of unit cubes (11,475 rows, above the size at which a scalar
// system declared not symmetric restricts by its transpose's interpolation)
// as the mechanics stage passes it: its base held by unit rows whose columns
// the others keep, row 0 doubled. Coarsened as one scalar system the BiCGSTAB
// cycles stalled at the right-hand side's norm (the coupled poroelastic runs
// failed in their mechanics initialisation); by the three displacements they
// reach the tolerance, restricted by P's transpose whatever the declared
// symmetry: the same hierarchy and the same bits as declared symmetric. A row
// count not divisible by three is a scalar system.
TEST(Amg1r5, ElasticityIsCoarsenedByItsThreeUnknowns) {
  AmgCaller c(amgtest::elasticity3d(14, 14, 16, 1.0, 1.0, 1.0, 0.25));
  for (int k = c.IA[0] - 1; k < c.IA[1] - 1; ++k) c.A[k] *= 2.0, c.m.a[k] *= 2.0;
  c.ECG1 = 0.1;
  c.EPS = 1e-8;
  int nsys = 3;
  AMG1R5_SYSTEM_UNKNOWNS(c.A.data(), &nsys);
  ASSERT_EQ(c.call(4), 0);
  EXPECT_LT(c.residual(), 1e-8 * c.rhsNorm());
  const std::vector<int>& labels = platform::amg::findHierarchy(c.A.data())->fineUnknowns();
  ASSERT_EQ(static_cast<int>(labels.size()), c.NNU);
  EXPECT_EQ(labels[3 * 100 + 2], 2);
  AmgCaller symmetric(c.m);
  symmetric.MATRIX = 12;
  symmetric.ECG1 = c.ECG1;
  symmetric.EPS = c.EPS;
  AMG1R5_SYSTEM_UNKNOWNS(symmetric.A.data(), &nsys);
  ASSERT_EQ(symmetric.call(4), 0);
  EXPECT_EQ(platform::amg::findHierarchy(symmetric.A.data())->complexities().totalNnz,
            platform::amg::findHierarchy(c.A.data())->complexities().totalNnz);
  EXPECT_TRUE(std::equal(c.U.begin(), c.U.begin() + c.NNU, symmetric.U.begin()));

  AmgCaller odd(laplace3d(10, 10, 7));  // 700 rows
  AMG1R5_SYSTEM_UNKNOWNS(odd.A.data(), &nsys);
  ASSERT_EQ(odd.call(4), 0);
  EXPECT_TRUE(platform::amg::findHierarchy(odd.A.data())->fineUnknowns().empty());
}

// A caller of single cycles from zero (a preconditioner) on a system of
// three unknowns: its hierarchy keeps the node blocks without the finest
// rows and gives the bits of one that keeps them; a solve that reads the
// matrix is refused, and the same matrix again is set up afresh. One that
// writes its rows into the hierarchy's storage (its own arrays zero) sets
// up to the same bits, at the first set-up and at a later one; room handed
// out and withdrawn leaves the caller's arrays read.
TEST(Amg1r5, CyclesOnlyCallerKeepsNoFineRowsAndTheSameBits) {
  AmgCaller held(amgtest::elasticity3d(9, 8, 8, 1.0, 1.0, 1.0, 0.25)), dropped(held.m), inPlace(held.m);
  int nsys = 3, on = 1;
  for (AmgCaller* c : {&held, &dropped, &inPlace}) {
    c->NCYC = 10101;
    c->EPS = 0.0;
    AMG1R5_SYSTEM_UNKNOWNS(c->A.data(), &nsys);
  }
  AMG1R5_CYCLES_ONLY(dropped.A.data(), &on);
  AMG1R5_CYCLES_ONLY(inPlace.A.data(), &on);
  ASSERT_EQ(held.call(4), 0);
  ASSERT_EQ(dropped.call(4), 0);
  EXPECT_TRUE(std::equal(held.U.begin(), held.U.begin() + held.NNU, dropped.U.begin()));
  auto setUpInPlace = [&] {
    int n = inPlace.m.n, nnz = inPlace.m.ia[n] - 1, *ia = nullptr, *ja = nullptr;
    double* a = nullptr;
    AMG1R5_ROWS_IN_PLACE(inPlace.A.data(), &n, &nnz, &ia, &ja, &a);
    std::copy(inPlace.m.ia.begin(), inPlace.m.ia.end(), ia);
    std::copy(inPlace.m.ja.begin(), inPlace.m.ja.end(), ja);
    std::copy(inPlace.m.a.begin(), inPlace.m.a.end(), a);
    std::fill(inPlace.IA.begin(), inPlace.IA.end(), 0);
    std::fill(inPlace.A.begin(), inPlace.A.end(), 0.0);
    EXPECT_EQ(inPlace.call(4), 0);
    EXPECT_TRUE(std::equal(held.U.begin(), held.U.begin() + held.NNU, inPlace.U.begin()));
  };
  setUpInPlace();
  setUpInPlace();
  int n = inPlace.m.n, none = 0, *ia = nullptr, *ja = nullptr;
  double* a = nullptr;
  AMG1R5_ROWS_IN_PLACE(inPlace.A.data(), &n, &n, &ia, &ja, &a);
  AMG1R5_ROWS_IN_PLACE(inPlace.A.data(), &none, &none, &ia, &ja, &a);
  EXPECT_EQ(inPlace.call(4), platform::amg::AMG_ERR_MATRIX);  // its own arrays, zero
  EXPECT_TRUE(platform::amg::findHierarchy(held.A.data())->holdsFineMatrix());
  EXPECT_FALSE(platform::amg::findHierarchy(dropped.A.data())->holdsFineMatrix());
  EXPECT_LT(AMG1R5_HELD_BYTES(dropped.A.data()), AMG1R5_HELD_BYTES(held.A.data()));
  for (AmgCaller* c : {&held, &dropped}) {
    ASSERT_EQ(c->call(4), 0);
    ASSERT_EQ(c->call(3), 0);
  }
  EXPECT_TRUE(std::equal(held.U.begin(), held.U.begin() + held.NNU, dropped.U.begin()));
  dropped.NCYC = 123500;  // accelerated: reads the matrix
  EXPECT_EQ(dropped.call(3), platform::amg::AMG_ERR_NO_HIERARCHY);
}

// A set-up of the very matrix of the last one keeps its hierarchy: the same
// bits as a fresh caller's; one value changed, or other settings, and the
// result is again a fresh caller's of that matrix and those settings.
TEST(Amg1r5, SetUpOfTheSameMatrixGivesAFreshCallersBits) {
  const Matrix1 m = laplace3d(12, 10, 8, 1e3);
  AmgCaller c(m);
  c.EPS = 1e-6;
  auto fresh = [&](const Matrix1& matrix, double theta) {
    AmgCaller f(matrix);
    f.EPS = c.EPS;
    f.ECG2 = theta;
    EXPECT_EQ(f.call(4), 0);
    return std::vector<double>(f.U.begin(), f.U.begin() + f.m.n);
  };
  auto solution = [&] { return std::vector<double>(c.U.begin(), c.U.begin() + c.m.n); };
  ASSERT_EQ(c.call(4), 0);
  ASSERT_EQ(c.call(4), 0);
  EXPECT_EQ(solution(), fresh(m, 0.25));
  Matrix1 changed = m;
  changed.a[5] *= 1.5;
  c.m = changed;
  std::copy(changed.a.begin(), changed.a.end(), c.A.begin());
  ASSERT_EQ(c.call(4), 0);
  EXPECT_EQ(solution(), fresh(changed, 0.25));
  c.ECG2 = 0.5;
  ASSERT_EQ(c.call(4), 0);
  EXPECT_EQ(solution(), fresh(changed, 0.5));
}

namespace {

// One caller of the 30-argument library call with the pressure stage's values.
struct SamgCaller {
  Matrix1 m;
  std::vector<double> U, F;
  std::vector<int> IU, IP;
  int NNU, NNA, NSYS = 1, NDIU = 1, NDIP = 1, MATRIX = 22, ISCALE = 0, NCYC_DONE = 0, IERR = -1, NSOLVE = 2;
  int IFIRST = 1, NCYC = 1001, IDUMP = -1, IOUT = -1;
  double RES_IN = 0, RES_OUT = 0, EPS = 0.1, A_CMPLX = 3.0, G_CMPLX = 1.7, P_CMPLX = 0.0, W_AVRGE = 2.4;
  double CHKTOL = -1.0;
  explicit SamgCaller(Matrix1 mat) : m(std::move(mat)), U(m.n, 0.0), F(m.n), IU(1, 0), IP(1, 0) {
    NNU = m.n;
    NNA = m.ia[m.n] - 1;
    for (int i = 0; i < m.n; ++i) F[i] = 1.0 + (i % 5);
  }
  ~SamgCaller() { SAMG_RELEASE(m.a.data()); }
  int call(int iswtch) {
    SAMG(&NNU, &NNA, &NSYS, m.ia.data(), m.ja.data(), m.a.data(), F.data(), U.data(), IU.data(), &NDIU, IP.data(),
         &NDIP, &MATRIX, &ISCALE, &RES_IN, &RES_OUT, &NCYC_DONE, &IERR, &NSOLVE, &IFIRST, &EPS, &NCYC, &iswtch,
         &A_CMPLX, &G_CMPLX, &P_CMPLX, &W_AVRGE, &CHKTOL, &IDUMP, &IOUT);
    return IERR;
  }
};

void applyLibrarySettings() {
  int mess = -3, levelx = 25, nptmn = 100, nrd = 131, nru = 131, nrc = 7, ncg = 4, nwt = 2, ntr = 1, npopt = 0,
      ncgrad = 0;
  double ecg = 21.25, ewt = 0.2, etr = 12.2;
  SAMG_SET_MODE_MESS(&mess); SAMG_SET_ECG(&ecg); SAMG_SET_EWT(&ewt); SAMG_SET_ETR(&etr);
  SAMG_SET_LEVELX(&levelx); SAMG_SET_NPTMN(&nptmn); SAMG_SET_NRD(&nrd); SAMG_SET_NRU(&nru);
  SAMG_SET_NRC(&nrc); SAMG_SET_NCG(&ncg); SAMG_SET_NWT(&nwt); SAMG_SET_NTR(&ntr);
  SAMG_SET_NP_OPT(&npopt); SAMG_SET_NCGRAD_DEFAULT(&ncgrad);
}

}  // namespace

TEST(Samg, FullSetupReuseAndSolveOnly) {
  applyLibrarySettings();
  SamgCaller c(laplace3d(14, 14, 14, 1e4));
  c.NCYC = 1050; c.EPS = 1e-8;
  ASSERT_EQ(c.call(41), 0);
  EXPECT_LE(c.RES_OUT, 1e-8 * c.RES_IN);
  EXPECT_GT(c.NCYC_DONE, 0);
  int levels = 0;
  double cx[8];
  SAMG_GET_COMPLEXITIES(&levels, cx);
  EXPECT_GT(levels, 1);
  EXPECT_GT(cx[0], 1.0);
  EXPECT_LT(cx[0], 3.0);
  EXPECT_GT(cx[5], 1.0);
  EXPECT_GT(cx[7], 0.5);
  // new values on the same pattern: the kept splitting still solves the new system
  for (double& v : c.m.a) v *= 3.0;
  ASSERT_EQ(c.call(31), 0);
  EXPECT_LE(c.RES_OUT, 1e-8 * c.RES_IN);
  ASSERT_EQ(c.call(11), 0);
  EXPECT_LE(c.RES_OUT, 1e-8 * c.RES_IN);
  // the pressure stage's own values: one accelerated V-cycle
  c.NCYC = 1001; c.EPS = 0.1;
  ASSERT_EQ(c.call(11), 0);
  EXPECT_EQ(c.NCYC_DONE, 1);
  EXPECT_LT(c.RES_OUT, 0.2 * c.RES_IN);
}

TEST(Samg, UnknownBasedSystemOfThree) {
  applyLibrarySettings();
  // three Laplacians per node coupled by small cross terms; a trailing row outside any node
  Matrix1 s = laplace3d(10, 10, 10);
  Matrix1 m;
  const int nodes = s.n;
  m.n = 3 * nodes + 1;
  m.ia.push_back(1);
  for (int q = 0; q < nodes; ++q)
    for (int c = 0; c < 3; ++c) {
      const int row = 3 * q + c;
      for (int k = s.ia[q] - 1; k < s.ia[q + 1] - 1; ++k) {
        m.ja.push_back(3 * (s.ja[k] - 1) + c + 1);
        m.a.push_back(s.a[k] * (1.0 + c));
      }
      m.ja.push_back(3 * q + (c + 1) % 3 + 1);
      m.a.push_back(0.1);
      (void)row;
      m.ia.push_back(static_cast<int>(m.a.size()) + 1);
    }
  m.ja.push_back(m.n);
  m.a.push_back(2.0);
  m.ia.push_back(static_cast<int>(m.a.size()) + 1);
  SamgCaller c(std::move(m));
  c.NSYS = 3; c.NSOLVE = 304; c.EPS = 1e-8; c.NCYC = 1100;
  c.NDIU = c.NDIP = c.NNU;
  c.IU.assign(c.NNU, 0);
  c.IP.assign(c.NNU, 0);
  for (int q = 0; q < nodes; ++q)
    for (int k = 0; k < 3; ++k) {
      c.IU[3 * q + k] = k + 1;
      c.IP[3 * q + k] = q + 1;
    }
  ASSERT_EQ(c.call(41), 0);
  EXPECT_LE(c.RES_OUT, 1e-8 * c.RES_IN);
  c.NDIU = 5;
  EXPECT_EQ(c.call(41), 1);
}

TEST(Samg, ErrorsGiveZeroCorrection) {
  applyLibrarySettings();
  SamgCaller c(laplace3d(6, 6, 6));
  std::fill(c.U.begin(), c.U.end(), 3.0);
  EXPECT_EQ(c.call(11), 4);
  for (double u : c.U) ASSERT_EQ(u, 0.0);
  c.NNA -= 1;
  EXPECT_EQ(c.call(41), 3);
  c.NNA += 1;
  c.m.a[0] = -1.0;
  EXPECT_EQ(c.call(41), 3);
  c.m.a[0] = 6.0;
  EXPECT_EQ(c.call(42), 2);
  ASSERT_EQ(c.call(41), 0);
}

namespace {

// Adds the symmetric coupling -t between rows i and j (not yet coupled), keeping the row sums.
Matrix1 withCoupling(Matrix1 m, int i, int j, double t) {
  Matrix1 out;
  out.n = m.n;
  out.ia.push_back(1);
  for (int r = 0; r < m.n; ++r) {
    for (int k = m.ia[r] - 1; k < m.ia[r + 1] - 1; ++k) {
      out.ja.push_back(m.ja[k]);
      out.a.push_back(m.a[k] + (k == m.ia[r] - 1 && (r == i || r == j) ? t : 0.0));
    }
    if (r == i || r == j) {
      out.ja.push_back((r == i ? j : i) + 1);
      out.a.push_back(-t);
    }
    out.ia.push_back(static_cast<int>(out.a.size()) + 1);
  }
  return out;
}

platform::amg::Csr toCsr(const Matrix1& m) {
  platform::amg::Csr A;
  EXPECT_EQ(platform::amg::importOneBased(m.n, m.ia.data(), m.ja.data(), m.a.data(), m.a.size(), A), 0);
  return A;
}

std::vector<double> solveTight(platform::amg::Hierarchy& h, const std::vector<double>& b) {
  platform::amg::SolveControl c;
  c.accel = platform::amg::Accel::CG;
  c.stop = platform::amg::StopRule::RelativeToRhs;
  c.maxIterations = 200;
  c.eps = 1e-12;
  std::vector<double> x(b.size());
  EXPECT_EQ(h.solve(b.data(), x.data(), c), 0);
  return x;
}

double maxDifference(const std::vector<double>& x, const std::vector<double>& y) {
  double d = 0.0;
  for (size_t i = 0; i < x.size(); ++i) d = std::max(d, std::fabs(x[i] - y[i]));
  return d;
}

double maxMagnitude(const std::vector<double>& x) {
  double m = 0.0;
  for (const double v : x) m = std::max(m, std::fabs(v));
  return m;
}

// An elasticity system's rows labelled by their unknown (x, y, z in turn)
// and a right-hand side loading the three alike.
struct Elastic {
  Matrix1 m;
  std::vector<int> labels;
  std::vector<double> b;
};
Elastic elastic(Matrix1 m) {
  Elastic e{std::move(m), {}, {}};
  for (int i = 0; i < e.m.n; ++i) {
    e.labels.push_back(i % 3);
    e.b.push_back(std::sin(0.05 * i) + (i % 3 == 2 ? -0.5 : 0.0));
  }
  return e;
}

std::vector<double> oneCycle(platform::amg::Hierarchy& h, const std::vector<double>& b) {
  std::vector<double> x(b.size(), 0.0);
  h.cycle(b.data(), x.data());
  return x;
}

}  // namespace

TEST(AmgReuse, NewValuesMatchAFullSetupAndSameValuesRebuildTheSameHierarchy) {
  using platform::amg::Hierarchy;
  const Matrix1 m1 = laplace3d(14, 13, 12, 1e4), m2 = laplace3d(14, 13, 12, 1e2);
  std::vector<double> b(m1.n);
  for (int i = 0; i < m1.n; ++i) b[i] = 1.0 + (i % 7);
  Hierarchy full, reused;
  ASSERT_EQ(full.setup(toCsr(m2), {}), 0);
  ASSERT_EQ(reused.setup(toCsr(m1), {}), 0);
  const std::vector<double> cycleBefore = oneCycle(reused, b);
  const auto levels = reused.complexities().levels;
  ASSERT_EQ(reused.resetValues(m2.a.data()), 0);
  EXPECT_EQ(reused.complexities().levels, levels);  // the splitting is kept
  const std::vector<double> x1 = solveTight(full, b), x2 = solveTight(reused, b);
  EXPECT_LT(maxDifference(x1, x2), 1e-9 * maxMagnitude(x1));
  // back to the set-up's values: the coarse operators come out bit for bit
  ASSERT_EQ(reused.resetValues(m1.a.data()), 0);
  EXPECT_EQ(oneCycle(reused, b), cycleBefore);
  platform::amg::Csr again = toCsr(m1);
  ASSERT_EQ(reused.resetValues(std::move(again)), 0);
  EXPECT_EQ(oneCycle(reused, b), cycleBefore);
  // invalid values are refused and leave the hierarchy as it was
  std::vector<double> bad = m2.a;
  bad[5] = NAN;
  EXPECT_EQ(reused.resetValues(bad.data()), platform::amg::AMG_ERR_MATRIX);
  bad[5] = m2.a[5];
  bad[0] = -1.0;
  EXPECT_EQ(reused.resetValues(bad.data()), platform::amg::AMG_ERR_MATRIX);
  ASSERT_TRUE(reused.ready());
  EXPECT_EQ(oneCycle(reused, b), cycleBefore);
}

// Pins the reuse of the coarse operators: the finest level takes the new
// values (a tight solve reaches the new system's solution), the coarse levels
// stay those of the set-up (back to its values, a cycle gives its bits).
TEST(AmgReuse, FineValuesOnlyKeepTheCoarseOperators) {
  using platform::amg::Hierarchy;
  const Matrix1 m1 = laplace3d(14, 13, 12, 1e4), m2 = laplace3d(14, 13, 12, 1e2);
  std::vector<double> b(m1.n);
  for (int i = 0; i < m1.n; ++i) b[i] = 1.0 + (i % 7);
  Hierarchy full, kept, recomputed;
  ASSERT_EQ(full.setup(toCsr(m2), {}), 0);
  ASSERT_EQ(kept.setup(toCsr(m1), {}), 0);
  ASSERT_EQ(recomputed.setup(toCsr(m1), {}), 0);
  const std::vector<double> cycleBefore = oneCycle(kept, b);
  ASSERT_EQ(kept.resetFineValues(m2.a.data()), 0);
  ASSERT_EQ(recomputed.resetValues(m2.a.data()), 0);
  EXPECT_NE(oneCycle(kept, b), oneCycle(recomputed, b));
  const std::vector<double> x1 = solveTight(full, b), x2 = solveTight(kept, b);
  EXPECT_LT(maxDifference(x1, x2), 1e-8 * maxMagnitude(x1));
  ASSERT_EQ(kept.resetFineValues(m1.a.data()), 0);
  EXPECT_EQ(oneCycle(kept, b), cycleBefore);
  std::vector<double> bad = m2.a;
  bad[5] = NAN;
  EXPECT_EQ(kept.resetFineValues(bad.data()), platform::amg::AMG_ERR_MATRIX);
  ASSERT_TRUE(kept.ready());
  EXPECT_EQ(oneCycle(kept, b), cycleBefore);

  // through the routine: KEEP 2 solves the new values to tolerance on the kept levels
  AmgCaller c(m1);
  ASSERT_EQ(c.call(4), 0);
  const int64_t nnz = c.totalNnz();
  ASSERT_EQ(c.setUpKeeping(2, m2), 0);
  EXPECT_LT(c.residual(), 1e-9 * c.rhsNorm());
  EXPECT_EQ(c.totalNnz(), nnz);
}

TEST(AmgReuse, ChangedPatternGetsAFullSetup) {
  using platform::amg::Hierarchy;
  const Matrix1 m1 = laplace3d(12, 12, 12, 1e4);
  const Matrix1 m2 = withCoupling(m1, 3, m1.n - 5, 50.0);
  std::vector<double> b(m1.n);
  for (int i = 0; i < m1.n; ++i) b[i] = std::sin(0.1 * i);
  Hierarchy fresh, reused;
  ASSERT_EQ(fresh.setup(toCsr(m2), {}), 0);
  ASSERT_EQ(reused.setup(toCsr(m1), {}), 0);
  ASSERT_EQ(reused.resetValues(toCsr(m2)), 0);
  EXPECT_EQ(reused.fineNnz(), fresh.fineNnz());
  EXPECT_EQ(reused.complexities().totalNnz, fresh.complexities().totalNnz);
  EXPECT_EQ(oneCycle(reused, b), oneCycle(fresh, b));

  // the library call with ISWTCH 31 and a changed pattern behaves as 41
  applyLibrarySettings();
  SamgCaller c(m1), direct(m2);
  c.m.a.reserve(m2.a.size());  // the caller's array keeps its address, so 31 finds its hierarchy
  c.NCYC = direct.NCYC = 1050;
  c.EPS = direct.EPS = 1e-9;
  ASSERT_EQ(c.call(41), 0);
  ASSERT_EQ(direct.call(41), 0);
  const double* before = c.m.a.data();
  c.m.ia = m2.ia;
  c.m.ja = m2.ja;
  c.m.a.assign(m2.a.begin(), m2.a.end());
  ASSERT_EQ(c.m.a.data(), before);
  c.NNA = direct.NNA;
  ASSERT_EQ(c.call(31), 0);
  EXPECT_EQ(c.NCYC_DONE, direct.NCYC_DONE);
  EXPECT_EQ(c.RES_OUT, direct.RES_OUT);
  EXPECT_EQ(c.U, direct.U);
}

// A hierarchy set up again keeps its set-up's work arrays for the next:
// whatever they hold from another matrix (larger, smaller, of another kind)
// must not reach a set-up, which gives a fresh hierarchy's bits.
TEST(AmgReuse, SetUpsAfterOthersGiveAFreshHierarchysBits) {
  using platform::amg::Hierarchy;
  using platform::amg::Settings;
  Settings pressure;
  pressure.transposedRestriction = true;
  pressure.cfOrderDown = pressure.cfOrderUp = true;
  Settings nodes;
  nodes.nodeBlockSmoothing = 3;
  nodes.nodalCoarsening = true;
  const Matrix1 elastic = amgtest::elasticity3d(8, 8, 9, 1.0, 1.0, 1.0, 0.25);
  std::vector<int> labels(elastic.n);
  for (int i = 0; i < elastic.n; ++i) labels[i] = i % 3;
  const struct {
    Matrix1 m;
    Settings s;
    std::vector<int> unknowns;
  } cases[] = {
      {laplace3d(16, 15, 14, 1e4), pressure, {}},
      {amgtest::skewedPressure(20, 6, 10.0, 0.3), pressure, {}},
      {laplace3d(9, 10, 11, 1e2), Settings{}, {}},
      {elastic, nodes, labels},
      {laplace3d(16, 15, 14, 1e4), pressure, {}},
      {laplace3d(7, 8, 6), Settings{}, {}},
  };
  Hierarchy reused;
  for (const auto& c : cases) {
    std::vector<double> b(c.m.n);
    for (int i = 0; i < c.m.n; ++i) b[i] = std::sin(0.37 * i) + 0.5;
    Hierarchy fresh;
    ASSERT_EQ(fresh.setup(toCsr(c.m), c.s, c.unknowns), 0);
    ASSERT_EQ(reused.setup(toCsr(c.m), c.s, c.unknowns), 0);
    EXPECT_EQ(reused.complexities().totalNnz, fresh.complexities().totalNnz);
    const std::vector<double> x = oneCycle(fresh, b);
    EXPECT_EQ(oneCycle(reused, b), x);
    // the coarse operators recomputed on the kept work: the same bits
    ASSERT_EQ(reused.resetValues(c.m.a.data()), 0);
    EXPECT_EQ(oneCycle(reused, b), x);
  }
}

// A cycle started from zero skips the products with the zeros not yet
// relaxed: it must give the bits of the same cycle that reads them. Its x
// is not read (a start of ones must not show).
TEST(AmgCycle, StartFromZeroGivesTheBitsOfTheFullRelaxation) {
  using platform::amg::Hierarchy;
  const Matrix1 m = laplace3d(12, 11, 10, 1e3);
  std::vector<double> b(m.n);
  for (int i = 0; i < m.n; ++i) b[i] = std::sin(0.3 * i) - 0.2;
  struct Case {
    int preSweeps, gamma;
    bool cfOrderDown;
  };
  for (const Case& k : {Case{1, 1, false}, Case{2, 1, false}, Case{1, 2, false}, Case{1, 1, true}}) {
    platform::amg::Settings s;
    s.preSweeps = k.preSweeps;
    s.cycleGamma = k.gamma;
    s.cfOrderDown = k.cfOrderDown;
    s.coarsestSize = 10;
    Hierarchy h;
    ASSERT_EQ(h.setup(toCsr(m), s), 0);
    ASSERT_GT(h.complexities().levels, 2);
    platform::amg::SolveControl c;  // one cycle from zero
    std::vector<double> fromZero(m.n, 1.0);
    ASSERT_EQ(h.solve(b.data(), fromZero.data(), c), 0);
    EXPECT_EQ(fromZero, oneCycle(h, b)) << k.preSweeps << " " << k.gamma << " " << k.cfOrderDown;
    // New values on the kept levels: the sweeps from zero read them too.
    std::vector<double> values = m.a;
    for (size_t e = 0; e < values.size(); ++e) values[e] *= 1.0 + 0.01 * static_cast<double>(e % 7);
    for (const bool fineOnly : {true, false}) {
      ASSERT_EQ(fineOnly ? h.resetFineValues(values.data()) : h.resetValues(values.data()), 0);
      std::fill(fromZero.begin(), fromZero.end(), 1.0);
      ASSERT_EQ(h.solve(b.data(), fromZero.data(), c), 0);
      EXPECT_EQ(fromZero, oneCycle(h, b)) << k.cfOrderDown << " " << fineOnly;
    }
  }
}

// Node blocks of an elasticity system with held (diagonal-only) rows beside
// full ones and one node whose diagonal block is singular: the block residual
// is the rows' residual, and a forward sweep from zero is block Gauss-Seidel
// computed here from the rows in double precision.
TEST(AmgNodeBlocks, ResidualAndSweepMatchTheRows) {
  Matrix1 m = amgtest::elasticity3d(4, 3, 3, 1.0, 1.0, 2.0, 0.3);
  const int held = 5 * 4;   // the base layer's nodes
  const int odd = held + 7;  // a node whose x and y rows get one diagonal: singular block
  for (int r = 3 * odd; r < 3 * odd + 2; ++r)
    for (int k = m.ia[r] - 1; k < m.ia[r + 1] - 1; ++k)
      if ((m.ja[k] - 1) / 3 == odd) m.a[k] = 1.0;
  platform::amg::Csr A = toCsr(m);
  const int n = A.nRows, nodes = n / 3;
  std::vector<double> diag(n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int k = A.rowPtr[i]; k < A.rowPtr[i + 1]; ++k)
      if (A.col[k] == i) diag[i] += A.val[k];
  platform::amg::NodeBlocks B;
  ASSERT_TRUE(platform::amg::buildNodeBlocks(A, diag.data(), B));
  ASSERT_EQ(B.nodes, nodes);
  std::vector<double> b(n), x(n), r1(n), r2(n);
  for (int i = 0; i < n; ++i) b[i] = std::sin(0.7 * i) + 0.1, x[i] = std::cos(0.3 * i);
  platform::amg::nodeBlockResidual(B, b.data(), x.data(), r1.data());
  for (int i = 0; i < n; ++i) {
    r2[i] = b[i];
    for (int k = A.rowPtr[i]; k < A.rowPtr[i + 1]; ++k) r2[i] -= A.val[k] * x[A.col[k]];
  }
  EXPECT_LT(maxDifference(r1, r2), 1e-6 * maxMagnitude(r2));

  std::vector<double> swept(n, 0.0), expected(n, 0.0);
  platform::amg::relaxNodeBlocks(B, b.data(), swept.data(), 1, true, true);
  for (int I = 0; I < nodes; ++I) {
    double res[3], d[9] = {};
    for (int c = 0; c < 3; ++c) {
      const int i = 3 * I + c;
      res[c] = b[i];
      for (int k = A.rowPtr[i]; k < A.rowPtr[i + 1]; ++k) {
        const int j = A.col[k];
        if (j / 3 == I)
          d[3 * c + j % 3] += A.val[k];
        else
          res[c] -= A.val[k] * expected[j];
      }
    }
    if (I == odd) {  // by its rows' diagonals
      for (int c = 0; c < 3; ++c) expected[3 * I + c] = res[c] / diag[3 * I + c];
      continue;
    }
    // Cramer's rule for the 3x3 block
    auto det = [](const double* a) {
      return a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) +
             a[2] * (a[3] * a[7] - a[4] * a[6]);
    };
    const double D = det(d);
    for (int c = 0; c < 3; ++c) {
      double t[9];
      std::copy(d, d + 9, t);
      for (int rr = 0; rr < 3; ++rr) t[3 * rr + c] = res[rr];
      expected[3 * I + c] = det(t) / D;
    }
  }
  EXPECT_LT(maxDifference(swept, expected), 1e-5 * maxMagnitude(expected));
  // the same sweep reading the zeros gives the same values
  std::vector<double> full(n, 0.0);
  platform::amg::relaxNodeBlocks(B, b.data(), full.data(), 1, true, false);
  EXPECT_EQ(full, swept);

  platform::amg::Csr rows = A;
  rows.nRows = rows.nCols = n - 1;  // no whole nodes
  rows.rowPtr.resize(n);
  EXPECT_FALSE(platform::amg::buildNodeBlocks(rows, diag.data(), B));
}

// A sweep from zero reads only the blocks of earlier nodes: from their run in
// each node's row when they stand in one (the mechanics rows' own node first,
// then ascending), else by testing every block; either way the bits of the
// sweep that reads the zeros, and the same sweep whatever the entry order.
TEST(AmgNodeBlocks, SweepFromZeroReadsTheEarlierNodesRunOrEveryBlock) {
  const Matrix1 m = amgtest::elasticity3d(4, 3, 3, 1.0, 1.0, 2.0, 0.3);
  const platform::amg::Csr A = toCsr(m);
  const int n = A.nRows;
  // Every row's entries of its lowest node moved to the row's end, the rest
  // in order: a node with earlier and later neighbours has them in two runs.
  platform::amg::Csr moved = A;
  for (int i = 0; i < n; ++i) {
    const int from = moved.rowPtr[i], to = moved.rowPtr[i + 1];
    const int low = *std::min_element(moved.col.begin() + from, moved.col.begin() + to) / 3;
    std::vector<std::pair<int, double>> row;
    for (int k = from; k < to; ++k) row.emplace_back(moved.col[k], moved.val[k]);
    std::stable_partition(row.begin(), row.end(), [low](const auto& e) { return e.first / 3 != low; });
    for (int k = from; k < to; ++k) std::tie(moved.col[k], moved.val[k]) = row[k - from];
  }
  std::vector<double> b(n), reference;
  for (int i = 0; i < n; ++i) b[i] = std::sin(0.7 * i) + 0.1;
  const platform::amg::Csr& movedRows = moved;
  for (const platform::amg::Csr* M : {&A, &movedRows}) {
    std::vector<double> diag(n, 0.0);
    for (int i = 0; i < n; ++i)
      for (int k = M->rowPtr[i]; k < M->rowPtr[i + 1]; ++k)
        if (M->col[k] == i) diag[i] += M->val[k];
    platform::amg::NodeBlocks B;
    ASSERT_TRUE(platform::amg::buildNodeBlocks(*M, diag.data(), B));
    EXPECT_EQ(!B.lowerBegin.empty(), M == &A);
    EXPECT_EQ(!B.laterAt.empty(), M == &A);
    std::vector<double> swept(n, 0.0), full(n, 0.0);
    platform::amg::relaxNodeBlocks(B, b.data(), swept.data(), 1, true, true);
    platform::amg::relaxNodeBlocks(B, b.data(), full.data(), 1, true, false);
    EXPECT_EQ(full, swept);
    if (reference.empty()) reference = swept;
    EXPECT_LT(maxDifference(swept, reference), 1e-10 * maxMagnitude(reference));
    // after that sweep the residual is the later nodes' blocks alone: read
    // from their run at each row's end, or by testing every block
    EXPECT_EQ(!B.upperBegin.empty(), M == &A);
    std::vector<double> r(n), upper(n);
    platform::amg::nodeBlockResidual(B, b.data(), swept.data(), r.data());
    platform::amg::nodeBlockUpperResidual(B, swept.data(), upper.data());
    EXPECT_LT(maxDifference(upper, r), 1e-6 * maxMagnitude(r));
  }
}

// Every row's blocks before its later ones laid apart from every row's later
// ones: sweeps (forward from zero and from a start, backward) and residuals
// (whole and after a sweep) give the bits of the blocks laid by rows, in
// both builds.
TEST(AmgNodeBlocks, BlocksSplitAtTheLaterNodesGiveTheBitsOfRows) {
  const platform::amg::Csr A = toCsr(amgtest::elasticity3d(4, 3, 3, 1.0, 1.3, 0.7, 0.3));
  const int n = A.nRows;
  std::vector<double> diag(n, 0.0), b(n), start(n);
  for (int r = 0; r < n; ++r)
    for (int k = A.rowPtr[r]; k < A.rowPtr[r + 1]; ++k)
      if (A.col[k] == r) diag[r] += A.val[k];
  for (int k = 0; k < n; ++k) b[k] = std::sin(0.7 * k) + 0.1, start[k] = std::cos(0.3 * k);
  platform::amg::NodeBlocks split, rows;
  ASSERT_TRUE(platform::amg::buildNodeBlocks(A, diag.data(), split));
  ASSERT_TRUE(platform::amg::buildNodeBlocks(A, diag.data(), rows, nullptr, false));
  EXPECT_FALSE(split.laterAt.empty());
  EXPECT_TRUE(rows.laterAt.empty());
  // every pass of B, their results in one list
  auto passes = [&](const platform::amg::NodeBlocks& B) {
    std::vector<double> out, x(n, 0.0), r(n);
    platform::amg::relaxNodeBlocks(B, b.data(), x.data(), 2, true, true);
    out.insert(out.end(), x.begin(), x.end());
    platform::amg::nodeBlockUpperResidual(B, x.data(), r.data());
    out.insert(out.end(), r.begin(), r.end());
    x = start;
    platform::amg::relaxNodeBlocks(B, b.data(), x.data(), 1, false, false);
    out.insert(out.end(), x.begin(), x.end());
    platform::amg::nodeBlockResidual(B, b.data(), x.data(), r.data());
    out.insert(out.end(), r.begin(), r.end());
    return out;
  };
  for (const bool avx2 : {false, true}) {
    kernelTarget::setAvx2(avx2);
    const std::vector<double> got = passes(split), expected = passes(rows);
    EXPECT_EQ(std::memcmp(got.data(), expected.data(), got.size() * sizeof(double)), 0) << avx2;
  }
  kernelTarget::setAvx2(true);
}

// Round-off dropped from a product: off-diagonal entries at most the
// tolerance times their row's largest go, the diagonal stays whatever its
// size, and the rows close up in place.
TEST(AmgProduct, DropRoundOffKeepsTheDiagonalAndEntriesAboveTheBound) {
  platform::amg::Csr A;
  A.nRows = A.nCols = 3;
  A.rowPtr = {0, 3, 6, 9};
  A.col = {1, 0, 2, 1, 0, 2, 2, 0, 1};
  A.val = {-1e-13, 4.0, 5e-12, 1e-20, 2.0, 1e-13, 1.0, 1e-12, -1.5e-12};
  platform::amg::dropRoundOff(A, 1e-12);
  EXPECT_EQ(A.rowPtr, (std::vector<int>{0, 2, 4, 6}));
  EXPECT_EQ(A.col, (std::vector<int>{0, 2, 1, 0, 2, 1}));
  EXPECT_EQ(A.val, (std::vector<double>{4.0, 5e-12, 1e-20, 2.0, 1.0, -1.5e-12}));
}

// A product taken at its size is the product taken at the bound, bit for
// bit: counted exactly (no hint), at a hint and an eighth, grown from a hint
// too small, or in storage that already holds the bound (kept, no count).
// A * A of a 3-D Laplacian meets most columns twice.
TEST(AmgProduct, ProductTakenAtItsSizeIsTheProductTakenAtTheBound) {
  const platform::amg::Csr A = toCsr(laplace3d(6, 5, 4, 10.0));
  std::vector<int> mark;
  std::vector<double> acc;
  platform::amg::Csr bound;
  platform::amg::multiplyWithValues(A, A, bound, mark, acc);
  const size_t n = bound.col.size();
  ASSERT_GT(bound.col.capacity(), n + n / 8);  // the bound counts the columns met twice
  const struct {
    size_t hint, capacity;  // capacity 0: grown, at least the size
  } cases[] = {{0, n}, {n, n + n / 8}, {n / 2, 0}};
  for (const auto& c : cases) {
    platform::amg::Csr C;
    platform::amg::multiplyWithValues(A, A, C, mark, acc, true, c.hint);
    EXPECT_EQ(C.rowPtr, bound.rowPtr) << c.hint;
    EXPECT_EQ(C.col, bound.col) << c.hint;
    ASSERT_EQ(C.val.size(), n) << c.hint;
    EXPECT_EQ(std::memcmp(C.val.data(), bound.val.data(), n * sizeof(double)), 0) << c.hint;
    if (c.capacity > 0) {
      EXPECT_EQ(C.col.capacity(), c.capacity) << c.hint;
    }
    EXPECT_LT(C.col.capacity(), bound.col.capacity()) << c.hint;
  }
  const size_t held = bound.col.capacity();
  platform::amg::multiplyWithValues(A, A, bound, mark, acc, true);
  EXPECT_EQ(bound.col.capacity(), held);
  EXPECT_EQ(bound.col.size(), n);
}

// The coarse operator formed with A * P in a window is R times the whole
// A * P, bit for bit: a restriction reading nearby fine rows (the window
// slides, drops rows and grows), one whose rows run backwards (the whole is
// held), C taken at a hint too small (grown), and round-off dropped row by
// row as dropRoundOff drops it from the whole.
TEST(AmgProduct, GalerkinInAWindowIsTheProductOfTheWhole) {
  using platform::amg::Csr;
  const Csr A = toCsr(laplace3d(12, 10, 8, 10.0));
  Csr P;
  P.nRows = A.nRows;
  P.nCols = A.nRows / 2;
  P.rowPtr = {0};
  for (int i = 0; i < P.nRows; ++i) {
    P.col.push_back(i / 2);
    P.val.push_back(1.0 / (1 + i % 3));
    if (i / 2 + 1 < P.nCols) {
      P.col.push_back(i / 2 + 1);
      P.val.push_back(0.1 * (i % 7));
    }
    P.rowPtr.push_back(static_cast<int>(P.col.size()));
  }
  Csr forward, backward;
  platform::amg::transpose(P, forward);
  backward.nRows = forward.nRows;
  backward.nCols = forward.nCols;
  backward.rowPtr = {0};
  for (int I = forward.nRows - 1; I >= 0; --I) {
    for (int k = forward.rowPtr[I + 1] - 1; k >= forward.rowPtr[I]; --k) {
      backward.col.push_back(forward.col[k]);
      backward.val.push_back(forward.val[k]);
    }
    backward.rowPtr.push_back(static_cast<int>(backward.col.size()));
  }
  Csr AP;
  platform::amg::multiply(A, P, AP);
  const struct {
    const Csr* R;
    size_t hint;
    bool narrow;  // the window holds less than a tenth of A * P
    double roundOff;
  } cases[] = {{&forward, 0, true, 0.0}, {&backward, 0, false, 0.0}, {&forward, 100, true, 0.0},
               {&forward, 0, true, 0.05}};
  for (const auto& c : cases) {
    Csr expected, C, window;
    platform::amg::multiply(*c.R, AP, expected);
    if (c.roundOff > 0.0) {
      const size_t all = expected.col.size();
      platform::amg::dropRoundOff(expected, c.roundOff);
      ASSERT_LT(expected.col.size(), all);  // some dropped
    }
    std::vector<int> mark;
    std::vector<double> acc;
    const size_t formed = platform::amg::galerkin(*c.R, A, P, C, window, mark, acc, c.hint, c.roundOff);
    EXPECT_EQ(formed, AP.col.size()) << c.hint;
    EXPECT_EQ(window.col.capacity() * 10 < AP.col.size(), c.narrow) << c.hint;
    EXPECT_EQ(C.rowPtr, expected.rowPtr) << c.hint;
    EXPECT_EQ(C.col, expected.col) << c.hint;
    ASSERT_EQ(C.val.size(), expected.val.size()) << c.hint;
    EXPECT_EQ(std::memcmp(C.val.data(), expected.val.data(), C.val.size() * sizeof(double)), 0) << c.hint;
    EXPECT_TRUE(std::all_of(acc.begin(), acc.end(), [](double v) { return v == 0.0; })) << c.hint;
  }
}

// The finest level's node blocks and the coarse levels' single-precision
// rows, relaxed and their residuals formed in the program's build and in the
// AVX2 one (where the CPU runs it): V- and W-cycles from zero and from a
// start give the same bits. From zero x is not read: a start of NaNs in
// one build must not show.
TEST(AmgNodeBlocks, CyclesGiveTheSameBitsInBothBuilds) {
  const auto [m, labels, b] = elastic(amgtest::elasticity3d(9, 8, 8, 1.0, 1.3, 0.7, 0.3));
  for (const int gamma : {1, 2}) {
    platform::amg::Settings s;
    s.coarsestSize = 20;
    s.cycleGamma = gamma;
    s.nodeBlockSmoothing = 3;
    s.nodalCoarsening = true;
    platform::amg::Hierarchy h;
    ASSERT_EQ(h.setup(toCsr(m), s, labels), 0);
    ASSERT_GE(h.complexities().levels, 3);  // a level of single-precision rows between
    std::vector<double> x[2];
    for (const bool avx2 : {false, true}) {
      kernelTarget::setAvx2(avx2);
      platform::amg::SolveControl c;
      c.maxIterations = 3;
      x[avx2].assign(m.n, avx2 ? std::numeric_limits<double>::quiet_NaN() : 0.0);
      ASSERT_EQ(h.solve(b.data(), x[avx2].data(), c), 0);
    }
    kernelTarget::setAvx2(true);
    EXPECT_EQ(std::memcmp(x[0].data(), x[1].data(), m.n * sizeof(double)), 0) << gamma;
  }
}

// A hierarchy set up once gives back its middle levels' own values and
// columns (they are relaxed on their single-precision copies); one set up
// again keeps them. Both give the same bits: new values form the coarse
// operators again from the finest, new fine values alone keep the copies.
TEST(AmgNodeBlocks, LevelsGivenBackAfterOneSetupCycleAsThoseKept) {
  const auto [m1, labels, b] = elastic(amgtest::elasticity3d(9, 8, 8, 1.0, 1.3, 0.7, 0.3));
  Matrix1 m2 = m1;
  for (int i = 0; i < m2.n; ++i)
    for (int k = m2.ia[i] - 1; k < m2.ia[i + 1] - 1; ++k) m2.a[k] *= 1.0 + 0.1 * std::sin(0.3 * (i + m2.ja[k]));
  platform::amg::Settings s;
  s.coarsestSize = 20;
  s.nodeBlockSmoothing = 3;
  s.nodalCoarsening = true;
  platform::amg::Hierarchy once, twice;
  ASSERT_EQ(once.setup(toCsr(m1), s, labels), 0);
  ASSERT_EQ(twice.setup(toCsr(m1), s, labels), 0);
  ASSERT_EQ(twice.setup(toCsr(m1), s, labels), 0);
  ASSERT_GE(once.complexities().levels, 3);  // a level of single-precision rows between
  const std::vector<double> cycleBefore = oneCycle(twice, b);
  EXPECT_EQ(oneCycle(once, b), cycleBefore);
  for (platform::amg::Hierarchy* h : {&once, &twice}) ASSERT_EQ(h->resetValues(m2.a.data()), 0);
  EXPECT_EQ(oneCycle(once, b), oneCycle(twice, b));
  EXPECT_NE(oneCycle(once, b), cycleBefore);
  for (platform::amg::Hierarchy* h : {&once, &twice}) ASSERT_EQ(h->resetValues(m1.a.data()), 0);
  EXPECT_EQ(oneCycle(once, b), cycleBefore);
  for (platform::amg::Hierarchy* h : {&once, &twice}) ASSERT_EQ(h->resetFineValues(m2.a.data()), 0);
  EXPECT_EQ(oneCycle(once, b), oneCycle(twice, b));
}

// A cycles-only hierarchy of node blocks frees its finest rows once their
// blocks are laid: emptied but still held, their storage stays taken.
TEST(AmgNodeBlocks, CyclesOnlySetupFreesTheFinestRows) {
  const auto [m, labels, b] = elastic(amgtest::elasticity3d(9, 8, 8, 1.0, 1.3, 0.7, 0.3));
  platform::amg::Settings s;
  s.coarsestSize = 20;
  s.nodeBlockSmoothing = 3;
  s.nodalCoarsening = true;
  platform::amg::Hierarchy h;
  h.setCyclesOnly(true);
  ASSERT_EQ(h.setup(toCsr(m), s, labels), 0);
  EXPECT_FALSE(h.holdsFineMatrix());
  const platform::amg::Csr fine = h.takeFineStorage();
  EXPECT_EQ(fine.col.capacity(), 0u);
  EXPECT_EQ(fine.val.capacity(), 0u);
}

// The same elasticity system smoothed by node blocks and by rows: both
// solve it to the same answer, and one block V-cycle contracts at least as
// well as one by rows.
TEST(AmgNodeBlocks, BlockAndRowSmoothingSolveElasticityAlike) {
  const auto [m, labels, b] = elastic(amgtest::elasticity3d(9, 8, 8, 1.0, 1.0, 1.0, 0.25));
  platform::amg::Settings s;
  s.coarsestSize = 50;
  platform::amg::Hierarchy rows, blocks;
  ASSERT_EQ(rows.setup(toCsr(m), s, labels), 0);
  s.nodeBlockSmoothing = 3;
  ASSERT_EQ(blocks.setup(toCsr(m), s, labels), 0);
  const std::vector<double> x1 = solveTight(rows, b), x2 = solveTight(blocks, b);
  EXPECT_LT(maxDifference(x1, x2), 1e-8 * maxMagnitude(x1));
  auto contraction = [&](platform::amg::Hierarchy& h) {
    std::vector<double> x(m.n, 0.0);
    for (int c = 0; c < 6; ++c) h.cycle(b.data(), x.data());
    const double before = h.residualNorm(b.data(), x.data());
    h.cycle(b.data(), x.data());
    return h.residualNorm(b.data(), x.data()) / before;
  };
  const double byRows = contraction(rows), byBlocks = contraction(blocks);
  EXPECT_LT(byBlocks, 1.0);
  EXPECT_LE(byBlocks, byRows * 1.05);
}

// Splitting by nodes: every unknown takes its node's side, every F node
// depends strongly on a C node, and a node that neither depends on nor
// influences any other is F. Nodes 0-4 form a chain through one unknown kind
// each (x, z, y, x); node 5 has no strong connections.
TEST(AmgCoarsen, NodeSplittingKeepsEachNodesUnknownsTogether) {
  const int nodes = 6, n = 3 * nodes;
  std::vector<std::vector<int>> strong(n);
  const int kind[4] = {0, 2, 1, 0};
  for (int I = 0; I + 1 < 5; ++I) {
    strong[3 * I + kind[I]].push_back(3 * (I + 1) + kind[I]);
    strong[3 * (I + 1) + kind[I]].push_back(3 * I + kind[I]);
  }
  platform::amg::Csr S, nodeS, nodeST;
  S.nRows = S.nCols = n;
  S.rowPtr.push_back(0);
  for (const auto& row : strong) {
    S.col.insert(S.col.end(), row.begin(), row.end());
    S.rowPtr.push_back(static_cast<int>(S.col.size()));
  }
  std::vector<char> cf;
  const int nc = platform::amg::splitNodes(S, cf, nodeS, nodeST);
  ASSERT_EQ(static_cast<int>(cf.size()), n);
  EXPECT_EQ(nc, static_cast<int>(std::count(cf.begin(), cf.end(), 1)));
  EXPECT_GT(nc, 0);
  for (int I = 0; I < nodes; ++I) {
    EXPECT_EQ(cf[3 * I], cf[3 * I + 1]);
    EXPECT_EQ(cf[3 * I], cf[3 * I + 2]);
  }
  for (int I = 0; I < 5; ++I) {
    if (cf[3 * I] == 1) continue;
    const bool coarseNeighbour = (I > 0 && cf[3 * (I - 1)] == 1) || (I < 4 && cf[3 * (I + 1)] == 1);
    EXPECT_TRUE(coarseNeighbour) << "node " << I;
  }
  EXPECT_EQ(cf[3 * 5], 0);
}

// Elasticity coarsened by nodes: its coarse levels are whole nodes, with
// fewer entries than a splitting by rows and a V-cycle contracting as well.
TEST(AmgCoarsen, ElasticityCoarsenedByNodesContractsAsByRowsWithFewerEntries) {
  const auto [m, labels, b] = elastic(amgtest::elasticity3d(16, 16, 16, 1.0, 1.0, 2.0, 0.25));
  platform::amg::Settings s;  // as the mechanics stage sets them
  s.coarsestSize = 50;
  s.nodeBlockSmoothing = 3;
  s.truncation = 0.35;
  s.maxInterpPoints = 4;
  s.dominanceF = 0.1;
  platform::amg::Hierarchy byRows, byNodes;
  ASSERT_EQ(byRows.setup(toCsr(m), s, labels), 0);
  s.nodalCoarsening = true;
  ASSERT_EQ(byNodes.setup(toCsr(m), s, labels), 0);
  auto contraction = [&](platform::amg::Hierarchy& h) {
    std::vector<double> x(m.n, 0.0);
    const double before = h.residualNorm(b.data(), x.data());
    for (int c = 0; c < 10; ++c) h.cycle(b.data(), x.data());
    return std::pow(h.residualNorm(b.data(), x.data()) / before, 0.1);
  };
  const platform::amg::Complexities& rows = byRows.complexities();
  const platform::amg::Complexities& nodes = byNodes.complexities();
  EXPECT_EQ(nodes.totalRows % 3, 0);
  EXPECT_EQ(nodes.coarsestRows % 3, 0);
  EXPECT_LT(nodes.operatorComplexity, 0.85 * rows.operatorComplexity);
  const double rowsFactor = contraction(byRows), nodesFactor = contraction(byNodes);
  EXPECT_LT(nodesFactor, 0.7);
  EXPECT_LE(nodesFactor, rowsFactor * 1.05);
  EXPECT_LT(maxDifference(solveTight(byRows, b), solveTight(byNodes, b)), 1e-8 * maxMagnitude(solveTight(byRows, b)));
}

namespace {
// Nodes of a box grid as elasticity3d numbers them, x, y, z each.
std::vector<double> gridNodes(int nx, int ny, int nz, double hx, double hy, double hz) {
  std::vector<double> xyz;
  for (int k = 0; k <= nz; ++k)
    for (int j = 0; j <= ny; ++j)
      for (int i = 0; i <= nx; ++i) xyz.insert(xyz.end(), {i * hx, j * hy, k * hz});
  return xyz;
}

// Rigid motion m (0 .. 2 a translation along x, y, z; 3 .. 5 a rotation
// about the x, y, z axis through the origin): displacement a at x.
double rigid(int m, int a, const double* x) {
  if (m < 3) return a == m ? 1.0 : 0.0;
  const int k = m - 3, b = (k + 1) % 3, c = (k + 2) % 3;  // e_k x x: (x_b, x_c) -> (-x_c, x_b)
  return a == b ? -x[c] : a == c ? x[b] : 0.0;
}

platform::amg::Settings mechanicsSettings() {
  platform::amg::Settings s;  // as the mechanics stage sets them
  s.coarsestSize = 50;
  s.nodeBlockSmoothing = 3;
  s.nodalCoarsening = true;
  s.truncation = 0.35;
  s.maxInterpPoints = 4;
  s.dominanceF = 0.1;
  return s;
}
}  // namespace

// The rotations brought into the first coarse level: a rigid motion given on
// the coarse nodes (their displacements, and its rotation where a node has
// one) is interpolated to every fine row as exactly as a translation is,
// its value times the sum of the row's weights (one but near held rows),
// on an irregular grid of thin cells held on rollers. C rows are injected,
// and only the rotations some weight reaches are coarse unknowns: an F node
// halfway between two C nodes brings none in.
TEST(AmgCoarsen, RotationsBroughtInAreInterpolatedAsExactlyAsTranslations) {
  const int nx = 7, ny = 6, nz = 5;
  const double h[3] = {1.0, 1.3, 0.15};
  const auto [m, labels, b] = elastic(amgtest::elasticity3d(nx, ny, nz, h[0], h[1], h[2], 0.3, true));
  const std::vector<double> xyz = gridNodes(nx, ny, nz, h[0], h[1], h[2]);
  const platform::amg::Settings s = mechanicsSettings();
  const platform::amg::Csr A = toCsr(m);
  platform::amg::Csr S, nodeS, nodeST, Pu, P;
  std::vector<char> cf;
  platform::amg::strength(A, labels, s.theta, S);
  ASSERT_GT(platform::amg::splitNodes(S, cf, nodeS, nodeST), 0);
  platform::amg::interpolation(A, S, cf, labels, s, Pu);
  {  // the rows' diagonal sums handed in (as a set-up does) give the same bits
    std::vector<double> diag(A.nRows, 0.0);
    for (int i = 0; i < A.nRows; ++i)
      for (int k = A.rowPtr[i]; k < A.rowPtr[i + 1]; ++k)
        if (A.col[k] == i) diag[i] += A.val[k];
    platform::amg::Csr given;
    platform::amg::interpolation(A, S, cf, labels, s, given, nullptr, diag.data());
    EXPECT_EQ(given.rowPtr, Pu.rowPtr);
    EXPECT_EQ(given.col, Pu.col);
    EXPECT_EQ(given.val, Pu.val);
    // and so do the couplings within each kind that the strength gathers,
    // read in place of the labelled rows
    platform::amg::KindRows kinds;
    platform::amg::Csr keptS, byKind;
    platform::amg::strength(A, labels, s.theta, keptS, &kinds);
    EXPECT_EQ(keptS.rowPtr, S.rowPtr);
    EXPECT_EQ(keptS.col, S.col);
    platform::amg::interpolation(A, S, cf, labels, s, byKind, nullptr, diag.data(), &kinds);
    EXPECT_EQ(byKind.rowPtr, Pu.rowPtr);
    EXPECT_EQ(byKind.col, Pu.col);
    EXPECT_EQ(byKind.val, Pu.val);
  }
  {  // S by its definition: a row's couplings with its own kind of at least
     // theta times its largest negative one (its largest magnitude without any)
    int strong = 0;
    for (int i = 0; i < A.nRows; ++i) {
      double maxNeg = 0.0, maxAbs = 0.0;
      for (int k = A.rowPtr[i]; k < A.rowPtr[i + 1]; ++k)
        if (A.col[k] != i && labels[A.col[k]] == labels[i]) {
          maxNeg = std::max(maxNeg, -A.val[k]);
          maxAbs = std::max(maxAbs, std::fabs(A.val[k]));
        }
      std::vector<int> expected;
      for (int k = A.rowPtr[i]; k < A.rowPtr[i + 1]; ++k) {
        const double m = maxNeg > 0.0 ? -A.val[k] : std::fabs(A.val[k]);
        if (A.col[k] != i && labels[A.col[k]] == labels[i] && m > 0.0 &&
            m >= s.theta * (maxNeg > 0.0 ? maxNeg : maxAbs))
          expected.push_back(A.col[k]);
      }
      EXPECT_EQ(std::vector<int>(S.col.begin() + S.rowPtr[i], S.col.begin() + S.rowPtr[i + 1]), expected);
      strong += static_cast<int>(expected.size());
    }
    EXPECT_GT(strong, 0);
  }
  std::vector<int> coarseUnknown, coarseNodeStart;
  platform::amg::addRotations(Pu, cf, xyz, P, coarseUnknown, coarseNodeStart);
  ASSERT_EQ(P.nCols, static_cast<int>(coarseUnknown.size()));
  ASSERT_EQ(coarseNodeStart.back(), P.nCols);
  std::vector<int> coarseNodes;  // the fine node of each coarse one
  for (int I = 0; I < m.n / 3; ++I)
    if (cf[3 * I] == 1) coarseNodes.push_back(I);
  ASSERT_EQ(coarseNodes.size() + 1, coarseNodeStart.size());
  int rotations = 0;
  for (size_t J = 0; J < coarseNodes.size(); ++J) {
    for (int a = 0; a < 3; ++a) EXPECT_EQ(coarseUnknown[coarseNodeStart[J] + a], a);
    rotations += coarseNodeStart[J + 1] - coarseNodeStart[J] - 3;
  }
  EXPECT_GT(rotations, 0);
  EXPECT_LT(rotations, 3 * static_cast<int>(coarseNodes.size()));
  for (int mode = 0; mode < 6; ++mode) {
    SCOPED_TRACE(mode);
    std::vector<double> coarse(P.nCols);
    for (size_t J = 0; J < coarseNodes.size(); ++J)
      for (int c = coarseNodeStart[J]; c < coarseNodeStart[J + 1]; ++c)
        coarse[c] = coarseUnknown[c] < 3 ? rigid(mode, coarseUnknown[c], &xyz[3 * coarseNodes[J]])
                                         : coarseUnknown[c] == mode ? 1.0 : 0.0;
    int wholeRows = 0;
    for (int i = 0; i < m.n; ++i) {
      double interpolated = 0.0, weights = 0.0;
      for (int q = P.rowPtr[i]; q < P.rowPtr[i + 1]; ++q) interpolated += P.val[q] * coarse[P.col[q]];
      for (int q = Pu.rowPtr[i]; q < Pu.rowPtr[i + 1]; ++q) weights += Pu.val[q];
      const double fine = rigid(mode, i % 3, &xyz[3 * (i / 3)]);
      EXPECT_NEAR(interpolated, weights * fine, 1e-12 * (1.0 + std::fabs(fine))) << "row " << i;
      wholeRows += std::fabs(weights - 1.0) < 1e-12 && fine != 0.0;
      if (cf[i] == 1) {
        EXPECT_EQ(P.rowPtr[i + 1] - P.rowPtr[i], 1) << "row " << i;
      }
    }
    EXPECT_GT(wholeRows, m.n / 4);
  }
}

// A stiffness of cells ten times wider than thick, held on rollers, whose
// entries are of the size of the poroelastic decks' (the held rows' unit
// diagonal beside them): with its nodes' coordinates the hierarchy carries
// the rotations on its first coarse level, and a V-cycle shrinks the
// residual markedly faster for a few more coarse entries. Both hierarchies
// solve it to the same displacements.
TEST(AmgCoarsen, RotationsKeptShrinkAThinLayeredStiffnessFaster) {
  const int nx = 14, ny = 14, nz = 16;
  const auto [m, labels, b] = elastic(amgtest::elasticity3d(nx, ny, nz, 1.0, 1.0, 0.1, 0.25, true));
  const std::vector<double> xyz = gridNodes(nx, ny, nz, 1.0, 1.0, 0.1);
  platform::amg::Hierarchy plain, rotations;
  ASSERT_EQ(plain.setup(toCsr(m), mechanicsSettings(), labels), 0);
  rotations.setNodeCoordinates(xyz.data(), static_cast<int>(xyz.size() / 3));
  ASSERT_EQ(rotations.setup(toCsr(m), mechanicsSettings(), labels), 0);
  auto contraction = [&](platform::amg::Hierarchy& h) {
    std::vector<double> x(m.n, 0.0);
    for (int c = 0; c < 6; ++c) h.cycle(b.data(), x.data());
    const double before = h.residualNorm(b.data(), x.data());
    for (int c = 0; c < 10; ++c) h.cycle(b.data(), x.data());
    return std::pow(h.residualNorm(b.data(), x.data()) / before, 0.1);
  };
  const double withRotations = contraction(rotations), without = contraction(plain);
  EXPECT_LT(withRotations, 0.8);
  EXPECT_LT(withRotations, 0.9 * without);
  EXPECT_LT(rotations.complexities().operatorComplexity, plain.complexities().operatorComplexity + 0.3);
  EXPECT_EQ(rotations.complexities().coarsestRows % 3, 0);  // nodes of three displacements again
  // (the held rows make the matrix unsymmetric: BiCGSTAB)
  auto solved = [&](platform::amg::Hierarchy& h) {
    platform::amg::SolveControl c;
    c.accel = platform::amg::Accel::BiCGStab;
    c.stop = platform::amg::StopRule::RelativeToRhs;
    c.maxIterations = 200;
    c.eps = 1e-12;
    std::vector<double> x(m.n);
    platform::amg::SolveResult r;
    EXPECT_EQ(h.solve(b.data(), x.data(), c, &r), 0);
    EXPECT_LT(r.residualOut, 1e-11 * std::sqrt(std::inner_product(b.begin(), b.end(), b.begin(), 0.0)));
    return x;
  };
  const std::vector<double> x1 = solved(plain), x2 = solved(rotations);
  EXPECT_LT(maxDifference(x1, x2), 1e-8 * maxMagnitude(x1));
}

// The routine's callers: one that gives its nodes' coordinates sets up with
// rotations (more coarse entries) and solves to the tolerance; coordinates
// of another count than its nodes, one of them not finite, or none again,
// give the bits of a caller that never gave any.
TEST(Amg1r5, NodeCoordinatesOfTheCallersNodesAloneKeepRotations) {
  const int nx = 9, ny = 8, nz = 8;
  const Matrix1 m = amgtest::elasticity3d(nx, ny, nz, 1.0, 1.0, 0.1, 0.25, true);
  const std::vector<double> xyz = gridNodes(nx, ny, nz, 1.0, 1.0, 0.1);
  int nsys = 3, nodes = static_cast<int>(xyz.size() / 3), fewer = nodes - 1, none = 0;
  std::vector<double> broken = xyz;
  broken[7] = std::numeric_limits<double>::quiet_NaN();
  AmgCaller plain(m), placed(m), misplaced(m), unplaced(m);
  for (AmgCaller* c : {&plain, &placed, &misplaced, &unplaced}) {
    c->ECG1 = 0.1;
    c->EPS = 1e-8;
    AMG1R5_SYSTEM_UNKNOWNS(c->A.data(), &nsys);
  }
  AMG1R5_NODE_COORDINATES(placed.A.data(), &nodes, xyz.data());
  AMG1R5_NODE_COORDINATES(misplaced.A.data(), &fewer, xyz.data());
  AMG1R5_NODE_COORDINATES(unplaced.A.data(), &nodes, broken.data());
  for (AmgCaller* c : {&plain, &placed, &misplaced, &unplaced}) {
    ASSERT_EQ(c->call(4), 0);
    EXPECT_LT(c->residual(), 1e-8 * c->rhsNorm());
  }
  EXPECT_GT(placed.totalNnz(), plain.totalNnz());
  EXPECT_TRUE(std::equal(plain.U.begin(), plain.U.begin() + m.n, misplaced.U.begin()));
  EXPECT_TRUE(std::equal(plain.U.begin(), plain.U.begin() + m.n, unplaced.U.begin()));
  AMG1R5_NODE_COORDINATES(placed.A.data(), &none, nullptr);
  std::fill(placed.U.begin(), placed.U.end(), 0.0);
  ASSERT_EQ(placed.call(4), 0);
  EXPECT_TRUE(std::equal(plain.U.begin(), plain.U.begin() + m.n, placed.U.begin()));
}
