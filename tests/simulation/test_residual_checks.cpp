#include <gtest/gtest.h>

#include "core/ADVector.h"
#include "core/Statistics.h"
#include "fakes.h"
#include "flow_fixture.h"
#include "model/NewtonChangeTracker.h"
#include "simulation/ResidualChecks.h"
#include "model/ResidualTolerances.h"

namespace {
using ChangeTracker = FlowLayoutFixture;
using ResidualCheck = FlowLayoutFixture;

// Rows of n cells: every slot 0, then the given values.
std::vector<ADScalar> row(const PropertyLayout& L) { return std::vector<ADScalar>(static_cast<size_t>(L.total), ADScalar(0.0)); }
}  // namespace

TEST_F(ChangeTracker, LimitsAreRelativeForPressureAndEveryViolationIsLogged) {
  const PropertyLayout& L = propertyLayout();
  NewtonChangeTracker t;
  t.setLimits(0.0, 0.1, 0.01);
  EXPECT_FALSE(t.enabled);  // dp_max 0: no change limits at all
  auto a0 = row(L), a1 = row(L), b0 = row(L), b1 = row(L);
  a0[L.PRES].val = 1000;
  a1[L.PRES].val = 950;  // a drop of 50 in cell 3
  b0[L.PRES].val = 1000;
  b1[L.PRES].val = 1010;  // a rise of 10 in cell 4
  b1[L.NU + 1].val = 0.2;  // a phase fraction beyond ds_max, saturations within it
  b1[L.ZC].val = 0.05;     // an overall fraction beyond dx_max (not ds_max)
  t.trackCell(a1.data(), a0.data(), 3);
  EXPECT_EQ(t.cellCount, 0);
  EXPECT_TRUE(t.checkMaxChanges());
  t.setLimits(0.02, 0.1, 0.01);
  EXPECT_TRUE(t.checkMaxChanges());  // nothing recorded yet
  t.trackCell(a1.data(), a0.data(), 3);
  t.trackCell(b1.data(), b0.data(), 4);
  EXPECT_EQ(t.maxDp, 50.0);
  EXPECT_EQ(t.dpCell, 3);
  bool ok = true;
  const std::string log = captured([&] { ok = t.checkMaxChanges(); });
  EXPECT_FALSE(ok);
  EXPECT_NE(log.find("Change in p = 5.000000e+01 at 3\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Change in V = 2.000000e-01 at 4\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Change in z = 5.000000e-02 at 4\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Change in S"), std::string::npos) << log;
  t.reset();
  EXPECT_TRUE(t.checkMaxChanges());
}

namespace {
// Two cells of three rows; cell 1 has too little mass for its balances to count.
struct Case {
  UnknownSet set = FlowLayoutFixture::cells(2);
  ADVector residual = ADVector(8, ADScalar(0.0));
  std::vector<double> scale = std::vector<double>(8, 1.0);
  FakeReservoir reservoir;
  FakeFacilities facilities;
  ResidualTolerances tol;
  Case() {
    const PropertyLayout& L = propertyLayout();
    FlowLayoutFixture::slot(set, 0, L.PV) = ADScalar(100.0);
    FlowLayoutFixture::slot(set, 0, L.DENSITY_TOT) = ADScalar(10.0);  // mass threshold 0.1
    FlowLayoutFixture::slot(set, 1, L.PV) = ADScalar(1e4);            // threshold 10: scale 1 too small
    FlowLayoutFixture::slot(set, 1, L.DENSITY_TOT) = ADScalar(10.0);
    reservoir.blockCount = 2;
    tol.history.resize(13);
  }
  ResidualCheckResult check() { return checkFlowResiduals(tol, set, residual, scale, reservoir, &facilities, nullptr); }
};

}  // namespace

