// Trust-region points of a two-phase fluid with quadratic relative
// permeabilities: the watched phases, the mobile range, the steepest point of
// the fractional flow, and the crossing of a gravity-driven flux curve.
#include <gtest/gtest.h>

#include "core/Logger.h"
#include "flow_fixture.h"
#include "fluid/Fluid.h"
#include "fluid/fluid_fixture.h"
#include "reservoir/TrustRegionUpdate.h"

namespace {
// kr = S^2 for every phase, viscosity 1, fixed mass densities.
struct QuadraticFluid : FluidCellEvaluations {
  void density(ADScalar* row, int p) override { row[propertyLayout().MASS_DENSITY + p] = rho[p]; }
  void computeMobilities(ADScalar* row, const std::vector<int>& phases) override {
    const PropertyLayout& L = propertyLayout();
    for (int p : phases) row[L.MOBILITY + p] = row[L.SAT + p].expr() * row[L.SAT + p].expr();
    ++evaluations;
  }
  void computeMobilitiesForCell(ADScalar* row, const std::vector<int>& phases) override {
    computeMobilities(row, phases);
  }
  void computeFugacities(ADScalar*, double, double) override {}
  double rho[2] = {800.0, 1000.0};
  int evaluations = 0;
};

using TrustRegion = FlowLayoutFixture;
}  // namespace

TEST_F(TrustRegion, RefreshPicksThePhasesAndTheMobileRange) {
  QuadraticFluid fluid;
  std::vector<ADScalar> row(static_cast<size_t>(propertyLayout().total), ADScalar(0.0));
  const double depths[3] = {10, 5, 5};
  TrustRegionUpdate t(1e-4);
  captured([&] { t.refresh(&fluid, row.data(), depths, 3); });
  EXPECT_EQ(t.phases[1], 1);  // B: the densest
  EXPECT_EQ(t.phases[0], 0);
  EXPECT_DOUBLE_EQ(t.lowSaturation, 1e-4);  // mobile from S = 0: one scan step
  EXPECT_DOUBLE_EQ(t.highSaturation, 1.0);
  EXPECT_NEAR(t.inflectionSaturation, 0.5, 1e-4);  // symmetric fractional flow
  // Equal densities: the first phase stays B.
  fluid.rho[0] = fluid.rho[1] = 900.0;
  captured([&] { t.refresh(&fluid, row.data(), depths, 3); });
  EXPECT_EQ(t.phases[1], 0);
  EXPECT_EQ(t.phases[0], 1);
}

TEST_F(TrustRegion, ChopRecordsThePointsForTheShallowerCell) {
  QuadraticFluid fluid;
  const int w = propertyLayout().total;
  std::vector<ADScalar> rows(static_cast<size_t>(3 * w), ADScalar(0.0));
  const double depths[3] = {10, 5, 5};
  TrustRegionUpdate t(1e-4);
  captured([&] { t.refresh(&fluid, rows.data(), depths, 3); });
  // Upward flow against gravity: F = S^2 (1 - 4 (1 - S)^2) / (S^2 + (1 - S)^2)
  // crosses V = 0 (d > 0, recorded for the second cell) at S = 0.5.
  const double a[2] = {0.0, 4.0};
  t.chopUpdate(rows.data(), w, 0, 1, a, 1.0);
  ASSERT_EQ(t.cellPoints[1].size(), 1u);
  const TrustRegionPoints& p = t.cellPoints[1][0];
  EXPECT_NEAR(p[2], 0.5, 0.002);  // the crossing
  EXPECT_GT(p[0], t.lowSaturation);  // the first inflection
  EXPECT_LE(p[0], 1.0);
  // Equal depths record for the second cell; three connections, three records.
  t.chopUpdate(rows.data(), w, 2, 1, a, -1.0);
  t.chopUpdate(rows.data(), w, 1, 2, a, -1.0);
  EXPECT_EQ(t.cellPoints[1].size(), 2u);
  EXPECT_EQ(t.cellPoints[2].size(), 1u);
  EXPECT_TRUE(t.cellPoints[0].empty());
  t.clear();
  for (const auto& list : t.cellPoints) EXPECT_TRUE(list.empty());
}

// The run's dead-oil fluid through its evaluations: the trust region watches
// oil (A) against water (B, the densest) over the mobile range of the water-oil
// table, and the explicit mobilities keep the viscosity as a plain value.
TEST(TrustRegionDeadOil, EvaluationsOfTheRunFluid) {
  fluidtest::installDeadOil(2);
  std::unique_ptr<Fluid> fluid = createFluid(2);
  RunFluidEvaluations eval(*fluid);
  const PropertyLayout& L = propertyLayout();
  ADVector row = fluidtest::makeRow();
  row[L.PRES] = 180.0;
  row[L.PRES].makeIndependent(0);
  row[L.TEMP] = 350.0;
  row[L.SAT] = 0.5;
  row[L.SAT].makeIndependent(1);
  row[L.SAT + 1] = 1.0 - row[L.SAT].expr();
  ADVector plain = row;
  eval.computeMobilities(&row[0], {0, 1});
  eval.computeMobilitiesForCell(&plain[0], {0, 1});
  for (int p = 0; p < 2; ++p) {
    EXPECT_DOUBLE_EQ(plain[L.MOBILITY + p].val, row[L.MOBILITY + p].val) << p;
    EXPECT_DOUBLE_EQ(plain[L.MOBILITY + p].derivative(1), row[L.MOBILITY + p].derivative(1)) << p;
    EXPECT_EQ(plain[L.MOBILITY + p].derivative(0), 0.0) << p;
  }
  EXPECT_NE(row[L.MOBILITY + 1].derivative(0), 0.0);  // oil viscosity depends on pressure

  const double depths[2] = {0, 0};
  TrustRegionUpdate t(1e-4);
  getLogger().consoleLevel = 0;
  t.refresh(&eval, &row[0], depths, 2);
  getLogger().consoleLevel = 1;
  EXPECT_EQ(t.phases[1], 0);  // water
  EXPECT_EQ(t.phases[0], 1);  // oil
  EXPECT_NEAR(t.lowSaturation, 0.2, 2e-4);
  EXPECT_NEAR(t.highSaturation, 0.8, 2e-4);
}
