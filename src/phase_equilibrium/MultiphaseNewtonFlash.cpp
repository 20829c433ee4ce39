/*
 * Computes how a feed divides among the listed phases at fixed pressure and temperature. flash
 * first runs successive substitution, which alternates fugacities, a K-value update and a new
 * phase split, and then hands x and nu to newton, which solves compositions and fractions
 * together. Both loops work on the shared members compositions, fugacities, pressure_ and
 * temperature_, so one object can serve one calculation at a time. Compositions are addressed by
 * phase slot, whereas K blocks and Newton unknowns are addressed by position in the list.
 */
#include "phase_equilibrium/MultiphaseNewtonFlash.h"

#include <algorithm>
#include <cmath>

#include "core/Logger.h"
#include "input/GlobalData.h"
#include "phase_equilibrium/FlashBase.h"
#include "model/StatusSet.h"
#include "model/PropertyLayout.h"

namespace {
constexpr int kMflashFluidModel = 6;

// Read from the global input on each call, so the hook is switched by the run's fluid model and
// not by this object.
bool mflashRun() { return getGlobalData().control.fluidModel == kMflashFluidModel; }

// Unit seed of local unknown u: one entry, block u / 4.
void seed(ADScalar& x, int u) { x.makeIndependent(u); }
}  // namespace

// Works on the leading slots, not on a phase list. Fractions 0.5, -0.1 and 0.3 become 0.5, 0 and
// 0.3 with sum 0.8, then 0.625, 0 and 0.375. With 0.8, -0.2 and 0 a single phase is left, so each
// becomes 1/3.
void rescalePreviousFractions(double* nu, int np, int layoutPhases) {
  const int first = std::min(3, np);
  int present = layoutPhases;
  double sum = 0.0;
  for (int p = 0; p < first; ++p) {
    if (nu[p] <= 0.0) nu[p] = 0.0, --present;
    sum += nu[p];
  }
  for (int p = 0; p < first; ++p) nu[p] = (present < 2 || sum < 0.1) ? 1.0 / 3.0 : nu[p] / sum;
  statusFromPhaseFractions(nu, np);
}

bool relativelyClose(double a, double b, double tol) {
  // Needed because two NaN values would fail both magnitude tests below, leave the deviation at 0
  // and pass as equal.
  if (std::isnan(a) || std::isnan(b)) return false;
  double deviation = 0.0;
  if (std::fabs(a) > 1e-8) deviation = std::fabs(1.0 - b / a);
  else if (std::fabs(b) > 1e-8) deviation = std::fabs(1.0 - a / b);
  return deviation <= tol;
}

// The reference fugacity is passed second, so for values above the floor the deviation is |1 -
// f_ref / f_k|. That ratio is the factor successive substitution applies to K, so passing means
// that no such K would change by more than tol, relatively.
bool fugacitiesEqual(int np, int m, const int* list, const ADVector& f, double tol) {
  for (int i = 0; i < m; ++i) {
    const double b = f[static_cast<std::size_t>(i + m * list[0])].val;
    for (int k = 1; k < np; ++k)
      if (!relativelyClose(f[static_cast<std::size_t>(i + m * list[k])].val, b, tol)) return false;
  }
  return true;
}

// Without a replacement the values stay as they are, even if their sum is not 1. With limits
// 1e-300 and 1, the values -0.1, 0.6 and 0.5 become 1e-300, 0.6 and 0.5, and dividing by 1.1 gives
// about 0, 0.545 and 0.455.
void clampComposition(double lo, double hi, double loValue, double hiValue, ADScalar* x, int n) {
  bool replaced = false;
  for (int i = 0; i < n; ++i) {
    if (x[i].val < lo) x[i].val = loValue, replaced = true;
    else if (x[i].val > hi) x[i].val = hiValue, replaced = true;
  }
  if (!replaced) return;
  double sum = 0.0;
  for (int i = 0; i < n; ++i) sum += x[i].val;
  const double scale = 1.0 / sum;
  for (int i = 0; i < n; ++i) x[i].val = std::min(x[i].val * scale, hiValue);
}

