#pragma once
// The state of a model as AD rows, one row per block, and the global
// numbering of the unknowns that the blocks' statuses select.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/ADVector.h"
#include "model/StatusTable.h"

class UnknownBlock {
 public:
  // More blocks: the per-block arrays grow (the caller sets them before the
  // next numbering) and the values keep what they held. Fewer: storage kept.
  void resize(size_t n);
  // Moves the first unknown of block j, and its unit derivatives, by shift;
  // [slots, slotsEnd) are the (slot, place) pairs of its status (seededSlots).
  void shiftNumbering(size_t j, int64_t shift, const int* slots, const int* slotsEnd);
  // Per status s, the slots k that hold an unknown and its place c, as pairs
  // (k, c) in slots[start[s] .. start[s + 1]), in slot order.
  void seededSlots(std::vector<int>& start, std::vector<int>& slots) const;
  // Seeds every variable of block j from its status and first unknown.
  void seedBlock(size_t j);
  int tableEntry(int status, int k) const { return table[static_cast<size_t>(status) * width + k]; }

  ADVector values;  // blockCount x width, row-major
  std::vector<int> status;
  std::vector<size_t> firstUnknown;
  size_t blockCount = 0;
  int statusCount = 0;
  int width = 0;
  std::vector<int> table;
  std::vector<int> unknownCount;
};

struct IndexRange {
  size_t kind;
  size_t first;
  size_t last;
};

class UnknownSet {
 public:
  void addBlockKind(const StatusTable& t);
  void resizeBlocks(const std::vector<size_t>& counts);
  void addRange(size_t kind, size_t first, size_t last);
  // Drops empty ranges, merges neighbours of one kind, takes the statuses,
  // sizes the process-wide index tables and numbers everything.
  void finalizeLayout(const std::vector<std::vector<int>>& blockStatuses);
  // Full numbering and seeding; returns the number of global unknowns.
  size_t renumber();
  // New statuses per kind; renumbers only blocks that changed or moved.
  void applyStatusChanges(const std::vector<std::vector<int>>& statusLists);

  std::vector<UnknownBlock> blocks;
  std::vector<IndexRange> ranges;
  bool layoutFinished = false;

 private:
  std::vector<int64_t> prefixShift_;
  std::vector<int> slotStart_, slots_;  // seededSlots of the kind being shifted
};

// Seeds x as global unknown g: one entry of block g / 4 with 1.0 at g mod 4.
void seedUnknown(ADScalar& x, int64_t g);
