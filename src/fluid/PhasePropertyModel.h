#pragma once
// Per-phase property model. A Fluid owns a list of models and picks, per phase
// and per property, the one that answers through its index maps. Operations on
// a cell state read and write the cell's property row (ADScalar entries laid
// out by the PropertyLayout); operations ending in At take plain values.
// Every operation that is not pure does nothing by default.
#include <vector>

#include "core/ADScalar.h"

class PhasePropertyModel {
 public:
  PhasePropertyModel() = default;
  PhasePropertyModel(const PhasePropertyModel&) = default;
  PhasePropertyModel& operator=(const PhasePropertyModel&) = default;
  virtual ~PhasePropertyModel() = default;

  // x: mole fractions, phase-major with the row's component stride; extra: the
  // phase molar densities.
  virtual void viscosityAt(double, double, const std::vector<double>&, const std::vector<double>&, int, double*) {}
  virtual void viscosityOf(const ADScalar*, int, double*) {}
  virtual void viscosity(const ADScalar*, int, ADScalar*) {}
  virtual double densityAt(double, double, const std::vector<double>&, int, double*) { return 0.0; }
  // Molar density into DENSITY (the table models also set MASS_DENSITY); with
  // a fugacity array, then the phase's fugacities with the given column map.
  virtual void density(ADScalar* state, int phase, ADScalar* fugacities, const std::vector<int>* columns) = 0;
  virtual void enthalpy(ADScalar*, int, const std::vector<int>*) {}
  // Plain molar density, stored in out and returned.
  virtual double molarDensity(const ADScalar* state, int phase, double* out) = 0;
  virtual void massDensity(ADScalar*, int) {}
  // One value per component; 0 on success, -1 on failure. columns, when given,
  // places the derivatives at the unknowns of an implicit-function solve.
  virtual int fugacity(const ADScalar* x, const ADScalar* P, const ADScalar* T, int phase, ADScalar* out,
                       const std::vector<int>* columns) = 0;
  // The fugacities' values alone (lists cleared); by default from fugacity.
  virtual int fugacityValues(const ADScalar* x, const ADScalar* P, const ADScalar* T, int phase, ADScalar* out) {
    return fugacity(x, P, T, phase, out, nullptr);
  }
  // Linear forms of density and enthalpy; no model fills them yet.
  virtual void densityCoefficients(std::vector<double>&, int) {}
  virtual void enthalpyCoefficients(std::vector<double>&, int) {}
  // Fraction of a component in oil saturated at pressure P.
  virtual void saturatedComposition(const ADScalar*, int, ADScalar*) {}
  virtual void saturatedCompositionAt(double, int, double*) {}
  virtual void kValues(double, double, double*) {}
  virtual void kValuesWithDerivatives(const ADScalar*, const ADScalar*, int) {}
  // Grid pressure at which the dissolved ratio equals value; -1 without a grid.
  virtual double saturationPressure(double) { return -1.0; }
  // Resamples the tables on an ascending grid of count points; one surface
  // density per phase.
  virtual void setPressureGrid(int, const double*, const double*) {}
  // Results in order: steam density, viscosity, enthalpy, water density,
  // viscosity, enthalpy, saturation temperature; only the requested group is written.
  virtual void steamProperties(ADScalar*, ADScalar*, ADScalar*, ADScalar*, ADScalar*, ADScalar*, ADScalar*, ADScalar*,
                               int) {}
};
