#pragma once
// Largest changes of one Newton update (pressure, saturation, phase fraction,
// phase and overall mole fractions) and the cells where they happened; a
// solve converges only when they stay within the NONLINEAR (reservoir) or
// FACILITY (wells) change limits.
#include <cstdint>

class ADScalar;

class NewtonChangeTracker {
 public:
  // Zeroes the cell count, the pressure sum and the five maxima.
  void reset();
  // One cell's changes between its row after the update and before it.
  void trackCell(const ADScalar* newRow, const ADScalar* oldRow, int cell);
  // True when the limits hold; each violation is logged at level 2.
  bool checkMaxChanges() const;
  // Stores the limits and switches tracking on when dp > 1e-12.
  void setLimits(double dp, double ds, double dx);

  bool enabled = false;
  int32_t cellCount = 0;
  double pressureSum = 0.0;
  double maxDp = 0.0;
  double maxDs = 0.0;
  double maxDx = 0.0;
  double maxDz = 0.0;
  double maxDv = 0.0;
  double dp_max = 0.0, ds_max = 0.0, dx_max = 0.0;
  int32_t dpCell = 0, dsCell = 0, dxCell = 0, dvCell = 0, dzCell = 0;
};
