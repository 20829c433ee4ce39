#pragma once
// Phase properties from the cubic equation of state of a CubicEos: Z-factor,
// molar and mass densities with volume shift, fugacities, Wilson K-values,
// Lohrenz-Bray-Clark viscosity and enthalpy from heat capacities. One object
// may serve every hydrocarbon phase; the phase picks the composition, the
// root (largest for the gas phase, smallest for a liquid) and the outputs.
//
// Calling order: the fluid computes the CubicEos coefficients at the cell's
// P and T first (with derivatives for the AD operations): B_i and A_ij are
// read as they stand. The AD kernels take every partial derivative as a
// number and apply the chain rule once per output over the union of the
// inputs' derivative blocks (DerivCombiner), so a call costs O(nc^2) flops
// plus one pass per output; the coefficients' dependence on P and T enters
// through the slopes the CubicEos keeps with its coefficient lists.
//
// The EOS object is the fluid's and is not owned. All work storage is sized
// by the component count when the model is built: nothing allocates per call
// once the derivative buffers have grown. Not re-entrant.
#include <vector>

// Bounds an overall mole fraction is clamped to before a flash.
inline constexpr double kOverallFractionLow = 1e-10, kOverallFractionHigh = 0.9999999999;

#include "core/ADVector.h"
#include "core/DerivCombiner.h"
#include "fluid/PhasePropertyModel.h"

class CubicEos;
struct PropertyLayout;

class CompositionalProperties : public PhasePropertyModel {
 public:
  explicit CompositionalProperties(CubicEos* eos);
  CompositionalProperties(const CompositionalProperties&) = delete;
  CompositionalProperties& operator=(const CompositionalProperties&) = delete;
  ~CompositionalProperties() override = default;

  // x phase-major with the row's component stride; extra: phase molar
  // densities. The pressure is not read.
  void viscosityAt(double pressure, double temperature, const std::vector<double>& x,
                   const std::vector<double>& extra, int phase, double* out) override;
  // From the row's TEMP, XCP and DENSITY values.
  void viscosityOf(const ADScalar* state, int phase, double* out) override;
  void viscosity(const ADScalar* state, int phase, ADScalar* out) override;
  double densityAt(double pressure, double temperature, const std::vector<double>& x, int phase,
                   double* out) override;
  // DENSITY and MASS_DENSITY of the phase with derivatives; with an array,
  // the phase's fugacities from the same evaluation.
  void density(ADScalar* state, int phase, ADScalar* fugacities, const std::vector<int>* columns) override;
  void enthalpy(ADScalar* state, int phase, const std::vector<int>* columns) override;
  double molarDensity(const ADScalar* state, int phase, double* out) override;
  // MASS_DENSITY := DENSITY * sum x_i Mw_i; DENSITY must be current.
  void massDensity(ADScalar* state, int phase) override;
  // f_i = x_i phi_i P; -1 (out untouched) without a root above the
  // co-volume. The temperature enters through the coefficients only.
  int fugacity(const ADScalar* x, const ADScalar* P, const ADScalar* T, int phase, ADScalar* out,
               const std::vector<int>* columns) override;
  // The same values without derivatives, whatever lists x carries: the
  // substitution iterations of the stability test.
  int fugacityValues(const ADScalar* x, const ADScalar* P, const ADScalar* T, int phase, ADScalar* out) override;
  // f_i and, row-major n x n, df_i/dx_j with the coefficients held as they
  // stand (P and T constant): the Newton system of a flash in compositions
  // alone, without derivative lists. The numbers are those of fugacity()
  // with unit lists on x. -1 (nothing written) without a root above B.
  int fugacityJacobian(const ADScalar* x, double pressure, int phase, double* f, double* dfdx);
  // Wilson's estimate for every component.
  void kValues(double pressure, double temperature, double* out) override;

