// End-to-end: input that reads as numbers or names but cannot be run as the
// deck means it, each once run to status 0 or stopped by a signal. Every one
// is refused naming its keyword, line or cell, or runs soundly.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/test_support.h"

using testsupport::makeTempDir;
using testsupport::writeFile;

namespace {
testsupport::RunResult runIn(const std::string& dir, const std::string& deck = "./deck.txt") {
  return testsupport::runPorosim("'" + deck + "'", dir);
}

// examples/tiny.txt with each (from, to) replaced once.
std::string tinyWith(const std::vector<std::pair<std::string, std::string>>& edits) {
  std::string deck = testsupport::readFile(testsupport::sourceDir() + "/examples/tiny.txt");
  for (const auto& [from, to] : edits) {
    const std::size_t at = deck.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) deck.replace(at, from.size(), to);
  }
  return deck;
}

// Largest value of a rates-table column.
double columnMax(const std::string& table, const std::string& column) {
  std::vector<std::string> header;
  const auto rows = testsupport::tableRows(table, &header);
  const auto it = std::find(header.begin(), header.end(), column);
  EXPECT_NE(it, header.end()) << column;
  if (it == header.end()) return 0.0;
  const std::size_t k = static_cast<std::size_t>(it - header.begin());
  double most = -1e300;
  for (const auto& r : rows)
    if (k < r.size()) most = std::max(most, r[k]);
  return most;
}

const char* const kInclude = "DEPTH\n";  // an INCLUDE goes before it
}  // namespace

// Refused with status 1, each message holding the keyword, its place and
// what is wrong.
TEST(UnphysicalDecks, RefusedNamingWhatIsWrong) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> edits;
    std::vector<std::string> words;
  };
  const std::string wells = "WCONINJE\nINJ WATER OPEN RATE 50.0 400.0 * /";
  const Case cases[] = {
      {"an oil injector of water", {{wells, "WCONINJE\nINJ OIL OPEN RATE 50.0 400.0 * /"}},
       {"In the data of keyword WCONINJE, from line", "injector INJ", "forms no oil at surface conditions"}},
      {"a gas injector without a gas phase", {{wells, "WCONINJE\nINJ GAS OPEN RATE 50.0 400.0 * /"}},
       {"injector INJ", "GRAT", "the run has no such phase"}},
      {"a well without COMPDAT", {{"PROD 5 5 1 2 OPEN /\n", ""}},
       {"In the data of keyword WELSPECS, from line", "well PROD is never perforated", "COMPDAT"}},
      {"a pore volume negative at the initial pressure", {{"ROCK\n200.0 4.0e-5 /", "ROCK\n1e6 4.0e-5 /"}},
       {"In the data of keyword ROCK, from line", "cell (1, 1, 1)", "vanishes at 975000 bar"}},
      {"a pore volume that vanishes as the producer draws down", {{"ROCK\n200.0 4.0e-5 /", "ROCK\n200.0 1.0 /"}},
       {"ROCK", "a pressure at which its pore volume is not positive", "vanishes at 199 bar"}},
      {"streamlines beyond memory", {{"OUTPUT\n", "STREAMLINES\n1000000 /\nOUTPUT\n"}},
       {"In the data of keyword STREAMLINES, from line", "number of start points per face", "1e+06"}},
      {"a MODEL word given twice", {{"NATURAL DEADOIL ISOTHERMAL /", "NATURAL DEADOIL ISOTHERMAL ISOTHERMAL /"}},
       {"In the data of keyword MODEL, from line 6", "ISOTHERMAL is given twice (items 3 and 4)"}},
      {"an INCLUDE of a device", {{kInclude, "INCLUDE\n/dev/zero /\nDEPTH\n"}},
       {"INCLUDE", "/dev/zero", "not a regular file"}},
      {"an INCLUDE of a folder", {{kInclude, "INCLUDE\nsub /\nDEPTH\n"}}, {"INCLUDE", "it is a folder"}},
      {"an INCLUDE of a file that cannot be read", {{kInclude, "INCLUDE\n/proc/self/mem /\nDEPTH\n"}},
       {"The last keyword read is INCLUDE", "Could not read file /proc/self/mem"}},
      {"a quoted INCLUDE name not closed", {{kInclude, "INCLUDE\n\"a b.inc /\nDEPTH\n"}},
       {"INCLUDE", "is not closed on its line"}},
      {"an INCLUDE chain 150 deep", {{kInclude, "INCLUDE\nchain0.inc /\nDEPTH\n"}},
       {"INCLUDE", "includes nest at most 100 deep"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = makeTempDir("unphysical");
    writeFile(dir + "/deck.txt", tinyWith(c.edits));
    mkdir((dir + "/sub").c_str(), 0755);
    for (int i = 0; i < 150; ++i)
      writeFile(dir + "/chain" + std::to_string(i) + ".inc", "INCLUDE\nchain" + std::to_string(i + 1) + ".inc /\n");
    const auto r = runIn(dir);
    EXPECT_EQ(r.status, 1) << r.output;
    for (const std::string& w : c.words) EXPECT_NE(r.output.find(w), std::string::npos) << w << "\n" << r.output;
  }
}

// A FIFO or a device given as the deck or included would block the read for
// ever or never end it: refused before it is opened.
TEST(UnphysicalDecks, FifosAndDevicesAreRefused) {
  const std::string dir = makeTempDir("fifo");
  ASSERT_EQ(mkfifo((dir + "/pipe.txt").c_str(), 0644), 0);
  for (const std::string deck : {"./pipe.txt", "/dev/zero", "/dev/null"}) {
    const auto r = runIn(dir, deck);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("Could not open file " + deck + " for input: it is not a regular file"), std::string::npos)
        << r.output;
  }
  writeFile(dir + "/deck.txt", tinyWith({{kInclude, "INCLUDE\npipe.txt /\nDEPTH\n"}}));
  const auto r = runIn(dir);
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("failed to open file ./pipe.txt: it is not a regular file"), std::string::npos) << r.output;
}

// Run soundly: an oil injector keeps the BHP limit its log states (it ran
// to 968 bar), and a quoted include name may hold a blank.
TEST(UnphysicalDecks, RunSoundly) {
  const std::string dir = makeTempDir("sound");
  writeFile(dir + "/deck.txt",
            tinyWith({{"WCONINJE\nINJ WATER OPEN RATE 50.0 400.0 * /", "WCONINJE\nINJ OIL OPEN RATE 2000.0 400.0 * /"},
                      {"INJ 1.0 0.0 /", "INJ 0.0 1.0 /"},
                      {kInclude, "INCLUDE\n\"a b.inc\" /\nDEPTH\n"}}));
  writeFile(dir + "/a b.inc", "-- included by a quoted name\n");
  const auto r = runIn(dir);
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string rates = testsupport::readFile(dir + "/tiny.rates.txt");
  EXPECT_LE(columnMax(rates, "INJ:BHP"), 400.0 + 1e-6);
}
