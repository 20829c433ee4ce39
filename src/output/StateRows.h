#pragma once
// Read-only view of a model's per-cell property rows for the writers: the AD
// rows of its unknown set, or the plain values of its full-grid copy (active
// window). Row r, slot s is element r * stride + s.
#include <cstddef>

#include "core/ADScalar.h"

struct StateRows {
  const ADScalar* ad = nullptr;
  const double* plain = nullptr;
  const int* statuses = nullptr;  // one per row
  size_t rows = 0;
  size_t stride = 0;

  double value(size_t row, int slot) const {
    const size_t i = row * stride + static_cast<size_t>(slot);
    return ad ? ad[i].val : plain[i];
  }
  int status(size_t row) const { return statuses ? statuses[row] : 0; }
};