TEST_F(ResidualCheck, FlowCheckMeasuresEachKindAndFindsStationarySolves) {
  Statistics& stats = Statistics::instance();
  stats.newtonIterations = 0;
  Case c;
  FakeWell well;
  well.firstEquation = 6;
  well.equationCount = 2;
  c.facilities.wells = {&well};
  c.residual[0].val = 2e-5;
  c.residual[1].val = 2e-5;  // a tie: equation 0 is reported
  c.residual[3].val = 50.0;  // cell 1's balances do not count
  c.residual[5].val = 1e-5;  // its constraint does (scale 1 > 1e-6)
  c.residual[7].val = 1e-7;
  EXPECT_EQ(c.check(), CONVERGED);
  const ResidualHistoryEntry& e = c.tol.history[0];
  EXPECT_DOUBLE_EQ(e.transportMax, 2e-5);
  EXPECT_EQ(e.transportLocation, 0);
  EXPECT_DOUBLE_EQ(e.constraintMax, 1e-5);
  EXPECT_EQ(stats.locationFG[0], 1);
  EXPECT_EQ(stats.locationFG[1], 2);
  EXPECT_EQ(e.wellNumber, 0);
  EXPECT_EQ(e.wellEquation, 1);
  EXPECT_DOUBLE_EQ(stats.residualW, 1e-7);

  // Not converged at iteration 0: never stationary there.
  c.residual[1].val = 1.0;
  c.residual[7].val = 1.0;
  EXPECT_EQ(c.check(), NOT_CONVERGED);
  // Iteration 2 at the same place: the transport change of 0.5 % is small,
  // the facility change decides (2 % no, 1 % yes).
  struct Step {
    double well;
    ResidualCheckResult expected;
  };
  for (Step s : {Step{1.02, NOT_CONVERGED}, Step{1.01, STATIONARY}}) {
    stats.newtonIterations = 2;
    c.residual[1].val = 1.005;
    c.residual[7].val = s.well;
    EXPECT_EQ(c.check(), s.expected) << s.well;
  }
  // A transport maximum of 0 makes the relative test false.
  stats.newtonIterations = 0;
  c.residual[1].val = 0.0;
  c.residual[0].val = 0.0;
  EXPECT_EQ(c.check(), NOT_CONVERGED);
  stats.newtonIterations = 1;
  EXPECT_EQ(c.check(), NOT_CONVERGED);
  stats.newtonIterations = 0;
}

TEST_F(ResidualCheck, LargestScaledResidualPerCell) {
  Case c;
  c.residual[1].val = 0.5;
  c.residual[3].val = 50.0;  // ignored: scale below the mass threshold
  c.residual[5].val = 0.25;
  std::vector<double> out{9, 9, 9};
  maxScaledResidualPerCell(c.set, c.residual, c.scale, out);
  EXPECT_EQ(out, (std::vector<double>{0.5, 0.25}));
}

// One cell of four rows with one element and one equilibrium reaction. With
// no aqueous phase the transport and fugacity limits become 1, yet the
// transport residual must still be below eps_RHS (the second limit).
TEST_F(ResidualCheck, ReactiveCheckWithoutWaterKeepsTheTransportRequirement) {
  resetRun({{1}});
  PropertyLayout& L = propertyLayout();
  L.nElems = 1;
  L.neqr = 1;
  L.cellRowCount = 4;
  getGlobalData().control.formulation = 0;
  Statistics::instance().newtonIterations = 0;
  UnknownSet set = cells(1);
  slot(set, 0, L.PV) = ADScalar(1.0);
  slot(set, 0, L.DENSITY_TOT) = ADScalar(1.0);
  FakeReservoir reservoir;
  reservoir.blockCount = 1;
  ResidualTolerances tol;
  ADVector residual(4, ADScalar(0.0));
  std::vector<double> scale(4, 1.0);
  auto check = [&] { return checkReactiveResiduals(tol, set, residual, scale, reservoir, nullptr, nullptr); };
  residual[1].val = 0.5;  // counted as transport without water
  EXPECT_EQ(check(), NOT_CONVERGED);
  residual[1].val = 5e-5;
  EXPECT_EQ(check(), CONVERGED);
  // With water the second row is the equilibrium row, with its own limit.
  slot(set, 0, L.SAT + 1) = ADScalar(0.5);
  residual[1].val = 5e-4;
  const std::string log = captured([&] { EXPECT_EQ(check(), NOT_CONVERGED); });
  EXPECT_NE(log.find("maxEquilibriumResidual = "), std::string::npos) << log;
  EXPECT_NE(log.find("Xcp Water = "), std::string::npos) << log;
  EXPECT_DOUBLE_EQ(tol.history[0].equilibriumMax, 5e-4);
}
