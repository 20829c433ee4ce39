/*
 * Numbers the unknowns of all blocks in the order of the ranges and keeps each unknown's unit
 * derivative in step with its number. Block kinds come first, then the ranges, then
 * finalizeLayout, which numbers everything through renumber and seedBlock. After that
 * applyStatusChanges updates the numbering in place: it sums how far each block moves, shifts the
 * blocks whose status stayed and reseeds the others. Both ways must give the same numbers, so a
 * change to the seeding has to be matched in shiftNumbering.
 */
#include "model/UnknownSet.h"

#include <algorithm>
#include <utility>

void seedUnknown(ADScalar& x, int64_t g) {
  DerivList& d = x.derivs;
  d.resizeDiscard(1);  // reuses the storage when there is any
  DerivEntry& e = d.begin[0];
  // Derivatives are stored in groups of four unknowns: g = 11 goes to block 2, place 3.
  e.block = g >> 2;
  e.d[0] = e.d[1] = e.d[2] = e.d[3] = 0.0;
  e.d[g & 3] = 1.0;
}

void UnknownBlock::resize(size_t n) {
  if (n > blockCount) {
    status.resize(n);
    firstUnknown.resize(n);
    // values may already be larger than needed after a shrink: going from 10 blocks to 5 and then
    // 7 keeps the 10 rows, where a plain resize would cut them.
    if (values.size() < n * static_cast<size_t>(width)) values.resize(n * static_cast<size_t>(width));
  }
  blockCount = n;
}

void UnknownBlock::seedBlock(size_t j) {
  const int s = status[j];
  const int64_t first = static_cast<int64_t>(firstUnknown[j]);
  ADScalar* row = &values[j * static_cast<size_t>(width)];
  for (int k = 0; k < width; ++k) {
    const int c = tableEntry(s, k);
    if (c >= 0)
      seedUnknown(row[k], first + c);
    else
      row[k].derivs.clear();
  }
}

void UnknownBlock::seededSlots(std::vector<int>& start, std::vector<int>& slots) const {
  start.assign(static_cast<size_t>(statusCount) + 1, 0);
  slots.clear();
  for (int s = 0; s < statusCount; ++s) {
    for (int k = 0; k < width; ++k) {
      const int c = tableEntry(s, k);
      if (c < 0) continue;
      slots.push_back(k);
      slots.push_back(c);
    }
    // The running size closes status s and opens s + 1. It counts ints, not pairs, so a status
    // with 2 unknowns advances it by 4.
    start[static_cast<size_t>(s) + 1] = static_cast<int>(slots.size());
  }
}

void UnknownBlock::shiftNumbering(size_t j, int64_t shift, const int* slots, const int* slotsEnd) {
  const int64_t oldFirst = static_cast<int64_t>(firstUnknown[j]);
  const int64_t newFirst = oldFirst + shift;
  firstUnknown[j] = static_cast<size_t>(newFirst);
  ADScalar* row = &values[j * static_cast<size_t>(width)];
  for (const int* p = slots; p != slotsEnd; p += 2) {
    const int c = p[1];
    DerivEntry& e = row[p[0]].derivs.begin[0];
    // e.block still holds the old group here, so this finds the old place, which must be cleared
    // before e.block changes. With oldFirst 6, c 1 and shift 2, global 7 (block 1, place 3)
    // becomes 9 (block 2, place 1).
    e.d[oldFirst + c - 4 * e.block] = 0.0;
    const int64_t g = newFirst + c;
    e.block = g >> 2;
    e.d[g & 3] = 1.0;
  }
}

void UnknownSet::addBlockKind(const StatusTable& t) {
  UnknownBlock& b = blocks.emplace_back();
  b.blockCount = t.blockCount;
  b.statusCount = t.statusCount;
  b.width = t.width;
  b.table = t.table;
  b.unknownCount = t.unknownCount;
  b.values.resize(t.blockCount * static_cast<size_t>(t.width));
  b.status.assign(t.blockCount, 0);
  b.firstUnknown.assign(t.blockCount, 0);
}

void UnknownSet::resizeBlocks(const std::vector<size_t>& counts) {
  // The old ranges may point past the new counts, so the caller adds them again before the next
  // numbering.
  ranges.clear();
  for (size_t k = 0; k < blocks.size() && k < counts.size(); ++k) blocks[k].resize(counts[k]);
}

void UnknownSet::addRange(size_t kind, size_t first, size_t last) { ranges.push_back({kind, first, last}); }

