/*
 * Exercises the helpers that check a keyword's values after they are read: parameter count, sign,
 * expansion of one value to N, and parsing of one token with an optional default. Failure takes
 * two forms: the count check and the token parser print a message and return false, while a
 * negative value or a wrong number of elements ends the run.
 */
#include <gtest/gtest.h>

#include "deck_test_util.h"
#include "input/ValueChecks.h"
#include "support/test_support.h"

TEST(ValueChecks, CountMessageNamesKeyword) {
  // The capture spans both calls, so the exact comparison also proves that the passing call prints
  // nothing.
  testing::internal::CaptureStdout();
  EXPECT_FALSE(checkParameterCount(std::vector<int>{4, 5}, "DIMENS", 3));
  EXPECT_TRUE(checkParameterCount(std::vector<std::string>{"a", "b", "c"}, "DIMENS", 3));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "DIMENS keyword: At least 3 parameters have to be specified for this keyword. You have specified 2 "
            "parameters. Exit...\n");
}

TEST(ValueChecks, PositiveAndOneOrN) {
  // Zero passes, and so does -1e-10, which is within the tolerance; -0.001 below is not.
  checkPositive(std::vector<double>{0.0, 0.5, -1e-10});
  checkPositive(std::vector<int>{0, 3});
  EXPECT_FATAL(checkPositive(std::vector<double>{1.0, -0.001}), 1,
               literal("Input data for the current keyword must be greater than zero. Exit...\n"));
  EXPECT_FATAL(checkPositive(std::vector<int>{-1}), 1, "must be greater than zero");

  std::vector<double> one{2.5};
  expandOneOrN(one, 5);
  EXPECT_EQ(one, std::vector<double>(5, 2.5));
  std::vector<std::string> s{"x"};
  // With N = 0 even the single value is dropped.
  expandOneOrN(s, 0);
  EXPECT_TRUE(s.empty());
  std::vector<int> six(6, 1);
  testing::internal::CaptureStdout();
  // Six values for five places only give a warning, and the sixth is kept. Three values or none
  // end the run.
  expandOneOrN(six, 5);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Warning: Number of elements for the current keyword is more than 5. \n");
  EXPECT_EQ(six.size(), 6u);
  std::vector<double> three(3, 1.0), none;
  EXPECT_FATAL(expandOneOrN(three, 5), 1, literal("Number of elements for the current keyword must be either 1 or 5. Exit..."));
  EXPECT_FATAL(expandOneOrN(none, 5), 1, "must be either 1 or 5");
}

TEST(ValueChecks, ParseValueOrDefault) {
  // The value field is what the target holds afterwards, even on failure: a refused -1 is already
  // stored, 3.5 leaves 3 and x leaves 0.
  struct Case {
    std::string token;
    bool hasDefault, nonNegative, ok;
    int value;
    std::string message;
  };
  const Case intCases[] = {
      {"*", true, true, true, 7, ""},
      {"*", false, true, false, 7, "No default value is available\n"},
      {"12", true, true, true, 12, ""},
      {"+12", true, true, true, 12, ""},
      {"-1", false, false, true, -1, ""},
      {"-1", false, true, false, -1, "The value -1 is below 0.\nParameter is negative\n"},
      {"3.5", false, false, false, 3, "The value \"3.5\" is not an integer.\nConversion to Numerical type error\n"},
      {"4\n", false, false, false, 4, "The value \"4\n\" is not an integer.\nConversion to Numerical type error\n"},
      {"x", false, false, false, 0, "The value \"x\" is not an integer.\nConversion to Numerical type error\n"},
  };
  for (const Case& c : intCases) {
    // Reset for each row, so a result of 7 means that the call left the target alone.
    int target = 7;
    testing::internal::CaptureStdout();
    EXPECT_EQ(parseValueOrDefault(c.token, target, c.hasDefault, c.nonNegative), c.ok) << c.token;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message) << c.token;
    EXPECT_EQ(target, c.value) << c.token;
  }
  double d = 0.5;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(parseValueOrDefault("1.5e2", d, false));
  EXPECT_EQ(d, 150.0);
  EXPECT_TRUE(parseValueOrDefault("*", d, true));
  EXPECT_EQ(d, 150.0);
  // The last argument is left out, and -1.0 is refused, so negative values are rejected by
  // default.
  EXPECT_FALSE(parseValueOrDefault("-1.0", d, true));
  EXPECT_FALSE(parseValueOrDefault("1e5x", d, true));
  EXPECT_FALSE(parseValueOrDefault("inf", d, true));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "The value -1.0 is below 0.\nParameter is negative\nThe value \"1e5x\" is not a number.\n"
            "Conversion to Numerical type error\nThe value \"inf\" is not a number.\nConversion to Numerical type error\n");
}
