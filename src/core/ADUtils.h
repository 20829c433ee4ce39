#pragma once
// Helpers around AD values: clamping fractions and printing derivatives.
#include <cstddef>
#include <ostream>

#include "core/ADScalar.h"

// Values below lo become loValue, above hi hiValue; then all are rescaled so that
// their sum is the sum of the given values. Derivatives are not touched.
// True when no value's bits moved in the clamp and the sum is not zero: the
// rescale then divides by the sum itself and keeps every bit.
bool clampAndRescale(double lo, double hi, double loValue, double hiValue, ADScalar* x, size_t n);
// Scientific, 8 digits, width 16; leaves the stream fixed with precision 8.
void printScientific(std::ostream& os, double v);
// "[ " four values per block from block 0 to the last block "]".
void printDerivList(std::ostream& os, const DerivList& list);
