// The flashes in their table role and the ones that do not solve an equation
// of state themselves: the GHC and M flashes from mode 99 (status from known
// phase fractions), the K-value flash (a split
// with table K-values, with the appearance check of three-phase runs) and the
// composite flash (two-phase stability, species-engine split).
#include <gtest/gtest.h>

#include <iostream>

#include "CubicTestFluid.h"
#include "core/Logger.h"
#include "core/Statistics.h"
#include "input/GlobalData.h"
#include "phase_equilibrium/CompositeFlash.h"
#include "phase_equilibrium/GhcFlash.h"
#include "phase_equilibrium/KValueFlash.h"
#include "phase_equilibrium/MFlash.h"
#include "model/PropertyLayout.h"
#include "support/test_support.h"

namespace {

class TableFlashTest : public ::testing::Test {
 protected:
  void SetUp() override { threePhases(); }
  void TearDown() override {
    gasPhaseIndex = oilPhaseIndex = waterPhaseIndex = -1;
    propertyLayout().np = propertyLayout().nc = 0;
  }
  static void threePhases() {
    waterPhaseIndex = 0, gasPhaseIndex = 1, oilPhaseIndex = 2;
    propertyLayout().np = 3;
  }
  static void twoPhases() {
    gasPhaseIndex = 0, oilPhaseIndex = 1, waterPhaseIndex = -1;
    propertyLayout().np = 2;
  }
  struct Counts {
    int flash, table;
  };
  static Counts counts() { return {Statistics::instance().flashCount, Statistics::instance().flashCountHigh}; }
  static Counts since(Counts before) {
    const Counts now = counts();
    return {now.flash - before.flash, now.table - before.table};
  }
  // Runs statement with the console at the given level and returns what it
  // wrote; the console's number format is restored afterwards.
  template <class F>
  static std::string console(int level, F statement) {
    Logger& log = getLogger();
    const int saved = log.consoleLevel;
    const std::streamsize precision = std::cout.precision();
    log.consoleLevel = level;
    testing::internal::CaptureStdout();
    statement();
    const std::string out = testing::internal::GetCapturedStdout();
    log.consoleLevel = saved;
    std::cout.precision(precision);
    return out;
  }
};

// From mode 99 on (the tables' calls) the GHC and M flashes only turn known
// fractions into a status.
TEST_F(TableFlashTest, GhcAndMFlashStatusFromKnownFractions) {
  CubicEos eos(2);
  GhcFlash ghc(2, 3, nullptr, &eos);
  MFlash m(2, 3, nullptr, &eos);
  EXPECT_EQ(ghc.resultModelIndex, -1);
  EXPECT_EQ(m.resultModelIndex, 0);
  EXPECT_EQ(m.eosModelIndex, -1);
  struct Case {
    std::vector<double> in, out;
    int status, result;
  } cases[] = {
      {{0.3, 5e-13, 0.7}, {0.3 / (1 - 5e-13), 0.0, 0.7 / (1 - 5e-13)}, 4, 0},
      {{0.2, 0.2, 0.0}, {0.2, 0.2, 0.0}, 2, 0},      // not normalised to one
      {{1e-12, 0.5, 0.5}, {1e-12, 0.5, 0.5}, 6, 0},  // exactly 1e-12 is present
      {{5e-13, 0.0, 2e-13}, {0.0, 0.0, 0.0}, -1, -1},
  };
  ADScalar z[2] = {0.0, 1.0};
  for (FlashBase* flash : {static_cast<FlashBase*>(&ghc), static_cast<FlashBase*>(&m)}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.status);
      std::vector<double> nu = c.in, x(6, 0.0);
      int status = 99;
      double stability = 0.0, iterations = 0.0;
      const Counts before = counts();
      EXPECT_EQ(flash->flash(10.0, 300.0, z, 1e-4, 1e-6, nu, x, status, stability, nullptr, iterations, 99), c.result);
      EXPECT_EQ(status, c.status);
      for (int p = 0; p < 3; ++p) EXPECT_NEAR(nu[p], c.out[p], 1e-16) << p;
      const Counts done = since(before);
      EXPECT_EQ(done.flash, 0);
      EXPECT_EQ(done.table, c.result == 0 ? 1 : 0);
      // The status query gives the same status.
      nu = c.in;
      const Counts beforeTable = counts();
      EXPECT_EQ(flash->flashStatus(10.0, 300.0, z, 1e-4, 1e-6, nu, x, status, stability, nullptr, iterations, 99),
                c.status);
      EXPECT_EQ(since(beforeTable).table, c.result == 0 ? 1 : 0);
    }
    EXPECT_EQ(flash->labelSinglePhase(1.0, 300.0, z), -1);
  }
  EXPECT_NEAR(ghc.tableFeed[0], 5e-6 / (1 + 2 * 5e-6), 1e-18);
  EXPECT_NEAR(ghc.tableFeed[1], (1 + 5e-6) / (1 + 2 * 5e-6), 1e-15);
}

