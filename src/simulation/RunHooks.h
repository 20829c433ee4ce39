#pragma once
// Entry points of the grid, well and property subsystems that the driver
// calls. Each subsystem installs its functions here; an empty hook means the
// subsystem has nothing to do in this build (no wells, no grid processing).
#include <functional>
#include <memory>

class GlobalData;
class Well;
class WellSpec;

struct RunHooks {
  // Perforations, well indices and Well objects of the wells input in force.
  std::function<void(GlobalData&)> buildWellPerforations;
  // A new Well built from the merged well input (the caller owns it).
  std::function<std::unique_ptr<Well>(GlobalData&, const WellSpec&)> computeWellIndices;
  // New control records built from the well input, handed to the well, switched to the first.
  std::function<void(GlobalData&, Well&, const WellSpec&)> applyWellControls;
};

RunHooks& runHooks();
