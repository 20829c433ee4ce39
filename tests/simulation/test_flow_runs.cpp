// Whole runs of the real binary through the fully coupled dead-oil model:
// mass conservation per step in a closed box, the step-growth rule, cuts
// and the smallest step, the adaptive-implicit levels against the fully
// implicit run, and the trust-region update.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

using namespace testsupport;

namespace {

// A closed 3 x 1 x 3 box, water above oil: gravity moves both phases and
// no mass may enter or leave. `extra` goes in front of OUTPUT.
std::string closedBox(const std::string& extra, const std::string& tstep = "5*20.0 /") {
  return "MODEL\nNATURAL DEADOIL ISOTHERMAL /\n\nLINEAR\nSUPERLU /\n/\n\n"
         "DIMENS\n3 1 3 /\nDX\n9*20.0 /\nDY\n9*20.0 /\nDZ\n9*5.0 /\n"
         "PERMX\n9*100.0 /\nPERMY\n9*100.0 /\nPERMZ\n9*50.0 /\nPORO\n9*0.2 /\nROCK\n200.0 4.0e-5 /\n"
         "DEPTH\n3*1000.0 3*1005.0 3*1010.0 /\nPRESSURE\n9*200.0 /\nSWAT\n3*0.7 3*0.4 3*0.2 /\n"
         "SWOF\n0.2 0.0 1.0 0.0\n0.5 0.2 0.3 0.0\n0.8 0.6 0.0 0.0 /\n"
         "PVDO\n100.0 1.02 1.0\n300.0 1.00 1.1 /\nPVTW\n200.0 1.0 4.5e-5 0.5 0.0 /\nDENSITY\n800.0 1000.0 /\n" +
         extra + "OUTPUT\nASCII REPORT box /\nTSTEP\n" + tstep + "\nEND\n";
}

using testsupport::tableRows;

// FIPS columns: TS, Day, Newton, MOL1, MOL2, ...
struct Fips {
  std::vector<double> day, newton, mol1, mol2;
};

Fips readFips(const std::string& path) {
  Fips f;
  for (const auto& r : tableRows(readFile(path))) {
    f.day.push_back(r.at(1));
    f.newton.push_back(r.at(2));
    f.mol1.push_back(r.at(3));
    f.mol2.push_back(r.at(4));
  }
  return f;
}

// Rows (p, S1) of the last block of a vars file.
std::vector<std::pair<double, double>> lastState(const std::string& path) {
  const std::string text = readFile(path);
  std::istringstream in(text.substr(text.rfind("Time = ")));
  std::string line;
  std::getline(in, line);
  std::getline(in, line);  // column names
  std::vector<std::pair<double, double>> cells;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    double nb, p, T, s1;
    if (l >> nb >> p >> T >> s1) cells.emplace_back(p, s1);
  }
  return cells;
}

RunResult runDeck(const std::string& dir, const std::string& text) {
  writeFile(dir + "/deck.txt", text);
  return runPorosim(dir + "/deck.txt", dir);
}

std::vector<double> stepSizes(const Fips& f) {
  std::vector<double> dt;
  for (size_t k = 1; k < f.day.size(); ++k) dt.push_back(f.day[k] - f.day[k - 1]);
  return dt;
}

}  // namespace

// Every accepted step keeps both components' totals (the fluxes cancel in
// pairs); the standard and the trust-region updates alike.
TEST(FlowRuns, ClosedBoxConservesMassPerStep) {
  for (const char* update : {"STD", "TRUSTREGION"}) {
    SCOPED_TRACE(update);
    const std::string dir = makeTempDir("flow_box");
    const auto r = runDeck(dir, closedBox(std::string("NONLINEAR\n") + update + " 1.0e-4 12 /\n"));
    ASSERT_EQ(r.status, 0) << r.output;
    const Fips f = readFips(dir + "/box.FIPS.txt");
    ASSERT_GT(f.day.size(), 10u);
    EXPECT_NEAR(f.day.back(), 100.0, 1e-9);
    for (size_t k = 1; k < f.day.size(); ++k) {
      EXPECT_NEAR(f.mol1[k] / f.mol1[0], 1.0, 2e-6) << "step " << k;
      EXPECT_NEAR(f.mol2[k] / f.mol2[0], 1.0, 2e-6) << "step " << k;
    }
    // Something moved: the top layer lost water.
    const auto cells = lastState(dir + "/box.vars.txt");
    ASSERT_EQ(cells.size(), 9u);
    EXPECT_LT(cells[0].second, 0.7 - 1e-3);
  }
}

