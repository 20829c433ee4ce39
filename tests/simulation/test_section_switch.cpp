/*
 * Checks how a run moves between its input sections: cutting one in two at a new time, merging the
 * settings a section gives, switching cells on or off, and closing a well that breaks its limits.
 * Everything works on the one global GlobalData, so each test first calls resetRun with a list of
 * time steps per section. Some tests then set currentSectionIndex by hand to try one part of the
 * switch alone; others go through advanceInputSection or checkWellControlSwitch.
 */
#include <gtest/gtest.h>

#include "core/Logger.h"
#include "fakes.h"
#include "simulation/SectionSwitch.h"
#include "support/test_support.h"
#include "wells/FacilityManager.h"
#include "wells/Well.h"

TEST(SectionSwitch, InsertTimePointSplitsTheCurrentSection) {
  struct Case {
    double x;
    bool split;
    std::vector<double> a, b;
  };
  // x counts from the section's start at time 4. 15 falls inside the second step, so 20 is cut
  // into 5 and 15; 10 lies between two steps and cuts neither; 30 is the section's end and 45 lies
  // beyond it, so nothing is split.
  for (const Case& c : std::vector<Case>{{15, true, {10, 5}, {15}},
                                          {10, true, {10}, {20}},
                                          {30, false, {10, 20}, {}},
                                          {45, false, {10, 20}, {}}}) {
    resetRun({{4}, {10, 20}});
    GlobalData& g = getGlobalData();
    g.currentSectionIndex = 1;
    // Setting the index alone merges nothing, so the current steps are filled in by hand.
    g.control.tstep = {10, 20};
    EXPECT_EQ(insertTimePoint(g, 4 + c.x), c.split) << c.x;
    EXPECT_EQ(g.control.tstep, c.a) << c.x;
    if (c.split) {
      ASSERT_EQ(g.inputSections.size(), 3u);
      EXPECT_EQ(g.inputSections[2]->control.tstep, c.b);
      EXPECT_DOUBLE_EQ(g.inputSections[1]->control.tstepSum + g.inputSections[2]->control.tstepSum, 30.0);
    }
  }
}

TEST(SectionSwitch, MergesOnlyWhatTheSectionGave) {
  resetRun({{1}, {1}, {1}});
  GlobalData& g = getGlobalData();
  InputSection& s1 = *g.inputSections[1];
  // This flag lets the nonlinear settings through: eps_RHS also reaches eps_well, and dp_max
  // reaches facility_dp_max. It does not cover implicitScheme, which stays at 4.
  s1.control.nonlinearGiven = true;
  s1.control.eps_RHS = 1e-3;
  s1.control.dp_max = 7;
  s1.control.dt_min_tolerable = 0.5;  // TERMINATION without TUNING: not taken
  s1.control.implicitScheme = 1;
  s1.control.outputGiven = true;
  s1.control.outputFormat = g.control.outputFormat;
  s1.control.outputPrefix = g.control.outputPrefix;
  s1.wells.wellSpecs["LATE"].name = "LATE";  // declared only later: ignored
  EXPECT_FALSE(advanceInputSection(g));  // same format and prefix: no reopening
  EXPECT_EQ(g.control.eps_well, 1e-3);
  EXPECT_EQ(g.control.facility_dp_max, 7);
  EXPECT_EQ(g.control.dt_min_tolerable, 0.0);
  EXPECT_EQ(g.control.implicitScheme, 4);
  EXPECT_TRUE(g.wells.wellSpecs.empty());
  InputSection& s2 = *g.inputSections[2];
  s2.control.tuningGiven = true;
  s2.control.dt_init = 3;
  // The tuning values are taken together: 5 gives way to the section's own minStepHits, although
  // the section changed only dt_init.
  g.control.minStepHits = 5;
  advanceInputSection(g);
  EXPECT_EQ(g.control.dt_init, 3);
  EXPECT_EQ(g.control.minStepHits, s2.control.minStepHits);
  // Two advances have reached the last of the three sections, so a third has nowhere to go.
  EXPECT_FATAL(advanceInputSection(g), 1, "Inconsistency in timestep treatment. Exit...");
}

