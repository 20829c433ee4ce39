// Three-phase CSAT table on an ideal four-component mixture whose phase
// state is known exactly (least Gibbs energy over every phase set): the
// tabulated statuses agree with that state, the table grows by its policy,
// and bad settings are refused.
#include <gtest/gtest.h>

#include <cmath>

#include "TabulationTestFluids.h"
#include "compositional_space/CSATInterpolation.h"
#include "compositional_space/TieSimplexTable.h"
#include "core/Statistics.h"
#include "phase_equilibrium/MFlash.h"
#include "support/test_support.h"

namespace {

CsatSettings threePhaseSettings() {
  CsatSettings s;
  s.csatNp = 3;
  s.csatNc = 4;
  s.csatPressureCount = 5;
  s.csatPressureMin = 50.0;
  s.csatPressureMax = 250.0;
  s.csatTemperatureCount = 3;
  s.csatTemperatureMin = 300.0;
  s.csatTemperatureMax = 400.0;
  s.csatTolerance = 1e-2;
  s.csatOption = 11;   // phase-fraction grid nodes per axis
  s.csatOddCount = 4;  // raised to 5
  return s;
}

class CsatTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tabtest::setPhaseIndexes(3, 4);
    tabtest::setFlashTolerances();
    Statistics::instance().resetForRun(&runTimer);
  }
  // The cell's query; the status (-1 for no answer).
  int query(CSATTable& table, double P, double T, const std::vector<double>& z) {
    ADScalar Pa(P), Ta(T);
    std::vector<ADScalar> za(z.begin(), z.end());
    std::vector<ADScalar> x(12);
    int previous = -1, status = 7;
    const bool answered = table.interpolate(Pa, Ta, za.data(), x.data(), &previous, &status);
    EXPECT_EQ(answered, status >= 0);
    return status;
  }
  int64_t runTimer = 0;
  tabtest::IdealThreePhaseFluid fluid;
};

// Compositions built on the exact tie-simplex at (P, T), inside and outside
// the three-phase triangle: every answer of the table is the true state, and
// most compositions inside get one.
TEST_F(CsatTableTest, TabulatedStatusesAgreeWithTheExactPhaseState) {
  CSATTable table(4, threePhaseSettings(), &fluid);
  const std::vector<double> seed = {0.3, 0.2, 0.2, 0.3};
  EXPECT_EQ(query(table, 120.0, 330.0, seed), 6);  // all three phases; the first query tabulates at once
  ASSERT_EQ(table.flashHelper->tables.size(), 1u);
  EXPECT_EQ(Statistics::instance().csatTieSimplexes, 1);
  for (double m : table.flashHelper->tables[0]->mcpPressure) EXPECT_EQ(m, -1.0);  // three-phase up to the top

  int answered = 0, inside = 0, wrong = 0;
  for (double P : {60.0, 135.0, 210.0, 245.0})
    for (double T : {305.0, 350.0, 399.0}) {
      double nu[3], x[12];
      ASSERT_EQ(tabtest::idealEquilibrium(fluid.model, P, T, seed.data(), nu, x), 6);
      for (double b = -0.2; b <= 1.2; b += 0.1)
        for (double c = -0.2; c <= 1.2 - b; c += 0.1) {
          const double a = 1.0 - b - c;  // aqueous, gas c, oil b
          std::vector<double> z(4);
          bool valid = true;
          for (int i = 0; i < 4; ++i) {
            z[i] = a * x[i] + c * x[4 + i] + b * x[8 + i];
            valid = valid && z[i] > 1e-6;
          }
          if (!valid) continue;
          double n2[3], x2[12];
          const int truth = tabtest::idealEquilibrium(fluid.model, P, T, z.data(), n2, x2);
          const int s = query(table, P, T, z);
          if (s >= 0) ++answered;
          if (s >= 0 && s != truth) ++wrong;
          if (a > 0.1 && b > 0.1 && c > 0.1) ++inside;
        }
    }
  EXPECT_EQ(wrong, 0);
  EXPECT_GE(4 * answered, 3 * inside);  // most of the interior answers
  EXPECT_EQ(table.flashHelper->tables.size(), 1u);
  EXPECT_GT(Statistics::instance().csatSupportingPoints, 0);
  EXPECT_GT(Statistics::instance().csatOutOfBounds, 0);  // fractions beyond the admissible region
  EXPECT_GT(Statistics::instance().csatComputedStatuses, 0);
}

