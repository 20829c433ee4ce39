// The single-node well: derivatives of its sources and control row against
// finite differences, conservation of what it takes from the cells, the
// hydrostatic head in list order, surface rates, the limited BHP update,
// state save and restore.
#include <gtest/gtest.h>

#include <cmath>

#include "well_fixture.h"
#include "wells/WellStateRecord.h"

namespace {
// Residual entries as a function of one value (the BHP or a cell pressure),
// from the same mixture densities each time (they enter the head as values).
std::vector<double> residualAt(WellRig& rig, StdWell& w, ADScalar& x, double v,
                               const std::vector<double>& densities) {
  const double saved = x.val;
  x.val = v;
  for (size_t i = 0; i < densities.size(); ++i) w.mixtureDensities[i].val = densities[i];
  rig.assemble(0.5);
  std::vector<double> r;
  for (size_t k = 0; k < rig.residual.size(); ++k) r.push_back(rig.residual[k].val);
  x.val = saved;
  return r;
}

// Every residual entry's derivative against x's unknown, against central differences.
void checkDerivatives(WellRig& rig, StdWell& w, ADScalar& x, int64_t unknown) {
  std::vector<double> densities;
  for (const ADScalar& d : w.mixtureDensities) densities.push_back(d.val);
  const double h = 1e-5 * std::max(1.0, std::fabs(x.val));
  const std::vector<double> up = residualAt(rig, w, x, x.val + h, densities);
  const std::vector<double> down = residualAt(rig, w, x, x.val - h, densities);
  residualAt(rig, w, x, x.val, densities);
  for (size_t k = 0; k < rig.residual.size(); ++k) {
    const double fd = (up[k] - down[k]) / (2 * h);
    EXPECT_NEAR(rig.residual[k].derivative(unknown), fd, 1e-6 * std::max(1.0, std::fabs(fd))) << "entry " << k;
  }
}
}  // namespace

TEST(StdWell, ProducerDerivativesAgainstDifferences) {
  WellRig rig(3);
  rig.setCell(0, 210.0);
  rig.setCell(1, 205.0, 0.8, 0.4);
  rig.setCell(2, 215.0);
  StdWell& w = rig.addWell("P1", -1, {2, 0, 1}, {1020.0, 1000.0, 1010.0},
                           {rateControl(kOilRate, 10, 50), rateControl(kBhpControl, 10, 50, kOilRate), shutControl()},
                           1000.0);
  rig.start();
  checkDerivatives(rig, w, w.getBHP(), w.firstUnknown);
  checkDerivatives(rig, w, rig.row(1)[propertyLayout().PRES], 2);
}

// The injector's streams are flashed in the well: the chain through the flash.
TEST(StdWell, InjectorDerivativesAgainstDifferences) {
  WellRig rig(2);
  StdWell& w = rig.addWell("I1", 1, {0, 1}, {1000.0, 1015.0},
                           {rateControl(kGasRate, -40, 400), rateControl(kBhpControl, -40, 400, kGasRate), shutControl()},
                           990.0);
  rig.start();
  EXPECT_LT(w.totalMolarRate.val, 0.0);
  checkDerivatives(rig, w, w.getBHP(), w.firstUnknown);
  checkDerivatives(rig, w, rig.row(1)[propertyLayout().PRES], 2);
}

// What the cells lose is what the well takes: the component sources sum to dt x the total molar rate.
TEST(StdWell, SourcesConserveTheWellsMolarRate) {
  WellRig rig(3);
  StdWell& w = rig.addWell("P1", -1, {0, 2}, {1000.0, 1003.0}, {rateControl(kBhpControl, 0, 120, -1), shutControl()});
  rig.start();
  const double dt = 2.5;
  rig.assemble(dt);
  double cells = 0.0;
  for (int k = 0; k < rig.reservoir.valueCount; ++k) cells += rig.residual[static_cast<size_t>(k)].val;
  EXPECT_NEAR(cells, -dt * w.totalMolarRate.val, 1e-9 * std::fabs(w.totalMolarRate.val));
  EXPECT_GT(w.totalMolarRate.val, 0.0);
  // Component c goes to the cell row the reservoir gives it.
  EXPECT_NEAR(rig.residual[0].val, -dt * w.perforationComponentRates[0].val, 1e-12);
  getGlobalData().statusSet.componentOrder = {1, 0};
  w.setup(w.firstNodeRow, 0, &rig.unknowns, nullptr, nullptr, rig.source, true);
  rig.assemble(dt);
  EXPECT_NEAR(rig.residual[1].val, -dt * w.perforationComponentRates[0].val, 1e-12);
  EXPECT_NEAR(rig.residual[0].val, -dt * w.perforationComponentRates[1].val, 1e-12);
}

