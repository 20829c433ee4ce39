/*
 * Pins the values that freshly built input records hold, and what a following section takes over
 * from the one before it. The tests construct the records directly and read no deck text. Two of
 * them work on process-wide objects, the logger and the global data record, so they restore the
 * logger levels and empty the section list before they end.
 */
#include <gtest/gtest.h>

#include "core/Logger.h"
#include "input/GlobalData.h"

TEST(RecordsSections, FreshSectionHasDeckDefaults) {
  InputSection s;
  EXPECT_EQ(s.fluid.nc, 3);
  EXPECT_EQ(s.fluid.np, 3);
  EXPECT_EQ(s.fluid.componentNames, (std::vector<std::string>{"GAS", "OIL", "WATER"}));
  EXPECT_DOUBLE_EQ(s.fluid.grav, 9.80665e-5);
  EXPECT_DOUBLE_EQ(s.fluid.pres_sc, 1.0);
  EXPECT_DOUBLE_EQ(s.fluid.temp_sc, 288.0);
  // The gas record carries 999.014 and the water record 1.0, as the deck expects.
  EXPECT_DOUBLE_EQ(s.fluid.gasPvt.surfaceDensity, 999.014);
  EXPECT_DOUBLE_EQ(s.fluid.waterPvt.surfaceDensity, 1.0);
  EXPECT_DOUBLE_EQ(s.fluid.oilPvt.surfaceDensity, 600.0);
  // Builds a 3 by 3 table of -1 for the comparison, so a missing row or column fails as well as a
  // wrong entry.
  EXPECT_EQ(s.fluid.propertySelection, std::vector<std::vector<int>>(3, std::vector<int>(3, -1)));
  EXPECT_EQ(s.fluid.csatValues.size(), 13u);
  EXPECT_EQ(s.grid.nb, 1);
  EXPECT_TRUE(s.grid.temperature.empty());
  EXPECT_TRUE(s.geometry.permMultiplier.empty());
  EXPECT_DOUBLE_EQ(s.control.dt_init, 0.01);
  EXPECT_DOUBLE_EQ(s.control.dt_max, 30.0);
  EXPECT_DOUBLE_EQ(s.control.dt_mult_max, 2.0);
  EXPECT_DOUBLE_EQ(s.control.dp_max, 0.0);
  // The braces make a list with the single entry 5; with parentheses it would be five zeros.
  EXPECT_EQ(s.control.LinearSolver, std::vector<int>{5});
  EXPECT_EQ(s.control.seqTolerances, std::vector<double>{0.001});
  EXPECT_FALSE(s.control.nonlinearGiven || s.control.facilityGiven || s.control.tuningGiven ||
               s.control.implicitGiven || s.control.outputGiven || s.control.verboseGiven);
  EXPECT_TRUE(s.wells.wellRateUseSTC);
  // The next line indexes entry 1, so a wrong size has to stop the test here instead of reading
  // past the end.
  ASSERT_EQ(s.wells.driftFluxParameters.size(), 2u);
  EXPECT_DOUBLE_EQ(s.wells.driftFluxParameters[1][0], 1.06);
  EXPECT_EQ(s.wells.driftFluxTableX.size(), 7u);
  EXPECT_EQ(s.reactions.ionCount, 0);
  EXPECT_DOUBLE_EQ(s.reactions.saturationThreshold, 0.01);
}

TEST(RecordsSections, NewSectionStartsWithLoggerLevels) {
  Logger& log = getLogger();
  const int file = log.fileLevel, console = log.consoleLevel;
  log.fileLevel = 0;
  log.consoleLevel = 3;
  // The record takes the levels while it is constructed, so they must be set before this line.
  ControlInputData c;
  EXPECT_EQ(c.fileLevel, 0);
  EXPECT_EQ(c.consoleLevel, 3);
  log.fileLevel = file;
  log.consoleLevel = console;
}

