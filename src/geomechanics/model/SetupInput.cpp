#include "geomechanics/model/SetupInput.h"

#include <climits>
#include <cmath>

#include "core/Fatal.h"
#include "input/GeomechanicsInputData.h"

// A deck error: status 1, and the fatal context names the line of the keyword
// the message begins with.
void setupError(const std::string& message) { fatalErrorStdout(1, message); }

int truncateToInt(double value, const char* keyword) {
  if (!std::isfinite(value) || value <= static_cast<double>(INT_MIN) - 1.0 ||
      value >= static_cast<double>(INT_MAX) + 1.0)
    setupError(std::string(keyword) + " keyword: the value " + std::to_string(value) +
               " is not a valid integer. Exit...\n");
  return static_cast<int>(value);
}

int checkedIndex(double value, int base, int count, const char* keyword, const char* what) {
  const long long v = static_cast<long long>(truncateToInt(value, keyword)) - base;
  if (v < 0 || v >= count)
    setupError(std::string(keyword) + " keyword: " + what + " " + std::to_string(v + base) + " is outside 1.." +
               std::to_string(count) + ". Exit...\n");
  return static_cast<int>(v);
}

InputCursor::InputCursor(const GeomechanicsInputData& input, int kind, const char* keyword)
    : values_(input.data(kind)), keyword_(keyword) {}

double InputCursor::next() {
  if (atEnd()) setupError(std::string(keyword_) + " keyword: the values end inside a record. Exit...\n");
  return values_[position_++];
}

int InputCursor::nextCount(const char* what) {
  const int n = nextInt();
  if (n < 0 || static_cast<std::size_t>(n) > values_.size() - position_)
    setupError(std::string(keyword_) + " keyword: " + what + " " + std::to_string(n) +
               " does not fit the values given. Exit...\n");
  return n;
}

void InputCursor::skip(std::size_t n) {
  if (n > values_.size() - position_)
    setupError(std::string(keyword_) + " keyword: the values end inside a record. Exit...\n");
  position_ += n;
}