// Intervals in list order away from the reference perforation, each with the
// density of its end nearer the reference; perforations are not sorted by depth.
TEST(StdWell, HydrostaticHeadInListOrder) {
  WellRig rig(4);
  StdWell& w = rig.addWell("P1", -1, {0, 1, 2, 3}, {1010.0, 1000.0, 1020.0, 1050.0},
                           {rateControl(kBhpControl, 0, 120, -1), shutControl()}, 1000.0);
  rig.start();
  ASSERT_EQ(w.referencePerforation, 1);
  captureLog([&] { w.updateProperties(); });
  const int P = propertyLayout().PRES;
  const double g = w.fluid->grav;
  auto p = [&](int i) { return w.streamRow(i)[P].val; };
  auto rho = [&](int i) { return w.mixtureDensities[static_cast<size_t>(i)].val; };
  EXPECT_DOUBLE_EQ(p(1), w.getBHP().val);
  EXPECT_NEAR(p(0) - p(1), rho(1) * 10 * g, 1e-12);
  EXPECT_NEAR(p(2) - p(1), rho(1) * 20 * g, 1e-12);
  EXPECT_NEAR(p(3) - p(2), rho(2) * 30 * g, 1e-12);
  EXPECT_GT(rho(1), 1.0);
}

TEST(StdWell, ReferencePerforation) {
  WellRig rig(2);
  StdWell& tie = rig.addWell("A", -1, {0, 1}, {1005.0, 995.0}, {rateControl(kBhpControl, 0, 120, -1), shutControl()},
                             1000.0);
  StdWell& one = rig.addWell("B", -1, {1}, {1040.0}, {rateControl(kBhpControl, 0, 120, -1), shutControl()}, 1000.0);
  rig.start();
  EXPECT_EQ(tie.referencePerforation, 0);  // equal distance: the first in the list
  // One perforation: the BHP plus the head down to it.
  EXPECT_NEAR(one.streamRow(0)[propertyLayout().PRES].val,
              one.getBHP().val + 40 * one.fluid->grav * one.mixtureDensities[0].val, 1e-6);
}

// With surface rates, a producer without flow is flashed at equal mole fractions.
TEST(StdWell, SurfaceRates) {
  WellRig rig(1);
  getGlobalData().wells.wellRateUseSTC = true;
  StdWell& w = rig.addWell("P1", -1, {0}, {1000.0}, {rateControl(kBhpControl, 0, 120, -1), shutControl()});
  rig.start();
  const PropertyLayout& L = propertyLayout();
  ASSERT_GT(w.totalMolarRate.val, 0.0);
  // phase rate = NU x total molar rate / molar density at surface pressure
  for (int p = 0; p < 2; ++p) {
    const FakeFluid f;
    EXPECT_NEAR(w.wellPhaseRates[static_cast<size_t>(p)].val,
                f.nu[p] * w.totalMolarRate.val / (f.a[p] + f.b[p] * 1.0), 1e-9);
  }
  EXPECT_NEAR(w.surfaceRow[static_cast<size_t>(L.ZC)].val + w.surfaceRow[static_cast<size_t>(L.ZC + 1)].val, 1.0,
              1e-12);
  rig.setCell(0, 200.0, 0.0, 0.0);  // no mobility: no flow
  w.updateProperties();
  EXPECT_EQ(w.totalMolarRate.val, 0.0);
  EXPECT_DOUBLE_EQ(w.surfaceRow[static_cast<size_t>(L.ZC)].val, 0.5);
  EXPECT_DOUBLE_EQ(w.surfaceRow[static_cast<size_t>(L.ZC + 1)].val, 0.5);
  getGlobalData().wells.wellRateUseSTC = false;
}