void UnknownSet::finalizeLayout(const std::vector<std::vector<int>>& blockStatuses) {
  std::vector<IndexRange> merged;
  for (const IndexRange& r : ranges) {
    if (r.first == r.last) continue;
    if (!merged.empty() && merged.back().kind == r.kind)
      merged.back().last = r.last;
    else
      merged.push_back(r);
  }
  ranges.swap(merged);
  for (size_t k = 0; k < blocks.size() && k < blockStatuses.size(); ++k) {
    UnknownBlock& b = blocks[k];
    const size_t m = std::min(blockStatuses[k].size(), b.blockCount);
    std::copy_n(blockStatuses[k].begin(), m, b.status.begin());
  }
  // Needs the merged ranges and the new statuses, both set above.
  renumber();
  layoutFinished = true;
}

size_t UnknownSet::renumber() {
  size_t counter = 0;
  for (const IndexRange& r : ranges) {
    UnknownBlock& b = blocks[r.kind];
    for (size_t j = r.first; j < r.last; ++j) {
      b.firstUnknown[j] = counter;
      b.seedBlock(j);
      // A block whose status has no unknowns gets the same first number as the block after it.
      counter += static_cast<size_t>(b.unknownCount[b.status[j]]);
    }
  }
  return counter;
}

void UnknownSet::applyStatusChanges(const std::vector<std::vector<int>>& statusLists) {
  int64_t shift = 0;
  for (const IndexRange& r : ranges) {
    UnknownBlock& b = blocks[r.kind];
    // The list must reach r.last and hold valid statuses, as they index the unknown counts
    // unchecked.
    const std::vector<int>& fresh = statusLists[r.kind];
    const int* old = b.status.data();
    const int* cnt = b.unknownCount.data();
    const size_t n = r.last - r.first;
    prefixShift_.resize(n + 1);
    int64_t* q = prefixShift_.data();
    q[0] = shift;
    for (size_t i = 0; i < n; ++i) {
      const size_t j = r.first + i;
      // q[i] is the sum of the changes before block i, leaving out its own. If statuses 0 and 1
      // have 2 and 3 unknowns and only the first block goes from 0 to 1, q is 0, 1, 1: that block
      // keeps its first number and the next moves from 2 to 3.
      q[i + 1] = q[i] + cnt[fresh[j]] - cnt[old[j]];
    }
    // Carried into the next range, whose numbers follow on from this one.
    shift = q[n];
    // A status change early in the range moves every later block: the shift
    // walks only the few seeded slots of each block, not its whole row.
    b.seededSlots(slotStart_, slots_);
    const int* at = slots_.data();
    const int* start = slotStart_.data();
    // A shift touches a few slots of every later row, and each slot's
    // derivative entry elsewhere: rows a stride apart that no hardware stream
    // follows. The slots of a row some way ahead are requested here, and the
    // entries of a nearer row, whose slots arrived by now.
    constexpr size_t kSlotsAhead = 16, kEntriesAhead = 8;
    // old points into b.status, which the loop overwrites row by row. Rows from j onwards still
    // show their old status, which is what their seeded slots match.
    auto slotsOf = [&](size_t j) { return std::pair(at + start[old[j]], at + start[old[j] + 1]); };
    for (size_t i = 0; i < n; ++i) {
      const size_t j = r.first + i;
      if (i + kSlotsAhead < n && q[i + kSlotsAhead] != 0) {
        const ADScalar* row = &b.values[(j + kSlotsAhead) * static_cast<size_t>(b.width)];
        const auto [p, e] = slotsOf(j + kSlotsAhead);
        for (const int* s = p; s != e; s += 2) __builtin_prefetch(&row[s[0]]);
      }
      if (i + kEntriesAhead < n && q[i + kEntriesAhead] != 0) {
        const ADScalar* row = &b.values[(j + kEntriesAhead) * static_cast<size_t>(b.width)];
        const auto [p, e] = slotsOf(j + kEntriesAhead);
        for (const int* s = p; s != e; s += 2) __builtin_prefetch(row[s[0]].derivs.begin, 1);
      }
      if (fresh[j] == old[j]) {
        if (q[i] != 0) b.shiftNumbering(j, q[i], at + start[old[j]], at + start[old[j] + 1]);
      } else {
        b.firstUnknown[j] = static_cast<size_t>(static_cast<int64_t>(b.firstUnknown[j]) + q[i]);
        b.status[j] = fresh[j];
        // Another status selects other variables, so the whole row is seeded anew, after its first
        // unknown and status are set.
        b.seedBlock(j);
      }
    }
  }
}
