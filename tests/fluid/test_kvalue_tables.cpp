// K-values interpolated in P-T tables (linear in 1/P, ln K linear in 1/T),
// the out-of-range notes, and the fugacities x / K that follow from them.
#include <cmath>

#include "correlation_fixture.h"
#include "support/test_support.h"

namespace {

using fluidtest::CorrelationTest, fluidtest::kGas, fluidtest::kOil, fluidtest::kWater;

class KValueTableTest : public CorrelationTest {
 protected:
  void SetUp() override {
    CorrelationTest::SetUp();
    FluidInputData& f = getGlobalData().fluid;
    f.kValueTablesGiven = true;
    f.kValueData.pressureAxis = {10.0, 50.0, 100.0};
    f.kValueData.temperatureAxis = {300.0, 400.0};
    // [pressure][temperature][entry]: gas over oil for three components,
    // then water over oil. Entry 5 is 0 at 300 K: K linear in 1/T there.
    f.kValueData.combinedTable = {
        {{20.0, 0.5, 0.1, 1e-3, 1e-4, 0.0}, {30.0, 0.9, 0.3, 2e-3, 2e-4, 10.0}},
        {{6.0, 0.2, 0.05, 1e-3, 1e-4, 0.0}, {9.0, 0.4, 0.15, 2e-3, 2e-4, 20.0}},
        {{3.0, 0.1, 0.03, 1e-3, 1e-4, 0.0}, {5.0, 0.2, 0.08, 2e-3, 2e-4, 30.0}},
    };
  }
  const std::vector<double>& node(int p, int t) const {
    return getGlobalData().fluid.kValueData.combinedTable[static_cast<std::size_t>(p)][static_cast<std::size_t>(t)];
  }
  // Fraction of the way from the upper node to the lower one in 1/v.
  static double weight(double v, double lo, double hi) { return (1.0 / v - 1.0 / hi) / (1.0 / lo - 1.0 / hi); }
};

TEST_F(KValueTableTest, InterpolationOnAndBetweenNodes) {
  PhasePropertyCalculator model(&eos);
  double K[6];
  // On pressure node 50, between the temperatures.
  model.kValues(50.0, 350.0, K);
  const double w = weight(350.0, 300.0, 400.0);
  for (int j = 0; j < 5; ++j) {
    const double lo = node(1, 0)[j], hi = node(1, 1)[j];
    EXPECT_NEAR(K[j], std::exp(std::log(hi) + (std::log(lo) - std::log(hi)) * w), 1e-12 * hi) << j;
  }
  EXPECT_NEAR(K[5], 20.0 + (0.0 - 20.0) * w, 1e-12);  // a zero value: K itself linear in 1/T
  // On temperature node 300, between the pressures: linear in 1/P.
  model.kValues(30.0, 300.0, K);
  const double v = weight(30.0, 10.0, 50.0);
  for (int j = 0; j < 6; ++j) EXPECT_NEAR(K[j], node(1, 0)[j] + (node(0, 0)[j] - node(1, 0)[j]) * v, 1e-12) << j;
  // On both nodes: the node.
  model.kValues(100.0, 400.0, K);
  for (int j = 0; j < 6; ++j) EXPECT_EQ(K[j], node(2, 1)[j]) << j;
  // The values with derivatives are the same numbers.
  ADScalar P = 37.0, T = 333.0;
  model.kValues(37.0, 333.0, K);
  model.kValuesWithDerivatives(&P, &T, 0);
  for (int j = 0; j < 6; ++j) EXPECT_NEAR(model.tableKValues[static_cast<std::size_t>(j)].val, K[j], 1e-13 * K[j]) << j;
}

TEST_F(KValueTableTest, OutsideTheAxesTheEndNodesAreUsedWithANote) {
  PhasePropertyCalculator model(&eos);
  ADScalar P = 5.0, T = 400.0;
  P.makeIndependent(0);
  T.makeIndependent(1);
  const std::string out = fluidtest::consoleOutput(3, [&] { model.kValuesWithDerivatives(&P, &T, 0); });
  EXPECT_NE(out.find("Pressure 5 is out of Kvalue tables range\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Temperature"), std::string::npos);  // 400 is the last node, inside
  for (int j = 0; j < 6; ++j) {
    const ADScalar& k = model.tableKValues[static_cast<std::size_t>(j)];
    EXPECT_EQ(k.val, node(0, 1)[j]) << j;
    EXPECT_EQ(k.derivative(0), 0.0) << j;
    EXPECT_EQ(k.derivative(1), 0.0) << j;
  }
  double K[6];
  const std::string hot = fluidtest::consoleOutput(3, [&] { model.kValues(150.0, 500.0, K); });
  EXPECT_NE(hot.find("Pressure 150 is out of Kvalue tables range\n"), std::string::npos) << hot;
  EXPECT_NE(hot.find("Temperature 500 is out of Kvalue tables range\n"), std::string::npos) << hot;
  EXPECT_EQ(K[0], node(2, 1)[0]);
  // Level 3: nothing at the default console level.
  EXPECT_EQ(fluidtest::consoleOutput(1, [&] { model.kValues(150.0, 500.0, K); }), "");
}

TEST_F(KValueTableTest, FugacitiesAreMoleFractionsOverKValues) {
  PhasePropertyCalculator model(&eos);
  ADVector row = fluidtest::makeRow();
  ADScalar P = 50.0, T = 400.0;
  model.kValuesWithDerivatives(&P, &T, 0);
  const std::vector<double> x = {0.2, 0.3, 0.5};
  ADScalar xs[3] = {x[0], x[1], x[2]}, f[3];
  ASSERT_EQ(model.fugacity(xs, &P, &T, kOil, f, nullptr), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(f[i].val, x[i]) << i;
  model.fugacity(xs, &P, &T, kGas, f, nullptr);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(f[i].val, x[i] / node(1, 1)[i], 1e-15) << i;
  model.fugacity(xs, &P, &T, kWater, f, nullptr);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(f[i].val, x[i] / node(1, 1)[3 + i], 1e-12) << i;
  // A K-value of zero has no fugacity: 0, with a note.
  T = 300.0;
  model.kValuesWithDerivatives(&P, &T, 0);
  const std::string out = fluidtest::consoleOutput(2, [&] { model.fugacity(xs, &P, &T, kWater, f, nullptr); });
  EXPECT_NE(out.find("FUGACITY trouble fug = 0\n"), std::string::npos) << out;
  EXPECT_EQ(f[2].val, 0.0);
  EXPECT_TRUE(f[2].isConstant());
}

TEST_F(KValueTableTest, DerivativesMatchFiniteDifferences) {
  PhasePropertyCalculator model(&eos);
  const int out = L().FUG;
  for (int phase : {kGas, kWater}) {
    SCOPED_TRACE(phase);
    const fluidtest::Seed seed = cellSeed(phase);
    fluidtest::expectDerivativesMatch(
        [&](ADVector& r, const std::vector<double>& v) {
          fluidtest::seedRow(r, seed, v);
          model.kValuesWithDerivatives(&r[L().PRES], &r[L().TEMP], 0);
          for (int j = 0; j < 6; ++j) r[out + j] = model.tableKValues[static_cast<std::size_t>(j)];
          model.fugacity(&r[L().xcp(phase, 0)], &r[L().PRES], &r[L().TEMP], phase, &r[out + 6], nullptr);
        },
        {30.0, 333.0, 0.2, 0.3, 0.5}, {1e-4, 1e-4, 1e-6, 1e-6, 1e-6},
        {out, out + 1, out + 2, out + 3, out + 4, out + 5, out + 6, out + 7, out + 8}, 1e-6);
  }
}

TEST_F(KValueTableTest, FugacityWithoutTablesEndsTheRun) {
  getGlobalData().fluid.kValueTablesGiven = false;
  PhasePropertyCalculator model(&eos);
  EXPECT_TRUE(model.tableKValues.empty());
  ADScalar x[3] = {0.2, 0.3, 0.5}, f[3], P = 50.0, T = 350.0;
  EXPECT_FATAL(model.fugacity(x, &P, &T, kGas, f, nullptr), 1, "Should bot be used here -- FUGACITY");
}

}  // namespace
