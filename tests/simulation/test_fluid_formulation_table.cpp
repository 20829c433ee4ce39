// Every fluid word in the natural and the molar formulation, with and without
// THERMAL, through the real binary: a combination either runs to the end with
// the natural run's rates (within 1 %) or is refused at set-up with a message
// naming the combination. The decks are small fixtures with the MODEL line
// replaced.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/test_support.h"

using namespace testsupport;

namespace {

struct FluidCase {
  const char* word;
  const char* deck;   // under the source tree
  const char* items;  // after the thermal word: components and phases
};

const FluidCase kFluids[] = {
    {"COMPOSITIONAL", "tests/simulation/decks/fluid-table-co2.txt", "6"},
    {"CVFLASH", "tests/simulation/decks/fluid-table-co2.txt", "6"},
    {"RVFLASH", "tests/simulation/decks/fluid-table-co2.txt", "6"},
    {"GAMMAFLASH", "tests/simulation/decks/fluid-table-co2.txt", "6"},
    {"MFLASH", "examples/steam_injection.txt", "3 3"},
    {"GHCFLASH", "tests/regression/thermal_ghc_wells/deck.txt", "4 3"},
    {"KVALUE", "examples/three_phase_kvalue.txt", "3 3"},
};

// The combinations refused at set-up; every other one runs.
const std::set<std::string> kRefused = {
    "NATURAL GAMMAFLASH ISOTHERMAL", "NATURAL GAMMAFLASH THERMAL", "MOLAR GAMMAFLASH THERMAL",
    "MOLAR MFLASH ISOTHERMAL",       "MOLAR MFLASH THERMAL",       "MOLAR GHCFLASH ISOTHERMAL",
    "MOLAR GHCFLASH THERMAL",        "MOLAR KVALUE ISOTHERMAL",    "MOLAR KVALUE THERMAL",
};

struct CellRun {
  RunResult result;
  std::vector<std::string> names;
  std::vector<std::vector<double>> rows;
};

CellRun runCombination(const FluidCase& fluid, const std::string& formulation, const std::string& fluidWord, bool thermal) {
  std::string deck = readFile(sourceDir() + "/" + fluid.deck);
  const std::string model = formulation + " " + fluidWord + (thermal ? " THERMAL " : " ISOTHERMAL ") + fluid.items;
  deck = std::regex_replace(deck, std::regex("MODEL\n[^\n]*\n"), "MODEL\n" + model + " /\n",
                            std::regex_constants::format_first_only);
  deck = std::regex_replace(deck, std::regex("ASCII REPORT \\S+ /"), "ASCII REPORT run /");
  std::string tag = model;
  std::replace(tag.begin(), tag.end(), ' ', '_');
  const std::string dir = makeTempDir("fluid_table_" + tag);
  writeFile(dir + "/deck.txt", deck);
  CellRun r;
  r.result = runPorosim("deck.txt", dir);
  if (r.result.status == 0) r.rows = tableRows(readFile(dir + "/run.rates.txt"), &r.names);
  return r;
}

// The surface rates of the wells on the days both runs reached, each within
// rel of the larger of the two (or of a thousandth of its column's largest).
void expectSameRates(const CellRun& a, const CellRun& b, double rel) {
  ASSERT_EQ(a.names, b.names);
  ASSERT_FALSE(a.rows.empty());
  ASSERT_FALSE(b.rows.empty());
  EXPECT_NEAR(b.rows.back()[1], a.rows.back()[1], 1e-9) << "the run did not reach its end";
  int common = 0;
  for (size_t k = 0; k < a.names.size(); ++k) {
    const std::string& n = a.names[k];
    const std::string end = n.size() < 3 ? std::string() : n.substr(n.size() - 2);
    if (end != "PR" && end != "IR") continue;
    double largest = 0.0;
    for (const auto& row : a.rows) largest = std::max(largest, std::fabs(row[k]));
    for (const auto& ra : a.rows)
      for (const auto& rb : b.rows) {
        if (std::fabs(ra[1] - rb[1]) > 1e-9) continue;
        ++common;
        const double scale = std::max({std::fabs(ra[k]), std::fabs(rb[k]), 1e-3 * largest});
        EXPECT_LE(std::fabs(ra[k] - rb[k]), rel * scale) << n << " on day " << ra[1];
      }
  }
  EXPECT_GT(common, 0);
}

class FluidFormulationTable : public testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(FluidFormulationTable, AgreesWithNaturalOrIsRefusedAtSetUp) {
  const FluidCase& fluid = kFluids[std::get<0>(GetParam())];
  const bool thermal = std::get<1>(GetParam());
  const std::string word = fluid.word;
  // The gamma fluid's natural twin is the compositional fluid it tabulates.
  const CellRun natural = runCombination(fluid, "NATURAL", word == "GAMMAFLASH" ? "COMPOSITIONAL" : word, thermal);
  ASSERT_EQ(natural.result.status, 0) << natural.result.output;
  for (const char* formulation : {"NATURAL", "MOLAR"}) {
    const std::string name = std::string(formulation) + " " + word + (thermal ? " THERMAL" : " ISOTHERMAL");
    SCOPED_TRACE(name);
    if (word != "GAMMAFLASH" && std::string(formulation) == "NATURAL") {
      EXPECT_EQ(kRefused.count(name), 0u);
      continue;  // the reference itself
    }
    const CellRun r = runCombination(fluid, formulation, word, thermal);
    if (kRefused.count(name)) {
      // Refused before the first step, naming the formulation and the fluid.
      EXPECT_EQ(r.result.status, 1) << r.result.output;
      const size_t at = r.result.output.find("MODEL keyword: ");
      ASSERT_NE(at, std::string::npos) << r.result.output;
      const std::string message = r.result.output.substr(at, r.result.output.find('\n', at) - at);
      EXPECT_NE(message.find(word), std::string::npos) << message;
      // The formulation, or THERMAL where the fluid runs isothermal only.
      EXPECT_TRUE(message.find(formulation) != std::string::npos || message.find("THERMAL") != std::string::npos)
          << message;
      EXPECT_EQ(r.result.output.find("%% T ="), std::string::npos) << r.result.output;
      continue;
    }
    ASSERT_EQ(r.result.status, 0) << r.result.output;
    expectSameRates(natural, r, 0.01);
  }
}

std::string cellName(const testing::TestParamInfo<std::tuple<int, bool>>& info) {
  return std::string(kFluids[std::get<0>(info.param)].word) + (std::get<1>(info.param) ? "_THERMAL" : "_ISOTHERMAL");
}

INSTANTIATE_TEST_SUITE_P(Cells, FluidFormulationTable,
                         testing::Combine(testing::Range(0, static_cast<int>(std::size(kFluids))), testing::Bool()),
                         cellName);

}  // namespace
