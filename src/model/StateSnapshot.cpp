/*
 * Copies the statuses and values of an unknown set into plain buffers and writes them back,
 * leaving derivatives out. When slots are chosen, the leading blocks of kind 0 go to narrow_ with
 * those slots only, the remaining ones to buffers[0], and each other kind to its own buffer.
 * keepSlots changes the slot lists at once but the buffers only change in allocate, so allocate
 * has to follow it before the next save, restore or row. Save, restore and the row readers all
 * split kind 0 at narrow_.rows.
 */
#include "model/StateSnapshot.h"

#include <algorithm>
#include <limits>

#include "core/Fatal.h"
#include "model/UnknownSet.h"

namespace {
// The buffer's rows are the block's from block `first` on.
void saveRows(DenseBlockBuffer& buffer, const UnknownBlock& block, int64_t first) {
  // Both counts are clipped to the shorter side. With a buffer of 10 rows by 4, 8 blocks and first
  // = 3, 5 statuses and 32 - 12 = 20 values are copied; a count of zero or less copies nothing.
  const int64_t rows = std::min<int64_t>(buffer.rows, static_cast<int64_t>(block.blockCount) - first);
  for (int64_t j = 0; j < rows; ++j) buffer.ints[j] = block.status[static_cast<size_t>(first + j)];
  // Counting in buffer.cols places the rows correctly only while the buffer is as wide as the
  // block, as allocate makes it.
  const int64_t base = first * buffer.cols;
  const int64_t m = std::min<int64_t>(static_cast<int64_t>(buffer.rows) * buffer.cols,
                                      static_cast<int64_t>(block.values.size()) - base);
  for (int64_t i = 0; i < m; ++i) buffer.values[i] = block.values[static_cast<size_t>(base + i)].val;
}

void restoreRows(const DenseBlockBuffer& buffer, UnknownBlock& block, int64_t first) {
  const int64_t rows = std::min<int64_t>(buffer.rows, static_cast<int64_t>(block.blockCount) - first);
  for (int64_t j = 0; j < rows; ++j) block.status[static_cast<size_t>(first + j)] = buffer.ints[j];
  const int64_t base = first * buffer.cols;
  const int64_t m = std::min<int64_t>(static_cast<int64_t>(buffer.rows) * buffer.cols,
                                      static_cast<int64_t>(block.values.size()) - base);
  // Only val is written, so the derivatives stay as the block holds them.
  for (int64_t i = 0; i < m; ++i) block.values[static_cast<size_t>(base + i)].val = buffer.values[i];
}
}  // namespace

void saveFrom(DenseBlockBuffer& buffer, const UnknownBlock& block) { saveRows(buffer, block, 0); }

void restoreTo(const DenseBlockBuffer& buffer, UnknownBlock& block) { restoreRows(buffer, block, 0); }

void StateSnapshot::keepSlots(std::vector<int> slots, int rows) {
  kept_ = std::move(slots);
  keptRows_ = kept_.empty() ? 0 : std::max(rows, 0);
  places_.clear();
  for (size_t i = 0; i < kept_.size(); ++i) {
    const int slot = kept_[i];
    if (slot < 0) continue;
    // Gaps are filled with -1: slots {5, 2} give places_ = {-1, -1, 1, -1, -1, 0}.
    if (static_cast<size_t>(slot) >= places_.size()) places_.resize(static_cast<size_t>(slot) + 1, -1);
    places_[static_cast<size_t>(slot)] = static_cast<int>(i);  // as row() lays them out: the last one stands
  }
  runs_.clear();
  for (size_t i = 0; i < kept_.size(); ++i) appendIndexPair(runs_, kept_[i], static_cast<int>(i));
}

void StateSnapshot::allocate(const UnknownSet& set) {
  std::vector<BlockShape> kinds;
  for (const UnknownBlock& b : set.blocks) kinds.push_back({static_cast<int>(b.blockCount), b.width});
  // An empty narrow_ has no rows, which is how the other methods tell that kind 0 is stored whole.
  narrow_ = DenseBlockBuffer();
  scratch_.clear();
  if (narrowed() && !kinds.empty()) {
    // With 100 blocks and 80 rows to keep, narrow_ takes 80 and buffers[0] the other 20.
    const int head = std::min(keptRows_, kinds[0].rows);
    narrow_ = DenseBlockBuffer(head, static_cast<int>(kept_.size()));
    kinds[0].rows -= head;
    // NaN makes a read of a slot that was not kept show up in the result instead of passing as a
    // stale number.
    scratch_.assign(static_cast<size_t>(kinds[0].cols), std::numeric_limits<double>::quiet_NaN());
  }
  allocateBlockBuffers(buffers, kinds);
}

