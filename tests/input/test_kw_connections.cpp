// Connection-list, transmissibility and multiplier keywords on tiny decks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/Logger.h"
#include "input/deck_test_util.h"
#include "input/deck_sections.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {
// The cell count and the base are set before the text is read, because the list keywords check and
// shift cell numbers while reading. With base 1 and 10 cells, deck cell 3 becomes index 2.
std::unique_ptr<InputSection> readOnGrid(const std::string& deck, int nb = 10, int base = 0) {
  return readPrepared(deck, [&](InputSection& s) {
    s.grid.nb = nb;
    s.grid.connsBase = base;
  });
}

// What one stored record must hold. For kind 0, `cells` has one index per coefficient. For kinds 1
// and 5 the cell indices are followed by group sizes and local positions, so the two lists differ
// in length.
struct Expected {
  int kind;
  std::vector<int> cells;
  std::vector<double> coefficients;
  std::vector<double> conduction;
};

// Besides the expected data, checks what a freshly read list record must have: a multiplier of 1,
// since no multiplier keyword has run, and no Cartesian direction (TRANX gives 0, TRANY gives 1).
void expectRecord(const ConnectionFluxStencil& r, const Expected& e, const std::string& what) {
  EXPECT_EQ(r.kind, e.kind) << what;
  EXPECT_EQ(r.indices, e.cells) << what;
  EXPECT_EQ(valuesOf(r.coefficients), e.coefficients) << what;
  EXPECT_EQ(valuesOf(r.conductionCoefficients), e.conduction) << what;
  EXPECT_EQ(r.multiplier.value(), 1.0) << what;
  EXPECT_FALSE(r.direction >= 0 && r.direction <= 2) << what;
  // The index list is as long as the cell count only in kind 0. For other kinds the field is
  // compared with itself, because their index list also carries sizes and positions.
  EXPECT_EQ(r.cellCount, e.kind == 0 ? static_cast<int>(e.cells.size()) : r.cellCount) << what;
}
}  // namespace

// Reads one deck per case and compares the records in order. Each deck gives the number of
// connections first, then one entry per connection in the form of its keyword.
TEST(KwConnections, ListsBuildTheirRecords) {
  struct Case {
    const char* deck;
    int base;
    std::vector<Expected> records;
  };
  // In the TPFA forms an entry is two cells and a coefficient, and a negative number after it adds
  // one more cell to the same entry. The first cell gets minus the sum of the others: "1 3 2.0 -1
  // 2 0.5" with base 1 gives cells 0, 2, 1 and coefficients -2.5, 2, 0.5. The size of the negative
  // number does not matter, as -1 and -7 both continue the entry.
  const Case cases[] = {
      {"TPFACONNS\n1 0 1 5.0 /\n", 0, {{0, {0, 1}, {-5, 5}, {0, 0}}}},
      {"TPFACONNS\n1\n1 3 2.0 -1 2 0.5 /\n", 1, {{0, {0, 2, 1}, {-2.5, 2, 0.5}, {0, 0, 0}}}},
      {"TPFACONNS\n2\n0 1 1.0\n1 2 2.0 -1 3 0.25 -7 4 0.75 /\n", 0,
       {{0, {0, 1}, {-1, 1}, {0, 0}}, {0, {1, 2, 3, 4}, {-3, 2, 0.25, 0.75}, {0, 0, 0, 0}}}},
      // -0.5 truncates to 0 and so starts the next entry.
      {"TPFACONNS\n2\n2.9 1 1.0\n-0.5 3 2.0 /\n", 0, {{0, {2, 1}, {-1, 1}, {0, 0}}, {0, {0, 3}, {-2, 2}, {0, 0}}}},
      {"TPFACONNSN\n1 0 1 5.0 0.3 -1 2 1.0 /\n", 0, {{0, {0, 1, 2}, {-6, 5, 1}, {-0.3, 0.3, 0}}}},
      {"MPFACONNS\n1 3 0 1.0 1 -2.0 2 1.0 /\n", 0, {{0, {0, 1, 2}, {1, -2, 1}, {0, 0, 0}}}},
      {"NTPFABCONNS\n1\n2 4 7 2 0 0 1.0 3.0 2.0 6.0 /\n", 0, {{0, {4, 7}, {-2, 4}, {0, 0}}}},
      {"NTPFACCONNS\n1\n2 0 1 1 0 0 0 0 2 2 1 1 4 4 3 3 /\n", 0, {{0, {0, 1}, {-1.5, 1}, {0, 0}}}},
      {"NTPFAACONNS\n1\n3 0 1 2 3 0 0 1 2 2 4 4 /\n", 0, {{0, {0, 1, 2}, {-3, 5, 0}, {0, 0, 0}}}},
      {"NMPFABCONNS\n1\n2 1 2 2 0 0 1 3 /\n", 1, {{0, {0, 1}, {-2, 2}, {0, 0}}}},
      // Groups of sizes 1 and 2: cells, group sizes, local indices; fixed coefficient, weights.
      {"NMPFAACONNS\n1\n3 5 6 7 3 1 2 9.0 2 0.5 0 0.25 1 0.125 /\n", 0,
       {{5, {5, 6, 7, 1, 2, 2, 0, 1}, {9, 0.5, 0.25, 0.125}, {0, 0, 0, 0}}}},
      {"NTPFACCONNS\n1\n2 0 1 1 1 0 0 1 1 2 3 4 5 6 7 8 1 0.5 0 0.25 /\n", 0,
       {{1, {0, 1, 1, 0, 0, 1, 1, 0}, {1, 2, 3, 4, 5, 6, 7, 8, 0.5, 0.25}, std::vector<double>(10, 0.0)}}},
      {"TPFACONNS\n1 0 1 5.0 /\nTPFACONNS\n0 /\n", 0, {}},
  };
  // The last case reads TPFACONNS twice and expects no records: a later list replaces the earlier
  // one instead of adding to it.
  for (const Case& c : cases) {
    auto s = readOnGrid(c.deck, 10, c.base);
    const GridInputData& g = s->grid;
    EXPECT_EQ(g.nconns, static_cast<int>(c.records.size())) << c.deck;
    // Must stop the test on a mismatch, since the loop below indexes both lists with the same
    // counter.
    ASSERT_EQ(g.connections.size(), c.records.size()) << c.deck;
    for (std::size_t i = 0; i < c.records.size(); ++i) expectRecord(g.connections[i], c.records[i], c.deck);
  }
}

