// Control choice and switching, the switch reports word for word, the
// secondary-constraint test, the control equation and the economic limits.
#include <gtest/gtest.h>

#include "core/Statistics.h"
#include "well_fixture.h"

namespace {
// A producer of one perforation in cell 0: ORAT 100 with BHP limit 50, BHP 50 with ORAT 100, shut.
StdWell& oratProducer(WellRig& rig) {
  StdWell& w = rig.addWell("P1", -1, {0}, {1000.0},
                           {rateControl(kOilRate, 100, 50), rateControl(kBhpControl, 100, 50, kOilRate), shutControl()});
  rig.start();
  return w;
}

// Linear oil rate of the producer: rate = a BHP + b.
void setOilModel(Well& w, double a, double b) {
  w.rateA = {0.0, a};
  w.rateB = {0.0, b};
}
}  // namespace

TEST(WellControl, SwitchReportsWordForWord) {
  WellRig rig(1);
  StdWell& w = oratProducer(rig);
  setOilModel(w, -1.0, 120.0);  // ORAT 100 needs BHP 20, below the limit 50
  std::string log = captureLog([&] { w.checkControl(); });
  EXPECT_EQ(log, "Well P1 switched to BHP at    50.0 (ORAT constraint at     100.0)\n");
  EXPECT_DOUBLE_EQ(w.getBHP().val, 50.0);  // BHP control sets the unknown's value
  setOilModel(w, -1.0, 300.0);
  log = captureLog([&] { w.checkControl(); });
  EXPECT_EQ(log, "Well P1 switched to ORAT control at 100.0 (BHP constraint at    50.0)\n");
}

// The injector of the closed box went shut on an iterate that left neither
// its rate nor its BHP selectable, and the shut control converged. An iterate
// now keeps the control in force; only a converged state that breaks the
// constraint moves the well: to the control the constraint names, and to the
// shut control once the well does not flow at its BHP limit.
TEST(WellControl, NothingSelectableShutsOnlyAConvergedWell) {
  WellRig rig(1);
  rig.setCell(0, 40.0);  // below the BHP limit: no perforation would flow at 50
  StdWell& w = oratProducer(rig);
  setOilModel(w, -1.0, 120.0);
  EXPECT_EQ(captureLog([&] { w.checkControl(); }), "");
  EXPECT_EQ(w.control().type, kOilRate);
  // Converged below the BHP limit: the BHP control, then (no flow at 50) shut.
  EXPECT_FALSE(w.isConstraintSatisfied());
  EXPECT_EQ(captureLog([&] { w.checkControl(); }), "Well P1 switched to BHP at    50.0 (ORAT constraint at     100.0)\n");
  w.wellFlowing = false;
  EXPECT_FALSE(w.isConstraintSatisfied());
  EXPECT_EQ(captureLog([&] { w.checkControl(); }),
            "Well P1 switched to shut-down mode since no proper control can be used\n");
  EXPECT_EQ(w.control().type, kShutControl);
  EXPECT_TRUE(w.isConstraintSatisfied());  // the shut control has nothing to satisfy
}

// Rate and BHP taking turns: a switch and its undo as the counter's damping
// allows them (iterations 1 and 2), then no further switch by an iterate in
// that step (the damping let the well switch again in iteration 6: on the
// field deck a producer at its BHP floor went rate, BHP, rate, BHP and failed
// the step), and nothing held back for it; a converged state that breaks the
// constraint still moves the well. The step's history is logged with the
// accepted step, and the save resets the damping.
TEST(WellControl, OneUndoThenIteratesNoLongerSwitch) {
  WellRig rig(1);
  StdWell& w = oratProducer(rig);
  Statistics::instance().residualTR = 0.1;  // the cells within their content
  std::vector<int> taken;
  for (int it = 1; it <= 6; ++it) {
    const bool wantBhp = w.control().type == kOilRate;
    setOilModel(w, -1.0, wantBhp ? 120.0 : 300.0);
    captureLog([&] { w.checkControl(); });
    taken.push_back(w.control().type);
    if (it > 2) {
      EXPECT_TRUE(w.isConstraintSatisfied());  // no switch held back
    }
  }
  EXPECT_EQ(taken, (std::vector<int>{kBhpControl, kOilRate, kOilRate, kOilRate, kOilRate, kOilRate}));
  // Converged with the BHP below its limit: the BHP control.
  w.getBHP().val = 40.0;
  EXPECT_FALSE(w.isConstraintSatisfied());
  captureLog([&] { w.checkControl(); });
  EXPECT_EQ(w.control().type, kBhpControl);
  WellStateRecord r;
  EXPECT_EQ(captureLog([&] { w.saveState(r); }), "Well P1 controls in this step: ORAT -> BHP -> ORAT -> BHP\n");
  EXPECT_EQ(w.switchCounter, 0);
  EXPECT_EQ(captureLog([&] { w.saveState(r); }), "");  // a new step, no switches yet
}

