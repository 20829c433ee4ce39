// The correlation property model object: what it copies when built, the
// shared table-bracketing rule and the plain-value operations it refuses.
#include <gtest/gtest.h>

#include "core/Logger.h"
#include "fluid/PhasePropertyCalculator.h"
#include "input/GlobalData.h"
#include "phase_equilibrium/CubicEos.h"
#include "support/test_support.h"

namespace {

// Edits the shared input, builds one calculator before K-value tables are given and one after,
// then compares both with that input. The input struct is saved first and put back whole at the
// end, so np and the tables do not leak into later tests.
TEST(PhasePropertyCalculator, CopiesTheTablesWhenBuilt) {
  FluidInputData& f = getGlobalData().fluid;
  const FluidInputData saved = f;
  f.np = 2;
  f.oilViscTemperatures = {300.0, 350.0};
  f.oilViscTable = {{1.0, 2.0, 3.0}, {0.5, 1.0, 1.5}};
  f.molarDensityFirst = {10.0, 20.0, 30.0};
  f.molarDensitySecond = {1e-4, 2e-4, 3e-4};
  CubicEos eos(3);
  PhasePropertyCalculator noTables(&eos);
  EXPECT_EQ(noTables.nc, 3);
  EXPECT_EQ(noTables.np, 2);
  EXPECT_EQ(noTables.waterComponent, 2);
  EXPECT_EQ(noTables.nonWaterCount, 2);
  EXPECT_TRUE(noTables.tableKValues.empty());
  EXPECT_EQ(noTables.correlations.moldenDensities, f.molarDensityFirst);
  EXPECT_EQ(noTables.correlations.moldenCompressibilities, f.molarDensitySecond);
  f.kValueTablesGiven = true;
  f.kValueData.temperatureAxis = {300.0};
  PhasePropertyCalculator withTables(&eos);
  // Three components give six entries even though np is 2: gas over oil for each component, then
  // water over oil.
  ASSERT_EQ(withTables.tableKValues.size(), 6u);
  EXPECT_EQ(withTables.tableKValues[5].val, 0.0);
  EXPECT_EQ(withTables.kvTemperatures, f.kValueData.temperatureAxis);
  // A later input section does not reach an existing object.
  f.oilViscTemperatures.push_back(400.0);
  // The input now holds three temperatures, while the object built earlier keeps its own two.
  EXPECT_EQ(noTables.oilViscosityTemperatures.size(), 2u);
  f = saved;
}

// Equal indices mean the value sits at or beyond an end, so the end row is used alone. Inside, a
// value on a node closes the interval below it: 2.0 gives rows 0 and 1, not 1 and 2.
TEST(PhasePropertyCalculator, BracketKeepsTheEndRowsAndInterpolatesInside) {
  const std::vector<double> a = {1.0, 2.0, 4.0};
  struct Case {
    double v;
    int lo, hi;
  } cases[] = {{0.5, 0, 0}, {1.0, 0, 0}, {1.5, 0, 1}, {2.0, 0, 1}, {3.0, 1, 2}, {4.0, 2, 2}, {9.0, 2, 2}};
  for (const Case& c : cases) {
    // -9 is no valid index, so an output that bracket leaves unset fails the comparison.
    int lo = -9, hi = -9;
    PhasePropertyCalculator::bracket(a, c.v, lo, hi);
    EXPECT_EQ(lo, c.lo) << c.v;
    EXPECT_EQ(hi, c.hi) << c.v;
  }
}

// The line goes to standard output whatever the log levels.
TEST(PhasePropertyCalculator, PlainValueOperationsEndTheRunOnStandardOutput) {
  CubicEos eos(2);
  PhasePropertyCalculator model(&eos);
  Logger& log = getLogger();
  const int console = log.consoleLevel, file = log.fileLevel;
  log.consoleLevel = log.fileLevel = 0;
  double out = 0.0;
  EXPECT_FATAL(model.viscosityAt(1.0, 300.0, {0.5, 0.5}, {1.0}, 0, &out), 1, "Should bot be used here -- VISCOSITY");
  EXPECT_FATAL(model.viscosityOf(nullptr, 0, &out), 1, "Should bot be used here -- VISCOSITY");
  EXPECT_FATAL(model.densityAt(1.0, 300.0, {0.5, 0.5}, 0, &out), 1, "Should bot be used here -- DENSITY");
  // The logger outlives this test, so both levels go back to their saved values.
  log.consoleLevel = console, log.fileLevel = file;
}

}  // namespace
