/*
 * Flashes a two-phase hydrocarbon cell and fills its row with fractions, compositions, densities
 * and saturations, derivatives included; it also solves for the tie-line through a given gamma
 * point. computeProperties flashes on a value-only copy of the row and afterwards attaches
 * derivatives by the implicit function theorem. GammaFlash runs successive substitution, whose
 * compositions reach Newton through x_ and y_, with pressure and temperature in scratchPressure
 * and temperature_. Newton sets no equation-of-state coefficients itself, so gammaFlashSSI has to
 * run before it at the same P and T. gammaFlashDerivatives can reuse the matrix that Newton leaves
 * in denseSystem_. These methods share scratch members, so calls on one object must not overlap.
 */
#include "fluid/GammaFluid.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/Logger.h"
#include "core/SmallDenseSystem.h"
#include "fluid/CompositionalProperties.h"
#include "fluid/PhaseSaturations.h"
#include "input/GlobalData.h"
#include "phase_equilibrium/CubicEos.h"
#include "phase_equilibrium/TwoPhaseFlash.h"
#include "model/StatusSet.h"

namespace {

constexpr int kVapour = 0, kLiquid = 1;
constexpr double kGammaVapourFraction = 0.2;
// One K-value this close to 1 is enough to end gammaFlashSSI with 1; the test looks at each
// component by itself, not at the set as a whole.
constexpr double kTrivialK = 1e-8;
constexpr double kNewtonStepLimit = 0.1;
// A fugacity at or below this size is not used as a divisor in the convergence test.
constexpr double kTinyFugacity = 1e-8;
// A split whose phase compositions lie closer than 3e-4 is no split.
constexpr double kTrivialSplitDistance2 = 3e-4 * 3e-4;
constexpr double kAbsentPhaseFraction = 1e-12;
constexpr int kPengRobinson = 2;

// Relative comparison of the two phases' fugacities, component by component. With v = 0.5 and l =
// 0.50004 the deviation is 8e-5, which passes a tolerance of 1e-4. A NaN counts as not converged,
// so the iterations cannot accept it as a solution.
bool fugacitiesConverged(const ADScalar* fV, const ADScalar* fL, int n, double tolerance) {
  for (int i = 0; i < n; ++i) {
    const double v = fV[i].val, l = fL[i].val;
    if (std::isnan(v) || std::isnan(l)) return false;
    if (std::fabs(v) > kTinyFugacity) {
      // Dividing by v is the normal case. When v is tiny the ratio is turned round and l divides;
      // when both are tiny the component passes untested, as for one that is missing from both
      // phases.
      if (std::fabs(1.0 - l / v) > tolerance) return false;
    } else if (std::fabs(l) > kTinyFugacity && std::fabs(1.0 - v / l) > tolerance) {
      return false;
    }
  }
  return true;
}

// Squared Euclidean distance between the two halves of a phase-major array, hence the squared
// threshold it is compared with. Two components that each differ by 2e-4 give 8e-8, below 9e-8,
// and the split counts as none.
double phaseCompositionDistance(const std::vector<double>& x, int n) {
  double d = 0.0;
  for (int i = 0; i < n; ++i) {
    const double e = x[static_cast<std::size_t>(i)] - x[static_cast<std::size_t>(n + i)];
    d += e * e;
  }
  return d;
}

// Status of the two phase fractions: 1 without vapour, 0 without liquid, else 2.
int statusOfFractions(const ADScalar* nu) {
  // A negative fraction also counts as absent: -0.05 for the vapour gives 1. The vapour is tested
  // first.
  if (nu[kVapour].val < kAbsentPhaseFraction) return 1;
  if (nu[kLiquid].val < kAbsentPhaseFraction) return 0;
  return 2;
}

}  // namespace

// The equation of state has to be complete before init, which hands its raw pointer to the
// property models and the flash. The component names are cut to eosComponentCount; a shorter list
// is passed on as it is.
GammaFluid::GammaFluid() {
  classKind = GAMMA;
  const FluidInputData& f = getGlobalData().fluid;
  const std::size_t named = std::min(f.componentNames.size(), static_cast<std::size_t>(eosComponentCount));
  const std::vector<std::string> names(f.componentNames.begin(),
                                       f.componentNames.begin() + static_cast<std::ptrdiff_t>(named));
  eos = std::make_unique<CubicEos>(workingCubicEos(eosComponentCount, names, f.eos));
  // The type is overwritten before setEosConstants, so the constants are set up with the forced
  // type in place.
  eos->eosType = kPengRobinson;  // whatever the deck gave
  eos->setEosConstants();
  kValueResetThreshold = f.kValueResetThreshold;
  init();
}

