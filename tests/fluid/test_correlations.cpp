// Viscosity and density correlations of the correlation property model:
// the OILVISC and GASVISC tables, GASVISCCMG, the LBC gas viscosity with the
// steam term, MOLDENCMG and the water density, with their derivatives.
#include <cmath>

#include "correlation_fixture.h"
#include "support/test_support.h"

namespace {

using fluidtest::CorrelationTest, fluidtest::kGas, fluidtest::kOil, fluidtest::kWater;

// A model of the derivative checks, with the phase it evaluates.
struct ModelCase {
  const char* what;
  PhasePropertyCalculator* model;
  int phase;
};

class ViscosityTest : public CorrelationTest {
 protected:
  void SetUp() override {
    CorrelationTest::SetUp();
    FluidInputData& f = getGlobalData().fluid;
    f.oilViscTemperatures = {300.0, 350.0, 400.0};
    f.oilViscTable = {{2.0, 8.0, 1.0}, {1.0, 4.0, 0.5}, {0.5, 2.0, 0.0}};
  }
  double viscosityAt(PhasePropertyCalculator& model, int phase, double T, const std::vector<double>& x,
                     double density = 0.0) {
    ADVector row = fluidtest::makeRow();
    fluidtest::seedRow(row, cellSeed(phase), {50.0, T, x[0], x[1], x[2]});
    row[L().DENSITY + phase] = density;
    ADScalar mu;
    model.viscosity(row.begin, phase, &mu);
    return mu.val;
  }
};

double logMix(const std::vector<double>& x, const std::vector<double>& mu) {
  double s = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i)
    if (mu[i] > 1e-6) s += x[i] * std::log(mu[i]);
  return std::exp(s);
}

// ln mu_i linear in 1/T between two rows.
double between(double T, double tLo, double tHi, double lo, double hi) {
  const double w = (1.0 / T - 1.0 / tHi) / (1.0 / tLo - 1.0 / tHi);
  return std::exp(std::log(hi) + (std::log(lo) - std::log(hi)) * w);
}

