/*
 * Turns the doubles of the input arrays into range-checked integers, indices and counts. Free
 * functions convert single values, while InputCursor walks through one keyword's values, its reads
 * sharing one position, so callers must read in the order of the record. A refused value ends the
 * run through setupError; the cursor gets there by way of fail, which can add the value's
 * location.
 */
#include "geomechanics/model/SetupInput.h"

#include <climits>
#include <cmath>

#include "core/Fatal.h"
#include "input/DeckLocation.h"
#include "input/GeomechanicsInputData.h"

// A deck error: status 1, and the fatal context names the line of the keyword
// the message begins with.
void setupError(const std::string& message) { fatalErrorStdout(1, message); }

namespace {
// The bounds are open and one beyond the int range because the cast truncates: 2147483647.9 passes
// and becomes 2147483647, while 2147483648.0 is refused. Casting a value outside them would be
// undefined.
bool fitsInt(double value) {
  return std::isfinite(value) && value > static_cast<double>(INT_MIN) - 1.0 &&
         value < static_cast<double>(INT_MAX) + 1.0;
}

std::string notAnInteger(const char* keyword, double value) {
  return std::string(keyword) + " keyword: the value " + std::to_string(value) + " is not a valid integer. Exit...\n";
}

std::string outside(const char* keyword, const char* what, long long number, int count) {
  return std::string(keyword) + " keyword: " + what + " " + std::to_string(number) + " is outside 1.." +
         std::to_string(count) + ". Exit...\n";
}
}  // namespace

int truncateToInt(double value, const char* keyword) {
  if (!fitsInt(value)) setupError(notAnInteger(keyword, value));
  return static_cast<int>(value);
}

int checkedIndex(double value, int base, int count, const char* keyword, const char* what) {
  // Widened so that subtracting the base from INT_MIN cannot overflow. With base 1 and count 8,
  // 8.7 gives index 7, and 0 gives -1 and is refused.
  const long long v = static_cast<long long>(truncateToInt(value, keyword)) - base;
  if (v < 0 || v >= count) setupError(outside(keyword, what, v + base, count));
  return static_cast<int>(v);
}

// values_ and keyword_ are views, so the data and the string must outlive the cursor.
InputCursor::InputCursor(const GeomechanicsInputData& input, int kind, const char* keyword, bool oneReading)
    : values_(input.data(kind)), keyword_(keyword), oneReading_(oneReading) {}

// Reading has already moved past the refused value, hence position_ - 1.
void InputCursor::fail(const std::string& message) const {
  // Values appended over several readings have no single line to name: the
  // keyword's own line comes from the fatal context.
  setupError((oneReading_ ? valueLocation(keyword_, position_ > 0 ? position_ - 1 : 0) : std::string()) + message);
}

double InputCursor::next() {
  if (atEnd()) fail(std::string(keyword_) + " keyword: the values end inside a record. Exit...\n");
  return values_[position_++];
}

int InputCursor::nextInt() {
  const double v = next();
  if (!fitsInt(v)) fail(notAnInteger(keyword_, v));
  return static_cast<int>(v);
}

int InputCursor::nextIndex(int base, int count, const char* what) {
  const long long v = static_cast<long long>(nextInt()) - base;
  if (v < 0 || v >= count) fail(outside(keyword_, what, v + base, count));
  return static_cast<int>(v);
}

int InputCursor::nextCount(const char* what) {
  const int n = nextInt();
  // With 7 values left, a count of 7 passes and 8 is refused. position_ never exceeds the size, so
  // the subtraction cannot wrap.
  if (n < 0 || static_cast<std::size_t>(n) > values_.size() - position_)
    fail(std::string(keyword_) + " keyword: " + what + " " + std::to_string(n) + " does not fit the values given. Exit...\n");
  return n;
}

void InputCursor::skip(std::size_t n) {
  // Comparing with the remainder avoids the overflow that position_ + n could have for a huge n.
  if (n > values_.size() - position_) fail(std::string(keyword_) + " keyword: the values end inside a record. Exit...\n");
  position_ += n;
}