// TSTEP 10 10, first step 1, largest 30, growth 2: steps 1, 2, 4, then 3 to
// end on the report time; the step after it returns to the clipped 8, and
// 2 ends the second interval.
TEST(FlowRuns, StepGrowthIsClippedAtReportTimes) {
  const std::string dir = makeTempDir("flow_growth");
  const auto r = runDeck(dir, closedBox("TUNING\n1.0 30.0 1.0 2.0 /\n", "10.0 10.0 /"));
  ASSERT_EQ(r.status, 0) << r.output;
  const std::vector<double> dt = stepSizes(readFips(dir + "/box.FIPS.txt"));
  const std::vector<double> expected = {1.0, 2.0, 4.0, 3.0, 8.0, 2.0};
  ASSERT_EQ(dt.size(), expected.size());
  for (size_t k = 0; k < dt.size(); ++k) EXPECT_NEAR(dt[k], expected[k], 1e-9) << "step " << k;
}

// Targets on the saturation change (0.002, omega 1): each step after the
// first grows by min(2, 2 x 0.002 / (0.002 + dS)) of the step before, dS
// being the largest saturation change the log reports for that step.
TEST(FlowRuns, SaturationTargetHoldsTheGrowth) {
  const std::string dir = makeTempDir("flow_target");
  const auto r = runDeck(
      dir, closedBox("VERBOSE\nALL BRIEF /\nTUNING\n0.01 30.0 0.01 2.0 10000.0 10000.0 0.002 10000.0 1.0 /\n"));
  ASSERT_EQ(r.status, 0) << r.output;
  const Fips f = readFips(dir + "/box.FIPS.txt");
  const std::vector<double> dt = stepSizes(f);
  std::vector<double> dS;
  std::istringstream log(readFile(dir + "/deck.log.txt"));
  for (std::string line; std::getline(log, line);) {
    const size_t at = line.find("Max(dS) = ");
    if (at != std::string::npos) dS.push_back(std::stod(line.substr(at + 10)));
  }
  ASSERT_EQ(dS.size(), dt.size());
  auto onReport = [](double day) { return std::fabs(day / 20.0 - std::round(day / 20.0)) < 1e-6; };
  int checked = 0, held = 0;
  for (size_t k = 0; k + 1 < dt.size(); ++k) {
    if (onReport(f.day[k]) || onReport(f.day[k + 1]) || onReport(f.day[k + 2])) continue;  // clipped steps
    const double m = std::min(2.0, 2.0 * 0.002 / (0.002 + dS[k]));
    EXPECT_NEAR(dt[k + 1], dt[k] * m, 2e-4 + 2e-3 * dt[k + 1]) << "step " << k + 1;
    ++checked;
    if (m < 1.5) ++held;
  }
  EXPECT_GT(checked, 20);
  EXPECT_GT(held, 5);
}

// A box at rest converges every step at the first check, without an
// update: each of those steps still doubles the next (a stall after steps
// of zero iterations was suspected).
TEST(FlowRuns, StepsConvergedWithoutIterationsStillGrow) {
  const std::string dir = makeTempDir("flow_rest");
  std::string deck = closedBox("");
  deck.replace(deck.find("3*1000.0 3*1005.0 3*1010.0"), 26, "9*1000.0");
  deck.replace(deck.find("3*0.7 3*0.4 3*0.2"), 17, "9*0.2");
  const auto r = runDeck(dir, deck);
  ASSERT_EQ(r.status, 0) << r.output;
  const Fips f = readFips(dir + "/box.FIPS.txt");
  for (double n : f.newton) EXPECT_EQ(n, 0.0);
  const std::vector<double> dt = stepSizes(f);
  ASSERT_GT(dt.size(), 8u);
  for (size_t k = 0; k < 8; ++k) EXPECT_NEAR(dt[k], 0.01 * std::pow(2.0, double(k)), 1e-9) << "step " << k;
}