// The copy gets its own CubicEos, and init builds models and a flash that point to it, not to the
// source's. copyPropertyMaps must come after init, because init sets the four maps to 0 and would
// wipe out the copied ones.
GammaFluid::GammaFluid(const GammaFluid& o)
    : Fluid(o),
      TabulationFluid(),
      eos(std::make_unique<CubicEos>(*o.eos)),
      kValueResetThreshold(o.kValueResetThreshold) {
  init();
  copyPropertyMaps(o);
}

// flash is a raw pointer owned by this class: init deletes and renews it, and the last one is
// released here.
GammaFluid::~GammaFluid() {
  delete flash;
  flash = nullptr;
}

// Sizes the scratch arrays and rebuilds everything that holds eos.get(). If eos is ever replaced
// by another object, this has to run again, or the models and the flash keep the old address.
void GammaFluid::init() {
  const FluidInputData& f = getGlobalData().fluid;
  const int np = layout.np;
  n_ = eosComponentCount;
  const auto n = static_cast<std::size_t>(n_);
  ssiTolerance_ = f.ssiTolerance;
  newtonTolerance_ = f.eosTolerance;
  maxIterations_ = f.eosMaxIterations;
  newtonCorrection.assign(2 * n, 0.0);
  fugacities.assign(2 * n, ADScalar(0.0));
  cellWork.assign(static_cast<std::size_t>(layout.total), ADScalar(0.0));
  scratchPressure = 0.0;
  phaseFractions.assign(static_cast<std::size_t>(np), 0.0);
  phaseCompositions.assign(static_cast<std::size_t>(np) * n, 0.0);
  phaseList.resize(static_cast<std::size_t>(np));
  for (int p = 0; p < np; ++p) phaseList[static_cast<std::size_t>(p)] = p;
  models.clear();
  for (int p = 0; p < np; ++p) models.push_back(std::make_unique<CompositionalProperties>(eos.get()));
  delete flash;
  flash = new TwoPhaseFlash(n_, np, this, np + 1, eos.get());
  // With zeros in the maps each phase starts on models[0]; the other entries of models are used
  // only once a map names them.
  densityMap.assign(static_cast<std::size_t>(np), 0);
  viscosityMap.assign(static_cast<std::size_t>(np), 0);
  fugacityMap.assign(static_cast<std::size_t>(np), 0);
  enthalpyMap.assign(static_cast<std::size_t>(np), 0);
  x_.assign(n, ADScalar(0.0));
  y_.assign(n, ADScalar(0.0));
  fugacityValues_.assign(2 * n, 0.0);
  fugacityJacobians_.assign(2 * n * n, 0.0);
}

bool GammaFluid::computeEosCoefficients(double P, double T) { return eos->computeCoefficients(P, T); }

bool GammaFluid::computeEosCoefficientsAD(const ADScalar* P, const ADScalar* T) {
  return eos->computeCoefficientDerivatives(*P, *T);
}

void GammaFluid::wilsonKValues(double P, double T, double* K) const { ::wilsonKValues(*eos, P, T, K); }

void GammaFluid::gasPhaseKValues(double P, double T, double* K) { wilsonKValues(P, T, K); }

// The test is strict and takes the pressure change in either direction. With a threshold of 50 and
// a stored pressure of 200, P = 230 keeps the K-values and P = 260 renews them. The stored value
// -50 of a rejected split gives P + 50 > 50 for every positive P, which forces the renewal.
void GammaFluid::initialKValues(double P, double T, double stored, double* K, int) {
  if (std::fabs(P - stored) > kValueResetThreshold) wilsonKValues(P, T, K);
}

int GammaFluid::phaseFugacity(const ADScalar* x, const ADScalar& P, const ADScalar& T, int phase, ADScalar* f,
                              const int* indexMap) {
  if (!indexMap) return Fluid::phaseFugacity(x, &P, &T, phase, f, nullptr);
  // The flashes of this fluid never pass an index map; without one the
  // derivatives follow the compositions' own.
  return Fluid::phaseFugacity(x, &P, &T, phase, f, nullptr);
}

// ---- Gamma flash ----

