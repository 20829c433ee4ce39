// PVT tables, saturation tables and functions, saturations from phase
// fractions, and the deck checks of the tables the black-oil fluids read.
#include <gtest/gtest.h>

#include "fluid/FluidInputChecks.h"
#include "fluid/PVTPhase.h"
#include "fluid/PhaseSaturations.h"
#include "fluid/SaturationFunctions.h"
#include "fluid/TableInterpolation.h"
#include "fluid_fixture.h"
#include "input/InputSection.h"
#include "support/test_support.h"

using namespace fluidtest;

namespace {
using fluidtest::L;

PVTPhase tableOn(const std::vector<double>& values, const char* name, const std::vector<double>& grid) {
  PVTPhase p;
  p.setTable(values, name);
  p.setPressureGrid(static_cast<int>(grid.size()), grid.data(), nullptr);
  return p;
}
}  // namespace

TEST(PVTPhase, WaterFormulaHoldsTheReferenceValuesAtTheReferencePressure) {
  installBlackOil();
  const std::vector<double> grid = {100, 200, 300};
  PVTPhase w = tableOn(kPvtw, "PVTW", grid);
  w.setConstant("SurfaceDensity", 1000.0);
  w.setConstant("MolarWeight", 1.0);
  EXPECT_EQ(w.columns[PVTPhase::GRID_VOLUME_FACTOR][1], 1.02);
  EXPECT_EQ(w.columns[PVTPhase::GRID_VISCOSITY][1], 0.5);
  const double X = 4e-5 * 100.0;
  EXPECT_DOUBLE_EQ(w.columns[PVTPhase::GRID_VOLUME_FACTOR][2], 1.02 / (1.0 + X + X * X / 2.0));
  ADVector row = makeRow();
  row[L().PRES] = 200.0;
  row[L().xcp(2, 2)] = 1.0;
  w.density(row.begin, 2, nullptr, nullptr);
  EXPECT_DOUBLE_EQ(row[L().DENSITY + 2].value(), 1000.0 / 1.02);
}

TEST(PVTPhase, InterpolationClampsOrExtrapolatesFromTheEndRows) {
  const std::vector<double> grid = {50, 100, 150, 200, 250, 300, 350};
  PVTPhase o = tableOn(kPvdo, "PVDO", grid);  // rows at 100 and 300
  // Grid points outside the table lie on the line through its two rows.
  EXPECT_DOUBLE_EQ(o.columns[PVTPhase::GRID_VOLUME_FACTOR][0], 1.025);
  EXPECT_DOUBLE_EQ(o.columns[PVTPhase::GRID_VOLUME_FACTOR][6], 0.995);
  const struct {
    double p;
    double b;
    bool derivatives;
  } cases[] = {{40, 1.025, false}, {50, 1.025, false}, {100, 1.02, true}, {125, 1.0175, true},
               {350, 0.995, false}, {400, 0.995, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.p);
    ADScalar p = c.p, b;
    p.makeIndependent(0);
    o.interpolate(PVTPhase::GRID_VOLUME_FACTOR, p, b);
    EXPECT_DOUBLE_EQ(b.value(), c.b);
    EXPECT_EQ(!b.isConstant(), c.derivatives);
    double plain = 0.0;
    o.interpolate(PVTPhase::GRID_PRESSURE, PVTPhase::GRID_VOLUME_FACTOR, &c.p, &plain, -1);
    EXPECT_DOUBLE_EQ(plain, c.b);
  }
  // A ratio column of zeros: first grid pressure for a negative value, last otherwise.
  EXPECT_EQ(o.saturationPressure(-1.0), 50.0);
  EXPECT_EQ(o.saturationPressure(0.5), 350.0);
}

