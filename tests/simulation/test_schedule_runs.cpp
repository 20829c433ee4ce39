// Whole runs of the real binary about schedules as users write them: what a
// later input section holds is applied or refused, wells shut by a limit and
// restarts after the shut, "*" for a default, arrays given again, and output
// settings that leave the run as it is.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/deck_tables.h"
#include "support/test_support.h"

using namespace testsupport;

namespace {

using Rows = std::vector<std::vector<double>>;

std::string exampleText(const std::string& name) { return readFile(sourceDir() + "/examples/" + name + ".txt"); }

RunResult runNamed(const std::string& dir, const std::string& name, const std::string& text) {
  writeFile(dir + "/" + name + ".txt", text);
  return runPorosim(dir + "/" + name + ".txt", dir);
}

Rows rates(const std::string& dir, const std::string& prefix, std::vector<std::string>* header = nullptr) {
  return tableRows(readFile(dir + "/" + prefix + ".rates.txt"), header);
}

// The deck restarted from its results file (prefix.vars.h5) at the time,
// writing prefix_r<time>.
std::string restartOf(std::string deck, const std::string& prefix, const std::string& output, int time) {
  const std::string out = "OUTPUT\n" + output + " " + prefix + " ";
  const std::string restarted = prefix + "_r" + std::to_string(time);
  replaceOnce(deck, out,
              "RESTART\n" + prefix + ".vars.h5 " + std::to_string(time) + " /\nOUTPUT\n" + output + " " + restarted + " ");
  return deck;
}

// Every row of the restart is the run's row of the same day, to the digit;
// the restart ends where the run does.
void expectSameRows(const Rows& run, const Rows& restart) {
  ASSERT_FALSE(restart.empty());
  std::map<double, const std::vector<double>*> byDay;
  for (const auto& r : run) byDay[r[1]] = &r;
  for (const auto& r : restart) {
    auto it = byDay.find(r[1]);
    ASSERT_NE(it, byDay.end()) << "day " << r[1] << " is not a day of the run";
    const std::vector<double>& want = *it->second;
    ASSERT_EQ(r.size(), want.size());
    for (std::size_t c = 3; c < r.size(); ++c) EXPECT_EQ(r[c], want[c]) << "day " << r[1] << ", column " << c;
  }
  EXPECT_EQ(restart.back()[1], run.back()[1]);
}

// The days at which the run wrote a report (its "Time = " blocks aside, the
// rows whose day is a multiple of the report interval).
std::vector<int> reportDays(const Rows& run, int interval) {
  std::vector<int> days;
  for (const auto& r : run)
    if (std::fabs(r[1] / interval - std::round(r[1] / interval)) < 1e-9) days.push_back(static_cast<int>(std::lround(r[1])));
  return days;
}

std::size_t column(const std::vector<std::string>& header, const std::string& name) {
  for (std::size_t i = 0; i < header.size(); ++i)
    if (header[i] == name) return i;
  ADD_FAILURE() << name << " is not a column";
  return 0;
}

// The 10-cell line with a second producer P2 at cell 5, declared in the first
// section; `p2` holds its COMPDAT and WCONPROD records there.
std::string lineWithSecondProducer(const std::string& p2, const std::string& tail) {
  std::string deck = testdecks::deadOilLine(tail);
  replaceOnce(deck, "PROD G 10 1 1000.0 /\n", "PROD G 10 1 1000.0 /\nP2 G 5 1 1000.0 /\n");
  replaceOnce(deck, "WCONPROD\n", p2 + "WCONPROD\n");
  return deck;
}

}  // namespace

