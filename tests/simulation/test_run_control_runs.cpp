// Whole runs of the real binary about the run's time line: sections and
// report intervals of length 0, and TSTEP values that leave nothing to run
// or would run for ever.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

using namespace testsupport;

namespace {

// A 10-cell dead-oil line with an injector and a producer; `tail` holds the
// OUTPUT and TSTEP keywords.
std::string lineDeck(const std::string& tail) {
  return "MODEL\nNATURAL DEADOIL ISOTHERMAL /\nDIMENS\n10 1 1 /\nDX\n10*10.0 /\nDY\n10*10.0 /\nDZ\n10*5.0 /\n"
         "DEPTH\n10*1000.0 /\nPORO\n10*0.2 /\nPERMX\n10*100.0 /\nPERMY\n10*100.0 /\nPERMZ\n10*10.0 /\n"
         "ROCK\n200.0 4.0e-5 /\nPRESSURE\n10*200.0 /\nSWAT\n10*0.2 /\n"
         "SWOF\n0.20 0.00 1.00 0.0\n0.50 0.15 0.20 0.0\n0.80 0.60 0.00 0.0 /\n"
         "PVDO\n100.0 1.04 1.5\n300.0 1.02 1.7 /\nPVTW\n200.0 1.01 4.5e-5 0.6 0.0 /\nDENSITY\n820.0 1010.0 /\n"
         "WELSPECS\nINJ G 1 1 1000.0 /\nPROD G 10 1 1000.0 /\n/\n"
         "COMPDAT\nINJ 1 1 1 1 OPEN /\nPROD 10 1 1 1 OPEN /\n/\n"
         "WCONINJE\nINJ WATER OPEN RATE 5.0 400.0 * /\n/\nWELLSTRE\nINJ 1.0 0.0 /\n/\n"
         "WCONPROD\nPROD OPEN BHP * * * * * 150.0 /\n/\n" +
         tail + "END\n";
}

// The "Time = " lines of a vars file: one per report.
std::vector<std::string> reportTimes(const std::string& vars) {
  std::vector<std::string> times;
  std::istringstream in(vars);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Time = ", 0) == 0) times.push_back(line.substr(7, line.find(',') - 7));
  return times;
}

}  // namespace

// A first section "TSTEP 0" and a 0 inside a list took a step of 0 and then
// looped for ever with "T = -nan"; such sections and intervals are skipped
// and leave no report of their own.
TEST(RunControlRuns, ZeroLengthSectionsAndIntervalsAreSkipped) {
  const struct {
    std::string tstep;
    std::vector<std::string> times;
  } cases[] = {
      {"TSTEP\n0 /\nTSTEP\n10 /\n", {"0", "10"}},
      {"TSTEP\n10 0 10 /\nTSTEP\n10 /\n", {"0", "10", "20", "30"}},
      {"TSTEP\n0 0 5 /\nTSTEP\n0 /\nTSTEP\n5 0 /\n", {"0", "5", "10"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tstep);
    const std::string dir = makeTempDir("zero");
    writeFile(dir + "/deck.txt", lineDeck("OUTPUT\nASCII REPORT z /\n" + c.tstep));
    const RunResult r = runPorosim("deck.txt", dir);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("nan"), std::string::npos);
    EXPECT_EQ(reportTimes(readFile(dir + "/z.vars.txt")), c.times);
  }
}

// A run with no time in it, a negative interval and an interval that would
// keep the run stepping for ever (1e300 days ran 40,000 steps a second) are
// refused before the run starts, the TSTEP data located.
TEST(RunControlRuns, TstepValuesThatCannotBeRunAreRefused) {
  const struct {
    std::string tstep;
    std::string message;
  } cases[] = {
      {"TSTEP\n0 /\nTSTEP\n0 0 /\n", "Every TSTEP value of the deck is 0, so there is nothing to simulate"},
      {"TSTEP\n10 -5 /\n", "line [0-9]+ of deck.txt:\nTSTEP keyword: a report interval must lie between 0 and 1e\\+08 "
                           "days, not -5"},
      {"TSTEP\n1e300 /\n", "TSTEP keyword: a report interval must lie between 0 and 1e\\+08 days, not 1e\\+300"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tstep);
    const std::string dir = makeTempDir("tstep");
    writeFile(dir + "/deck.txt", lineDeck("OUTPUT\nASCII REPORT t /\n" + c.tstep));
    const RunResult r = runPorosim("deck.txt", dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(std::regex_search(r.output, std::regex(c.message))) << r.output;
  }
}
