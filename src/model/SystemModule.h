#pragma once
// Common base of the modules of a model's coupled system: the reservoir, each
// well and the geomechanics solver, each owning a contiguous value range.
#include <vector>

#include "model/NewtonChangeTracker.h"

class NonlinearFormulation;
class StateSnapshot;
struct StatusTable;
class UnknownSet;

class SystemModule {
 public:
  SystemModule() = default;
  SystemModule(int blockCount, int linkCount);
  virtual ~SystemModule();
  SystemModule(const SystemModule&) = delete;
  SystemModule& operator=(const SystemModule&) = delete;

  virtual void init(int firstBlock, int firstLink, UnknownSet* unknowns, StateSnapshot* savedValues,
                    NonlinearFormulation* formulation);
  // -1 on failure, 1 when the unknown layout changed, else 0.
  virtual int applyNewtonUpdate(const double* solution) = 0;
  // Gives the module the value range starting at counter; returns the old counter.
  virtual int assignUnknownOffsets(int& counter);
  virtual void hook4() {}
  virtual void hook5() {}
  virtual void hook6() {}

  const StatusTable* statusTable = nullptr;
  NonlinearFormulation* formulation = nullptr;
  UnknownSet* unknowns = nullptr;
  StateSnapshot* savedValues = nullptr;
  int blockCount = 0;
  int linkCount = 0;
  int firstBlock = 0;
  int firstLink = 0;
  int primaryPerBlock = 0;
  int valuesPerBlock = 0;
  int valuesPerLink = 0;
  int primaryCount = 0;
  int valueCount = 0;
  int firstUnknown = -1;
  int* blockIndexMap = nullptr;  // only SolverModule allocates it
  std::vector<int> linkIndexMap;
  NewtonChangeTracker changeTracker;  // fed by the module's Newton update
};