// The way to drill a well during the run: declared shut before the first
// TSTEP and opened in a later section, it produces from that day, has its
// columns from the start, the run keeps its mass balance, and a restart from
// a report after the opening is the run. Declared only in the later section
// it is refused with the keyword, its line and that advice.
TEST(ScheduleRuns, WellDeclaredShutOpensInALaterSection) {
  const std::string dir = makeTempDir("newwell");
  const std::string open = "COMPDAT\nP2 5 1 1 1 OPEN /\n/\n";
  const std::string ways[] = {
      "COMPDAT\nP2 5 1 1 1 SHUT /\n/\nWCONPROD\nP2 OPEN BHP * * * * * 150.0 /\n/\n",  // perforation shut
      "COMPDAT\nP2 5 1 1 1 OPEN /\n/\nWCONPROD\nP2 OPEN ORAT 0.0 * * * * 150.0 /\n/\n",  // zero rate
  };
  const std::string opens[] = {open, "WCONPROD\nP2 OPEN BHP * * * * * 150.0 /\n/\n"};
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(ways[k]);
    const std::string deck = lineWithSecondProducer(
        ways[k], "OUTPUT\nHDF5 REPORT nw /\nTSTEP\n4*10.0 /\n" + opens[k] + "TSTEP\n4*10.0 /\n");
    const RunResult r = runNamed(dir, "nw", deck);
    ASSERT_EQ(r.status, 0) << r.output;
    std::vector<std::string> header;
    const Rows run = rates(dir, "nw", &header);
    const std::size_t p2 = column(header, "P2:OPR"), prod = column(header, "PROD:OPR");
    const std::size_t inj = column(header, "INJ:WIR"), water[2] = {column(header, "P2:WPR"), column(header, "PROD:WPR")};
    // Surface oil produced and water injected less produced, against what the
    // cells lost and gained (dead oil: 820 and 1010 kg/sm3, FIPS in kg).
    double oil = 0.0, waterIn = 0.0, before = 0.0;
    for (const auto& row : run) {
      if (row[1] > 0.0 && row[1] <= 40.0 + 1e-9) {  // day 0: the wells' first guess
        EXPECT_EQ(row[p2], 0.0) << "day " << row[1];
      }
      const double dt = row[1] - before;
      before = row[1];
      oil += dt * (row[p2] + row[prod]);
      waterIn += dt * (-row[inj] - row[water[0]] - row[water[1]]);
    }
    EXPECT_GT(run.back()[p2], 0.1);
    const Rows fips = tableRows(readFile(dir + "/nw.FIPS.txt"));
    const double lostOil = fips.front()[4] - fips.back()[4], gainedWater = fips.back()[3] - fips.front()[3];
    EXPECT_NEAR(lostOil, 820.0 * oil, 1e-3 * lostOil);
    EXPECT_NEAR(gainedWater, 1010.0 * waterIn, 1e-3 * std::fabs(gainedWater) + 1.0);
    for (int day : {50, 60}) {
      ASSERT_EQ(runNamed(dir, "nwr", restartOf(deck, "nw", "HDF5 REPORT", day)).status, 0);
      expectSameRows(run, rates(dir, "nw_r" + std::to_string(day)));
    }
  }
  std::string late = testdecks::deadOilLine(
      "TSTEP\n4*10.0 /\nWELSPECS\nP2 G 5 1 1000.0 /\n/\nCOMPDAT\nP2 5 1 1 1 OPEN /\n/\nTSTEP\n4*10.0 /\n");
  const RunResult r = runNamed(dir, "late", late);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(std::regex_search(r.output, std::regex("WELSPECS at line [0-9]+ of .*late.txt stands after the first "
                                                     "TSTEP: well P2 is declared after the first TSTEP.*Declare it "
                                                     "before the first TSTEP with its perforations SHUT")))
      << r.output;
}

