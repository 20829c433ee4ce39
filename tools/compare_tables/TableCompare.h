#pragma once
// Comparison of the text tables a run writes (".rates.txt", ".FIPS.txt")
// with stored reference tables, and the mass balance that the two tables of
// one run must close. A table is a header line of column names followed by
// rows of numbers, all separated by blanks; lines starting with "#" are
// comments (the reference stamp).
#include <string>
#include <utility>
#include <vector>

namespace tablecompare {

struct Table {
  std::vector<std::string> columns;
  std::vector<std::vector<double>> rows;
  int columnIndex(const std::string& name) const;  // -1 when absent
};

// Parses text into table; false with a message naming the line on malformed
// input (a row whose count differs from the header, a word that is no number,
// a repeated column name).
bool parseTable(const std::string& text, Table& table, std::string& error);
bool readTable(const std::string& path, Table& table, std::string& error);

// "*" in a pattern matches any run of characters ("*:BHP", "R1:MOL*").
bool matchesPattern(const std::string& pattern, const std::string& name);

struct CompareOptions {
  double absTolerance = 1e-8;
  double relTolerance = 1e-6;
  // Per column (pattern, threshold): values smaller in magnitude count as 0,
  // so noise around zero in a rate column does not fail the relative test.
  std::vector<std::pair<std::string, double>> zeroThresholds;
  std::vector<std::string> ignored;  // column patterns left out
  // Per column (pattern, slack): iteration counts, which round-off (another
  // BLAS, compiler or core count) may move by one here and there while the
  // results agree. Each row may differ by up to the slack, and the column's
  // total over the compared rows by up to countTotalRel of the reference
  // total (at least the slack). Counts not named here must match within
  // the value tolerances.
  std::vector<std::pair<std::string, double>> countSlacks;
  double countTotalRel = 0.05;
  // Rows are matched by this column's value when given, else by position.
  std::string keyColumn;
  double keyTolerance = 1e-6;
  // The result starts later than the reference (a restarted run): reference
  // rows before the result's first key are not required.
  bool fromFirstResultRow = false;
};

// Every deviation as one line; empty when the tables match. A pair of values
// deviates when it fails both the absolute and the relative tolerance, or
// when either is not finite.
std::vector<std::string> compareTables(const Table& reference, const Table& result, const CompareOptions& options);

struct BalanceOptions {
  double surfaceDensityOil = 0, surfaceDensityWater = 0, surfaceDensityGas = 0;
};

struct ComponentBalance {
  char phase;         // 'O', 'W' or 'G': the phase (and component) of this row;
                      // '1', '2'... in a run without wells
  double initial;     // fluid in place at the first row, all regions
  double final;       // fluid in place at the last row
  double netInflow;   // integral of the well rates (injection positive), mass
  double tolerance;   // bound of what the tables' print precision can explain
};

// Per component: the change of fluid in place over the run against the
// integral of the surface rates times the surface density. The rates table
// gives the phase order (its per-well column letters); component c of the
// fluid-in-place table is phase c. False with a message when the tables do
// not fit together.
bool balanceComponents(const Table& rates, const Table& fips, const BalanceOptions& options,
                       std::vector<ComponentBalance>& balances, std::string& error);

// The surface densities of a deck's DENSITY keyword (oil, water, gas; the
// program's defaults for what it leaves out).
bool surfaceDensitiesOfDeck(const std::string& deckText, BalanceOptions& options, std::string& error);

}  // namespace tablecompare
