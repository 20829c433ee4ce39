// Black-oil fluid in its live-oil and dead-oil modes: derivatives of every
// property against central differences, the phase-state and flash paths, the
// cell initialisation and the factory's code table.
#include <gtest/gtest.h>

#include "fluid/BlackOilFluid.h"
#include "fluid/LiveOilPVTPhase.h"
#include "fluid_fixture.h"
#include "support/test_support.h"

using namespace fluidtest;

namespace {

using fluidtest::L;

std::vector<int> propertySlots(bool mobilities) {
  const PropertyLayout& l = L();
  std::vector<int> out;
  for (int p = 0; p < l.np; ++p) {
    for (int s : {l.NU, l.DENSITY, l.MASS_DENSITY, l.SAT}) out.push_back(s + p);
    if (mobilities)
      for (int s : {l.MOBILITY, l.VISCOSITY, l.PC}) out.push_back(s + p);
    for (int c = 0; c < l.nc; ++c) out.push_back(l.xcp(p, c));
  }
  return out;
}

// Unknowns: pressure and the first nc - 1 overall fractions.
Seed pressureAndFractions() {
  const PropertyLayout& l = L();
  Seed s;
  s.slots.push_back(l.PRES);
  for (int c = 0; c + 1 < l.nc; ++c) s.slots.push_back(l.ZC + c);
  s.dependent = l.ZC + l.nc - 1;
  return s;
}

struct LivePoint {
  const char* name;
  std::vector<double> x;  // P, z_gas, z_oil
  double gasSaturation;   // of the previous state, which the live-oil branch reads
  int status;
};

}  // namespace

TEST(BlackOilFluid, LiveOilDerivativesMatchFiniteDifferences) {
  installBlackOil();
  BlackOilFluid fluid;
  const LivePoint points[] = {
      {"free gas", {123.4, 0.2, 0.5}, 0.3, 6},
      {"free gas near the top of the grid", {287.3, 0.3, 0.4}, 0.3, 6},
      {"undersaturated, multiplicative branch", {181.7, 0.01, 0.6}, 0.0, 5},
      {"undersaturated above the last saturated row", {263.1, 0.04, 0.55}, 0.0, 5},
      {"undersaturated, bubble point above the reference: additive branch", {281.3, 0.07, 0.55}, 0.0, 5},
  };
  for (const LivePoint& pt : points) {
    SCOPED_TRACE(pt.name);
    auto evaluate = [&](ADVector& row, const std::vector<double>& x) {
      seedRow(row, pressureAndFractions(), x);
      row[L().SAT + gasPhaseIndex] = pt.gasSaturation;
      int status = pt.status;
      fluid.computeProperties(row.begin, nullptr, 0, &status);
      EXPECT_EQ(status, pt.status);
      std::vector<int> phases;
      phasesOfStatus(status, L().np, phases);
      fluid.computeMobilities(row.begin, phases);
    };
    expectDerivativesMatch(evaluate, pt.x, {1e-3, 1e-6, 1e-6}, propertySlots(true));
  }
}

TEST(BlackOilFluid, DeadOilDerivativesMatchFiniteDifferences) {
  installDeadOil();
  BlackOilFluid fluid;
  for (double p : {150.3, 87.2, 321.9}) {  // inside, below and above the oil table
    auto evaluate = [&](ADVector& row, const std::vector<double>& x) {
      seedRow(row, pressureAndFractions(), x);
      int status = 2;
      fluid.computeProperties(row.begin, nullptr, 0, &status);
      EXPECT_EQ(status, 2);
      fluid.computeMobilities(row.begin, {0, 1});
    };
    expectDerivativesMatch(evaluate, {p, 0.3}, {1e-3, 1e-6}, propertySlots(true));
  }
}

TEST(BlackOilFluid, DeadOilPhaseStateIsTheOverallComposition) {
  installDeadOil();
  BlackOilFluid fluid;
  ADVector row = makeRow();
  seedRow(row, pressureAndFractions(), {150.0, 0.3});
  int status = -5;
  double work = -1.0;
  fluid.computePhaseState(row.begin, nullptr, 0, &status, &work);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(work, 0.0);
  EXPECT_DOUBLE_EQ(row[L().NU + 0].value(), 0.3);
  EXPECT_DOUBLE_EQ(row[L().NU + 1].derivative(1), -1.0);  // nu = z, derivatives included
}

