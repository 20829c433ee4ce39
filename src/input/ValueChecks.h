#pragma once
// Shared checks of keyword data: minimum count, sign, one value or N values,
// and single tokens with the "*" default. Messages are logged at level 0.
#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

// True when the list holds at least n values; otherwise logs the count message.
bool checkParameterCount(const std::vector<int>& values, const std::string& keyword, int n);
bool checkParameterCount(const std::vector<double>& values, const std::string& keyword, int n);
bool checkParameterCount(const std::vector<std::string>& values, const std::string& keyword, int n);
// The same for a count of values read over a prefilled list.
bool checkParameterCount(std::size_t given, const std::string& keyword, int n);

// Exits with status 1 at the first value below -1e-9.
void checkPositive(const std::vector<int>& values);
void checkPositive(const std::vector<double>& values);

// One value becomes n copies; fewer than n (other than one) exits with
// status 1; more than n warns and keeps the list.
void expandOneOrN(std::vector<double>& values, int n);
void expandOneOrN(std::vector<int>& values, int n);
void expandOneOrN(std::vector<std::string>& values, int n);
// A per-cell array read over the one in force ("*" keeps a cell's value), then
// brought to n: fewer values than it held replace it whole, so one value is
// every cell's each time it is given.
void readOneOrN(std::istream& in, std::vector<double>& values, int n);

// "*" keeps the target when there is a default; otherwise the whole token
// must be a number. False after logging why the token was refused.
bool parseValueOrDefault(const std::string& token, int& target, bool hasDefault, bool nonNegative);
bool parseValueOrDefault(const std::string& token, double& target, bool hasDefault);

// Physical range of one quantity of a keyword. NaN and infinities lie
// outside every range.
struct ValueRange {
  const char* what;      // "porosity", "oil viscosity"
  double low, high;
  bool lowOpen = false;  // low itself refused (a volume factor of 0)
  bool highOpen = false;  // high itself refused (a Poisson's ratio of 0.5)
};
// Ends the run with status 1 at the first value outside the range, naming
// the keyword, the quantity, the value and its place in the list.
void checkRange(const std::vector<double>& values, const std::string& keyword, const ValueRange& range);
// The same for one item of a keyword's record: "item 2 is 1e+06".
void checkItemRange(double value, const std::string& keyword, int item, const ValueRange& range);
// Ends the run with status 1 when value lies outside [low, high]:
// "<subject> must be in [1, 5]; 6 is given." (subject: "WELSPECS keyword:
// Well PROD I location").
void checkIndexRange(int value, const std::string& subject, int low, int high);
// Temperatures are given in kelvin: below kelvinRefused (47, or 147) a value
// is degrees Celsius meant and ends the run with status 1, naming the
// keyword, the value and its place; below kelvinFloor it reads like Celsius
// and gets a warning, and the run goes on. A value of 0 passes when zeroMeans
// is set: the keyword gives 0 its own meaning (another temperature taken).
constexpr double kelvinRefused = 200.0, kelvinFloor = 250.0;
void checkKelvin(const std::vector<double>& temperatures, const std::string& keyword, bool zeroMeans = false);
// The same for one column of a table of rows of the given width; the place
// is the row.
void checkColumnRange(const std::vector<double>& table, int width, int column, const std::string& keyword,
                      const ValueRange& range);
// The column of a table of rows of the given width must rise from row to
// row (a look-up axis: temperatures of a viscosity table); otherwise the run
// ends with status 1 naming the keyword and the row.
void checkColumnRises(const std::vector<double>& table, int width, int column, const std::string& keyword,
                      const char* what);
// The two ends of an axis given by its first and last value (KVTABLIM,
// CSAT): the last below the first ends the run with status 1; with strict
// set (an axis of two or more nodes, interpolated between them) equal ends
// too.
void checkAxisEnds(const std::string& keyword, const char* what, double first, double last, bool strict);
// Rows of a two-phase saturation table (SWOF, SGOF): saturation and both
// relative permeabilities in [0, 1], a finite capillary pressure; at least
// two rows, and oil immobile (kr 0) at the last row.
void checkSaturationTable(const std::vector<double>& table, const std::string& keyword);

// Reads a table keyword's numbers: rows of the given column count. Fewer
// than one row, or a count that leaves a row incomplete, ends the run with
// status 1: a value lost or added would shift every later row.
void readTable(std::istream& in, const std::string& keyword, int columns, std::vector<double>& values);

class InputSection;

// True when the section's compositions are overall mole fractions of the
// components alone: a fluid model other than the PVT-table ones, no ions.
bool sumsToOne(const InputSection& section);
// Overall mole fractions of an equation-of-state run: each of the cells'
// first nc components (component-major, cells values per component) must sum
// to one within 1e-4; otherwise the run ends with status 1 naming the keyword,
// the cell and the sum.
void checkMoleFractionSums(const std::vector<double>& composition, int nc, std::size_t cells, const char* keyword);
