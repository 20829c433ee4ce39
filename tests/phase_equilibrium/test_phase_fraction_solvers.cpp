// Rachford-Rice bisection, the nested vertex-bounded bisection, the
// multiphase active-set method and the combination limit.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/SmallDenseSystem.h"
#include "model/PhaseIndexes.h"
#include "known_three_phase_split.h"
#include "phase_equilibrium/MultiphaseNewtonFlash.h"
#include "phase_equilibrium/PhaseFractionSolvers.h"
#include "model/PropertyLayout.h"
#include "support/test_support.h"

namespace {

struct PhaseIndexes {
  PhaseIndexes(int gas, int oil, int water) {
    gasPhaseIndex = gas, oilPhaseIndex = oil, waterPhaseIndex = water;
  }
  ~PhaseIndexes() { gasPhaseIndex = oilPhaseIndex = waterPhaseIndex = -1; }
};

// Residual of the Rachford-Rice equation of non-reference phase k.
double rrResidual(const std::vector<double>& z, const std::vector<double>& K, const std::vector<double>& nu, int k,
                  int m) {
  double F = 0.0;
  for (int i = 0; i < m; ++i) {
    double g = 1.0;
    for (std::size_t j = 0; j < nu.size(); ++j) g += (K[i + m * j] - 1.0) * nu[j];
    F += z[i] * (K[i + m * k] - 1.0) / g;
  }
  return F;
}

TEST(RachfordRice, WorkedExampleSplitsInHalf) {
  PhaseIndexes phases(0, 1, -1);
  const double z[] = {0.5, 0.5}, K[] = {2.0, 0.5};
  double nu[2] = {0, 0}, x[4] = {0, 0, 0, 0};
  ASSERT_TRUE(rachfordRice(z, K, nu, x, 1e-6, 300, 2, 2));
  EXPECT_NEAR(nu[0], 0.5, 1e-6);
  EXPECT_NEAR(nu[1], 0.5, 1e-6);
  EXPECT_NEAR(x[2], 1.0 / 3.0, 1e-6);  // oil at slot 1
  EXPECT_NEAR(x[3], 2.0 / 3.0, 1e-6);
  EXPECT_NEAR(x[0], 2.0 / 3.0, 1e-6);  // gas at slot 0
  EXPECT_NEAR(x[1], 1.0 / 3.0, 1e-6);
}

TEST(RachfordRice, NegativeFlashAndIterationLimit) {
  PhaseIndexes phases(0, 1, -1);
  // A feed outside the two-phase region gives a vapour fraction beyond 1.
  const double z[] = {0.99, 0.01}, K[] = {1.5, 0.2};
  double nu[2], x[4];
  ASSERT_TRUE(rachfordRice(z, K, nu, x, 1e-8, 300, 2, 2));
  EXPECT_NEAR(nu[0], 1.2175, 1e-6);
  // A solve that needs more than limit - 2 iterations fails, nothing written.
  nu[0] = nu[1] = -7.0;
  EXPECT_FALSE(rachfordRice(z, K, nu, x, 1e-8, 5, 2, 2));
  EXPECT_EQ(nu[0], -7.0);
}

TEST(NuBoundsSolver, TwoPhasesBracketByThePolesAndMatchRachfordRice) {
  PhaseIndexes phases(0, 1, -1);
  const std::vector<double> z = {0.3, 0.3, 0.4}, K = {3.0, 1.2, 0.1};
  NuBoundsSolver s(2);
  const int list[] = {1, 0};
  double nu[2];
  ASSERT_TRUE(s.solve(2, list, 3, K.data(), z.data(), nu, 1e-10));
  EXPECT_NEAR(rrResidual(z, K, {nu[0]}, 0, 3), 0.0, 1e-8);
  EXPECT_NEAR(nu[0] + nu[1], 1.0, 1e-15);
}

// A three-phase split made from known fractions: both multiphase solvers
// find the fractions back.
TEST(NuBoundsSolver, ThreePhaseNestedBisectionAndActiveSetAgree) {
  PhaseIndexes phases(1, 2, 0);  // water 0, gas 1, oil 2
  using namespace knownsplit;
  const std::vector<double> z = feed();
  std::vector<double> K(2 * m);
  for (int i = 0; i < m; ++i) {
    K[i] = xGas[i] / xOil[i];
    K[m + i] = xWater[i] / xOil[i];
  }
  NuBoundsSolver s(3);
  double nu[3];
  // The tolerance the phase split passes for the default SSI tolerance.
  ASSERT_TRUE(s.solve(3, list, m, K.data(), z.data(), nu, 1e-6));
  EXPECT_NEAR(nu[1], nuGas, 1e-5);
  EXPECT_NEAR(nu[0], nuWater, 1e-5);
  EXPECT_NEAR(nu[2], nuOil, 1e-5);
  double start[3] = {1.0 / 3, 1.0 / 3, 1.0 / 3};
  ASSERT_TRUE(s.multiphaseRachfordRice(3, list, m, K.data(), z.data(), start));
  EXPECT_NEAR(start[1], nuGas, 1e-8) << start[0] << " " << start[1] << " " << start[2];
  EXPECT_NEAR(start[0], nuWater, 1e-8);
  EXPECT_NEAR(start[2], nuOil, 1e-8);
}

// A feed with no water-rich component: the active set drops the water phase
// and returns 0 for it; the others sum to 1.
TEST(NuBoundsSolver, ActiveSetDropsAPhaseThatCannotExist) {
  PhaseIndexes phases(1, 2, 0);
  const int m = 3, list[] = {2, 1, 0};
  const std::vector<double> z = {0.4, 0.3, 0.3}, K = {3.0, 0.5, 0.2, 0.5, 0.3, 0.2};
  NuBoundsSolver s(3);
  double nu[3] = {0.2, 0.4, 0.4};
  ASSERT_TRUE(s.multiphaseRachfordRice(3, list, m, K.data(), z.data(), nu));
  EXPECT_EQ(nu[0], 0.0);
  EXPECT_NEAR(nu[1] + nu[2], 1.0, 1e-12);
  EXPECT_NEAR(nu[1], 0.30731160697936, 1e-8);
}

TEST(NuBoundsSolver, CombinationLimitAllowsThirtyOneComponentsInThreePhases) {
  EXPECT_EQ(NuBoundsSolver::combinationCount(3, 31), 496);
  EXPECT_EQ(NuBoundsSolver::combinationCount(3, 32), 528);
  EXPECT_TRUE(NuBoundsSolver::fitsCombinationLimit(3, 31));
  EXPECT_FALSE(NuBoundsSolver::fitsCombinationLimit(3, 32));
  EXPECT_TRUE(NuBoundsSolver::fitsCombinationLimit(2, 501));
  EXPECT_FALSE(NuBoundsSolver::fitsCombinationLimit(2, 502));
  std::vector<double> K(2 * 32);
  for (int i = 0; i < 32; ++i) K[i] = 0.55 + 0.1 * i, K[32 + i] = 2.0 + 0.07 * i;
  NuBoundsSolver ok(3);
  EXPECT_TRUE(ok.getNuBounds(3, 31, K.data()));
  EXPECT_EQ(ok.combinations.size(), 31u * 2 + 465u * 3);
  NuBoundsSolver s(3);
  EXPECT_FATAL(s.getNuBounds(3, 32, K.data()), 1, "MultiPhase Flash Failure \\(getNuBounds\\)\\. Exit\\.\\.\\.");
}

TEST(NuBoundsSolver, SingularVertexMatrixIsRefused) {
  double a[4] = {1.0, 2.0, 2.0, 4.0};
  int pivots[9];
  EXPECT_FALSE(invertVertexSystem(2, a, pivots));
  double b[9] = {2.0, 1.0, 0.0, 1.0, 3.0, 1.0, 0.0, 1.0, 4.0}, c[9];
  std::copy(b, b + 9, c);
  ASSERT_TRUE(invertVertexSystem(3, c, pivots));
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) {
      double s = 0.0;
      for (int j = 0; j < 3; ++j) s += b[r * 3 + j] * c[j * 3 + k];
      EXPECT_NEAR(s, r == k ? 1.0 : 0.0, 1e-14);
    }
  // Two K-values equal: the pair's vertex matrix is singular.
  NuBoundsSolver s(3);
  const std::vector<double> K = {2.0, 2.0, 0.5, 3.0, 3.0, 0.2};
  EXPECT_FALSE(s.getNuBounds(3, 3, K.data()));
}

