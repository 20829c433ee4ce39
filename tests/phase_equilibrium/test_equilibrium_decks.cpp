// Whole runs of decks whose phase-equilibrium input cannot be flashed: each
// ends before the first step with its message and status 1.
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

std::string deck(const std::string& model, const std::string& extra) {
  return "MODEL\n" + model + " /\nDIMENS\n2 1 1 /\nDX\n10 /\nDY\n10 /\nDZ\n10 /\nPERMX\n100 /\nPERMY\n100 /\n"
         "PERMZ\n100 /\nPORO\n0.2 /\nDEPTH\n1000 /\n" + extra + "PRESSURE\n200 /\nTSTEP\n1 /\n";
}

TEST(EquilibriumDecks, RefusedBeforeTheRun) {
  struct Case {
    std::string text;
    const char* message;
  } cases[] = {
      // 32 components in three phases do not fit the flash's combination list
      {deck("NATURAL MFLASH ISOTHERMAL 32 3", "ZI\n32*0.03125 /\n"), "MultiPhase Flash Failure (getNuBounds). Exit..."},
      // a component outside the library without critical data
      {deck("NATURAL COMPOSITIONAL ISOTHERMAL 2", "COMPS\nC1 MYHEAVY /\n"),
       "Component \"MYHEAVY\" is not in the component library"},
      // a type without coefficients
      {deck("NATURAL COMPOSITIONAL ISOTHERMAL 2", "EOS\nGHCRK /\n"),
       "EOS type is specified incorrectly. Please use RK, SRK or PR."},
      // overall mole fractions that do not sum to one were flashed as given
      {deck("NATURAL COMPOSITIONAL ISOTHERMAL 2", "ZI\n0.5 0.4 /\n"),
       "In the data of keyword ZI, from line 22 of deck.txt:\nZI keyword: the mole fractions of cell 1 sum to 0.9, "
       "not 1. Exit..."},
      // an interaction table for another component count, named without its place
      {deck("NATURAL COMPOSITIONAL ISOTHERMAL 3", "BIC\n0.1 /\n"),
       "In the data of keyword BIC, from line 22 of deck.txt:\nBIC is specified incorrectly. You need to identify "
       "3entries."},
      {deck("NATURAL CVFLASH ISOTHERMAL 2", "ZMF\n0.5 0.7 0.5 0.4 /\n"),
       "ZMF keyword: the mole fractions of cell 2 sum to 1.1, not 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string dir = testsupport::makeTempDir("equilibrium_deck");
    testsupport::writeFile(dir + "/deck.txt", c.text);
    const testsupport::RunResult r = testsupport::runPorosim("deck.txt", dir);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
  }
}

}  // namespace