double edgeDot(const ADVector& x, int n, int a0, int a1, int b0, int b1) {
  // (x_a1 - x_a0) . (x_b1 - x_b0) over the phase slots' compositions
  double s = 0.0;
  for (int i = 0; i < n; ++i)
    s += (x[static_cast<std::size_t>(i + n * a1)].val - x[static_cast<std::size_t>(i + n * a0)].val) *
         (x[static_cast<std::size_t>(i + n * b1)].val - x[static_cast<std::size_t>(i + n * b0)].val);
  return s;
}

// Half the root of the Gram determinant of two edges, which works for any number of components.
// Three pure phases of different components give uu = vv = 2, uv = 1, D = 3 and an area of about
// 0.866. Distinct compositions on one line give 0, just as identical ones do.
double triangleArea(const ADVector& x, int n) {
  const double uu = edgeDot(x, n, 0, 1, 0, 1), vv = edgeDot(x, n, 0, 2, 0, 2), uv = edgeDot(x, n, 0, 1, 0, 2);
  double D = uu * vv - uv * uv;
  // Rounding can push D slightly below zero for nearly collinear points, and the square root would
  // then be NaN.
  if (std::fabs(D) < 1e-8) D = 0.0;
  return 0.5 * std::sqrt(D);
}

double phaseDistance(const ADVector& x, int n, int c) {
  if (c == 2) {
    double s = 0.0;
    for (int i = 0; i < n; ++i) {
      const double d = x[static_cast<std::size_t>(i)].val - x[static_cast<std::size_t>(i + n)].val;
      s += d * d;
    }
    // The square is returned without a root, so a limit of 1e-6 on it means a distance of 1e-3.
    return std::min(s, 1e10);
  }
  if (c == 3) return triangleArea(x, n);
  return 1e10;
}

double listedPhaseDistance(const ADVector& x, int n, int c, const int* list) {
  // Three phases fill slots 0 to 2 whatever their order in the list, and the triangle's area does
  // not depend on the order of its corners.
  if (c != 2) return phaseDistance(x, n, c);
  double s = 0.0;
  for (int i = 0; i < n; ++i) {
    const double d = x[static_cast<std::size_t>(i + n * list[0])].val - x[static_cast<std::size_t>(i + n * list[1])].val;
    s += d * d;
  }
  return std::min(s, 1e10);
}

// The step is subtracted because the system is solved with the residual itself, not its negative,
// on the right. There is no damping: compositions may leave [0, 1] until the next clamp, and
// fractions are not bounded at all.
void applyNewtonStep(int nc, int c, const int* list, const double* step, ADVector& x, ADVector& nu) {
  for (int i = 0; i < nc; ++i)
    for (int k = 0; k < c; ++k) x[static_cast<std::size_t>(i + nc * list[k])].val -= step[i * c + k];
  double sum = 0.0;
  for (int k = 0; k + 1 < c; ++k) {
    nu[static_cast<std::size_t>(list[k])].val -= step[nc * c + k];
    sum += nu[static_cast<std::size_t>(list[k])].val;
  }
  // Recomputed from the others, so the fractions keep a sum of 1 after each step.
  nu[static_cast<std::size_t>(list[c - 1])].val = 1.0 - sum;
}

