// The bounds that stop a run whose steps keep failing, and the names the
// stop messages give to cells.
#include <gtest/gtest.h>

#include <limits>

#include "core/ADVector.h"
#include "input/GlobalData.h"
#include "input/InputSection.h"
#include "input/deck_test_util.h"
#include "simulation/StepFailure.h"
#include "support/test_support.h"
#include "wells/Well.h"

namespace {
void oneSection(GlobalData& g) {
  g.inputSections.push_back(std::make_unique<InputSection>());
  g.inputSections.back()->control.tstep = {10.0, 10.0};
  g.control.dt_max = 1.0;
  for (bool& given : g.fluid.densityGiven) given = true;
}
}  // namespace

// A TUNING cut factor of 1 left the step unchanged: the cuts went on forever;
// a step that converged only tiny and failed each time it grew back crawled
// through its report interval for minutes (fuzzed DENSITY and SWOF decks).
TEST(StepFailure, FailuresWithinAReportIntervalAreBounded) {
  GlobalData g;
  oneSection(g);
  resetStepOutcomes();
  long long n = 0;
  auto failures = [&](int count, int interval) {
    for (int i = 0; i < count; ++i) {
      countStepOutcome(g, false, 12, ++n, 5.0, interval);
      countStepOutcome(g, true, 1, ++n, 5.0, interval);
    }
  };
  failures(100, 10);
  failures(100, 11);  // a new interval starts the count again
  noteStepFailure("the linear solver failed (code -3)");
  EXPECT_FATAL(countStepOutcome(g, false, 12, ++n, 5.0, 11), 1,
               literal("ERROR! 101 time steps failed by time 5 within one report interval (last failure: the linear "
                       "solver failed (code -3)). Exit..."));
}

// A step that grew back after each success and failed again ran for ever:
// 20,000 + 1000 per report interval + 100 per dt_max of simulated time.
TEST(StepFailure, StepsPastTheDeckBoundStopTheRun) {
  GlobalData g;
  oneSection(g);
  resetStepOutcomes();
  clearStepFailure();
  countStepOutcome(g, true, 2, 24000, 7.0, 20);
  EXPECT_FATAL(countStepOutcome(g, true, 2, 24001, 7.0, 20), 1,
               literal("ERROR! 24001 time steps taken by time 7, more than the 24000 this deck's report intervals "
                       "can need. Exit..."));
}

// A step that failed at twice the size of an empty step (accepted without a
// Newton iteration, nothing changed) doubled back to it after each success:
// fuzzed PVTO and ROCK decks cycled so for thousands of steps.
TEST(StepFailure, FailuresBetweenEmptyStepsStopTheRun) {
  GlobalData g;
  oneSection(g);
  resetStepOutcomes();
  clearStepFailure();
  for (int i = 0; i < 20; ++i) {
    countStepOutcome(g, false, 12, 2 * i, 5.0, 30);
    countStepOutcome(g, true, 0, 2 * i + 1, 5.0, 30);
  }
  countStepOutcome(g, true, 2, 40, 5.0, 30);  // a step that moved starts the count again
  for (int i = 0; i < 20; ++i) {
    countStepOutcome(g, true, 0, 41 + 2 * i, 5.0, 30);
    countStepOutcome(g, false, 12, 42 + 2 * i, 5.0, 30);
  }
  noteStepFailure("no convergence in 12 Newton iterations");
  EXPECT_FATAL(countStepOutcome(g, false, 12, 82, 5.0, 30), 1,
               literal("ERROR! 20 time steps failed by time 5 with only empty steps (no Newton iteration) between "
                       "them (last failure: no convergence in 12 Newton iterations). Exit..."));
}

// A black oil left on the placeholder densities (water 1 kg/m3, gas heavier
// than oil) fails step after step: the stop names the keyword to mend.
TEST(StepFailure, TheStopNamesDefaultedDensities) {
  GlobalData g;
  oneSection(g);
  resetStepOutcomes();
  clearStepFailure();
  g.fluid.densityGiven[1] = g.fluid.densityGiven[2] = false;
  EXPECT_FATAL(countStepOutcome(g, true, 2, 24001, 7.0, 20), 1,
               literal("can need. Check the input: DENSITY does not give every surface density: the defaults "
                       "(water 1, gas 999.014) are used. Exit..."));
}

// Cells are named by their place in the input grid, inactive cells removed.
TEST(StepFailure, CellsAreNamedByTheirInputPlace) {
  GlobalData g;
  g.grid.nx = 3, g.grid.ny = 2, g.grid.nz = 2;
  EXPECT_EQ(cellPlace(g, 0), "(1, 1, 1)");
  EXPECT_EQ(cellPlace(g, 10), "(2, 2, 2)");
  g.grid.cellMap = {-1, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(cellPlace(g, 0), "(3, 1, 1)");
  EXPECT_EQ(cellPlace(g, 9), "(3, 2, 2)");
  EXPECT_EQ(cellPlace(g, 12), "number 13");  // a pseudo-well cell has no place in the grid
}

// The first non-finite residual row is found at any place (within and past
// the four-row groups), and rows past the count are not looked at.
TEST(StepFailure, FirstNonFiniteRowAtEveryPlace) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  for (int n : {1, 4, 7}) {
    ADVector r(static_cast<size_t>(n) + 1, ADScalar(1.5));
    EXPECT_EQ(firstNonFiniteRow(r, n), -1);
    r[static_cast<size_t>(n)] = nan;  // past the count
    EXPECT_EQ(firstNonFiniteRow(r, n), -1);
    for (int at = 0; at < n; ++at)
      for (double bad : {inf, -inf, nan}) {
        r[static_cast<size_t>(at)] = bad;
        if (at + 1 < n) r[static_cast<size_t>(n - 1)] = nan;  // a later one does not count
        EXPECT_EQ(firstNonFiniteRow(r, n), at) << n << " rows, at " << at << ": " << bad;
        for (int k = 0; k < n; ++k) r[static_cast<size_t>(k)] = 1.5;
      }
  }
}
