/*
 * Reads whitespace-separated number tables and answers two questions about them: does a result
 * agree with a reference, and do rates integrated over time explain the change of fluid in place.
 * parseTable gives every row as many values as there are columns, and the later code indexes rows
 * on the strength of that. compareTables first pairs columns, then rows, then tests each value in
 * each pair, collecting deviations as text instead of stopping at the first. balanceComponents
 * takes its densities from BalanceOptions, so surfaceDensitiesOfDeck has to fill those beforehand.
 * Parsing and balance functions return false and set error when the input does not fit.
 */
#include "TableCompare.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace tablecompare {

// Exact, case-sensitive match by linear scan. Callers test the sign before casting to size_t,
// since -1 would become a huge index.
int Table::columnIndex(const std::string& name) const {
  for (size_t i = 0; i < columns.size(); ++i)
    if (columns[i] == name) return static_cast<int>(i);
  return -1;
}

namespace {
// A blank line gives an empty vector, and a carriage return left at a line's end counts as
// whitespace, so it never sticks to the last word.
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

// strtod must use up the whole word: "1.5x" stops at the x and is refused. "nan" and "inf" are
// accepted here, and compareTables later reports them as deviations. The output is overwritten
// even on failure.
bool toNumber(const std::string& word, double& value) {
  const char* begin = word.c_str();
  char* end = nullptr;
  value = std::strtod(begin, &end);
  return end != begin && *end == '\0';
}

std::string format(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.9g", v);
  return buf;
}

bool matchesAny(const std::vector<std::string>& patterns, const std::string& name) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) { return matchesPattern(p, name); });
}

// The largest value given to a pattern that matches name; -1 when none does.
double patternValue(const std::vector<std::pair<std::string, double>>& list, const std::string& name) {
  // A negative return lets callers tell "no pattern matches" from a threshold or slack of 0.
  double t = -1;
  for (const auto& [pattern, value] : list)
    if (matchesPattern(pattern, name)) t = std::max(t, value);
  return t;
}

// How a row is named in a deviation line: its key value, or its position.
std::string rowLabel(const CompareOptions& o, const Table& result, size_t r) {
  // The printed position counts data rows from 1, leaving out header and comment lines. r must
  // index the result table, because the key value is read from there.
  const int k = o.keyColumn.empty() ? -1 : result.columnIndex(o.keyColumn);
  std::string s = "row " + std::to_string(r + 1);
  if (k >= 0) s += " (" + o.keyColumn + " " + format(result.rows[r][static_cast<size_t>(k)]) + ")";
  return s;
}
}  // namespace