// Each keyword in a later section is applied (it changes the run from that
// day) or refused naming the keyword and its line; none is dropped.
TEST(ScheduleRuns, LaterSectionKeywordsAreAppliedOrRefused) {
  const std::string dir = makeTempDir("later");
  const auto deckWith = [](const std::string& later) {
    return testdecks::deadOilLine("OUTPUT\nASCII REPORT lt /\nTSTEP\n2*10.0 /\n" + later + "TSTEP\n2*10.0 /\n");
  };
  ASSERT_EQ(runNamed(dir, "base", deckWith("")).status, 0);
  const Rows base = rates(dir, "lt");
  const std::string applied[] = {
      "WCONPROD\nPROD OPEN BHP * * * * * 120.0 /\n/\n",
      "WCONINJE\nINJ WATER OPEN RATE 8.0 400.0 * /\n/\n",
      "COMPDAT\nPROD 10 1 1 1 SHUT /\n/\n",
      "WECON\nPROD 1000.0 * * * * /\n/\n",
      "WELSPECS\nPROD G 10 1 1000.0 * * * STOP /\n/\nWECON\nPROD 1000.0 * * * * /\n/\n",
      "TUNING\n0.5 1.0 /\n",
      "NONLINEAR\nAPPL 1e-9 /\n",
      "FACILITY\n1e-9 /\n",
      "TUNING\n0.5 1.0 /\nTERMINATION\n0.1 5 /\n",
  };
  for (const std::string& later : applied) {
    SCOPED_TRACE(later);
    const RunResult r = runNamed(dir, "applied", deckWith(later));
    ASSERT_EQ(r.status, 0) << r.output;
    const Rows run = rates(dir, "lt");
    ASSERT_EQ(run.back()[1], base.back()[1]);
    EXPECT_NE(run, base);
  }
  // The settings that change no value: applied without a word.
  for (const std::string later : {"VERBOSE\nSILENT SILENT /\n", "OUTPUT\nASCII REPORT lt2 /\n", "IMPLICIT\nFIM /\n"}) {
    SCOPED_TRACE(later);
    const RunResult r = runNamed(dir, "settings", deckWith(later));
    EXPECT_EQ(r.status, 0) << r.output;
  }
  EXPECT_TRUE(fileExists(dir + "/lt2.rates.txt"));
  const struct {
    std::string later, keyword, advice;
  } refused[] = {
      {"PERMX\n10*1.0 /\n", "PERMX", "is read from the first section only"},
      {"PORO\n0.1 /\n", "PORO", "is read from the first section only"},
      {"SWOF\n0.2 0.0 1.0 0.0\n0.8 1.0 0.0 0.0 /\n", "SWOF", "is read from the first section only"},
      {"DENSITY\n800.0 1000.0 /\n", "DENSITY", "is read from the first section only"},
      {"MODEL\nNATURAL DEADOIL ISOTHERMAL /\n", "MODEL", "is read from the first section only"},
      {"LINEAR\nSUPERLU /\n/\n", "LINEAR", "is read from the first section only"},
      {"ACTNUM\n5*1 5*0 /\n", "ACTNUM", "only with ACTIVEWINDOW"},
      {"RESTART\nlt.vars.h5 10 /\n", "RESTART", "RESTART belongs before the first TSTEP"},
      {"TERMINATION\n0.1 5 /\n", "TERMINATION", "only with a TUNING in the same section"},
      {"WELSPECS\nPROD G 9 1 1000.0 /\n/\n", "WELSPECS", "a later section cannot move a well"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.later);
    const RunResult r = runNamed(dir, "refused", deckWith(c.later));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(std::regex_search(r.output, std::regex("ERROR! " + c.keyword + " at line [0-9]+ of .*refused.txt stands "
                                                       "after the first TSTEP")))
        << r.output;
    EXPECT_NE(r.output.find(c.advice), std::string::npos) << r.output;
  }
  // After the last TSTEP nothing has effect: the keywords are listed.
  const RunResult r = runNamed(dir, "after", testdecks::deadOilLine("TSTEP\n10.0 /\nPERMX\n10*1.0 /\n"));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(std::regex_search(r.output, std::regex("keywords after the last TSTEP have no effect: PERMX \\(line")))
      << r.output;
}

// A run whose limit shuts a well (WECON without STOP, or HALT for the rest of
// the section), standard or multisegment, goes on; a restart from any of its
// reports is the run. One test per deck, so that they run side by side.
struct ShutDeck {
  const char* name;
  bool multisegment, halt;
};

class WellShutByALimit : public testing::TestWithParam<ShutDeck> {};