TEST(BlackOilFluid, PressureGridStartsAtTheLowestTablePressure) {
  installBlackOil();
  BlackOilFluid fluid;
  // Steps of 50 bar or more leave the starting step of 10.
  ASSERT_EQ(fluid.gridPointCount, 26);
  EXPECT_DOUBLE_EQ(fluid.pressureGrid.front(), 50.0);
  EXPECT_DOUBLE_EQ(fluid.pressureGrid.back(), 300.0);
  EXPECT_DOUBLE_EQ(fluid.pressureGrid[1], 60.0);
}

// Single rows 5 bar apart: m = 0, one grid point, no division by zero.
TEST(BlackOilFluid, SingleRowTablesGiveAOnePointGrid) {
  installBlackOil(4, {100, 1.02, 1.0}, "PVDO");
  getGlobalData().fluid.gasPvt.setTable({105, 0.01, 0.02}, "PVDG");
  BlackOilFluid fluid;
  ASSERT_EQ(fluid.gridPointCount, 1);
  EXPECT_DOUBLE_EQ(fluid.pressureGrid[0], 100.0);
  ADVector row = makeRow();
  seedRow(row, pressureAndFractions(), {150.0, 0.2, 0.5});
  row[L().SAT + gasPhaseIndex] = 0.2;
  int status = 6;
  fluid.computeProperties(row.begin, nullptr, 0, &status);
  EXPECT_EQ(status, 6);
  EXPECT_DOUBLE_EQ(row[L().DENSITY + oilPhaseIndex].value(), 800.0 / 1.02);
  EXPECT_TRUE(std::isfinite(row[L().SAT + 0].value()));
}

// An oil table without dissolved gas under BLACKOIL: the oil dissolves no gas,
// so every gas molecule is free gas.
TEST(BlackOilFluid, DeadOilTableUnderBlackOilDissolvesNoGas) {
  installBlackOil(4, {100, 1.02, 1.0, 200, 1.01, 1.02, 300, 1.00, 1.1}, "PVDO");
  // A gas table reaching beyond the oil table must not move a bubble point.
  getGlobalData().fluid.gasPvt.setTable({50, 0.02, 0.012, 400, 0.004, 0.02}, "PVDG");
  BlackOilFluid fluid;
  ADVector row = makeRow();
  row[L().PRES] = 150.0;
  row[L().xcp(oilPhaseIndex, oilPhaseIndex)] = 1.0;
  ADScalar mu;
  fluid.viscosity(row.begin, oilPhaseIndex, &mu);  // no free gas in the row
  EXPECT_DOUBLE_EQ(mu.value(), 1.01);
  auto evaluate = [&](ADVector& row, const std::vector<double>& x) {
    seedRow(row, pressureAndFractions(), x);
    int status = 6;
    fluid.computeProperties(row.begin, nullptr, 0, &status);
    EXPECT_EQ(status, 6);
    EXPECT_NEAR(row[L().NU + gasPhaseIndex].value(), x[1], 1e-12);
  };
  expectDerivativesMatch(evaluate, {210.5, 0.05, 0.6}, {1e-3, 1e-6, 1e-6}, propertySlots(false));
}

TEST(BlackOilFluid, FlashFindsTheBubblePointOrKeepsTheFractions) {
  installBlackOil();
  BlackOilFluid fluid;
  const int g = gasPhaseIndex, o = oilPhaseIndex;
  ADVector row = makeRow();
  // Undersaturated: the bubble point lies inside the grid and below P.
  seedRow(row, pressureAndFractions(), {181.7, 0.01, 0.6});
  double work = 0.0;
  ASSERT_TRUE(fluid.flashCell(row.begin, nullptr, 0, &work));
  EXPECT_EQ(work, 1000.0);
  EXPECT_NEAR(row[L().xcp(o, g)].value(), 0.01 / 0.61, 1e-10);
  EXPECT_EQ(row[L().NU + g].value(), 0.0);
  // More gas than the oil dissolves at any grid pressure: compositions at P,
  // phase fractions untouched.
  seedRow(row, pressureAndFractions(), {181.7, 0.9, 0.05});
  row[L().NU + g] = -7.0;
  work = 0.0;
  ASSERT_TRUE(fluid.flashCell(row.begin, nullptr, 0, &work));
  EXPECT_EQ(work, 0.0);
  EXPECT_EQ(row[L().NU + g].value(), -7.0);
  double xs = 0.0;
  fluid.models[o]->saturatedCompositionAt(181.7, g, &xs);
  EXPECT_DOUBLE_EQ(row[L().xcp(o, g)].value(), xs);
}