TEST_F(ViscosityTest, OilTableMixesLogarithmsLinearInInverseTemperature) {
  PhasePropertyCalculator model(&eos);
  const std::vector<double> x = {0.3, 0.6, 0.1};
  struct Case {
    const char* what;
    double T;
    std::vector<double> mu;  // per component at T
  } cases[] = {
      {"below the first row", 290.0, {2.0, 8.0, 1.0}},
      {"on the first row", 300.0, {2.0, 8.0, 1.0}},
      {"on an inner row", 350.0, {1.0, 4.0, 0.5}},
      {"between rows", 325.0, {between(325, 300, 350, 2, 1), between(325, 300, 350, 8, 4), between(325, 300, 350, 1, 0.5)}},
      {"a zero entry drops the component", 375.0, {between(375, 350, 400, 1, 0.5), between(375, 350, 400, 4, 2), 0.0}},
      {"beyond the last row", 450.0, {0.5, 2.0, 0.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NEAR(viscosityAt(model, kOil, c.T, x), logMix(x, c.mu), 1e-12);
    EXPECT_NEAR(viscosityAt(model, kWater, c.T, x), logMix(x, c.mu), 1e-12);  // the same table
  }
  // A 1e-6 entry leaves the mixture as well.
  getGlobalData().fluid.oilViscTable[0][1] = 1e-6;
  PhasePropertyCalculator tiny(&eos);
  EXPECT_NEAR(viscosityAt(tiny, kOil, 300.0, x), std::exp(0.3 * std::log(2.0)), 1e-12);
}

TEST_F(ViscosityTest, GasViscosityCorrelations) {
  FluidInputData& f = getGlobalData().fluid;
  const std::vector<double> x = {0.6, 0.3, 0.1};
  ADScalar T = 350.0, steam;
  {
    f.gasViscosityCmg = true;
    PhasePropertyCalculator model(&eos);
    EXPECT_NEAR(viscosityAt(model, kGas, 273.15, x), 0.01359936, 1e-15);
    EXPECT_NEAR(viscosityAt(model, kGas, 273.15, {0.0, 0.0, 1.0}), 0.01359936, 1e-15);
    f.gasViscosityCmg = false;
  }
  PhasePropertyCalculator lbc(&eos);
  lbc.steamViscosity(T, steam);
  // LBC over methane and decane at 5 kmol/m3, plus x_w times the steam viscosity.
  EXPECT_NEAR(viscosityAt(lbc, kGas, 350.0, x, 5.0), 0.027869116506, 1e-11);
  ADVector row = fluidtest::makeRow();
  fluidtest::seedRow(row, cellSeed(kGas), {50.0, 350.0, 0.6, 0.3, 0.1});
  row[L().DENSITY + kGas] = 5.0;
  ADScalar lbcOnly;
  lbc.gasViscosityLbc(row.begin, kGas, lbcOnly);
  EXPECT_NEAR(lbcOnly.val, 0.026707192806, 1e-11);
  // Pure steam has no LBC part (its sums are empty).
  EXPECT_NEAR(viscosityAt(lbc, kGas, 350.0, {0.0, 0.0, 1.0}, 5.0), steam.val, 1e-15);
  // GASVISC values are mixed linearly, then exponentiated.
  f.gasViscTemperatures = {300.0, 400.0};
  f.gasViscTable = {{-4.0, -3.0, 9.0}, {-3.5, -2.0, 9.0}};
  PhasePropertyCalculator table(&eos);
  EXPECT_NEAR(viscosityAt(table, kGas, 350.0, x), std::exp(-3.0) + 0.1 * steam.val, 1e-14);
}

TEST_F(ViscosityTest, ViscosityDerivativesMatchFiniteDifferences) {
  FluidInputData& f = getGlobalData().fluid;
  PhasePropertyCalculator oil(&eos);
  PhasePropertyCalculator lbc(&eos);
  f.gasViscTemperatures = {300.0, 400.0};
  f.gasViscTable = {{-4.0, -3.0, 9.0}, {-3.5, -2.0, 9.0}};
  PhasePropertyCalculator gasTable(&eos);
  const int out = L().VISCOSITY;
  const ModelCase cases[] = {{"OILVISC", &oil, kOil}, {"LBC", &lbc, kGas}, {"GASVISC", &gasTable, kGas}};
  for (const ModelCase& c : cases) {
    SCOPED_TRACE(c.what);
    fluidtest::Seed seed = cellSeed(c.phase);
    seed.slots.push_back(L().DENSITY + c.phase);  // the LBC reduced density
    // Between table rows, and below the first row (no temperature derivative).
    for (double T : {325.0, 290.0})
      fluidtest::expectDerivativesMatch(
          [&](ADVector& r, const std::vector<double>& v) {
            fluidtest::seedRow(r, seed, v);
            c.model->viscosity(r.begin, c.phase, &r[out]);
          },
          {50.0, T, 0.5, 0.3, 0.2, 6.0}, {1e-4, 1e-4, 1e-6, 1e-6, 1e-6, 1e-5}, {out}, 1e-6);
  }
}

TEST_F(ViscosityTest, OilViscosityWithoutItsTableEndsTheRun) {
  getGlobalData().fluid.oilViscTemperatures.clear();
  getGlobalData().fluid.oilViscTable.clear();
  PhasePropertyCalculator model(&eos);
  EXPECT_FATAL(viscosityAt(model, kWater, 300.0, {0.0, 0.0, 1.0}), 1,
               "Correlation-based viscosity was chosen; but the table was not provided");
}

class DensityTest : public CorrelationTest {
 protected:
  void SetUp() override {
    CorrelationTest::SetUp();
    FluidInputData& f = getGlobalData().fluid;
    f.molarDensityFirst = {20000.0, 5000.0, 55500.0};
    f.molarDensitySecond = {1e-3, 1e-4, 4e-5};
    f.pres_sc = 10.0;
  }
};

TEST_F(DensityTest, MoldenDensityAtTheReferencePressure) {
  PhasePropertyCalculator model(&eos);
  ADVector row = fluidtest::makeRow();
  for (double T : {300.0, 400.0}) {  // no temperature dependence
    fluidtest::seedRow(row, cellSeed(kOil), {10.0, T, 0.3, 0.6, 0.1});
    model.density(row.begin, kOil, nullptr, nullptr);
    const double rho = 1.0 / (0.3 / 20.0 + 0.6 / 5.0 + 0.1 / 55.5);
    EXPECT_NEAR(row[L().DENSITY + kOil].val, rho, 1e-12);
    EXPECT_NEAR(row[L().MASS_DENSITY + kOil].val, rho * (0.3 * eos.mw[0] + 0.6 * eos.mw[1] + 0.1 * eos.mw[2]), 1e-9);
    double plain = 0.0;
    EXPECT_EQ(model.molarDensity(row.begin, kOil, &plain), row[L().DENSITY + kOil].val);
    EXPECT_EQ(plain, row[L().DENSITY + kOil].val);
  }
  // Each component compressed by exp(c (P - pres_sc)).
  fluidtest::seedRow(row, cellSeed(kWater), {110.0, 350.0, 0.0, 0.0, 1.0});
  model.density(row.begin, kWater, nullptr, nullptr);
  EXPECT_NEAR(row[L().DENSITY + kWater].val, 55.5 * std::exp(4e-5 * 100.0), 1e-12);
  // An empty phase gets a finite density, not a division by zero.
  fluidtest::seedRow(row, cellSeed(kOil), {50.0, 350.0, 0.0, 0.0, 0.0});
  model.density(row.begin, kOil, nullptr, nullptr);
  EXPECT_TRUE(std::isfinite(row[L().DENSITY + kOil].val));
  EXPECT_GT(row[L().DENSITY + kOil].val, 0.0);
}

TEST_F(DensityTest, DensityDerivativesMatchFiniteDifferences) {
  PhasePropertyCalculator molden(&eos);
  getGlobalData().fluid.molarDensityFirst.clear();
  PhasePropertyCalculator water(&eos);
  const ModelCase cases[] = {
      {"MOLDENCMG oil", &molden, kOil}, {"MOLDENCMG water", &molden, kWater}, {"water correlation", &water, kWater}};
  for (const ModelCase& c : cases) {
    SCOPED_TRACE(c.what);
    const fluidtest::Seed seed = cellSeed(c.phase);
    fluidtest::expectDerivativesMatch(
        [&](ADVector& r, const std::vector<double>& v) {
          fluidtest::seedRow(r, seed, v);
          c.model->density(r.begin, c.phase, nullptr, nullptr);
        },
        {60.0, 404.0, 0.2, 0.3, 0.5}, {1e-4, 1e-4, 1e-6, 1e-6, 1e-6},
        {L().DENSITY + c.phase, L().MASS_DENSITY + c.phase}, 1e-6);
  }
}

// Densities without a correlation: the gas phase never uses MOLDENCMG, and
// the oil phase has none without it. Only a deck that passes the set-up
// check unchecked gets here; it ends with the check's message.
TEST_F(DensityTest, PhasesWithoutACorrelationDensityEndTheRun) {
  PhasePropertyCalculator molden(&eos);
  ADVector row = fluidtest::makeRow();
  fluidtest::seedRow(row, cellSeed(kGas), {50.0, 350.0, 0.6, 0.3, 0.1});
  EXPECT_FATAL(molden.density(row.begin, kGas, nullptr, nullptr), 1, "the table for gas was not provided");
  getGlobalData().fluid.molarDensityFirst.clear();
  PhasePropertyCalculator none(&eos);
  double plain = 0.0;
  EXPECT_FATAL(none.molarDensity(row.begin, kOil, &plain), 1, "the table for oil was not provided");
}

}  // namespace
