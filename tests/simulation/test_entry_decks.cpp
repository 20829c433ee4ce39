// End-to-end: the real binary on small decks, through reading, set-up and
// the log switch, up to the time loop.
#include <gtest/gtest.h>

#include <regex>

#include "support/test_support.h"

using testsupport::fileExists;
using testsupport::makeTempDir;
using testsupport::readFile;
using testsupport::runPorosim;
using testsupport::writeFile;

namespace {
const char* kFinished = "Finished simulation at ";

std::string copyExample(const std::string& dir) {
  const std::string deck = readFile(testsupport::sourceDir() + "/examples/tiny.txt");
  writeFile(dir + "/tiny.txt", deck);
  return dir + "/tiny.txt";
}
}  // namespace

// The shipped example reads completely, switches its log to .log.txt, echoes
// the first section and runs to its end.
TEST(EntryDecks, ExampleDeckRunsToTheEnd) {
  const std::string dir = makeTempDir("example");
  const auto r = runPorosim(copyExample(dir), dir);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find(kFinished), std::string::npos) << r.output;
  EXPECT_FALSE(fileExists(dir + "/tiny.input_errors.txt"));
  const std::string log = readFile(dir + "/tiny.log.txt");
  EXPECT_EQ(log.find("Start simulation with " + dir + "/tiny.txt file.\n"), 0u) << log;
  EXPECT_NE(log.find("File open for log " + dir + "/tiny.log.txt"), std::string::npos) << log;
  EXPECT_EQ(log.find("Keyword not found"), std::string::npos) << log;
  EXPECT_NE(log.find(kFinished), std::string::npos);
  // The heap per cell is reported once, after the first accepted step.
  const size_t memory = log.find("Memory per cell (bytes) after the first step: property rows ");
  EXPECT_NE(memory, std::string::npos) << log;
  EXPECT_EQ(log.find("Memory per cell", memory + 1), std::string::npos);
  // Its terms and the rest make up the heap in use: none counted twice or left out.
  const std::string line = log.substr(memory, log.find('\n', memory) - memory);
  const std::regex terms(
      "property rows (\\d+) \\(.*\\), residual rows (\\d+) \\(.*\\), residual blocks (\\d+), step-start copy (\\d+), "
      "grid (\\d+) \\(connections \\d+, neighbours and connection terms \\d+, cell arrays \\d+\\), flash memory (\\d+), "
      "wells (\\d+), adaptive-implicit tables (\\d+), input (\\d+), linear solver (\\d+) "
      "\\(and its room never reached (\\d+)\\), the rest (\\d+); heap in use (\\d+)");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(line, m, terms)) << line;
  double sum = 0.0;
  for (size_t k = 1; k + 1 < m.size(); ++k) sum += std::stod(m[k].str());
  // A sanitizer's allocator reports no heap in use (0): nothing to add up to.
  const double heap = std::stod(m[m.size() - 1].str());
  if (heap > 0.0) {
    EXPECT_NEAR(sum, heap, 6.0) << line;  // each term rounded
  }
}

// VERBOSE with file level 0: the error log is deleted after reading and no
// run log is written; messages still reach the console.
TEST(EntryDecks, FileLevelZeroLeavesNoLogFiles) {
  const std::string dir = makeTempDir("silent");
  std::string deck = readFile(copyExample(dir));
  const std::string from = "VERBOSE\nALL BRIEF /";
  ASSERT_NE(deck.find(from), std::string::npos);
  deck.replace(deck.find(from), from.size(), "VERBOSE\nSILENT BRIEF /");
  writeFile(dir + "/tiny.txt", deck);
  const auto r = runPorosim(dir + "/tiny.txt", dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.output.find(kFinished), std::string::npos);
  EXPECT_FALSE(fileExists(dir + "/tiny.input_errors.txt"));
  EXPECT_FALSE(fileExists(dir + "/tiny.log.txt"));
}

// A deck error while reading ends the run with the keyword's message, kept in
// the error log beside the deck.
TEST(EntryDecks, DeckErrorIsKeptInTheErrorLog) {
  const std::string dir = makeTempDir("deckerror");
  writeFile(dir + "/bad.txt", "DIMENS\n2 2 1 /\nPORO\n3*0.2 /\nTSTEP\n1 /\n");
  const auto r = runPorosim(dir + "/bad.txt", dir);
  EXPECT_EQ(r.status, 1);
  const std::string log = readFile(dir + "/bad.input_errors.txt");
  EXPECT_NE(log.find("Number of elements for the current keyword must be either 1 or 4"), std::string::npos) << log;
}

// Before the models are made, the grid loses its inactive cells and the
// connections that touch them.
TEST(EntryDecks, InactiveCellsAreRemovedBeforeTheModels) {
  const std::string dir = makeTempDir("inactive");
  std::string deck = readFile(copyExample(dir));
  const std::string poro = "PORO\n50*0.2 /\n";
  ASSERT_NE(deck.find(poro), std::string::npos);
  deck.insert(deck.find(poro) + poro.size(), "ACTNUM\n49*1 0 /\n");
  writeFile(dir + "/tiny.txt", deck);
  const auto r = runPorosim(dir + "/tiny.txt", dir);
  EXPECT_EQ(r.status, 0);
  // The last cell (4, 4, 1) loses its x, y and z neighbours' connections.
  const std::string summary =
      "Number of Cells: 50\nNumber of Active Cells: 49\nNumber of Connections: 105\n"
      "Number of Active Connections: 102\n";
  EXPECT_NE(r.output.find(summary), std::string::npos) << r.output;
  EXPECT_LT(r.output.find(summary), r.output.find(kFinished));
}

// The fully coupled model refuses the dead-oil formulation at set-up; the
// sequential halves take it.
TEST(EntryDecks, DeadOilFormulationIsRefusedByTheFullyCoupledModel) {
  const std::string dir = makeTempDir("deadoil");
  std::string deck = readFile(copyExample(dir));
  const std::string from = "MODEL\nNATURAL DEADOIL ISOTHERMAL /";
  ASSERT_NE(deck.find(from), std::string::npos);
  deck.replace(deck.find(from), from.size(), "MODEL\nDEAD_OIL DEADOIL ISOTHERMAL /");
  writeFile(dir + "/tiny.txt", deck);
  const auto r = runPorosim(dir + "/tiny.txt", dir);
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("In the data of keyword MODEL, from line 6 of "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Wrong nonlinear formulation selected! Exit..."), std::string::npos) << r.output;
}
