#include "model/StateSnapshot.h"

#include <algorithm>

#include "model/UnknownSet.h"

void saveFrom(DenseBlockBuffer& buffer, const UnknownBlock& block) {
  const int64_t rows = std::min<int64_t>(buffer.rows, static_cast<int64_t>(block.blockCount));
  for (int64_t j = 0; j < rows; ++j) buffer.ints[j] = block.status[static_cast<size_t>(j)];
  const int64_t m = std::min<int64_t>(static_cast<int64_t>(buffer.rows) * buffer.cols,
                                      static_cast<int64_t>(block.values.size()));
  for (int64_t i = 0; i < m; ++i) buffer.values[i] = block.values[static_cast<size_t>(i)].val;
}

void restoreTo(const DenseBlockBuffer& buffer, UnknownBlock& block) {
  const int64_t rows = std::min<int64_t>(buffer.rows, static_cast<int64_t>(block.blockCount));
  for (int64_t j = 0; j < rows; ++j) block.status[static_cast<size_t>(j)] = buffer.ints[j];
  const int64_t m = std::min<int64_t>(static_cast<int64_t>(buffer.rows) * buffer.cols,
                                      static_cast<int64_t>(block.values.size()));
  for (int64_t i = 0; i < m; ++i) block.values[static_cast<size_t>(i)].val = buffer.values[i];
}

void StateSnapshot::allocate(const UnknownSet& set) {
  std::vector<BlockShape> kinds;
  for (const UnknownBlock& b : set.blocks) kinds.push_back({static_cast<int>(b.blockCount), b.width});
  allocateBlockBuffers(buffers, kinds);
}

void StateSnapshot::save(const UnknownSet& set) {
  for (size_t k = 0; k < buffers.size() && k < set.blocks.size(); ++k) saveFrom(buffers[k], set.blocks[k]);
}

void StateSnapshot::restore(UnknownSet& set) const {
  for (size_t k = 0; k < buffers.size() && k < set.blocks.size(); ++k) restoreTo(buffers[k], set.blocks[k]);
  set.renumber();
}