// An iterate whose cells are out of balance by more than their content (the
// last check's scaled residual at 1 or above) does not undo a switch of the
// step that a better balanced iterate made; it may undo one made from a worse
// iterate, any iterate may once the residual is below 1, and a converged
// state that breaks the constraint moves the well whatever the residual.
TEST(WellControl, UndoWaitsForBalancedCells) {
  struct Case {
    double atSwitch, atUndo;
    int afterUndo;  // control after the iterate that asks for the undo
  };
  for (const Case c : {Case{0.2, 1.2, kBhpControl}, Case{0.2, 1.0, kBhpControl}, Case{0.2, 0.9, kOilRate},
                       Case{20.0, 5.0, kOilRate}}) {
    SCOPED_TRACE(testing::Message() << c.atSwitch << " then " << c.atUndo);
    WellRig rig(1);
    StdWell& w = oratProducer(rig);
    Statistics::instance().residualTR = c.atSwitch;
    setOilModel(w, -1.0, 120.0);  // ORAT 100 needs BHP 20, below the limit 50
    captureLog([&] { w.checkControl(); });
    ASSERT_EQ(w.control().type, kBhpControl);  // a first switch is not an undo
    Statistics::instance().residualTR = c.atUndo;
    setOilModel(w, -1.0, 300.0);
    captureLog([&] { w.checkControl(); });
    EXPECT_EQ(w.control().type, c.afterUndo);
    EXPECT_TRUE(w.isConstraintSatisfied() || c.afterUndo == kOilRate);  // nothing held back
  }
  // Converged at the BHP limit with more oil than the target: the rate
  // control, also while the residual reads large.
  WellRig rig(1);
  StdWell& w = oratProducer(rig);
  Statistics::instance().residualTR = 0.2;
  setOilModel(w, -1.0, 120.0);
  captureLog([&] { w.checkControl(); });
  Statistics::instance().residualTR = 5.0;
  w.wellPhaseRates[1] = 150.0;
  EXPECT_FALSE(w.isConstraintSatisfied());
  captureLog([&] { w.checkControl(); });
  EXPECT_EQ(w.control().type, kOilRate);
  Statistics::instance().residualTR = 0.0;
}

TEST(WellControl, ZeroTotalRateKeepsTheCurrentBhp) {
  WellRig rig(1);
  StdWell& w = oratProducer(rig);
  w.totalMolarRate = 0.0;
  w.computeRateCoefficients();
  EXPECT_EQ(w.rateA, (std::vector<double>{0.0, 0.0}));
  EXPECT_EQ(w.rateB, (std::vector<double>{0.0, 0.0}));
  // BHP needed = current BHP: selectable exactly when that BHP is above the limit.
  w.getBHP().val = 60.0;
  captureLog([&] { w.checkControl(); });
  EXPECT_EQ(w.control().type, kOilRate);
  w.getBHP().val = 40.0;
  captureLog([&] { w.checkControl(); });
  EXPECT_EQ(w.control().type, kBhpControl);
}

// A BHP control with a rate constraint stays selectable only while the rate at
// the limit is within the constraint.
TEST(WellControl, BhpControlWithRateConstraint) {
  WellRig rig(1);
  StdWell& w = rig.addWell("P1", -1, {0}, {1000.0},
                           {rateControl(kBhpControl, 100, 50, kLiquidRate), rateControl(kLiquidRate, 100, 50),
                            shutControl()});
  rig.start();
  setOilModel(w, -1.0, 150.0);  // 100 at the limit: within 100 + 1e-8
  captureLog([&] { w.checkControl(); });
  EXPECT_EQ(w.control().type, kBhpControl);
  setOilModel(w, -1.0, 150.001);
  captureLog([&] { w.checkControl(); });
  EXPECT_EQ(w.control().type, kLiquidRate);
}

TEST(WellControl, InverseFlowWithoutCrossflowCarriesNoRate) {
  WellRig rig(2);
  rig.setCell(0, 100.0);
  rig.setCell(1, 110.0);
  StdWell& w = rig.addWell("P1", -1, {0, 1}, {1000.0, 1000.0}, {rateControl(kBhpControl, 0, 150, -1), shutControl()});
  w.crossflowAllowed = false;
  std::string log = captureLog([&] { rig.start(); });
  EXPECT_NE(log.find("-- Inverse flow in P1 well at 0 perforation with Dp =  -5"), std::string::npos) << log;
  EXPECT_NE(log.find("-- Inverse flow in P1 well at 1 perforation with Dp =  -4"), std::string::npos);
  EXPECT_FALSE(w.wellFlowing);
  for (size_t k = 0; k < w.perforationPhaseRates.size(); ++k) EXPECT_EQ(w.perforationPhaseRates[k].val, 0.0);
  EXPECT_FALSE(w.isConstraintSatisfied());
  w.crossflowAllowed = true;  // with cross-flow the cells take the well's fluid
  captureLog([&] { w.updateProperties(); });
  EXPECT_LT(w.perforationPhaseRates[0].val, 0.0);
}

