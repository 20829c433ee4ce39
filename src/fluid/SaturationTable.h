#pragma once
// Two-phase rock-fluid table: saturation of the tabulated phase (water or
// gas), its relative permeability, the oil relative permeability and the
// capillary pressure (oil pressure minus the tabulated phase's pressure).
#include <vector>

#include "core/ADScalar.h"

class SaturationTable {
 public:
  SaturationTable() = default;

  void resize(int n);
  // Rows of four (saturation, kr of the tabulated phase, kr of oil, Pc); a
  // trailing incomplete row is ignored; end points follow from the rows.
  void fill(const std::vector<double>& values);
  // Corey rows for the current row count.
  void setCorey(double phaseExponent, double oilExponent, double criticalSat, double residualOil, double krOilMax);

  // Linear in the saturation between rows, the end rows' values (constant)
  // outside; a saturation on a row is the right end of the segment below it.
  void relativePermeabilities(const ADScalar& S, ADScalar& krTabulated, ADScalar& krOilOut) const;
  // Segment of S in the rows (as bracketAscending), for the lookups below
  // that share it; slopeTabulated and slopeOil, when given, receive d kr / dS.
  int bracket(double S) const;
  // The same, the segment hint (the last answer) tried first and updated.
  int bracket(double S, int& hint) const;
  void relativePermeabilitiesAt(int k, const ADScalar& S, ADScalar& krTabulated, ADScalar& krOilOut,
                                double* slopeTabulated = nullptr, double* slopeOil = nullptr) const;
  void capillaryPressureAt(int k, const ADScalar& S, ADScalar& pc) const;
  // Slopes of the three columns over each segment, so that a lookup does
  // not divide; for a copy whose rows stay as they are (a fluid's).
  void computeSlopes();
  void relativePermeabilities(const double* S, double* krTabulated, double* krOilOut) const;
  void lookup(const ADScalar& S, ADScalar& pc) const;
  // Strictly ascending saturations, as the lookups' binary search needs.
  bool saturationsAscend() const;

  double krOilEnd = 0.0;
  double oilResidual = 0.0;
  double criticalSaturation = 0.0;
  double coreyExponent = 0.0;
  double coreyOilExponent = 0.0;
  std::vector<double> krOil;
  std::vector<double> krPhase;
  std::vector<double> saturation;
  std::vector<double> capillaryPressure;
  int rowCount = 0;

 private:
  void columnAt(const std::vector<double>& ys, const std::vector<double>& slopes, int k, const ADScalar& S,
                ADScalar& out, double* slope) const;
  std::vector<double> krPhaseSlope, krOilSlope, capillarySlope;  // empty until computeSlopes
};
