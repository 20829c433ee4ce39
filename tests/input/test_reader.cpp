/*
 * Runs small decks written to temporary directories through InputReader and checks which keywords
 * arrive, in which order and with which data. RecordingReader supplies the keyword hook and
 * records what it was given; readDeckRun also captures the console, while readOnly serves the
 * decks that must end the run. The other tests cover the helpers for paths and for turning byte
 * offsets into line numbers, which error messages need.
 */
#include <gtest/gtest.h>

#include "core/Logger.h"
#include "deck_test_util.h"
#include "input/InputReader.h"
#include "input/Tokenizer.h"
#include "support/test_support.h"

using testsupport::makeTempDir;
using testsupport::writeFile;

namespace {
// Knows DATA (doubles), SWITCH (no data) and NAMES (strings).
class RecordingReader : public InputReader {
 public:
  // Returns true once the word and its data are consumed, and false for a word it does not know.
  // Data left in the stream would be taken for the next keyword.
  bool processKeyword(const std::string& word) override {
    if (word == "DATA") {
      std::vector<double> v;
      readDoubles(*currentStream, v);
      std::string s = "DATA";
      // The cast keeps the record short: 3.0 becomes "3" instead of "3.000000". Decks here must
      // therefore use whole numbers.
      for (double x : v) s.append(" ").append(std::to_string(static_cast<int>(x)));
      seen.push_back(s);
      return true;
    }
    if (word == "SWITCH") {
      seen.push_back(word);
      return true;
    }
    return false;
  }
  std::vector<std::string> seen;
};

struct DeckRun {
  std::vector<std::string> seen;
  std::string out;
};

// For decks that end the run: nothing after the read would execute, so there is no capture to
// close and no level to restore.
void readOnly(const std::string& dir) {
  RecordingReader reader;
  reader.openFile(dir + "/main.txt");
  reader.readInput();
}

// Reads dir/main.txt with the console at the given level.
DeckRun readDeckRun(const std::string& dir, int consoleLevel = 1) {
  // The level belongs to the shared logger. It is set before the file is opened, so messages from
  // opening obey it too, and is put back for later tests.
  Logger& log = getLogger();
  int saved = log.consoleLevel;
  log.consoleLevel = consoleLevel;
  testing::internal::CaptureStdout();
  RecordingReader reader;
  reader.openFile(dir + "/main.txt");
  reader.readInput();
  DeckRun r{reader.seen, testing::internal::GetCapturedStdout()};
  log.consoleLevel = saved;
  return r;
}
using S = std::vector<std::string>;
}  // namespace

TEST(InputReader, KeywordWordsAndEndOfFile) {
  std::string dir = makeTempDir("deck");
  // Blanks inside a keyword line are dropped and letters raised, so "D a T a" is DATA. The slash
  // in the comment line must not end the data before the 3, "4/" needs no blank, and the SWITCH
  // after "end" must not be seen.
  writeFile(dir + "/main.txt",
            "-- heading\nD a T a\n1 2\n# comment / with slash\n 3 /\n"
            "SWITCH /\nDATA\n4/\nend\nSWITCH\n");
  DeckRun r = readDeckRun(dir);
  EXPECT_EQ(r.seen, (S{"DATA 1 2 3", "SWITCH", "DATA 4"}));
  EXPECT_EQ(r.out, "");
}

// An unknown word stops the read at its line: its data would be lost, or
// read as further keywords, and the run would go on without them.
TEST(InputReaderDeath, UnknownWordsEndTheRead) {
  const std::pair<const char*, const char*> cases[] = {
      {"SWITCH\nTSTEP -- note\n", "Keyword not found \\*+TSTEP--NOTE at line 2 of .*main.txt: no keyword"},
      {"SWITCH\nEnd\n", "\\*END at line 2 of "},
      {"PROO\n0.1 0.2\n0.3 /\n", "\\*PROO at line 1 of "},
      {"DATA 3\n/\n", "\\*DATA3 at line 1 of "},  // keyword and data on one line form one word
      {"DATES\n1 JAN 2020 /\n/\n", "\\*DATES at line 1 of .*give the report intervals in days with TSTEP"},
      {"DATA\n1 /\n2 /\n", "\\*2 at line 3 of .*Data stand where a keyword should"},
  };
  for (const auto& [deck, message] : cases) {
    SCOPED_TRACE(deck);
    std::string dir = makeTempDir("deck");
    writeFile(dir + "/main.txt", deck);
    EXPECT_FATAL(readOnly(dir), 1, message);
  }
}

TEST(InputReader, IncludesNestAndJoinTheMainDeckDirectory) {
  std::string dir = makeTempDir("deck");
  std::string other = makeTempDir("abs");
  // The reads nest: main gives 1, a.inc gives 2, b.inc gives 3, then a.inc resumes with 4. Its END
  // closes that file alone, so 99 is never read and main goes on with 5. The absolute name is used
  // without the deck directory in front.
  writeFile(dir + "/main.txt", "DATA\n1/\nINCLUDE\na.inc /\nDATA\n5 /\nINCLUDE\n" + other + "/abs.inc\nSWITCH\n");
  writeFile(dir + "/a.inc", "DATA\n2/\nINCLUDE\nb.inc\nDATA\n4/\nEND\nDATA\n99/\n");
  writeFile(dir + "/b.inc", "DATA\n3/\n");
  writeFile(other + "/abs.inc", "DATA\n6/");
  // Level 2, because the include messages checked below do not appear at the default level.
  DeckRun r = readDeckRun(dir, 2);
  EXPECT_EQ(r.seen, (S{"DATA 1", "DATA 2", "DATA 3", "DATA 4", "DATA 5", "DATA 6", "SWITCH"}));
  EXPECT_NE(r.out.find("Include filename = " + dir + "/b.inc\n"), std::string::npos);
  EXPECT_NE(r.out.find("Finished with file\n##################\nFinished with all inputs: no\n"), std::string::npos);
  EXPECT_TRUE(r.out.ends_with("Finished with all inputs: yes\n"));
}