// Covers cell numbers outside the grid, unknown flux types, and counts that promise more data than
// the deck holds. With 10 cells and base 0 the valid numbers are 0 to 9, so both 10 and -1 are
// refused.
TEST(KwConnectionsDeathTest, BadListsAreRefused) {
  struct Case {
    const char* deck;
    int status;
    std::string message;
  };
  // The part that the range messages have in common; the keyword variant before it and the ending
  // after it differ by case.
  const std::string range = "connection block number is either negative or greater than NB";
  const Case cases[] = {
      {"TPFACONNS\n1 0 10 5.0 /\n", 1, "Connection list is specified incorrectly: " + range + " - 1\n"},
      {"TPFACONNS\n1 0 1 5.0 -1 10 1 /\n", 1, "Connection list (TPFA) is specified incorrectly: " + range + " - 1\n"},
      {"TPFACONNSN\n1 -1 1 5.0 0.1 /\n", 1, "Connection list is specified incorrectly: " + range + " - 1\n"},
      {"MPFACONNS\n1 2 0 1.0 11 1.0 /\n", 1, "Connection list (MPFA) is specified incorrectly: " + range + " - 1\n"},
      {"NTPFAACONNS\n2\n2 1 2 3 0 0 1 1 1 1 1\n2 1 12 /\n", 1,
       "Connection list (NTPFA-A) is specified incorrectly: " + range + "+NSUPP - 1: 11 out of 10 base 1 line 1\n"},
      {"NTPFACCONNS\n1\n2 0 1 2 /\n", 1, "Keywords::NTPFACCONNSKeyword Incorrect flux type on input! entry = 0 type = 2\n"},
      {"NMPFABCONNS\n1\n2 0 1 3 /\n", 1, "Keywords::NMPFABCONNSKeyword Incorrect flux type on input! entry = 0 type = 3\n"},
      // Data shorter than announced, at each place it can run out.
      {"TPFACONNS\n3 0 1 5.0 /\n", 1, "TPFACONNS keyword: Connection list holds fewer values than its counts announce. Exit...\n"},
      {"TPFACONNS\n1 0 1 5.0 -1 2 /\n", 1, "TPFACONNS keyword: Connection list holds fewer values than its counts announce."},
      {"MPFACONNS\n1 3 0 1.0 1 /\n", 1, "MPFACONNS keyword: Connection list holds fewer values than its counts announce."},
      {"MPFACONNS\n1 9 0 1.0 1 /\n", 1, "MPFACONNS keyword: Count 9 does not fit the remaining data, line 0. Exit...\n"},
      {"NTPFABCONNS\n1\n2 0 1 2 1 0 1 2 3 4 /\n", 1, "NTPFABCONNS keyword: Connection list holds fewer values than its counts announce."},
      {"NTPFABCONNS\n1e12\n2 0 1 2 /\n", 1, "NTPFABCONNS keyword: Connection list holds fewer values than its counts announce."},
      {"NMPFAACONNS\n1\n2 0 1 3 1 0 1.0 2 0.5 /\n", 1,
       "NMPFAACONNS keyword: Local point index 2 is outside the stencil of 2 cells, line 0. Exit...\n"},
      {"NMPFAACONNS\n1\n1 0 3 0 0 1.0 /\n", 1, "NMPFAACONNS keyword: A two-point connection needs at least two cells, line 0."},
      // A one-cell record with lists would be read past its cells.
      {"NMPFAACONNS\n1\n1 0 3 1 0 1.0 0 0.5 /\n", 1, "NMPFAACONNS keyword: A two-point connection needs at least two cells, line 0."},
      {"NMPFAACONNS\n1\n2 0 1 3 -1 0 1.0 /\n", 1, "NMPFAACONNS keyword: Count -1 does not fit the remaining data, line 0."},
      {"TPFACONNS\n/\n", 1, "TPFACONNS keyword: At least 1 parameters"},
  };
  for (const Case& c : cases) {
    const int base = std::string(c.deck).find("NTPFAACONNS") == 0 ? 1 : 0;
    // The expected text is matched as a regular expression, so parentheses, dots and plus signs in
    // these messages have to be escaped by literal().
    EXPECT_FATAL(readOnGrid(c.deck, 10, base), c.status, literal(c.message)) << c.deck;
  }
}

