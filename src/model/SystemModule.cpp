/*
 * Records where a module's blocks and links start in the coupled system and reserves its stretch
 * of the value numbering.
 */
#include "model/SystemModule.h"

#include <cstddef>

SystemModule::SystemModule(int blocks, int links)
    : blockCount(blocks), linkCount(links), linkIndexMap(links > 0 ? static_cast<size_t>(links) : 0, 0) {}

SystemModule::~SystemModule() { delete[] blockIndexMap; }

void SystemModule::init(int block0, int link0, UnknownSet* set, StateSnapshot* saved, NonlinearFormulation* f) {
  firstBlock = block0;
  firstLink = link0;
  unknowns = set;
  savedValues = saved;
  formulation = f;
}

int SystemModule::assignUnknownOffsets(int& counter) {
  // The per-block and per-link sizes must be set by now: 2 links of 3 values and 10 blocks of 4
  // give 46, so a counter of 100 becomes 146.
  valueCount = valuesPerLink * linkCount + blockCount * valuesPerBlock;
  primaryCount = valuesPerLink * linkCount + blockCount * primaryPerBlock;
  const int old = counter;
  firstUnknown = counter;
  counter += valueCount;
  return old;
}
