// Two-phase tie-line tables of a methane / n-butane / n-decane mixture with
// the Peng-Robinson equation: look-ups against direct flashes of the same
// compositions, the MCP found by bisection on the tie-line length, the
// super-critical answer above it, and the refusals of the set-up.
#include <gtest/gtest.h>

#include <cmath>

#include "TabulationTestFluids.h"
#include "compositional_space/CSATTwoPhase.h"
#include "compositional_space/TieSimplexTable.h"
#include "core/Statistics.h"
#include "model/StatusSet.h"
#include "support/test_support.h"

namespace {

constexpr double kT = 350.0;

CsatSettings twoPhaseSettings(double pMin = 20.0) { return tabtest::twoPhaseSettings(kT, pMin); }

class CsatTwoPhaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tabtest::setPhaseIndexes(2, 3);
    tabtest::setFlashTolerances();
    Statistics::instance().resetForRun(&runTimer);
  }
  int query(CSATTwoPhase& table, double P, const std::vector<double>& z) {
    ADScalar Pa(P), Ta(kT);
    std::vector<ADScalar> za(z.begin(), z.end()), x(6);
    int status = 9;
    const bool answered = table.interpolate(Pa, Ta, za.data(), x.data(), nullptr, &status);
    EXPECT_EQ(answered, status >= 0);
    return status;
  }
  // Direct flash: stability test, then the split of an unstable feed.
  int directFlash(double P, const std::vector<double>& z, std::vector<double>& nu, std::vector<double>& x) {
    TwoPhaseFlash& f = fluid.ownFlash;
    std::vector<ADScalar> za(z.begin(), z.end());
    std::vector<double> K(3);
    wilsonKValues(fluid.eos, P, kT, K.data());
    int status = 2;
    double scratch = 0.0, iterations = 0.0;
    nu.assign(2, 0.0);
    x.assign(6, 0.0);
    f.flash(P, kT, za.data(), 1e-4, 1e-9, nu, x, status, scratch, K.data(), iterations, 0);
    if (status != 2) return status;
    EXPECT_GE(f.flash(P, kT, za.data(), 1e-4, 1e-9, nu, x, status, scratch, K.data(), iterations, 1), 0);
    return statusFromPhaseFractions(nu.data(), 2);
  }
  int64_t runTimer = 0;
  tabtest::CubicTabulationFluid fluid{{"C1", "NC4", "C10"}, 2};
  const std::vector<double> feed = {0.5, 0.2, 0.3};
};

// Compositions along the tie-lines of the feed, inside and beyond the
// two-phase segment: the table's status and phase compositions are those of
// a direct flash of the same composition.
TEST_F(CsatTwoPhaseTest, LookUpsAgreeWithDirectFlashes) {
  CSATTwoPhase table(twoPhaseSettings(), &fluid);
  EXPECT_EQ(query(table, 100.0, feed), 2);  // the miss tabulates the feed at once
  ASSERT_EQ(table.tables.size(), 1u);
  EXPECT_EQ(Statistics::instance().csatTieLines, 1);
  const TieSimplexTable& t = *table.tables[0];
  const double mcp = t.mcpPressure[0];
  ASSERT_GT(mcp, 40.0);
  ASSERT_LT(mcp, 300.0);
  int answered = 0, wrong = 0, pressures = 0;
  for (double P = 25.0; P < mcp; P += 17.0) {
    std::vector<double> nu, x;
    if (directFlash(P, feed, nu, x) != 2) continue;  // between the saturation pressure and the MCP
    ++pressures;
    for (double v : {-0.3, 0.05, 0.3, 0.6, 0.95, 1.3}) {
      std::vector<double> z(3);
      bool valid = true;
      for (int i = 0; i < 3; ++i) {
        z[i] = v * x[i] + (1.0 - v) * x[3 + i];
        valid = valid && z[i] > 1e-3;
      }
      if (!valid) continue;
      std::vector<double> nuRef, xRef;
      const int truth = directFlash(P, z, nuRef, xRef);
      const int s = query(table, P, z);
      if (s < 0) continue;
      ++answered;
      if (s != truth) ++wrong;
      if (s == 2) {
        for (int e = 0; e < 6; ++e) EXPECT_NEAR(table.lastCompositions[e], xRef[e], 5e-3) << P << " " << v;
      }
    }
  }
  EXPECT_GE(pressures, 4);
  EXPECT_EQ(wrong, 0);
  EXPECT_GE(answered, 4 * pressures);
}

