// The comparer of whole-run tables, on synthetic tables: it must pass what
// the tolerances allow and list every deviation otherwise.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "TableCompare.h"
#include "support/test_support.h"

using namespace tablecompare;

namespace {
Table table(const std::string& text) {
  Table t;
  std::string error;
  EXPECT_TRUE(parseTable(text, t, error)) << error;
  return t;
}

const char* kReference =
    "# reference made at commit abc123\n"
    "    TS       Day   Newton          P1:BHP          P1:OPR\n"
    "    0    0.0000        0     2.00000e+02     0.00000e+00\n"
    "    1   10.0000        3     1.90000e+02     1.00000e+02\n"
    "    2   20.0000        2     1.85000e+02     9.50000e+01\n";
}  // namespace

TEST(TableCompare, ParsesHeaderRowsAndComments) {
  const Table t = table(kReference);
  ASSERT_EQ(t.columns.size(), 5u);
  EXPECT_EQ(t.columnIndex("P1:BHP"), 3);
  EXPECT_EQ(t.columnIndex("P2:BHP"), -1);
  ASSERT_EQ(t.rows.size(), 3u);
  EXPECT_DOUBLE_EQ(t.rows[2][4], 95.0);
  // A run without wells leaves an empty table; two of them match.
  EXPECT_TRUE(compareTables(table(""), table(""), {}).empty());
}

TEST(TableCompare, MalformedTablesNameTheLine) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"A B\n1 2\n3\n", "line 3: 1 values for 2 columns"},
      {"A B\n1 x2\n", "line 2: 'x2' is not a number"},
      {"A A\n", "line 1: column A is named twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Table t;
    std::string error;
    EXPECT_FALSE(parseTable(c.text, t, error));
    EXPECT_EQ(error, c.message);
  }
}

TEST(TableCompare, PatternsMatchWithStars) {
  EXPECT_TRUE(matchesPattern("*:BHP", "P1:BHP"));
  EXPECT_TRUE(matchesPattern("R*:MOL*", "R12:MOL3"));
  EXPECT_TRUE(matchesPattern("Newton", "Newton"));
  EXPECT_FALSE(matchesPattern("*:BHP", "P1:BHPX"));
  EXPECT_FALSE(matchesPattern("P1:*R", "P1:BHP"));
}

// A value passes when either tolerance holds, and fails only when both fail.
TEST(TableCompare, TolerancesAbsoluteOrRelative) {
  const Table ref = table("A\n100\n1e-9\n");
  CompareOptions o;
  o.absTolerance = 1e-8;
  o.relTolerance = 1e-6;
  EXPECT_TRUE(compareTables(ref, table("A\n100.00005\n2e-9\n"), o).empty());
  const auto d = compareTables(ref, table("A\n100.001\n5e-8\n"), o);
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].rfind("row 1 column A: reference 100, result 100.001, abs 0.001, rel 9.9999", 0), 0u) << d[0];
  EXPECT_NE(d[1].find("row 2 column A"), std::string::npos);
}

TEST(TableCompare, EveryDeviationIsListed) {
  const Table ref = table(kReference);
  // BHP off in two rows, a NaN rate, a column renamed, a row lost.
  const Table res = table(
      "TS Day Newton P1:BHP P1:WPR\n"
      "0 0 0 200 0\n"
      "1 10 3 191 nan\n");
  const auto d = compareTables(ref, res, {});
  const std::vector<std::string> expected = {
      "column P1:OPR is missing from the result",
      "column P1:WPR is not in the reference",
      "the reference has 3 rows, the result 2",
      "row 2 column P1:BHP: reference 190, result 191, abs 1, rel 0.00523560209",
  };
  EXPECT_EQ(d, expected);
  const auto nan = compareTables(table("A\n1\n"), table("A\nnan\n"), {});
  ASSERT_EQ(nan.size(), 1u);
  EXPECT_NE(nan[0].find("result nan"), std::string::npos);
}

// A rate that is noise around zero in one run and the other must not fail
// the relative test; ignored columns are not compared at all.
TEST(TableCompare, ZeroThresholdAndIgnoredColumns) {
  const Table ref = table("Newton P1:WPR P1:BHP\n3 1e-11 200\n");
  const Table res = table("Newton P1:WPR P1:BHP\n4 -3e-11 200\n");
  CompareOptions o;
  o.absTolerance = 0;
  EXPECT_EQ(compareTables(ref, res, o).size(), 2u);
  o.zeroThresholds = {{"*:WPR", 1e-9}};
  o.ignored = {"Newton"};
  EXPECT_TRUE(compareTables(ref, res, o).empty());
}