// c phases have c * nc compositions and c - 1 free fractions, hence c * (nc + 1) - 1 unknowns: 11
// for three phases and three components. The pair system has 2 * nc + 1 by the same count, and the
// work vectors are sized for all phases.
MultiphaseNewtonFlash::MultiphaseNewtonFlash(int componentCount, int phaseCount)
    : nuBoundsSolver(phaseCount),
      nc(componentCount),
      np(phaseCount),
      fugacities(static_cast<std::size_t>(componentCount) * phaseCount, ADScalar(0.0)),
      compositions(static_cast<std::size_t>(componentCount) * phaseCount, ADScalar(0.0)),
      componentWork(static_cast<std::size_t>(componentCount), ADScalar(0.0)),
      newtonSolution(static_cast<std::size_t>(phaseCount * (componentCount + 1) - 1), 0.0),
      phaseFractions(static_cast<std::size_t>(phaseCount), ADScalar(0.0)),
      residuals(static_cast<std::size_t>(phaseCount * (componentCount + 1) - 1), ADScalar(0.0)),
      twoPhaseSystem(2 * componentCount + 1),
      indexMaps(static_cast<std::size_t>(phaseCount)),
      fractionWork(static_cast<std::size_t>(phaseCount), 1.0 / phaseCount),
      fullSystem(phaseCount * (componentCount + 1) - 1),
      mflashCompositions_(static_cast<std::size_t>(componentCount) * phaseCount, 0.0) {
  // The two leading entries stay -1, as newton writes unknowns from index 2 on.
  for (std::vector<int>& map : indexMaps) map.assign(static_cast<std::size_t>(componentCount) + 2, -1);
  // The derivative storage the Newton needs, taken once: a seed per unknown.
  for (std::size_t i = 0; i < compositions.size(); ++i) compositions[i].derivs.reserveDiscard(1);
}

// Does nothing without an owner or a flash object. Status, stability pressure and iteration count
// go to locals and are dropped, while fractionWork is a member that carries over from one hook
// call to the next.
void MultiphaseNewtonFlash::mflashStatusHook(double P, double T, std::vector<double>& x) {
  FlashBase* f = ownerFluid ? ownerFluid->getFlash() : nullptr;
  if (!f) return;
  const FluidInputData& fluid = getGlobalData().fluid;
  int status = -1;
  double stabilityPressure = 0.0, iterations = 0.0;
  f->flashStatus(P, T, componentWork.begin, fluid.ssiTolerance, fluid.eosTolerance, fractionWork, x, status,
                 stabilityPressure, nullptr, iterations, 99);
}

// The limit applies to each of the two stages separately. newton does not compute the
// equation-of-state coefficients itself, so they have to be set for the same P and T before it
// runs, as happens here.
int MultiphaseNewtonFlash::flash(int phases, double P, double T, const std::vector<double>& z, const int* list,
                                 std::vector<double>& K, std::vector<double>& x, std::vector<double>& nu,
                                 int& ssiIterations, int& newtonIterations, bool startFromSplit, double ssiTol,
                                 double newtonTol, bool updateK, int limit) {
  ownerFluid->computeEosCoefficients(P, T);
  ssiIterations = newtonIterations = 0;
  // Substitution at its limit hands its split to Newton: next to a critical
  // point it crawls where Newton converges (a failed split left two-phase
  // cells with a trivial split, and the natural variables cycled on them).
  const int substitution = successiveSubstitution(phases, P, T, z.data(), list, K.data(), ssiTol, limit,
                                                  startFromSplit, x, nu.data(), ssiIterations, nc);
  if (substitution != 0 && substitution != 1) return -2;
  if (newton(phases, P, T, z.data(), list, newtonTol, limit, x.data(), nu.data(), newtonIterations) != 0) return -2;
  // Taken from Newton's compositions, so the K-values match the final split and not the last
  // substitution.
  if (updateK) kValuesFromSplit(phases, list, x, K, nc);
  return 0;
}

// K blocks are packed at stride m but compositions at stride nc: with nc = 3 and m = 2 the second
// K block starts at 2, while slot 1 of x starts at 3.
void MultiphaseNewtonFlash::kValuesFromSplit(int phases, const int* list, const std::vector<double>& x,
                                             std::vector<double>& K, int m) const {
  for (int k = 1; k < phases; ++k)
    for (int i = 0; i < m; ++i)
      K[static_cast<std::size_t>(i + m * (k - 1))] =
          x[static_cast<std::size_t>(i + nc * list[k])] / x[static_cast<std::size_t>(i + nc * list[0])];
}

