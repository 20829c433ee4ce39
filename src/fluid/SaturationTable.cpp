#include "fluid/SaturationTable.h"

#include <cmath>

#include "fluid/TableInterpolation.h"

void SaturationTable::resize(int n) {
  rowCount = n < 0 ? 0 : n;
  krOil.resize(rowCount, 0.0);
  krPhase.resize(rowCount, 0.0);
  saturation.resize(rowCount, 0.0);
  capillaryPressure.resize(rowCount, 0.0);
}

void SaturationTable::fill(const std::vector<double>& values) {
  const int n = static_cast<int>(values.size() / 4);
  resize(n);
  bool residualFound = false;
  for (int r = 0; r < n; ++r) {
    const double* row = &values[4 * r];
    saturation[r] = row[0];
    krPhase[r] = row[1];
    krOil[r] = row[2];
    capillaryPressure[r] = row[3];
    if (row[1] <= 0.0) {  // the last immobile row decides
      krOilEnd = row[2];
      criticalSaturation = row[0];
    }
    if (!residualFound && row[2] == 0.0) {
      oilResidual = 1.0 - row[0];
      residualFound = true;
    }
  }
}

void SaturationTable::setCorey(double a, double b, double sc, double sor, double k) {
  coreyExponent = a;
  coreyOilExponent = b;
  criticalSaturation = sc;
  oilResidual = sor;
  krOilEnd = k;
  if (rowCount < 1) return;
  saturation[0] = sc;
  krPhase[0] = 0.0;
  krOil[0] = k;
  const double span = 1.0 - sc - sor;
  const double step = rowCount > 1 ? span / (rowCount - 1) : 0.0;
  for (int r = 1; r < rowCount; ++r) {
    saturation[r] = saturation[r - 1] + step;
    const double s = (saturation[r] - sc) / span;
    krPhase[r] = std::pow(s + 1e-10, a);
    krOil[r] = k * std::pow(1.0 - s + 1e-10, b);
  }
}

void SaturationTable::relativePermeabilities(const ADScalar& S, ADScalar& krTabulated, ADScalar& krOilOut) const {
  const int k = bracketAscending(saturation.data(), rowCount, S.val);
  interpolateBracketedAD(saturation, krPhase, k, S, krTabulated);
  interpolateBracketedAD(saturation, krOil, k, S, krOilOut);
}

void SaturationTable::relativePermeabilities(const double* S, double* krTabulated, double* krOilOut) const {
  const int k = bracketAscending(saturation.data(), rowCount, *S);
  *krTabulated = interpolateBracketed(saturation, krPhase, k, *S);
  *krOilOut = interpolateBracketed(saturation, krOil, k, *S);
}

void SaturationTable::lookup(const ADScalar& S, ADScalar& pc) const {
  interpolateColumnsAD(saturation, capillaryPressure, S, pc);
}

bool SaturationTable::saturationsAscend() const {
  for (size_t i = 1; i < saturation.size(); ++i)
    if (!(saturation[i] > saturation[i - 1])) return false;
  return true;
}
