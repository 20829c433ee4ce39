#include <gtest/gtest.h>

#include "input/InputSection.h"
#include "support/test_support.h"

// Unknown words are reported and skipped; reading goes on to the end.
TEST(KeywordDispatch, UnknownKeywordIsReportedAndSkipped) {
  testing::internal::CaptureStdout();
  auto sections = testsupport::readDeckText("NOSUCHWORD\n/\n");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(sections.size(), 1u);
  EXPECT_NE(out.find("****** Keyword not found ******"), std::string::npos);
}
