#include "fluid/PVTPhase.h"

PVTPhase::PVTPhase() : columns(8) {}

void PVTPhase::copyConstants(const PVTPhase& source) {
  if (this != &source) *this = source;
}

void PVTPhase::resizeTable(int n) {
  rowCount = n < 0 ? 0 : n;
  for (int c = 0; c < 4; ++c) columns[c].resize(rowCount, 0.0);
}

void PVTPhase::setTable(const std::vector<double>& v, const std::string& name) {
  if (name == "PVTW") {
    if (v.size() < 5) return;  // nothing usable in a short record
    resizeTable(1);
    pressureReference = v[0];
    referenceVolumeFactor = v[1];
    compressibility = v[2];
    viscosityReference = v[3];
    viscosibility = v[4];
    columns[0][0] = v[0];
    columns[1][0] = 0.0;
    columns[2][0] = v[2];
    columns[3][0] = v[1];
    tableKind = 0;
  } else if (name == "PVDO" || name == "PVDG") {
    const int n = static_cast<int>(v.size() / 3);
    resizeTable(n);
    for (int r = 0; r < n; ++r) {
      columns[0][r] = v[3 * r];
      columns[1][r] = 0.0;
      columns[2][r] = v[3 * r + 2];
      columns[3][r] = v[3 * r + 1];
    }
    tableKind = 1;
  } else if (name == "PVTO" || name == "PVTG") {
    const bool oil = name == "PVTO";
    const int n = static_cast<int>(v.size() / 4);
    resizeTable(n);
    for (int r = 0; r < n; ++r) {
      const double* row = &v[4 * r];
      columns[0][r] = oil ? row[1] : row[0];
      columns[1][r] = oil ? row[0] : row[1];
      columns[2][r] = row[3];
      columns[3][r] = row[2];
    }
    tableKind = 2;
  }
}

void PVTPhase::setConstant(const std::string& name, double value) {
  if (name == "PressureReference") pressureReference = value;
  else if (name == "Compressibility") compressibility = value;
  else if (name == "SurfaceDensity") surfaceDensity = value;
  else if (name == "MolarWeight") molarWeight = value;
  else if (name == "TemperatureReference") temperatureReference = value;
  else if (name == "ViscosityReference") viscosityReference = value;
  else if (name == "LinearDensity") linearDensity = value;
  else if (name == "HeatConstant") heatConstant = value;
}
