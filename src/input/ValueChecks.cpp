#include "input/ValueChecks.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <iomanip>
#include <locale>
#include <sstream>

#include "core/Fatal.h"
#include "core/Logger.h"
#include "input/DeckLocation.h"
#include "input/InputSection.h"
#include "input/Tokenizer.h"

namespace {
// "PORO keyword: " while a keyword is read.
std::string subject() { return currentKeyword().empty() ? std::string() : currentKeyword() + " keyword: "; }

bool countAtLeast(std::size_t count, const std::string& keyword, int n) {
  if (static_cast<long>(count) >= n) return true;
  logMsg(0) << keywordLocation() << keyword << " keyword: At least " << n << " parameters have to be specified for this keyword. You have specified "
            << count << " parameters. Exit...\n";
  return false;
}

template <class T>
void positive(const std::vector<T>& values) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!(values[i] < -1e-9)) continue;
    std::ostringstream os;
    os.imbue(std::locale::classic());
    os << keywordLocation() << subject() << "value " << i + 1 << " is " << values[i] << ", below 0.\n"
       << "Input data for the current keyword must be greater than zero. Exit...\n";
    fatalError(1, os.str());
  }
}

template <class T>
void oneOrN(std::vector<T>& values, int n) {
  size_t want = n < 0 ? 0 : static_cast<size_t>(n);
  if (values.size() == 1) {
    T v = values[0];
    values.assign(want, v);
  } else if (values.size() < want) {
    fatalError(1, keywordLocation() + subject() + std::to_string(values.size()) + " values are given, 1 or " +
                      std::to_string(n) + " are wanted.\nNumber of elements for the current keyword must be either 1 or " +
                      std::to_string(n) + ". Exit...");
  } else if (values.size() > want) {
    logMsg(0) << keywordLocation() << "Warning: Number of elements for the current keyword is more than " << n << ". \n";
  }
}

// Whole token as one formatted extraction would read it. Plain numbers go
// through from_chars; anything else through a stream, so that a refused
// token leaves in the target what the extraction stored.
template <class T>
bool extractWhole(const std::string& token, T& target, bool plain) {
  if (plain) {
    T v{};
    auto r = std::from_chars(token.data(), token.data() + token.size(), v);
    if (r.ec == std::errc() && r.ptr == token.data() + token.size()) {
      target = v;
      return true;
    }
  }
  std::istringstream in(token);
  in.imbue(std::locale::classic());
  in >> target;
  return !in.fail() && in.peek() == std::char_traits<char>::eof();
}

// The token quoted, and, when it is a keyword's name, the likely cause: the
// data before it lack their closing "/" and ran on into the next keyword.
std::string quotedToken(const std::string& token) { return "\"" + token + "\"" + keywordHint(token); }

bool conversionOk(bool ok, const std::string& token, const char* kind) {
  if (!ok)
    logMsg(0) << keywordLocation() << "The value " << quotedToken(token) << " is not " << kind
              << ".\nConversion to Numerical type error\n";
  return ok;
}

bool defaultToken(const std::string& token, bool hasDefault, bool& result) {
  if (token != "*") return false;
  result = hasDefault;
  if (!hasDefault) logMsg(0) << keywordLocation() << "No default value is available\n";
  return true;
}

// A subnormal number (1e-320) is above 0 but has lost its precision, and any
// product with it underflows to 0: a cell size or density of it gives 0 / 0.
bool subnormal(double v) { return v != 0.0 && std::fabs(v) < std::numeric_limits<double>::min(); }

bool inRange(double v, const ValueRange& r) {
  return std::isfinite(v) && !subnormal(v) && (r.lowOpen ? v > r.low : v >= r.low) &&
         (r.highOpen ? v < r.high : v <= r.high);
}

// "must be in [0, 1]", "must be at least 0", "must be above 0".
void writeBounds(std::ostream& os, const ValueRange& r) {
  os << " must be ";
  if (r.high == std::numeric_limits<double>::max())
    os << (r.lowOpen ? "above " : "at least ") << r.low;
  else
    os << "in " << (r.lowOpen ? "(" : "[") << r.low << ", " << r.high << (r.highOpen ? ")" : "]");
}

[[noreturn]] void outOfRange(const std::string& keyword, const ValueRange& r, const std::string& place, double v) {
  std::ostringstream os;
  os.imbue(std::locale::classic());
  os << keywordLocation() << keyword << " keyword: " << r.what;
  writeBounds(os, r);
  os << "; " << place << " is " << v << (subnormal(v) ? ", too small to compute with" : "") << ". Exit...\n";
  fatalError(1, os.str());
}

bool refuseNegative(const std::string& token) {
  logMsg(0) << keywordLocation() << "The value " << token << " is below 0.\nParameter is negative\n";
  return false;
}
}  // namespace

