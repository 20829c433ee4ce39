// Compositional input that once ran on with another fluid than the deck
// meant, or stopped without saying where: each now ends with status 1 and a
// message that names the keyword and its line (or the cell and the tables'
// range), through the real binary.
#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

using namespace testsupport;

namespace {

// A row of ten cells, a gas injector and a producer: reaches its first step
// in a fraction of a second when nothing is refused.
std::string deck(const std::string& comps, const std::string& pcrit, const std::string& stream,
                 const std::string& csat) {
  return "MODEL\nNATURAL COMPOSITIONAL ISOTHERMAL 3 /\nVERBOSE\nBRIEF BRIEF /\n"
         "DIMENS\n10 1 1 /\nDX\n10*10.0 /\nDY\n10*10.0 /\nDZ\n10*10.0 /\nDEPTH\n10*2000.0 /\nPORO\n10*0.2 /\n"
         "PERMX\n10*100.0 /\nPERMY\n10*100.0 /\nPERMZ\n10*100.0 /\nROCK\n150.0 5.0e-5 /\n"
         "PRESSURE\n10*150.0 /\nTEMP\n10*360.0 /\n" +
         comps + pcrit + "EOS\nPR /\nZI\n0.3 0.2 0.5 /\n" + csat +
         "SGOF\n0.0 0.0 1.0 0.0\n0.5 0.3 0.1 0.0\n0.8 0.8 0.0 0.0 /\n"
         "WELSPECS\nINJ G 1 1 2000.0 /\nPROD G 10 1 2000.0 /\n/\n"
         "COMPDAT\nINJ 1 1 1 1 OPEN /\nPROD 10 1 1 1 OPEN /\n/\n"
         "WCONINJE\nINJ GAS OPEN RATE 2000.0 300.0 * /\n/\n" +
         stream + "WCONPROD\nPROD OPEN BHP * * * * * 120.0 /\n/\nTSTEP\n1.0 /\nEND\n";
}

const std::string kComps = "COMPS\nC1 C3 NC10 /\n";

// The deck on another MODEL line.
std::string withModel(std::string d, const std::string& model) {
  d.replace(d.find("NATURAL COMPOSITIONAL ISOTHERMAL 3 /"), 36, model);
  return d;
}
const std::string kStream = "WELLSTRE\nINJ 1.0 0.0 0.0 /\n/\n";

struct Refusal {
  const char* what;
  std::string deck;
  std::string message;
};

}  // namespace

TEST(CompositionalRefusals, EndWithStatusOneNamingTheKeywordAndLine) {
  const Refusal cases[] = {
      {"a component named twice", deck("COMPS\nC1 C3 C1 /\n", "", kStream, ""),
       "COMPS keyword: component C1 is named twice (items 1 and 3). Exit..."},
      {"a stream that does not sum to one", deck(kComps, "", "WELLSTRE\nINJ 0.8 0.1 0.0 /\n/\n", ""),
       "WELLSTRE keyword: the injection mole fractions of well INJ sum to 0.9, not 1. Exit..."},
      {"a negative critical pressure", deck(kComps, "PCRIT\n45.4 -42.5 21.1 /\n", kStream, ""),
       "PCRIT keyword: critical pressure must be in (0, 100000]; value 2 is -42.5. Exit..."},
      {"a CSAT pressure range from high to low",
       deck(kComps, "", kStream, "CSAT\n29 300.0 20.0 1 360.0 360.0 2e-3 1e-3 1.0 10.0 5 0 0.05 /\n"),
       "CSAT keyword: the pressure range must run from low to high; it is 300 to 20. Exit..."},
      {"a CSAT pressure count beyond memory",
       deck(kComps, "", kStream, "CSAT\n2.9e7 20.0 300.0 1 360.0 360.0 2e-3 1e-3 1.0 10.0 5 0 0.05 /\n"),
       "CSAT keyword: 2.9e+07 pressures are more than the tables can hold (at most 2000, each flashed at set-up). Exit..."},
      {"a CSAT pressure count of minutes of set-up",
       deck(kComps, "", kStream, "CSAT\n65535 20.0 300.0 1 360.0 360.0 2e-3 1e-3 1.0 10.0 5 0 0.05 /\n"),
       "CSAT keyword: 65535 pressures are more than the tables can hold (at most 2000, each flashed at set-up). Exit..."},
      {"a CSAT refined band beyond memory",
       deck(kComps, "", kStream, "CSAT\n29 20.0 300.0 1 360.0 360.0 2e-3 1e-3 1.0 10.0 2e9 0 0.05 /\n"),
       "CSAT keyword: 2e+09 refined levels with 1 temperatures: the refined band holds at most 20000 nodes. Exit..."},
      {"water not last in a three-phase flash",
       withModel(deck("COMPS\nH2O C3 NC10 /\n", "", kStream, ""), "NATURAL MFLASH ISOTHERMAL 3 3 /"),
       "COMPS keyword: the MFLASH fluid takes the last component as its water, but H2O is component 1 of 3."},
      {"water in the middle",
       withModel(deck("COMPS\nC1 WATER NC10 /\n", "", kStream, ""), "NATURAL GHCFLASH ISOTHERMAL 3 3 /"),
       "COMPS keyword: the GHCFLASH fluid takes the last component as its water, but WATER is component 2 of 3."},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = makeTempDir("comp_refusal");
    writeFile(dir + "/deck.txt", c.deck);
    const RunResult r = runPorosim("deck.txt", dir);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("In the data of keyword "), std::string::npos) << r.output;
  }
}

// The gamma example on tables that end at 70 bar while its cells start at
// 80 to 88: the run stops at once naming a cell and the tables' range.
TEST(CompositionalRefusals, GammaCellOutsideTheTablesStopsTheRun) {
  std::string example = readFile(sourceDir() + "/examples/gamma_injection.txt");
  const std::string grid = "\n29 20.0 300.0 1 350.0";
  const size_t at = example.find(grid);
  ASSERT_NE(at, std::string::npos);
  example.replace(at, grid.size(), "\n11 20.0 70.0 1 350.0");
  const std::string dir = makeTempDir("gamma_outside");
  writeFile(dir + "/deck.txt", example);
  const RunResult r = runPorosim("deck.txt", dir);
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("outside the CSAT tables (pressures 20 to 70, temperatures 350 to 350): widen the CSAT "
                          "ranges"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("Cell "), std::string::npos) << r.output;
}
