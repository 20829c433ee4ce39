// Multiphase fluid (water, methane, n-decane; water 0, gas 1, oil 2): the
// property chain of a three-phase cell against central differences of
// re-flashed states, the default and PROPERTIESDVE property maps, the well
// copy, and the set-up refusals.
#include <gtest/gtest.h>

#include <cmath>

#include "compositional_fixture.h"
#include "fluid_fixture.h"
#include "compositional_space/CSATInterpolation.h"
#include "fluid/MultiphaseFluid.h"
#include "phase_equilibrium/GhcFlash.h"
#include "phase_equilibrium/KValueFlash.h"
#include "phase_equilibrium/MFlash.h"
#include "support/test_support.h"

using namespace fluidtest;

namespace {

using fluidtest::L;

// GHCFLASH (7), MFLASH (6) or KVALUE (3) with three phases; every property
// from the equation of state unless selection is false.
void installMultiphase(int fluidModel = 7, bool selection = true, int nb = 4) {
  GlobalData& g = getGlobalData();
  g.fluid = FluidInputData();
  g.reactions = ReactionData();
  FluidInputData& f = g.fluid;
  f.nc = 3;
  f.np = 3;
  f.componentNames = {"H2O", "C1", "NC10"};
  f.gasOilTable.fill(kSgof);
  f.waterOilTable.fill(kSwof);
  f.eosTolerance = 1e-13;
  f.ssiTolerance = 1e-8;
  if (selection) f.propertySelection.assign(3, {0, 0, 0});
  g.control.fluidModel = fluidModel;
  g.control.thermal = false;
  waterPhaseIndex = 0;
  gasPhaseIndex = 1;
  oilPhaseIndex = 2;
  installGrid(g, nb);
  computePropertyLayout(3, 3, nb, 0, 0, 0, 0, 0);
}

// Unknowns 0 .. 3: P, T, z0, z1; z2 closes the sum.
void seedMultiphaseState(ADVector& row, const std::vector<double>& x) {
  row[L().PRES] = x[0];
  row[L().PRES].makeIndependent(0);
  row[L().TEMP] = x[1];
  row[L().TEMP].makeIndependent(1);
  row[L().ZC] = x[2];
  row[L().ZC].makeIndependent(2);
  row[L().ZC + 1] = x[3];
  row[L().ZC + 1].makeIndependent(3);
  ADScalar& last = row[L().ZC + 2];
  last = 1.0;
  last -= row[L().ZC];
  last -= row[L().ZC + 1];
}

// Fractions and saturations of every phase; densities and compositions of
// the present ones (an absent phase's composition is no result).
std::vector<int> flashSlots(int status) {
  std::vector<int> out;
  for (int p = 0; p < L().np; ++p) {
    out.push_back(L().NU + p);
    out.push_back(L().SAT + p);
    if (!(((status + 1) >> p) & 1)) continue;
    out.push_back(L().DENSITY + p);
    for (int c = 0; c < L().nc; ++c) out.push_back(L().xcp(p, c));
  }
  return out;
}

}  // namespace

// Three phases and two (water and gas): the flash, the implicit derivatives,
// densities and saturations against central differences of re-flashed
// states; fractions and saturations close to one.
TEST(MultiphaseFluid, ThreePhaseDerivativesMatchReflashedStates) {
  for (int model : {7, 6}) {
    installMultiphase(model);
    struct Point {
      std::vector<double> x;  // P, T, z(H2O), z(C1)
      int status;
    } points[] = {{{50.0, 350.0, 0.5, 0.3}, 6}, {{50.0, 350.0, 0.5, 0.499}, 2}};
    for (const Point& pt : points) {
      SCOPED_TRACE(pt.status);
      MultiphaseFluid fluid;
      int lastStatus = -2;
      auto evaluate = [&](ADVector& row, const std::vector<double>& x) {
        seedMultiphaseState(row, x);
        CellFlashState state(-50.0, L().nc, L().np);
        int status = -1;
        fluid.computeProperties(row.begin, &state, 0, &status);
        lastStatus = status;
      };
      ADVector row = makeRow();
      evaluate(row, pt.x);
      ASSERT_EQ(lastStatus, pt.status);
      double nu = 0.0, sat = 0.0;
      for (int p = 0; p < 3; ++p) nu += row[L().NU + p].val, sat += row[L().SAT + p].val;
      EXPECT_NEAR(nu, 1.0, 1e-12);
      EXPECT_NEAR(sat, 1.0, 1e-12);
      expectDerivativesMatch(evaluate, pt.x, {1e-3, 1e-3, 1e-6, 1e-6}, flashSlots(pt.status), 2e-5);
    }
  }
}

