/*
 * Counts allocated storage, so spare vector capacity is included.
 */
#pragma once
// Bytes held by the solvers' containers, for their bytes() reports.
#include <cstddef>
#include <vector>

#include "core/CompressedRowMatrix.h"
#include "core/MV_Vector.h"

template <class T, class A>
size_t heldBytes(const std::vector<T, A>& v) {
  return v.capacity() * sizeof(T);
}
template <class T>
size_t heldBytes(const MV_VectorBase<T>& v) {
  // A reference uses storage held elsewhere; counting it here would count those bytes twice.
  return v.isReference ? 0 : static_cast<size_t>(v.size) * sizeof(T);
}
inline size_t heldBytes(const CompressedRowMatrix& m) {
  return heldBytes(m.values) + heldBytes(m.rowStart) + heldBytes(m.colIndex);
}
template <class... T>
size_t sumHeldBytes(const T&... v) {
  // The fold has no value for an empty list, so at least one argument is needed.
  return (heldBytes(v) + ...);
}