// One Newton iteration at most: the steps that need two are cut to half
// and retried, and the run still ends at its last report time with the
// mass kept.
TEST(FlowRuns, FailedStepsAreCutAndRetried) {
  const std::string dir = makeTempDir("flow_cut");
  const auto r = runDeck(dir, closedBox("NONLINEAR\nSTD 1.0e-4 1 /\n"));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("\nNot converged! Cut time step = 4.885"), std::string::npos) << r.output;
  const Fips f = readFips(dir + "/box.FIPS.txt");
  EXPECT_NEAR(f.day.back(), 100.0, 1e-9);
  for (size_t k = 0; k < f.day.size(); ++k) {
    EXPECT_LE(f.newton[k], 1.0);
    EXPECT_NEAR(f.mol2[k] / f.mol2[0], 1.0, 2e-6);
  }
}

// A tolerance no residual can meet: every attempt fails and the cuts go on
// until the step is below 1e-10; the last line says why the steps failed.
TEST(FlowRuns, NeverConvergingStepEndsWithTimeStepTooSmall) {
  const std::string dir = makeTempDir("flow_small");
  const auto r = runDeck(dir, closedBox("NONLINEAR\nSTD 1.0e-12 0 /\n"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("Time step is too small (last failure: no convergence in 0 Newton iterations; largest "
                          "scaled residual "),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find(" in the mass balance of WATER in cell ("), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Not converged! Cut time step = 1.490116119385e-10"), std::string::npos);
}

// AIM on the shipped two-well example: a few cells (the perforated ones and
// the fastest) fully implicit, the rest IMPES; the final pressures and
// saturations stay close to those of the fully implicit run.
TEST(FlowRuns, AimMixesImpesAndFimCellsCloseToTheFimRun) {
  std::string base = readFile(sourceDir() + "/examples/tiny.txt");
  base.replace(base.find("10*10.0 /"), 9, "5*10.0 /");
  std::vector<std::vector<std::pair<double, double>>> results;
  std::string aimLog;
  for (const char* scheme : {"FIM", "AIM * 0.5 3.0 0.5"}) {
    SCOPED_TRACE(scheme);
    const std::string dir = makeTempDir("flow_aim");
    std::string deck = base;
    deck.insert(deck.find("OUTPUT\n"), std::string("IMPLICIT\n") + scheme + " /\n");
    const auto r = runDeck(dir, deck);
    ASSERT_EQ(r.status, 0) << r.output;
    results.push_back(lastState(dir + "/tiny.vars.txt"));
    aimLog = readFile(dir + "/deck.log.txt");
  }
  // Levels of the AIM run: some steps with implicit cells between 1 and 49.
  bool mixed = false;
  std::istringstream in(aimLog);
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find("Imp(Cells) = ");
    if (at == std::string::npos) continue;
    const int n = std::stoi(line.substr(at + 13));
    if (n > 0 && n < 50) mixed = true;
  }
  EXPECT_TRUE(mixed) << aimLog;
  ASSERT_EQ(results[0].size(), 50u);
  ASSERT_EQ(results[1].size(), 50u);
  // The explicit cells smear the front a little more; the water in place
  // is the same.
  double meanFim = 0.0, meanAim = 0.0;
  for (size_t i = 0; i < 50; ++i) {
    EXPECT_NEAR(results[1][i].first, results[0][i].first, 0.5) << "cell " << i;
    EXPECT_NEAR(results[1][i].second, results[0][i].second, 0.08) << "cell " << i;
    meanFim += results[0][i].second / 50.0;
    meanAim += results[1][i].second / 50.0;
  }
  EXPECT_NEAR(meanAim, meanFim, 2e-3);
}
