/*
 * Copies a module's block and link index maps to and from caller arrays, which must hold
 * blockCount and linkIndexMap.size() entries.
 */
#include "model/SolverModule.h"

#include <algorithm>

SolverModule::SolverModule(int blocks, int links, const std::vector<int>& idx)
    : SystemModule(blocks, links), indices(idx), indexCount(static_cast<int>(idx.size())) {
  // The trailing parentheses start the map at zeros.
  if (blockCount >= 1) blockIndexMap = new int[static_cast<size_t>(blockCount)]();
}

void SolverModule::copyIndicesOut(int* blocks, int* links) const {
  if (blockIndexMap) std::copy_n(blockIndexMap, blockCount, blocks);
  std::copy(linkIndexMap.begin(), linkIndexMap.end(), links);
}

void SolverModule::copyIndicesIn(const int* blocks, const int* links) {
  if (blockIndexMap) std::copy_n(blocks, blockCount, blockIndexMap);
  std::copy_n(links, linkIndexMap.size(), linkIndexMap.begin());
}