int GammaFluid::gammaFlashSSI(double P, double T, const double* gamma, double* K) {
  const int n = n_;
  computeEosCoefficients(P, T);
  scratchPressure = P;
  temperature_ = T;
  for (int k = 0;; ++k) {
    for (int i = 0; i < n; ++i)
      if (std::fabs(K[i] - 1.0) < kTrivialK) return 1;
    double Sx = 0.0, Sy = 0.0;
    for (int j = 0; j + 2 < n; ++j) {
      // Follows from gamma = 0.8 x + 0.2 y with y = K x. For gamma = 0.5 and K = 2, x = 0.5 / 1.2
      // = 0.4167 and y = 0.8333, and 0.8 * 0.4167 + 0.2 * 0.8333 gives 0.5 again.
      const double x = gamma[j] / (kGammaVapourFraction * K[j] + 1.0 - kGammaVapourFraction);
      x_[static_cast<std::size_t>(j)] = x;
      y_[static_cast<std::size_t>(j)] = K[j] * x;
      Sx += x;
      Sy += K[j] * x;
    }
    // The last two components close both phase sums.
    const double Ka = K[n - 2], Kb = K[n - 1];
    // Solves xa + xb = 1 - Sx together with Ka xa + Kb xb = 1 - Sy. With two components both sums
    // are 0, so Ka = 2 and Kb = 0.5 give xb = 1 / 1.5 = 0.667 and xa = 0.333, and y becomes 0.667
    // and 0.333.
    const double xb = ((1.0 - Sx) * Ka + Sy - 1.0) / (Ka - Kb);
    const double xa = (1.0 - Sx) - xb;
    x_[static_cast<std::size_t>(n - 1)] = xb;
    x_[static_cast<std::size_t>(n - 2)] = xa;
    y_[static_cast<std::size_t>(n - 2)] = Ka * xa;
    y_[static_cast<std::size_t>(n - 1)] = Kb * xb;
    ADScalar* fV = fugacities.begin;
    ADScalar* fL = fugacities.begin + n;
    if (phaseFugacityValues(x_.begin, &scratchPressure, &temperature_, kLiquid, fL) < 0) return -2;
    if (phaseFugacityValues(y_.begin, &scratchPressure, &temperature_, kVapour, fV) < 0) return -3;
    if (fugacitiesConverged(fV, fL, n, ssiTolerance_)) return 0;
    // A component whose liquid fugacity is the higher one moves towards the vapour: fL = 0.6 and
    // fV = 0.5 raise its K by the factor 1.2. At equal fugacities K stands still.
    for (int i = 0; i < n; ++i) K[i] *= fL[i].val / fV[i].val;
    // Checked after the update, so a limit of 100 allows 101 passes, and K is then one correction
    // ahead of x_ and y_.
    if (k >= maxIterations_) return 1;
  }
}

// Newton iteration on all 2n mole fractions, starting from whatever x_ and y_ hold.
// newtonIterations is increased for each assembly and not reset, so a caller can sum over several
// flashes.
int GammaFluid::gammaFlashNewton(double P, double T, const double* gamma, int& newtonIterations, bool refine) {
  const int n = n_, m = 2 * n;
  scratchPressure = P;
  temperature_ = T;
  if (!denseSystem_ || denseSystem_->n != m) denseSystem_ = std::make_unique<SmallDenseSystem>(m);
  SmallDenseSystem& system = *denseSystem_;
  // Cleared before the first assembly overwrites the matrix, so that a run that fails leaves no
  // system marked as valid.
  jacobianHeld_ = false;
  for (int k = 0;; ++k) {
    ++newtonIterations;
    const int assembled = assembleGammaSystem(gamma, system);
    if (assembled < 0) return assembled;
    // With refine, a starting point that already meets the tolerance still gets one Newton step;
    // from the second pass on, convergence ends the loop as usual. On this exit the matrix has
    // been assembled but not yet passed to solve, which is why it can be kept for the derivatives.
    if (assembled == 0 && !(refine && k == 0)) {
      jacobianHeld_ = true;
      heldGamma_.assign(gamma, gamma + std::max(n - 2, 0));
      return 0;
    }
    // The right side is R itself, not -R, so the correction is subtracted below.
    if (!system.solve(newtonCorrection.data())) {
      getLogger().setDefaultMessageLevel() << "Newton Gamma flash failed\n";
      return 1;
    }
    double largest = 0.0;
    for (double d : newtonCorrection) largest = std::max(largest, std::fabs(d));
    // One factor scales the whole correction, which keeps its direction while no mole fraction
    // moves by more than 0.1. A largest entry of 0.4 gives s = 0.25; one of 0.05 leaves the full
    // step.
    const double s = largest > kNewtonStepLimit ? kNewtonStepLimit / largest : 1.0;
    for (int i = 0; i < n; ++i) {
      x_[static_cast<std::size_t>(i)].val -= s * newtonCorrection[static_cast<std::size_t>(i)];
      y_[static_cast<std::size_t>(i)].val -= s * newtonCorrection[static_cast<std::size_t>(n + i)];
    }
    if (k >= maxIterations_) return 1;
  }
}