// Newton counts that round-off moves by one here and there pass; a row two
// apart, or a count off in row after row (a changed run), does not.
TEST(TableCompare, CountsWithinTheirSlack) {
  auto column = [](const std::vector<int>& counts) {
    std::string text = "Newton P1:BHP\n";
    for (int c : counts) text += std::to_string(c) + " 200\n";
    return table(text);
  };
  const std::vector<int> twenty(20, 3);  // total 60: 5 % is 3
  auto changed = [&](std::vector<std::pair<int, int>> edits) {
    std::vector<int> c = twenty;
    for (auto [row, by] : edits) c[static_cast<size_t>(row)] += by;
    return c;
  };
  struct Case {
    const char* what;
    std::vector<int> reference, result;
    std::vector<std::string> deviations;
  };
  const std::vector<Case> cases = {
      {"one row one more", twenty, changed({{8, 1}}), {}},
      {"ups and downs, total within 5 %", twenty, changed({{1, 1}, {5, 1}, {9, 1}, {12, -1}}), {}},
      {"a short run: the total may move by the row slack", {0, 3, 3}, {0, 4, 3}, {}},
      {"one row two more", twenty, changed({{8, 2}}),
       {"row 9 column Newton: reference 3, result 5, more than 1 apart"}},
      {"one more in every other row", twenty,
       changed({{0, 1}, {2, 1}, {4, 1}, {6, 1}, {8, 1}, {10, 1}, {12, 1}, {14, 1}, {16, 1}, {18, 1}}),
       {"column Newton total: reference 60, result 70, more than 3 apart"}},
  };
  CompareOptions o;
  o.countSlacks = {{"Newton", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(compareTables(column(c.reference), column(c.result), o), c.deviations);
  }
  // Without a slack a count is held to the value tolerances.
  EXPECT_EQ(compareTables(column(twenty), column(changed({{8, 1}})), {}).size(), 1u);
}

// A restarted run's table starts at the restart: rows are matched by day and
// the earlier reference rows are not required, but a lost later row is.
TEST(TableCompare, RestartRowsMatchedByKey) {
  const Table ref = table(kReference);
  CompareOptions o;
  o.keyColumn = "Day";
  o.ignored = {"TS"};
  o.fromFirstResultRow = true;
  EXPECT_TRUE(compareTables(ref, table("TS Day Newton P1:BHP P1:OPR\n0 10 3 190 100\n1 20 2 185 95\n"), o).empty());
  const auto d = compareTables(ref, table("TS Day Newton P1:BHP P1:OPR\n0 10 3 190 100\n1 15 2 185 95\n"), o);
  const std::vector<std::string> expected = {"reference row 3 (Day 20) has no row in the result",
                                             "result row 2 (Day 15) has no row in the reference"};
  EXPECT_EQ(d, expected);
  o.fromFirstResultRow = false;
  EXPECT_EQ(compareTables(ref, table("TS Day Newton P1:BHP P1:OPR\n0 20 2 185 95\n"), o).size(), 2u);
}

namespace {
// Two components (oil 1, water 2), one injector of water and one producer:
// 10 days at 5 sm3/d of water in (1000 kg/m3), 2 sm3/d of oil out (800 kg/m3).
const char* kRates =
    "TS Day Newton INJ:BHP INJ:OIR INJ:WIR PROD:BHP PROD:OPR PROD:WPR\n"
    "0 0 0 250 0 0 150 0 0\n"
    "1 4 2 250 0 5 150 2 0\n"
    "2 10 2 250 0 5 150 2 0\n";
const char* kDeck = "-- densities\nDENSITY\n800.0 1000.0 /\n";

std::vector<ComponentBalance> balance(const std::string& fips) {
  BalanceOptions o;
  std::string error;
  EXPECT_TRUE(surfaceDensitiesOfDeck(kDeck, o, error)) << error;
  std::vector<ComponentBalance> b;
  EXPECT_TRUE(balanceComponents(table(kRates), table(fips), o, b, error)) << error;
  return b;
}
}  // namespace

TEST(TableCompare, BalanceClosesOnConsistentTables) {
  const auto b = balance("TS Day Newton R1:MOL1 R1:MOL2 R1:ENRG_F R2:MOL1 R2:MOL2 R2:ENRG_F\n"
                         "0 0 0 5e5 1e5 0 5e5 1e5 0\n"
                         "1 4 2 4.9e5 1.1e5 0 5.036e5 1.1e5 0\n"
                         "2 10 2 4.9e5 1.2e5 0 4.94e5 1.3e5 0\n");
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0].phase, 'O');
  EXPECT_DOUBLE_EQ(b[0].netInflow, -2 * 800.0 * 10);
  EXPECT_NEAR(b[0].final - b[0].initial - b[0].netInflow, 0, b[0].tolerance);
  EXPECT_EQ(b[1].phase, 'W');
  EXPECT_DOUBLE_EQ(b[1].netInflow, 5 * 1000.0 * 10);
  EXPECT_NEAR(b[1].final - b[1].initial - b[1].netInflow, 0, b[1].tolerance);
}

