#include "core/ADVector.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "core/Fatal.h"

namespace {
ADScalar* allocSlots(size_t n) {
  if (n == 0) return nullptr;
  auto* p = static_cast<ADScalar*>(std::malloc(n * sizeof(ADScalar)));
  if (!p) fatalError(1, "Cannot allocate an AD vector of " + std::to_string(n) + " values. Exit...\n");
  return p;
}

void destroySlots(ADScalar* begin, ADScalar* capEnd) {
  for (ADScalar* p = capEnd; p != begin;) (--p)->~ADScalar();
}
}  // namespace

void uninitializedCopyADScalars(const ADScalar* first, const ADScalar* last, ADScalar* dst) {
  for (; first != last; ++first, ++dst) new (dst) ADScalar(*first);
}

void packDerivatives(ADScalar* first, ADScalar* last, size_t width) {
  if (width == 0 || first == last) return;
  // A slot's longest list in any row: a cell's lists span one block of four
  // unknowns or two, and which cells straddle a block boundary changes when an
  // unknown is added or removed before them, so each list is given that room.
  std::vector<uint32_t> longest(width, 0);
  for (const ADScalar* x = first; x != last; ++x) {
    uint32_t& l = longest[static_cast<size_t>(x - first) % width];
    l = std::max(l, x->derivs.length);
  }
  // A list's own capacity stays too: some lists pass through longer
  // intermediate results at every property update, and trimmed to their
  // final length they would leave the arena for the heap each time. A slot
  // empty in every row (an absent phase's compositions) gets none: its
  // storage is given back.
  auto roomOf = [&](const ADScalar* x) -> size_t {
    const size_t cap = x->derivs.capacity(), l = longest[static_cast<size_t>(x - first) % width];
    return cap == 0 || l == 0 ? 0 : std::max<size_t>(cap, l);
  };
  for (ADScalar* x = first; x != last; ++x)
    if (x->derivs.capacity() > 0 && roomOf(x) == 0) x->derivs = DerivList();
  size_t total = 0;
  for (const ADScalar* x = first; x != last; ++x) total += roomOf(x);
  DerivEntry* at = allocDerivArena(total);
  if (!at) return;  // the lists stay where they are
  for (ADScalar* x = first; x != last; ++x) {
    const size_t room = roomOf(x);
    if (room == 0) continue;
    x->derivs.relocate(at, room);
    at += room;
  }
}

ADVector::ADVector(size_t n, ADScalar x) {
  begin = allocSlots(n);
  for (size_t i = 0; i < n; ++i) new (begin + i) ADScalar(x);
  end = capEnd = begin + n;
  x.derivs = DerivList();  // released here rather than at the caller's scope end
}

ADVector::ADVector(const ADVector& o) {
  const size_t cap = o.capacity(), n = o.size();
  begin = allocSlots(cap);
  uninitializedCopyADScalars(o.begin, o.end, begin);
  for (size_t i = n; i < cap; ++i) new (begin + i) ADScalar();
  end = begin + n;
  capEnd = begin + cap;
}

ADVector& ADVector::operator=(const ADVector& o) {
  if (begin == o.begin) return *this;
  const size_t n = o.size();
  if (capacity() < n) reserve(n);
  end = begin + n;
  for (size_t i = 0; i < n; ++i) begin[i] = o.begin[i];
  return *this;
}

void ADVector::release() {
  destroySlots(begin, capEnd);
  std::free(begin);
  begin = end = capEnd = nullptr;
}

void ADVector::reserve(size_t n) {
  release();
  begin = end = allocSlots(n);
  for (size_t i = 0; i < n; ++i) new (begin + i) ADScalar();
  capEnd = begin + n;
}

void ADVector::reallocate(size_t n) {
  const size_t keep = size() < n ? size() : n;
  ADScalar* fresh = allocSlots(n);
  uninitializedCopyADScalars(begin, begin + keep, fresh);
  for (size_t i = keep; i < n; ++i) new (fresh + i) ADScalar();
  destroySlots(begin, capEnd);
  std::free(begin);
  begin = fresh;
  end = fresh + keep;
  capEnd = fresh + n;
}

void ADVector::assign(size_t n, const ADScalar& x) {
  if (capacity() < n) {
    const ADScalar copy(x);  // x may be one of our own slots
    reallocate(n);
    end = begin + n;
    for (size_t i = 0; i < n; ++i) begin[i] = copy;
    return;
  }
  end = begin + n;
  for (size_t i = 0; i < n; ++i) begin[i] = x;
}

void ADVector::resize(size_t n) {
  if (capacity() < n) reallocate(n);
  end = begin + n;
}

void ADVector::extractJacobianRows(double* values, double* rows, size_t count, size_t rowLength) const {
  for (size_t i = 0; i < count; ++i) {
    values[i] = begin[i].val;
    begin[i].derivs.scatterToRow(rows + i * rowLength, rowLength);
  }
}