CompositionalProperties& GammaFluid::fugacityModel(int phase) {
  // Every model of this fluid is the equation of state's (init).
  return static_cast<CompositionalProperties&>(*models[static_cast<std::size_t>(fugacityMap[phase])]);
}

// Unknowns are x in columns 0 .. n-1 and y in columns n .. 2n-1. For n = 4 the fugacity rows are 0
// to 3, the gamma rows 4 and 5, and the sums 6 and 7. Returns 0 when the fugacities already agree,
// 1 when they do not; the system is filled in both cases, since a refining step and the
// derivatives need it at a converged point too.
int GammaFluid::assembleGammaSystem(const double* gamma, SmallDenseSystem& system) {
  const int n = n_, m = 2 * n;
  const auto nn = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
  double* fV = fugacityValues_.data();
  double* fL = fV + n;
  double* dV = fugacityJacobians_.data();
  double* dL = dV + nn;
  if (fugacityModel(kLiquid).fugacityJacobian(x_.begin, scratchPressure.val, kLiquid, fL, dL) < 0) return -1;
  if (fugacityModel(kVapour).fugacityJacobian(y_.begin, scratchPressure.val, kVapour, fV, dV) < 0) return -2;
  for (int i = 0; i < n; ++i) {
    fugacities[static_cast<std::size_t>(i)] = fV[i];
    fugacities[static_cast<std::size_t>(n + i)] = fL[i];
  }
  // Judged on the fugacities alone. The gamma and sum rows are linear in x and y, so an unscaled
  // Newton step fulfils them up to rounding.
  const bool converged = fugacitiesConverged(fugacities.begin, fugacities.begin + n, n, newtonTolerance_);
  // Rows: fugacity equality (n), the gamma coordinates (n - 2), the two sums.
  std::fill(system.matrix, system.matrix + static_cast<std::size_t>(m) * m, 0.0);
  for (int i = 0; i < n; ++i) {
    double* row = system.matrix + static_cast<std::size_t>(i) * m;
    const double* rowL = dL + static_cast<std::size_t>(i) * n;
    const double* rowV = dV + static_cast<std::size_t>(i) * n;
    for (int c = 0; c < n; ++c) {
      row[c] = rowL[c];
      row[n + c] = 0.0 - rowV[c];
    }
    system.rhs[i] = fL[i] - fV[i];
  }
  double sx = 0.0, sy = 0.0;
  for (int i = 0; i < n; ++i) {
    sx += x_[static_cast<std::size_t>(i)].val;
    sy += y_[static_cast<std::size_t>(i)].val;
  }
  for (int j = 0; j + 2 < n; ++j) {
    double* row = system.matrix + static_cast<std::size_t>(n + j) * m;
    // These entries and the -1 of the sum rows are derivatives of the residuals stored beside
    // them; the signs of matrix and right side have to change together.
    row[j] = -(1.0 - kGammaVapourFraction);
    row[n + j] = -kGammaVapourFraction;
    system.rhs[n + j] = gamma[j] - (1.0 - kGammaVapourFraction) * x_[static_cast<std::size_t>(j)].val -
                        kGammaVapourFraction * y_[static_cast<std::size_t>(j)].val;
  }
  double* rowX = system.matrix + static_cast<std::size_t>(m - 2) * m;
  double* rowY = system.matrix + static_cast<std::size_t>(m - 1) * m;
  for (int i = 0; i < n; ++i) {
    rowX[i] = -1.0;
    rowY[n + i] = -1.0;
  }
  system.rhs[m - 2] = 1.0 - sx;
  system.rhs[m - 1] = 1.0 - sy;
  return converged ? 0 : 1;
}

