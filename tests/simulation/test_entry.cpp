// Program entry: command line, log files and their places, restart check.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <hdf5.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/Logger.h"
#include "input/GlobalData.h"
#include "wells/Well.h"
#include "simulation/RunFrame.h"
#include "support/test_support.h"

using testsupport::fileExists;
using testsupport::makeTempDir;
using testsupport::readFile;
using testsupport::runPorosim;
using testsupport::writeFile;

TEST(Entry, UsageWithoutDeckPath) {
  const auto r = runPorosim("", makeTempDir("usage"));
  EXPECT_EQ(r.status, 1);
  const std::string bin = testsupport::binaryPath();
  EXPECT_NE(r.output.find("usage: " + bin + " input_file(wherever it is located) num_threads cuda_devices\n"),
            std::string::npos);
  EXPECT_NE(r.output.find("examp: " + bin + " deck.txt 4 0,1\n"), std::string::npos);
}

// Help words print the version, the usage, the exit statuses and where the
// documents are, and succeed; a word that is neither an option nor a file, or
// a deck that does not open, ends with status 1.
TEST(Entry, CommandLineWords) {
  const std::string dir = makeTempDir("words");
  const std::string bin = testsupport::binaryPath();
  const std::string usage = "usage: " + bin + " input_file(wherever it is located)";
  const std::vector<std::string> help = {"porosim 1.", "(commit ", "usage: " + bin + " <deck>", "exit status:",
                                         "docs/reference.md", "docs/outputs.md", "README.md"};
  const struct {
    const char* args;
    int status;
    std::vector<std::string> messages;
  } cases[] = {
      {"--help", 0, help},
      {"-h", 0, help},
      {"--version", 0, help},
      {"-x", 1, {"unknown option -x\n" + usage, "--help prints the version"}},
      {"nothere.txt", 1, {"Could not open file nothere.txt for input!"}},
  };
  for (const auto& c : cases) {
    const auto r = runPorosim(c.args, dir);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.output;
    for (const std::string& m : c.messages) EXPECT_NE(r.output.find(m), std::string::npos) << c.args << ": " << m << "\n" << r.output;
  }
}

// A second deck on the command line is named, so that nobody waits for its
// results; the first deck runs as alone. A SUPERLU run without the optional
// parameter file says nothing of it.
TEST(Entry, SecondDeckIsNamedAndSuperluNeedsNoParameterFile) {
  const std::string dir = makeTempDir("twodecks");
  const std::string deck = readFile(testsupport::sourceDir() + "/examples/tiny.txt");
  ASSERT_NE(deck.find("SUPERLU"), std::string::npos);
  writeFile(dir + "/a.txt", deck);
  writeFile(dir + "/b.txt", deck);
  const auto r = runPorosim(dir + "/a.txt " + dir + "/b.txt", dir);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("one run takes one deck: " + dir + "/b.txt is not run"), std::string::npos) << r.output;
  EXPECT_TRUE(fileExists(dir + "/a.log.txt"));
  EXPECT_FALSE(fileExists(dir + "/b.log.txt"));
  EXPECT_EQ(r.output.find("Cannot open file"), std::string::npos) << r.output;
  EXPECT_EQ(readFile(dir + "/a.log.txt").find("Cannot open file"), std::string::npos);
}

// A deck named without a folder has its logs beside it, as the results: two
// decks of one name in two folders wrote one log beside the program.
TEST(Entry, LogsGoBesideTheDeckNamedWithoutAFolder) {
  const std::string root = makeTempDir("logplace");
  const std::string tiny = readFile(testsupport::sourceDir() + "/examples/tiny.txt");
  for (const std::string run : {"runA", "runB"}) {
    const std::string dir = root + "/" + run;
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    std::string deck = tiny;
    const std::string from = "ASCII REPORT tiny";
    ASSERT_NE(deck.find(from), std::string::npos);
    deck.replace(deck.find(from), from.size(), "ASCII REPORT " + run);
    writeFile(dir + "/tiny.txt", deck);
    const auto r = runPorosim("tiny.txt", dir);
    EXPECT_EQ(r.status, 0) << r.output;
  }
  for (const std::string run : {"runA", "runB"}) {
    const std::string log = readFile(root + "/" + run + "/tiny.log.txt");
    EXPECT_NE(log.find("Output files prefix: " + run), std::string::npos) << log;
    EXPECT_NE(log.find("Finished simulation at "), std::string::npos) << log;
  }
}

