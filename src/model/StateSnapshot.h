#pragma once
// Statuses and variable values (no derivatives) of every block kind of an
// UnknownSet: the step-start copy and the previous sequential pass.
#include <cstdint>
#include <vector>

#include "core/DenseBlockBuffer.h"
#include "core/IndexRuns.h"

class UnknownBlock;
class UnknownSet;

void saveFrom(DenseBlockBuffer& buffer, const UnknownBlock& block);
void restoreTo(const DenseBlockBuffer& buffer, UnknownBlock& block);

class StateSnapshot {
 public:
  // From the next allocate on, the first `rows` blocks of kind 0 keep the
  // given slots only (the rest of kind 0 and every other kind keep whole
  // rows). The values of the other slots must follow from the kept ones and
  // the statuses. No slots: whole rows everywhere.
  void keepSlots(std::vector<int> slots, int rows);
  // One buffer per block kind shaped like the set's blocks.
  void allocate(const UnknownSet& set);
  void save(const UnknownSet& set);
  // Copies back, then renumbers the set. Slots not kept keep what they hold.
  void restore(UnknownSet& set) const;

  bool narrowed() const { return !kept_.empty(); }
  int keptWidth() const { return static_cast<int>(kept_.size()); }
  // Saved values of block j of kind 0, indexed by slot. A narrowed row is
  // laid out in a scratch row (slots not kept are NaN) that the next call
  // overwrites.
  const double* row(int64_t j) const;
  // Where block j's saved values lie, to request them ahead.
  const double* rowAddress(int64_t j) const;
  // Blocks of kind 0 before this one hold the kept slots only, a slot at
  // keptPlace(slot) of rowAddress (-1: not kept); the later ones whole rows.
  int64_t narrowRows() const { return narrow_.rows; }
  int keptPlace(int slot) const {
    return slot >= 0 && static_cast<size_t>(slot) < places_.size() ? places_[static_cast<size_t>(slot)] : -1;
  }
  // Kind k's whole rows, for readers of any slot: a narrowed kind 0 has none.
  const DenseBlockBuffer& wholeRows(size_t k) const;
  size_t bytes() const;

  // Kind 0 of a narrowed copy holds the blocks after the narrowed ones.
  std::vector<DenseBlockBuffer> buffers;

 private:
  std::vector<int> kept_;
  std::vector<int> places_;  // by slot, its place in a narrowed row (-1: not kept)
  // kept_ as runs: a row slot (from) to its place in a narrowed row (to).
  std::vector<IndexRun> runs_;
  int keptRows_ = 0;
  DenseBlockBuffer narrow_;  // keptRows_ x kept_.size(), with their statuses
  mutable std::vector<double> scratch_;
};
