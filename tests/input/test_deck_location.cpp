// Where a value came from: the keyword records that let a check made after
// reading name the line of the value it refuses, and the fatal context that
// names the keyword and line of every refusal raised while a keyword is read.
#include <gtest/gtest.h>

#include "core/Fatal.h"
#include "input/DeckLocation.h"
#include "input/InputSection.h"
#include "support/test_support.h"

TEST(DeckLocation, ValuesOfAKeywordReadEarlierNameTheirLines) {
  auto sections = testsupport::readDeckText(
      "DIMENS\n3 1 1 /\n"                                // lines 1-2
      "DX\n1.0\n-- a comment / with a slash\n  2*2.0 /\n"  // lines 3-6
      "TSTEP\n1 /\n"                                      // lines 7-8
      "TUNING\n0.2 /\n"                                   // lines 9-10
      "TSTEP\n1 /\n");                                    // lines 11-12
  ASSERT_GE(sections.size(), 2u);
  setSectionInForce(0);
  EXPECT_NE(keywordLocation("DX").find("In the data of keyword DX, from line 4 of "), std::string::npos)
      << keywordLocation("DX");
  // Value 1 on line 4, values 2 and 3 (the repeat count) on line 6; a value
  // past the data names its last line.
  EXPECT_NE(valueLocation("DX", 0).find("value 1 on line 4 of "), std::string::npos) << valueLocation("DX", 0);
  EXPECT_NE(valueLocation("DX", 2).find("value 3 on line 6 of "), std::string::npos) << valueLocation("DX", 2);
  EXPECT_NE(valueLocation("DX", 9).find("line 6 of "), std::string::npos);
  // TUNING was read into the second section only: its first reading still
  // names it; a keyword never read names nothing.
  EXPECT_NE(keywordLocation("TUNING").find("line 10 of "), std::string::npos) << keywordLocation("TUNING");
  EXPECT_EQ(keywordLocation("PERMX"), "");
  EXPECT_NE(keywordLocation("TSTEP").find("line 8 of "), std::string::npos) << keywordLocation("TSTEP");
  setSectionInForce(1);
  EXPECT_NE(keywordLocation("TSTEP").find("line 12 of "), std::string::npos) << keywordLocation("TSTEP");
  setSectionInForce(0);
}

// Every refusal names its input: raised while a keyword is read, with or
// without a message of its own; raised after reading, by the keyword its
// message names, or else by the TSTEP that closes the section in force.
TEST(DeckLocation, RefusalsNameTheKeywordAndLine) {
  EXPECT_FATAL(testsupport::readDeckText("DIMENS\n2 1 1 /\nFIPNUM\n\n0 1 /\nTSTEP\n1 /\n"), 1,
               "In the data of keyword FIPNUM, from line 5 of .*deck.txt:\nFIPNUM keyword: Region numbers");
  // An option word: the list of accepted words, then the place.
  EXPECT_FATAL(testsupport::readDeckText("OUTPUT\nNOSUCHFORMAT /\nTSTEP\n1 /\n"), 1,
               "keyword OUTPUT, from line 2 of .*deck.txt");
  EXPECT_FATAL(
      {
        testsupport::readDeckText("DIMENS\n2 1 1 /\nPORO\n0.1 0.2 /\nTSTEP\n1 /\n");
        fatalError(1, "ERROR! PORO must have one value per cell of VOLUME. Exit...\n");
      },
      1, "In the data of keyword PORO, from line 4 of .*deck.txt:\nERROR! PORO must");
  EXPECT_FATAL(
      {
        testsupport::readDeckText("DIMENS\n2 1 1 /\nPORO\n0.1 0.2 /\nTSTEP\n1 /\n");
        fatalError(1, "ERROR! DX is not defined\n");
      },
      1, "In the input section that keyword TSTEP closes on line 6 of .*deck.txt:\nERROR! DX is not defined");
  // After the set-up a failure that names no keyword is the run's, not the deck's.
  EXPECT_FATAL(
      {
        testsupport::readDeckText("DIMENS\n2 1 1 /\nTSTEP\n1 /\n");
        endSetupChecks();
        fatalError(1, "Time step is too small\n");
      },
      1, "^Time step is too small\n$");
}