TEST_P(WellShutByALimit, RestartsFromEveryReportAreTheRun) {
  const ShutDeck c = GetParam();
  const std::string dir = makeTempDir(std::string("wecon_") + c.name);
  std::string deck;
  if (c.multisegment) {
    deck = exampleText("horizontal_producer");
    replaceOnce(deck, "OUTPUT\nASCII REPORT horizontal_producer WELLS /",
                "WECON\nPROD 200.0 * * * * /\n/\nOUTPUT\nHDF5 REPORT we /");
    replaceOnce(deck, "TSTEP\n36*30.0 /", "TSTEP\n2*30.0 /\nTSTEP\n3*30.0 /");
    if (c.halt) replaceOnce(deck, "PROD G 2 2 2005.0 /", "PROD G 2 2 2005.0 * * * HALT /");
  } else {
    deck = testdecks::deadOilLine(
        "WECON\nPROD 3.0 * * * * /\n/\nOUTPUT\nHDF5 REPORT we /\nTSTEP\n4*10.0 /\nTSTEP\n3*10.0 /\nTSTEP\n3*10.0 /\n");
    if (c.halt) replaceOnce(deck, "PROD G 10 1 1000.0 /", "PROD G 10 1 1000.0 * * * HALT /");
  }
  const int interval = c.multisegment ? 30 : 10;
  const RunResult r = runNamed(dir, "we", deck);
  ASSERT_EQ(r.status, 0) << r.output;
  std::vector<std::string> header;
  const Rows run = rates(dir, "we", &header);
  const std::size_t opr = column(header, "PROD:OPR");
  bool shut = false;
  for (const auto& row : run) shut = shut || row[opr] == 0.0;
  EXPECT_TRUE(shut) << "the limit shut no well";
  for (int day : reportDays(run, interval)) {
    if (day == 0) continue;
    SCOPED_TRACE(day);
    const RunResult rr = runNamed(dir, "wer", restartOf(deck, "we", "HDF5 REPORT", day));
    ASSERT_EQ(rr.status, 0) << rr.output;
    expectSameRows(run, rates(dir, "we_r" + std::to_string(day)));
  }
}

INSTANTIATE_TEST_SUITE_P(Decks, WellShutByALimit,
                         testing::Values(ShutDeck{"standard", false, false}, ShutDeck{"standard_halt", false, true},
                                         ShutDeck{"multisegment", true, false},
                                         ShutDeck{"multisegment_halt", true, true}),
                         [](const testing::TestParamInfo<ShutDeck>& info) { return std::string(info.param.name); });

// A restart deck whose first sections are cut otherwise than its run's is
// placed by the record's time: the schedule's changes act at the deck's days.
TEST(ScheduleRuns, RestartIsPlacedByTime) {
  const std::string dir = makeTempDir("shift");
  const std::string deck = testdecks::deadOilLine(
      "OUTPUT\nHDF5 REPORT sh /\nTSTEP\n6*10.0 /\nWCONINJE\nINJ WATER OPEN RATE 2.0 400.0 * /\n/\nTSTEP\n4*10.0 /\n");
  ASSERT_EQ(runNamed(dir, "sh", deck).status, 0);
  std::string cut = restartOf(deck, "sh", "HDF5 REPORT", 30);
  replaceOnce(cut, "TSTEP\n6*10.0 /", "TSTEP\n2*10.0 /\nTSTEP\n4*10.0 /");
  const RunResult r = runNamed(dir, "cut", cut);
  ASSERT_EQ(r.status, 0) << r.output;
  expectSameRows(rates(dir, "sh"), rates(dir, "sh_r30"));
}

