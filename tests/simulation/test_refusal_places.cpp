// Every refusal names its input: one deck per message family, each a small
// change of examples/tiny.txt, and the keyword and line (or the file, cell or
// well) that the message must name. The fuzz tool (tools/fuzz) counts a
// refusal without them as "unlocated"; this table holds one of each family
// it found.
#include <gtest/gtest.h>

#include <iterator>
#include <regex>
#include <string>

#include "support/test_support.h"

namespace {
struct Change {
  const char* what;   // the message family
  const char* from;   // text of tiny.txt to replace ("" appends to the deck's start)
  const char* to;
  const char* place;  // regular expression the output must hold
};

std::string deckWith(const std::string& base, const Change& c) {
  std::string deck = testsupport::readFile(testsupport::sourceDir() + base);
  if (!*c.from) return c.to + deck;
  const std::size_t at = deck.find(c.from);
  EXPECT_NE(at, std::string::npos) << c.from;
  if (at != std::string::npos) deck.replace(at, std::string(c.from).size(), c.to);
  return deck;
}
}  // namespace

TEST(RefusalPlaces, EveryFamilyNamesItsKeywordAndLine) {
  const Change cases[] = {
      {"count check", "5 5 2 /", "5 5 /", "In the data of keyword DIMENS, from line 16 of \\./deck\\.txt:\n"},
      {"option word", "NATURAL DEADOIL ISOTHERMAL", "NATURAL DEADOIL WARM",
       "In the data of keyword MODEL, from line 6 of \\./deck\\.txt:\nMODEL Keyword: You should not enter WARM"},
      {"range check of a table", "0.5 0.2 0.3 0.0", "0.5 1.2 0.3 0.0",
       "In the data of keyword SWOF, from line 48 of \\./deck\\.txt:\nSWOF keyword: relative permeability"},
      {"well not declared", "PROD OPEN BHP", "PRDX OPEN BHP", "In the data of keyword WCONPROD, from line 82 "},
      {"record item out of the int range", "INJ G 1 1 1000.0", "INJ G 2147483647 1 1000.0",
       "In the data of keyword WELSPECS, from line 63 "},
      {"record item out of the grid (J)", "INJ G 1 1 1000.0", "INJ G 1 2147483647 1000.0",
       "In the data of keyword WELSPECS, from line 63 "},
      {"check after reading that names its keyword", "50*0.2 /\n\nROCK", "50*0.2 /\nVOLUME\n50*1000 /\n\nROCK",
       "In the data of keyword DX, from line 19 of \\./deck\\.txt:\nERROR! Volumes with transmissibilites"},
      {"keyword the section lacks", "PVDO\n100.0 1.02 1.0\n300.0 1.00 1.1 /", "",
       "In the input section that keyword TSTEP closes on line 87 of \\./deck\\.txt:\nPVTO or PVDO keyword is not "
       "specified"},
      {"initial state without a pressure", "PRESSURE\n50*200.0 /", "",
       "In the input section that keyword TSTEP closes on line [0-9]+ of \\./deck\\.txt:\nPRESSURE \\(or EQUIL\\) "
       "keyword is not specified"},
      {"deck without TSTEP", "TSTEP\n10*10.0 /", "",
       "The last keyword read is OUTPUT, from line 86 of \\./deck\\.txt:\nERROR! The deck has no TSTEP"},
      {"value check, then the handler's reason, under one place", "INJ G 1 1 1000.0", "INJ G * 1 1000.0",
       "In the data of keyword WELSPECS, from line 63 of \\./deck\\.txt:\nNo default value is available\n"
       "WELSPECS keyword: Well INJ I location is specified incorrectly"},
      {"reason in several lines", "NATURAL DEADOIL ISOTHERMAL", "NATURAL COMPOSITIONAL ISOTHERMAL",
       "In the data of keyword MODEL, from line 6 of \\./deck\\.txt:\nAt least 4 parameters"},
      {"value in an included file", "PORO\n50*0.2 /", "INCLUDE\nporo.inc /",
       "In the data of keyword PORO, from line 3 of \\./poro\\.inc:\nPORO keyword: value 50 is -0.2, below 0.\n"
       "Input data for the current keyword must be greater than zero"},
  };
  for (const Change& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = testsupport::makeTempDir("refusal_places");
    testsupport::writeFile(dir + "/deck.txt", deckWith("/examples/tiny.txt", c));
    testsupport::writeFile(dir + "/poro.inc", "-- porosity\nPORO\n49*0.2 -0.2 /\n");
    const auto r = testsupport::runPorosim("./deck.txt", dir);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(std::regex_search(r.output, std::regex(c.place))) << r.output;
    // One place per refusal, however many lines give its reason.
    const std::regex placeLine("In the data of keyword|In the input section|The last keyword read|The error above");
    EXPECT_EQ(std::distance(std::sregex_iterator(r.output.begin(), r.output.end(), placeLine), std::sregex_iterator()), 1)
        << r.output;
  }
  // A deck cut short before its first keyword: where one would go.
  const std::string dir = testsupport::makeTempDir("refusal_places");
  testsupport::writeFile(dir + "/deck.txt", "-- A tiny dead-oil case\n");
  const auto r = testsupport::runPorosim("./deck.txt", dir);
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("The deck holds no keyword up to its end, line 2 of ./deck.txt:\nERROR! The deck has no TSTEP"),
            std::string::npos)
      << r.output;
}

