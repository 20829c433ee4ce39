#pragma once
// Per-phase PVT record: the input table (columns 0-3), the columns resampled
// on the common pressure grid (4-7) and the named constants of the phase.
#include <string>
#include <vector>

class PVTPhase {
 public:
  PVTPhase();
  PVTPhase(const PVTPhase&) = default;
  PVTPhase& operator=(const PVTPhase&) = default;
  virtual ~PVTPhase() = default;

  // Stores a table given as one flat list: "PVTW", "PVDO", "PVDG", "PVTO",
  // "PVTG"; any other name stores nothing. A trailing incomplete row is ignored.
  virtual void setTable(const std::vector<double>& values, const std::string& name);
  // Exact name match; an unknown name changes nothing.
  virtual void setConstant(const std::string& name, double value);

  void copyConstants(const PVTPhase& source);
  void resizeTable(int n);

  std::vector<std::vector<double>> columns;  // 8 columns
  int rowCount = 0;
  int gridCount = 0;
  double compressibility = 0.0;
  double viscosibility = 0.0;
  double surfaceDensity = 0.0;
  double molarWeight = 0.0;
  double heatConstant = 0.0;
  double viscosityReference = 0.0;
  double pressureReference = 0.0;
  double temperatureReference = 0.0;
  double referenceVolumeFactor = 0.0;
  int tableKind = -1;  // -1 none, 0 water formula, 1 dead table, 2 live table
  double linearDensity = 0.0;
};