bool checkParameterCount(const std::vector<int>& v, const std::string& k, int n) { return countAtLeast(v.size(), k, n); }
bool checkParameterCount(const std::vector<double>& v, const std::string& k, int n) { return countAtLeast(v.size(), k, n); }
bool checkParameterCount(const std::vector<std::string>& v, const std::string& k, int n) {
  return countAtLeast(v.size(), k, n);
}
bool checkParameterCount(std::size_t given, const std::string& k, int n) { return countAtLeast(given, k, n); }

void checkPositive(const std::vector<int>& values) { positive(values); }
void checkPositive(const std::vector<double>& values) { positive(values); }

void expandOneOrN(std::vector<double>& values, int n) { oneOrN(values, n); }
void expandOneOrN(std::vector<int>& values, int n) { oneOrN(values, n); }
void expandOneOrN(std::vector<std::string>& values, int n) { oneOrN(values, n); }

void readOneOrN(std::istream& in, std::vector<double>& values, int n) {
  const std::size_t given = readDoubles(in, values);
  if (given < values.size()) values.resize(given);
  oneOrN(values, n);
}

bool parseValueOrDefault(const std::string& token, int& target, bool hasDefault, bool nonNegative) {
  bool result = false;
  if (defaultToken(token, hasDefault, result)) return result;
  bool plain = !token.empty() && token.find_first_not_of("-0123456789") == std::string::npos;
  if (!conversionOk(extractWhole(token, target, plain), token, "an integer")) return false;
  if (nonNegative && target < 0) return refuseNegative(token);
  return true;
}

bool parseValueOrDefault(const std::string& token, double& target, bool hasDefault) {
  bool result = false;
  if (defaultToken(token, hasDefault, result)) return result;
  // from_chars also takes inf and nan, which a formatted extraction refuses.
  bool plain = !token.empty() && token[0] != '+' && token.find_first_not_of("-+.eE0123456789") == std::string::npos;
  if (!conversionOk(extractWhole(token, target, plain), token, "a number")) return false;
  if (target < 0) return refuseNegative(token);
  return true;
}

void checkIndexRange(int value, const std::string& subject, int low, int high) {
  if (value >= low && value <= high) return;
  std::ostringstream os;
  os.imbue(std::locale::classic());
  os << keywordLocation() << subject;
  writeBounds(os, ValueRange{"", static_cast<double>(low), static_cast<double>(high)});
  os << "; " << value << " is given. Exit...\n";
  fatalError(1, os.str());
}

void checkRange(const std::vector<double>& values, const std::string& keyword, const ValueRange& range) {
  for (std::size_t i = 0; i < values.size(); ++i)
    if (!inRange(values[i], range)) outOfRange(keyword, range, "value " + std::to_string(i + 1), values[i]);
}

void checkItemRange(double value, const std::string& keyword, int item, const ValueRange& range) {
  if (!inRange(value, range)) outOfRange(keyword, range, "item " + std::to_string(item), value);
}

void checkKelvin(const std::vector<double>& temperatures, const std::string& keyword, bool zeroMeans) {
  bool warned = false;
  for (std::size_t i = 0; i < temperatures.size(); ++i) {
    const double t = temperatures[i];
    if (!(t < kelvinFloor) || (zeroMeans && t == 0.0)) continue;
    std::ostringstream os;
    os.imbue(std::locale::classic());
    if (t < kelvinRefused) {
      // No reservoir, injected stream or table of this program's fluids
      // lies this cold: 37 or 147 is degrees Celsius written as kelvin.
      os << keywordLocation() << keyword << " keyword: temperatures are in kelvin and must be at least "
         << kelvinRefused << " K; value " << i + 1 << " is " << t << " K. Degrees Celsius meant? " << t
         << " C is " << t + 273.15 << " K. Exit...\n";
      fatalError(1, os.str());
    }
    if (warned) continue;
    warned = true;
    os << "WARNING: " << keywordLocation() << keyword << " keyword: temperatures are in kelvin; value " << i + 1
       << " is " << t << " K, which reads like degrees Celsius.\n";
    logMsg(0) << os.str();
  }
}

void checkColumnRises(const std::vector<double>& table, int width, int column, const std::string& keyword,
                      const char* what) {
  const std::size_t w = static_cast<std::size_t>(width);
  for (std::size_t i = static_cast<std::size_t>(column) + w; i < table.size(); i += w) {
    if (table[i] > table[i - w]) continue;
    std::ostringstream os;
    os.imbue(std::locale::classic());
    os << keywordLocation() << keyword << " keyword: the " << what << " must rise from row to row; row " << i / w + 1
       << " (" << table[i] << ") is not above row " << i / w << " (" << table[i - w] << "). Exit...\n";
    fatalError(1, os.str());
  }
}

