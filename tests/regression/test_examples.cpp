// The example decks of the README run to completion and leave their tables:
// a fresh clone's first command must work.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {
int dataRows(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  int rows = -1;  // the header
  while (std::getline(in, line))
    if (line.find_first_not_of(" \t") != std::string::npos) ++rows;
  return rows;
}
// Writes deck.txt in dir with a deck generator of tools/ and runs it.
void runGeneratedDeck(const std::string& script, const std::string& args, const std::string& dir,
                      testsupport::RunResult& r) {
  using namespace testsupport;
  const std::string make = "sh '" + sourceDir() + "/tools/" + script + "' " + args + " > '" + dir + "/deck.txt'";
  ASSERT_EQ(std::system(make.c_str()), 0) << make;
  r = runPorosim("deck.txt", dir);
}
}  // namespace

// One test per example: together they outgrew a single test's time limit
// in the sanitizer build, and apart they run in parallel.
class ExampleDecks : public testing::TestWithParam<const char*> {};

TEST_P(ExampleDecks, RunToCompletionAndWriteTheirTables) {
  using namespace testsupport;
  const std::string name = GetParam();
  const std::string dir = makeTempDir("example_" + name);
  const std::string deck = name + ".txt";
  writeFile(dir + "/" + deck, readFile(sourceDir() + "/examples/" + deck));
  const RunResult r = runPorosim(deck, dir);
  if (r.output.find("not part of this build") != std::string::npos)
    GTEST_SKIP() << "the flow model is not part of this build yet";
  ASSERT_EQ(r.status, 0) << r.output;
  for (const char* table : {".rates.txt", ".FIPS.txt"}) {
    const std::string path = dir + "/" + name + table;
    ASSERT_TRUE(fileExists(path)) << path;
    EXPECT_GT(dataRows(readFile(path)), 10) << path;
  }
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleDecks,
                         testing::Values("waterflood", "waterflood_sequential", "waterflood_total_velocity",
                                         "gas_injection", "co2_injection", "gamma_injection", "horizontal_producer",
                                         "three_phase_kvalue", "hot_water", "steam_injection", "co2_brine_calcite"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// The benchmark generator's decks left out the example's injected stream: the
// injector then had no composition, reported no rates, sat at its BHP limit
// and failed its Newton updates in the first step. A small deck of the
// generator must inject the example's gas target from the first step on.
TEST(GeneratedBlackOilDeck, InjectorInjectsTheExampleGasTarget) {
  using namespace testsupport;
  const std::string dir = makeTempDir("generated_blackoil");
  RunResult r{};
  ASSERT_NO_FATAL_FAILURE(runGeneratedDeck("make_blackoil_deck.sh", "--years 1 --prefix gen 5 5 1 1 1", dir, r));
  if (r.output.find("not part of this build") != std::string::npos)
    GTEST_SKIP() << "the flow model is not part of this build yet";
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output.find("Facility update error"), std::string::npos) << r.output;

  std::istringstream in(readFile(dir + "/gen.rates.txt"));
  std::string line, word;
  ASSERT_TRUE(std::getline(in, line));
  std::vector<std::string> names;
  for (std::istringstream h(line); h >> word;) names.push_back(word);
  auto column = [&names](const std::string& name) {
    for (size_t k = 0; k < names.size(); ++k)
      if (names[k] == name) return static_cast<int>(k);
    return -1;
  };
  const int ts = column("TS"), bhp = column("INJ:BHP"), gas = column("INJ:GIR");
  ASSERT_TRUE(ts >= 0 && bhp >= 0 && gas >= 0) << line;
  const double target = -2831684.7, limit = 6894.76;
  int steps = 0;
  while (std::getline(in, line)) {
    std::vector<double> v;
    for (std::istringstream row(line); row >> word;) v.push_back(std::stod(word));
    if (v.size() != names.size() || v[static_cast<size_t>(ts)] == 0.0) continue;  // the initial row
    ++steps;
    SCOPED_TRACE(line);
    EXPECT_NEAR(v[static_cast<size_t>(gas)], target, 1e-4 * -target);
    EXPECT_LT(v[static_cast<size_t>(bhp)], limit);
  }
  EXPECT_GT(steps, 4);
}

// An injector without "WELLSTRE" once flashed an empty stream in its
// wellbore and put oil into its cells at its BHP limit while its rates read
// zero: such a deck is now refused before the first step.
TEST(GeneratedBlackOilDeck, InjectorWithoutStreamIsRefused) {
  using namespace testsupport;
  const std::string dir = makeTempDir("injector_without_stream");
  const std::string make = "sh '" + sourceDir() + "/tools/make_blackoil_deck.sh' --years 1 --prefix gen 5 5 1 1 1 | " +
                           "sed '/^WELLSTRE/,/^\\//d' > '" + dir + "/deck.txt'";
  ASSERT_EQ(std::system(make.c_str()), 0) << make;
  ASSERT_EQ(readFile(dir + "/deck.txt").find("WELLSTRE"), std::string::npos);
  const RunResult r = runPorosim("deck.txt", dir);
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("Injector INJ has no injection composition: give its stream with WELLSTRE. Exit..."),
            std::string::npos)
      << r.output;
}

