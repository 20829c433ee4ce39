#pragma once
// One control of a well: what it holds the well to (a BHP or a rate), the
// constraint checked while it is in force, and the injection stream. The
// control list of a well ends with the shut control (type -1).
#include <vector>

#include "core/ADScalar.h"

// WellControlType: -1 shut, 0 BHP, 1 GRAT, 2 ORAT, 3 WRAT, 4 LRAT, 5 RESV.
enum WellControlType { kShutControl = -1, kBhpControl = 0, kGasRate = 1, kOilRate = 2, kWaterRate = 3,
                       kLiquidRate = 4, kReservoirRate = 5 };

// Name of a control type 0 .. 5, as the switch reports print it.
const char* controlTypeName(int type);

struct WellControl {
  int type = kShutControl;
  int secondaryType = -1;  // 0 a BHP constraint, 1 .. 5 a rate constraint, -1 none
  ADScalar rateTarget;     // target of a rate control, limit of a rate constraint; injectors negative
  ADScalar bhp;            // target of a BHP control, limit of the others
  double injectionTemperature = 0.0;
  std::vector<double> injectionComposition;  // one mole fraction per component

  // Steam stream (WINJTEMP) and heater (HEATER), copied from the well input.
  double steamQuality = -1.0;
  double steamTemperature = -1.0;
  double steamPressure = -1.0;
  double steamEnthalpy = 0.0;
  bool steamGiven = false;
  bool heaterOn = false;
  double heaterCoefficient = 0.0;
  double heaterSetPoint = 0.0;
};
