#pragma once
// The implicit level of every cell, as the adaptive-implicit controller
// chose it at the start of the step; the linear system orders and the
// reservoir module treats each cell by it.
#include <cstdint>
#include <vector>

#include "model/PropertyLayout.h"

class ImplicitLevels {
 public:
  virtual ~ImplicitLevels() = default;

  // Per cell, nPrimary flags over the primary unknowns of its current status:
  // 1 for an unknown its level keeps implicit; null where none is frozen.
  virtual const uint8_t* implicitVariableFlags(int nPrimary) = 0;

  // The full level F: the layout's count of component unknowns.
  static int fullLevel() { return propertyLayout().ncUnknowns; }

  std::vector<int> levels;  // implicit unknown count per cell
  bool faim = false;        // levels per component (FAIM)
};
