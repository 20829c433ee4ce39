/*
 * Checks how deck text becomes words, numbers and records, covering separators, comments, repeat
 * counts, quotes and the closing slash, and how malformed text ends the run. Small helpers wrap a
 * reader in a fresh string stream and return the filled vector, so most checks are one line of
 * text against its expected values. The current keyword and the keyword probe stay set between
 * calls, so the tests that set them clear them at the end.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "deck_test_util.h"
#include "input/Tokenizer.h"
#include "support/test_support.h"

namespace {
// The vector comes in by value: it holds the caller's defaults, which the reader overwrites place
// by place.
std::vector<double> doubles(const std::string& text, std::vector<double> v = {}) {
  std::istringstream in(text);
  readDoubles(in, v);
  return v;
}
std::vector<int> ints(const std::string& text) {
  std::istringstream in(text);
  std::vector<int> v;
  readInts(in, v);
  return v;
}
std::vector<std::string> strings(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> v;
  readStrings(in, v);
  return v;
}
std::vector<std::string> expand(const std::string& text) {
  // The old entry shows that the output is replaced, not appended to.
  std::vector<std::string> v{"old"};
  splitAndExpand(text, v);
  return v;
}
using D = std::vector<double>;
using S = std::vector<std::string>;
}  // namespace

TEST(Tokenizer, DoublesSeparatorsCommentsAndRepeats) {
  EXPECT_EQ(doubles("1, 2\t3 /"), (D{1, 2, 3}));
  EXPECT_EQ(doubles("2* 5 /"), (D{0, 0, 5}));
  EXPECT_EQ(doubles("1 2 # a / in a comment\n3 /"), (D{1, 2, 3}));
  EXPECT_EQ(doubles("-- lead\n 1 2 -- x/y\r\n 3/"), (D{1, 2, 3}));
  EXPECT_EQ(doubles("3*0.25 -5 *7 +1e2 /"), (D{0.25, 0.25, 0.25, -5, 7, 100}));
  EXPECT_EQ(doubles("/"), D{});
  // The output is grown, never shrunk: the tail keeps the caller's defaults.
  EXPECT_EQ(doubles("1 2 /", D(12, 9.0)), (D{1, 2, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}));
  // "*" keeps the caller's value at its place (the default), 0 past the list.
  EXPECT_EQ(doubles("* 2 2* 1* 5 2* /", D(4, 9.0)), (D{9, 2, 9, 9, 0, 5, 0, 0}));
  EXPECT_EQ(doubles("3* /", D(2, 9.0)), (D{9, 9, 0}));
  std::istringstream in("1 3* 2*4 /");
  std::vector<double> v(2, 9.0);
  // The return value counts the places after expansion: 1 + 3 + 2 = 6, although the text has three
  // tokens.
  EXPECT_EQ(readDoubles(in, v), 6u);
}

TEST(Tokenizer, ReadersStopAfterTheirSlash) {
  std::istringstream in("1 2 / 3 /");
  std::vector<double> v;
  readDoubles(in, v);
  readDoubles(in, v);
  // The first call leaves {1, 2}. The second starts just behind the first slash, overwrites place
  // 0 with 3 and keeps the 2.
  EXPECT_EQ(v, (D{3, 2}));
}

TEST(Tokenizer, IntsTakeTheBaseFromTheText) {
  // A leading 0 means octal and 0x means hexadecimal, so 010 is 8 and 0x1F is 31; 2*4 gives two
  // fours.
  EXPECT_EQ(ints("010 0x1F 7 -3 2*4 /"), (std::vector<int>{8, 31, 7, -3, 4, 4}));
}

TEST(Tokenizer, StringsAreUpperCasedAndQuotesOnlyProtectSlashes) {
  // The blank inside the quotes still splits the text, while the slash there does not end the
  // data.
  EXPECT_EQ(strings("\"a b/c\" d /"), (S{"A", "B/C", "D"}));
  EXPECT_EQ(strings("3* x 2*y/"), (S{"*", "*", "*", "X", "Y", "Y"}));
}

TEST(Tokenizer, RepeatRules) {
  // A zero count and a token with two counts stay whole, so a number reader can reject them later.
  // Case is kept here, unlike in readStrings.
  EXPECT_EQ(expand("0*5 2*3*4 -2*5 ** *x 2,y"), (S{"0*5", "2*3*4", "*", "x", "2", "y"}));
  std::vector<std::string> parts;
  // A star with nothing behind it comes back as its own token, which lets 3* stand for three
  // defaults.
  splitTokens("3*", parts, "*");
  EXPECT_EQ(parts, (S{"3", "*"}));
  splitTokens(",a,,b,", parts, ",");
  EXPECT_EQ(parts, (S{"a", "b"}));
}

TEST(Tokenizer, KeywordWordEndsAtLineEndOrSlash) {
  // Three reads end in three ways: at the slash, at the line end, with the leading blank kept, and
  // at the end of the text.
  std::istringstream in("WITHGEOMECHANICS/ rest\nNEXT");
  std::string w;
  readKeywordWord(in, w);
  EXPECT_EQ(w, "WITHGEOMECHANICS");
  readKeywordWord(in, w);
  EXPECT_EQ(w, " rest");
  readKeywordWord(in, w);
  EXPECT_EQ(w, "NEXT");
  EXPECT_TRUE(in.eof());
}

TEST(Tokenizer, SingleMinusIsPutBack) {
  // Two minus signs open a comment, so the skipper must look past the first one. It has to put a
  // single minus back, or -5 would be read as 5.
  std::istringstream in("  \n-5 /");
  skipCommentsAndBlanks(in);
  EXPECT_EQ(in.peek(), '-');
}

TEST(Tokenizer, RecordLists) {
  auto records = [](const std::string& text) {
    std::istringstream in(text);
    // Starts with three rows so that leftovers would show when the text holds fewer records.
    std::vector<std::vector<std::string>> r{{"stale"}, {"x"}, {"y"}};
    readRecords(in, r);
    return r;
  };
  auto r = records("w1 open 2*  / # note\n  w2 shut 1 /\n/\nNEXT");
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0], (S{"W1", "OPEN", "*", "*"}));
  EXPECT_EQ(r[1], (S{"W2", "SHUT", "1"}));
  // A record's "/" on the next line leaves the line end inside its last token.
  r = records("1 2\n/\n/");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0], (S{"1", "2\n"}));
  EXPECT_TRUE(records("/\n").empty());
  EXPECT_EQ(records("a /\n").size(), 1u);  // the list may end with its file
}

TEST(TokenizerDeath, MalformedDataNamesTheKeyword) {
  setCurrentKeyword("PORO");
  EXPECT_FATAL(doubles("1 abc /"), 1, literal("PORO keyword: \"abc\" is not a number. Exit...\n"));
  EXPECT_FATAL(doubles("1 nan /"), 1, "\"nan\" is not a number");
  EXPECT_FATAL(doubles("1 2"), 1, literal("PORO keyword: the file ends before the \"/\" that closes its data. Exit..."));
  EXPECT_FATAL(doubles("1 2 # no slash"), 1, "the file ends before");
  EXPECT_FATAL(strings("\"a / b"), 1, "a double quote is not closed before the end of the file");
  EXPECT_FATAL(doubles("-2*5 /"), 1, literal("\"-2*5\" has an invalid repeat count."));
  EXPECT_FATAL(doubles("3x*5 /"), 1, "invalid repeat count");
  // The zero count is not expanded, so the whole token reaches the number check and gets that
  // message instead of the one on repeat counts.
  EXPECT_FATAL(doubles("0*5 /"), 1, literal("\"0*5\" is not a number"));
  EXPECT_FATAL(doubles("99999999999999999999*1 /"), 1, "repeat count that is too large");
  EXPECT_FATAL(ints("3.5 /"), 1, literal("\"3.5\" is not an integer."));
  // The leading 0 selects octal, where 8 is not a digit.
  EXPECT_FATAL(ints("08 /"), 1, "\"08\" is not an integer");
  // Above 2147483647, the largest 32-bit int.
  EXPECT_FATAL(ints("4000000000 /"), 1, "is not an integer");
  std::vector<std::vector<std::string>> r;
  EXPECT_FATAL({ std::istringstream in("a b /\nc d"); readRecords(in, r); }, 1, "the file ends before the \"/\" that closes a record");
  setCurrentKeyword("");
}

// Text without separators or line ends (a binary file, a device) stops at a
// bound instead of growing one string until memory runs out.
TEST(TokenizerDeath, EndlessWordsAreBounded) {
  // One character beyond the longest word allowed, the smallest length that must be refused.
  const std::string endless(kMaxWordLength + 1, 'x');
  std::string word;
  EXPECT_FATAL({ std::istringstream in(endless); readKeywordWord(in, word); }, 1,
               "ERROR! A keyword line longer than 65536 characters at the deck: the file does not hold deck text.");
  EXPECT_FATAL({ std::istringstream in(endless); readWord(in, word); }, 1, "a value at the deck is longer than 65536");
  setCurrentKeyword("PORO");
  EXPECT_FATAL(doubles("1 " + endless + " /"), 1, literal("PORO keyword: a value is longer than 65536 characters."));
  // At twice the length, 131074 characters, the message is a different one that also names the
  // place.
  EXPECT_FATAL(doubles(endless + endless + " /"), 1, literal("PORO keyword: a value at the deck is longer than 65536"));
  std::vector<std::vector<std::string>> r;
  EXPECT_FATAL({ std::istringstream in("a " + endless + " /\n/\n"); readRecords(in, r); }, 1, "longer than 65536");
  setCurrentKeyword("");
  // The bound is on one value, not on the data: long data of short values reads.
  std::string many;
  // 20000 values of five characters make 100000 in all, well over the bound on a single value.
  for (int i = 0; i < 20000; ++i) many += "0.25 ";
  EXPECT_EQ(doubles(many + "/").size(), 20000u);
  // Exactly the maximum length is still accepted.
  std::istringstream in(std::string(kMaxWordLength, 'k') + "\n");
  readKeywordWord(in, word);
  EXPECT_EQ(word.size(), kMaxWordLength);
}

// Records whose first word is a keyword: the list before lacks its lone "/".
TEST(TokenizerDeath, RecordListStopsAtTheNextKeyword) {
  // Only these two names count as keywords here. They are upper case, yet the lower-case compdat
  // below is found, so the reader converts a word before it asks the probe.
  setKeywordProbe([](const std::string& w) { return w == "COMPDAT" || w == "END"; });
  setCurrentKeyword("WELSPECS");
  std::vector<std::vector<std::string>> r;
  auto read = [&r](const std::string& text) {
    std::istringstream in(text);
    readRecords(in, r);
  };
  read("P1 G 1 1 /\ncompdat_well G 2 2 /\n/\n");  // a keyword name inside a longer word is no keyword
  EXPECT_EQ(r.size(), 2u);
  EXPECT_FATAL(read("P1 G 1 1 /\n-- wells\n  compdat\nP1 1 1 1 1 OPEN /\n/\n"), 1,
               literal("WELSPECS keyword: the record list is not closed by a lone \"/\" before keyword COMPDAT at "
                       "the deck, which would be read as one of its records. Exit..."));
  EXPECT_FATAL(read("P1 G 1 1 /\nEND\n"), 1, "before keyword END");
  setKeywordProbe(nullptr);
  setCurrentKeyword("");
}