void StateSnapshot::save(const UnknownSet& set) {
  size_t k = 0;
  if (narrow_.rows > 0 && !set.blocks.empty()) {
    const UnknownBlock& b = set.blocks[0];
    const int64_t head = std::min<int64_t>(narrow_.rows, static_cast<int64_t>(b.blockCount));
    const size_t w = static_cast<size_t>(b.width);
    const size_t n = kept_.size();
    for (int64_t j = 0; j < head; ++j) {
      narrow_.ints[j] = b.status[static_cast<size_t>(j)];
      const ADScalar* r = &b.values[static_cast<size_t>(j) * w];
      double* o = narrow_.values.data + static_cast<size_t>(j) * n;
      for (const IndexRun& u : runs_)
        for (int t = 0; t < u.length; ++t) o[u.to + t] = r[u.from + t].val;
    }
    // Buffer row 0 is block narrow_.rows here, hence the offset; k = 1 then keeps the loop below
    // from copying kind 0 again.
    if (!buffers.empty()) saveRows(buffers[0], b, narrow_.rows);
    k = 1;
  }
  for (; k < buffers.size() && k < set.blocks.size(); ++k) saveFrom(buffers[k], set.blocks[k]);
}

void StateSnapshot::restore(UnknownSet& set) const {
  size_t k = 0;
  if (narrow_.rows > 0 && !set.blocks.empty()) {
    UnknownBlock& b = set.blocks[0];
    const int64_t head = std::min<int64_t>(narrow_.rows, static_cast<int64_t>(b.blockCount));
    const size_t w = static_cast<size_t>(b.width);
    const size_t n = kept_.size();
    for (int64_t j = 0; j < head; ++j) {
      b.status[static_cast<size_t>(j)] = narrow_.ints[j];
      ADScalar* r = &b.values[static_cast<size_t>(j) * w];
      const double* o = narrow_.values.data + static_cast<size_t>(j) * n;
      // The reverse of the copy in save: from is the slot in the block's row, to the place in the
      // narrowed row.
      for (const IndexRun& u : runs_)
        for (int t = 0; t < u.length; ++t) r[u.from + t].val = o[u.to + t];
    }
    if (!buffers.empty()) restoreRows(buffers[0], b, narrow_.rows);
    k = 1;
  }
  for (; k < buffers.size() && k < set.blocks.size(); ++k) restoreTo(buffers[k], set.blocks[k]);
  set.renumber();
}

const double* StateSnapshot::row(int64_t j) const {
  const int64_t head = narrow_.rows;
  // With 80 narrowed rows, block 85 is row 5 of buffers[0].
  if (j >= head) {
    const DenseBlockBuffer& b = buffers[0];
    return b.values.data + (j - head) * b.cols;
  }
  const double* s = narrow_.values.data + j * narrow_.cols;
  double* o = scratch_.data();
  // Only kept slots are overwritten, so the others remain NaN from allocate. There is one scratch_
  // per snapshot, so a caller comparing two narrowed rows must copy the first, and threads reading
  // together must use rowAddress with keptPlace.
  for (const IndexRun& u : runs_) std::copy_n(s + u.to, u.length, o + u.from);
  return o;
}

const double* StateSnapshot::rowAddress(int64_t j) const {
  const int64_t head = narrow_.rows;
  if (j < head) return narrow_.values.data + j * narrow_.cols;
  const DenseBlockBuffer& b = buffers[0];
  return b.values.data + (j - head) * b.cols;
}

const DenseBlockBuffer& StateSnapshot::wholeRows(size_t k) const {
  // In a narrowed copy buffers[0] starts at block narrow_.rows, so a reader indexing it by block
  // would get another block's values.
  if (k == 0 && narrow_.rows > 0)
    fatalError(1, "Internal error: a reader of every slot was given the step-start copy of the kept slots only.\n");
  return buffers[k];
}

// Counts the statuses and values only, not the slot lists or scratch_.
size_t StateSnapshot::bytes() const {
  size_t n = static_cast<size_t>(narrow_.ints.count) * sizeof(int) +
             static_cast<size_t>(narrow_.values.count) * sizeof(double);
  for (const DenseBlockBuffer& b : buffers)
    n += static_cast<size_t>(b.ints.count) * sizeof(int) + static_cast<size_t>(b.values.count) * sizeof(double);
  return n;
}
