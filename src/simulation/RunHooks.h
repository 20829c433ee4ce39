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
  // Mineral amounts after a converged step, for every cell in order.
  std::function<void(GlobalData&, UnknownSet&)> updateMinerals;
};

RunHooks& runHooks();
