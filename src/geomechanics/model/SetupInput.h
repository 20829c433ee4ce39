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

class InputCursor {
 public:
  InputCursor(const GeomechanicsInputData& input, int kind, const char* keyword);
  bool atEnd() const { return position_ >= values_.size(); }
  std::size_t size() const { return values_.size(); }
  double next();  // the end of the values inside a record ends the run
  int nextInt() { return truncateToInt(next(), keyword_); }
  // A count of the next items: 0 or more, and no more than the values left.
  int nextCount(const char* what);
  void skip(std::size_t n);
  const char* keyword() const { return keyword_; }

 private:
  std::span<const double> values_;
  std::size_t position_ = 0;
  const char* keyword_;
};