TEST(PVTPhase, DensityAndFugacityDerivativesMatchFiniteDifferences) {
  installBlackOil();
  PVTPhase gas = tableOn(kPvdg, "PVDG", {50, 100, 150, 200, 250, 300});
  gas.setConstant("SurfaceDensity", 1.2);
  gas.setConstant("LinearDensity", 300.0);
  gas.setConstant("MolarWeight", 2.0);
  gas.setConstant("HeatConstant", 3.0);
  gas.setConstant("TemperatureReference", 300.0);
  std::vector<int> outputs = {L().DENSITY, L().MASS_DENSITY, L().ENTHALPY, L().FUG, L().FUG + 1, L().FUG + 2};
  auto evaluate = [&](ADVector& row, const std::vector<double>& x) {
    Seed s;
    s.slots = {L().PRES, L().TEMP, L().xcp(0, 0), L().xcp(0, 1)};
    s.dependent = -1;
    seedRow(row, s, x);
    gas.density(row.begin, 0, &row[L().FUG], nullptr);
    gas.enthalpy(row.begin, 0, nullptr);
  };
  expectDerivativesMatch(evaluate, {123.4, 310.0, 0.8, 0.1}, {1e-3, 1e-3, 1e-6, 1e-6}, outputs);
  ADVector row = makeRow();
  evaluate(row, {123.4, 310.0, 0.8, 0.1});
  EXPECT_DOUBLE_EQ(row[L().FUG].value(), (1.0 + 1e-20) / (0.8 + 1e-20));  // the gas phase's own component
  EXPECT_DOUBLE_EQ(row[L().FUG + 1].value(), 1e-20 / (0.1 + 1e-20));
}

TEST(PVTPhase, ColumnsOfDifferentLengthsStopTheRun) {
  PVTPhase p;
  p.setTable(kPvdo, "PVDO");
  p.columns[PVTPhase::VISCOSITY].push_back(1.0);
  const double x = 150.0;
  double out = 0.0;
  EXPECT_FATAL(p.interpolate(PVTPhase::PRESSURE, PVTPhase::VISCOSITY, &x, &out, -1), 1,
               "Interpolation is failed\n(.|\n)*Arrays has different size\n(.|\n)*For programmers - see PVTPhase");
}

// A search started from the last segment must give the plain search's answer
// whatever the hint: on a row, at the last row (the constant end, not the
// segment below it), outside the column and with a stale or wild hint.
TEST(TableInterpolation, SearchFromAHintAgreesWithTheBinarySearch) {
  const double xs[] = {0.1, 0.2, 0.2, 0.4, 0.7, 1.0};
  const int n = 6;
  for (double x : {0.05, 0.1, 0.15, 0.2, 0.3, 0.4, 0.55, 0.7, 0.99, 1.0, 1.5}) {
    for (int start : {-1, 0, 1, 2, 3, 4, 5, 9}) {
      int hint = start;
      EXPECT_EQ(bracketAscendingFrom(xs, n, x, hint), bracketAscending(xs, n, x)) << x << " from " << start;
    }
  }
}

TEST(SaturationTable, LookupsAndCoreyRows) {
  SaturationTable t;
  t.fill(kSwof);
  EXPECT_EQ(t.criticalSaturation, 0.2);
  EXPECT_EQ(t.krOilEnd, 1.0);
  EXPECT_DOUBLE_EQ(t.oilResidual, 0.2);  // the first row with kro exactly 0
  const struct {
    double s;
    double krw, kro, pc;
    bool derivatives;
  } cases[] = {{0.1, 0, 1, 2, false}, {0.2, 0, 1, 2, false}, {0.4, 0.1, 0.5, 1, true},
               {0.5, 0.2, 0.325, 0.8, true}, {1.0, 1, 0, 0, false}, {1.2, 1, 0, 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.s);
    ADScalar s = c.s, krw, kro, pc;
    s.makeIndependent(0);
    t.relativePermeabilities(s, krw, kro);
    t.lookup(s, pc);
    EXPECT_DOUBLE_EQ(krw.value(), c.krw);
    EXPECT_DOUBLE_EQ(kro.value(), c.kro);
    EXPECT_DOUBLE_EQ(pc.value(), c.pc);
    EXPECT_EQ(!krw.isConstant(), c.derivatives);
    double pw = 0.0, po = 0.0;
    t.relativePermeabilities(&c.s, &pw, &po);
    EXPECT_DOUBLE_EQ(pw, c.krw);
    EXPECT_DOUBLE_EQ(po, c.kro);
  }
  SaturationTable corey;
  corey.resize(2);
  corey.setCorey(2.0, 3.0, 0.1, 0.2, 0.8);
  EXPECT_DOUBLE_EQ(corey.saturation[1], 0.8);
  EXPECT_DOUBLE_EQ(corey.krPhase[1], std::pow(1.0 + 1e-10, 2.0));
  EXPECT_DOUBLE_EQ(corey.krOil[1], 0.8 * std::pow(1e-10, 3.0));
}