TEST(SectionSwitch, NewActnumIsIgnoredWithoutTheActiveWindow) {
  resetRun({{1}, {1}});
  GlobalData& g = getGlobalData();
  g.grid.actnum = {1, 1};
  g.inputSections[1]->grid.actnum = {1, 0};
  g.currentSectionIndex = 1;
  takeNewActiveCells(g);
  EXPECT_FALSE(g.activeCellsChanged);
  EXPECT_EQ(g.grid.actnum, (std::vector<int>{1, 1}));
}

// With the active window a new ACTNUM processes the set-up grid again, and a
// later ACTNUM that opens every cell brings the whole grid back.
TEST(SectionSwitch, NewActnumReprocessesTheSetupGridWithTheActiveWindow) {
  resetRun({{1}, {1}, {1}});
  GlobalData& g = getGlobalData();
  g.grid = GridInputData();
  g.grid.nx = 4;
  g.grid.nb = 4;
  g.grid.volume = {1, 2, 3, 4};
  g.grid.porosity.assign(4, 0.25);
  g.grid.actnum.assign(4, 1);
  g.grid.cellOrder = {0, 1, 2, 3};
  // Copied once every field is filled: the second switch needs the volume 3, which g.grid has lost
  // by then.
  g.setupGrid = g.grid;
  g.control.activeWindow = true;
  g.control.aw_i_last = 3;
  g.inputSections[1]->grid.actnum = {1, 1, 0, 1};
  g.inputSections[2]->grid.actnum = {1, 1, 1, 1};
  // The logger is shared between tests. Only EXPECT checks stand before the level returns to 1, so
  // a failed check cannot skip that.
  getLogger().consoleLevel = 0;
  g.currentSectionIndex = 1;
  takeNewActiveCells(g);
  EXPECT_TRUE(g.activeCellsChanged);
  EXPECT_EQ(g.grid.nb, 3);
  EXPECT_EQ(processCellCount(), 3);
  EXPECT_EQ(g.grid.volume, (std::vector<double>{1, 2, 4}));
  g.currentSectionIndex = 2;
  takeNewActiveCells(g);
  getLogger().consoleLevel = 1;
  EXPECT_EQ(g.grid.nb, 4);
  EXPECT_EQ(g.grid.volume, (std::vector<double>{1, 2, 3, 4}));
  EXPECT_EQ(g.grid.cellOrder, (std::vector<int>{0, 1, 2, 3}));
}

namespace {
struct LimitWell : Well {
  std::string wellName;
  bool violated = false;
  const std::string& name() const override { return wellName; }
  int sign() const override { return -1; }
  bool isOpen() const override { return true; }
  bool hasPerforations() const override { return true; }
  bool hasControlMode() const override { return true; }
  bool hasFacilityHandler() const override { return true; }
  // True means the limits hold, hence the negation.
  bool checkEconomicLimits() override { return !violated; }
};
using Facilities = FakeFacilities;
}  // namespace

TEST(SectionSwitch, ViolatedLimitClosesTheWellForOneSection) {
  resetRun({{10}, {10}, {10}});
  GlobalData& g = getGlobalData();
  for (auto& s : g.inputSections) {
    WellSpec& w = s->wells.wellSpecs["P1"];
    w.name = "P1";
    w.perforations.resize(2);
  }
  // The limits are set after this copy, so they exist in the current wells but not in the
  // sections' specs.
  g.wells = g.inputSections[0]->wells;
  WellSpec& spec = g.wells.wellSpecs["P1"];
  spec.limitsGiven = true;
  spec.shutInstruction = 1;
  // Time 4 lies inside the first step of 10, which leaves sections of 4, 6, 10 and 10: the well is
  // shut in the second and open again from the third.
  simulationClock().timeStep = 4;
  LimitWell well;
  well.wellName = "P1";
  well.violated = true;
  Facilities f;
  f.wells = {&well};
  checkWellControlSwitch(f);
  ASSERT_EQ(g.inputSections.size(), 4u);  // split at 4
  const WellSpec& closed = g.inputSections[1]->wells.wellSpecs.at("P1");
  EXPECT_TRUE(closed.perforationsGiven);
  EXPECT_EQ(closed.perforations[0].status, -1);
  const WellSpec& reopened = g.inputSections[2]->wells.wellSpecs.at("P1");
  EXPECT_TRUE(reopened.perforationsGiven);
  EXPECT_EQ(reopened.perforations[0].status, 0);
}
