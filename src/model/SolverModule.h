#pragma once
// A module that is also solved as a block of its own (wells, geomechanics):
// maps from its equations and unknowns to the global system.
#include <vector>

#include "model/SystemModule.h"

class SolverModule : public SystemModule {
 public:
  SolverModule(int blockCount, int linkCount, const std::vector<int>& indices);

  virtual void hook7() {}
  void copyIndicesOut(int* blocks, int* links) const;
  void copyIndicesIn(const int* blocks, const int* links);

  std::vector<int> indices;
  int indexCount = 0;
  std::vector<double> couplingA, couplingB, couplingC;
};
