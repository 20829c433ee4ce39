// Whole runs of the real binary about the run's time line: sections and
// report intervals of length 0, and TSTEP values that leave nothing to run
// or would run for ever.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/deck_tables.h"
#include "support/test_support.h"

using namespace testsupport;

namespace {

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
    writeFile(dir + "/deck.txt", testdecks::deadOilLine("OUTPUT\nASCII REPORT z /\n" + c.tstep));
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
      {"TSTEP\n10 -5 /\n", "line [0-9]+ of deck.txt:\nTSTEP keyword: a report interval must lie between 0 and 1e\\+06 "
                           "days \\(some 2,700 years\\), not -5"},
      {"TSTEP\n1e300 /\n", "TSTEP keyword: a report interval must lie between 0 and 1e\\+06 days .*, not 1e\\+300"},
      // A year in seconds: 86,000 years of steps ran for hours.
      {"TSTEP\n31536000 /\n", "not 3.1536e\\+07 \\(8634[01].[0-9]+ years; report intervals are in days, not seconds\\)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tstep);
    const std::string dir = makeTempDir("tstep");
    writeFile(dir + "/deck.txt", testdecks::deadOilLine("OUTPUT\nASCII REPORT t /\n" + c.tstep));
    const RunResult r = runPorosim("deck.txt", dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(std::regex_search(r.output, std::regex(c.message))) << r.output;
  }
}
