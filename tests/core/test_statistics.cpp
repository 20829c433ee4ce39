/*
 * Checks the run counters and the exact text of their reports. Statistics is one shared instance,
 * so the fixture resets it, the logger levels and the format of std::cout around each test. A test
 * sets counters by hand, calls the print methods, then takes the captured console text once
 * through output(). Timers are integer counters registered by address: startTimer() and
 * stopTimer() add ticks to them, and dividing by tickFrequency gives seconds.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "core/Logger.h"
#include "core/Statistics.h"

namespace {
// Every report goes to the console only, at every level.
class StatisticsReport : public ::testing::Test {
 protected:
  void SetUp() override {
    Logger& log = getLogger();
    savedConsole = log.consoleLevel;
    savedFile = log.fileLevel;
    log.consoleLevel = 3;
    log.fileLevel = 0;
    stats.resetForRun(nullptr);
    std::cout.unsetf(std::ios_base::floatfield);
    std::cout.precision(6);
    testing::internal::CaptureStdout();
  }
  void TearDown() override {
    // Ends a capture that the test never read; a second one can't be opened while it is active.
    if (capturing) testing::internal::GetCapturedStdout();
    getLogger().consoleLevel = savedConsole;
    getLogger().fileLevel = savedFile;
    std::cout.unsetf(std::ios_base::floatfield);
    std::cout.precision(6);
    // Timers point at locals of the finished test, so the shared instance must not keep their
    // addresses.
    stats.resetForRun(nullptr);
  }
  std::string output() {
    // Tells TearDown() that the capture is over, so output() works once per test.
    capturing = false;
    return testing::internal::GetCapturedStdout();
  }
  Statistics& stats = Statistics::instance();
  int savedConsole = 1, savedFile = 1;
  bool capturing = true;
};

TEST_F(StatisticsReport, RegisterReplacesSameNameInPlaceAndZeroes) {
  int64_t a = 5, b = 7, c = 9;
  stats.registerTimer(&a, "Properties");
  stats.registerTimer(&c, "Discretization");
  // Takes over slot 0 from a, while Discretization keeps slot 1; b starts again from 0, not 7.
  stats.registerTimer(&b, "Properties");
  ASSERT_EQ(stats.timerRegistry.size(), 2u);
  EXPECT_EQ(stats.timerRegistry[0].name, "Properties");
  EXPECT_EQ(stats.timerRegistry[0].counter, &b);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(c, 0);
  EXPECT_EQ(stats.getTimer("Properties"), &b);
  EXPECT_EQ(stats.getTimer("properties"), nullptr);  // names are case-sensitive
  EXPECT_EQ(output(), "WARNING: NULL is returned in Statistics::getTimer()!\n");
}

TEST_F(StatisticsReport, TimerAccumulatesIntervals) {
  int64_t t = 0;
  stats.registerTimer(&t, "CFL calc/TS init/IO");
  for (int i = 0; i < 2; ++i) {
    startTimer(t);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stopTimer(t);
  }
  // Two sleeps of 5 ms must add up to at least 10 ms; the wide upper bound leaves room for a slow
  // machine.
  EXPECT_GE(static_cast<double>(t) / stats.tickFrequency, 0.010);
  EXPECT_LT(static_cast<double>(t) / stats.tickFrequency, 5.0);
}

TEST_F(StatisticsReport, TimerTableSharesAndWidths) {
  int64_t total = 0, a = 0, b = 0, c = 0;
  stats.printTimers();  // no total timer yet: nothing at all
  stats.resetForRun(&total);
  // 100 ticks a second turn the total of 1000 into 10 seconds and 125 into 1.25.
  stats.tickFrequency = 100.0;
  total = 1000;
  stats.registerTimer(&a, "Properties");
  stats.registerTimer(&b, "  BILU prec. setup");
  stats.registerTimer(&c, "A name of more than twenty");
  // Set only now, as registering zeroes the counter. Rounding half to even would turn 12.5 into
  // 12, not the expected 13.
  a = 125;  // 12.5 % rounds up
  b = 4;    // 0.4 %
  c = 500;
  std::cout << std::fixed;
  stats.printTimers();
  const std::string dashes = "----------------------------------------------\n";
  // Names are padded to 20 characters and not cut: the long one pushes its colon to the right, and
  // leading blanks in a name remain as indentation.
  EXPECT_EQ(output(), dashes + " Total simulation time:      10.0000 seconds\n" + dashes +
                          "  Properties           :     1.2500 [ 13%]\n"
                          "    BILU prec. setup   :     0.0400 [  0%]\n"
                          "  A name of more than twenty :     5.0000 [ 50%]\n" +
                          dashes);
}

TEST_F(StatisticsReport, ZeroTotalAndZeroStepsReportZero) {
  int64_t total = 0, a = 0;
  stats.resetForRun(&total);
  stats.registerTimer(&a, "Properties");
  std::cout << std::fixed;
  stats.printTimers();
  stats.printStatistics();
  std::string out = output();
  EXPECT_NE(out.find("  Properties           :     0.0000 [  0%]\n"), std::string::npos) << out;
  EXPECT_NE(out.find("MaxCFL averaged by timesteps =     0.000\n"), std::string::npos) << out;
  // Guards the two divisions by zero: shares of a total of 0 ticks, and the CFL sum over 0 steps.
  EXPECT_EQ(out.find("nan"), std::string::npos) << out;
}

TEST_F(StatisticsReport, NewtonLineWithAndWithoutEquilibrium) {
  stats.newtonIterations = 3;
  stats.lastLinearIterations = 12;
  stats.residualTR = 1.5e-3;
  stats.locationTR[0] = 17;
  stats.locationTR[1] = 2;
  stats.residualFG = 0.0;
  stats.residualW = 2.25;
  stats.locationW[0] = 1;
  stats.locationW[1] = 0;
  stats.residualER = 1e-10;
  stats.locationER[0] = 4;
  stats.locationER[1] = 1;
  // FG's location isn't set here, so it shows the 0, 0 of the reset. Passing true inserts the ER
  // part ahead of the linear iterations.
  stats.printNewtonIteration();
  stats.printNewtonIteration(true);
  const std::string head =
      "# 3, TR(  17, 2) = 1.5000e-03, FG(   0, 0) = 0.0000e+00, W( 1,    0) = 2.2500e+00";
  EXPECT_EQ(output(), head + "  12\n" + head + ", ER( 4,    1) = 1.0000e-10  12\n");
  // Precision is back at 6 after the four digits of the line, but the notation is left on fixed.
  EXPECT_EQ(std::cout.precision(), 6);
  EXPECT_TRUE(std::cout.flags() & std::ios_base::fixed);
}

TEST_F(StatisticsReport, SolveCountersAndStepLines) {
  stats.newtonIterations = 9;
  stats.linearIterations = 40;
  stats.lastLinearIterations = 4;
  // Clears the counts of the running step, so it has to come before the solves are counted.
  stats.printSeparator();
  EXPECT_EQ(stats.newtonIterations, 0);
  EXPECT_EQ(stats.linearIterations, 0);
  EXPECT_EQ(stats.lastLinearIterations, 0);
  stats.newtonIterations = 4;
  stats.linearIterations = 37;
  stats.stepCfl = 0.5;
  stats.sequentialPasses = 2;
  // Takes the time at the start of the step and its length, and prints the end: 10 + 2.5 = 12.5.
  stats.printStepSummary(10.0, 2.5);
  // The step's totals over its passes, not the last solve's (which may be 0).
  stats.printSequentialSummary(9, 81);
  const std::string dashes(90, '-');
  EXPECT_EQ(output(), dashes + "\n" + dashes + "\n%% T =    12.500, DT =   2.500, NI =   4, LI =    37, CFL = 0.500\n" +
                          "SEQUENTIAL METHOD\n  SEQ SI =     2, SEQ NI =     9, SEQ LI =    81\n" + dashes + "\n");
}

TEST_F(StatisticsReport, StatisticsBlockAndTotals) {
  int64_t total = 0;
  stats.resetForRun(&total);
  stats.tickFrequency = 10.0;
  total = 123;
  stats.stepsPerformed = 4;
  stats.stepsWasted = 1;
  stats.totalNewtonIterations = 20;
  stats.wastedNewtonIterations = 6;
  stats.totalLinearIterations = 150;
  stats.wastedLinearIterations = 30;
  // Averaged over the 4 performed steps, without the wasted one: 2.0 / 4 = 0.5.
  stats.cflSum = 2.0;
  stats.equilibriumIterations = 7.7;
  stats.flashCount = 11;
  stats.flashCountHigh = 2;
  stats.previousKUsed = 3;
  stats.csatTieLines = 5;
  std::cout << std::fixed;
  stats.printStatistics();
  stats.printTotals(false, false);
  // With both flags on, the same totals line is followed by the by-pass and CSAT blocks, with 0
  // for counters not set above.
  stats.printTotals(true, true);
  const std::string d41 = "-----------------------------------------\n";
  const std::string totals = "Totals: 12.3, 4(1), 20(6), 150(30), 7.7, 11, 2\n";
  EXPECT_EQ(output(), "\n" + d41 + "               Statistics\n" + d41 +
                          "Number of timesteps performed  :       4\n"
                          "Total Newton iterations        :      20\n"
                          "Total linear solver iterations :     150\n"
                          "Number of timesteps wasted     :       1\n"
                          "Wasted Newton iterations       :       6\n"
                          "Wasted linear solver iterations:      30\n" +
                          d41 + "MaxCFL averaged by timesteps =     0.500\n" + d41 + "\n" + totals + "\n" + totals +
                          "\n\nstatistics for by-pass:\nNumber of using previous K: 3\nNumber of total stability: 0"
                          "\nNumber of bypassed total stability: 0\n\n"
                          "\n\nNumber of CSAT Tie-Lines: 5\nNumber of CSAT Tie-Simplexes: 0"
                          "\nNumber of CSAT Supporting pts: 0\nNumber of CSAT Computed Phase Statuses: 0"
                          "\nNumber of CSAT Precise Checks: 0\nNumber of Phase Change: 0"
                          "\nNumber of CSAT Out of Bounds: 0\nNumber of diff amg. supp. pts: 0"
                          "\nNumber of diff amg. PT: 0\n\n");
}

TEST_F(StatisticsReport, TotalsBeforeRunTimerIsSet) {
  // SetUp() leaves the total timer null, which must print as 0.0 seconds.
  stats.printTotals(false, false);
  EXPECT_EQ(output(), "Totals: 0.0, 0(0), 0(0), 0(0), 0.0, 0, 0\n\n");
}
}  // namespace