TEST(WellControl, ControlEquationByControl) {
  WellRig rig(1);
  StdWell& w = oratProducer(rig);
  rig.assemble();
  const size_t row = static_cast<size_t>(w.firstEquation);
  EXPECT_NEAR(rig.residual[row].val, w.wellPhaseRates[1].val - 100.0, 1e-12);
  EXPECT_DOUBLE_EQ(rig.scale[row], 1.0);  // 0.01 x |target|
  EXPECT_NE(rig.residual[row].derivative(w.firstUnknown), 0.0);

  rig.setCell(0, 200.0, 0.5, 0.0);  // the oil phase stops flowing
  std::string log = captureLog([&] { rig.assemble(); });
  EXPECT_EQ(log, "Well P1: controlled phase disappeared, switch to BHP control.\n");
  EXPECT_NEAR(rig.residual[row].val, w.getBHP().val - (50.0 - 2e-8), 1e-12);
  EXPECT_DOUBLE_EQ(rig.scale[row], 50.0);
  EXPECT_EQ(w.control().type, kOilRate);  // the next control choice switches

  captureLog([&] { w.setControl(2, true); });
  rig.assemble();
  EXPECT_NEAR(rig.residual[row].val, w.totalMolarRate.val, 1e-12);  // shut: total molar rate to zero
  EXPECT_DOUBLE_EQ(rig.scale[row], 1.0);
}

TEST(WellEconomicLimits, FirstViolationIsReported) {
  WellRig rig(1);
  StdWell& w = oratProducer(rig);
  WellSpec& s = getGlobalData().wells.wellSpecs["P1"];
  setWellSpecDefaults(s);
  gasPhaseIndex = -1, waterPhaseIndex = 0, oilPhaseIndex = 1;  // read the two phases as water and oil
  struct Case {
    const char* what;
    double water, oil, minOil, maxCut;
    std::string line;
  } cases[] = {
      {"water cut 0.6 above 0.5", 60, 40, -1e308, 0.5, "WECON: Maximum water cut in well P1 = 0.6\n"},
      {"no rates: no water-cut violation", 0, 0, -1e308, 0.5, ""},
      {"no rates below a minimum oil rate", 0, 0, 1.0, 1e308, "WECON: Minimum oil rate in well P1 = 0\n"},
      {"negative producer rates count as 0", -20, 40, -1e308, 0.1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    s.minOilRate = c.minOil;
    s.maxWaterCut = c.maxCut;
    w.rateA = {0.0, 0.0};
    w.rateB = {c.water, c.oil};
    bool ok = true;
    const std::string log = captureLog([&] { ok = w.checkEconomicLimits(); });
    EXPECT_EQ(log, c.line);
    EXPECT_EQ(ok, c.line.empty());
  }
  gasPhaseIndex = 0, waterPhaseIndex = -1, oilPhaseIndex = 1;
}

TEST(WellEconomicLimits, InjectorWithShortStreamReadsWhatItHolds) {
  WellRig rig(1);
  rig.addWell("I1", 1, {0}, {1000.0}, {rateControl(kBhpControl, 0, 300, -1), shutControl()});
  rig.start(250.0);
  Well& w = *getGlobalData().wellObjects[0];
  WellSpec& s = getGlobalData().wells.wellSpecs["I1"];
  setWellSpecDefaults(s);
  s.minGasRate = 40.0;  // the minimum injection rate
  s.Z_inj = {1.0};      // one entry for two phases: the second counts as 0
  w.rateA = {0.0, 0.0};
  w.rateB = {-30.0, -500.0};
  bool ok = true;
  std::string log = captureLog([&] { ok = w.checkEconomicLimits(); });
  EXPECT_FALSE(ok);
  EXPECT_EQ(log, "WECONINJ: Minimum injection rate in well I1 = -30\n");
  w.rateB = {60.0, 0.0};  // positive injector rates count as 0
  log = captureLog([&] { ok = w.checkEconomicLimits(); });
  EXPECT_FALSE(ok);
}

// A STOP well whose limits fail falls through to its shut control.
TEST(WellEconomicLimits, StopWellTakesItsShutControl) {
  WellRig rig(1);
  StdWell& w = oratProducer(rig);
  WellSpec& s = getGlobalData().wells.wellSpecs["P1"];
  setWellSpecDefaults(s);
  s.limitsGiven = true;
  s.shutInstruction = 2;
  s.minOilRate = 1000.0;
  setOilModel(w, -1.0, 300.0);
  captureLog([&] { w.checkControl(); });
  EXPECT_EQ(w.control().type, kShutControl);
}
