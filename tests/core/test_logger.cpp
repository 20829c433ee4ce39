/*
 * Runs the logger against real files in temporary directories and reads the text back. Tests that
 * log build their own Logger, so levels and open files don't carry over. The tee sends a message
 * to file and console, each judged by its own level, while named logs live in numbered slots
 * beside it. The last tests cover directory clearing, the time string and the fatal exit.
 */
#include <gtest/gtest.h>

#include "core/Fatal.h"
#include "core/Logger.h"
#include "support/test_support.h"

#include <filesystem>

using testsupport::readFile;

namespace {
struct LevelCase {
  int fileLevel, consoleLevel, messageLevel;
  bool inFile, onConsole;
};

class LoggerLevels : public ::testing::TestWithParam<LevelCase> {};

TEST_P(LoggerLevels, SinksFollowLevels) {
  const LevelCase c = GetParam();
  std::string dir = testsupport::makeTempDir("log");
  Logger log;
  log.tee.openFile(dir + "/a.log", false);
  log.fileLevel = c.fileLevel;
  log.consoleLevel = c.consoleLevel;
  testing::internal::CaptureStdout();
  log.setMessageLevel(c.messageLevel) << "msg" << std::endl;
  std::string out = testing::internal::GetCapturedStdout();
  log.tee.closeFile();
  // A false entry only demands that the sink doesn't hold exactly this message.
  EXPECT_EQ(readFile(dir + "/a.log") == "msg\n", c.inFile);
  EXPECT_EQ(out == "msg\n", c.onConsole);
}

// A message passes a sink whose level is at least its own; a file level of 0 is the exception and
// shuts out level 0 too.
INSTANTIATE_TEST_SUITE_P(Table, LoggerLevels,
                         ::testing::Values(LevelCase{0, 0, 0, false, true}, LevelCase{0, 0, 1, false, false},
                                           LevelCase{2, 1, 2, true, false}, LevelCase{1, 1, 1, true, true},
                                           LevelCase{3, 0, 3, true, false}));

TEST(Logger, NamedLogsKeepSlots) {
  std::string dir = testsupport::makeTempDir("named");
  Logger log;
  int a = log.openNamedLog(dir + "/x.txt");
  EXPECT_EQ(a, 0);
  EXPECT_EQ(log.openNamedLog(dir + "/x.txt"), 0);
  EXPECT_EQ(log.openNamedLog(dir + "/X.txt"), 1);
  log.closeNamedLog(0);
  log.closeNamedLog(0);  // already closed: left alone
  // Slot numbers aren't reused: with slot 0 closed, a new name takes 2, and x.txt, opened again,
  // gets 3 instead of its old 0.
  EXPECT_EQ(log.openNamedLog(dir + "/y.txt"), 2);
  EXPECT_EQ(log.openNamedLog(dir + "/x.txt"), 3);
  EXPECT_EQ(log.openNamedLog(dir + "/no/such/dir/z.txt"), -1);
  log.closeAllNamedLogs(false);
  EXPECT_EQ(log.lastNamedLog, -1);
}

TEST(Logger, AppendSwitchReplacesOldLogAndKeepsContents) {
  std::string dir = testsupport::makeTempDir("switch");
  testsupport::writeFile(dir + "/run.log.txt", "old run\n");
  Logger log;
  log.consoleLevel = 0;
  log.tee.openFile(dir + "/run.input_errors.txt", false);
  log.setMessageLevel(0) << "first" << std::endl;
  // Text already in the first file moves to the new log, whose old contents are lost; the first
  // file then disappears.
  log.openLog(dir + "/run.log.txt", true);
  log.setMessageLevel(1) << "second" << std::endl;
  log.tee.closeFile();
  EXPECT_FALSE(testsupport::fileExists(dir + "/run.input_errors.txt"));
  EXPECT_EQ(readFile(dir + "/run.log.txt"), "first\nFile open for log " + dir + "/run.log.txt\nsecond\n");
}

TEST(Logger, ClearDirectoryRemovesFilesOnly) {
  std::string dir = testsupport::makeTempDir("clear");
  clearDirectory(dir);  // empty: nothing happens
  testsupport::writeFile(dir + "/a.vtk", "x");
  testsupport::writeFile(dir + "/b.vtk", "y");
  std::filesystem::create_directories(dir + "/sub");
  clearDirectory(dir + "/");
  EXPECT_FALSE(testsupport::fileExists(dir + "/a.vtk"));
  EXPECT_FALSE(testsupport::fileExists(dir + "/b.vtk"));
  EXPECT_TRUE(testsupport::fileExists(dir + "/sub"));
}

TEST(Logger, TimeStringFormat) {
  std::string t = currentTimeString();
  // 10 characters of date, a dot and 8 of time; an ASSERT, because the indexing below needs that
  // length.
  ASSERT_EQ(t.size(), 19u);  // 2026-12-12.13:42:28
  EXPECT_EQ(t[4], '-');
  EXPECT_EQ(t[10], '.');
  EXPECT_EQ(t[13], ':');
}

TEST(FatalDeathTest, MessageAndStatus) {
  EXPECT_FATAL(fatalError(1, "KEY is specified incorrectly. Exit...\n"), 1, "KEY is specified incorrectly");
  EXPECT_FATAL(fatalError(-1, "bad\n"), -1, "bad");
}
}  // namespace