TEST(KwConnectionsDeathTest, FluxTypeErrorBypassesTheLog) {
  // A bad cell number goes through the log, a bad flux type only to standard output.
  struct Case {
    const char* deck;
    int status;
    const char* text;
    bool inLog;
  };
  const Case cases[] = {
      {"NTPFABCONNS\n1\n2 0 1 3 /\n", 1, "Incorrect flux type on input!", false},
      {"NTPFABCONNS\n1\n2 0 10 2 /\n", 1, "Connection list (NTPFA-B) is specified incorrectly", true},
  };
  for (const Case& c : cases) {
    const std::string log = testsupport::makeTempDir("fluxlog") + "/log.txt";
    // The log is opened inside the statement that dies, which runs in a child process. The logger
    // of the test program stays as it was, and the file remains on disk to be read afterwards.
    EXPECT_FATAL(
        {
          getLogger().openLog(log, false);
          readOnGrid(c.deck);
        },
        c.status, literal(c.text));
    // Compares in both directions: the flux type case fails if its text does reach the log, the
    // cell number case if it does not.
    EXPECT_EQ(testsupport::readFile(log).find(c.text) != std::string::npos, c.inLog) << c.deck;
  }
}

// ---- Cartesian transmissibilities and multipliers (nx 3, ny 2, nz 1: 7 connections) ----

TEST(KwTransmissibility, TranKeywordsFillTheirBlocks) {
  // A 3 x 2 x 1 grid has (3-1)*2 = 4 connections in x and 3*(2-1) = 3 in y. TRANX takes one value
  // per cell, and a connection uses that of its lower cell.
  auto s = readDeck("DIMENS\n3 2 1 /\nTRANX\n1 2 3 4 5 6 /\n");
  const auto& list = s->grid.connections;
  ASSERT_EQ(list.size(), 7u);
  EXPECT_EQ(s->grid.nconns, 7);
  // Lower cell, upper cell, transmissibility. Values 3 and 6 belong to the last cell of each row,
  // which has no neighbour in x, so they appear nowhere.
  const int x[4][3] = {{0, 1, 1}, {1, 2, 2}, {3, 4, 4}, {4, 5, 5}};
  for (int r = 0; r < 4; ++r) {
    EXPECT_THAT(list[r].indices, ElementsAre(x[r][0], x[r][1]));
    EXPECT_THAT(valuesOf(list[r].coefficients), ElementsAre(-x[r][2], x[r][2]));
    EXPECT_EQ(list[r].conductionCoefficients.size(), 2u);
    EXPECT_EQ(list[r].direction, 0);
  }
  // TRANX sizes the list for all directions but fills the x block only; the y records wait for
  // TRANY.
  for (int r = 4; r < 7; ++r) EXPECT_TRUE(list[r].indices.empty());

  auto both = readDeck("DIMENS\n3 2 1 /\nTRANX\n1 /\nTRANY\n1 2 3 4 5 6 /\nMULTX\n0.5 /\nMULTY\n1 2 3 4 5 6 /\n");
  const auto& l = both->grid.connections;
  // Neighbours in y are nx = 3 cells apart. The upper row, cells 3 to 5, has no further neighbour,
  // so values 4 to 6 go unused.
  const int y[3][3] = {{0, 3, 1}, {1, 4, 2}, {2, 5, 3}};
  for (int r = 0; r < 3; ++r) {
    EXPECT_THAT(l[4 + r].indices, ElementsAre(y[r][0], y[r][1]));
    EXPECT_THAT(valuesOf(l[4 + r].coefficients), ElementsAre(-y[r][2], y[r][2]));
    EXPECT_EQ(l[4 + r].direction, 1);
    EXPECT_EQ(l[4 + r].multiplier.value(), y[r][0] + 1);  // MULTY of the lower cell
  }
  for (int r = 0; r < 4; ++r) EXPECT_EQ(l[r].multiplier.value(), 0.5);
  // Once a connection list exists, MULTX goes into the records and the per-cell array stays empty.
  EXPECT_TRUE(both->geometry.multX.empty());
}

