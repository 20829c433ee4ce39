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
      {"TSTEP\n10 -5 /\n", "line [0-9]+ of deck.txt:\nTSTEP keyword: a report interval must lie between 0 and 1e\\+08 "
                           "days, not -5"},
      {"TSTEP\n1e300 /\n", "TSTEP keyword: a report interval must lie between 0 and 1e\\+08 days, not 1e\\+300"},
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

namespace {
// Runs a deck of tests/simulation/decks/ (with its included heads) in a
// fresh directory.
RunResult runStoredDeck(const std::string& name, std::string& dir) {
  dir = makeTempDir("window");
  for (const char* f : {"head20.inc", "head20b.inc"})
    writeFile(dir + "/" + f, readFile(sourceDir() + "/tests/simulation/decks/" + f));
  writeFile(dir + "/" + name, readFile(sourceDir() + "/tests/simulation/decks/" + name));
  return runPorosim("./" + name, dir);
}

std::string lastRow(const std::string& table) {
  const size_t end = table.find_last_not_of('\n');
  const size_t begin = table.rfind('\n', end);
  return table.substr(begin == std::string::npos ? 0 : begin + 1, end - begin);
}
}  // namespace

// The active window with wells: an AUTO window that moves crashed in the block
// system's assembly (and with SUPERLU failed its linear system, then ran
// 152,011 empty steps past the end with status 0), and an ACTNUM change in a
// later section crashed in the wells' state saving: the wells kept the cell
// numbers of the grid before the move. The runs now reach their end time.
TEST(RunControlRuns, ActiveWindowWithWellsRunsToTheEnd) {
  const struct {
    std::string deck, prefix, lastDay;
    size_t moves;
  } cases[] = {{"active-window-auto.txt", "aw", "200.0000", 5},
               {"active-window-auto-superlu.txt", "aw4", "200.0000", 5},
               {"active-window-actnum-change.txt", "awm", "20.0000", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deck);
    std::string dir;
    const RunResult r = runStoredDeck(c.deck, dir);
    EXPECT_EQ(r.status, 0) << r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
    size_t moves = 0;
    for (size_t at = r.output.find("Right boundary updated"); at != std::string::npos;
         at = r.output.find("Right boundary updated", at + 1))
      ++moves;
    EXPECT_GE(moves, c.moves);
    std::istringstream row(lastRow(readFile(dir + "/" + c.prefix + ".rates.txt")));
    std::string steps, day;
    row >> steps >> day;
    EXPECT_EQ(day, c.lastDay);
    EXPECT_EQ(r.output.find("nan"), std::string::npos);
  }
}