TEST(RecordsSections, NextSectionInheritsCountsAndWellsWithGivenFlagsCleared) {
  InputSection first;
  // The cell count is set by hand to match the sizes: 10 * 5 * 2 = 100.
  first.grid.nx = 10, first.grid.ny = 5, first.grid.nz = 2, first.grid.nb = 100;
  first.grid.porosity.assign(100, 0.2);
  first.fluid.nc = 4, first.fluid.np = 2;
  // Differs from the default so that the check on next.fluid.grav can tell a reset value from an
  // inherited one.
  first.fluid.grav = 1.0;
  first.control.tuningGiven = true;
  WellSpec p1;
  p1.name = "P1";
  p1.controlsGiven = true;
  p1.perforationsGiven = true;
  p1.controlType = 2;
  p1.oilRate = 150.0;
  p1.Z_inj = {0.5, 0.5};
  p1.perforations.resize(3);
  first.wells.wellSpecs["P1"] = p1;
  first.wells.wellRateUseSTC = false;

  InputSection next;
  next.inheritFrom(first);
  EXPECT_EQ(next.grid.nx, 10);
  EXPECT_EQ(next.grid.ny, 5);
  EXPECT_EQ(next.grid.nz, 2);
  EXPECT_EQ(next.grid.nb, 100);
  EXPECT_TRUE(next.grid.porosity.empty());
  EXPECT_EQ(next.fluid.nc, 4);
  EXPECT_EQ(next.fluid.np, 2);
  EXPECT_DOUBLE_EQ(next.fluid.grav, 9.80665e-5);
  EXPECT_FALSE(next.control.tuningGiven);
  EXPECT_FALSE(next.wells.wellRateUseSTC);
  // at() throws when P1 was not carried over, where operator[] would insert a default spec and
  // hide the loss.
  const WellSpec& w = next.wells.wellSpecs.at("P1");
  EXPECT_FALSE(w.controlsGiven);
  EXPECT_FALSE(w.perforationsGiven);
  EXPECT_TRUE(w.Z_inj.empty());
  EXPECT_EQ(w.controlType, 2);
  EXPECT_DOUBLE_EQ(w.oilRate, 150.0);
  EXPECT_EQ(w.perforations.size(), 3u);
  // The earlier section keeps what it gave.
  EXPECT_TRUE(first.wells.wellSpecs.at("P1").controlsGiven);
}

TEST(RecordsSections, WellSpecUnsetValues) {
  WellSpec w;
  EXPECT_DOUBLE_EQ(w.refDepth, -1.0);
  EXPECT_DOUBLE_EQ(w.bhp, 100.0);
  EXPECT_EQ(w.controlType, -1);
  EXPECT_EQ(w.wellSign, -1);
  EXPECT_EQ(w.injectedPhase, 1);
  EXPECT_DOUBLE_EQ(w.minOilRate, -1e308);
  EXPECT_DOUBLE_EQ(w.maxLiquidRate, 1e308);
  EXPECT_TRUE(w.crossflow);
  EXPECT_EQ(w.segmentAccumulation, 1);
  Perforation p;
  EXPECT_EQ(p.cell, (std::vector<int>{0, 0, 0}));
  EXPECT_DOUBLE_EQ(p.diameter, 0.3048);
  EXPECT_EQ(p.direction, 2);
  EXPECT_EQ(p.cellIndex, -1);
}

TEST(RecordsSections, GlobalDataIsOneRecordWithRunDefaults) {
  GlobalData& g = getGlobalData();
  EXPECT_EQ(&g, &getGlobalData());
  EXPECT_EQ(g.savedSectionIndex, 0);
  EXPECT_FALSE(g.coupledGeomechanics);
  EXPECT_FALSE(g.sequentialGeomechanics);
  EXPECT_EQ(g.geomechanicalDataSet, nullptr);
  // These three are globals outside the record; -1 holds only while nothing earlier in the same
  // process has assigned them.
  EXPECT_EQ(gasPhaseIndex, -1);
  EXPECT_EQ(oilPhaseIndex, -1);
  EXPECT_EQ(waterPhaseIndex, -1);
  // The list owns its sections through unique_ptr, so emptying it also destroys them.
  g.inputSections.push_back(std::make_unique<InputSection>());
  g.inputSections.push_back(std::make_unique<InputSection>());
  g.clearInputSections();
  EXPECT_TRUE(g.inputSections.empty());
}
