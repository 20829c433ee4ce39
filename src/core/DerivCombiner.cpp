#include "core/DerivCombiner.h"

#include <algorithm>

void DerivCombiner::gather() {
  blocks_.clear();
  for (const Input& in : inputs_) {
    if (in.list) {
      for (const DerivEntry* e = in.list->begin; e != in.list->end(); ++e) blocks_.push_back(e->block);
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
    Input& in = inputs_[k];
    in.first = in.count = 0;
    if (in.list && !in.list->empty()) {
      std::size_t b = 0;  // both ascending: one forward cursor
      for (const DerivEntry* e = in.list->begin; e != in.list->end(); ++e) {
        while (blocks_[b] != e->block) ++b;
        if (e == in.list->begin) in.first = b;
        for (int k = 0; k < 4; ++k) row[b * 4 + k] = e->d[k];
      }
      in.count = b + 1 - in.first;
    } else if (!in.list && in.column >= 0) {
      const auto b = static_cast<std::size_t>(std::lower_bound(blocks_.begin(), blocks_.end(), in.column >> 2) -
                                              blocks_.begin());
      row[b * 4 + (in.column & 3)] = 1.0;
      in.first = b, in.count = 1;
    }
  }
  sum_.resize(nb * 4);
  gathered_ = true;
}

void DerivCombiner::combine(const double* c, DerivList& out) {
  const std::size_t nb = gathered_ ? blocks_.size() : 0;
  out.resizeDiscard(nb);
  if (nb == 0) return;
  // Each input adds over its own span only: a unit column touches one block.
  double* __restrict sum = sum_.data();
  std::fill(sum, sum + nb * 4, 0.0);
  for (std::size_t k = 0; k < inputs_.size(); ++k) {
    const Input& in = inputs_[k];
    const double ck = c[k];
    if (ck == 0.0 || in.count == 0) continue;
    const double* __restrict row = table_.data() + (k * nb + in.first) * 4;
    double* __restrict s = sum + in.first * 4;
    for (std::size_t i = 0; i < in.count * 4; ++i) s[i] += ck * row[i];
  }
  DerivEntry* o = out.begin;
  for (std::size_t b = 0; b < nb; ++b) {
    o[b].block = blocks_[b];
    for (int k = 0; k < 4; ++k) o[b].d[k] = sum[b * 4 + k];
  }
}