TEST(InputReader, MinusSignAtFileBufferBoundaryIsKept) {
  std::string dir = makeTempDir("deck");
  // Put the sign of -5 on the last byte of several possible buffer sizes.
  std::string deck;
  for (size_t edge : {1024u, 4096u, 8192u, 65536u}) {
    std::string kw = "DATA\n";
    // For edge 1024 the deck is empty and the keyword takes 5 bytes, so pad is 1023 - 5 = 1018 and
    // the sign lands on offset 1023. A lone minus can only be told from a comment's "--" by the
    // next character, which is then in the next buffer.
    size_t pad = edge - 1 - (deck.size() + kw.size()) % edge;
    deck += kw + std::string(pad, ' ') + "-5 /\n";
  }
  writeFile(dir + "/main.txt", deck);
  std::vector<std::string> seen = readDeckRun(dir).seen;
  EXPECT_EQ(seen, (S{"DATA -5", "DATA -5", "DATA -5", "DATA -5"}));
}

TEST(InputReaderDeath, OpenFailures) {
  std::string dir = makeTempDir("deck");
  EXPECT_FATAL(readOnly(dir), 1, literal("Could not open file " + dir + "/main.txt for input!\n"));
  writeFile(dir + "/main.txt", "INCLUDE\nmissing.inc /\n");
  EXPECT_FATAL(readOnly(dir), 1, literal("Failed to open file: " + dir + "/missing.inc\n"));
  writeFile(dir + "/main.txt", "INCLUDE\n");
  EXPECT_FATAL(readOnly(dir), 1, "INCLUDE keyword: the file name is missing");
  // Numbers without a closing slash before the end of the file end the run; the partial list is
  // not accepted.
  writeFile(dir + "/main.txt", "SWITCH\nDATA\n1 2\n");
  EXPECT_FATAL(readOnly(dir), 1, "DATA keyword: the file ends before");
}

TEST(InputReaderDeath, IncludeCycleStops) {
  std::string dir = makeTempDir("deck");
  writeFile(dir + "/main.txt", "INCLUDE\na.inc /\n");
  writeFile(dir + "/a.inc", "INCLUDE\nb.inc /\n");
  // The spelling "./a.inc" differs from "a.inc" but names the same file, so comparing the names as
  // text would miss the cycle. The message keeps the spelling of the deck and starts the chain at
  // the first opening of the repeated file.
  writeFile(dir + "/b.inc", "INCLUDE\n./a.inc /\n");
  EXPECT_FATAL(readOnly(dir), 1,
               literal("Failed to open file: " + dir + "/./a.inc\nIt is already being read (include cycle: " + dir +
                       "/a.inc -> " + dir + "/b.inc -> " + dir + "/./a.inc)\n"));
  writeFile(dir + "/main.txt", "INCLUDE\nmain.txt /\n");
  EXPECT_FATAL(readOnly(dir), 1, "include cycle");
}

TEST(PathFunctions, DirectoryExtensionAndExistence) {
  EXPECT_EQ(directoryOf("deck.txt"), "");
  // The trailing separator is kept, so a file name can be appended directly. Both kinds of slash
  // count.
  EXPECT_EQ(directoryOf("a/b\\c.txt"), "a/b\\");
  EXPECT_EQ(directoryOf("/x/"), "/x/");
  EXPECT_EQ(removeExtension("run/deck.txt"), "run/deck");
  // A dot in a directory name is no extension; cutting there would leave just "a".
  EXPECT_EQ(removeExtension("a.b/deck"), "a.b/deck");
  EXPECT_EQ(removeExtension("a.b\\deck"), "a.b\\deck");
  EXPECT_EQ(removeExtension("deck"), "deck");
  EXPECT_EQ(removeExtension("deck.tar.gz"), "deck.tar");
  std::string dir = makeTempDir("exists");
  writeFile(dir + "/f.txt", "x");
  EXPECT_TRUE(fileExists(dir + "/f.txt"));
  EXPECT_FALSE(fileExists(dir + "/g.txt"));
  // A directory exists but does not count as a file.
  EXPECT_FALSE(fileExists(dir));
}

// Lines are counted from byte offsets on demand; offsets may come in any order.
TEST(DeckLocation, LinesOfOffsets) {
  std::string dir = makeTempDir("lines");
  writeFile(dir + "/a.txt", "ab\ncd\n\nef");
  const std::string a = dir + "/a.txt";
  EXPECT_EQ(lineOfOffset(a, 0), 1);
  EXPECT_EQ(lineOfOffset(a, 3), 2);
  EXPECT_EQ(lineOfOffset(a, 7), 4);
  EXPECT_EQ(lineOfOffset(a, 2), 1);  // back again
  EXPECT_EQ(lineOfOffset(a, 6), 3);
  EXPECT_EQ(lineOfOffset(a, 100), 0);  // beyond the file: not known
  EXPECT_EQ(lineOfOffset(a, -1), 0);
  EXPECT_EQ(lineOfOffset(dir + "/none.txt", 1), 0);
}
