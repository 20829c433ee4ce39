// A restart goes on as the run it restarts from would have: every example
// deck and every regression case that writes HDF5 runs once, then again from
// the record of a report in its middle (some from the record of day 0, all
// that a run killed before its first report leaves). After the restart time
// the restarted run must take the same steps with the same Newton
// iterations and go on numbering them, and its table rows and cell-state
// records must hold the same values (1e-8 relative; they differ only by
// round-off in the flash and the linear solver's start). Long decks run a
// copy with fewer report times.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "output/Hdf5Utils.h"
#include "support/test_support.h"

namespace {
using namespace testsupport;

struct RestartCase {
  const char* name;
  const char* deck;  // under the source tree
  std::vector<double> times;
  // A text replaced by another: a TSTEP list by a shorter one, a coupling by another.
  const char* fromTstep = nullptr;
  const char* toTstep = nullptr;
  const char* formulation = nullptr;  // a MODEL formulation word in place of NATURAL
};

std::ostream& operator<<(std::ostream& o, const RestartCase& c) { return o << c.name; }

// The deck with its OUTPUT data line replaced (HDF5 records at every report
// under the prefix) and, with a restart time (0 included), a RESTART from
// base.vars.h5.
std::string deckFor(std::string deck, const std::string& prefix, double restartTime) {
  const size_t at = deck.find("\nOUTPUT");
  if (at == std::string::npos) return {};
  const size_t line = deck.find('\n', at + 1);
  const size_t end = deck.find('\n', line + 1);
  deck.replace(line + 1, end - line - 1, "HDF5 REPORT " + prefix + " /");
  if (restartTime >= 0) {
    std::ostringstream r;
    r.precision(17);
    r << "\nRESTART\nbase.vars.h5 " << restartTime << " /";
    deck.insert(at, r.str());
  }
  return deck;
}

// Records after the restart record of the cell states of every flow model.
void expectSameRecordsAfter(const std::string& base, const std::string& restarted, double t) {
  H5Id fa = openFile(base, false), fb = openFile(restarted, false);
  ASSERT_TRUE(fa.valid() && fb.valid());
  std::vector<double> times;
  ASSERT_TRUE(readDoubleSeries(fa, "/RESTART/TIMES", times));
  const auto first = std::upper_bound(times.begin(), times.end(), t + 1e-9) - times.begin();
  int groups = 0;
  for (const char* g : {"FLOW_TRANSPORT", "FLOW", "TRANSPORT"}) {
    const std::string ptz = std::string("/") + g + "/PTZ";
    if (!datasetExists(fa, ptz)) continue;
    ++groups;
    const std::vector<hsize_t> da = datasetExtent(fa, ptz), db = datasetExtent(fb, ptz);
    ASSERT_EQ(da, db) << restarted << ptz;
    for (hsize_t k = static_cast<hsize_t>(first); k < da.back(); ++k) {
      std::vector<double> va, vb;
      hsize_t rows = 0, width = 0;
      ASSERT_TRUE(readCellRecord(fa, ptz, k, va, rows, width));
      ASSERT_TRUE(readCellRecord(fb, ptz, k, vb, rows, width));
      ASSERT_EQ(va.size(), vb.size());
      int off = 0;
      for (size_t i = 0; i < va.size(); ++i) off += sameToRoundOff(va[i], vb[i]) ? 0 : 1;
      EXPECT_EQ(off, 0) << restarted << ptz << " record " << k << " (day " << times[k] << ")";
    }
  }
  EXPECT_GT(groups, 0) << base;
}

class RestartContinues : public testing::TestWithParam<RestartCase> {};

TEST_P(RestartContinues, AsTheUninterruptedRun) {
  const RestartCase& c = GetParam();
  const std::string dir = makeTempDir(std::string("restart_") + c.name);
  std::string deck = readFile(sourceDir() + "/" + c.deck);
  if (c.fromTstep) {
    const size_t at = deck.find(c.fromTstep);
    ASSERT_NE(at, std::string::npos) << c.fromTstep;
    deck.replace(at, std::string(c.fromTstep).size(), c.toTstep);
  }
  if (c.formulation) replaceOnce(deck, "\nNATURAL ", std::string("\n") + c.formulation + " ");
  const std::string base = deckFor(deck, "base", -1.0);
  ASSERT_FALSE(base.empty()) << c.deck << " has no OUTPUT";
  writeFile(dir + "/base.txt", base);
  const RunResult run = runPorosim("base.txt", dir);
  if (run.output.find("not part of this build") != std::string::npos) GTEST_SKIP() << run.output;
  ASSERT_EQ(run.status, 0) << run.output;
  for (double t : c.times) {
    std::ostringstream name;
    name << "r" << t;
    SCOPED_TRACE("restart at day " + name.str().substr(1));
    writeFile(dir + "/" + name.str() + ".txt", deckFor(deck, name.str(), t));
    const RunResult r = runPorosim(name.str() + ".txt", dir);
    ASSERT_EQ(r.status, 0) << r.output;
    // A run without wells writes an empty rates table.
    for (const char* table : {".rates.txt", ".FIPS.txt"})
      if (fileExists(dir + "/base" + table) && !readFile(dir + "/base" + table).empty())
        expectSameRowsAfter(dir + "/base" + table, dir + "/" + name.str() + table, t);
    expectSameRecordsAfter(dir + "/base.vars.h5", dir + "/" + name.str() + ".vars.h5", t);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Examples, RestartContinues,
    testing::Values(
        RestartCase{"steam_injection", "examples/steam_injection.txt", {5.0, 10.0, 20.0, 25.0}},
        // The step before day 364.8 is cut to end on the report: the next
        // one goes back to 30 days.
        RestartCase{"co2_injection", "examples/co2_injection.txt", {364.8}, "24*30.4", "14*30.4"},
        // After cuts the step rule holds the step below twice the last one.
        RestartCase{"co2_brine_calcite", "examples/co2_brine_calcite.txt", {20.0, 70.0}},
        RestartCase{"gamma_injection", "examples/gamma_injection.txt", {182.4}},
        RestartCase{"gas_injection", "examples/gas_injection.txt", {0.0, 365.0}, "40*91.25", "8*91.25"},
        RestartCase{"horizontal_producer", "examples/horizontal_producer.txt", {540.0}},
        RestartCase{"hot_water", "examples/hot_water.txt", {180.0}},
        RestartCase{"three_phase_kvalue", "examples/three_phase_kvalue.txt", {30.0}},
        RestartCase{"tiny", "examples/tiny.txt", {50.0}},
        RestartCase{"waterflood", "examples/waterflood.txt", {364.8}},
        RestartCase{"waterflood_sequential", "examples/waterflood_sequential.txt", {121.6}, "24*30.4", "8*30.4"},
        RestartCase{"waterflood_total_velocity", "examples/waterflood_total_velocity.txt", {121.6}, "24*30.4",
                    "8*30.4"},
        // Fully coupled total velocities: each Newton step starts from the
        // last step's velocities, which the record must hold (the pressure
        // differences a run starts from took the first step after a restart
        // two more iterations). The black oil's cells change their unknowns
        // with their phases.
        RestartCase{"waterflood_coupled_total_velocity", "examples/waterflood.txt", {30.4, 243.2}, "24*30.4",
                    "10*30.4", "TOTAL_VELOCITY"},
        RestartCase{"gas_injection_total_velocity", "examples/gas_injection.txt", {365.0}, "40*91.25", "8*91.25",
                    "TOTAL_VELOCITY"}),
    [](const testing::TestParamInfo<RestartCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    RegressionCases, RestartContinues,
    testing::Values(RestartCase{"compositional_gamma", "tests/regression/compositional_gamma/deck.txt", {60.0}},
                    RestartCase{"compositional_gamma_co2", "tests/regression/compositional_gamma_co2/deck.txt", {60.8}},
                    RestartCase{"compositional_gamma_listed", "tests/regression/compositional_gamma_listed/deck.txt",
                                {60.0}},
                    RestartCase{"compositional_gas", "tests/regression/compositional_gas/deck.txt", {60.0}},
                    RestartCase{"compositional_natural", "tests/regression/compositional_natural/deck.txt",
                                {0.0, 60.0}},
                    RestartCase{"deadoil_cpr", "tests/regression/deadoil_cpr/deck.txt", {60.0}},
                    RestartCase{"deadoil_gmres", "tests/regression/deadoil_gmres/deck.txt", {60.0}},
                    RestartCase{"deadoil_pardiso", "tests/regression/deadoil_pardiso/deck.txt", {60.0}},
                    RestartCase{"deadoil_seq", "tests/regression/deadoil_seq/deck.txt", {0.0, 60.0}},
                    // Day 160 lies in the second input section.
                    RestartCase{"deadoil_wells", "tests/regression/deadoil_wells/deck.txt", {60.0, 160.0}},
                    RestartCase{"msw_wells", "tests/regression/msw_wells/deck.txt", {60.0}},
                    // The mechanics solved apart, restarted in the second
                    // section: the flow's content on the pore volumes of the
                    // mechanics' last pass.
                    RestartCase{"poroelastic_seq", "tests/regression/poroelastic_cpr/deck.txt", {0.0, 70.0},
                                "WITHGEOMECHANICS\n", "SEQ\nFLOW_TRANSPORT GEOMECHANICS /\n"},
                    RestartCase{"reactive_column", "tests/regression/reactive_column/deck.txt", {20.0}},
                    RestartCase{"tv_seq", "tests/regression/tv_seq/deck.txt", {60.0}},
                    // Each cell carries its last step's leftover balance into
                    // the next step: the record must hold it.
                    RestartCase{"closed_box_natural", "tests/simulation/decks/closed-box-natural.txt", {500.0}},
                    RestartCase{"closed_box_molar", "tests/simulation/decks/closed-box-molar.txt", {500.0}},
                    RestartCase{"closed_box_gamma", "tests/simulation/decks/closed-box-gamma.txt", {500.0}}),
    [](const testing::TestParamInfo<RestartCase>& info) { return std::string(info.param.name); });

// A results file of an earlier version has no "STATE_ROWS", "STEP_RULE" or
// "STEP_COUNT": the restart flashes its cells again and goes on close to the
// run (the tolerance of the regression cases), numbering its steps from 1
// again. A restart from such a file writes a file whose copied records have
// no rows or counts either: a restart from one of those must not take them
// for a state.
TEST(RestartContinues, FromFilesOfEarlierVersions) {
  const std::string dir = makeTempDir("restart_earlier_version");
  const std::string deck = readFile(sourceDir() + "/tests/regression/deadoil_wells/deck.txt");
  writeFile(dir + "/base.txt", deckFor(deck, "base", -1.0));
  const RunResult run = runPorosim("base.txt", dir);
  if (run.output.find("not part of this build") != std::string::npos) GTEST_SKIP() << run.output;
  ASSERT_EQ(run.status, 0) << run.output;
  {
    H5Id file = openFile(dir + "/base.vars.h5", true);
    ASSERT_TRUE(file.valid());
    for (const char* d : {"FLOW_TRANSPORT/STATE_ROWS", "FLOW_TRANSPORT/STEP_RULE", "RESTART/STEP_COUNT"}) {
      const std::string path = std::string("/") + d;
      ASSERT_TRUE(datasetExists(file, path)) << path;
      ASSERT_GE(H5Ldelete(file, path.c_str(), H5P_DEFAULT), 0) << path;
    }
  }
  auto closeRows = [&](const std::string& restarted, double t) {
    const TextTable a = readTextTable(dir + "/base.rates.txt"), b = readTextTable(dir + "/" + restarted + ".rates.txt");
    const int day = a.column("Day");
    ASSERT_GE(day, 0);
    std::vector<std::vector<double>> ra, rb;
    for (const auto& r : a.rows)
      if (r[static_cast<size_t>(day)] > t + 1e-9) ra.push_back(r);
    for (const auto& r : b.rows)
      if (r[static_cast<size_t>(day)] > t + 1e-9) rb.push_back(r);
    ASSERT_EQ(ra.size(), rb.size()) << restarted;
    for (size_t i = 0; i < ra.size(); ++i)
      for (size_t k = 0; k < ra[i].size(); ++k) {
        if (a.names[k] == "TS" || a.names[k] == "Newton") continue;
        EXPECT_NEAR(ra[i][k], rb[i][k], 2e-5 * std::fabs(ra[i][k]) + 1e-8) << restarted << " " << a.names[k];
      }
  };
  writeFile(dir + "/r60.txt", deckFor(deck, "r60", 60.0));
  const RunResult r = runPorosim("r60.txt", dir);
  ASSERT_EQ(r.status, 0) << r.output;
  closeRows("r60", 60.0);
  // The new file's record of day 40 was copied from the old one.
  std::string again = deckFor(deck, "r40", 40.0);
  const size_t at = again.find("base.vars.h5");
  ASSERT_NE(at, std::string::npos);
  again.replace(at, 12, "r60.vars.h5");
  writeFile(dir + "/r40.txt", again);
  const RunResult r40 = runPorosim("r40.txt", dir);
  ASSERT_EQ(r40.status, 0) << r40.output;
  closeRows("r40", 40.0);
}

// The gamma regression case restarted at day 60.8 from its own file without
// the dataset: the same steps, Newton iterations and table rows.
void expectGammaRestartWithout(const std::string& dataset, const std::string& tag) {
  const std::string dir = makeTempDir("restart_gamma_" + tag);
  const std::string deck = readFile(sourceDir() + "/tests/regression/compositional_gamma_co2/deck.txt");
  writeFile(dir + "/base.txt", deckFor(deck, "base", -1.0));
  const RunResult run = runPorosim("base.txt", dir);
  ASSERT_EQ(run.status, 0) << run.output;
  {
    H5Id file = openFile(dir + "/base.vars.h5", true);
    ASSERT_TRUE(file.valid());
    ASSERT_GE(H5Ldelete(file, ("/FLOW_TRANSPORT/" + dataset).c_str(), H5P_DEFAULT), 0);
  }
  writeFile(dir + "/r60.8.txt", deckFor(deck, "r60.8", 60.8));
  const RunResult r = runPorosim("r60.8.txt", dir);
  ASSERT_EQ(r.status, 0) << r.output;
  expectSameRowsAfter(dir + "/base.rates.txt", dir + "/r60.8.rates.txt", 60.8);
}

// A gamma file of an earlier version has no "HELD_CHOICES": its cells start
// with no own tie-line held, as every step starts, and the restart goes on
// as the run did.
TEST(RestartContinues, GammaFileWithoutHeldChoices) { expectGammaRestartWithout("HELD_CHOICES", "no_choices"); }

// Nor "HELD_TIE_LINES": its cells' first flashes start from the tables
// instead of their last tie-lines. The cell states then differ from the
// run's by the flash's tolerance (the regression cases above hold them to
// 1e-8 with the record), while the steps, the Newton iterations and the
// table rows stay.
TEST(RestartContinues, GammaFileWithoutHeldTieLines) {
  expectGammaRestartWithout("HELD_TIE_LINES", "no_tie_lines");
}
}  // namespace