// g = 0 exactly at the first grid pressure: the halving would never move and
// the flash used to fail after 1000 evaluations.
TEST(BlackOilFluid, FlashFindsABubblePointOnTheGridEnd) {
  installBlackOil();
  BlackOilFluid fluid;
  double xs = 0.0;
  fluid.models[oilPhaseIndex]->saturatedCompositionAt(50.0, gasPhaseIndex, &xs);
  ADVector row = makeRow();
  row[L().PRES] = 120.0;
  row[L().ZC + gasPhaseIndex] = xs;
  row[L().ZC + oilPhaseIndex] = 1.0 - xs;
  row[L().ZC + waterPhaseIndex] = 0.0;
  double work = 0.0;
  ASSERT_TRUE(fluid.flashCell(row.begin, nullptr, 0, &work));
  EXPECT_EQ(work, 1000.0);
  EXPECT_DOUBLE_EQ(row[L().xcp(oilPhaseIndex, gasPhaseIndex)].value(), xs);
  EXPECT_EQ(row[L().NU + gasPhaseIndex].value(), 0.0);
}

TEST(BlackOilFluid, SurfacePressureTakesSurfaceDensities) {
  installBlackOil();
  BlackOilFluid fluid;
  ADVector row = makeRow();
  seedRow(row, pressureAndFractions(), {1.0, 0.2, 0.5});  // pres_sc
  int status = 6;
  fluid.computeProperties(row.begin, nullptr, 0, &status);
  EXPECT_EQ(row[L().DENSITY + oilPhaseIndex].value(), 800.0);
  EXPECT_TRUE(row[L().DENSITY + oilPhaseIndex].isConstant());
  EXPECT_DOUBLE_EQ(row[L().NU + gasPhaseIndex].value(), 0.2);
  EXPECT_EQ(row[L().NU + gasPhaseIndex].derivative(1), 1.0);
}

TEST(BlackOilFluid, CellStateFromSaturations) {
  installDeadOil();
  GlobalData& g = getGlobalData();
  g.grid.swat = {0.0, 1.0, 0.25, 0.5};
  BlackOilFluid fluid;
  ADVector row = makeRow();
  int status = -1;
  fluid.setCellState(row.begin, 0, &status);
  EXPECT_EQ(row[L().SAT + waterPhaseIndex].value(), 1e-10);  // SWAT 0 stored as 1e-10
  EXPECT_EQ(status, 2);
  fluid.setCellState(row.begin, 1, &status);
  EXPECT_EQ(row[L().SAT + waterPhaseIndex].value(), 0.9999999999);
  fluid.setCellState(row.begin, 2, &status);
  // z from the phase masses: water 1000/B_w * 0.25 against oil 800/B_o * 0.75
  double rw = 0.0, ro = 0.0;
  fluid.molarDensityOf(row.begin, 0, &rw);
  fluid.molarDensityOf(row.begin, 1, &ro);
  EXPECT_NEAR(row[L().ZC + 0].value(), rw * 0.25 / (rw * 0.25 + ro * 0.75), 1e-14);
  EXPECT_TRUE(row[L().ZC + 0].isConstant());
  EXPECT_EQ(row[L().PRES].value(), 180.0);
}

// Oil without free gas starts saturated at its bubble point; RS wins over PBUB.
TEST(BlackOilFluid, CellStateTakesTheBubblePointFromRsOverPbub) {
  installBlackOil();
  GlobalData& g = getGlobalData();
  g.grid.swat.assign(4, 0.3);
  g.grid.sgas.assign(4, 0.0);
  g.grid.pbub.assign(4, 150.0);
  g.grid.rs.assign(4, 30.0);  // saturated at 100 bar
  BlackOilFluid fluid;
  ADVector row = makeRow();
  int status = -1;
  fluid.setCellState(row.begin, 0, &status);
  EXPECT_EQ(status, 5);  // oil and water
  double xs = 0.0;
  fluid.models[oilPhaseIndex]->saturatedCompositionAt(100.0, gasPhaseIndex, &xs);
  EXPECT_NEAR(row[L().xcp(oilPhaseIndex, gasPhaseIndex)].value(), xs, 1e-14);
  EXPECT_EQ(row[L().PRES].value(), 180.0);
}

