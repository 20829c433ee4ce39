#include "core/DerivCombiner.h"

#include <algorithm>

void DerivCombiner::gather() {
  blocks_.clear();
  for (const Input& in : inputs_) {
    if (in.list) {
      for (const DerivEntry* e = in.list->begin; e != in.list->end; ++e) blocks_.push_back(e->block);
    } else if (in.column >= 0) {
      blocks_.push_back(in.column >> 2);
    }
  }
  std::sort(blocks_.begin(), blocks_.end());
  blocks_.erase(std::unique(blocks_.begin(), blocks_.end()), blocks_.end());
  const std::size_t nb = blocks_.size();
  table_.assign(inputs_.size() * nb * 4, 0.0);
  for (std::size_t k = 0; k < inputs_.size(); ++k) {
    double* row = table_.data() + k * nb * 4;
    const Input& in = inputs_[k];
    if (in.list) {
      std::size_t b = 0;  // both ascending: one forward cursor
      for (const DerivEntry* e = in.list->begin; e != in.list->end; ++e) {
        while (blocks_[b] != e->block) ++b;
        std::copy(e->d, e->d + 4, row + b * 4);
      }
    } else if (in.column >= 0) {
      const auto b = static_cast<std::size_t>(std::lower_bound(blocks_.begin(), blocks_.end(), in.column >> 2) -
                                              blocks_.begin());
      row[b * 4 + (in.column & 3)] = 1.0;
    }
  }
  gathered_ = true;
}

void DerivCombiner::combine(const double* c, DerivList& out) const {
  const std::size_t nb = gathered_ ? blocks_.size() : 0;
  out.resizeDiscard(nb);
  if (nb == 0) return;
  DerivEntry* o = out.begin;
  for (std::size_t b = 0; b < nb; ++b) {
    o[b].block = blocks_[b];
    o[b].d[0] = o[b].d[1] = o[b].d[2] = o[b].d[3] = 0.0;
  }
  for (std::size_t k = 0; k < inputs_.size(); ++k) {
    const double ck = c[k];
    if (ck == 0.0) continue;
    const double* row = table_.data() + k * nb * 4;
    for (std::size_t b = 0; b < nb; ++b)
      for (int s = 0; s < 4; ++s) o[b].d[s] += ck * row[b * 4 + s];
  }
}
