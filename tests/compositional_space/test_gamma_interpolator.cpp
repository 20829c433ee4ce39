// Gamma-space interpolator over a methane / n-butane / n-decane mixture
// (one gamma coordinate): the composition search recovers the tie-line and
// phase fraction of a direct flash, the interpolated compositions carry
// derivatives that match finite differences, the super-critical flag keeps
// its hysteresis, and the gamma-sum rule and grid check hold.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>

#include "TabulationTestFluids.h"
#include "compositional_space/CSPInterpolation.h"
#include "compositional_space/TieSimplexTable.h"
#include "core/Statistics.h"
#include "model/PropertyLayout.h"
#include "support/test_support.h"

namespace {

constexpr double kTemperature = 350.0;

class GammaInterpolatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tabtest::setPhaseIndexes(2, 3);
    tabtest::setFlashTolerances();
    Statistics::instance().resetForRun(&runTimer);
    char buffer[4096];
    home = getcwd(buffer, sizeof buffer);
    ASSERT_EQ(chdir(testsupport::makeTempDir("gamma").c_str()), 0);
    getGlobalData().grid.nb = 2;
    getGlobalData().fluid.acspSimplexes.clear();
    const CsatSettings s = tabtest::twoPhaseSettings(kTemperature);
    csat = std::make_shared<CSATTwoPhase>(s, nullptr);
  }
  void TearDown() override { ASSERT_EQ(chdir(home.c_str()), 0); }
  std::string home;
  int64_t runTimer = 0;
  tabtest::CubicTabulationFluid fluid{{"C1", "NC4", "C10"}, 2};
  std::shared_ptr<CSATTwoPhase> csat;
};

// The feed of gamma 0.5 lies on its own tie-line: the search started off it
// returns gamma 0.5 and the gas fraction of a direct flash.
TEST_F(GammaInterpolatorTest, SearchRecoversTheTieLineOfADirectFlash) {
  CSPInterpolation csp(1e-15, csat);
  const double gamma0 = 0.5, P = 100.0;
  fluid.feedOf(&gamma0);
  const std::vector<double> feed = fluid.feed;
  std::vector<double> K(3), nu(2), x(6);
  wilsonKValues(fluid.eos, P, kTemperature, K.data());
  int status = -1;
  double scratch = 0.0, iterations = 0.0;
  ASSERT_GE(fluid.ownFlash.flashEntry(P, kTemperature, feed, 1e-4, 1e-9, nu, x, status, scratch, K.data(), iterations, 1), 0);
  ASSERT_GT(nu[0], 0.05);
  ASSERT_LT(nu[0], 0.95);

  std::vector<ADScalar> z(feed.begin(), feed.end()), nuSlots = {0.5, 0.5}, gamma = {0.47};
  bool superCritical = true;
  ASSERT_TRUE(csp.FindGamma(ADScalar(P), ADScalar(kTemperature), z.data(), nuSlots.data(), gamma.data(), 0, &fluid, superCritical));
  EXPECT_NEAR(gamma[0].val, gamma0, 1e-5);  // the balance is solved to 1e-6
  EXPECT_NEAR(nuSlots[0].val, nu[0], 1e-5);
  EXPECT_NEAR(nuSlots[1].val, 1.0 - nu[0], 1e-5);
  EXPECT_FALSE(superCritical);  // 100 bar lies well below the MCP of these tie-lines
  EXPECT_EQ(csp.pointSet.points.size(), csat->tables.size());

  // The interpolated compositions at the found point are the flash's.
  std::vector<ADScalar> xc(6);
  ASSERT_TRUE(csp.interpolateGamma(ADScalar(P), ADScalar(kTemperature), nuSlots.data(), gamma.data(), 0, &fluid, true,
                                   xc.data(), nullptr, nullptr, superCritical));
  for (int e = 0; e < 6; ++e) EXPECT_NEAR(xc[e].val, x[e], 1e-5);
}