// Two phases: the flash is the Rachford-Rice split of the floored feed.
TEST_F(TableFlashTest, TwoPhaseKValueFlashIsOneSplit) {
  twoPhases();
  KValueFlash flash(2, nullptr);
  EXPECT_EQ(flash.eos, nullptr);
  double K[2] = {2.0, 0.5};
  ADScalar z[2] = {0.5, 0.5};
  std::vector<double> nu = {0.9, 0.1}, x(4, 0.0);
  int status = 2;  // a valid status: still no appearance check with two phases
  double stability = -1.0, iterations = -1.0;
  const Counts before = counts();
  ASSERT_EQ(flash.flash(50.0, 350.0, z, 1e-4, 1e-6, nu, x, status, stability, K, iterations, 0), 0);
  EXPECT_EQ(since(before).flash, 1);
  EXPECT_EQ(status, 2);
  EXPECT_NEAR(nu[0], 0.5, 1e-6);
  EXPECT_NEAR(x[2], 1.0 / 3.0, 1e-6);  // oil
  EXPECT_NEAR(x[0], 2.0 / 3.0, 1e-6);  // gas
  EXPECT_NEAR(x[0] / x[2], 2.0, 1e-12);
  EXPECT_EQ(stability, -1.0);  // not written
  EXPECT_EQ(iterations, -1.0);
  // A negative gas fraction leaves the oil alone with the floored feed.
  double kNegative[2] = {2.0, 0.9};
  ADScalar lean[2] = {0.05, 0.95};
  ASSERT_EQ(flash.flash(50.0, 350.0, lean, 1e-4, 1e-6, nu, x, status, stability, kNegative, iterations, 0), 0);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(nu[0], 0.0);
  EXPECT_NEAR(nu[1], 1.0, 1e-12);
  EXPECT_EQ(x[0], 0.0);
  EXPECT_EQ(x[1], 0.0);
  EXPECT_DOUBLE_EQ(x[2], flooredFraction(0.05, 2));
  EXPECT_DOUBLE_EQ(x[3], flooredFraction(0.95, 2));
}

