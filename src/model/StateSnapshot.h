#pragma once
// Statuses and variable values (no derivatives) of every block kind of an
// UnknownSet: the step-start copy and the previous sequential pass.
#include <vector>

#include "core/DenseBlockBuffer.h"

class UnknownBlock;
class UnknownSet;

void saveFrom(DenseBlockBuffer& buffer, const UnknownBlock& block);
void restoreTo(const DenseBlockBuffer& buffer, UnknownBlock& block);

class StateSnapshot {
 public:
  // One buffer per block kind shaped like the set's blocks.
  void allocate(const UnknownSet& set);
  void save(const UnknownSet& set);
  // Copies back, then renumbers the set.
  void restore(UnknownSet& set) const;

  std::vector<DenseBlockBuffer> buffers;
};
