// The active window beside every other feature: each example and each
// regression deck with wells, run with and without ACTIVEWINDOW AUTO 2.0 1.3
// 0 5, either agree within 2 % at every common report, or the window is
// refused before the first step, by name. Before, most of them answered
// something else with status 0 (a producer at 416 bar against 69, a water
// rate of 25 against 0.016), or crashed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {
using namespace testsupport;

std::string withWindow(std::string deck) {
  const size_t at = deck.find("\nOUTPUT\n");
  return deck.insert(at + 1, "ACTIVEWINDOW\nAUTO 2.0 1.3 0 5 /\n");
}

std::string caseName(const testing::TestParamInfo<std::string>& info) { return deckCaseName(info.param); }
}  // namespace

class ActiveWindowTable : public testing::TestWithParam<std::string> {};

TEST_P(ActiveWindowTable, AgreesWithTheFullGridOrIsRefused) {
  const std::string deck = readFile(sourceDir() + "/" + GetParam());
  const std::string dir = makeTempDir("window_table");
  const std::string windowDeck = withWindow(firstReports(deck, "win", 6, {"ACTIVEWINDOW"}));
  ASSERT_NE(windowDeck.find("\nACTIVEWINDOW\nAUTO 2.0 1.3 0 5 /\nOUTPUT\n"), std::string::npos) << windowDeck;
  writeFile(dir + "/deck.txt", windowDeck);
  const RunResult window = runPorosim("deck.txt", dir);
  if (window.output.find("not part of this build") != std::string::npos) GTEST_SKIP();
  if (window.status != 0) {
    EXPECT_EQ(window.status, 1) << window.output;
    EXPECT_NE(window.output.find("ERROR! ACTIVEWINDOW cannot be used with "), std::string::npos) << window.output;
    EXPECT_NE(window.output.find("keyword ACTIVEWINDOW, from line"), std::string::npos) << window.output;
    EXPECT_EQ(window.output.find("%% T ="), std::string::npos) << "a step was taken:\n" << window.output;
    return;
  }
#if defined(__SANITIZE_ADDRESS__)
  // The window's run is the one whose memory the sanitizers watch; its
  // full-grid twin is compared in the release suite.
  return;
#endif
  writeFile(dir + "/deck.txt", firstReports(deck, "full", 6, {"ACTIVEWINDOW"}));
  const RunResult full = runPorosim("deck.txt", dir);
  ASSERT_EQ(full.status, 0) << full.output;
  const TableDifference d = largestRateDifference(readFile(dir + "/win.rates.txt"), readFile(dir + "/full.rates.txt"));
  EXPECT_GE(d.common, 7);
  EXPECT_LE(d.largest, 0.02) << d.column << " at day " << d.day;
}

INSTANTIATE_TEST_SUITE_P(DecksWithWells, ActiveWindowTable, testing::ValuesIn(decksWithWells()), caseName);

// A one-row deck where the window lumps most of the row: it keeps within 2 %
// of the full grid, and it moves at the report times whatever the output
// frequency (with TIME it moved at every step, with NEWTON in the middle of
// a step's iterations, where it crashed; TIME and REPORT were 65 % apart).
TEST(ActiveWindow, LumpsTheUntouchedRowAndKeepsToTheFullGridAtAnyOutputFrequency) {
  const std::string dir = makeTempDir("window_row");
  auto run = [&dir](const std::string& options, const std::string& prefix) {
    const std::string make = "sh '" + sourceDir() + "/tools/make_window_row_deck.sh' --reports 10 --days 5 " +
                             options + " 600 > '" + dir + "/deck.txt'";
    EXPECT_EQ(std::system(make.c_str()), 0) << make;
    const RunResult r = runPorosim("deck.txt", dir);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(fileExists(dir + "/" + prefix + ".rates.txt")) << r.output;
    return r;
  };
  run("--no-window --output 'ASCII REPORT full'", "full");
  const RunResult report = run("--output 'ASCII REPORT report'", "report");
  EXPECT_NE(report.output.find("Number of Active Cells: "), std::string::npos) << report.output;
  EXPECT_NE(report.output.find("Right boundary updated"), std::string::npos) << report.output;
  run("--output 'HDF5 TIME time'", "time");
  run("--output 'ASCII NEWTON newton'", "newton");
  const std::string full = readFile(dir + "/full.rates.txt");
  for (const char* prefix : {"report", "time", "newton"}) {
    SCOPED_TRACE(prefix);
    const TableDifference d = largestRateDifference(readFile(dir + "/" + prefix + ".rates.txt"), full);
    EXPECT_GE(d.common, 11);
    EXPECT_LE(d.largest, 0.02) << d.column << " at day " << d.day;
  }
}