bool matchesPattern(const std::string& pattern, const std::string& name) {
  // Iterative glob with '*' only: remember the last star and retry from it.
  size_t p = 0, n = 0, star = std::string::npos, mark = 0;
  while (n < name.size()) {
    // The star test comes before the literal test, so a '*' in the pattern is a wildcard even
    // where the name itself holds a '*'.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = n;
    } else if (p < pattern.size() && pattern[p] == name[n]) {
      ++p;
      ++n;
    } else if (star != std::string::npos) {
      // Lets the last star swallow one more character and retries. "*:BHP" against "A:X:BHP"
      // matches the first ':' but fails at 'X'; mark then moves on until the second ':' starts the
      // match that reaches the end. Going back to the last star alone is enough, as an earlier one
      // could gain nothing by taking more.
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Trailing stars may match nothing, so "R1:MOL*" accepts "R1:MOL". Any other pattern character
  // left over means no match.
  return p == pattern.size();
}

bool parseTable(const std::string& text, Table& table, std::string& error) {
  // Drops whatever the caller's table held. After a failure it keeps the header and rows read
  // before the bad line.
  table = Table();
  std::istringstream in(text);
  std::string line;
  int lineNo = 0;
  bool haveHeader = false;
  while (std::getline(in, line)) {
    // Counted before blank and comment lines are skipped, so messages give the line's position in
    // the text.
    ++lineNo;
    const auto w = words(line);
    if (w.empty() || w[0][0] == '#') continue;
    if (!haveHeader) {
      for (const auto& name : w) {
        // columnIndex returns the first match, so a second column of the same name could not be
        // reached by name.
        if (table.columnIndex(name) >= 0) {
          error = "line " + std::to_string(lineNo) + ": column " + name + " is named twice";
          return false;
        }
        table.columns.push_back(name);
      }
      haveHeader = true;
      continue;
    }
    // Keeps the table rectangular; the comparison and balance index rows by column number without
    // checking again.
    if (w.size() != table.columns.size()) {
      error = "line " + std::to_string(lineNo) + ": " + std::to_string(w.size()) + " values for " +
              std::to_string(table.columns.size()) + " columns";
      return false;
    }
    std::vector<double> row(w.size());
    for (size_t i = 0; i < w.size(); ++i) {
      if (!toNumber(w[i], row[i])) {
        error = "line " + std::to_string(lineNo) + ": '" + w[i] + "' is not a number";
        return false;
      }
    }
    table.rows.push_back(std::move(row));
  }
  // Text without a header also succeeds and leaves no columns and no rows. balanceComponents takes
  // such a rates table as a run without wells.
  return true;
}

bool readTable(const std::string& path, Table& table, std::string& error) {
  std::ifstream f(path);
  if (!f) {
    error = "cannot open " + path;
    return false;
  }
  std::stringstream s;
  // An empty file inserts nothing and sets the fail state of s, but s.str() still gives the empty
  // text, so it parses as an empty table.
  s << f.rdbuf();
  if (!parseTable(s.str(), table, error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

std::vector<std::string> compareTables(const Table& reference, const Table& result, const CompareOptions& o) {
  std::vector<std::string> out;
  // Columns: every compared reference column must be in the result and no
  // unknown one may appear (a changed layout is a deviation in itself).
  std::vector<std::pair<size_t, size_t>> pairs;  // (reference column, result column)
  for (size_t c = 0; c < reference.columns.size(); ++c) {
    const std::string& name = reference.columns[c];
    // Ignored names are skipped in both directions: neither their absence from the result nor,
    // below, their extra presence there is reported.
    if (matchesAny(o.ignored, name)) continue;
    const int rc = result.columnIndex(name);
    if (rc < 0)
      out.push_back("column " + name + " is missing from the result");
    else
      pairs.emplace_back(c, static_cast<size_t>(rc));
  }
  for (const auto& name : result.columns)
    if (reference.columnIndex(name) < 0 && !matchesAny(o.ignored, name))
      out.push_back("column " + name + " is not in the reference");

  // Rows: by position, or by the key column.
  std::vector<std::pair<size_t, size_t>> rowPairs;  // (reference row, result row)
  if (o.keyColumn.empty()) {
    if (reference.rows.size() != result.rows.size())
      out.push_back("the reference has " + std::to_string(reference.rows.size()) + " rows, the result " +
                    std::to_string(result.rows.size()));
    // With unequal row counts the common leading rows are still compared, after the count itself
    // has been reported.
    for (size_t r = 0; r < std::min(reference.rows.size(), result.rows.size()); ++r) rowPairs.emplace_back(r, r);
  } else {
    const int kRef = reference.columnIndex(o.keyColumn), kRes = result.columnIndex(o.keyColumn);
    if (kRef < 0 || kRes < 0) {
      out.push_back("key column " + o.keyColumn + " is missing from the " + (kRef < 0 ? "reference" : "result"));
      // No rows can be paired without the key, so only the column deviations found so far and this
      // one are returned.
      return out;
    }
    auto key = [](const Table& t, size_t r, int k) { return t.rows[r][static_cast<size_t>(k)]; };
    // The tolerance is absolute for keys up to 1 in magnitude and relative above: with 1e-6, a key
    // of 0.5 may be off by 1e-6 and a key of 1000 by 1e-3.
    auto same = [&](double a, double b) { return std::fabs(a - b) <= o.keyTolerance * std::max(1.0, std::fabs(a)); };
    std::vector<bool> used(result.rows.size(), false);
    size_t next = 0;  // rows are in time order in both tables
    for (size_t r = 0; r < reference.rows.size(); ++r) {
      const double k = key(reference, r, kRef);
      // Merge-like walk that needs ascending keys. With reference keys 1, 2, 3 and result keys 1,
      // 3, key 2 stops at result key 3 without a match and is reported; next stays put, so key 3
      // can still take that row.
      size_t m = next;
      while (m < result.rows.size() && !same(key(result, m, kRes), k) && key(result, m, kRes) < k) ++m;
      if (m < result.rows.size() && same(key(result, m, kRes), k)) {
        rowPairs.emplace_back(r, m);
        used[m] = true;
        // A result row is paired at most once, so repeated keys pair up in order.
        next = m + 1;
      } else if (!(o.fromFirstResultRow && (result.rows.empty() || k < key(result, 0, kRes)))) {
        // Reached for an unmatched reference row unless fromFirstResultRow is set and the row lies
        // before the result's first key.
        out.push_back("reference row " + std::to_string(r + 1) + " (" + o.keyColumn + " " + format(k) +
                      ") has no row in the result");
      }
    }
    for (size_t m = 0; m < result.rows.size(); ++m)
      if (!used[m]) out.push_back("result " + rowLabel(o, result, m) + " has no row in the reference");
  }

  std::vector<double> slack(pairs.size()), referenceTotal(pairs.size(), 0.0), resultTotal(pairs.size(), 0.0);
  // Looked up once per column pair by the reference name. A slack of 0 or more marks a count
  // column, -1 an ordinary value column, and the two take separate tests below.
  for (size_t i = 0; i < pairs.size(); ++i) slack[i] = patternValue(o.countSlacks, reference.columns[pairs[i].first]);
  for (const auto& [rr, sr] : rowPairs) {
    for (size_t i = 0; i < pairs.size(); ++i) {
      const auto [rc, sc] = pairs[i];
      const std::string& name = reference.columns[rc];
      if (slack[i] >= 0) {
        const double a = reference.rows[rr][rc], b = result.rows[sr][sc];
        // Added before the row test, so rows that fail it still enter the totals.
        referenceTotal[i] += a;
        resultTotal[i] += b;
        if (std::isfinite(a) && std::isfinite(b) && std::fabs(a - b) <= slack[i]) continue;
        out.push_back(rowLabel(o, result, sr) + " column " + name + ": reference " + format(a) + ", result " +
                      format(b) + ", more than " + format(slack[i]) + " apart");
        continue;
      }
      // Without a matching pattern the -1 becomes 0, and no magnitude is below 0, so nothing is
      // zeroed.
      const double z = std::max(0.0, patternValue(o.zeroThresholds, name));
      double a = reference.rows[rr][rc], b = result.rows[sr][sc];
      if (std::fabs(a) < z) a = 0;
      if (std::fabs(b) < z) b = 0;
      const double diff = std::fabs(a - b);
      // The guard avoids 0/0 when both values are 0. Against the larger magnitude, 1000 and
      // 1000.0005 differ by about 5e-7 and pass a relative tolerance of 1e-6, while 0 and 1e-9
      // give a ratio of 1 and need the absolute one.
      const double rel = diff == 0 ? 0 : diff / std::max(std::fabs(a), std::fabs(b));
      // Needed as a separate test: two equal infinities subtract to NaN, and a NaN or infinite
      // value has to be reported even if both tables hold it.
      const bool finite = std::isfinite(a) && std::isfinite(b);
      if (finite && (diff <= o.absTolerance || rel <= o.relTolerance)) continue;
      // Prints the values as read, whereas abs and rel come from the values after zeroing.
      out.push_back(rowLabel(o, result, sr) + " column " + name + ": reference " + format(reference.rows[rr][rc]) +
                    ", result " + format(result.rows[sr][sc]) + ", abs " + format(diff) + ", rel " + format(rel));
    }
  }
  // A count off by one in every row is a changed run, not round-off.
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (slack[i] < 0) continue;
    // For 100 rows of 10 with slack 1 and countTotalRel 0.05, the total of 1000 may move by 50. A
    // result of 11 in every row passes each row test but is 100 off in total and is reported. The
    // slack is the floor for small totals.
    const double allowed = std::max(slack[i], o.countTotalRel * std::fabs(referenceTotal[i]));
    if (std::fabs(resultTotal[i] - referenceTotal[i]) <= allowed) continue;
    out.push_back("column " + reference.columns[pairs[i].first] + " total: reference " + format(referenceTotal[i]) +
                  ", result " + format(resultTotal[i]) + ", more than " + format(allowed) + " apart");
  }
  return out;
}

bool balanceComponents(const Table& rates, const Table& fips, const BalanceOptions& o,
                       std::vector<ComponentBalance>& balances, std::string& error) {
  balances.clear();
  const int day = rates.columnIndex("Day"), fipsDay = fips.columnIndex("Day");
  // An entirely empty rates table may lack Day; day then stays -1 and is not used, because the
  // loops that read it run over no rows or columns.
  if ((day < 0 && !rates.columns.empty()) || fipsDay < 0) {
    error = "both tables need a Day column";
    return false;
  }
  // A run without wells leaves its rates table empty: every component must
  // then keep its amount.
  const bool noWells = rates.columns.empty();
  // At least one fluid-in-place row is required because front() and back() are read below.
  if (fips.rows.empty() || (!noWells && rates.rows.size() != fips.rows.size())) {
    error = "the rates table has " + std::to_string(rates.rows.size()) + " rows and the fluid-in-place table " +
            std::to_string(fips.rows.size()) + "; both need the same rows, at least one";
    return false;
  }
  // Phase order from the first well's rate columns ("NAME:OIR" and so on).
  std::vector<char> phases;
  std::string firstWell;
  for (const auto& c : rates.columns) {
    const size_t colon = c.find(':');
    // Accepts a name, a colon and exactly three characters ending in R: "P1:OIR" has its colon at
    // 2 and length 6. The character after the colon is the phase.
    if (colon == std::string::npos || c.size() != colon + 4 || c.back() != 'R') continue;
    const std::string well = c.substr(0, colon);
    if (firstWell.empty()) firstWell = well;
    // Only the first well sets the order, one entry per rate column. Columns of the other wells
    // are passed over here but still count in the inflow.
    if (well == firstWell) phases.push_back(c[colon + 1]);
  }
  if (noWells) {
    // Region 1 has one such column per component, which are labelled '1', '2' and so on. The
    // density chosen for these labels has no effect, as there are no rate columns to multiply.
    for (const auto& c : fips.columns)
      if (c.rfind("R1:MOL", 0) == 0) phases.push_back(static_cast<char>('0' + phases.size() + 1));
  }
  if (phases.empty()) {
    error = "the rates table has no rate columns";
    return false;
  }
  const size_t rowsN = noWells ? 0 : rates.rows.size();
  // The integral takes its steps from the rates table and the change comes from the other table,
  // so both must cover the same days.
  for (size_t r = 0; r < rowsN; ++r)
    if (std::fabs(rates.rows[r][static_cast<size_t>(day)] - fips.rows[r][static_cast<size_t>(fipsDay)]) > 1e-9) {
      error = "row " + std::to_string(r + 1) + " has different days in the two tables";
      return false;
    }
  for (size_t p = 0; p < phases.size(); ++p) {
    const char ph = phases[p];
    const double rho = ph == 'O' ? o.surfaceDensityOil : ph == 'W' ? o.surfaceDensityWater : o.surfaceDensityGas;
    ComponentBalance b{ph, 0, 0, 0, 0};
    // Fluid in place of component p + 1 over all regions.
    const std::string suffix = ":MOL" + std::to_string(p + 1);
    std::vector<size_t> fipsCols;
    for (size_t c = 0; c < fips.columns.size(); ++c) {
      const std::string& n = fips.columns[c];
      // Comparing the end of the name keeps ":MOL1" from picking up "R1:MOL10" while taking the
      // column of every region.
      if (n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
        fipsCols.push_back(c);
    }
    if (fipsCols.empty()) {
      error = "the fluid-in-place table has no " + suffix.substr(1) + " column";
      return false;
    }
    double printError = 0;  // what the fixed print precision of the tables allows
    for (size_t c : fipsCols) {
      b.initial += fips.rows.front()[c];
      b.final += fips.rows.back()[c];
      printError += 1e-6 * (std::fabs(fips.rows.front()[c]) + std::fabs(fips.rows.back()[c]));
    }
    // Each row's rates hold over the step that ends at it (implicit steps).
    for (size_t c = 0; c < rates.columns.size(); ++c) {
      const std::string& n = rates.columns[c];
      const size_t colon = n.find(':');
      if (colon == std::string::npos || n.size() != colon + 4 || n[colon + 1] != ph || n.back() != 'R') continue;
      const double sign = n[colon + 2] == 'I' ? 1.0 : -1.0;
      // Starts at 1 because the first row has no earlier day to form a step with, so its rates are
      // not integrated.
      for (size_t r = 1; r < rowsN; ++r) {
        const double dt = rates.rows[r][static_cast<size_t>(day)] - rates.rows[r - 1][static_cast<size_t>(day)];
        // The magnitude is used so that the direction comes from the column name alone, whatever
        // sign the table prints.
        const double q = std::fabs(rates.rows[r][c]) * rho;
        // A rate of 5 at density 2 over days 10 to 12 adds 5 * 2 * 2 = 20 for an injection column
        // and subtracts 20 otherwise.
        b.netInflow += sign * q * dt;
        // Days carry 4 decimals, rates 6 significant digits.
        printError += q * 1e-4 + q * std::fabs(dt) * 1e-5;
      }
    }
    // Twice the summed rounding bounds of the amounts, days and rates, so the allowance grows with
    // the size and length of the run.
    b.tolerance = 2 * printError;
    balances.push_back(b);
  }
  return true;
}

bool surfaceDensitiesOfDeck(const std::string& deckText, BalanceOptions& o, std::string& error) {
  // The program's defaults for the three surface densities.
  double values[3] = {600.0, 1.0, 999.014};
  std::istringstream in(deckText);
  std::string line;
  bool found = false;
  while (std::getline(in, line)) {
    for (const char* c : {"--", "#"})
      if (const size_t p = line.find(c); p != std::string::npos) line.erase(p);
    auto w = words(line);
    // The keyword has to stand alone on its line once comments are cut off; case does not matter.
    if (w.size() != 1) continue;
    std::string k = w[0];
    // The parameter is unsigned char because toupper is undefined for negative values, which a
    // plain char can hold.
    std::transform(k.begin(), k.end(), k.begin(), [](unsigned char ch) { return std::toupper(ch); });
    if (k != "DENSITY") continue;
    // Numbers up to the closing slash, possibly over several lines.
    size_t n = 0;
    std::string data;
    while (std::getline(in, data)) {
      if (const size_t p = data.find("--"); p != std::string::npos) data.erase(p);
      const size_t slash = data.find('/');
      // Without a slash the npos length takes the whole line and reading goes on; text after a
      // slash is dropped.
      for (const auto& v : words(data.substr(0, slash))) {
        double x;
        if (!toNumber(v, x)) {
          error = "DENSITY value '" + v + "' is not a number";
          return false;
        }
        // Values beyond the third are not stored but must still be numbers. With only two given,
        // the third keeps what it had: the default, or the value from an earlier DENSITY.
        if (n < 3) values[n] = x;
        ++n;
      }
      if (slash != std::string::npos) break;
    }
    found = true;
  }
  // The defaults fill gaps in a DENSITY record but do not replace a missing keyword. The options
  // are written only after this check, so a failure leaves them unchanged.
  if (!found) {
    error = "the deck has no DENSITY keyword";
    return false;
  }
  o.surfaceDensityOil = values[0];
  o.surfaceDensityWater = values[1];
  o.surfaceDensityGas = values[2];
  return true;
}

}  // namespace tablecompare