// "*" keeps the keyword's default (or the value in force) in every keyword;
// it was read as 0 (TUNING * 30 took 21,101 steps of 0 days).
TEST(ScheduleRuns, StarGivesTheDefault) {
  const std::string dir = makeTempDir("star");
  const struct {
    std::string star, written;
  } cases[] = {
      {"TUNING\n* 30 /\n", "TUNING\n0.01 30 /\n"},
      {"NONLINEAR\nAPPL * 20 /\n", "NONLINEAR\nAPPL 1e-4 20 /\n"},
      {"NONLINEAR\nAPPL 1* 20 /\n", "NONLINEAR\nAPPL 1e-4 20 /\n"},
      {"FACILITY\n* 10 /\n", "FACILITY\n1e-4 10 /\n"},
      {"DENSITY\n* 1010.0 /\n", "DENSITY\n820.0 1010.0 /\n"},
      {"COREY\n2.0 2.0 0.2 0.2 * 11 /\n", "COREY\n2.0 2.0 0.2 0.2 1.0 11 /\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.star);
    Rows runs[2];
    for (int k = 0; k < 2; ++k) {
      const RunResult r =
          runNamed(dir, "star", testdecks::deadOilLine((k ? c.written : c.star) + "OUTPUT\nASCII REPORT st /\nTSTEP\n2*10.0 /\n"));
      ASSERT_EQ(r.status, 0) << r.output;
      runs[k] = rates(dir, "st");
    }
    EXPECT_EQ(runs[0], runs[1]);
  }
}

// The same on an EOS fluid for the lists read over their defaults: SCOND
// 2* 9.80665e-5 made every rate of the CO2 example -nan; CSAT keeps its
// written default.
TEST(ScheduleRuns, StarGivesTheDefaultOnACompositionalDeck) {
  const std::string dir = makeTempDir("starcomp");
  const std::string csat = "CSAT\n29 20.0 300.0 1 350.0 350.0 2e-3 1e-3 1.0 10.0 5 0 0.05 /";
  const struct {
    std::string star, written;
  } cases[] = {
      {"SCOND\n2* 9.80665e-5 /\n" + csat, "SCOND\n1.0 288.0 9.80665e-5 /\n" + csat},
      {"CSAT\n29 20.0 300.0 1 350.0 350.0 * 1e-3 1.0 10.0 5 0 0.05 /",
       "CSAT\n29 20.0 300.0 1 350.0 350.0 0.02 1e-3 1.0 10.0 5 0 0.05 /"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.star);
    Rows runs[2];
    for (int k = 0; k < 2; ++k) {
      std::string deck = exampleText("gamma_injection");
      replaceOnce(deck, csat, k ? c.written : c.star);
      replaceOnce(deck, "TSTEP\n12*30.4 /", "TSTEP\n2*30.4 /");
      const RunResult r = runNamed(dir, "gamma_injection", deck);
      ASSERT_EQ(r.status, 0) << r.output;
      runs[k] = rates(dir, "gamma_injection");
      ASSERT_FALSE(runs[k].empty());
      for (double v : runs[k].back()) ASSERT_TRUE(std::isfinite(v));
    }
    EXPECT_EQ(runs[0], runs[1]);
  }
}

// A per-cell array given again with one value fills every cell (it changed
// only the first); FIPNUM of one value puts every cell in the region.
TEST(ScheduleRuns, OneValueFillsEveryCellEachTime) {
  const std::string dir = makeTempDir("arrays");
  const struct {
    std::string head;
    double water;  // the water in place (kg): 10 cells of 500 m3, 0.2 saturated
  } cases[] = {
      {"", 10 * 500.0 * 0.2 * 0.2},
      {"PORO\n0.1 /\n", 10 * 500.0 * 0.1 * 0.2},
      {"PORO\n0.1 /\nFIPNUM\n1 /\n", 10 * 500.0 * 0.1 * 0.2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    std::string deck = testdecks::deadOilLine("OUTPUT\nASCII REPORT ar /\nTSTEP\n1.0 /\n");
    replaceOnce(deck, "ROCK\n", c.head + "ROCK\n");
    ASSERT_EQ(runNamed(dir, "arrays", deck).status, 0);
    std::vector<std::string> header;
    const Rows fips = tableRows(readFile(dir + "/ar.FIPS.txt"), &header);
    ASSERT_EQ(header.size(), 6u);  // one region
    // Water at 200 bar: about 1010 kg/sm3 over its formation volume factor.
    EXPECT_NEAR(fips.front()[3], 1010.0 * c.water / 1.01, 1e-3 * 1010.0 * c.water);
  }
}

// The output settings write, and change nothing: every example takes the
// same steps and gives the same rates with each frequency. An option word
// the program does not know is refused by name.
class OutputFrequencies : public testing::TestWithParam<const char*> {};

TEST_P(OutputFrequencies, LeaveTheRunAsItIs) {
  const std::string name = GetParam();
#if defined(__SANITIZE_ADDRESS__)
  // Four whole runs of each example, minutes under the sanitizers: the
  // release suite runs them all; tiny and the multisegment well take the
  // output's every road here.
  if (name != "tiny" && name != "horizontal_producer")
    GTEST_SKIP() << "four whole runs of an example: the release suite runs them";
#endif
  const std::string dir = makeTempDir("frequency_" + name);
  const std::string deck = exampleText(name);
  const std::regex output("OUTPUT\n(\\w+) (\\w+) (\\w+)");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(deck, m, output));
  Rows runs[4];
  const char* settings[4] = {"ASCII REPORT", "ASCII NEWTON", "HDF5 NEWTON", "HDF5 TIME"};
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(settings[k]);
    const std::string text = std::regex_replace(deck, output, std::string("OUTPUT\n") + settings[k] + " out" + std::to_string(k),
                                                std::regex_constants::format_first_only);
    const RunResult r = runNamed(dir, name, text);
    ASSERT_EQ(r.status, 0) << r.output;
    runs[k] = rates(dir, "out" + std::to_string(k));
    ASSERT_GT(runs[k].size(), 10u);
  }
  for (int k = 1; k < 4; ++k) EXPECT_EQ(runs[k], runs[0]) << settings[k];
}