  // Z of the composition's values into zFactor, mixtureA and mixtureB; 0, or
  // -1 with nothing stored when no root lies above the co-volume B.
  int solveEos(const ADScalar* x, bool liquid);
  // The same with derivatives of the fugacities, given an array, at pressure
  // P (zFactor gets the value alone: no caller reads a list of Z). columns (nc + 2 entries, the component columns
  // from entry 2 on) places the composition derivatives at those unknowns
  // instead of following the compositions' lists.
  int solveEosAD(const ADScalar* x, const ADScalar* P, bool liquid, ADScalar* fugacities,
                 const std::vector<int>* columns);
  // One component's enthalpy of vaporization at the row's temperature (Watson
  // form); 0 without derivatives at or above its critical temperature.
  void vaporizationEnthalpy(const ADScalar* state, int component, ADScalar* out);
  void viscosityAD(const ADScalar* state, int phase, ADScalar* out);
  void viscosityOfRow(const ADScalar* state, int phase, double* out);

  ADScalar zFactor;  // the root of the last successful evaluation, a value
  double mixtureA = 0.0, mixtureB = 0.0;
  ADVector workComposition;      // componentCount values copied by densityAt and viscosityAt
  ADVector idealGasEnthalpies;   // H^G_i of the last enthalpy evaluation (values)
  ADVector liquidEnthalpies;     // H^L_i of the last enthalpy evaluation (values)
  int componentCount = 0;
  ADScalar volumeShiftSum;       // sum c_i x_i of the last density, a value only
  CubicEos* eos = nullptr;       // the fluid's; not owned

 private:
  // psi_i = sum_j A_ij x_j, A, B; with slopes also their partial derivatives
  // with respect to the coefficient pressure and temperature.
  void mixture(const ADScalar* x, bool slopes);
  // Root choice on the current mixture; false when none lies above B. Sets
  // root_ and, with slopes, its partials zA_, zB_ with respect to A and B.
  bool chooseRoot(bool liquid, bool slopes = true);
  // f_i = x_i phi_i P of the current mixture and root, values only.
  void plainFugacities(const ADScalar* x, double pressure, ADScalar* fugacities) const;
  // The AD evaluation behind solveEosAD and density: inputs x_j (or columns),
  // coefficient P and T, explicit P and T (T may be null); rows of the
  // Z-factor and density partials are left in zRow_ and rhoRow_.
  int evaluateAD(const ADScalar* x, const ADScalar* P, const ADScalar* T, bool liquid, ADScalar* fugacities,
                 const std::vector<int>* columns);
  void noRoot() const;
  struct FugacityTerms {
    double h, q, hA, hB, qA, qB, cA, cB, G;
  };
  FugacityTerms fugacityTerms(double pressure) const;
  // f_i of the current mixture and root, its partials in x_j in row[0 .. n - 1]
  // and those of ln f_i in A and B.
  double compositionRow(const ADScalar* x, const FugacityTerms& t, int i, double* row, double& ai,
                        double& bbi) const;
  // Watson's enthalpy of vaporization of component i at T, and its T slope.
  double vaporization(int i, double T, double* dT) const;

  const PropertyLayout& layout;
  double referenceTemperature = 273.15;  // TEMR of the fluid input
  double a_ = 0.0, b_ = 0.0;  // A and B of the current mixture
  double root_ = 0.0, zA_ = 0.0, zB_ = 0.0;
  double aP_ = 0.0, aT_ = 0.0, bP_ = 0.0, bT_ = 0.0;  // slopes of A and B
  std::vector<double> psi_, psiP_, psiT_;               // per component
  std::vector<double> row_, zRow_, rhoRow_;             // one coefficient per combiner input
  std::vector<double> work_;                            // per component
  std::vector<double> xx_;                              // each x_j twice, side by side
  DerivCombiner combiner_;
};

// Real roots of Z^3 + c2 Z^2 + c1 Z + c0: 3 (trigonometric branch, in its
// order) or 1 (Cardano; -c2/3 when R is exactly 0).
int solveCubic(double c2, double c1, double c0, double* roots);
// The same with the partial derivatives of root k with respect to (c2, c1,
// c0) in slopes[3k .. 3k + 2], from the cubic at the root (0 at a double root).
int solveCubicAD(double c2, double c1, double c0, double* roots, double* slopes);
// result := x^n by binary exponentiation, with derivative factor n x^(n-1).
void powInt(const ADScalar& x, int n, ADScalar& result);