// The MCP closes the tie-line of the feed: below it a split of two distinct
// phases, at it a near-critical tie-line; the refined band lies below it.
TEST_F(CsatTwoPhaseTest, McpIsWhereTheTieLineCloses) {
  CSATTwoPhase table(twoPhaseSettings(), &fluid);
  ASSERT_TRUE(table.buildPressureTables(feed.data(), true));
  const TieSimplexTable& t = *table.tables[0];
  const double mcp = t.mcpPressure[0];
  const int i = t.mcpIndex[0];
  ASSERT_GT(i, 0);
  EXPECT_GT(mcp, table.pressureGrid[i - 1]);
  EXPECT_LE(mcp, table.pressureGrid[i]);
  auto length = [](const double* x) {
    double L = 0.0;
    for (int c = 0; c < 3; ++c) L += (x[c] - x[3 + c]) * (x[c] - x[3 + c]);
    return L;
  };
  // The split seeded by the tie-line below gives two phases up to the MCP and
  // none at the grid node above it (which is why the bisection ran).
  auto splitLength = [&](double P, int seedNode) {
    std::vector<double> K(3), nu(2), x(6);
    const double* c = t.tieLine(seedNode, 0);
    for (int k = 0; k < 3; ++k) K[k] = c[k] / c[3 + k];
    int status = -1;
    double scratch = 0.0, iterations = 0.0;
    const int r = fluid.ownFlash.flashEntry(P, kT, feed, 1e-4, 1e-9, nu, x, status, scratch, K.data(), iterations, 1);
    return r < 0 ? 0.0 : length(x.data());
  };
  EXPECT_GT(splitLength(mcp - 0.01, i), 8.1e-7);
  EXPECT_LT(splitLength(table.pressureGrid[i], i - 1), 9e-8);
  EXPECT_GT(length(t.tieLine(i - 1, 0)), length(t.tieLine(i, 0)));
  int band = -1;
  ASSERT_EQ(CSATTwoPhase::regularSearch(table.pressureGrid, 28, mcp - 10.0, band), 0);
  EXPECT_EQ(t.refinedStart[0], band);
  EXPECT_FALSE(t.refinedFailed[0]);
  // The refined levels shrink towards the critical tie-line.
  for (int k = 2; k < 5; ++k) EXPECT_GT(length(t.refinedTieLine(k, 0)), length(t.refinedTieLine(k - 1, 0)));
  // Above the MCP the table gives the single-phase label of the fluid's flash.
  const int before = t.hits;
  const int s = query(table, mcp + 5.0, feed);
  EXPECT_EQ(s, fluid.ownFlash.labelSinglePhase(kT, std::vector<double>{0.5, 0.2, 0.3}));
  EXPECT_EQ(t.hits, before + 1);
}

// A hit within the near-phase distance of its larger phase is confirmed by a
// flash seeded with the tabulated K-values; one farther away is not.
TEST_F(CsatTwoPhaseTest, HitsNearAPhaseBoundaryAreConfirmedByAFlash) {
  CSATTwoPhase table(twoPhaseSettings(), &fluid);
  ASSERT_EQ(query(table, 100.0, feed), 2);
  std::vector<double> nu, x;
  ASSERT_EQ(directFlash(100.0, feed, nu, x), 2);
  for (auto [v, flashes] : {std::pair{0.5, 0}, std::pair{0.9995, 1}}) {
    std::vector<double> z(3);
    for (int i = 0; i < 3; ++i) z[i] = v * x[i] + (1.0 - v) * x[3 + i];
    const int before = Statistics::instance().flashCount;
    EXPECT_EQ(query(table, 100.0, z), 2) << v;
    EXPECT_EQ(Statistics::instance().flashCount - before, flashes) << v;
  }
}

TEST_F(CsatTwoPhaseTest, FeedAboveItsMcpAtTheLowestPressureGivesNoTable) {
  CSATTwoPhase table(twoPhaseSettings(290.0), &fluid);
  EXPECT_FALSE(table.buildPressureTables(feed.data(), true));
  EXPECT_TRUE(table.tables.empty());
}

TEST_F(CsatTwoPhaseTest, GridSearchRefinedGridAndCopies) {
  const std::vector<double> grid = {1.0, 2.0, 3.0, 4.0};
  struct Case {
    double x;
    int result, index;
  } cases[] = {{1.0, 0, 0}, {2.5, 0, 1}, {4.0, 0, 2}, {0.9, -1, -9}, {4.1, -1, -9}};
  for (const Case& c : cases) {
    int index = -9;
    EXPECT_EQ(CSATTwoPhase::regularSearch(grid, 3, c.x, index), c.result) << c.x;
    EXPECT_EQ(index, c.index) << c.x;
  }
  int index = -9;
  EXPECT_EQ(CSATTwoPhase::regularSearch({1.0, 2.0}, 1, -50.0, index), 0);
  EXPECT_EQ(index, 0);

  CSATTwoPhase table(twoPhaseSettings(), &fluid);
  EXPECT_EQ(table.refinedGrid.front(), 0.0);
  EXPECT_DOUBLE_EQ(table.refinedGrid[3], 1.0 - std::log(2.0) / std::log(5.0));
  EXPECT_EQ(table.refinedGrid.back(), 1.0);
  table.lastCompositions = {0.1, 0.2, 0.7, 0.3, 0.3, 0.4};
  table.lastFractions = {0.25, 0.75};
  std::vector<ADScalar> x(6), nu(2);
  double nuValues[2];
  table.copyLastPhaseFractions(x.data(), nu.data());
  table.copyLastPhaseFractionValues(x.data(), nuValues);
  EXPECT_EQ(x[5].val, 0.4);
  EXPECT_EQ(nu[1].val, 0.75);
  EXPECT_EQ(nuValues[0], 0.25);
}

TEST_F(CsatTwoPhaseTest, UnusableSettingsAreRefused) {
  CsatSettings oneLevel = twoPhaseSettings();
  oneLevel.csatGridCount = 1;
  EXPECT_FATAL(CSATTwoPhase(oneLevel, &fluid), 1, "refined levels");
  CsatSettings onePressure = twoPhaseSettings();
  onePressure.csatPressureCount = 1;
  EXPECT_FATAL(CSATTwoPhase(onePressure, &fluid), 1, "pressure grid needs at least two points");
}

}  // namespace