// Stone's first and second models, both two-phase reductions and the cases
// where the oil relative permeability is floored or taken from one table.
TEST(SaturationFunctions, ThreePhaseDerivativesMatchFiniteDifferences) {
  installBlackOil();
  for (bool stoneOne : {true, false}) {
    getGlobalData().fluid.defaultOilKrRule = stoneOne;
    const GlobalData& g = getGlobalData();
    SaturationFunctions sf(g.fluid, g.grid, g.geometry);
    const std::vector<std::vector<double>> points = {{0.15, 0.45}, {0.3, 0.3}, {0.05, 0.7}, {0.25, 0.45}};
    for (const std::vector<double>& x : points) {
      SCOPED_TRACE(::testing::Message() << (stoneOne ? "Stone I " : "Stone II ") << x[0] << " " << x[1]);
      auto evaluate = [&](ADVector& row, const std::vector<double>& v) {
        Seed s;
        s.slots = {L().SAT + 0, L().SAT + 2};
        s.dependent = L().SAT + 1;
        seedRow(row, s, v);
        sf.evaluate(&row[L().SAT], &row[L().MOBILITY]);
      };
      expectDerivativesMatch(evaluate, x, {1e-7, 1e-7}, {L().MOBILITY, L().MOBILITY + 1, L().MOBILITY + 2});
      // Oil saturation as an unknown of its own: each partial of the oil kr
      // (So, Sw and Sg apart) is pinned rather than only their closed sum.
      auto independent = [&](ADVector& row, const std::vector<double>& v) {
        seedRow(row, Seed{{L().SAT + 0, L().SAT + 1, L().SAT + 2}, -1}, v);
        sf.evaluate(&row[L().SAT], &row[L().MOBILITY], &row[L().PC]);
      };
      expectDerivativesMatch(independent, {x[0], 1.0 - x[0] - x[1], x[1]}, {1e-7, 1e-7, 1e-7},
                             {L().MOBILITY + 1, L().PC + 0, L().PC + 2});
      ADVector row = makeRow();
      evaluate(row, x);
      std::vector<double> sat = {x[0], 1.0 - x[0] - x[1], x[1]}, kr(3);
      sf.evaluateForTabulation(sat, kr);
      if (stoneOne) {
        EXPECT_NEAR(kr[1], row[L().MOBILITY + 1].value(), 1e-14);
      }
      EXPECT_GE(row[L().MOBILITY + 1].value(), 0.0);
    }
    // No gas: the water-oil table's oil value; water below Swc: the gas-oil one.
    ADVector row = makeRow();
    row[L().SAT + 0] = 0.0;
    row[L().SAT + 2] = 0.5;
    row[L().SAT + 1] = 0.5;
    sf.evaluate(&row[L().SAT], &row[L().MOBILITY]);
    EXPECT_DOUBLE_EQ(row[L().MOBILITY + 1].value(), 0.325);
    row[L().SAT + 0] = 0.5;
    row[L().SAT + 2] = 0.1;
    row[L().SAT + 1] = 0.4;
    sf.evaluate(&row[L().SAT], &row[L().MOBILITY]);
    EXPECT_DOUBLE_EQ(row[L().MOBILITY + 1].value(), 0.1);
  }
}

