#pragma once
// Process-wide output choice and file names; created on first use.
#include <string>

struct OutputSettings {
  int format = 0;  // 0 "ASCII", 1 "HDF5", 2 "NO"
  bool withMaxRhs = false;  // OUTPUT word "WITH_MAX_RHS"
  bool wells = false;       // OUTPUT word "WELLS": one report file per well
  bool co2 = false;         // OUTPUT word "CO2"
  std::string ratesFileName;
  std::string varsFileName;
  std::string fipsFileName;
  std::string hdf5FileName;
};

OutputSettings& getOutputSettings();