// A leak of one part in a thousand of the water is far outside what the print
// precision explains.
TEST(TableCompare, BalanceCatchesALeak) {
  const auto b = balance("TS Day Newton R1:MOL1 R1:MOL2 R1:ENRG_F\n"
                         "0 0 0 1e6 2e5 0\n"
                         "1 4 2 0.9936e6 2.2e5 0\n"
                         "2 10 2 0.984e6 2.5025e5 0\n");
  ASSERT_EQ(b.size(), 2u);
  EXPECT_LE(std::abs(b[0].final - b[0].initial - b[0].netInflow), b[0].tolerance);
  EXPECT_GT(std::abs(b[1].final - b[1].initial - b[1].netInflow), b[1].tolerance);
}

TEST(TableCompare, DeckDensitiesAndTheirDefaults) {
  BalanceOptions o;
  std::string error;
  ASSERT_TRUE(surfaceDensitiesOfDeck("density\n  740.8  -- oil\n 997.0 1.04 /\n", o, error)) << error;
  EXPECT_DOUBLE_EQ(o.surfaceDensityOil, 740.8);
  EXPECT_DOUBLE_EQ(o.surfaceDensityWater, 997.0);
  EXPECT_DOUBLE_EQ(o.surfaceDensityGas, 1.04);
  EXPECT_FALSE(surfaceDensitiesOfDeck("DIMENS\n1 1 1 /\n", o, error));
}

// The program lists every deviation and ends with 1; 0 on a match; 2 on a
// table it cannot read.
TEST(TableCompare, ProgramExitStatusAndListing) {
  using namespace testsupport;
  const std::string dir = makeTempDir("compare_tables");
  writeFile(dir + "/ref.txt", kReference);
  writeFile(dir + "/same.txt", kReference);
  writeFile(dir + "/off.txt",
            "TS Day Newton P1:BHP P1:OPR\n0 0 0 200 0\n1 10 3 190 101\n2 20 2 186 95\n");
  const std::string bin = COMPARE_TABLES_BINARY;
  auto run = [&](const std::string& args) {
    const std::string cmd = bin + " " + args + " > " + dir + "/out.txt 2>&1";
    const int s = std::system(cmd.c_str());
    return WEXITSTATUS(s);
  };
  EXPECT_EQ(run(dir + "/ref.txt " + dir + "/same.txt"), 0);
  EXPECT_EQ(run("--rel 1e-4 " + dir + "/ref.txt " + dir + "/off.txt"), 1);
  const std::string out = readFile(dir + "/out.txt");
  EXPECT_NE(out.find("2 deviations"), std::string::npos) << out;
  EXPECT_NE(out.find("row 2 column P1:OPR"), std::string::npos) << out;
  EXPECT_NE(out.find("row 3 column P1:BHP"), std::string::npos) << out;
  EXPECT_EQ(run("--rel 1e-2 " + dir + "/ref.txt " + dir + "/off.txt"), 0);
  writeFile(dir + "/newton.txt", "TS Day Newton P1:BHP P1:OPR\n0 0 0 200 0\n1 10 4 190 100\n2 20 2 185 95\n");
  EXPECT_EQ(run(dir + "/ref.txt " + dir + "/newton.txt"), 1);
  EXPECT_EQ(run("--count Newton=1 --count-total 0.5 " + dir + "/ref.txt " + dir + "/newton.txt"), 0);
  EXPECT_EQ(run("--count Newton=0 " + dir + "/ref.txt " + dir + "/newton.txt"), 1);
  EXPECT_EQ(run("--count Newton " + dir + "/ref.txt " + dir + "/same.txt"), 2);
  EXPECT_EQ(run(dir + "/ref.txt " + dir + "/missing.txt"), 2);
  EXPECT_EQ(run("--zero nothreshold " + dir + "/ref.txt " + dir + "/same.txt"), 2);
}
