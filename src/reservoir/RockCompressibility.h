#pragma once
// Rock parameters of "ROCK": pore volume = factor * poreVolumeMultiplier *
// (1 + compressibility * (p - refPressure)); rock energy = (T - refTemperature) * heatCapacity.
struct RockCompressibility {
  double refPressure = 1.0132;
  double compressibility = 1.0;
  double refTemperature = 1.0;
  double heatCapacity = 0.0;
  double poreVolumeMultiplier = 1.0;
};