bool GammaFluid::holdsJacobianAt(double P, double T, const double* gamma, const double* oil, const double* gas) const {
  // Exact comparison is intended: the caller must pass the very numbers the flash returned.
  // gammaFlashSSI changes scratchPressure, temperature_, x_ and y_ without touching the flag, so
  // the flag alone does not prove that the matrix belongs to this point.
  if (!jacobianHeld_ || scratchPressure.val != P || temperature_.val != T) return false;
  for (std::size_t j = 0; j < heldGamma_.size(); ++j)
    if (heldGamma_[j] != gamma[j]) return false;
  for (int i = 0; i < n_; ++i)
    if (x_[static_cast<std::size_t>(i)].val != oil[i] || y_[static_cast<std::size_t>(i)].val != gas[i]) return false;
  return true;
}

// Implicit-function derivatives at the converged tie-line: J du = -dR/dq for
// q = P (dR/dP of the fugacity rows by a difference) and each gamma
// coordinate (dR/dgamma_j = 1 in its own row). The system at P is the one
// the flash converged on when it still stands.
bool GammaFluid::gammaFlashDerivatives(double P, double T, const double* gamma, const double* oil, const double* gas,
                                       std::vector<double>& out) {
  const int n = n_, m = 2 * n, d = n - 2;
  if (!denseSystem_ || denseSystem_->n != m) denseSystem_ = std::make_unique<SmallDenseSystem>(m);
  SmallDenseSystem& system = *denseSystem_;
  const auto mm = static_cast<std::size_t>(m);
  // Has to be asked before the shift to P + h, which overwrites scratchPressure, x_ and y_. The
  // flag is then dropped because the matrix is used up by the elimination below.
  const bool held = holdsJacobianAt(P, T, gamma, oil, gas);
  jacobianHeld_ = false;
  if (held) {
    savedMatrix_.assign(system.matrix, system.matrix + mm * mm);
    savedResidual_.assign(system.rhs, system.rhs + mm);
  }
  pressureResidual_.resize(mm);
  // Relative step with a floor: P = 200 gives h = 2e-4, while P = 0.5 gives 1e-6.
  const double h = 1e-6 * std::max(std::fabs(P), 1.0);
  computeEosCoefficients(P + h, T);
  scratchPressure = P + h;
  temperature_ = T;
  // Only the fugacity rows' residual is read at P + h.
  for (int i = 0; i < n; ++i) {
    x_[static_cast<std::size_t>(i)] = oil[i];
    y_[static_cast<std::size_t>(i)] = gas[i];
  }
  ADScalar* fV = fugacities.begin;
  ADScalar* fL = fugacities.begin + n;
  const bool shifted = phaseFugacityValues(x_.begin, &scratchPressure, &temperature_, kLiquid, fL) >= 0 &&
                       phaseFugacityValues(y_.begin, &scratchPressure, &temperature_, kVapour, fV) >= 0;
  for (int i = 0; i < n; ++i) pressureResidual_[static_cast<std::size_t>(i)] = fL[i].val - fV[i].val;
  // The coefficients and the pressure go back to P before the failure exit, and also because the
  // assembly below must work at P.
  computeEosCoefficients(P, T);
  scratchPressure = P;
  if (!shifted) return false;
  if (!held) {
    if (assembleGammaSystem(gamma, system) < 0) return false;
    savedMatrix_.assign(system.matrix, system.matrix + mm * mm);
    savedResidual_.assign(system.rhs, system.rhs + mm);
  }
  // The residual at P is subtracted although it is nearly 0: what the flash left within its
  // tolerance would otherwise be divided by the small h and distort dR/dP.
  for (int i = 0; i < n; ++i)
    pressureResidual_[static_cast<std::size_t>(i)] =
        (pressureResidual_[static_cast<std::size_t>(i)] - savedResidual_[static_cast<std::size_t>(i)]) / h;
  // The gamma and sum rows do not contain P.
  for (int i = n; i < m; ++i) pressureResidual_[static_cast<std::size_t>(i)] = 0.0;
  // All d + 1 right sides in one elimination.
  const auto columns = static_cast<std::size_t>(d + 1);
  derivativeColumns_.assign(mm * columns, 0.0);
  for (std::size_t i = 0; i < mm; ++i) derivativeColumns_[i] = -pressureResidual_[i];
  // Column 0 belongs to P and column q to gamma coordinate q - 1, stored one column after another.
  // For n = 4 and q = 2 the entry is 2 * 8 + 5, row 5, the second gamma row.
  for (int q = 1; q <= d; ++q) derivativeColumns_[static_cast<std::size_t>(q) * mm + static_cast<std::size_t>(n + q - 1)] = -1.0;
  std::copy(savedMatrix_.begin(), savedMatrix_.end(), system.matrix);
  out.resize(mm * columns);
  if (gaussSolveColumns(system.matrix, derivativeColumns_.data(), out.data(), m, d + 1) != 0) {
    logMsg(3) << "Linear Solver FAILED... a zero pivot" << std::endl;
    return false;
  }
  return true;
}

