#include <gtest/gtest.h>

#include "input/InputSection.h"
#include "input/Keywords.h"
#include "support/test_support.h"

// Unknown words are reported and skipped; reading goes on to the end.
TEST(KeywordDispatch, UnknownKeywordIsReportedAndSkipped) {
  testing::internal::CaptureStdout();
  auto sections = testsupport::readDeckText("NOSUCHWORD\n/\n");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(sections.size(), 1u);
  EXPECT_NE(out.find("****** Keyword not found ******"), std::string::npos);
}

// The reader's own loop drops the section opened by the last TSTEP, with
// whatever the keywords after it wrote there.
TEST(KeywordDispatch, ReadInputDropsTheSectionAfterTheLastTstep) {
  std::string dir = testsupport::makeTempDir("dispatch");
  testsupport::writeFile(dir + "/deck.txt", "PORO\n0.2 /\nTSTEP\n1 /\nPORO\n0.3 /\nTSTEP\n2 /\nPORO\n0.4 /\n");
  std::vector<std::unique_ptr<InputSection>> sections;
  Keywords reader(sections);
  sections.push_back(std::make_unique<InputSection>());
  reader.currentSection = sections.back().get();
  reader.openFile(dir + "/deck.txt");
  reader.readInput();
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections[0]->grid.porosity, std::vector<double>{0.2});
  EXPECT_EQ(sections[1]->grid.porosity, std::vector<double>{0.3});
}