// A new tie-simplex after 100 consecutive misses, never more than 41. With
// four components every composition has a tie-simplex of its own; queries at
// a grid node with a tight tolerance match only their own.
TEST_F(CsatTableTest, TableGrowsAfterHundredMissesUpToFortyOne) {
  CsatSettings tight = threePhaseSettings();
  tight.csatTolerance = 1e-7;
  CSATTable table(4, tight, &fluid);
  query(table, 100.0, 350.0, {0.3, 0.2, 0.2, 0.3});
  ASSERT_EQ(table.flashHelper->tables.size(), 1u);
  const std::vector<double> other = {0.25, 0.25, 0.2, 0.3};
  for (int k = 0; k < 99; ++k) EXPECT_EQ(query(table, 100.0, 350.0, other), -1);
  EXPECT_EQ(table.flashHelper->tables.size(), 1u);
  query(table, 100.0, 350.0, other);  // the 100th miss adds its tie-simplex
  EXPECT_EQ(table.flashHelper->tables.size(), 2u);
  for (int k = 1; k < 200 && table.flashHelper->tables.size() < 41; ++k) {
    table.missCount = 1000;
    query(table, 100.0, 350.0, {0.3 - 0.001 * k, 0.2 + 0.001 * k, 0.2, 0.3});
  }
  ASSERT_EQ(table.flashHelper->tables.size(), 41u);
  table.missCount = 1000;
  EXPECT_EQ(query(table, 100.0, 350.0, {0.1, 0.4, 0.2, 0.3}), -1);
  EXPECT_EQ(table.flashHelper->tables.size(), 41u);
  EXPECT_EQ(Statistics::instance().csatTieSimplexes, 41);
}

TEST_F(CsatTableTest, GridSearchAndProjection) {
  const std::vector<double> grid = {1.0, 2.0, 3.0, 4.0};
  int index = -1;
  EXPECT_EQ(CSATTable::regularSearch(grid, 3, 2.5, index), 0);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(CSATTable::regularSearch(grid, 3, 4.0, index), -1);  // the last point is outside
  EXPECT_EQ(CSATTable::regularSearch(grid, 3, 0.5, index), -1);
  EXPECT_EQ(CSATTable::regularSearch({1.0, 2.0}, 1, 9.0, index), 0);  // two points: no range test
  EXPECT_EQ(index, 0);

  CSATTable table(4, threePhaseSettings(), &fluid);
  const double v[12] = {0.9, 0.05, 0.03, 0.02, 0.01, 0.4, 0.5, 0.09, 0.01, 0.1, 0.2, 0.69};
  double z[4], nu[3], d2 = -1.0;
  for (int i = 0; i < 4; ++i) z[i] = 0.2 * v[i] + 0.3 * v[4 + i] + 0.5 * v[8 + i];
  table.projectOnTieSimplex(z, v, nu, d2);
  EXPECT_NEAR(nu[0], 0.5, 1e-12);  // oil
  EXPECT_NEAR(nu[1], 0.3, 1e-12);  // gas
  EXPECT_NEAR(nu[2], 0.2, 1e-12);  // aqueous
  EXPECT_NEAR(d2, 0.0, 1e-20);
  // A tie-simplex without area never matches (no division by zero).
  const double flat[12] = {0.5, 0.5, 0, 0, 0.5, 0.5, 0, 0, 0.5, 0.5, 0, 0};
  table.projectOnTieSimplex(z, flat, nu, d2);
  EXPECT_TRUE(std::isinf(d2));
}

TEST_F(CsatTableTest, QueriesOutsideTheGridFailWithoutCounting) {
  CSATTable table(4, threePhaseSettings(), &fluid);
  EXPECT_EQ(query(table, 250.0, 330.0, {0.3, 0.2, 0.2, 0.3}), -1);  // the last grid pressure is outside
  EXPECT_EQ(query(table, 120.0, 299.0, {0.3, 0.2, 0.2, 0.3}), -1);
  EXPECT_TRUE(table.flashHelper->tables.empty());
  EXPECT_EQ(Statistics::instance().csatPreciseChecks, 0);
}

TEST_F(CsatTableTest, UnusableSettingsAreRefused) {
  CsatSettings oneTemperature = threePhaseSettings();
  oneTemperature.csatTemperatureCount = 1;
  EXPECT_FATAL(CSATTable(4, oneTemperature, &fluid), 1, "at least two grid temperatures");
  CsatSettings smallGrid = threePhaseSettings();
  smallGrid.csatOption = 1;
  EXPECT_FATAL(CSATTable(4, smallGrid, &fluid), 1, "phase-fraction grid needs at least two points");
  CsatSettings onePressure = threePhaseSettings();
  onePressure.csatPressureCount = 1;
  EXPECT_FATAL(CSATTable(4, onePressure, &fluid), 1, "pressure grid needs at least two points");
  // The table flash comes from the fluid model: none for a model other than MFLASH and GHCFLASH.
  tabtest::CubicTabulationFluid cubic({"C1", "C10"}, 2);
  const int model = getGlobalData().control.fluidModel;
  getGlobalData().control.fluidModel = 1;
  EXPECT_FATAL(CSATTable(4, threePhaseSettings(), &cubic), 1, "needs the MFLASH or GHCFLASH fluid model");
  getGlobalData().control.fluidModel = 7;
  EXPECT_NE(dynamic_cast<GhcFlash*>(CSATTable(4, threePhaseSettings(), &cubic).flash.get()), nullptr);
  getGlobalData().control.fluidModel = 6;
  EXPECT_NE(dynamic_cast<MFlash*>(CSATTable(4, threePhaseSettings(), &cubic).flash.get()), nullptr);
  getGlobalData().control.fluidModel = model;
}

}  // namespace