// Stone's two models against values worked by hand from their textbook forms,
// on tables whose end points all differ (Swc 0.2, krocw 0.8, Sorw 0.3, Sorg
// 0.1: the gas-oil table, measured beside connate water, ends at Sg 0.7), so
// that a dropped normalisation or a swapped end point shows. The
// derivative test above lets any smooth formula through; this pins the values.
// At Sw 0.35, Sg 0.2: krw 0.1, krow 0.56, krg 0.1, krog 0.52;
//   Stone I: alpha = 1 - 0.2 / 0.7 = 5/7, Som = 5/7 0.3 + 2/7 0.1 = 17/70,
//   D = 0.8 - Som = 39/70, So* = (0.45 - Som) / D, Sw* = 0.15 / D, Sg* = 0.2 / D,
//   kro = So* krow krog / (krocw (1 - Sw*) (1 - Sg*)) = 34307/118750;
//   Stone II: 0.8 ((0.56 / 0.8 + 0.1) (0.52 / 0.8 + 0.1) - 0.1 - 0.1) = 0.32.
TEST(SaturationFunctions, StoneModelsMatchHandComputedValues) {
  installBlackOil();
  GlobalData& g = getGlobalData();
  g.fluid.waterOilTable.fill({0.2, 0, 0.8, 0, 0.5, 0.2, 0.32, 0, 0.7, 0.5, 0, 0, 1.0, 1.0, 0, 0});
  g.fluid.gasOilTable.fill({0, 0, 0.8, 0, 0.4, 0.2, 0.24, 0, 0.7, 0.9, 0, 0});
  const struct {
    double sw, sg, stoneOne, stoneTwo;
  } cases[] = {
      {0.35, 0.2, 34307.0 / 118750.0, 0.32},
      {0.25, 0.05, 342954.0 / 528125.0, 49.0 / 75.0},
      {0.3, 0.3, 10127.0 / 42500.0, 0.26},
      {0.5, 0.4, 0.0, 0.0},  // So 0.1 below Som 13/70; Stone II comes out at -0.08 and is floored
  };
  for (bool stoneOne : {true, false}) {
    g.fluid.defaultOilKrRule = stoneOne;
    SaturationFunctions sf(g.fluid, g.grid, g.geometry);
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << (stoneOne ? "Stone I " : "Stone II ") << c.sw << " " << c.sg);
      ADVector row = makeRow();
      row[L().SAT + 2] = c.sw;
      row[L().SAT + 0] = c.sg;
      row[L().SAT + 1] = 1.0 - c.sw - c.sg;
      sf.evaluate(&row[L().SAT], &row[L().MOBILITY]);
      EXPECT_NEAR(row[L().MOBILITY + 1].value(), stoneOne ? c.stoneOne : c.stoneTwo, 1e-14);
    }
  }
}

// At connate water Stone's first model is the gas-oil table's oil value, on
// either side of Swc. The gas-oil table's last moving row lies at Sg 0.45, so
// 1 - Sg would put the residual oil at 0.55 where the oil beside connate
// water is 0.4: the oil stopped as soon as the water rose a hair above Swc,
// and a cell there flipped its oil flux on and off between Newton iterations.
TEST(SaturationFunctions, StoneOneMeetsTheGasOilTableAtConnateWater) {
  installBlackOil();
  GlobalData& g = getGlobalData();
  g.fluid.waterOilTable.fill({0.15, 0, 1.0, 0, 0.5, 0.12, 0.25, 0, 0.85, 0.5, 0, 0});
  g.fluid.gasOilTable.fill({0, 0, 1.0, 0, 0.05, 0.005, 0.98, 0, 0.2, 0.075, 0.35, 0, 0.45, 0.72, 0, 0,
                            0.85, 0.98, 0, 0});
  g.fluid.defaultOilKrRule = true;
  SaturationFunctions sf(g.fluid, g.grid, g.geometry);
  for (double sg : {0.05, 0.2, 0.35, 0.449}) {
    const double krog = sg <= 0.2 ? 0.98 + (sg - 0.05) / 0.15 * (0.35 - 0.98) : 0.35 * (0.45 - sg) / 0.25;
    for (double dw : {-1e-9, 0.0, 1e-9}) {
      SCOPED_TRACE(::testing::Message() << "Sg " << sg << ", Sw - Swc " << dw);
      ADVector row = makeRow();
      row[L().SAT + 0] = sg;
      row[L().SAT + 2] = 0.15 + dw;
      row[L().SAT + 1] = 1.0 - sg - 0.15 - dw;
      sf.evaluate(&row[L().SAT], &row[L().MOBILITY]);
      EXPECT_NEAR(row[L().MOBILITY + 1].value(), krog, 1e-7);
    }
  }
}

