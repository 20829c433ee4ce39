// compare_tables: compares a run's text tables with reference tables, or
// checks that a run's rates and fluid in place close the mass balance.
//
//   compare_tables [options] REFERENCE RESULT
//     --abs A            absolute tolerance (default 1e-8)
//     --rel R            relative tolerance (default 1e-6)
//     --zero PATTERN=Z   values of matching columns below Z in magnitude count as 0
//     --ignore PATTERN   leave matching columns out (repeatable)
//     --count PATTERN=S  counts: each row within S of the reference, the
//                        column's total within --count-total of its total
//     --count-total R    relative slack of a count column's total (default 0.05)
//     --key COLUMN       match rows by this column instead of by position
//     --from-first-row   the result may start later than the reference (restart)
//     --rename OLD=NEW   the result's column OLD (where it has one) stands for
//                        the reference's NEW (a run that orders its components
//                        otherwise)
//   compare_tables --balance DECK RATES FIPS
//
// Exit status: 0 match, 1 deviations (all listed), 2 bad use or unreadable input.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "TableCompare.h"

using namespace tablecompare;

namespace {
int usage(const std::string& why) {
  std::cerr << "compare_tables: " << why << "\n"
            << "usage: compare_tables [--abs A] [--rel R] [--zero PATTERN=Z]... [--ignore PATTERN]... "
               "[--count PATTERN=S]... [--count-total R] [--key COLUMN] [--from-first-row] [--rename OLD=NEW]... "
               "REFERENCE RESULT\n"
            << "       compare_tables --balance DECK RATES FIPS\n";
  return 2;
}

bool number(const std::string& text, double& v) {
  char* end = nullptr;
  v = std::strtod(text.c_str(), &end);
  return end != text.c_str() && *end == '\0';
}

int balance(const std::string& deckPath, const std::string& ratesPath, const std::string& fipsPath) {
  std::ifstream deck(deckPath);
  if (!deck) return usage("cannot open " + deckPath);
  std::stringstream text;
  text << deck.rdbuf();
  BalanceOptions o;
  Table rates, fips;
  std::string error;
  std::vector<ComponentBalance> balances;
  if (!surfaceDensitiesOfDeck(text.str(), o, error) || !readTable(ratesPath, rates, error) ||
      !readTable(fipsPath, fips, error) || !balanceComponents(rates, fips, o, balances, error)) {
    std::cerr << "compare_tables: " << error << "\n";
    return 2;
  }
  int failed = 0;
  for (const auto& b : balances) {
    const double change = b.final - b.initial, gap = change - b.netInflow;
    const bool ok = std::abs(gap) <= b.tolerance;
    std::printf("%s component %c: in place %.9g -> %.9g (change %.9g), wells %.9g, gap %.3g (allowed %.3g)\n",
                ok ? "balanced  " : "UNBALANCED", b.phase, b.initial, b.final, change, b.netInflow, gap, b.tolerance);
    failed += !ok;
  }
  return failed ? 1 : 0;
}
}  // namespace

int main(int argc, char** argv) {
  CompareOptions o;
  std::vector<std::string> files;
  std::vector<std::pair<std::string, std::string>> renames;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    double v;
    if (a == "--balance") {
      if (argc != i + 4) return usage("--balance takes a deck, a rates table and a fluid-in-place table");
      return balance(argv[i + 1], argv[i + 2], argv[i + 3]);
    } else if ((a == "--abs" || a == "--rel") && hasValue) {
      if (!number(argv[++i], v) || v < 0) return usage(a + " needs a non-negative number");
      (a == "--abs" ? o.absTolerance : o.relTolerance) = v;
    } else if ((a == "--zero" || a == "--count") && hasValue) {
      const std::string s = argv[++i];
      const size_t eq = s.rfind('=');
      if (eq == std::string::npos || eq == 0 || !number(s.substr(eq + 1), v) || v < 0)
        return usage(a + (a == "--zero" ? " needs PATTERN=THRESHOLD" : " needs PATTERN=SLACK"));
      (a == "--zero" ? o.zeroThresholds : o.countSlacks).emplace_back(s.substr(0, eq), v);
    } else if (a == "--count-total" && hasValue) {
      if (!number(argv[++i], v) || v < 0) return usage(a + " needs a non-negative number");
      o.countTotalRel = v;
    } else if (a == "--ignore" && hasValue) {
      o.ignored.push_back(argv[++i]);
    } else if (a == "--key" && hasValue) {
      o.keyColumn = argv[++i];
    } else if (a == "--rename" && hasValue) {
      const std::string s = argv[++i];
      const size_t eq = s.find('=');
      if (eq == std::string::npos || eq == 0 || eq + 1 == s.size()) return usage(a + " needs OLD=NEW");
      renames.emplace_back(s.substr(0, eq), s.substr(eq + 1));
    } else if (a == "--from-first-row") {
      o.fromFirstResultRow = true;
    } else if (!a.empty() && a[0] == '-') {
      return usage("unknown option " + a);
    } else {
      files.push_back(a);
    }
  }
  if (files.size() != 2) return usage("two tables are needed");
  Table reference, result;
  std::string error;
  if (!readTable(files[0], reference, error) || !readTable(files[1], result, error)) {
    std::cerr << "compare_tables: " << error << "\n";
    return 2;
  }
  // All at once, so that two columns may trade names.
  std::vector<std::string> renamed = result.columns;
  for (const auto& [from, to] : renames) {
    const int k = result.columnIndex(from);
    if (k >= 0) renamed[static_cast<size_t>(k)] = to;  // one option list serves both tables
  }
  result.columns = renamed;
  const auto deviations = compareTables(reference, result, o);
  if (deviations.empty()) {
    std::cout << "match: " << files[1] << " (" << result.rows.size() << " rows)\n";
    return 0;
  }
  std::cout << deviations.size() << " deviations of " << files[1] << " from " << files[0] << " (abs "
            << o.absTolerance << ", rel " << o.relTolerance << "):\n";
  for (const auto& d : deviations) std::cout << "  " << d << "\n";
  return 1;
}
