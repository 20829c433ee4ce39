// End-to-end: decks found by fuzzing the binary, each minimised to the fault.
// Every one must end with its message and status, never with a signal.
#include <gtest/gtest.h>

#include <cstdio>
#include <sys/wait.h>

#include "support/test_support.h"

using testsupport::makeTempDir;
using testsupport::runPorosim;
using testsupport::writeFile;

namespace {
struct BadDeck {
  const char* deck;
  int status;
  const char* message;
};

// Runs the binary with its address space capped, so that a size the deck
// makes too large fails its allocation on any machine instead of paging.
testsupport::RunResult runCapped(const std::string& dir) {
  const std::string cmd =
      "cd '" + dir + "' && ulimit -v 4000000 && '" + testsupport::binaryPath() + "' ./deck.txt 2>&1";
  testsupport::RunResult r{0, ""};
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return {-1000, "popen failed"};
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) r.output.append(buf, n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1000;
  return r;
}
}  // namespace

TEST(BadDecks, EndWithTheirMessage) {
  const BadDeck cases[] = {
      // The cell count overflowed 64 bits before it was compared with the int range.
      {"DIMENS\n2147483647 5 2147483647 /\n", 1, "DIMENS keyword: Number of grid blocks is too large. Exit..."},
  };
  for (const BadDeck& c : cases) {
    SCOPED_TRACE(c.deck);
    const std::string dir = makeTempDir("baddeck");
    writeFile(dir + "/deck.txt", c.deck);
    const auto r = runPorosim("./deck.txt", dir);
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
  }
}

// Sizes that fit the int range but not memory end the run with the keyword's
// name instead of an uncaught allocation failure.
TEST(BadDecks, SizesBeyondMemoryEndTheRun) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer allocator reports instead of failing the allocation";
#endif
  const BadDeck cases[] = {
      {"DIMENS\n2147483647 1 1 /\n", 1, "DIMENS keyword: there is not enough memory for the sizes it gives. Exit..."},
      {"MODEL\nDEAD_OIL DEADOIL ISOTHERMAL /\nCOREY\n2 2 0 0 1 1.5e10 /\n", 1,
       "COREY keyword: there is not enough memory for the sizes it gives. Exit..."},
  };
  for (const BadDeck& c : cases) {
    SCOPED_TRACE(c.deck);
    const std::string dir = makeTempDir("hugedeck");
    writeFile(dir + "/deck.txt", c.deck);
    const auto r = runCapped(dir);
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
  }
}
