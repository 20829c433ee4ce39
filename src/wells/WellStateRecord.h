#pragma once
// One well's state between time steps, for restoring a failed step: eight
// sequences, saved by the base well and its derived classes.
#include <vector>

struct WellStateRecord {
  std::vector<double> vPressures;       // BHP, then per perforation (single-node well)
  std::vector<double> vTemperatures;
  std::vector<double> vZ;               // overall compositions
  std::vector<double> vPhaseRates;      // per perforation, perforation-major
  std::vector<double> vPhaseRatesAtSC;  // well phase rates, then the energy rate
  std::vector<double> vAverageDensity;
  std::vector<int> vIntData;            // sign, surface flash status, control position and type, ...
  std::vector<double> vDoubleData;      // rate coefficients A and B, surface K-values, ...
};