// K-values that admit no split (every component with the same K above one):
// both stage-1 attempts fail and the flash says so, the second line with 20
// digits.
TEST_F(TableFlashTest, InconsistentKValuesAreReported) {
  twoPhases();
  KValueFlash flash(2, nullptr);
  double K[2] = {2.0, 2.0};
  ADScalar z[2] = {0.3, 0.7};
  std::vector<double> nu = {0.5, 0.5}, x(4, 0.0);
  int status = -1, result = 0;
  double stability = 0.0, iterations = 0.0;
  const std::string out = console(2, [&] {
    result = flash.flash(50.1, 350.0, z, 1e-4, 1e-6, nu, x, status, stability, K, iterations, 0);
  });
  EXPECT_EQ(result, -1);
  EXPECT_EQ(status, -1);
  EXPECT_NE(out.find("K-val flash failed stage 1.\n Interpolated table for P = 50.1 and T = 350 is "
                     "thermodynamically inconsistent.\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("P = 50.100000000000001421, T = 350\nZc = \n0.30000039999919997369\n"), std::string::npos)
      << out;
  // The first line alone at level 1.
  status = -1;
  const std::string brief = console(1, [&] {
    flash.flash(50.1, 350.0, z, 1e-4, 1e-6, nu, x, status, stability, K, iterations, 0);
  });
  EXPECT_NE(brief.find("K-val flash failed stage 1."), std::string::npos);
  EXPECT_EQ(brief.find("Zc ="), std::string::npos);
}

TEST_F(TableFlashTest, AbsentPhaseAppearsWhenItsTrialSumsAboveOne) {
  KValueFlash flash(3, nullptr);
  // Blocks: gas over oil, water over oil.
  double K[6] = {3.0, 1.0, 0.2, 0.1, 0.2, 4.0};
  const double xOil[3] = {0.2, 0.3, 0.5};
  // sum x_oil K_water = 0.02 + 0.06 + 2.0 = 2.08 > 1: water appears.
  ADScalar z[3] = {0.3, 0.3, 0.4};
  std::vector<double> nu = {0.0, 0.4, 0.6}, x(9, 0.0);
  for (int i = 0; i < 3; ++i) x[6 + i] = xOil[i], x[3 + i] = xOil[i] * K[i];
  int status = 5;  // gas and oil
  double stability = 0.0, iterations = 0.0;
  const Counts before = counts();
  ASSERT_EQ(flash.flash(50.0, 350.0, z, 1e-4, 1e-6, nu, x, status, stability, K, iterations, 0), 0);
  EXPECT_EQ(since(before).flash, 1);
  EXPECT_EQ(status, 6);
  EXPECT_EQ(nu[0], 1e-6);
  EXPECT_EQ(nu[1], 0.4);  // no split
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(x[i], xOil[i] * K[3 + i] / 2.08, 1e-15) << i;
  // A trial summing to one or less leaves the phase out and the status stands.
  K[5] = 1.0;  // 0.02 + 0.06 + 0.5
  nu = {0.0, 0.4, 0.6};
  std::fill(x.begin(), x.begin() + 3, 0.0);
  status = 5;
  ASSERT_EQ(flash.flash(50.0, 350.0, z, 1e-4, 1e-6, nu, x, status, stability, K, iterations, 0), 0);
  EXPECT_EQ(status, 5);
  EXPECT_EQ(nu[0], 0.0);
  EXPECT_EQ(x[0], 0.0);
  std::vector<double> trial;
  double sum = 0.0;
  EXPECT_TRUE(flash.checkStability(0, nu, K, x, trial, sum));
  EXPECT_NEAR(sum, 0.58, 1e-15);
  // Absent oil built from the gas: x_gas / K_gas.
  nu = {0.0, 1.0, 0.0};
  x[3] = 0.3, x[4] = 0.3, x[5] = 0.4;
  EXPECT_FALSE(flash.checkStability(2, nu, K, x, trial, sum));
  EXPECT_NEAR(sum, 0.1 + 0.3 + 2.0, 1e-15);
  EXPECT_NEAR(trial[2], 2.0, 1e-15);
  // No phase of the run: the check cannot build a trial and ends the run.
  EXPECT_FATAL(flash.checkStability(7, {0.5, 0.5, 0.0}, K, x, trial, sum), 1, "Bug in Kvalues stability");
}

TEST_F(TableFlashTest, ThreePhaseSplitWithTableKValues) {
  KValueFlash flash(3, nullptr);
  // Each component prefers its own phase: 0 the gas, 1 the oil, 2 the water.
  double K[6] = {10.0, 0.1, 0.01, 0.01, 0.1, 10.0};
  ADScalar z[3] = {0.3, 0.4, 0.3};
  std::vector<double> nu(3, 0.0), x(9, 0.0);
  int status = -1;  // no previous status: the full split
  double stability = 0.0, iterations = 0.0;
  ASSERT_EQ(flash.flash(50.0, 350.0, z, 1e-4, 1e-6, nu, x, status, stability, K, iterations, 0), 0);
  EXPECT_EQ(status, 6);
  for (int i = 0; i < 3; ++i) {
    double balance = 0.0;
    for (int p = 0; p < 3; ++p) balance += nu[p] * x[static_cast<std::size_t>(3 * p + i)];
    EXPECT_NEAR(balance, flooredFraction(z[i].val, 3), 1e-6) << i;
    EXPECT_NEAR(x[3 + i] / x[6 + i], K[i], 1e-9 * K[i]) << i;
    EXPECT_NEAR(x[i] / x[6 + i], K[3 + i], 1e-9 * K[3 + i]) << i;
  }
  // Mode 99: no appearance check, the split from the previous fractions,
  // counted as a table flash.
  const Counts before = counts();
  status = 6;
  ASSERT_EQ(flash.flash(50.0, 350.0, z, 1e-4, 1e-6, nu, x, status, stability, K, iterations, 99), 0);
  EXPECT_EQ(since(before).table, 1);
  EXPECT_EQ(since(before).flash, 0);
  EXPECT_EQ(status, 6);
}

// Stage 1 from the previous fractions fails, its repeat finds gas and oil
// with a negative water fraction; stage 2 splits again between gas and oil
// alone, so that the result balances the feed.
TEST_F(TableFlashTest, SecondStageSplitsTheTwoPhasesFound) {
  KValueFlash flash(3, nullptr);
  double K[6] = {0.0090959624026015606, 79.163652374308057, 0.57067864362610032,
                 0.098881128815760014,  73.896999528856767, 0.03427747518168222};
  ADScalar z[3] = {0.68150148702705171, 0.1847608770048989, 0.13373763596804925};
  std::vector<double> nu = {0.26117724726614627, 0.75638422554030649, 0.44915675254248627}, x(9, 0.0);
  int status = -1;
  double stability = 0.0, iterations = 0.0;
  ASSERT_EQ(flash.flash(50.0, 350.0, z, 1e-4, 1e-6, nu, x, status, stability, K, iterations, 0), 0);
  EXPECT_EQ(status, 5);
  EXPECT_EQ(nu[0], 0.0);
  EXPECT_NEAR(nu[1] + nu[2], 1.0, 1e-12);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(nu[1] * x[3 + i] + nu[2] * x[6 + i], flooredFraction(z[i].val, 3), 1e-6) << i;
    EXPECT_NEAR(x[3 + i] / x[6 + i], K[i], 1e-9 * K[i]) << i;
  }
}

class CompositeFlashTest : public TableFlashTest {
 protected:
  void SetUp() override {
    twoPhases();
    propertyLayout().nc = 3;  // C1 and n-decane flash; one extra species
  }
  CubicEos eos = libraryEos({"C1", "NC10"});
  CubicTestFluid fluid{eos};
};

TEST_F(CompositeFlashTest, FeedsAndTheStabilityOfTheFlashingComponents) {
  CompositeFlash flash(2, &fluid, 3, &eos);
  EXPECT_EQ(flash.eosModelIndex, 3);
  ASSERT_EQ(flash.flooredFeed.size(), 3u);
  ADScalar z[3] = {0.0, 0.9, 0.1};
  std::vector<double> nu(2, 0.5), x(6, 0.0);
  int status = 2;
  double stability = 0.0, iterations = 0.0, K[2] = {4.0, 0.01};
  EXPECT_EQ(flash.flash(100.0, 377.59, z, 1e-4, 1e-6, nu, x, status, stability, K, iterations, 2), -1);
  // Mode 1: the feed as given, without the floor, extra species included.
  const Counts before = counts();
  flash.flash(100.0, 377.59, z, 1e-4, 1e-6, nu, x, status, stability, K, iterations, 1);
  EXPECT_EQ(since(before).flash, 1);
  EXPECT_EQ(flash.flooredFeed, (std::vector<double>{0.0, 0.9, 0.1}));
  // Through the plain entry: the flashing components floored, the extra
  // species kept from the last call.
  K[0] = 4.0, K[1] = 0.01;
  flash.flashEntry(100.0, 377.59, {0.5, 0.3, 0.7}, 1e-4, 1e-6, nu, x, status, stability, K, iterations, 1);
  EXPECT_DOUBLE_EQ(flash.flooredFeed[0], flooredFraction(0.5, 2));
  EXPECT_DOUBLE_EQ(flash.flooredFeed[1], flooredFraction(0.3, 2));
  EXPECT_EQ(flash.flooredFeed[2], 0.1);
  // Mode 0 is the two-phase flash's stability analysis on the flashing components.
  TwoPhaseFlash twoPhase(2, 2, &fluid, 3, &eos);
  ADScalar feed[3] = {0.5, 0.5, 0.2};
  double kComposite[2], kTwoPhase[2];
  wilsonKValues(eos, 100.0, 377.59, kComposite);
  wilsonKValues(eos, 100.0, 377.59, kTwoPhase);
  int sComposite = 0, sTwoPhase = 0;
  double pComposite = 0.0, pTwoPhase = 0.0, iComposite = 0.0, iTwoPhase = 0.0;
  ASSERT_EQ(flash.flash(100.0, 377.59, feed, 1e-4, 1e-6, nu, x, sComposite, pComposite, kComposite, iComposite, 0), 0);
  twoPhase.flash(100.0, 377.59, feed, 1e-4, 1e-6, nu, x, sTwoPhase, pTwoPhase, kTwoPhase, iTwoPhase, 0);
  EXPECT_EQ(sComposite, 2);
  EXPECT_EQ(sComposite, sTwoPhase);
  EXPECT_EQ(pComposite, pTwoPhase);
  EXPECT_EQ(kComposite[0], kTwoPhase[0]);
  EXPECT_EQ(iComposite, iTwoPhase);
  // The single-phase label reads the flashing components only.
  EXPECT_EQ(flash.labelSinglePhase(100.0, 377.59, feed), twoPhase.labelSinglePhase(100.0, 377.59, feed));
}

// The split of mode 1 is the species engine's: the extra species stays in
// the liquid and the flashing components reach equal fugacities.
TEST_F(CompositeFlashTest, SplitKeepsTheExtraSpeciesInTheLiquid) {
  CompositeFlash flash(2, &fluid, 3, &eos);
  ADScalar z[3] = {0.45, 0.45, 0.1};
  std::vector<double> nu(2, 0.5), x(6, 0.0);
  int status = 2;
  double stability = 0.0, iterations = 0.0, K[2];
  wilsonKValues(eos, 100.0, 377.59, K);
  ASSERT_EQ(flash.flash(100.0, 377.59, z, 1e-4, 1e-10, nu, x, status, stability, K, iterations, 1), 0);
  EXPECT_GT(iterations, 0.0);
  EXPECT_LT(x[2], 1e-9);  // no extra species in the gas
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(nu[0] * x[i] + nu[1] * x[3 + i], z[i].val, 1e-9) << i;
  std::vector<ADScalar> gas = {x[0], x[1]}, oil = {x[3], x[4]}, fGas(2), fOil(2);
  fluid.phaseFugacity(gas.data(), 100.0, 377.59, 0, fGas.data(), nullptr);
  fluid.phaseFugacity(oil.data(), 100.0, 377.59, 1, fOil.data(), nullptr);
  for (int i = 0; i < 2; ++i) EXPECT_NEAR(fGas[i].val / fOil[i].val, 1.0, 1e-8) << i;
}

}  // namespace
