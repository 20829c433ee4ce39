#pragma once
// The flash interface: from pressure, temperature and overall composition a
// flash decides the phase status (bit mask of the present phases minus one;
// with two phases 0 = phase 0 only, 1 = phase 1 only, 2 = both, -1 = none)
// and, where it splits, the phase fractions and compositions. K-values are
// ratios to the reference (oil) phase: K_i = y_i / x_i.
#include <vector>

#include "core/ADScalar.h"

class CubicEos;
class FlashBase;

// What a flash needs of the fluid that owns it: the equation-of-state
// coefficients at (P, T) and the fugacities of a composition taken as a given
// phase (the fluid picks the model and the cubic root per phase). With an
// index map (nc + 2 entries: two leading ones, then the unknown number of each
// component or -1) the fugacity derivatives are placed at those unknowns;
// without one they follow the derivative lists of the composition.
class FlashOwner {
 public:
  virtual ~FlashOwner() = default;
  virtual bool computeEosCoefficients(double pressure, double temperature) = 0;
  // 0 on success, negative on failure.
  virtual int phaseFugacity(const ADScalar* x, const ADScalar& pressure, const ADScalar& temperature, int phase,
                            ADScalar* fugacities, const int* indexMap) = 0;
  // The values alone, x taken as plain (the substitution iterations).
  virtual int phaseFugacityValues(const ADScalar* x, const ADScalar& pressure, const ADScalar& temperature,
                                  int phase, ADScalar* fugacities) {
    return phaseFugacity(x, pressure, temperature, phase, fugacities, nullptr);
  }
  virtual FlashBase* getFlash() = 0;
};

// Li's pseudo-critical temperature sum(z vc tc) / sum(z vc); 0 when no
// component has a positive z_i vc_i.
double pseudoCriticalTemperature(const CubicEos& eos, const double* z);
double pseudoCriticalTemperature(const CubicEos& eos, const ADScalar* z);

// The feed floor of the stability tests (and of the table flashes):
// (z + 1e-6) / (1 + nc 1e-6) keeps every component present in the trial
// phases. The two-phase split of a cell takes the cell's composition as it is.
inline double flooredFraction(double z, int nc) { return (z + 1e-6) / (1.0 + nc * 1e-6); }

class FlashBase {
 public:
  FlashBase() = default;
  FlashBase(FlashOwner* owner, CubicEos* eos, int nc, int np, int eosModelIndex, int resultModelIndex)
      : owner(owner), eos(eos), nc(nc), np(np), eosModelIndex(eosModelIndex), resultModelIndex(resultModelIndex) {}
  FlashBase(const FlashBase&) = delete;
  FlashBase& operator=(const FlashBase&) = delete;
  virtual ~FlashBase() = default;

  // Arguments of every flash call: P [bar], T [K], overall composition (values
  // read), SSI and Newton tolerances, phase fractions (np) and compositions
  // (np * nc, phase-major), status in/out, last stability pressure out,
  // K-values in/out (may be null where unused), iteration count out (an SSI
  // iteration weighs 0.7), mode (0 stability first, 1 split only, 99 and above
  // a table flash). Returns 0, or negative on failure.
  virtual int flashEntry(double pressure, double temperature, const std::vector<double>& z, double ssiTolerance,
                         double newtonTolerance, std::vector<double>& fractions, std::vector<double>& compositions,
                         int& status, double& lastStabilityPressure, double* kValues, double& iterations, int mode);
  virtual int flash(double pressure, double temperature, const ADScalar* z, double ssiTolerance,
                    double newtonTolerance, std::vector<double>& fractions, std::vector<double>& compositions,
                    int& status, double& lastStabilityPressure, double* kValues, double& iterations, int mode) = 0;
  // Runs flash without K-values and returns the status it sets.
  virtual int flashStatus(double pressure, double temperature, const ADScalar* z, double ssiTolerance,
                          double newtonTolerance, std::vector<double>& fractions, std::vector<double>& compositions,
                          int& status, double& lastStabilityPressure, double* kValues, double& iterations,
                          int mode) = 0;
  virtual void initialize() {}
  // Single-phase status of a mixture known to be single-phase: 1 (liquid-like)
  // below the pseudo-critical temperature, else 0; -1 without critical data.
  virtual int labelSinglePhase(double temperature, const std::vector<double>& z) = 0;
  virtual int labelSinglePhase(double pressure, double temperature, const std::vector<double>& z) = 0;
  virtual int labelSinglePhase(double pressure, double temperature, const ADScalar* z) = 0;
  virtual void emptyHookA() {}
  virtual void emptyHookB() {}
  virtual bool flagQuery() const { return false; }
  virtual double postFlashValue() const { return -1.0; }
  // The tangent-plane distance by which the last mode-0 call found the feed
  // stable as the one phase it was labelled (a positive margin; a small
  // nominal one when every trial phase fell back to the feed), or -1.
  virtual double stableMargin() const { return -1.0; }
  // The last mode-0 call labelled the feed a single phase while a trial
  // phase's iterations had reached their limit: stable is not known.
  virtual bool lastTestUnresolved() const { return false; }

  FlashOwner* owner = nullptr;  // not owned
  CubicEos* eos = nullptr;      // the owner's component data; not owned
  int nc = 0;
  int np = 0;
  int eosModelIndex = -1;
  int resultModelIndex = -1;
};

// Li's label from the flash's component data.
int labelByPseudoCriticalTemperature(const CubicEos& eos, double temperature, const double* z);
int labelByPseudoCriticalTemperature(const CubicEos& eos, double temperature, const ADScalar* z);