// Substitution brings the compositions near the tie-line and Newton finishes them. A result of 1
// from the substitution is no failure here: Newton goes on from the x_ and y_ it left. Outputs x
// and y are written only after Newton has converged.
int GammaFluid::GammaFlash(double P, double T, const double* gamma, double* K, double* x, double* y,
                           int& newtonIterations, bool refine) {
  for (int i = 0; i < n_; ++i) x_[static_cast<std::size_t>(i)] = y_[static_cast<std::size_t>(i)] = 0.0;
  const int ssi = gammaFlashSSI(P, T, gamma, K);
  if (ssi < 0) {
    getLogger().setDefaultMessageLevel() << "Wrong phase behavior calculations in SSI, GammaFlash < 0, P = " << P
                                         << "\n";
    return -1;
  }
  const int newton = gammaFlashNewton(P, T, gamma, newtonIterations, refine);
  if (newton < 0) {
    getLogger().setDefaultMessageLevel() << "Wrong phase behavior calculations in Newton, eos_calculation < 0, P = "
                                         << P << "\n";
    return -1;
  }
  if (newton > 0) return -1;
  for (int i = 0; i < n_; ++i) {
    x[i] = x_[static_cast<std::size_t>(i)].val;
    y[i] = y_[static_cast<std::size_t>(i)].val;
    // A liquid without the component has no defined K; it keeps its value.
    if (x[i] != 0.0) K[i] = y[i] / x[i];
  }
  return 0;
}

// The vectors must already hold at least n_ entries, as only their data pointers are passed on. K
// supplies the starting values and receives the result.
int GammaFluid::gammaFlash(double P, double T, const double* gamma, std::vector<double>& K, std::vector<double>& oil,
                           std::vector<double>& gas, bool refine) {
  int iterations = 0;
  return GammaFlash(P, T, gamma, K.data(), oil.data(), gas.data(), iterations, refine);
}

// ---- Cell services ----

int GammaFluid::labelOf(const ADScalar* row) {
  return flash->labelSinglePhase(row[layout.PRES].val, row[layout.TEMP].val, &row[layout.ZC]);
}

void GammaFluid::computePhaseState(ADScalar* row, CellFlashState* flashState, int, int* status, double* work) {
  const PropertyLayout& L = layout;
  const double P = row[L.PRES].val, T = row[L.TEMP].val;
  double* K = flashState->kValues.data();
  initialKValues(P, T, flashState->storedPressure, K, 0);
  int s = *status;
  *work = 0.0;
  const int r = flash->flash(P, T, &row[L.ZC], ssiTolerance_, newtonTolerance_, phaseFractions, phaseCompositions, s,
                             flashState->storedPressure, K, *work, 1);
  // A failed flash and a split into nearly equal phases are treated alike: the cell is labelled as
  // single-phase, unless its status is 3, which stays. The row keeps its former fractions and
  // compositions.
  if (r < 0 || phaseCompositionDistance(phaseCompositions, n_) < kTrivialSplitDistance2) {
    if (*status != 3) *status = labelOf(row);
    flashState->storedPressure = -kValueResetThreshold;
    return;
  }
  for (int p = 0; p < L.np; ++p)
    for (int c = 0; c < L.nc; ++c) row[L.xcp(p, c)] = phaseCompositions[static_cast<std::size_t>(p * n_ + c)];
  flashState->storedPressure = P;
  row[L.NU + kVapour] = phaseFractions[kVapour];
  // Taken from the vapour fraction so that the two add up to 1 exactly as stored.
  row[L.NU + kLiquid] = 1.0 - phaseFractions[kVapour];
  *status = 2;
}

