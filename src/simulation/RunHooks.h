#pragma once
// Entry points of the grid, well and property subsystems that the driver
// calls. Each subsystem installs its functions here; an empty hook means the
// subsystem has nothing to do in this build (no wells, no grid processing).
#include <functional>
#include <memory>

class GlobalData;
class UnknownSet;
class Well;
class WellSpec;

struct RunHooks {
  // Active window: section 0's grid restored and processed again with the new ACTNUM.
  std::function<void(GlobalData&)> reprocessActiveGrid;
  // Mineral amounts after a converged step, for every cell in order.
  std::function<void(GlobalData&, UnknownSet&)> updateMinerals;
  // The mechanical data set takes the geomechanics input of the current section.
  std::function<void(GlobalData&)> updateGeomechanicalDataSet;
  // Restores the data set's connectivity and sets up its boundary conditions;
  // true when the deck gave the initial mechanical state.
  std::function<bool(GlobalData&)> prepareGeomechanicalInitialization;
  std::function<void(GlobalData&)> markGeomechanicsInitialized;
};

RunHooks& runHooks();
