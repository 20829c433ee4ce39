// Whole runs of the real binary whose results cannot be written: a full disk
// (a file-size limit stands in for it) and a missing output folder. The run
// says so once, naming the file, and ends with status 1, not with pages of
// HDF5 diagnostics, a crash at exit or status 0 with a table cut mid-number.
#include <gtest/gtest.h>

#include <string>

#include "file_size_limit.h"
#include "support/deck_tables.h"
#include "support/test_support.h"

using namespace testsupport;

namespace {
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string runDeck(const std::string& format, const std::string& prefix) {
  return testdecks::deadOilLine("OUTPUT\n" + format + " REPORT " + prefix + " /\nTSTEP\n40*1.0 /\n",
                                "VERBOSE\nBRIEF BRIEF /\n");
}

}  // namespace

// The disk fills during the run: with text output the cell-values file (one
// block per report) reaches the limit first; with HDF5 the results file.
TEST(WriteFailures, FullDiskStopsTheRunWithOneMessage) {
  const struct {
    std::string format, file;
    rlim_t limit;
  } cases[] = {{"ASCII", "full.vars.txt", 12000}, {"HDF5", "full.vars.h5", 120000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    const std::string dir = makeTempDir("diskfull");
    writeFile(dir + "/deck.txt", runDeck(c.format, "full"));
    RunResult r;
    {
      FileSizeLimit limit(c.limit);
      r = runPorosim("deck.txt", dir);
    }
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(count(r.output, "Could not write file: "), 1u) << r.output;
    EXPECT_NE(r.output.find("Could not write file: " + c.file + " ("), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("HDF5-DIAG"), std::string::npos);
    EXPECT_EQ(r.output.find("Finished simulation"), std::string::npos);
    // What was written before stays whole: every rates row complete.
    const std::string rates = readFile(dir + "/full.rates.txt");
    EXPECT_TRUE(rates.empty() || rates.back() == '\n');
  }
}

// An output folder that does not exist: one message naming the first file
// the run creates, then status 1 (text output went on with 118 "Could not
// open file" lines, 59 of them with an empty file name, and status 0).
TEST(WriteFailures, MissingOutputFolderStopsAtTheFirstFile) {
  const struct {
    std::string format, message;
  } cases[] = {{"ASCII", "Could not create file: missing/run.rates.txt for dumping\n"},
               {"HDF5", "File missing/run.vars.h5 cannot be created.\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    const std::string dir = makeTempDir("nofolder");
    writeFile(dir + "/deck.txt", runDeck(c.format, "\"missing/run\""));
    const RunResult r = runPorosim("deck.txt", dir);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(count(r.output, c.message), 1u) << r.output;
    EXPECT_EQ(count(r.output, "Could not open"), 0u);
    EXPECT_EQ(r.output.find("HDF5-DIAG"), std::string::npos) << r.output;
  }
}
