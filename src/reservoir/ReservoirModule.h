#pragma once
// What the driver needs of a flow model's reservoir module.
#include "LinearSolvers/CellAdjacency.h"
#include "simulation/SystemModule.h"

class AimController;

class ReservoirModule : public SystemModule {
 public:
  using SystemModule::SystemModule;
  // Cell properties of cells 0 .. count - 1 from their current unknowns.
  virtual void updateProperties(AimController* controller, int count) = 0;

  // Neighbours of each cell, filled with the connections; the block linear
  // system keeps a reference to it.
  CellAdjacency cellAdjacency;
};