TEST(BlackOilFluid, InitialStateKeepsThePhaseStateStatus) {
  installBlackOil();
  BlackOilFluid fluid;
  ADVector row = makeRow();
  seedRow(row, pressureAndFractions(), {123.4, 0.2, 0.5});
  CellFlashState state(-50.0, 3, 3);
  int status = 0;
  fluid.setInitialState(row.begin, &state, 0, &status);
  EXPECT_EQ(status, 6);
}

TEST(BlackOilFluid, CopyIsIndependentOfTheSource) {
  installBlackOil();
  auto source = createFluid(1);
  auto copy = createFluidCopy(*source, 0);
  EXPECT_EQ(copy->classKind, Fluid::BLACK_OIL);
  ADVector a = makeRow(), b = makeRow();
  seedRow(a, pressureAndFractions(), {181.7, 0.01, 0.6});
  seedRow(b, pressureAndFractions(), {181.7, 0.01, 0.6});
  int sa = 5, sb = 5;
  source->computeProperties(a.begin, nullptr, 0, &sa);
  source.reset();
  copy->computeProperties(b.begin, nullptr, 0, &sb);
  EXPECT_EQ(sa, sb);
  for (int p = 0; p < 3; ++p) EXPECT_EQ(a[L().DENSITY + p].value(), b[L().DENSITY + p].value());
}

// The undersaturated oil's bubble point is kept from one property to the
// next while the pressure and gas fraction keep their bits: a viscosity after
// another state's density must be a fresh fluid's, list and value.
TEST(LiveOilPVTPhase, ViscosityAfterAnotherStatesDensityIsAFreshOnes) {
  installBlackOil();
  struct Case {
    const char* name;
    double pressure, gas;
    int pressureVariable, gasVariable;  // the lists' unknowns
  };
  const Case before = {"", 181.7, 0.01, 0, 1};
  const Case cases[] = {
      {"the same state", 181.7, 0.01, 0, 1},        {"another pressure", 181.8, 0.01, 0, 1},
      {"another gas fraction", 181.7, 0.011, 0, 1}, {"the pressure's list elsewhere", 181.7, 0.01, 5, 1},
      {"the fraction's list elsewhere", 181.7, 0.01, 0, 6},
  };
  auto state = [](const Case& c) {
    ADVector row = makeRow();
    row[L().PRES] = c.pressure;
    row[L().PRES].makeIndependent(c.pressureVariable);
    row[L().xcp(oilPhaseIndex, gasPhaseIndex)] = c.gas;
    row[L().xcp(oilPhaseIndex, gasPhaseIndex)].makeIndependent(c.gasVariable);
    row[L().xcp(oilPhaseIndex, oilPhaseIndex)] = 1.0 - c.gas;
    return row;  // no free gas: the undersaturated branch
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlackOilFluid used, fresh;
    ADVector a = state(before), b = state(c), f = state(c);
    used.density(a.begin, oilPhaseIndex, nullptr, nullptr);
    ADScalar mu, expected;
    used.viscosity(b.begin, oilPhaseIndex, &mu);
    fresh.viscosity(f.begin, oilPhaseIndex, &expected);
    EXPECT_EQ(mu.value(), expected.value());
    for (int v = 0; v < 8; ++v) EXPECT_EQ(mu.derivative(v), expected.derivative(v)) << "unknown " << v;
  }
}

TEST(FluidFactory, CodeTable) {
  installDeadOil();
  EXPECT_EQ(createFluid(2)->classKind, Fluid::BLACK_OIL);
  installBlackOil();
  EXPECT_EQ(createFluid(1)->classKind, Fluid::BLACK_OIL);
  const struct {
    int code;
    int status;
    const char* message;
  } stops[] = {
      // the multiphase fluid checks the deck's fluid model itself
      {6, 1, "Unsupported fluid model 1"},
      {9, -1, "Wrong fluid model in createFluid\\(\\)!"},
      {-1, -1, "Wrong fluid model in createFluid\\(\\)!"},
  };
  for (const auto& s : stops) {
    SCOPED_TRACE(s.code);
    EXPECT_FATAL(createFluid(s.code), s.status, s.message);
  }
}

