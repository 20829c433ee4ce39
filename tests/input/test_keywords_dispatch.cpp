#include <gtest/gtest.h>

#include "input/InputSection.h"
#include "input/Keywords.h"
#include "support/test_support.h"

// An unknown word would lose its data: the read stops, naming the keyword
// meant when one is near; the section headings of other deck formats, which
// hold no data, are only reported.
TEST(KeywordDispatch, UnknownKeywordEndsTheRead) {
  EXPECT_FATAL(testsupport::readDeckText("NOSUCHWORD\n/\n"), 1,
               "\\*\\*\\*\\*\\*\\* Keyword not found \\*\\*\\*\\*\\*\\*NOSUCHWORD at line 1 of .*: no keyword has this name");
  EXPECT_FATAL(testsupport::readDeckText("PROO\n0.2 /\n"), 1, "PROO at line 1 of .*: did you mean PORO\\?");
  EXPECT_FATAL(testsupport::readDeckText("TSTEP -- days\n1 /\n"), 1, "did you mean TSTEP\\? A comment on a keyword's line");
  EXPECT_FATAL(testsupport::readDeckText("PORO\n0.2 /\n0.3 /\n"), 1, "0.3 at line 3 .*the keyword before them ended its data early");
  testing::internal::CaptureStdout();
  auto sections = testsupport::readDeckText("RUNSPEC\nGRID\nDIMENS\n1 1 1 /\nPORO\n0.2 /\n");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(sections[0]->grid.porosity, std::vector<double>{0.2});
  EXPECT_NE(out.find("****** Keyword not found ******GRID\n"), std::string::npos);
}

TEST(KeywordDispatch, NearestKeywordName) {
  std::vector<std::unique_ptr<InputSection>> sections;
  Keywords reader(sections);
  const std::pair<const char*, const char*> cases[] = {
      {"WCONPRD", "WCONPROD"}, {"DPTH", "DEPTH"}, {"PROO", "PORO"}, {"GMYOUNGMD", "GMYOUNGMOD"},
      {"RXNMODL", "RXNMODEL"}, {"XYZZY", ""},     {"0.10.2", ""},
  };
  for (const auto& [word, meant] : cases) EXPECT_EQ(reader.keywordMeant(word), meant) << word;
}

// The reader's own loop drops the section opened by the last TSTEP, with
// whatever the keywords after it wrote there.
TEST(KeywordDispatch, ReadInputDropsTheSectionAfterTheLastTstep) {
  std::string dir = testsupport::makeTempDir("dispatch");
  testsupport::writeFile(dir + "/deck.txt", "PORO\n0.2 /\nTSTEP\n1 /\nTUNING\n0.3 /\nTSTEP\n2 /\nPORO\n0.4 /\n");
  std::vector<std::unique_ptr<InputSection>> sections;
  Keywords reader(sections);
  sections.push_back(std::make_unique<InputSection>());
  reader.currentSection = sections.back().get();
  reader.openFile(dir + "/deck.txt");
  reader.readInput();
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections[0]->grid.porosity, std::vector<double>{0.2});
  EXPECT_DOUBLE_EQ(sections[1]->control.dt_init, 0.3);
  EXPECT_TRUE(sections[1]->grid.porosity.empty());
}