// Use-previous starting fractions: negatives dropped, the rest rescaled, or
// an even start when less than 0.1 is left.
TEST(PhaseSplit, UsePreviousFractionsAreRescaledBeforeTheActiveSet) {
  double a[3] = {0.6, 0.5, -0.1}, b[3] = {0.02, 0.03, 0.0};
  rescalePreviousFractions(a, 3, 3);
  EXPECT_NEAR(a[0], 0.6 / 1.1, 1e-15);
  EXPECT_NEAR(a[1], 0.5 / 1.1, 1e-15);
  EXPECT_EQ(a[2], 0.0);
  rescalePreviousFractions(b, 3, 3);
  for (double v : b) EXPECT_NEAR(v, 1.0 / 3.0, 1e-15);
  // Through the split: the active set finds the two-phase answer from there.
  PhaseIndexes phases(1, 2, 0);
  propertyLayout().np = 3;
  MultiphaseNewtonFlash engine(3, 3);
  const int list[] = {2, 1, 0};
  const std::vector<double> z = {0.4, 0.3, 0.3}, K = {3.0, 0.5, 0.2, 0.5, 0.3, 0.2};
  double x[9], c[3] = {0.6, 0.5, -0.1};
  ASSERT_TRUE(engine.phaseSplit(3, z.data(), list, 1e-4, 100, K.data(), c, x, true));
  EXPECT_EQ(c[0], 0.0);
  EXPECT_NEAR(c[1], 0.30731160697936, 1e-5);  // the solve stops once g.d is below 1e-10
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(x[i + 3], K[i] * x[i + 6], 1e-15);
  propertyLayout().np = 0;
}

}  // namespace