TEST(LiveOilPVTPhase, SaturatedRowsAndFugacity) {
  installBlackOil();
  BlackOilFluid fluid;
  const auto* oil = dynamic_cast<const LiveOilPVTPhase*>(fluid.models[oilPhaseIndex].get());
  ASSERT_NE(oil, nullptr);
  EXPECT_EQ(oil->lastSaturatedRow(), 3);
  EXPECT_EQ(oil->pressureReference, 200.0);
  EXPECT_EQ(oil->referenceVolumeFactor, 1.30);
  // x_c = 0 with a saturated fraction of 0 (water in oil) gives 1.
  ADVector x(3, ADScalar(0.0)), out(3, ADScalar(0.0));
  ADScalar P = 150.0, T = 300.0;
  x[0] = 0.05;
  x[1] = 0.95;
  fluid.phaseFugacity(x.begin, &P, &T, oilPhaseIndex, out.begin, nullptr);
  EXPECT_EQ(out[waterPhaseIndex].value(), 1.0);
}

// The values-only fugacities fill slots no row differentiates but the
// restart state writes: the same bits as the full evaluation's, lists empty.
TEST(BlackOilFluid, FugacityValuesAreTheFullEvaluationsBits) {
  installBlackOil();
  BlackOilFluid fluid;
  const double pressures[] = {0.5, 123.4, 181.7, 287.3, 1e4};  // below, on and above the grid
  for (double pressure : pressures) {
    for (int p : {gasPhaseIndex, oilPhaseIndex, waterPhaseIndex}) {
      SCOPED_TRACE(testing::Message() << "P " << pressure << ", phase " << p);
      ADVector x(3, ADScalar(0.0)), full(3, ADScalar(0.0)), plain(3, ADScalar(0.0));
      ADScalar P = pressure, T = 300.0;
      P.makeIndependent(0);
      const double fractions[] = {0.2, 0.0, 0.8};
      for (int c = 0; c < 3; ++c) {
        x[c] = fractions[c];
        x[c].makeIndependent(c + 1);
        plain[c] = x[c];  // a list the evaluation must clear
      }
      fluid.phaseFugacity(x.begin, &P, &T, p, full.begin, nullptr);
      fluid.phaseFugacityValues(x.begin, &P, &T, p, plain.begin);
      for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(plain[c].value(), full[c].value()) << "component " << c;
        EXPECT_TRUE(plain[c].isConstant()) << "component " << c;
      }
    }
  }
}

TEST(LiveOilPVTPhase, RisingVolumeFactorMakesEveryRowSaturated) {
  installBlackOil(4, {10, 50, 1.1, 1.2, 30, 100, 1.15, 1.0, 60, 150, 1.22, 0.9}, "PVTO");
  BlackOilFluid fluid;
  EXPECT_EQ(dynamic_cast<const LiveOilPVTPhase&>(*fluid.models[oilPhaseIndex]).lastSaturatedRow(), 2);
}

TEST(FluidMobilities, TotalViscosityAndScaledCapillaryPressure) {
  installBlackOil();
  getGlobalData().fluid.water_flag = true;
  BlackOilFluid fluid;
  EXPECT_EQ(fluid.eosComponentCount, 2);  // one less with water_flag
  auto evaluate = [&](ADVector& row, const std::vector<double>& x) {
    Seed s;
    s.slots = {L().PRES, L().SAT + 0, L().SAT + 2};
    s.dependent = L().SAT + 1;
    seedRow(row, s, x);
    for (int c = 0; c < 3; ++c) row[L().xcp(c, c)] = 1.0;
    row[L().xcp(1, 0)] = 0.05;  // free gas present: saturated oil
    ADScalar total;
    fluid.computeMobilitiesWithTotal(row.begin, {0, 1, 2}, &total);
    row[L().DENSITY_TOT] = total;  // a spare slot for the check
  };
  const std::vector<int> outputs = {L().DENSITY_TOT, L().MOBILITY, L().MOBILITY + 1, L().MOBILITY + 2, L().PC,
                                    L().PC + 2};
  expectDerivativesMatch(evaluate, {157.3, 0.15, 0.45}, {1e-3, 1e-7, 1e-7}, outputs);

  // No phase listed: total 0, capillary pressures still written.
  ADVector row = makeRow();
  row[L().SAT + 0] = 0.3;
  row[L().SAT + 2] = 0.5;
  row[L().PRES] = 150.0;
  ADScalar total = 9.0;
  fluid.computeMobilitiesWithTotal(row.begin, {}, &total);
  EXPECT_EQ(total.value(), 0.0);
  EXPECT_DOUBLE_EQ(row[L().PC + 2].value(), 0.8);
  EXPECT_DOUBLE_EQ(row[L().PC + 0].value(), 0.1 + 0.1 * 0.2 / 0.3);
  EXPECT_EQ(row[L().PC + 1].value(), 0.0);
  // With JFUNC the coefficients scale every capillary pressure, derivatives included.
  fluid.jfuncScaling = true;
  for (int p = 0; p < 3; ++p) row[L().PC_COEF + p] = 2.0;
  row[L().SAT + 2].makeIndependent(3);
  fluid.computeMobilities(row.begin, {});
  EXPECT_DOUBLE_EQ(row[L().PC + 2].value(), 1.6);
  EXPECT_DOUBLE_EQ(row[L().PC + 2].derivative(3), 2.0 * (0.6 - 1.0) / 0.2);
}