// Each round clamps, evaluates fugacities, tests them and only then updates K and splits again. On
// convergence x, nu and K therefore belong to the tested state; at the limit they come from a last
// split that was not tested.
int MultiphaseNewtonFlash::successiveSubstitution(int phases, double P, double T, const double* z, const int* list,
                                                  double* K, double tol, int limit, bool startFromSplit,
                                                  std::vector<double>& x, double* nu, int& count, int m) {
  count = 0;
  // With startFromSplit the start is computed from K. Otherwise x and nu are the start as passed,
  // and K has to match x, because the updates below multiply it.
  if (startFromSplit && !phaseSplit(phases, z, list, tol, limit, K, nu, x.data(), false)) return -1;
  // Every phase slot: a listed phase may sit beyond the first `phases` slots.
  const std::size_t n = std::min(x.size(), compositions.size());
  // Only values count here: the lists of an earlier Newton are dropped.
  for (std::size_t j = 0; j < n; ++j) compositions[j] = x[j];
  ownerFluid->computeEosCoefficients(P, T);
  // A limit of 0 reports the limit as reached, and a negative one reports success; neither
  // iterates.
  if (limit <= 0) return limit == 0 ? 1 : 0;
  pressure_ = P;
  temperature_ = T;
  while (true) {
    for (int k = 0; k < phases; ++k) clampComposition(1e-300, 1.0, 1e-300, 1.0, &compositions[static_cast<std::size_t>(nc) * list[k]], nc);
    for (std::size_t j = 0; j < n; ++j) x[j] = compositions[j].val;
    if (mflashRun()) mflashStatusHook(P, T, x);
    if (!listedFugacities(phases, list, m, false)) return -2;
    if (fugacitiesEqual(phases, m, list, fugacities, tol)) return 0;
    // A component with the higher fugacity in the reference phase is pushed into the other one:
    // f_ref = 10 and f_k = 8 raise a K of 0.5 to 0.625. At equal fugacities the factor is 1 and K
    // stands still.
    for (int k = 1; k < phases; ++k)
      for (int i = 0; i < m; ++i)
        K[i + m * (k - 1)] *= fugacities[static_cast<std::size_t>(i + m * list[0])].val /
                              fugacities[static_cast<std::size_t>(i + m * list[k])].val;
    if (!phaseSplit(phases, z, list, tol, limit, K, nu, x.data(), false)) return -1;
    for (std::size_t j = 0; j < n; ++j) compositions[j].val = x[j];
    if (++count == limit) return 1;
  }
}

bool MultiphaseNewtonFlash::phaseSplit(int phases, const double* z, const int* list, double tol, int limit,
                                       const double* K, double* nu, double* x, bool usePrevious) {
  return splitComponents(phases, z, list, tol, limit, K, nu, x, usePrevious, nc);
}