INSTANTIATE_TEST_SUITE_P(Examples, OutputFrequencies,
                         testing::Values("tiny", "waterflood", "waterflood_sequential", "waterflood_total_velocity",
                                         "gas_injection", "co2_injection", "gamma_injection", "horizontal_producer",
                                         "three_phase_kvalue", "hot_water", "steam_injection", "co2_brine_calcite"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// What a user writes wrong in the output and restart lines is named, and a
// long well name keeps the rates table's labels apart.
TEST(ScheduleRuns, OutputAndRestartLines) {
  const std::string dir = makeTempDir("lines");
  RunResult r = runNamed(dir, "misspelt", testdecks::deadOilLine("OUTPUT\nASCII REPORT ms WELL /\nTSTEP\n1.0 /\n"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("OUTPUT keyword: \"WELL\" is no output option; the options are WELLS, WITH_MAX_RHS and CO2"),
            std::string::npos)
      << r.output;
  r = runNamed(dir, "folder", testdecks::deadOilLine("RESTART\nsub/base.vars.h5 10 /\nTSTEP\n1.0 /\n"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("give a file name that holds a folder in double quotes, as in RESTART \"sub/base.vars.h5\""),
            std::string::npos)
      << r.output;
  std::string deck = testdecks::deadOilLine("OUTPUT\nASCII REPORT ln /\nTSTEP\n2*1.0 /\n");
  for (const std::string from : {"PROD G", "PROD 10", "PROD OPEN"}) replaceOnce(deck, from, "PRODUCER_N11_LONGER" + from.substr(4));
  ASSERT_EQ(runNamed(dir, "long", deck).status, 0);
  std::vector<std::string> header;
  const Rows rows = rates(dir, "ln", &header);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(header.size(), rows.front().size());
  EXPECT_EQ(header.back(), "PRODUCER_N11_LONGER:OPR");
}

// A multisegment well shut in a later section stays a shut well and the run
// goes on (it stopped, blaming WELSEGS); one shut from the start is refused
// with the way to start it later, and that way works.
TEST(ScheduleRuns, MultisegmentWellShutAndStartedLater) {
  const std::string dir = makeTempDir("mswshut");
  const std::string base = exampleText("horizontal_producer");
  std::string perforations;
  for (int i = 1; i <= 10; ++i)
    perforations += "PROD " + std::to_string(i + 1) + " 2 2 2 SHUT * * * * * * X " + std::to_string(i) + " /\n";
  std::string shutLater = base;
  replaceOnce(shutLater, "TSTEP\n36*30.0 /", "TSTEP\n2*30.0 /\nCOMPDAT\n" + perforations + "/\nTSTEP\n2*30.0 /");
  std::string startLater = base;
  replaceOnce(startLater, "PROD OPEN ORAT 400.0", "PROD OPEN ORAT 0.0");
  replaceOnce(startLater, "TSTEP\n36*30.0 /",
              "TSTEP\n2*30.0 /\nWCONPROD\nPROD OPEN ORAT 400.0 * * * * 200.0 /\n/\nTSTEP\n2*30.0 /");
  const std::string decks[2] = {shutLater, startLater};
  for (int k = 0; k < 2; ++k) {
    ASSERT_EQ(runNamed(dir, "horizontal_producer", decks[k]).status, 0);
    std::vector<std::string> header;
    const Rows run = rates(dir, "horizontal_producer", &header);
    const std::size_t opr = column(header, "PROD:OPR");
    EXPECT_EQ(run.back()[1], 120.0);
    for (const auto& row : run) {
      if (row[1] <= 0.0) continue;
      const bool open = (row[1] <= 60.0 + 1e-9) == (k == 0);
      if (open) {
        EXPECT_GT(row[opr], 1.0) << "day " << row[1];
      } else {
        EXPECT_EQ(row[opr], 0.0) << "day " << row[1];
      }
    }
  }
  std::string shutFirst = base;
  for (int i = 1; i <= 10; ++i) replaceOnce(shutFirst, "2 2 2 OPEN", "2 2 2 SHUT");
  const RunResult r = runNamed(dir, "shutfirst", shutFirst);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("A multisegment well starts open: to start it later, give it a zero rate"), std::string::npos)
      << r.output;
}
