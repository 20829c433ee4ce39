// Wells on the run's own fluid: each well's copy with its flash states, on
// dead-oil cells whose rows the fluid fills. An injector's streams are flashed
// through the copy, so its rows carry the fluid's derivatives.
#include <gtest/gtest.h>

#include <cmath>

#include "fluid/Fluid.h"
#include "fluid/fluid_fixture.h"
#include "well_fixture.h"
#include "wells/FluidForWells.h"

namespace {
// Cells of the rig as the fluid gives them at the pressures, composition z and status.
void fillCells(WellRig& rig, Fluid& fluid, std::vector<double> pressures, std::vector<double> z, int status) {
  const PropertyLayout& L = propertyLayout();
  for (int c = 0; c < rig.nCells; ++c) {
    ADScalar* r = rig.row(c);
    r[L.PRES] = pressures[static_cast<size_t>(c)];
    seedUnknown(r[L.PRES], static_cast<int64_t>(L.nc) * c);
    r[L.TEMP] = 350.0;
    for (int k = 0; k < L.nc; ++k) r[L.ZC + k] = z[static_cast<size_t>(k)];
    int s = status;
    fluid.computeProperties(r, nullptr, c, &s);
    std::vector<int> phases;
    phasesOfStatus(s, L.np, phases);
    fluid.computeMobilities(r, phases);
  }
}
}  // namespace

TEST(WellFluid, InjectorOnDeadOilCells) {
  fluidtest::installDeadOil(2);
  WellRig rig(2);
  gasPhaseIndex = -1, waterPhaseIndex = 0, oilPhaseIndex = 1;
  auto fluid = createFluid(2);
  fillCells(rig, *fluid, {180.0, 190.0}, {0.3, 0.7}, 2);
  FluidForWells source(*fluid);
  StdWell& w = rig.addWell("I1", 1, {0, 1}, {1000.0, 1012.0},
                           {rateControl(kWaterRate, -30, 280), rateControl(kBhpControl, -30, 280, kWaterRate),
                            shutControl()});
  rig.facilities = std::make_unique<FacilityManager>(getGlobalData().wellObjects, &rig.reservoir, &source);
  ADScalar& bhp = rig.row(2)[propertyLayout().PRES];
  bhp = 200.0;
  seedUnknown(bhp, w.firstUnknown);
  rig.facilities->setupWells(&rig.unknowns, nullptr, nullptr, false);
  rig.residual.assign(5, ADScalar(0.0));
  rig.scale.assign(5, 0.0);
  rig.assemble();
  const PropertyLayout& L = propertyLayout();
  // The injected water is flashed in the well: a water stream at the fluid's density.
  const ADScalar* stream = w.streamRow(0);
  EXPECT_NEAR(stream[L.NU].val, 1.0, 1e-8);
  EXPECT_GT(stream[L.DENSITY].val, 0.0);
  EXPECT_LT(w.wellPhaseRates[0].val, 0.0);  // into the cells
  // The control row against differences in the BHP, through the fluid's densities.
  const size_t row = static_cast<size_t>(w.firstEquation);
  const double h = 1e-4, ad = rig.residual[row].derivative(w.firstUnknown);
  const double rho0 = w.mixtureDensities[0].val;
  auto at = [&](double v) {
    bhp.val = v;
    w.mixtureDensities[0] = rho0;
    rig.assemble();
    return rig.residual[row].val;
  };
  const double b = bhp.val;
  const double fd = (at(b + h) - at(b - h)) / (2 * h);
  at(b);
  EXPECT_NEAR(ad, fd, 1e-6 * std::fabs(fd));
  // Each well keeps one flash state per perforation and one for the surface.
  auto* copy = dynamic_cast<FluidCopyForWell*>(w.fluid.get());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->flashStates.size(), 3u);
}

// A producer on live-oil cells with surface rates: the produced stream is
// flashed at surface conditions through the well's copy of the fluid.
TEST(WellFluid, ProducerSurfaceRatesOnLiveOil) {
  fluidtest::installBlackOil(2);
  WellRig rig(2, 4, 3, 3);
  gasPhaseIndex = 0, oilPhaseIndex = 1, waterPhaseIndex = 2;
  getGlobalData().wells.wellRateUseSTC = true;
  auto fluid = createFluid(1);
  fillCells(rig, *fluid, {181.7, 185.0}, {0.01, 0.6, 0.39}, 5);
  FluidForWells source(*fluid);
  StdWell& w = rig.addWell("P1", -1, {0, 1}, {1000.0, 1010.0},
                           {rateControl(kOilRate, 20, 100), rateControl(kBhpControl, 20, 100, kOilRate),
                            shutControl()});
  rig.facilities = std::make_unique<FacilityManager>(getGlobalData().wellObjects, &rig.reservoir, &source);
  ADScalar& bhp = rig.row(2)[propertyLayout().PRES];
  seedUnknown(bhp, w.firstUnknown);
  rig.facilities->setupWells(&rig.unknowns, nullptr, nullptr, false);
  rig.residual.assign(7, ADScalar(0.0));
  rig.scale.assign(7, 0.0);
  rig.assemble();
  ASSERT_GT(w.totalMolarRate.val, 0.0);
  // Gas comes out of solution at the surface: more gas there than the cells give as free gas.
  double freeGas = 0.0;
  for (int i = 0; i < 2; ++i) freeGas += w.perforationPhaseRates[static_cast<size_t>(3 * i)].val;
  EXPECT_GT(w.wellPhaseRates[0].val, freeGas);
  EXPECT_GT(w.wellPhaseRates[1].val, 0.0);
  const size_t row = static_cast<size_t>(w.firstEquation);
  const double ad = rig.residual[row].derivative(w.firstUnknown);
  const double rho0 = w.mixtureDensities[0].val, b = bhp.val, h = 1e-4;
  auto at = [&](double v) {
    bhp.val = v;
    w.mixtureDensities[0] = rho0;
    rig.assemble();
    return rig.residual[row].val;
  };
  const double fd = (at(b + h) - at(b - h)) / (2 * h);
  EXPECT_NEAR(ad, fd, 1e-5 * std::fabs(fd));
}