// A deck with no TSTEP leaves no section: the run stops after reading, and the
// error log holds the start lines and the message. Extra arguments change nothing.
TEST(Entry, DeckWithoutTstepStopsAfterReadingWithErrorLogBesideTheDeck) {
  const std::string dir = makeTempDir("notstep");
  writeFile(dir + "/case.v1.txt", "-- only a comment\n");
  for (const std::string extra : {"", " 4 0,1"}) {
    const auto r = runPorosim(dir + "/case.v1.txt" + extra, dir);
    EXPECT_EQ(r.status, 1);
    const std::string log = readFile(dir + "/case.v1.input_errors.txt");
    EXPECT_EQ(log.find("Start simulation with " + dir + "/case.v1.txt file.\nStart time is "), 0u) << log;
    EXPECT_NE(log.find(", running on "), std::string::npos);
    EXPECT_NE(log.find("ERROR! The deck has no TSTEP, so there is nothing to simulate. Exit...\n"),
              std::string::npos);
    EXPECT_FALSE(fileExists(dir + "/case.v1.log.txt"));
  }
}

TEST(Entry, BaseNameRules) {
  struct Case {
    const char* programDir;
    const char* deck;
    const char* base;
  } cases[] = {
      {"/opt/bin/", "deck.txt", "deck"},                   // no directory: beside the deck, not the program
      {"/opt/bin/", "runs/deck", "runs/deck"},             // directory, no extension: unchanged
      {"/opt/bin/", "runs.v2/deck", "runs.v2/deck"},       // dot only in the directory
      {"/opt/bin/", "runs\\deck.dat", "runs\\deck"},       // backslash separates too
      {"", "deck", "deck"},                                // bare program name and bare deck
      {"", "a/b.c.txt", "a/b.c"},                          // only the last extension goes
  };
  for (const Case& c : cases) {
    GlobalData g;
    g.programDirectory = c.programDir;
    setOutputBaseName(g, c.deck);
    EXPECT_EQ(g.baseName, c.base) << c.deck;
  }
}

TEST(Entry, RestartFileResolvedAgainstOutputPrefixAndProbedAsHdf5) {
  const std::string dir = makeTempDir("restart") + "/";
  const hid_t f = H5Fcreate((dir + "old.vars.h5").c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
  ASSERT_GE(f, 0);
  H5Fclose(f);
  writeFile(dir + "text.h5", "not hdf5\n");
  const std::string saved = getLogger().outputPrefix;
  getLogger().outputPrefix = dir + "out/run";  // the directory part of the prefix counts
  struct Case {
    std::string name;
    std::string resolved;
    bool ok;
  } cases[] = {
      {"../old.vars.h5", "../old.vars.h5", false},  // has a directory: kept as written
      {dir + "old.vars.h5", dir + "old.vars.h5", true},
      {dir + "text.h5", dir + "text.h5", false},
      {"missing.h5", dir + "out/missing.h5", false},
  };
  for (const Case& c : cases) {
    GlobalData g;
    g.control.restartFile = c.name;
    EXPECT_EQ(checkRestartFile(g), c.ok) << c.name;
    EXPECT_EQ(g.control.restartFile, c.resolved);
  }
  getLogger().outputPrefix = dir;
  GlobalData g;
  g.control.restartFile = "old.vars.h5";
  EXPECT_TRUE(checkRestartFile(g));
  EXPECT_EQ(g.control.restartFile, dir + "old.vars.h5");
  getLogger().outputPrefix = saved;
}