// The mechanics: a value the rock cannot have, mesh and boundary values
// checked after reading (named by their own lines), and a mesh that nothing
// holds in z, whose initialisation fails on a node named in the deck's
// numbering.
TEST(RefusalPlaces, MechanicsNamesTheValueElementOrNode) {
  const Change cases[] = {
      {"rock value", "GMCELL_YOUNG\n0.05 /", "GMCELL_YOUNG\n-0.05 /",
       "In the data of keyword GMCELL_YOUNG, from line 156 of \\./deck\\.txt:\nGMCELL_YOUNG keyword: Young's modulus "
       "must be above 0; value 1 is -0\\.05"},
      {"rock value at a bound", "GMCELL_POISSON\n0.25 /", "GMCELL_POISSON\n0.5 /",
       "In the data of keyword GMCELL_POISSON, from line 158 of \\./deck\\.txt:\nGMCELL_POISSON keyword: Poisson's "
       "ratio must be in \\(-1, 0\\.5\\); value 1 is 0\\.5"},
      {"mesh value after reading", "12 8 24 25 30 29 44 45 50 49 16", "12 8 24 25 30 29 44 45 61 49 16",
       "In the data of keyword GMELEMENTS, value 174 on line 131 of \\./deck\\.txt:\nGMELEMENTS keyword: node 61 is "
       "outside 1\\.\\.60"},
      {"prescribed value beyond the mesh", "41 0.0 45 0.0 46", "41 0.0 45 0x7fffffff 46",
       "In the data of keyword GMNODE_BCDISPX, value 36 on line 162 of \\./deck\\.txt:\nGMNODE_BCDISPX keyword: the "
       "displacement 2\\.14748e\\+09 prescribed in x at node 45 is larger than the mechanics mesh, which spans 200"},
      {"initialisation that fails", "GMNODE_BCDISPZ\n", "GMNODE_BCDISPX\n",
       "GEOMECHANICAL INITIALIZATION FAILED \\(no convergence in [0-9]+ Newton iterations; largest scaled residual "
       "[-+.e0-9]+ in the mechanics, the largest in the force balance in z of mechanics node [0-9]+\\)"},
  };
  for (const Change& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = testsupport::makeTempDir("refusal_places_mechanics");
    testsupport::writeFile(dir + "/deck.txt", deckWith("/tests/regression/poroelastic_wells/deck.txt", c));
    const auto r = testsupport::runPorosim("./deck.txt", dir);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(std::regex_search(r.output, std::regex(c.place))) << r.output;
  }
}