void checkAxisEnds(const std::string& keyword, const char* what, double first, double last, bool strict) {
  if (last > first || (!strict && last == first)) return;
  fatalError(1, keywordLocation() + keyword + " keyword: the " + what + " range must run from low to high; it is " +
                    messageNumber(first) + " to " + messageNumber(last) + ". Exit...\n");
}

void checkColumnRange(const std::vector<double>& table, int width, int column, const std::string& keyword,
                      const ValueRange& range) {
  const std::size_t w = static_cast<std::size_t>(width);
  for (std::size_t i = static_cast<std::size_t>(column); i < table.size(); i += w)
    if (!inRange(table[i], range)) outOfRange(keyword, range, "row " + std::to_string(i / w + 1), table[i]);
}

void checkSaturationTable(const std::vector<double>& table, const std::string& keyword) {
  checkColumnRange(table, 4, 0, keyword, {"saturation", 0.0, 1.0});
  checkColumnRange(table, 4, 1, keyword, {"relative permeability", 0.0, 1.0});
  checkColumnRange(table, 4, 2, keyword, {"relative permeability", 0.0, 1.0});
  checkColumnRange(table, 4, 3, keyword, {"capillary pressure", -1e4, 1e4});
  if (keyword != "SWOF" && keyword != "SGOF") return;
  const char* const saturation = keyword == "SWOF" ? "water" : "gas";
  // One row is no function of saturation: every look-up returns its end
  // point, and the run failed late in cell after cell.
  const std::size_t rows = table.size() / 4;
  if (rows < 2)
    fatalError(1, keywordLocation() + keyword + " keyword: a saturation table needs at least 2 rows; " +
                      std::to_string(rows) + " is given. Exit...\n");
  // Rows where column's values go the wrong way (sign +1: they must not fall).
  auto monotone = [&](std::size_t column, double sign, const std::string& what) {
    for (std::size_t i = column + 4; i < table.size(); i += 4)
      if (sign * (table[i] - table[i - 4]) < 0.0)
        fatalError(1, keywordLocation() + keyword + " keyword: the " + what + " must " + (sign > 0.0 ? "not fall" : "not rise") +
                          " as the " + saturation + " saturation grows; row " + std::to_string(i / 4 + 1) +
                          " breaks it. Exit...\n");
  };
  // A phase flows more as its saturation grows: a dip in a relative
  // permeability splits a front into a train of shocks (a fuzzed SWOF krw
  // of 1e-301 between 0.044 and 0.178 took four times the steps).
  monotone(1, 1.0, std::string(saturation) + " relative permeability");
  monotone(2, -1.0, "oil relative permeability");
  // The oil-water capillary pressure falls as water fills the pores, the
  // gas-oil one rises with gas: a bump in either drives flow back and forth
  // (a fuzzed SWOF row of 100 bar between rows of 0 took 17,000 steps).
  monotone(3, keyword == "SWOF" ? -1.0 : 1.0, "capillary pressure");
  // Beyond the last row the look-ups hold its values: oil still mobile there
  // flows out of cells that hold none (a water flood past the table's end
  // stalled on the oil's mass balance).
  const double lastKro = table[table.size() - 2];
  if (lastKro != 0.0) {
    std::ostringstream os;
    os.imbue(std::locale::classic());
    os << keywordLocation() << keyword << " keyword: the oil relative permeability must fall to 0 at the last row (oil "
       << "immobile at the largest " << saturation << " saturation); row " << rows << " has " << lastKro
       << ". Exit...\n";
    fatalError(1, os.str());
  }
}

void readTable(std::istream& in, const std::string& keyword, int columns, std::vector<double>& values) {
  values.clear();
  readDoubles(in, values);
  if (!checkParameterCount(values, keyword, columns)) fatalExit(1);
  const std::size_t width = static_cast<std::size_t>(columns);
  if (values.size() % width == 0) return;
  fatalError(1, keywordLocation() + keyword + " keyword: " + std::to_string(values.size()) +
                    " values do not make whole rows of " + std::to_string(columns) + " columns. Exit...\n");
}

void checkMoleFractionSums(const std::vector<double>& composition, int nc, std::size_t cells, const char* keyword) {
  if (nc <= 0 || composition.size() < static_cast<std::size_t>(nc) * cells) return;
  for (std::size_t i = 0; i < cells; ++i) {
    double sum = 0.0;
    for (int j = 0; j < nc; ++j) sum += composition[static_cast<std::size_t>(j) * cells + i];
    if (std::fabs(sum - 1.0) <= 1e-4) continue;
    std::ostringstream message;
    message << keywordLocation() << keyword << " keyword: the mole fractions of cell " << i + 1 << " sum to "
            << std::setprecision(10) << sum << ", not 1. Exit...\n";
    fatalError(1, message.str());
  }
}

bool sumsToOne(const InputSection& section) {
  const int model = section.control.fluidModel;
  return model != 1 && model != 2 && section.reactions.ionCount == 0;  // BLACKOIL and DEADOIL read no z
}