TEST(StdWell, LimitedNewtonUpdate) {
  WellRig rig(1);
  StdWell& p = rig.addWell("P1", -1, {0}, {1000.0},
                           {rateControl(kOilRate, 10, 50), rateControl(kBhpControl, 10, 50, kOilRate), shutControl()});
  StdWell& i = rig.addWell("I1", 1, {0}, {1000.0},
                           {rateControl(kGasRate, -10, 300), rateControl(kBhpControl, -10, 300, kGasRate), shutControl()});
  rig.start();
  std::vector<double> dx(rig.residual.size(), 0.0);
  struct Case {
    const char* what;
    StdWell* well;
    double bhp, delta, expected;
  } cases[] = {
      {"producer at its limit stops at 0.9 x limit", &p, 50.0, 20.0, 45.0},
      {"producer below its limit takes the plain step", &p, 49.99, 20.0, 29.99},
      {"producer step within 0.1 x limit", &p, 50.0, 4.0, 46.0},
      // Past its limit, a step to a negative BHP waits at 0.9 x limit, or where the well is when lower.
      {"producer past its limit, step to below 0", &p, 49.0, 60.0, 45.0},
      {"producer below 0.9 x limit, step to below 0", &p, 10.0, 30.0, 10.0},
      {"injector at its limit stops at 1.1 x limit", &i, 300.0, -80.0, 330.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.well->getBHP().val = c.bhp;
    dx[static_cast<size_t>(c.well->firstUnknown)] = c.delta;
    EXPECT_EQ(c.well->applyNewtonUpdate(dx.data()), 0);
    EXPECT_NEAR(c.well->getBHP().val, c.expected, 1e-12);
    dx[static_cast<size_t>(c.well->firstUnknown)] = 0.0;
  }
  // An injector's step to a negative BHP fails the update with the message.
  i.getBHP().val = 10.0;
  dx[static_cast<size_t>(i.firstUnknown)] = 30.0;
  int r = 0;
  const std::string log = captureLog([&] { r = i.applyNewtonUpdate(dx.data()); });
  EXPECT_EQ(r, -1);
  EXPECT_EQ(log, "Well: I1, BHP = -20\n");
  dx[static_cast<size_t>(i.firstUnknown)] = 0.0;
  // Under BHP control the BHP never moves.
  captureLog([&] { p.setControl(1, false); });
  EXPECT_EQ(p.applyNewtonUpdate(dx.data()), 0);
  EXPECT_DOUBLE_EQ(p.getBHP().val, 50.0);
}

TEST(StdWell, SaveAndRestore) {
  WellRig rig(2);
  StdWell& w = rig.addWell("P1", -1, {0, 1}, {1000.0, 1010.0},
                           {rateControl(kOilRate, 10, 50), rateControl(kBhpControl, 10, 50, kOilRate), shutControl()});
  rig.start();
  WellStateRecord r;
  w.saveState(r);
  const int P = propertyLayout().PRES;
  ASSERT_EQ(r.vPressures.size(), 3u);
  EXPECT_EQ(r.vPressures[0], w.getBHP().val);
  EXPECT_EQ(r.vPressures[2], w.streamRow(1)[P].val);
  EXPECT_EQ(r.vZ.size(), 4u);
  EXPECT_EQ(r.vPhaseRates.size(), 4u);
  EXPECT_EQ(r.vIntData, (std::vector<int>{-1, 2, 0, kOilRate}));
  EXPECT_EQ(r.vDoubleData.size(), 6u);  // A, B and the surface K-values
  const double bhp = w.getBHP().val, stream = w.streamRow(1)[P].val, rho = w.mixtureDensities[1].val;
  const double rate = w.perforationPhaseRates[1].val;
  w.getBHP().val = 1.0;
  w.streamRow(1)[P] = 2.0;
  w.mixtureDensities[1] = 3.0;
  w.perforationPhaseRates[1] = 4.0;
  captureLog([&] { w.setControl(1, false); });
  const std::string log = captureLog([&] { w.restoreState(r, false); });
  EXPECT_EQ(log, "Well P1 switched to ORAT control at 10.0 (BHP constraint at    50.0)\n");
  EXPECT_EQ(w.getBHP().val, bhp);
  EXPECT_EQ(w.streamRow(1)[P].val, stream);
  EXPECT_EQ(w.mixtureDensities[1].val, rho);
  EXPECT_EQ(w.perforationPhaseRates[1].val, rate);
  EXPECT_FALSE(w.getBHP().derivs.empty());  // values only: the unknown keeps its seed
}

// With the keep-state flag (restart) the set-up makes no initial BHP and updates nothing.
TEST(StdWell, KeepStateSetupLeavesTheWell) {
  WellRig rig(1);
  StdWell& w = rig.addWell("P1", -1, {0}, {1000.0},
                           {rateControl(kOilRate, 10, 50), rateControl(kBhpControl, 10, 50, kOilRate), shutControl()});
  rig.facilities = std::make_unique<FacilityManager>(getGlobalData().wellObjects, &rig.reservoir, &rig.source);
  rig.row(1)[propertyLayout().PRES] = 77.0;
  rig.facilities->setupWells(&rig.unknowns, nullptr, nullptr, true);
  EXPECT_EQ(w.getBHP().val, 77.0);
  EXPECT_EQ(w.totalMolarRate.val, 0.0);
}

TEST(StdWell, HeaterWarmsCellsBelowItsSetPoint) {
  WellRig rig(2);
  getGlobalData().control.thermal = true;
  rig.reservoir.valuesPerBlock = rig.reservoir.primaryPerBlock = 3;  // two components and the energy
  WellControl c = rateControl(kBhpControl, 0, 120, -1);
  c.heaterOn = true;
  c.heaterCoefficient = 2.0;
  c.heaterSetPoint = 360.0;
  StdWell& w = rig.addWell("P1", -1, {0, 1}, {1000.0, 1000.0}, {c, shutControl()});
  rig.start();
  rig.row(1)[propertyLayout().TEMP] = 370.0;  // above the set point: no heat
  rig.assemble(0.5);
  ADVector heated = rig.residual;
  for (size_t k = 0; k < rig.residual.size(); ++k) rig.residual[k] = 0.0;
  w.assemble(rig.residual, rig.scale, 0.5);
  EXPECT_NEAR(heated[2].val - rig.residual[2].val, 0.5 * 2.0 * (360.0 - 350.0), 1e-12);
  EXPECT_DOUBLE_EQ(heated[5].val, rig.residual[5].val);
  getGlobalData().control.thermal = false;
}

// A shut producer open to a high-pressure layer and a low one: it took the
// one cell's fluid in and put the other cell's own fluid out, so a closed
// reservoir lost oil with no well producing. What leaves the wellbore is the
// mixture that entered it: at the BHP where the shut well's net rate is zero,
// every component's net rate is zero to round-off.
TEST(StdWell, CrossflowOfAShutWellConservesEveryComponent) {
  for (const int sign : {-1, 1}) {
    SCOPED_TRACE(sign == -1 ? "producer" : "injector");
    WellRig rig(2);
    rig.setCell(0, 210.0, 0.9, 0.3);  // gas-rich and high: flows into the well
    rig.setCell(1, 190.0, 0.2, 1.0);  // takes the wellbore's fluid
    const PropertyLayout& L = propertyLayout();
    for (int p = 0; p < 2; ++p) {
      rig.row(1)[L.xcp(p, 0)] = p == 0 ? 0.6 : 0.05;
      rig.row(1)[L.xcp(p, 1)] = p == 0 ? 0.4 : 0.95;
    }
    StdWell& w = rig.addWell("W", sign, {0, 1}, {1000.0, 1004.0}, {shutControl()}, 1000.0);
    rig.start(200.0);
    // The BHP of zero net rate, by secant steps.
    auto net = [&](double bhp) {
      w.getBHP().val = bhp;
      captureLog([&] { w.updateProperties(); });
      return w.totalMolarRate.val;
    };
    double a = 195.0, b = 205.0, fa = net(a), fb = net(b);
    for (int it = 0; it < 60 && std::fabs(fb) > 1e-11 && fb != fa; ++it) {
      const double c = b - fb * (b - a) / (fb - fa);
      a = b;
      fa = fb;
      b = c;
      fb = net(c);
    }
    ASSERT_LT(std::fabs(fb), 1e-10);
    double gross = 0.0;
    for (int c = 0; c < 2; ++c) {
      const double in = w.perforationComponentRates[static_cast<size_t>(c)].val;
      const double out = w.perforationComponentRates[static_cast<size_t>(2 + c)].val;
      gross += std::fabs(in);
      EXPECT_GT(in, 0.0);
      EXPECT_LT(out, 0.0);
      EXPECT_NEAR(in + out, 0.0, 1e-12 * std::max(1.0, std::fabs(in))) << "component " << c;
    }
    EXPECT_GT(gross, 1.0);
  }
}

// A producer and an injector at a BHP between their layers' pressures: the
// fluid that leaves the wellbore is the mixture of what enters it, so the rows
// of a cell the well flows into depend on the other perforated cells. The
// whole Jacobian of the cells' rows, the residual's own derivatives plus the
// cross rows that the block system holds as couplings, against central
// differences in every cell's pressure and the BHP.
TEST(StdWell, CrossflowDerivativesAgainstDifferences) {
  const PropertyLayout& L = propertyLayout();
  for (const int sign : {-1, 1}) {
    SCOPED_TRACE(sign == -1 ? "producer" : "injector");
    WellRig rig(3);
    rig.setCell(0, 215.0, 0.9, 0.3);
    rig.setCell(1, 185.0, 0.2, 1.0);  // the well flows into this one
    rig.setCell(2, 208.0, 0.5, 0.8);
    for (int p = 0; p < 2; ++p) {
      rig.row(2)[L.xcp(p, 0)] = p == 0 ? 0.7 : 0.1;
      rig.row(2)[L.xcp(p, 1)] = p == 0 ? 0.3 : 0.9;
    }
    StdWell& w = rig.addWell("W", sign, {0, 1, 2}, {1000.0, 1004.0, 1008.0},
                             {rateControl(kBhpControl, 0, 200, -1), shutControl()}, 1000.0);
    rig.start(200.0);
    captureLog([&] { rig.assemble(0.5); });
    ASSERT_TRUE(w.blockLists.crossActive);
    std::vector<double> densities;
    for (const ADScalar& d : w.mixtureDensities) densities.push_back(d.val);
    const size_t stride = static_cast<size_t>(rig.reservoir.valuesPerBlock);
    auto jacobian = [&](size_t k, int64_t unknown) {
      double d = rig.residual[k].derivative(unknown);
      // Perforation i is in cell i.
      if (k < 3 * stride) d += w.blockLists.crossRows[k].derivative(unknown);
      return d;
    };
    double largestCross = 0.0;
    for (int u = 0; u < 4; ++u) {
      ADScalar& x = u < 3 ? rig.row(u)[L.PRES] : w.getBHP();
      const int64_t unknown = u < 3 ? static_cast<int64_t>(stride) * u : w.firstUnknown;
      const double h = 1e-5 * x.val;
      std::vector<double> up, down;
      captureLog([&] {
        up = residualAt(rig, w, x, x.val + h, densities);
        down = residualAt(rig, w, x, x.val - h, densities);
        residualAt(rig, w, x, x.val, densities);
      });
      for (size_t k = 0; k < rig.residual.size(); ++k) {
        const double fd = (up[k] - down[k]) / (2 * h);
        EXPECT_NEAR(jacobian(k, unknown), fd, 1e-6 * std::max(1.0, std::fabs(fd))) << "entry " << k << ", unknown " << u;
        if (u < 3 && k / stride != static_cast<size_t>(u) && k < 3 * stride) largestCross = std::max(largestCross, std::fabs(fd));
      }
    }
    EXPECT_GT(largestCross, 1e-3);  // the cells are coupled through the wellbore
  }
}

// The BHP defined 100 m above the perforations. Densities that followed the
// iterate tied each perforation's source to the other perforated cells'
// unknowns, a coupling the block system drops: Newton then crawled, the more
// the farther the reference depth. The column is taken once a step and held.
TEST(StdWell, FarReferenceDepthColumnHeldThroughTheStep) {
  WellRig rig(2);
  rig.setCell(0, 210.0);
  rig.setCell(1, 215.0, 0.8, 0.4);
  StdWell& w = rig.addWell("P1", -1, {0, 1}, {1000.0, 1010.0},
                           {rateControl(kOilRate, 10, 50), rateControl(kBhpControl, 10, 50, kOilRate), shutControl()},
                           900.0);
  rig.start();
  const PropertyLayout& L = propertyLayout();
  const double g = w.fluid->grav;
  auto head = [&] { return w.streamRow(0)[L.PRES].val - w.getBHP().val; };
  const double before = head();
  EXPECT_NEAR(before, w.mixtureDensities[0].val * 100.0 * g, 1e-12);

  // Within the step the mixture at the reference perforation changes and
  // depends on its cell's unknowns: the column stays.
  rig.setCell(0, 212.0, 0.2, 1.2);
  seedUnknown(rig.row(0)[L.MOBILITY], 0);
  captureLog([&] { rig.assemble(); });
  EXPECT_NEAR(head(), before, 1e-12);
  for (int cell = 0; cell < 2; ++cell)
    for (int k = 0; k < 2; ++k) {
      const ADScalar& r = rig.residual[w.cellEquation(cell, k)];
      EXPECT_EQ(r.derivative(2 * (1 - cell)), 0.0) << "cell " << cell << " row " << k << " against the other cell";
      EXPECT_NE(r.derivative(2 * cell), 0.0) << "cell " << cell << " row " << k;
    }

  // The next step takes the column of the state it starts from.
  rig.facilities->saveStates();
  captureLog([&] { w.updateProperties(); });
  EXPECT_NE(head(), before);
  EXPECT_NEAR(head(), w.mixtureDensities[0].val * 100.0 * g, 1e-12);
}