// Property mode: derivatives through the barycentric weights (gamma) and
// the pressure weight agree with central differences.
TEST_F(GammaInterpolatorTest, CompositionDerivativesMatchFiniteDifferences) {
  CSPInterpolation csp(1e-15, csat);
  auto compositions = [&](double g, double P, bool seeded, std::vector<ADScalar>& x) {
    std::vector<ADScalar> gamma = {g}, nu = {0.5, 0.5};
    ADScalar Pa(P);
    if (seeded) {
      gamma[0].makeIndependent(0);
      Pa.makeIndependent(1);
    }
    bool flag = false;
    x.assign(6, ADScalar(0.0));
    ASSERT_TRUE(csp.interpolateGamma(Pa, ADScalar(kTemperature), nu.data(), gamma.data(), 1, &fluid, false, x.data(), nullptr,
                                     nullptr, flag));
  };
  const double g = 0.53, P = 87.0, h = 1e-6, hp = 1e-4;
  std::vector<ADScalar> x, up, down;
  compositions(g, P, true, x);
  for (int e = 0; e < 6; ++e) {
    compositions(g + h, P, false, up);
    compositions(g - h, P, false, down);
    EXPECT_NEAR(x[e].derivative(0), (up[e].val - down[e].val) / (2 * h), 1e-6);
    compositions(g, P + hp, false, up);
    compositions(g, P - hp, false, down);
    EXPECT_NEAR(x[e].derivative(1), (up[e].val - down[e].val) / (2 * hp), 1e-6);
  }
}

// Status mode: a super-critical cell stays so down to 18 below the
// interpolated MCP, a sub-critical one becomes so from 15 below. An MCP
// where the gamma flash lost a tie-line still 0.08 long is no critical
// point: there the cell keeps its gamma variables.
TEST_F(GammaInterpolatorTest, SuperCriticalFlagHasHysteresis) {
  CSPInterpolation csp(1e-15, csat);
  std::vector<ADScalar> gamma = {0.5}, nu = {0.5, 0.5}, x(6);
  bool flag = false;
  ASSERT_TRUE(csp.interpolateGamma(ADScalar(60.0), ADScalar(kTemperature), nu.data(), gamma.data(), 0, &fluid, true, x.data(),
                                   nullptr, nullptr, flag));
  // gamma 0.5 is a vertex with weight 1.
  TieSimplexTable& table = *csat->tables[static_cast<std::size_t>(csp.vertexPoints[0])];
  const double mcp = table.mcpPressure[0];
  ASSERT_GT(mcp, 60.0);
  ASSERT_FALSE(table.mcpCritical[0]);
  flag = false;
  ASSERT_TRUE(csp.interpolateGamma(ADScalar(mcp - 14.0), ADScalar(kTemperature), nu.data(), gamma.data(), 0, &fluid, true,
                                   x.data(), nullptr, nullptr, flag));
  EXPECT_FALSE(flag);
  table.mcpCritical[0] = 1;
  for (auto [entry, expected] : {std::pair{true, true}, std::pair{false, false}}) {
    flag = entry;
    ASSERT_TRUE(csp.interpolateGamma(ADScalar(mcp - 16.0), ADScalar(kTemperature), nu.data(), gamma.data(), 0, &fluid, true,
                                     x.data(), nullptr, nullptr, flag));
    EXPECT_EQ(flag, expected);
  }
  flag = false;
  ASSERT_TRUE(csp.interpolateGamma(ADScalar(mcp - 14.0), ADScalar(kTemperature), nu.data(), gamma.data(), 0, &fluid, true,
                                   x.data(), nullptr, nullptr, flag));
  EXPECT_TRUE(flag);
}

TEST_F(GammaInterpolatorTest, GammaSumRuleAndGridCheck) {
  CSPInterpolation csp(1e-15, csat);
  std::vector<double> near = {1.0005};
  EXPECT_TRUE(csp.checkGammaSum(near));
  EXPECT_DOUBLE_EQ(near[0], 0.9999999999);
  std::vector<double> over = {1.002};
  EXPECT_FALSE(csp.checkGammaSum(over));  // logged; the run goes on
  EXPECT_EQ(over[0], 1.002);
  std::vector<ADScalar> gamma = {0.5}, nu = {0.5, 0.5}, x(6);
  bool flag = false;
  EXPECT_FATAL(csp.interpolateGamma(ADScalar(10.0), ADScalar(kTemperature), nu.data(), gamma.data(), 0, &fluid, true, x.data(),
                                    nullptr, nullptr, flag),
               1, "Incorrect Pressure/Temperature for CSPInterpolation, P= 10");
}

}  // namespace
