// The active window beside every other feature: each example and each
// regression deck with wells, run with and without ACTIVEWINDOW AUTO 2.0 1.3
// 0 5, either agree within 2 % at every common report, or the window is
// refused before the first step, by name. Before, most of them answered
// something else with status 0 (a producer at 416 bar against 69, a water
// rate of 25 against 0.016), or crashed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {
using namespace testsupport;

// The deck with its schedule cut to the first reports of its first TSTEP
// (the window's moves come at the first reports; a test of seconds), its
// ACTIVEWINDOW taken out, and the OUTPUT record's prefix set to prefix.
std::string cutDeck(const std::string& text, const std::string& prefix, int reports) {
  std::istringstream in(text);
  std::ostringstream out;
  std::string line;
  bool skipRecord = false;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (skipRecord) {
      skipRecord = false;
      continue;
    }
    if (word == "ACTIVEWINDOW") {
      skipRecord = true;
      continue;
    }
    if (word == "OUTPUT") {
      std::string record;
      while (std::getline(in, record) && record.rfind("--", 0) == 0) continue;
      std::istringstream r(record);
      std::string format, frequency;
      r >> format >> frequency;
      out << "OUTPUT\n" << format << " " << frequency << " " << prefix << " /\n";
      continue;
    }
    if (word == "TSTEP") {
      // Every value of the record, repeat counts expanded, until its "/".
      std::vector<std::string> values;
      std::string v;
      bool closed = false;
      while (!closed && in >> v) {
        if (v.rfind("--", 0) == 0) {
          std::getline(in, line);
          continue;
        }
        if (v.back() == '/') {
          closed = true;
          v.pop_back();
          if (v.empty()) break;
        }
        const size_t star = v.find('*');
        const int n = star == std::string::npos ? 1 : std::atoi(v.substr(0, star).c_str());
        for (int i = 0; i < n; ++i) values.push_back(star == std::string::npos ? v : v.substr(star + 1));
      }
      out << "TSTEP\n";
      for (int i = 0; i < reports && i < static_cast<int>(values.size()); ++i) out << values[i] << " ";
      out << "/\nEND\n";
      return out.str();
    }
    out << line << "\n";
  }
  return out.str();
}

std::string withWindow(std::string deck) {
  const size_t at = deck.find("\nOUTPUT\n");
  return deck.insert(at + 1, "ACTIVEWINDOW\nAUTO 2.0 1.3 0 5 /\n");
}

std::vector<std::string> decksWithWells() {
  std::vector<std::string> decks;
  for (const auto& e : std::filesystem::directory_iterator(sourceDir() + "/examples"))
    if (e.path().extension() == ".txt") decks.push_back("examples/" + e.path().filename().string());
  for (const auto& e : std::filesystem::directory_iterator(sourceDir() + "/tests/regression")) {
    const std::string deck = e.path().string() + "/deck.txt";
    // A restart variant reads its base run's file: its window is refused by RESTART.
    if (!fileExists(deck) || fileExists(e.path().string() + "/restart_of")) continue;
    if (readFile(deck).find("\nWELSPECS") == std::string::npos) continue;
    decks.push_back("tests/regression/" + e.path().filename().string() + "/deck.txt");
  }
  std::sort(decks.begin(), decks.end());
  return decks;
}

std::string caseName(const testing::TestParamInfo<std::string>& info) {
  std::string name = info.param;
  for (const char* part : {"examples/", "tests/regression/", "/deck.txt", ".txt"})
    if (const size_t at = name.find(part); at != std::string::npos) name.erase(at, std::string(part).size());
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}
}  // namespace

class ActiveWindowTable : public testing::TestWithParam<std::string> {};

TEST_P(ActiveWindowTable, AgreesWithTheFullGridOrIsRefused) {
  const std::string deck = readFile(sourceDir() + "/" + GetParam());
  const std::string dir = makeTempDir("window_table");
  const std::string windowDeck = withWindow(cutDeck(deck, "win", 6));
  ASSERT_NE(windowDeck.find("\nACTIVEWINDOW\nAUTO 2.0 1.3 0 5 /\nOUTPUT\n"), std::string::npos) << windowDeck;
  writeFile(dir + "/deck.txt", windowDeck);
  const RunResult window = runPorosim("deck.txt", dir);
  if (window.output.find("not part of this build") != std::string::npos) GTEST_SKIP();
  if (window.status != 0) {
    EXPECT_EQ(window.status, 1) << window.output;
    EXPECT_NE(window.output.find("ERROR! ACTIVEWINDOW cannot be used with "), std::string::npos) << window.output;
    EXPECT_NE(window.output.find("keyword ACTIVEWINDOW, from line"), std::string::npos) << window.output;
    EXPECT_EQ(window.output.find("%% T ="), std::string::npos) << "a step was taken:\n" << window.output;
    return;
  }
#if defined(__SANITIZE_ADDRESS__)
  // The window's run is the one whose memory the sanitizers watch; its
  // full-grid twin is compared in the release suite.
  return;
#endif
  writeFile(dir + "/deck.txt", cutDeck(deck, "full", 6));
  const RunResult full = runPorosim("deck.txt", dir);
  ASSERT_EQ(full.status, 0) << full.output;
  const TableDifference d = largestRateDifference(readFile(dir + "/win.rates.txt"), readFile(dir + "/full.rates.txt"));
  EXPECT_GE(d.common, 7);
  EXPECT_LE(d.largest, 0.02) << d.column << " at day " << d.day;
}

INSTANTIATE_TEST_SUITE_P(DecksWithWells, ActiveWindowTable, testing::ValuesIn(decksWithWells()), caseName);

// A one-row deck where the window lumps most of the row: it keeps within 2 %
// of the full grid, and it moves at the report times whatever the output
// frequency (with TIME it moved at every step, with NEWTON in the middle of
// a step's iterations, where it crashed; TIME and REPORT were 65 % apart).
TEST(ActiveWindow, LumpsTheUntouchedRowAndKeepsToTheFullGridAtAnyOutputFrequency) {
  const std::string dir = makeTempDir("window_row");
  auto run = [&dir](const std::string& options, const std::string& prefix) {
    const std::string make = "sh '" + sourceDir() + "/tools/make_window_row_deck.sh' --reports 10 --days 5 " +
                             options + " 600 > '" + dir + "/deck.txt'";
    EXPECT_EQ(std::system(make.c_str()), 0) << make;
    const RunResult r = runPorosim("deck.txt", dir);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(fileExists(dir + "/" + prefix + ".rates.txt")) << r.output;
    return r;
  };
  run("--no-window --output 'ASCII REPORT full'", "full");
  const RunResult report = run("--output 'ASCII REPORT report'", "report");
  EXPECT_NE(report.output.find("Number of Active Cells: "), std::string::npos) << report.output;
  EXPECT_NE(report.output.find("Right boundary updated"), std::string::npos) << report.output;
  run("--output 'HDF5 TIME time'", "time");
  run("--output 'ASCII NEWTON newton'", "newton");
  const std::string full = readFile(dir + "/full.rates.txt");
  for (const char* prefix : {"report", "time", "newton"}) {
    SCOPED_TRACE(prefix);
    const TableDifference d = largestRateDifference(readFile(dir + "/" + prefix + ".rates.txt"), full);
    EXPECT_GE(d.common, 11);
    EXPECT_LE(d.largest, 0.02) << d.column << " at day " << d.day;
  }
}
