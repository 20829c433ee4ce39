// End-to-end: input that reads as numbers but cannot be physical, and flash
// settings no flash can meet. Each once ran to status 0 with a quiet wrong
// answer (a two-phase cell all liquid, a K-value clamped to a floor, shifted
// viscosities) or failed late naming no table; each is now refused where it
// is read, naming keyword, line and what is wrong, or runs soundly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

using namespace testsupport;

namespace {
struct Mistake {
  const char* example;
  const char* from;
  const char* to;
  int status;
  std::vector<std::string> words;
};

const std::string kOilVisc = "PROPERTIESDVE\n0 0 0\n0 1 0\n0 0 0 /\nOILVISC\n";

// The example with one replacement, run from a directory of its own.
RunResult runMistake(const Mistake& m) {
  std::string deck = readFile(sourceDir() + "/examples/" + m.example);
  // Two months of the CO2 example are enough to show a refusal or a run.
  const std::string months = "24*30.4 /";
  if (deck.find(months) != std::string::npos) deck.replace(deck.find(months), months.size(), "2*30.4 /");
  const std::size_t at = deck.find(m.from);
  EXPECT_NE(at, std::string::npos) << m.from;
  if (at != std::string::npos) deck.replace(at, std::string(m.from).size(), m.to);
  const std::string dir = makeTempDir("physics");
  writeFile(dir + "/deck.txt", deck);
  return runPorosim("./deck.txt", dir);
}
}  // namespace

TEST(PhysicsRefusals, MistakesAreRefusedWhereReadOrRunSoundly) {
  const std::string tinySwof = "SWOF\n0.2 0.0 1.0 0.0\n0.5 0.2 0.3 0.0\n0.8 0.6 0.0 0.0 /";
  const std::string names = "CO2 C1 C3 C6 C10 C16 /\n";
  const std::string shortRow = names + kOilVisc + "300.0 0.1 0.05 0.1 0.3 1.2\n400.0 0.05 0.03 0.06 0.15 0.5 1.2 /\n";
  const std::string descending =
      names + kOilVisc + "400.0 0.05 0.03 0.06 0.15 0.5 1.2\n300.0 0.1 0.05 0.1 0.3 1.2 3.5 /\n";
  const std::string ascending = names + kOilVisc + "300.0 0.1 0.05 0.1 0.3 1.2 3.5\n400.0 0.05 0.03 0.06 0.15 0.5 1.2 /\n";
  const Mistake cases[] = {
      // A flash that cannot converge turned a two-phase cell all liquid.
      {"co2_injection.txt", "EOS\nPR /", "EOS\nPR 1e-16 /", 1,
       {"EOS, from line 77", "tolerance must be in [1e-14, 0.1]; item 2 is 1e-16"}},
      {"co2_injection.txt", "EOS\nPR /", "EOS\nPR 0 /", 1, {"EOS, from line 77", "item 2 is 0"}},
      {"co2_injection.txt", "EOS\nPR /", "EOS\nPR 1e-6 1e-4 3 /", 1,
       {"EOS, from line 77", "maximum iteration count must be in [10, 100000]; item 4 is 3"}},
      // Tables read but not checked.
      {"three_phase_kvalue.txt", "7.33524\t5.64365", "-7.33524\t5.64365", 1,
       {"GASLIQKV, from line 70",
        "K-values must be finite and at least 0; component 1 (C1), row 1 (temperature 330 K), value 1 (pressure 30 "
        "bar) is -7.33524"}},
      {"three_phase_kvalue.txt", "5\t3\t30\t70\t330\t370", "5\t3\t70\t30\t330\t370", 1,
       {"KVTABLIM, from line 66", "the pressure range must run from low to high; it is 70 to 30"}},
      {"co2_injection.txt", names.c_str(), shortRow.c_str(), 1,
       {"OILVISC, from line 80", "13 values do not make whole rows of 7 columns"}},
      {"co2_injection.txt", names.c_str(), descending.c_str(), 1,
       {"OILVISC, from line 80", "the temperature must rise from row to row; row 2 (300) is not above row 1 (400)"}},
      {"co2_injection.txt", names.c_str(), ascending.c_str(), 0, {"Finished simulation"}},
      {"tiny.txt", tinySwof.c_str(), "COREY\n2.0 2.0 0.6 0.5 1.0 11 /", 1,
       {"COREY, from line 48",
        "the critical saturation plus the residual oil saturation must be below 1; row 1 gives 0.6 + 0.5 = 1.1"}},
      {"tiny.txt", tinySwof.c_str(), "SWOF\n0.2 0.0 1.0 0.0 /", 1,
       {"SWOF, from line 48", "a saturation table needs at least 2 rows; 1 is given"}},
      {"tiny.txt", "0.8 0.6 0.0 0.0 /", "0.8 0.6 0.1 0.0 /", 1,
       {"SWOF, from line 48", "the oil relative permeability must fall to 0 at the last row", "row 3 has 0.1"}},
      // Unit habits: kelvin given in Celsius; 0 keeps its meaning (the
      // injection takes the first cell's temperature).
      {"co2_injection.txt", "432*360.0 /", "432*37.0 /", 1,
       {"TEMP, from line 69", "value 1 is 37 K. Degrees Celsius meant? 37 C is 310.15 K"}},
      {"co2_injection.txt", "50000.0 400.0 * /", "50000.0 400.0 * 147.0 /", 1,
       {"WCONINJE, from line 105", "value 1 is 147 K. Degrees Celsius meant?"}},
      {"co2_injection.txt", "50000.0 400.0 * /", "50000.0 400.0 * 0 /", 0, {"Finished simulation"}},
      {"tiny.txt", "DIMENS\n", "NONLINEAR\nAPPL 1e6 /\nDIMENS\n", 1,
       {"In the data of keyword NONLINEAR", "residual tolerance must be in [1e-12, 1]; item 2 is 1e+06"}},
  };
  for (const Mistake& m : cases) {
    SCOPED_TRACE(m.to);
    const RunResult r = runMistake(m);
    EXPECT_EQ(r.status, m.status) << r.output;
    for (const std::string& w : m.words) EXPECT_NE(r.output.find(w), std::string::npos) << w << "\n" << r.output;
    if (m.status == 1) {
      EXPECT_NE(r.output.find("Exit..."), std::string::npos) << r.output;
    }
  }
}

// One closed cell of C1/NC4/C10 at 100 bar and 350 K: the independent PR
// flash splits it Sg 0.4257. With a substitution tolerance of 1e-12 and ten
// iterations the stability test's substitution reached its limit, which
// counted as the trivial solution: the cell stayed all liquid in silence.
// The test now goes on by Newton and finds the split.
TEST(PhysicsRefusals, StabilityTestAtItsSubstitutionLimitSplitsTheCell) {
  const std::string dir = makeTempDir("flash_ssi");
  std::string deck = readFile(sourceDir() + "/tests/simulation/decks/flash-one-cell.txt");
  deck.replace(deck.find("PR /"), 4, "PR 1e-6 1e-12 10 /");
  writeFile(dir + "/deck.txt", deck);
  const RunResult r = runPorosim("./deck.txt", dir);
  ASSERT_EQ(r.status, 0) << r.output;
  std::vector<std::string> header;
  const auto rows = tableRows(readFile(dir + "/one.vars.txt"), &header);
  ASSERT_FALSE(rows.empty());
  EXPECT_NEAR(rows.back()[3], 0.4257, 1e-4);  // S1, the gas
}