// Water below its critical saturation beside gas, no oil: the three-phase
// rule gives the oil the gas-oil table's value at the gas saturation (these
// tables move oil up to Sg = 1), oil or none. A producer counted that
// mobility and drew oil from a steam cell that held none. Unlisted, the oil
// has no mobility; the listed phases' derivatives hold on both sides of the
// critical water saturation.
TEST(FluidMobilities, APhaseTheStatusDoesNotListHasNoMobility) {
  installBlackOil();
  FluidInputData& f = getGlobalData().fluid;
  f.waterOilTable.fill({0.0, 0.0, 1.0, 0.0, 0.2, 0.0, 0.6, 0.0, 0.8, 0.6, 0.0, 0.0, 1.0, 1.0, 0.0, 0.0});
  f.gasOilTable.fill({0.0, 0.0, 1.0, 0.0, 0.1, 0.0, 0.7, 0.0, 1.0, 0.8, 0.0, 0.0});
  BlackOilFluid fluid;
  const int gas = gasPhaseIndex, oil = oilPhaseIndex, water = waterPhaseIndex;
  auto state = [&](ADVector& row, const std::vector<double>& x) {
    Seed s;
    s.slots = {L().PRES, L().SAT + water};
    s.dependent = L().SAT + gas;
    seedRow(row, s, x);
    for (int c = 0; c < 3; ++c) row[L().xcp(c, c)] = 1.0;
  };
  for (double sw : {0.19, 0.25}) {
    SCOPED_TRACE(sw);
    ADVector row = makeRow();
    state(row, {157.3, sw});
    fluid.computeMobilities(row.begin, {gas, oil, water});
    if (sw < 0.2) {
      EXPECT_GT(row[L().MOBILITY + oil].value(), 0.0);  // the rule's oil, listed
    }
    fluid.computeMobilities(row.begin, {gas, water});
    EXPECT_EQ(row[L().MOBILITY + oil].value(), 0.0);
    EXPECT_EQ(row[L().MOBILITY + oil].derivative(0), 0.0);
    EXPECT_EQ(row[L().MOBILITY + oil].derivative(1), 0.0);
    auto evaluate = [&](ADVector& r, const std::vector<double>& x) {
      state(r, x);
      fluid.computeMobilities(r.begin, {gas, water});
    };
    expectDerivativesMatch(evaluate, {157.3, sw}, {1e-3, 1e-7},
                           {L().MOBILITY + gas, L().MOBILITY + oil, L().MOBILITY + water});
  }
}

TEST(FluidMobilities, DeadOilWritesNoGasCapillaryPressure) {
  installDeadOil();
  BlackOilFluid fluid;
  ADVector row = makeRow();
  row[L().PRES] = 150.0;
  row[L().SAT + 0] = 0.5;
  row[L().SAT + 1] = 0.5;
  row[L().PC + 1] = 5.0;
  fluid.computeMobilities(row.begin, {0, 1});
  EXPECT_DOUBLE_EQ(row[L().PC + 0].value(), 0.8);
  EXPECT_EQ(row[L().PC + 1].value(), 0.0);
  EXPECT_DOUBLE_EQ(row[L().MOBILITY + 0].value(), 0.2 / row[L().VISCOSITY + 0].value());
}
