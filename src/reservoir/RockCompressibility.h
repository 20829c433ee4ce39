#pragma once
// Rock parameters of "ROCK": pore volume = factor * poreVolumeMultiplier *
// (1 + compressibility * (p - refPressure)); rock energy = (T - refTemperature) * heatCapacity.
// Without ROCK the rock is rigid: a compressibility of 1 per pressure unit
// would multiply every pore volume by about the pressure.
struct RockCompressibility {
  double refPressure = 1.0132;
  double compressibility = 0.0;
  double refTemperature = 1.0;
  double heatCapacity = 0.0;
  double poreVolumeMultiplier = 1.0;
  bool given = false;  // set by ROCK
};
