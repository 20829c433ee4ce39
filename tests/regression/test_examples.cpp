// The example decks of the README run to completion and leave their tables:
// a fresh clone's first command must work.
#include <gtest/gtest.h>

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
}  // namespace

TEST(ExampleDecks, RunToCompletionAndWriteTheirTables) {
  using namespace testsupport;
  for (const char* name : {"waterflood", "waterflood_sequential", "gas_injection", "co2_injection"}) {
    SCOPED_TRACE(name);
    const std::string dir = makeTempDir(std::string("example_") + name);
    const std::string deck = std::string(name) + ".txt";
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
}

// The benchmark generator's decks left out the example's injected stream: the
// injector then had no composition, reported no rates, sat at its BHP limit
// and failed its Newton updates in the first step. A small deck of the
// generator must inject the example's gas target from the first step on.
TEST(GeneratedBlackOilDeck, InjectorInjectsTheExampleGasTarget) {
  using namespace testsupport;
  const std::string dir = makeTempDir("generated_blackoil");
  const std::string make = "sh '" + sourceDir() + "/tools/make_blackoil_deck.sh' --years 1 --prefix gen 5 5 1 1 1 > '" +
                           dir + "/deck.txt'";
  ASSERT_EQ(std::system(make.c_str()), 0) << make;
  const RunResult r = runPorosim("deck.txt", dir);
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