namespace {
// The data rows of a rates table, by column name.
struct RatesTable {
  std::vector<std::string> names;
  std::vector<std::vector<double>> rows;
  int column(const std::string& name) const {
    for (size_t k = 0; k < names.size(); ++k)
      if (names[k] == name) return static_cast<int>(k);
    return -1;
  }
};
RatesTable readRates(const std::string& path) {
  RatesTable t;
  std::istringstream in(testsupport::readFile(path));
  std::string line, word;
  if (!std::getline(in, line)) return t;
  for (std::istringstream h(line); h >> word;) t.names.push_back(word);
  while (std::getline(in, line)) {
    std::vector<double> v;
    for (std::istringstream row(line); row >> word;) v.push_back(std::stod(word));
    if (v.size() == t.names.size()) t.rows.push_back(v);
  }
  return t;
}
int countOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}
}  // namespace

// All producers of a heterogeneous field with gas coming out of solution have
// their oil targets cut fifteen-fold at once. Once no step after such a cut
// converged (controls flipping between rate, BHP and shut, the step cut down
// to nothing); now the cut costs at most two step cuts, and after it every
// producer makes its new target or sits at its BHP floor, while the
// injector holds its BHP limit.
TEST(SyntheticField, TakesAllProducersTargetCutAtOnce) {
  using namespace testsupport;
  const std::string dir = makeTempDir("field_rate_cut");
  RunResult r{};
  ASSERT_NO_FATAL_FAILURE(runGeneratedDeck("make_field_deck.sh", "--ascii --steps 4 --prefix field 16 16 3", dir, r));
  if (r.output.find("not part of this build") != std::string::npos)
    GTEST_SKIP() << "the flow model is not part of this build yet";
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_LE(countOf(r.output, "Not converged!"), 2) << r.output;

  const RatesTable t = readRates(dir + "/field.rates.txt");
  const int day = t.column("Day"), injBhp = t.column("INJ:BHP");
  ASSERT_TRUE(day >= 0 && injBhp >= 0);
  const double cutDay = 120.0, target = 100 * 0.158987, floor = 250.0, limit = 340.0;
  int producers = 0, checked = 0;
  for (int w = 1; w <= 25; ++w) {
    char name[16];
    std::snprintf(name, sizeof name, "P%02d", w);
    const int opr = t.column(std::string(name) + ":OPR"), bhp = t.column(std::string(name) + ":BHP");
    if (opr < 0 || bhp < 0) continue;
    ++producers;
    for (const std::vector<double>& row : t.rows) {
      if (row[static_cast<size_t>(day)] <= cutDay) continue;
      const double q = row[static_cast<size_t>(opr)], p = row[static_cast<size_t>(bhp)];
      SCOPED_TRACE(std::string(name) + " on day " + std::to_string(row[static_cast<size_t>(day)]));
      const bool onTarget = std::fabs(q - target) <= 1e-4 * target && p >= floor - 1e-6;
      const bool onFloor = std::fabs(p - floor) <= 1e-6 * floor && q <= target * (1 + 1e-4);
      EXPECT_TRUE(onTarget || onFloor) << "oil rate " << q << ", BHP " << p;
      ++checked;
    }
  }
  EXPECT_GE(producers, 10);
  EXPECT_GE(checked, producers * 4);
  for (const std::vector<double>& row : t.rows) {
    if (row[static_cast<size_t>(day)] > 0.0) {
      EXPECT_NEAR(row[static_cast<size_t>(injBhp)], limit, 1e-6 * limit);
    }
  }
}

// Newton iterations of a run, those of failed steps included, from the
// closing "Totals: time, steps(wasted), newton(wasted), ..." line.
static int newtonWithWasted(const std::string& output) {
  const size_t at = output.rfind("Totals:");
  if (at == std::string::npos) return -1;
  double time = 0;
  int steps = 0, wastedSteps = 0, newton = 0, wasted = 0;
  if (std::sscanf(output.c_str() + at, "Totals: %lf, %d(%d), %d(%d)", &time, &steps, &wastedSteps, &newton,
                  &wasted) != 5)
    return -1;
  return newton + wasted;
}

