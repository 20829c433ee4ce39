#pragma once
// Fluid of the gamma formulation ("GAMMAFLASH", or "GAMMA" with a
// compositional flash word): two hydrocarbon phases, 0 vapour and 1 liquid,
// on a Peng-Robinson equation of state. Besides the per-cell services it
// offers the gamma flash: the equilibrium of the tie-line named by its gamma
// coordinates gamma_j = 0.8 x_j + 0.2 y_j (j < n - 2), the point of the
// tie-line at vapour fraction 0.2. The gamma-space tables call it while they
// tabulate new points.
//
// Per cell the fluid keeps only scratch values; the K-value memory (stored
// pressure of the last accepted split, K-values) lives in the cell's
// CellFlashState. The stored pressure is -kValueResetThreshold after a
// rejected split, so that the next call starts again from Wilson's K-values.
#include <memory>
#include <vector>

#include "compositional_space/TabulationFluid.h"
#include "core/ADVector.h"
#include "fluid/Fluid.h"

class CompositionalProperties;
class SmallDenseSystem;

class GammaFluid : public Fluid, public TabulationFluid {
 public:
  GammaFluid();
  // For wells: a copy of the source's equation of state and property maps.
  GammaFluid(const GammaFluid& other);
  ~GammaFluid() override;

  void computeProperties(ADScalar* state, CellFlashState* flashState, int cell, int* status) override;
  void computePhaseState(ADScalar* state, CellFlashState* flashState, int cell, int* status,
                         double* flashWork) override;
  bool flashCell(ADScalar* state, CellFlashState* flashState, int cell, double* flashWork) override;
  bool computeEosCoefficients(double pressure, double temperature) override;
  bool computeEosCoefficientsAD(const ADScalar* pressure, const ADScalar* temperature) override;
  // Wilson's K-values when the pressure moved by more than kValueResetThreshold.
  void initialKValues(double pressure, double temperature, double storedPressure, double* K, int option) override;
  void setInitialState(ADScalar* state, CellFlashState* flashState, int cell, int* status) override;
  FlashBase* getFlash() const override { return flash; }
  // The gamma fluid does not hand out its equation of state.
  CubicEos* getEos() const override { return nullptr; }

  // Flash owner and tabulation services.
  using Fluid::phaseFugacity;
  int phaseFugacity(const ADScalar* x, const ADScalar& pressure, const ADScalar& temperature, int phase,
                    ADScalar* fugacities, const int* indexMap) override;
  using Fluid::phaseFugacityValues;
  int phaseFugacityValues(const ADScalar* x, const ADScalar& pressure, const ADScalar& temperature, int phase,
                          ADScalar* fugacities) override {
    return Fluid::phaseFugacityValues(x, &pressure, &temperature, phase, fugacities);
  }
  FlashBase* getFlash() override { return flash; }
  CubicEos* getEos() override { return eos.get(); }
  void gasPhaseKValues(double pressure, double temperature, double* kValues) override;
  int gammaFlash(double pressure, double temperature, const double* gamma, std::vector<double>& kValues,
                 std::vector<double>& oilComposition, std::vector<double>& gasComposition, bool refine) override;

  bool gammaFlashDerivatives(double pressure, double temperature, const double* gamma, const double* oil,
                             const double* gas, std::vector<double>& derivatives) override;

  void wilsonKValues(double pressure, double temperature, double* K) const;
  // Tie-line of the gamma point: 0 with x (liquid), y (vapour) and K = y / x,
  // -1 on failure (x and y untouched, K from the last substitution).
  int GammaFlash(double pressure, double temperature, const double* gamma, double* K, double* x, double* y,
                 int& newtonIterations, bool refine = false);
  // 0 converged, 1 trivial K-values or iteration limit, -2 / -3 a failed
  // liquid / vapour fugacity.
  int gammaFlashSSI(double pressure, double temperature, const double* gamma, double* K);
  // 0 converged, 1 singular system or iteration limit, -1 / -2 a failed
  // liquid / vapour fugacity.
  int gammaFlashNewton(double pressure, double temperature, const double* gamma, int& newtonIterations,
                       bool refine = false);
  // The Newton system of the gamma flash at x_, y_:
  // the matrix dR/d(x, y) and the residual R. Negative when a fugacity fails.
  int assembleGammaSystem(const double* gamma, SmallDenseSystem& system);

  std::unique_ptr<CubicEos> eos;
  double kValueResetThreshold = 50.0;
  std::vector<double> newtonCorrection;  // 2n
  ADVector fugacities;                   // vapour 0 .. n-1, liquid n .. 2n-1
  ADVector cellWork;                     // value-only copy of one cell's row
  ADScalar scratchPressure;
  std::vector<double> phaseFractions;
  std::vector<double> phaseCompositions;  // np x n, phase-major
  std::vector<int> phaseList;

 private:
  void init();
  // The single-phase properties of status s (0 vapour, 1 liquid).
  void singlePhaseProperties(ADScalar* row, int s);
  int labelOf(const ADScalar* row);

  int n_ = 0;
  double ssiTolerance_ = 1e-4, newtonTolerance_ = 1e-6;
  int maxIterations_ = 100;
  ADVector x_, y_;               // liquid and vapour compositions of the gamma flash
  ADScalar temperature_;         // the flash's temperature, no derivatives
  std::vector<double> fugacityValues_;     // vapour 0 .. n-1, liquid n .. 2n-1
  std::vector<double> fugacityJacobians_;  // df/dx of the vapour, then the liquid, n x n each
  CompositionalProperties& fugacityModel(int phase);
  std::unique_ptr<SmallDenseSystem> denseSystem_;  // 2n x 2n Newton system
  std::vector<double> savedMatrix_, savedResidual_, pressureResidual_;  // the derivatives' system and dR/dP
  std::vector<double> derivativeColumns_;  // their right sides, one column per parameter
  // Whether denseSystem_ still holds the system of the last converged gamma
  // flash, assembled at its tie-line (x_, y_) at scratchPressure, and for
  // which gamma point: the derivatives there take it in place of their own.
  bool jacobianHeld_ = false;
  std::vector<double> heldGamma_;
  bool holdsJacobianAt(double pressure, double temperature, const double* gamma, const double* oil,
                       const double* gas) const;
};