bool MultiphaseNewtonFlash::splitComponents(int phases, const double* z, const int* list, double tol, int limit,
                                            const double* K, double* nu, double* x, bool usePrevious, int m) {
  // The fractions are solved a hundred times tighter than the caller's tolerance, so 1e-3 becomes
  // 1e-5 here.
  const double tolerance = tol * 0.01;
  const int layoutPhases = propertyLayout().np;
  // The choice depends on the layout, not on the number of listed phases: a pair within a
  // three-phase layout still goes to the bounds solver.
  if (layoutPhases == 2) return rachfordRice(z, K, nu, x, tolerance, limit * 3, m, nc);
  if (usePrevious) {
    // Changes the caller's fractions in place, so they are not restored if the solve then fails.
    rescalePreviousFractions(nu, phases, layoutPhases);
    if (!nuBoundsSolver.multiphaseRachfordRice(phases, list, m, K, z, nu)) return false;
  } else if (!nuBoundsSolver.solve(phases, list, m, K, z, nu, tolerance)) {
    return false;
  }
  // Component balance solved for the reference phase: z = 0.35, fractions 0.6 and 0.4 and K = 2
  // give g = 1.4, so the reference gets 0.25 and the other phase 0.5. Check: 0.6 * 0.25 + 0.4 *
  // 0.5 = 0.35. Slots not in the list keep their old values.
  for (int i = 0; i < m; ++i) {
    double g = nu[list[0]];
    for (int k = 1; k < phases; ++k) g += nu[list[k]] * K[i + m * (k - 1)];
    // A fraction below zero can cancel the other terms, and the division would blow up. Components
    // before this one have already been written to x.
    if (std::fabs(g) < 1e-12) {
      logMsg(0) << "MultiPhase Flash Failure. Exit... \n";
      return false;
    }
    const double ref = z[i] / g;
    x[i + nc * list[0]] = ref;
    for (int k = 1; k < phases; ++k) x[i + nc * list[k]] = K[i + m * (k - 1)] * ref;
  }
  return true;
}

// Uses pressure_ and temperature_, which the calling loop has to set first. It stops at the first
// phase that fails, leaving older values in the slots after it.
bool MultiphaseNewtonFlash::listedFugacities(int c, const int* list, int m, bool withMaps) {
  for (int k = 0; k < c; ++k) {
    const int p = list[k];
    if (ownerFluid->phaseFugacity(&compositions[static_cast<std::size_t>(nc) * p], pressure_, temperature_, p,
                                  &fugacities[static_cast<std::size_t>(m) * p],
                                  withMaps ? indexMaps[p].data() : nullptr) < 0)
      return false;
  }
  return true;
}

// Fills m * (c - 1) + nc + (c - 1) rows, which has to equal system.n. With m = nc = 2 and two
// phases that is 2 + 2 + 1 = 5, the number of unknowns.
bool MultiphaseNewtonFlash::solveNewtonSystem(int c, const int* list, const double* z, int m, SmallDenseSystem& system) {
  int r = 0;
  for (int i = 0; i < m; ++i)
    for (int k = 1; k < c; ++k)
      residuals[r++] = fugacities[static_cast<std::size_t>(i + m * list[0])] - fugacities[static_cast<std::size_t>(i + m * list[k])];
  for (int i = 0; i < nc; ++i) {
    ADScalar& row = residuals[r++];
    row = z[i];
    for (int k = 0; k < c; ++k)
      row -= phaseFractions[static_cast<std::size_t>(list[k])] * compositions[static_cast<std::size_t>(i + nc * list[k])];
  }
  // Equal sums are enough: the fractions add up to 1, so once the balances hold, the common sum
  // equals the sum of z.
  for (int k = 1; k < c; ++k) {
    ADScalar& row = residuals[r++];
    row = 0.0;
    for (int i = 0; i < nc; ++i)
      row += compositions[static_cast<std::size_t>(i + nc * list[0])] - compositions[static_cast<std::size_t>(i + nc * list[k])];
  }
  const int n = system.n;
  std::fill(system.matrix, system.matrix + static_cast<long>(n) * n, 0.0);
  for (int row = 0; row < n; ++row) {
    residuals[static_cast<std::size_t>(row)].derivs.scatterToRow(system.matrix + static_cast<long>(row) * n,
                                                                 static_cast<std::size_t>(n));
    system.rhs[row] = residuals[static_cast<std::size_t>(row)].val;
  }
  return system.solve(newtonSolution.data());
}

// Compositions are copied for all slots but fractions just for the listed ones, so an unlisted
// phase keeps the fraction the caller had.
void MultiphaseNewtonFlash::copyOut(int c, const int* list, double* x, double* nu) const {
  for (int k = 0; k < c; ++k) nu[list[k]] = phaseFractions[static_cast<std::size_t>(list[k])].val;
  for (std::size_t j = 0; j < compositions.size(); ++j) x[j] = compositions[j].val;
}

