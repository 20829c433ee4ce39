#include "core/DerivCombiner.h"

#include <algorithm>
#include <bit>

// The union of the inputs' blocks. They nearly always lie within 64 blocks
// of the lowest (a cell's unknowns and its neighbours'): a bit mask over that
// window orders them; a wider spread is sorted.
void DerivCombiner::unionOfBlocks() {
  blocks_.clear();
  int64_t low = INT64_MAX, high = -1;  // lists ascend: their ends bound them
  for (const Input& in : inputs_) {
    if (in.list && !in.list->empty()) {
      low = std::min(low, in.list->begin->block);
      high = std::max(high, in.list->end()[-1].block);
    } else if (!in.list && in.column >= 0) {
      low = std::min(low, in.column >> 2);
      high = std::max(high, in.column >> 2);
    }
  }
  if (high < 0) return;
  if (high - low < 64) {
    uint64_t mask = 0;
    for (const Input& in : inputs_) {
      if (in.list) {
        for (const DerivEntry* e = in.list->begin; e != in.list->end(); ++e) mask |= uint64_t{1} << (e->block - low);
      } else if (in.column >= 0) {
        mask |= uint64_t{1} << ((in.column >> 2) - low);
      }
    }
    for (; mask != 0; mask &= mask - 1) blocks_.push_back(low + std::countr_zero(mask));
    return;
  }
  for (const Input& in : inputs_) {
    if (in.list) {
      for (const DerivEntry* e = in.list->begin; e != in.list->end(); ++e) blocks_.push_back(e->block);
    } else if (in.column >= 0) {
      blocks_.push_back(in.column >> 2);
    }
  }
  std::sort(blocks_.begin(), blocks_.end());
  blocks_.erase(std::unique(blocks_.begin(), blocks_.end()), blocks_.end());
}

void DerivCombiner::gather() {
  unionOfBlocks();
  const std::size_t nb = blocks_.size();
  // Only the spans are read: each is zeroed before its entries go in.
  table_.resize(inputs_.size() * nb * 4);
  for (std::size_t k = 0; k < inputs_.size(); ++k) {
    double* row = table_.data() + k * nb * 4;
    Input& in = inputs_[k];
    in.first = in.count = 0;
    if (in.list && !in.list->empty()) {
      const DerivEntry* e = in.list->begin;
      std::size_t b = 0;  // both ascending: one forward cursor
      while (blocks_[b] != e->block) ++b;
      in.first = b;
      for (; e != in.list->end(); ++e, ++b) {
        for (; blocks_[b] != e->block; ++b) std::fill(row + b * 4, row + b * 4 + 4, 0.0);  // a gap
        for (int s = 0; s < 4; ++s) row[b * 4 + s] = e->d[s];
      }
      in.count = b - in.first;
    } else if (!in.list && in.column >= 0) {
      const auto b = static_cast<std::size_t>(std::lower_bound(blocks_.begin(), blocks_.end(), in.column >> 2) -
                                              blocks_.begin());
      std::fill(row + b * 4, row + b * 4 + 4, 0.0);
      row[b * 4 + (in.column & 3)] = 1.0;
      in.first = b, in.count = 1;
    }
  }
  gathered_ = true;
}

void DerivCombiner::combine(const double* c, DerivList& out) {
  const std::size_t nb = gathered_ ? blocks_.size() : 0;
  out.resizeDiscard(nb);
  if (nb == 0) return;
  // The sums build in the output's entries, four slots of a block at a time;
  // each input adds over its own span only: a unit column touches one block.
  DerivEntry* __restrict o = out.begin;
  for (std::size_t b = 0; b < nb; ++b) {
    o[b].block = blocks_[b];
    o[b].d[0] = o[b].d[1] = o[b].d[2] = o[b].d[3] = 0.0;
  }
  for (std::size_t k = 0; k < inputs_.size(); ++k) {
    const Input& in = inputs_[k];
    const double ck = c[k];
    if (ck == 0.0 || in.count == 0) continue;
    const double* __restrict row = table_.data() + (k * nb + in.first) * 4;
    DerivEntry* __restrict e = o + in.first;
    for (std::size_t b = 0; b < in.count; ++b, row += 4) {
      double* d = e[b].d;
      d[0] += ck * row[0];
      d[1] += ck * row[1];
      d[2] += ck * row[2];
      d[3] += ck * row[3];
    }
  }
}