// Sg 0.5, Sw 0.45: So 0.05 below Som = (1 - 0.5 / 0.8) 0.2 = 0.075.
TEST(SaturationFunctions, OilBelowItsMinimumSaturationDoesNotFlow) {
  installBlackOil();
  const GlobalData& g = getGlobalData();
  SaturationFunctions sf(g.fluid, g.grid, g.geometry);
  ADVector row = makeRow();
  Seed s;
  s.slots = {L().SAT + 0, L().SAT + 2};
  s.dependent = L().SAT + 1;
  seedRow(row, s, {0.5, 0.45});
  sf.evaluate(&row[L().SAT], &row[L().MOBILITY]);
  EXPECT_EQ(row[L().MOBILITY + 1].value(), 0.0);
  EXPECT_EQ(row[L().MOBILITY + 1].derivative(0), 0.0);
}

// A water-oil table mobile from its first row leaves the end-point oil kr at 0:
// both Stone models divided by it and gave every three-phase cell NaN.
TEST(SaturationFunctions, WaterTableWithoutImmobileRowGivesFiniteOilKr) {
  installBlackOil();
  GlobalData& g = getGlobalData();
  g.fluid.waterOilTable = SaturationTable();
  g.fluid.waterOilTable.fill({0.3, 0.03, 0.6, 0, 0.85, 0.5, 0, 0});
  for (bool stoneOne : {true, false}) {
    g.fluid.defaultOilKrRule = stoneOne;
    SaturationFunctions sf(g.fluid, g.grid, g.geometry);
    ADVector row = makeRow();
    row[L().SAT + 2] = 0.4;
    row[L().SAT + 0] = 0.2;
    row[L().SAT + 1] = 0.4;
    sf.evaluate(&row[L().SAT], &row[L().MOBILITY]);
    EXPECT_TRUE(std::isfinite(row[L().MOBILITY + 1].value())) << (stoneOne ? "Stone I" : "Stone II");
    std::vector<double> sat = {0.2, 0.4, 0.4}, kr(3);
    sf.evaluateForTabulation(sat, kr);
    EXPECT_TRUE(std::isfinite(kr[1]));
  }
}

TEST(SaturationFunctions, JFunctionScalingAndItsErrors) {
  installBlackOil(2);
  GlobalData& g = getGlobalData();
  FluidInputData& f = g.fluid;
  f.jfuncOn = true;
  f.jfuncWaterOil = {2.0, 2.0};
  f.jfuncGasOil = {3.0, 3.0};
  EXPECT_FATAL(SaturationFunctions(f, g.grid, g.geometry), 1, "PERMX, PERMY, PERMZ input error!");
  g.geometry.PERMX = {100.0, 0.0};
  g.geometry.PERMY = {300.0, 0.0};
  g.geometry.PERMZ = {10.0, 0.0};
  f.jfuncFlag = "OIL";
  EXPECT_FATAL(SaturationFunctions(f, g.grid, g.geometry), 1, "Error in JFUNC flag!");
  f.jfuncFlag = "WATER";
  SaturationFunctions sf(f, g.grid, g.geometry);
  ADVector row = makeRow();
  for (int p = 0; p < 3; ++p) row[L().PC_COEF + p] = 1.0;
  row[L().PV] = 250.0;  // porosity 0.25
  sf.scaleCapillaryPressure(row.begin, 0);
  EXPECT_DOUBLE_EQ(row[L().PC_COEF + waterPhaseIndex].value(), 2.0 * std::sqrt(0.25) / std::sqrt(200.0));
  EXPECT_EQ(row[L().PC_COEF + gasPhaseIndex].value(), 1.0);
  // Zero permeability switches capillary pressure off instead of dividing by zero.
  sf.scaleCapillaryPressure(row.begin, 1);
  EXPECT_EQ(row[L().PC_COEF + waterPhaseIndex].value(), 0.0);
  sf.permeabilityDirection = "xyz";
  EXPECT_FATAL(sf.scaleCapillaryPressure(row.begin, 0), 1, "JFUNC keyword permeability direction error!");
}

