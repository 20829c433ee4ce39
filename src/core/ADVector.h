#pragma once
// Growable array of ADScalar. Every slot up to the capacity stays constructed, so
// spare slots keep their derivative buffers for reuse when the size grows again.
#include <cstddef>

#include "core/ADScalar.h"

class ADVector {
 public:
  ADScalar* begin = nullptr;
  ADScalar* end = nullptr;
  ADScalar* capEnd = nullptr;

  ADVector() = default;
  ADVector(size_t n, ADScalar x);
  ADVector(const ADVector& o);
  ADVector& operator=(const ADVector& o);
  ~ADVector() { release(); }

  size_t size() const { return static_cast<size_t>(end - begin); }
  size_t capacity() const { return static_cast<size_t>(capEnd - begin); }
  bool empty() const { return end == begin; }
  ADScalar& operator[](size_t i) { return begin[i]; }
  const ADScalar& operator[](size_t i) const { return begin[i]; }

  void assign(size_t n, const ADScalar& x);
  void resize(size_t n);
  // Exactly n constructed slots holding the first min(size, n) elements; size untouched.
  void reallocate(size_t n);
  // At least n slots, all default (elements discarded).
  void reserve(size_t n);
  void release();

  // values[i] := element i's value; row i (rowLength doubles at rows + i*rowLength)
  // receives its derivatives; the caller clears the rows first.
  void extractJacobianRows(double* values, double* rows, size_t count, size_t rowLength) const;
};

void uninitializedCopyADScalars(const ADScalar* first, const ADScalar* last, ADScalar* dst);
// Lays the derivative lists of [first, last), rows of `width` slots, out one
// after another in a new arena: a pass over the values in order then reads
// their derivatives in order too. A list keeps its capacity, raised to the
// longest list its slot holds in any row; a list without storage gets none.
void packDerivatives(ADScalar* first, ADScalar* last, size_t width);
