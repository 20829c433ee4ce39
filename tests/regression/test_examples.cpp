// The example decks of the README run to completion and leave their tables:
// a fresh clone's first command must work.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "support/test_support.h"

namespace {
int dataRows(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  int rows = -1;  // the header
  while (std::getline(in, line))
    if (line.find_first_not_of(" \t") != std::string::npos) ++rows;
  return rows;
}
}  // namespace

TEST(ExampleDecks, RunToCompletionAndWriteTheirTables) {
  using namespace testsupport;
  for (const char* name : {"waterflood", "gas_injection"}) {
    SCOPED_TRACE(name);
    const std::string dir = makeTempDir(std::string("example_") + name);
    const std::string deck = std::string(name) + ".txt";
    writeFile(dir + "/" + deck, readFile(sourceDir() + "/examples/" + deck));
    const RunResult r = runPorosim(deck, dir);
    if (r.output.find("not part of this build") != std::string::npos)
      GTEST_SKIP() << "the flow model is not part of this build yet";
    ASSERT_EQ(r.status, 0) << r.output;
    for (const char* table : {".rates.txt", ".FIPS.txt"}) {
      const std::string path = dir + "/" + name + table;
      ASSERT_TRUE(fileExists(path)) << path;
      EXPECT_GT(dataRows(readFile(path)), 10) << path;
    }
  }
}