TEST(Saturations, FromPhaseFractions) {
  installBlackOil();
  ADVector nu(3, ADScalar(0.0)), rho(3, ADScalar(0.0)), sat(3, ADScalar(0.0));
  nu[0] = 0.3;
  nu[1] = 0.3;
  rho[0] = 2.0;
  rho[1] = 2.0;
  sat[2] = 0.7;
  sat[2].makeIndependent(5);
  ASSERT_TRUE(computeSaturationsAD(nu.begin, rho.begin, sat.begin, {0, 1}));
  // The first phase's 1 - nu enters the denominator: the sum is not 1.
  EXPECT_DOUBLE_EQ(sat[0].value(), 0.3 * 2.0 / (2.0 - 0.6 + 0.6));
  EXPECT_EQ(sat[2].value(), 0.0);
  EXPECT_EQ(sat[2].derivative(5), 1.0);  // an absent phase keeps its derivatives
  ASSERT_TRUE(computeSaturationsAD(nu.begin, rho.begin, sat.begin, {1}));
  EXPECT_EQ(sat[1].value(), 1.0);
  EXPECT_TRUE(sat[1].isConstant());
  std::vector<double> s(3, 0.5);
  EXPECT_FALSE(computeSaturations({0.2, 0.3, 0.5}, {1, 2, 3}, s, {0, 1, 2, 0}));
  EXPECT_EQ(s, std::vector<double>(3, 0.0));
  ASSERT_TRUE(computeSaturations({0.2, 0.3, 0.5}, {1, 1, 1}, s, {0, 1, 2}));
  EXPECT_DOUBLE_EQ(s[2], 0.5);  // equal densities: saturations are the fractions
}

TEST(FluidInputChecks, MissingTablesStopTheRunBeforeItStarts) {
  installBlackOil();
  GlobalData& g = getGlobalData();
  checkBlackOilTables(g);
  const struct {
    std::function<void(FluidInputData&)> spoil;
    const char* message;
  } cases[] = {
      {[](FluidInputData& f) { f.oilPvt = PVTPhase(); }, "PVTO or PVDO keyword is not specified"},
      {[](FluidInputData& f) { f.gasPvt = PVTPhase(); }, "PVDG or PVTG keyword is not specified"},
      {[](FluidInputData& f) { f.waterPvt = PVTPhase(); }, "PVTW keyword is not specified"},
      {[](FluidInputData& f) { f.waterOilTable = SaturationTable(); }, "SWOF keyword is not specified"},
      {[](FluidInputData& f) { f.gasOilTable = SaturationTable(); }, "SGOF keyword is not specified"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    installBlackOil();
    c.spoil(g.fluid);
    EXPECT_FATAL(checkBlackOilTables(g), 1, c.message);
  }
  installDeadOil();
  g.fluid.gasOilTable = SaturationTable();  // dead oil reads no gas table
  checkBlackOilTables(g);
  oilPhaseIndex = -1;  // no MODEL keyword: the default fluid model without phases
  EXPECT_FATAL(checkBlackOilTables(g), 1, "MODEL keyword is not specified");
  installDeadOil();
}

TEST(FluidInputChecks, KeywordTablesMustAscend) {
  const struct {
    const char* deck;
    const char* message;
  } cases[] = {
      {"PVTO\n10 50 1.1 1.2 /\n", "PVTO keyword: At least two rows have to be specified"},
      {"PVDO\n300 1.0 1.1\n100 1.02 1.0 /\n", "PVDO keyword: Pressures must be ascending"},
      {"PVDG\n100 0.01 0.02\n100 0.009 0.02 /\n", "PVDG keyword: Pressures must be ascending"},
      {"SWOF\n0.2 0 1 0\n0.2 0.5 0 0 /\n", "SWOF keyword: Saturations must be ascending"},
      {"SGOF\n0.5 0 1 0\n0.1 0.5 0 0 /\n", "SGOF keyword: Saturations must be ascending"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deck);
    EXPECT_FATAL(testsupport::readDeckText(c.deck), 1, c.message);
  }
  // A gas table may repeat a pressure (one row per vapour ratio).
  auto sections = testsupport::readDeckText("PVTG\n100 0.001 0.01 0.02\n100 0.0 0.011 0.02\n/\n");
  EXPECT_EQ(sections.front()->fluid.gasPvt.rowCount, 2);
}
