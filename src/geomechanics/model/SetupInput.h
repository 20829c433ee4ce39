#pragma once
// Reading the geomechanics input arrays in the set-up steps: values are
// doubles, integers are read by truncation, and every count and number is
// checked before it indexes anything. Errors go to standard output and end
// the run with status 1, as every deck error does; each message begins with
// the keyword it refuses.
#include <cstddef>
#include <span>
#include <string>

class GeomechanicsInputData;

[[noreturn]] void setupError(const std::string& message);

// Truncates to int; a value that is not finite or beyond the int range ends the run.
int truncateToInt(double value, const char* keyword);

// A 1-based number from the input converted to an index in [0, count).
int checkedIndex(double value, int base, int count, const char* keyword, const char* what);

// Reads one keyword's values in order. A cursor over the data of a single
// reading of the keyword (not values appended over several readings) names
// the line of the value it refuses.
class InputCursor {
 public:
  InputCursor(const GeomechanicsInputData& input, int kind, const char* keyword, bool oneReading = false);
  bool atEnd() const { return position_ >= values_.size(); }
  std::size_t size() const { return values_.size(); }
  double next();  // the end of the values inside a record ends the run
  int nextInt();
  // A 1-based number converted to an index in [0, count) (checkedIndex).
  int nextIndex(int base, int count, const char* what);
  // A count of the next items: 0 or more, and no more than the values left.
  int nextCount(const char* what);
  void skip(std::size_t n);
  const char* keyword() const { return keyword_; }
  // Ends the run with the message, placed at the last value read.
  [[noreturn]] void fail(const std::string& message) const;

 private:
  std::span<const double> values_;
  std::size_t position_ = 0;
  const char* keyword_;
  bool oneReading_;
};
