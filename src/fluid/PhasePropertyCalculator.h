#pragma once
// Phase properties from correlations instead of the equation of state: the
// deck's viscosity tables and MOLDENCMG data, water and steam correlations on
// the built-in saturated-steam table, K-values and fugacities from the deck's
// K-value tables. One object per fluid; it copies the tables it reads when it
// is built, so a later input section does not reach it. Every table is looked
// up with bracket(); every intermediate value is a member, so that its
// derivative storage is reused from cell to cell.
#include <vector>

#include "core/ADVector.h"
#include "input/FluidInputData.h"

class CubicEos;

class PhasePropertyCalculator {
 public:
  explicit PhasePropertyCalculator(CubicEos* eos);
  virtual ~PhasePropertyCalculator() = default;

  // The plain-value operations have no correlation form: each one ends the
  // run with its line on standard output.
  virtual void viscosityAt(double pressure, double temperature, const std::vector<double>& x,
                           const std::vector<double>& extra, int phase, double* out);
  virtual void viscosityOf(const ADScalar* cell, int phase, double* out);
  virtual void densityAt(double pressure, double temperature, const std::vector<double>& x, int phase, double* out);

  // Rows lo and hi around v on an ascending axis: (0, 0) at or below the
  // first value, (n-1, n-1) at or above the last (constant extrapolation),
  // otherwise (k-1, k) with a[k] the first value not below v.
  static void bracket(const std::vector<double>& axis, double v, int& lo, int& hi);

  // The eight per-component correlation vectors of the fluid input; MOLDENCMG
  // fills the reference molar densities and the compressibilities.
  struct CorrelationVectors {
    std::vector<double> data1, data2, moldenCompressibilities, data3, data4, data5, moldenDensities, data6;
  };

  ADScalar temperaturePowers[4];  // T, T^2, T^3, T^4 of the enthalpy
  int nc;
  int np;
  CubicEos* eos;  // the fluid's, not owned
  std::vector<double> oilViscosityTemperatures, gasViscosityTemperatures, waterViscosityTemperatures;
  std::vector<std::vector<double>> oilViscosityRows, gasViscosityRows, waterViscosityRows;
  bool gasViscosityCmg = false;
  CorrelationVectors correlations;
  PhaseCorrelationData gasDensityTable;
  ADScalar work[16];
  ADVector tableKValues;  // (np - 1) * nc entries in table order; np * nc zeros with tables
  int waterComponent;     // the last component, steam in the gas-phase formulas
  int nonWaterCount;
  bool kValueTablesGiven = false;
  std::vector<double> kvTemperatures, kvPressures;
  std::vector<std::vector<std::vector<double>>> kvTable;  // [pressure][temperature][entry]
  ADScalar kValueWork[4];  // values at the bracketing temperatures, 1/P, 1/T
};