// The same field with every BHP defined 500 m above the perforations (the
// limits moved by the head, so the flow is nearly the same). The column's
// densities followed the iterate and tied each perforation to the other
// perforated cells through the head, which the block system does not hold:
// 96 Newton iterations against 82 with the reference at the perforations.
// Now 88 against 84 (wasted included): the margin of 4 still holds the
// sixteen of that fault.
TEST(SyntheticField, FarBhpReferenceDepthCostsNoNewtonIterations) {
  using namespace testsupport;
  const std::string args = "--ascii --steps 4 --prefix field 16 16 3";
  const std::string nearDir = makeTempDir("field_near_reference"), farDir = makeTempDir("field_far_reference");
  RunResult nearRun{}, farRun{};
  ASSERT_NO_FATAL_FAILURE(runGeneratedDeck("make_field_deck.sh", args, nearDir, nearRun));
  if (nearRun.output.find("not part of this build") != std::string::npos)
    GTEST_SKIP() << "the flow model is not part of this build yet";
  ASSERT_EQ(nearRun.status, 0) << nearRun.output;
  const std::string make = "sh '" + sourceDir() + "/tools/make_field_deck.sh' " + args +
                           " | sed -E 's/^((P[0-9]+|INJ) G [0-9]+ [0-9]+) 2540.00/\\1 2040.00/;"
                           " s/ 250.0 \\/$/ 218.0 \\//; s/RATE 50000.0 340.0/RATE 50000.0 289.35/' > '" +
                           farDir + "/deck.txt'";
  ASSERT_EQ(std::system(make.c_str()), 0) << make;
  const std::string deck = readFile(farDir + "/deck.txt");
  ASSERT_NE(deck.find("P01 G 3 3 2040.00"), std::string::npos) << deck.substr(0, 200);
  ASSERT_NE(deck.find("OPEN ORAT 238.4805 * * * * 218.0 /"), std::string::npos);
  ASSERT_NE(deck.find("RATE 50000.0 289.35"), std::string::npos);
  farRun = runPorosim("deck.txt", farDir);
  ASSERT_EQ(farRun.status, 0) << farRun.output;
  const int nearNewton = newtonWithWasted(nearRun.output), farNewton = newtonWithWasted(farRun.output);
  ASSERT_GT(nearNewton, 0);
  EXPECT_LE(farNewton, nearNewton + 4);
}

// A water injector at a small rate into cells at connate water (no water
// mobility) takes oil in at its upper perforation and puts it out below; the
// column density jumped with each turn of that flow and the Newton iterations
// cycled until the step was too small. A legal deck must run.
TEST(ExampleDecks, TinyRunsWithASmallInjectionRate) {
  using namespace testsupport;
  const std::string dir = makeTempDir("tiny_small_rate");
  std::string deck = readFile(sourceDir() + "/examples/tiny.txt");
  const size_t at = deck.find("RATE 50.0");
  ASSERT_NE(at, std::string::npos);
  deck.replace(at, 9, "RATE 0.5");
  writeFile(dir + "/deck.txt", deck);
  const RunResult r = runPorosim("deck.txt", dir);
  if (r.output.find("not part of this build") != std::string::npos)
    GTEST_SKIP() << "the flow model is not part of this build yet";
  ASSERT_EQ(r.status, 0) << r.output;
  const RatesTable t = readRates(dir + "/tiny.rates.txt");
  const int day = t.column("Day"), wir = t.column("INJ:WIR");
  ASSERT_TRUE(day >= 0 && wir >= 0);
  ASSERT_FALSE(t.rows.empty());
  EXPECT_NEAR(t.rows.back()[static_cast<size_t>(day)], 100.0, 1e-9);
  for (const std::vector<double>& row : t.rows) {
    if (row[static_cast<size_t>(day)] > 0.0) {
      EXPECT_NEAR(row[static_cast<size_t>(wir)], -0.5, 1e-5);
    }
  }
}

// The injector of the twelve-layer CO2 column takes oil in at some
// perforations and returns it, mixed with the injected gas, at others: those
// perforations' sources depend on every perforated cell through the mixture.
// Without these couplings in the block system Newton converged linearly: 62
// iterations against 42 with them.
TEST(ExampleDecks, CrossflowingInjectorConvergesWithItsCouplings) {
  using namespace testsupport;
  const std::string dir = makeTempDir("crossflow_couplings");
  writeFile(dir + "/deck.txt", readFile(sourceDir() + "/tests/regression/compositional_12_layers/deck.txt"));
  const RunResult r = runPorosim("deck.txt", dir);
  if (r.output.find("not part of this build") != std::string::npos)
    GTEST_SKIP() << "the flow model is not part of this build yet";
  ASSERT_EQ(r.status, 0) << r.output;
  const int newton = newtonWithWasted(r.output);
  ASSERT_GT(newton, 0) << r.output;
  EXPECT_LE(newton, 48);
}
