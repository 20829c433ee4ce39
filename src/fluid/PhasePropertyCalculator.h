#pragma once
// Phase properties from correlations instead of the equation of state: the
// deck's viscosity tables and MOLDENCMG data, water and steam correlations on
// the built-in saturated-steam table, K-values and fugacities from the deck's
// K-value tables. One object per fluid; it copies the tables it reads when it
// is built, so a later input section does not reach it. Every table is looked
// up with bracket(), once per axis and call. Results are assembled from
// partial derivatives taken as plain numbers; the few intermediate AD values
// are members, so that no call allocates once their buffers have grown.
// Operations on a cell read PRES, TEMP and XCP of the property row and write
// its DENSITY, MASS_DENSITY and ENTHALPY slots; the density of a phase must be
// current before its viscosity (the gas correlation reads it), and the
// K-values with derivatives before the fugacities. Not re-entrant.
#include <vector>

#include "core/ADVector.h"
#include "fluid/PhasePropertyModel.h"
#include "input/FluidInputData.h"

class CubicEos;

class PhasePropertyCalculator : public PhasePropertyModel {
 public:
  explicit PhasePropertyCalculator(CubicEos* eos);
  ~PhasePropertyCalculator() override = default;

  // The plain-value operations have no correlation form: each one ends the
  // run with its line on standard output.
  void viscosityAt(double pressure, double temperature, const std::vector<double>& x,
                   const std::vector<double>& extra, int phase, double* out) override;
  void viscosityOf(const ADScalar* cell, int phase, double* out) override;
  double densityAt(double pressure, double temperature, const std::vector<double>& x, int phase,
                   double* out) override;

  // Oil and water phases: OILVISC, ln mu mixed by mole fraction; gas phase:
  // GASVISCCMG, else GASVISC or the LBC correlation, plus the steam term.
  void viscosity(const ADScalar* state, int phase, ADScalar* out) override;
  // MOLDENCMG for every phase but gas when given, else the water correlation
  // for the water phase; then MASS_DENSITY.
  void density(ADScalar* state, int phase, ADScalar* fugacities, const std::vector<int>* columns) override;
  double molarDensity(const ADScalar* state, int phase, double* out) override;
  // MASS_DENSITY := DENSITY * sum x_i Mw_i.
  void massDensity(ADScalar* state, int phase) override;
  // Oil: liquid heating from the reference temperature; gas: heating, boiling
  // and ideal-gas heating per component, steam for the water component;
  // water: the saturated liquid.
  void enthalpy(ADScalar* state, int phase, const std::vector<int>* columns) override;
  // f_i = x_i / K_i with the K-values of the last kValuesWithDerivatives call
  // (1 for the oil phase). Without K-value tables the run ends.
  int fugacity(const ADScalar* x, const ADScalar* P, const ADScalar* T, int phase, ADScalar* out,
               const std::vector<int>* columns) override;
  // (np - 1) * nc K-values at (P, T): linear in 1/P, then ln K linear in 1/T.
  void kValues(double pressure, double temperature, double* out) override;
  void kValuesWithDerivatives(const ADScalar* pressure, const ADScalar* temperature, int) override;
  // Results: steam density, viscosity, enthalpy, water density, viscosity,
  // enthalpy, saturation temperature. Group 0 all six properties, 1 the
  // enthalpies, 2 densities and viscosities, -1 the saturation temperature.
  void steamProperties(ADScalar* state, ADScalar* steamDensity, ADScalar* steamViscosity, ADScalar* steamEnthalpy,
                       ADScalar* waterDensity, ADScalar* waterViscosity, ADScalar* waterEnthalpy,
                       ADScalar* saturationTemperature, int group) override;

  // Rows lo and hi around v on an ascending axis: (0, 0) at or below the
  // first value, (n-1, n-1) at or above the last (constant extrapolation),
  // otherwise (k-1, k) with a[k] the first value not below v.
  static void bracket(const std::vector<double>& axis, double v, int& lo, int& hi);

  // Correlations of single phases (P in bar, T in K).
  void waterViscosity(const ADScalar& T, ADScalar& out);
  void steamViscosity(const ADScalar& T, ADScalar& out);
  // Compressed liquid from the saturation line and the pure-water compressibility.
  void waterDensity(const ADScalar& P, const ADScalar& T, ADScalar& out);
  double waterDensityValue(double P, double T) const;
  // Saturated vapour density times T_sat(P) / T.
  void steamDensity(const ADScalar& P, const ADScalar& T, ADScalar& out);
  double steamDensityValue(double P, double T) const;
  void waterEnthalpy(const ADScalar& T, ADScalar& out);
  // h_v,sat(P) + 34.69768632 (T - T_sat(P)).
  void steamEnthalpy(const ADScalar& P, const ADScalar& T, ADScalar& out);
  void saturationTemperature(const ADScalar& P, ADScalar& out);
  // LBC over the components before the water component; reads DENSITY.
  void gasViscosityLbc(const ADScalar* state, int phase, ADScalar& out);
  void moldenDensity(const ADScalar* state, int phase, ADScalar& out);

  // The eight per-component correlation vectors of the fluid input; MOLDENCMG
  // fills the reference molar densities and the compressibilities.
  struct CorrelationVectors {
    std::vector<double> data1, data2, moldenCompressibilities, data3, data4, data5, moldenDensities, data6;
  };

  int nc;
  int np;
  CubicEos* eos;  // the fluid's, not owned
  std::vector<double> oilViscosityTemperatures, gasViscosityTemperatures, waterViscosityTemperatures;
  std::vector<std::vector<double>> oilViscosityRows, gasViscosityRows, waterViscosityRows;
  bool gasViscosityCmg = false;
  CorrelationVectors correlations;
  PhaseCorrelationData gasDensityTable;
  ADVector tableKValues;  // (np - 1) * nc entries in table order; np * nc zeros with tables
  int waterComponent;     // the last component, steam in the gas-phase formulas
  int nonWaterCount;
  bool kValueTablesGiven = false;
  std::vector<double> kvTemperatures, kvPressures;
  std::vector<std::vector<std::vector<double>>> kvTable;  // [pressure][temperature][entry]

 private:
  // The K-value interpolation of entry j with its partial derivatives with
  // respect to 1/P and 1/T; the brackets and factors come from locateKValues.
  struct KValueBracket {
    int plo, phi, tlo, thi;
    double invP, invT, invPhi, invThi;           // 1/P, 1/T and at the upper nodes
    double pressureFactor, temperatureFactor;  // 1 / (1/lo - 1/hi) along each axis
  };
  KValueBracket locateKValues(double pressure, double temperature) const;
  double interpolateKValue(const KValueBracket& b, int j, double* dInvP, double* dInvT) const;
  // MOLDENCMG molar density and its partials: dP, d/dx_i into componentWork_.
  double moldenValue(const ADScalar* state, int phase, double* dP);
  [[noreturn]] void noDensityCorrelation(int phase) const;

  ADScalar viscositySum_, inverseT_, steamTerm_, lbcPart_;
  std::vector<double> componentWork_;  // per-component partials of the last correlation
};
