#pragma once
// Component data and the cubic equation-of-state choice. The input record
// (held by FluidInputData) starts empty: an empty vector means the deck did
// not give that property. A working record (one per equation-of-state fluid)
// is filled from the component library, overlaid with the deck's record and
// completed with the constants of its type; it then yields the coefficients
// A_i, B_i, A_ij of the cubic at any pressure and temperature.
#include <limits>
#include <string>
#include <vector>

#include "core/ADVector.h"

class FluidInputData;
class GlobalData;

class CubicEos {
 public:
  CubicEos() = default;
  // Working record sized for nc components.
  explicit CubicEos(int componentCount);
  CubicEos(const CubicEos& other);
  CubicEos& operator=(const CubicEos& other);
  ~CubicEos() = default;

  // Exchanges components a and b in every non-empty per-component array and
  // in the rows and columns of the interaction matrix.
  void swapComponents(int a, int b);

  // Fills the record from the built-in library by exact name; -1 when a name
  // is not there (the known components are still filled).
  int lookupComponentLibrary(const std::vector<std::string>& names);
  // Every part the deck gave replaces the same part here; ZCRIT last, so that
  // it overrides VCRIT.
  void overwriteFromInput(const CubicEos& input);
  // Constants of eosType; -1 (nothing changed) for a code that is not a type.
  // Also forgets every term kept for a temperature: call it after changing
  // component data or the type.
  int setEosConstants();
  // Ends the run with an input error naming the first component without a
  // positive critical temperature, critical pressure or molar weight.
  void checkComponentData() const;

  // A_i, B_i, A_ij, b_i and c_i at (P [bar], T [K]); false, with nothing
  // changed, for a type without coefficients.
  bool computeCoefficients(double pressure, double temperature);
  // The same values, and the slopes below for derivatives through the lists
  // of P and T; the coefficients themselves carry no lists.
  bool computeCoefficientDerivatives(const ADScalar& pressure, const ADScalar& temperature);

  int nc = 0;
  int eosType = -1;  // RK 0, SRK 1, PR 2, GHCRK 3, PRE 4, SRK+ 10; -1 unset
  std::vector<double> tc;
  std::vector<double> pc;
  std::vector<double> acentric;
  std::vector<double> bic;  // nc x nc, row-major
  std::vector<double> mw;
  std::vector<double> zc;
  std::vector<double> vc;
  std::vector<double> shiftFactor;
  std::vector<double> volumeShift;
  std::vector<std::string> componentNames;
  std::vector<double> enthA, enthB, enthC, enthD, enthE, enthF;
  std::vector<double> hvr, ev;
  std::vector<double> cpg1, cpg2, cpg3, cpg4;
  std::vector<double> cpl1, cpl2, cpl3, cpl4;
  std::vector<double> hvapr;
  std::vector<double> tb;
  std::vector<double> vo;
  std::vector<double> tm;
  std::vector<double> hform;
  std::vector<double> gform;
  std::vector<int> compId;
  std::vector<std::vector<double>> steamTable;  // six columns
  double lbcCoefficients[5] = {0, 0, 0, 0, 0};
  double lbcAlpha = 0.0;  // the ALPHALBC switch: 1.0 when given
  double delta1 = 0.0, delta2 = 0.0;
  double omegaA = 0.0, omegaB = 0.0;
  double deltaProductNeg = 0.0, deltaSum = 0.0, deltaDiff = 0.0;
  ADVector coefA;     // dimensionless attraction A_i
  ADVector coefB;     // dimensionless co-volume B_i
  ADVector coefAij;   // nc x nc, row-major
  // The values of coefAij alone, contiguous. Like the slopes below they are
  // symmetric, so that row j also reads as column j: the mixing sums of two
  // components side by side read a pair of neighbours.
  std::vector<double> aijValues;
  ADVector coVolume;  // b_i [L/mol], never with derivatives
  std::vector<double> alphaSlope;
  std::vector<double> lbcXi;
  // The pressure and temperature of the last coefficient evaluation (lists
  // emptied by the plain one) and the partial derivatives of B_i and A_ij
  // with respect to them: every coefficient's derivative is a combination of
  // these two lists, so the property kernels work on the slopes alone. The
  // temperature slopes are 0 while the temperature has no list.
  ADScalar coefficientPressure, coefficientTemperature;
  std::vector<double> coefBdP, coefBdT;      // nc
  std::vector<double> coefAijdP, coefAijdT;  // nc x nc, row-major
  // The viscosity kernel's per-component dilute-gas terms at one temperature,
  // kept by that kernel (a NaN temperature: nothing kept).
  struct LbcTerms {
    double temperature = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> mu, dmu, rootMw;  // mu_i, d mu_i / dT, sqrt(Mw_i)
  };
  mutable LbcTerms lbcTerms;

 private:
  void copyFrom(const CubicEos& other);
  // Values of A_i, B_i, b_i, c_i and, with slopes, of dA_i/dP, dB_i/dP (and
  // with temperatureSlopes dA_i/dT, dB_i/dT) into the derivative scratch;
  // the coefficient family decides the alpha.
  bool computeComponentTerms(double pressure, double temperature, bool slopes, bool temperatureSlopes);
  // The parts of those that depend on the temperature alone, kept for the
  // last one (an isothermal run computes them once).
  void temperatureTerms(double temperature, bool slopes);
  // Nothing kept for any temperature.
  void forgetTemperature();
  std::vector<double> dAdP_, dAdT_, dBdP_, dBdT_;
  std::vector<double> tr_, w_, h_, dw_;  // T / Tc, alpha Omega_a / Tr^2, Omega_b / Tr, dw / dTr
  std::vector<double> aValues_;          // A_i, contiguous
  double termsTemperature_ = std::numeric_limits<double>::quiet_NaN();
  bool termsSlopes_ = false;  // dw_, dAdP_ and dBdP_ hold for termsTemperature_
};

// The working record of an equation-of-state fluid, in the fluids' order:
// sized for nc, type PR, the library by name, the deck's record over it, the
// constants of the resulting type. The two return codes are not checked here.
CubicEos workingCubicEos(int nc, const std::vector<std::string>& names, const CubicEos& input);

// Set-up checks of the phase-equilibrium input of the first section: the
// component count must fit the flash's work storage for the phase count, and
// every component of an equation-of-state fluid needs critical data.
void checkEquilibriumInput(const GlobalData& g);
