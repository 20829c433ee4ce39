#pragma once
// A cell's rows whose derivatives all lie among its own unknowns go into the
// dense rows of its diagonal block in place of their lists.
#include <cstdint>

#include "core/DerivList.h"

// The cell's diagonal block: rows of `stride` entries over the unknowns
// first .. first + count - 1, its first `rows` rows kept.
struct OwnRows {
  double* block;
  int stride, rows;
  int64_t first;
  int count;
};

// Every derivative of the list lies among the unknowns first .. first + count - 1.
inline bool withinWindow(const DerivList& list, int64_t first, int count) {
  const int64_t last = first + count;
  for (const DerivEntry* e = list.begin; e != list.end(); ++e) {
    const int64_t v0 = 4 * e->block;
    if (v0 >= first && v0 + 4 <= last) continue;  // a block inside holds anything
    for (int s = 0; s < 4; ++s) {
      const int64_t v = v0 + s;
      if (e->d[s] != 0.0 && (v < first || v >= last)) return false;
    }
  }
  return true;
}

// out := x - y over the cell's own unknowns (at most 16), entry by entry as
// the two-list merge of x and -1 x y forms it: x + -y where both hold a
// block, x or -y where one does; out keeps the others. The window is laid
// out in whole blocks, out's values first, as for a single list's. False,
// with nothing written, when either list reaches past those unknowns.
inline bool differenceOwnWindow(const DerivList& x, const DerivList& y, int64_t first, int count, double* out) {
  if (count > 16 || !withinWindow(x, first, count) || !withinWindow(y, first, count)) return false;
  const int64_t lo = first >> 2, hi = (first + count - 1) >> 2;
  double window[20];
  double* const own = window + (first & 3);
  for (int i = 0; i < count; ++i) own[i] = out[i];
  unsigned fromY = 0;
  for (const DerivEntry* e = y.begin; e != y.end() && e->block <= hi; ++e) {
    if (e->block < lo) continue;
    double* w = window + 4 * (e->block - lo);
    for (int i = 0; i < 4; ++i) w[i] = -e->d[i];
    fromY |= 1u << (e->block - lo);
  }
  for (const DerivEntry* e = x.begin; e != x.end() && e->block <= hi; ++e) {
    if (e->block < lo) continue;
    double* w = window + 4 * (e->block - lo);
    if (fromY >> (e->block - lo) & 1)
      for (int i = 0; i < 4; ++i) w[i] = e->d[i] + w[i];
    else
      for (int i = 0; i < 4; ++i) w[i] = e->d[i];
  }
  for (int i = 0; i < count; ++i) out[i] = own[i];
  return true;
}