// Splits the cell without a single-phase fallback: on a nonzero flash result the row is left
// unchanged, and the caller chooses the status.
bool GammaFluid::flashCell(ADScalar* row, CellFlashState* flashState, int, double* work) {
  const PropertyLayout& L = layout;
  int s = 2;
  if (flash->flash(row[L.PRES].val, row[L.TEMP].val, &row[L.ZC], ssiTolerance_, newtonTolerance_, phaseFractions,
                   phaseCompositions, s, flashState->storedPressure, flashState->kValues.data(), *work, 1) != 0)
    return false;
  for (int p = 0; p < L.np; ++p) {
    row[L.NU + p] = phaseFractions[static_cast<std::size_t>(p)];
    for (int c = 0; c < L.nc; ++c) row[L.xcp(p, c)] = phaseCompositions[static_cast<std::size_t>(p * n_ + c)];
  }
  return true;
}

void GammaFluid::singlePhaseProperties(ADScalar* row, int s) {
  const PropertyLayout& L = layout;
  // The other phase: s = 0 gives 1 and s = 1 gives 0, so s must be one of these two.
  const int a = 1 - s;
  // The absent phase gets density 1, not 0, so a quotient by it stays defined, while its zero
  // fraction and saturation keep it out of weighted sums.
  row[L.DENSITY + a] = 1.0;
  row[L.MASS_DENSITY + a] = 0.0;
  row[L.NU + a] = 0.0;
  row[L.NU + s] = 1.0;
  row[L.SAT + a] = 0.0;
  row[L.SAT + s] = 1.0;
  // Copies whole ADScalars, so the present phase's composition takes over the derivatives of the
  // feed.
  for (int c = 0; c < L.nc; ++c) row[L.xcp(s, c)] = row[L.ZC + c];
  computeEosCoefficientsAD(&row[L.PRES], &row[L.TEMP]);
  density(row, s, nullptr, nullptr);
}

void GammaFluid::computeProperties(ADScalar* row, CellFlashState* flashState, int cell, int* status) {
  const PropertyLayout& L = layout;
  ADScalar* work = cellWork.begin;
  // Only values go into the copy. The flash assigns to its row, which would otherwise drop
  // derivatives; row's own pressure, temperature and feed keep theirs for the implicit
  // derivatives.
  for (int e = 0; e < L.total; ++e) work[e] = row[e].val;
  const double P = work[L.PRES].val, T = work[L.TEMP].val;
  const int incoming = *status;
  int s = incoming;
  double flashWork = 0.0;
  // A cell that arrives with status 0 or 1 is tested first, and goes on to the split only if this
  // call sets s to 2. A cell that arrives with 2 skips the test.
  if (s < 2) {
    initialKValues(P, T, flashState->storedPressure, flashState->kValues.data(), 0);
    flash->flash(P, T, &work[L.ZC], ssiTolerance_, newtonTolerance_, phaseFractions, phaseCompositions, s,
                 flashState->storedPressure, flashState->kValues.data(), flashWork, 0);
  }
  if (s == 2) {
    if (flashState->kValues[0] < 1e-12) initialKValues(P, T, flashState->storedPressure, flashState->kValues.data(), 0);
    if (!flashCell(work, flashState, cell, &flashWork))
      s = incoming == 0 ? 0 : labelOf(work);
    else
      s = statusOfFractions(&work[L.NU]);
  }
  for (int e = 0; e < L.total; ++e) row[e].val = work[e].val;
  if (s < 2) {
    singlePhaseProperties(row, s);
  } else {
    computeImplicitDerivatives(row, phaseList);
    // Must be repeated after computeImplicitDerivatives, which evaluates the coefficients with P
    // and T numbered as local unknowns. Without it the densities would carry derivatives in that
    // numbering. Saturations come last because they read the fractions and densities.
    computeEosCoefficientsAD(&row[L.PRES], &row[L.TEMP]);
    for (int p : phaseList) density(row, p, nullptr, nullptr);
    computeSaturationsAD(&row[L.NU], &row[L.DENSITY], &row[L.SAT], phaseList);
  }
  *status = s;
}

void GammaFluid::setInitialState(ADScalar* row, CellFlashState* flashState, int cell, int* status) {
  const PropertyLayout& L = layout;
  *status = 0;
  // Written whatever pressure is stored, so the first flash of a cell does not depend on K-values
  // left in its memory.
  wilsonKValues(row[L.PRES].val, row[L.TEMP].val, flashState->kValues.data());
  double work = 0.0;
  computePhaseState(row, flashState, cell, status, &work);
  if (*status > 2) return;
  *status = statusOfFractions(&row[L.NU]);
}