TEST(KwTransmissibility, MultipliersWithoutAListArePerCell) {
  // With no list to scale, the values are kept per cell, and a single value is spread over all 6
  // cells.
  auto s = readDeck("DIMENS\n3 2 1 /\nMULTX\n0.5 /\nMULTZ\n1 2 3 4 5 6 /\n");
  EXPECT_THAT(valuesOf(s->geometry.multX), ElementsAreArray(std::vector<double>(6, 0.5)));
  EXPECT_THAT(valuesOf(s->geometry.multZ), ElementsAre(1, 2, 3, 4, 5, 6));
  EXPECT_TRUE(s->grid.connections.empty());

  // One value per Cartesian connection (x block 0-3, y block 4-6), kept per
  // connection: the direction arrays stay untouched.
  testing::internal::CaptureStdout();
  auto m = readDeck("DIMENS\n3 2 1 /\nMULTXYZ\n10 11 12 13 20 21 22 /\n");
  EXPECT_THAT(testing::internal::GetCapturedStdout(), testing::HasSubstr("MULTXYZ applied to permeability field.\n"));
  EXPECT_THAT(m->geometry.connectionMult, ElementsAre(10, 11, 12, 13, 20, 21, 22));
  EXPECT_TRUE(m->geometry.multX.empty());
}

TEST(KwTransmissibility, MultxyzScalesListedConnections) {
  // With a list read beforehand, MULTXYZ takes one value per listed connection, in list order.
  auto s = readOnGrid("TPFACONNS\n3 0 1 1.0 1 2 1.0 2 3 1.0 /\nMULTXYZ\n0.5 2 3 /\n");
  const auto& l = s->grid.connections;
  EXPECT_EQ(l[0].multiplier.value(), 0.5);
  EXPECT_EQ(l[1].multiplier.value(), 2);
  EXPECT_EQ(l[2].multiplier.value(), 3);
}

// A one-entry list cannot hold the 4 connections in x or the 3 in y, so TRANY and MULTX are
// refused after it.
TEST(KwTransmissibilityDeathTest, ConflictsAndShortListsAreRefused) {
  struct Case {
    const char* deck;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {"TRANX\n1 /\nMULTXYZ\n2 /\n", 1,
       "Error: MULTXYZ keyword cannot be used with TRANX, TRANY or TRANZ, use MULTX, MULTY and MULTZ instead.\n"},
      {"TPFACONNS\n1 0 1 1.0 /\nTRANY\n1 /\n", 1,
       "TRANY keyword: The connection list is shorter than the Cartesian connections of this direction. Exit...\n"},
      {"TPFACONNS\n1 0 1 1.0 /\nMULTX\n1 /\n", 1,
       "MULTX keyword: The connection list is shorter than the Cartesian connections of this direction. Exit...\n"},
      {"TPFACONNS\n2 0 1 1.0 1 2 1.0 /\nMULTXYZ\n/\n", 1,
       "Number of elements for the current keyword must be either 1 or 2. Exit..."},
      {"TRANX\n1 2 3 /\n", 1, "Number of elements for the current keyword must be either 1 or 6. Exit..."},
      {"MULTY\n-1 /\n", 1, "Input data for the current keyword must be greater than zero. Exit..."},
  };
  // The grid line put before every case gives 6 cells, hence "either 1 or 6" for TRANX. MULTXYZ
  // after a list of two counts connections instead, hence "either 1 or 2".
  for (const Case& c : cases)
    EXPECT_FATAL(readDeck(std::string("DIMENS\n3 2 1 /\n") + c.deck), c.status, literal(c.message)) << c.deck;
}