// Defaults: gas density from the equation of state, every other density and
// every viscosity from the correlations, enthalpies from the equation of
// state; PROPERTIESDVE rows (gas, oil, water) override them per phase.
TEST(MultiphaseFluid, PropertyMapsAndWellCopy) {
  installMultiphase(7, false);
  {
    MultiphaseFluid fluid;
    EXPECT_EQ(fluid.densityMap, (std::vector<int>{2, 1, 2}));
    EXPECT_EQ(fluid.viscosityMap, (std::vector<int>{2, 2, 2}));
    EXPECT_EQ(fluid.enthalpyMap, (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(fluid.fugacityMap, (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(fluid.steamModel, 2);
    EXPECT_EQ(fluid.classKind, Fluid::MULTIPHASE);
    EXPECT_NE(dynamic_cast<GhcFlash*>(fluid.flash), nullptr);
  }
  installMultiphase(6, false);
  getGlobalData().fluid.propertySelection = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};  // gas, oil, water
  MultiphaseFluid fluid;
  EXPECT_EQ(fluid.densityMap, (std::vector<int>{1, 2, 1}));
  EXPECT_EQ(fluid.viscosityMap, (std::vector<int>{1, 1, 2}));
  EXPECT_EQ(fluid.enthalpyMap, (std::vector<int>{2, 1, 1}));
  EXPECT_NE(dynamic_cast<MFlash*>(fluid.flash), nullptr);
  std::unique_ptr<Fluid> copy = createFluidCopy(fluid, 3);
  auto* well = dynamic_cast<MultiphaseFluid*>(copy.get());
  ASSERT_NE(well, nullptr);
  EXPECT_FALSE(well->useTable);
  EXPECT_EQ(well->densityMap, fluid.densityMap);
  EXPECT_NE(well->getEos(), fluid.getEos());
  EXPECT_NE(dynamic_cast<MFlash*>(well->flash), nullptr);
}

TEST(MultiphaseFluid, SetUpRefusals) {
  installMultiphase(3);
  EXPECT_FATAL(MultiphaseFluid(), 1, "KVALUE flash was chosen but K-Values tables were not provided");
  installMultiphase(7);
  getGlobalData().fluid.propertySelection[1] = {0, 2, 0};
  EXPECT_FATAL(MultiphaseFluid(), 1, "PROPERTIESDVE keyword: code 2 selects no property model");
  installMultiphase(0);
  EXPECT_FATAL(MultiphaseFluid(), 1, "Unsupported fluid model 0");
  // CSAT with K-value tables given and no generation asked for.
  installMultiphase(7);
  getGlobalData().fluid.isCSAT = true;
  getGlobalData().fluid.kValueTablesGiven = true;
  EXPECT_FATAL(MultiphaseFluid(), 1, "Both Kvalue and CSAT options were choosen\n. Exit...");
  installMultiphase(7);  // the input the later tests expect: no tables, no CSAT
}

// With CSAT and three phases the tie-simplex table stands in the flash's
// place; a well's copy flashes every cell.
TEST(MultiphaseFluid, CsatTableInTheFlashPlace) {
  installMultiphase(7);
  FluidInputData& f = getGlobalData().fluid;
  f.isCSAT = true;
  f.csatSettings.csatPressureCount = 3;
  f.csatSettings.csatPressureMin = 20.0;
  f.csatSettings.csatPressureMax = 80.0;
  f.csatSettings.csatTemperatureCount = 2;
  f.csatSettings.csatTemperatureMin = 340.0;
  f.csatSettings.csatTemperatureMax = 360.0;
  f.csatSettings.csatTolerance = 1e-3;
  f.csatSettings.csatOption = 4;  // phase-fraction grid points per axis
  MultiphaseFluid fluid;
  EXPECT_TRUE(fluid.useTable);
  EXPECT_NE(dynamic_cast<CSATTable*>(fluid.csat.get()), nullptr);
  MultiphaseFluid well(fluid);
  EXPECT_FALSE(well.useTable);
  EXPECT_EQ(well.csat, nullptr);
  installMultiphase(7);
}