// Seeds the unknowns once and then iterates on values alone, as applyNewtonStep leaves derivatives
// untouched. x is refreshed in each round, but nu is written on convergence or when the phases
// coincide, so after other failures the two do not belong together.
int MultiphaseNewtonFlash::newton(int c, double P, double T, const double* z, const int* list, double tol,
                                  int limit, double* x, double* nu, int& count) {
  const int n = c * (nc + 1) - 1;
  const std::size_t nx = compositions.size();
  for (std::size_t j = 0; j < nx; ++j) compositions[j].val = x[j];
  for (int k = 0; k < c; ++k) phaseFractions[static_cast<std::size_t>(list[k])].val = nu[list[k]];
  residuals.resize(static_cast<std::size_t>(n));
  for (int p = 0; p < c; ++p) std::fill(indexMaps[p].begin(), indexMaps[p].end(), -1);
  for (int i = 0; i < nc; ++i) {
    for (int p = 0; p < np; ++p) compositions[static_cast<std::size_t>(i + nc * p)].derivs.clear();
    for (int k = 0; k < c; ++k) {
      // Unknowns of one component lie side by side: with two phases, component 3 in the second
      // listed phase is unknown 7.
      const int u = i * c + k;
      seed(compositions[static_cast<std::size_t>(i + nc * list[k])], u);
      indexMaps[list[k]][static_cast<std::size_t>(2 + i)] = u;
    }
  }
  ADScalar& last = phaseFractions[static_cast<std::size_t>(list[c - 1])];
  // The caller's value for the last phase is ignored: 0.5, 0.2 and 0.2 start as 0.5, 0.2 and 0.3.
  // Building it by subtraction also gives it a derivative of -1 for each free fraction, which the
  // balance rows need.
  last = 1.0;
  for (int p = 0; p + 1 < np; ++p) phaseFractions[static_cast<std::size_t>(p)].derivs.clear();
  for (int k = 0; k + 1 < c; ++k) {
    ADScalar& v = phaseFractions[static_cast<std::size_t>(list[k])];
    seed(v, nc * c + k);
    last -= v;
  }
  // A list therefore has to hold either all np phases or exactly two.
  SmallDenseSystem& system = c == np ? fullSystem : twoPhaseSystem;
  pressure_ = P;
  temperature_ = T;
  count = 0;
  while (limit > 0) {
    for (int k = 0; k < c; ++k) clampComposition(1e-300, 1.0, 1e-300, 1.0, &compositions[static_cast<std::size_t>(nc) * list[k]], nc);
    for (std::size_t j = 0; j < nx; ++j) x[j] = compositions[j].val;
    // Tested before the fugacities, because phases with the same composition can satisfy the
    // equality without being a real split. For a pair the value is a squared distance, for three
    // phases an area.
    if (listedPhaseDistance(compositions, nc, c, list) < 1e-6) {
      copyOut(c, list, x, nu);
      return -1;
    }
    if (mflashRun()) {
      // The hook gets a copy, so nothing it does to the compositions can reach x.
      mflashCompositions_.assign(x, x + nx);
      mflashStatusHook(P, T, mflashCompositions_);
    }
    if (!listedFugacities(c, list, nc, true)) return -2;
    if (fugacitiesEqual(c, nc, list, fugacities, tol)) break;
    if (!solveNewtonSystem(c, list, z, nc, system)) {
      logMsg(3) << "Newton flash failed\n";
      return 1;
    }
    applyNewtonStep(nc, c, list, newtonSolution.data(), compositions, phaseFractions);
    // The state after the last allowed step is not tested, so with a limit of 1 just a start that
    // is already converged succeeds.
    if (++count == limit) break;
  }
  if (count == limit) {
    logMsg(2) << "ERROR IN FLASH: NEWTON DID NOT CONVERGE\n";
    return 1;
  }
  copyOut(c, list, x, nu);
  return 0;
}
