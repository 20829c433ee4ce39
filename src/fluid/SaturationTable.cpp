/*
 * Builds a two-phase table from given rows or from Corey curves and reads its columns along
 * straight lines. A lookup finds the segment of the saturation once, then evaluates each column on
 * it, so the columns share one search. Slopes stored by computeSlopes replace the division in the
 * lookups with derivatives. Changing the rows does not refresh them, so computeSlopes has to run
 * again after any change.
 */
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
    // Rows (0.2, 0, 0.8) and (0.3, 0, 0.7) leave a critical saturation of 0.3 and an oil end point
    // of 0.7.
    if (row[1] <= 0.0) {  // the last immobile row decides
      krOilEnd = row[2];
      criticalSaturation = row[0];
    }
    // Only the first row with exactly zero oil permeability counts: at saturation 0.8 the residual
    // oil is 0.2. Without such a row the former value stays.
    if (!residualFound && row[2] == 0.0) {
      oilResidual = 1.0 - row[0];
      residualFound = true;
    }
  }
}

// The end points are stored even when there are no rows. The rows run evenly from sc to 1 - sor:
// with both 0.2 and five rows the step is 0.15.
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
    // The 1e-10 keeps the base positive when rounding takes 1 - s just below zero, where a
    // fractional power would be NaN.
    krPhase[r] = std::pow(s + 1e-10, a);
    krOil[r] = k * std::pow(1.0 - s + 1e-10, b);
  }
}

void SaturationTable::relativePermeabilities(const ADScalar& S, ADScalar& krTabulated, ADScalar& krOilOut) const {
  relativePermeabilitiesAt(bracket(S.val), S, krTabulated, krOilOut);
}

int SaturationTable::bracket(double S) const { return bracketAscending(saturation.data(), rowCount, S); }

int SaturationTable::bracket(double S, int& hint) const {
  return bracketAscendingFrom(saturation.data(), rowCount, S, hint);
}

void SaturationTable::columnAt(const std::vector<double>& ys, const std::vector<double>& slopes, int k,
                               const ADScalar& S, ADScalar& out, double* slope) const {
  const int n = static_cast<int>(saturation.size());
  const bool inside = k >= 0 && k < n - 1;
  // Stored slopes number one fewer than the rows; any other length means dividing on the spot.
  if (slopes.size() + 1 == saturation.size()) {
    interpolateSlopedAD(saturation.data(), ys.data(), slopes.data(), n, k, S, out);
    if (slope) *slope = inside ? slopes[k] : 0.0;
  } else {
    interpolateBracketedAD(saturation, ys, k, S, out);
    if (slope) *slope = inside ? (ys[k + 1] - ys[k]) / (saturation[k + 1] - saturation[k]) : 0.0;
  }
}

void SaturationTable::relativePermeabilitiesAt(int k, const ADScalar& S, ADScalar& krTabulated, ADScalar& krOilOut,
                                               double* slopeTabulated, double* slopeOil) const {
  columnAt(krPhase, krPhaseSlope, k, S, krTabulated, slopeTabulated);
  columnAt(krOil, krOilSlope, k, S, krOilOut, slopeOil);
}

void SaturationTable::capillaryPressureAt(int k, const ADScalar& S, ADScalar& pc) const {
  if (saturation.size() != capillaryPressure.size()) pvtColumnMismatch();
  columnAt(capillaryPressure, capillarySlope, k, S, pc, nullptr);
}

void SaturationTable::computeSlopes() {
  segmentSlopes(saturation, krPhase, krPhaseSlope);
  segmentSlopes(saturation, krOil, krOilSlope);
  segmentSlopes(saturation, capillaryPressure, capillarySlope);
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
  // The negated test also rejects a NaN next to another row.
  for (size_t i = 1; i < saturation.size(); ++i)
    if (!(saturation[i] > saturation[i - 1])) return false;
  return true;
}
