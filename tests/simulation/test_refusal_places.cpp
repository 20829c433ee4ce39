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

std::string tinyWith(const Change& c) {
  std::string deck = testsupport::readFile(testsupport::sourceDir() + "/examples/tiny.txt");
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
      {"deck without TSTEP", "TSTEP\n10*10.0 /", "",
       "The last keyword read is OUTPUT, from line 86 of \\./deck\\.txt:\nERROR! The deck has no TSTEP"},
      {"value check, then the handler's reason, under one place", "INJ G 1 1 1000.0", "INJ G * 1 1000.0",
       "In the data of keyword WELSPECS, from line 63 of \\./deck\\.txt:\nNo default value is available\n"
       "WELSPECS keyword: Well INJ I location is specified incorrectly"},
      {"reason in several lines", "NATURAL DEADOIL ISOTHERMAL", "NATURAL COMPOSITIONAL ISOTHERMAL",
       "In the data of keyword MODEL, from line 6 of \\./deck\\.txt:\nAt least 4 parameters"},
      {"value in an included file", "PORO\n50*0.2 /", "INCLUDE\nporo.inc /",
       "In the data of keyword PORO, from line 3 of \\./poro\\.inc:\nInput data for the current keyword must be "
       "greater than zero"},
  };
  for (const Change& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = testsupport::makeTempDir("refusal_places");
    testsupport::writeFile(dir + "/deck.txt", tinyWith(c));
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
