#include "phase_equilibrium/TwoPhaseFlash.h"

#include <cmath>

#include "core/Statistics.h"
#include "input/GlobalData.h"
#include "model/PhaseIndexes.h"
#include "phase_equilibrium/CubicEos.h"

namespace {
// Both trials fell back to the feed without a measured contraction: a small
// nominal margin (the feed is stable nearby as far as these trials can tell).
constexpr double kTrivialMargin = 0.04;
// Distance (in ln W~/z) at which a substitution is taken as falling into the
// trivial solution.
constexpr double kTrivialRadius = 0.01;
}  // namespace

void wilsonKValues(const CubicEos& eos, double P, double T, double* K) {
  for (int i = 0; i < eos.nc; ++i)
    K[i] = (eos.pc[i] / P) * std::exp(5.37 * (1.0 + eos.acentric[i]) * (1.0 - eos.tc[i] / T));
}

TwoPhaseFlash::TwoPhaseFlash(int componentCount, int phaseCount, FlashOwner* fluid, int modelIndex, CubicEos* data)
    : FlashBase(fluid, data, componentCount, phaseCount, modelIndex, -1),
      engine(componentCount, phaseCount),
      newtonStep(2 * static_cast<std::size_t>(componentCount) + 1, 0.0),
      stabilityResidual(static_cast<std::size_t>(componentCount), ADScalar(0.0)),
      updatedTrial(static_cast<std::size_t>(componentCount), ADScalar(0.0)),
      normalisedTrial(static_cast<std::size_t>(componentCount), ADScalar(0.0)),
      stabilityFeed(static_cast<std::size_t>(componentCount), ADScalar(0.0)),
      trialAmounts(static_cast<std::size_t>(componentCount), ADScalar(0.0)),
      newtonSystem(componentCount),
      trialFugacities(2 * static_cast<std::size_t>(componentCount), ADScalar(0.0)),
      phaseList(static_cast<std::size_t>(phaseCount), 0),
      kWork(static_cast<std::size_t>(componentCount) * (phaseCount > 1 ? phaseCount - 1 : 1), 0.0),
      flooredFeed(static_cast<std::size_t>(componentCount), 0.0),
      flooredFeedValues(static_cast<std::size_t>(componentCount), ADScalar(0.0)),
      entryFeed_(static_cast<std::size_t>(componentCount), ADScalar(0.0)) {
  engine.ownerFluid = fluid;
  const FluidInputData& settings = getGlobalData().fluid;
  unsetStabilityPressure = settings.flashParameter;
  ssiTolerance_ = settings.ssiTolerance;
  newtonTolerance_ = settings.eosTolerance;
  maxIterations_ = settings.eosMaxIterations;
  minTpd_ = settings.minTpd;
  for (int i = 0; i < componentCount; ++i) trialAmounts[static_cast<std::size_t>(i)].makeIndependent(i);
  // The reference (oil) phase first, so that K_i = y_i / x_i.
  for (int k = 0; k < phaseCount; ++k) phaseList[static_cast<std::size_t>(k)] = phaseCount - 1 - k;
  if (phaseCount == 2 && oilPhaseIndex == 0 && gasPhaseIndex == 1) phaseList = {0, 1};
}

int TwoPhaseFlash::flashEntry(double P, double T, const std::vector<double>& z, double ssiTol, double newtonTol,
                              std::vector<double>& fractions, std::vector<double>& compositions, int& status,
                              double& lastStabilityPressure, double* K, double& iterations, int mode) {
  for (int i = 0; i < nc; ++i) entryFeed_[static_cast<std::size_t>(i)] = z[static_cast<std::size_t>(i)];
  return flash(P, T, entryFeed_.begin, ssiTol, newtonTol, fractions, compositions, status, lastStabilityPressure, K,
               iterations, mode);
}

int TwoPhaseFlash::flash(double P, double T, const ADScalar* z, double ssiTol, double newtonTol,
                         std::vector<double>& fractions, std::vector<double>& compositions, int& status,
                         double& lastStabilityPressure, double* K, double& iterations, int mode) {
  iterations = 0.0;
  if (mode != 0 && mode != 1) return -1;
  ++Statistics::instance().flashCount;
  if (mode == 1) {
    // The split takes the cell's own composition: with the floor its phases
    // would hold more of a stripped component than the cell does, and a
    // formulation that reads them as the cell's would move what is not there.
    for (int i = 0; i < nc; ++i) flooredFeed[static_cast<std::size_t>(i)] = z[i].val;
    return split(engine, P, T, ssiTol, newtonTol, fractions, compositions, K, iterations);
  }
  for (int i = 0; i < nc; ++i) flooredFeedValues[static_cast<std::size_t>(i)] = flooredFraction(z[i].val, nc);
  double* k = K;
  if (!k) {
    wilsonKValues(*eos, P, T, kWork.data());
    k = kWork.data();
  }
  flashWithStability(P, T, flooredFeedValues.begin, lastStabilityPressure, k, status, iterations);
  return 0;
}

int TwoPhaseFlash::split(MultiphaseNewtonFlash& splitEngine, double P, double T, double ssiTol, double newtonTol,
                         std::vector<double>& fractions, std::vector<double>& compositions, double* K,
                         double& iterations) {
  const std::size_t nK = kWork.size();
  // Without K-values of the caller the split starts from Wilson's.
  if (K) std::copy(K, K + nK, kWork.begin());
  else wilsonKValues(*eos, P, T, kWork.data());
  int ssiIterations = 0, newtonIterations = 0;
  const int result = splitEngine.flash(np, P, T, flooredFeed, phaseList.data(), kWork, compositions, fractions,
                                       ssiIterations, newtonIterations, true, ssiTol, newtonTol, false, 100);
  if (K) std::copy(kWork.begin(), kWork.end(), K);
  iterations = 0.7 * ssiIterations + newtonIterations;
  return result;
}

int TwoPhaseFlash::labelSinglePhase(double T, const std::vector<double>& z) {
  return labelByPseudoCriticalTemperature(*eos, T, z.data());
}
int TwoPhaseFlash::labelSinglePhase(double, double T, const std::vector<double>& z) {
  return labelByPseudoCriticalTemperature(*eos, T, z.data());
}
int TwoPhaseFlash::labelSinglePhase(double, double T, const ADScalar* z) {
  return labelByPseudoCriticalTemperature(*eos, T, z);
}

void TwoPhaseFlash::flashWithStability(double P, double T, const ADScalar* feed, double& lastStabilityPressure,
                                       double* K, int& status, double& iterations) {
  eos->computeCoefficients(P, T);
  for (int i = 0; i < nc; ++i) stabilityFeed[static_cast<std::size_t>(i)] = feed[i].val;
  iterations = 0.0;
  stableMargin_ = -1.0;
  slowestContraction_ = -1.0;
  unresolved_ = false;
  const int entryStatus = status;
  // The feed's fugacities stay the same through both tests: taken once.
  const bool feedKnown = feedFugacities(P, T) >= 0;
  int result = feedKnown ? stabilityTest(P, T, stabilityFeed.begin, K, entryStatus == 0, iterations) : -1;
  if (result <= 0) {
    // The first trial starts from the cell's last K-values, a short cut; the
    // Wilson trial decides, and only its failure leaves the state unknown.
    unresolved_ = false;
    wilsonKValues(*eos, P, T, K);
    if (feedKnown) result = stabilityTest(P, T, stabilityFeed.begin, K, entryStatus != 0, iterations);
  }
  if (result > 0) {
    lastStabilityPressure = P;
    if (result < 2) stableMargin_ = lastTpd_;
    status = result;
    unresolved_ = false;
    return;
  }
  if (entryStatus != 0) status = labelSinglePhase(P, T, stabilityFeed.begin);
  // Near the state where a trial's stationary point appears the substitution
  // lingers by it on its way to the feed: one minus its slowest contraction
  // (of the distance) falls with the relative pressure distance to that
  // state. On the CO2 example every feed whose trial turned non-trivial
  // within 5 % of its pressure had contracted no faster than 0.97, within
  // 2 % no faster than 0.99; eight times one minus it stays below eight
  // times the relative distance to the boundary on the test mixtures (about
  // seven next to a dew point).
  stableMargin_ = slowestContraction_ < 0.0 ? kTrivialMargin : 8.0 * (1.0 - std::sqrt(slowestContraction_));
  lastStabilityPressure = -unsetStabilityPressure;
}

int TwoPhaseFlash::stabilityTest(double P, double T, const ADScalar* z, double* K, bool liquid, double& iterations) {
  for (int i = 0; i < nc; ++i) trialAmounts[static_cast<std::size_t>(i)].val = liquid ? z[i].val / K[i] : z[i].val * K[i];
  double tpd = 0.0;
  int its = 0;
  const int substitution = ssiStage(P, T, z, ssiTolerance_, tpd, its);
  iterations += 0.7 * its;
  // A substitution at its limit hands its trial to Newton: next to a phase
  // boundary it slows to a crawl where Newton still converges (taken as
  // trivial, it labelled cells single-phase within bars of the boundary).
  if (substitution == -1 || (substitution == 0 && std::fabs(tpd) <= minTpd_)) return -1;
  its = 0;
  const int newton = newtonStage(P, T, z, newtonTolerance_, tpd, its);
  iterations += its;
  lastTpd_ = tpd;
  if (newton != 0 && its == maxIterations_) unresolved_ = true;
  if (std::fabs(tpd) <= minTpd_) return -1;
  for (int i = 0; i < nc; ++i) {
    const double w = trialAmounts[static_cast<std::size_t>(i)].val;
    K[i] = liquid ? z[i].val / w : w / z[i].val;
  }
  if (tpd <= 0.0) return 2;
  return liquid ? 0 : 1;
}

int TwoPhaseFlash::feedFugacities(double P, double T) {
  pressure_ = P;
  temperature_ = T;
  return owner->phaseFugacityValues(stabilityFeed.begin, pressure_, temperature_, 1,
                                    &trialFugacities[static_cast<std::size_t>(nc)]) < 0
             ? -2
             : 0;
}

// dW~ = (f(z)/f(y)) dy - (y f(z)/f(y)^2) df(y): the derivative lists follow
// those of the trial composition, empty in the substitution stage.
int TwoPhaseFlash::trialUpdate(double P, double T) {
  pressure_ = P;
  temperature_ = T;
  // A trial without lists needs the fugacities' values alone.
  bool plain = true;
  for (int i = 0; i < nc && plain; ++i) plain = normalisedTrial[static_cast<std::size_t>(i)].derivs.empty();
  if ((plain ? owner->phaseFugacityValues(normalisedTrial.begin, pressure_, temperature_, 0, trialFugacities.begin)
             : owner->phaseFugacity(normalisedTrial.begin, pressure_, temperature_, 0, trialFugacities.begin,
                                    nullptr)) < 0)
    return -1;
  for (int i = 0; i < nc; ++i) {
    const auto at = static_cast<std::size_t>(i);
    const double fz = trialFugacities[at + nc].val, fy = trialFugacities[at].val, y = normalisedTrial[at].val;
    ADScalar& w = updatedTrial[at];
    w.val = y * fz / fy;
    // Two empty lists merge into an empty one: the substitution's every step.
    if (plain && trialFugacities[at].derivs.empty())
      w.derivs.clear();
    else
      DerivList::mergeTwo(&w.derivs, fz / fy, normalisedTrial[at].derivs, -y * fz / (fy * fy),
                          trialFugacities[at].derivs);
  }
  return 0;
}

int TwoPhaseFlash::trialUpdateWithDerivatives(double P, double T) { return trialUpdate(P, T); }

bool TwoPhaseFlash::isConverged(const ADVector& updated, const ADVector& current, int n, double tol) {
  for (int i = 0; i < n; ++i)
    if (!relativelyClose(updated[static_cast<std::size_t>(i)].val, current[static_cast<std::size_t>(i)].val, tol))
      return false;
  return true;
}

double TwoPhaseFlash::trialSum() const {
  double sum = 0.0;
  for (int i = 0; i < nc; ++i) sum += trialAmounts[static_cast<std::size_t>(i)].val;
  return sum;
}

// sum_i a_i^2 with a_i a Pade form of atanh((r - 1) / (r + 1)) = ln(r) / 2,
// r = W~_i / z_i: within 2 % for |ln r| < 2, with no logarithm. Whether the
// update is within the trivial radius of the feed, by the exact logarithms,
// goes into the sign (negative when it is).
double TwoPhaseFlash::feedDistance(const ADScalar* feed) const {
  double distance = 0.0;
  bool near = minTpd_ > 0.0;
  for (int i = 0; i < nc; ++i) {
    const double r = updatedTrial[static_cast<std::size_t>(i)].val / feed[i].val;
    const double u = (r - 1.0) / (r + 1.0), v = u * u, a = u * (15.0 - 4.0 * v) / (15.0 - 9.0 * v);
    distance += a * a;
    near = near && std::fabs(r - 1.0) < kTrivialRadius * 1.1;  // the logarithm only near 1
  }
  if (!near) return distance;
  double logDistance = 0.0;
  for (int i = 0; i < nc; ++i) {
    const double l = std::log(updatedTrial[static_cast<std::size_t>(i)].val / feed[i].val);
    logDistance += l * l;
  }
  return logDistance < kTrivialRadius * kTrivialRadius ? -distance : distance;
}

// End of a stage after k iterations: at the limit a failure with tpd 0,
// otherwise tpd = -ln sum W.
int TwoPhaseFlash::finishStage(int k, int failure, double& tpd, int& iterations) const {
  iterations = k;
  if (k == maxIterations_) {
    tpd = 0.0;
    return failure;
  }
  tpd = -std::log(trialSum());
  return 0;
}

int TwoPhaseFlash::ssiStage(double P, double T, const ADScalar* feed, double tol, double& tpd, int& iterations) {
  int k = 0;
  double lastDistance = 0.0;
  for (; k < maxIterations_; ++k) {
    const double sum = trialSum();
    for (int i = 0; i < nc; ++i) normalisedTrial[static_cast<std::size_t>(i)] = trialAmounts[static_cast<std::size_t>(i)].val / sum;
    if (trialUpdate(P, T) < 0) {
      tpd = 0.0;
      iterations = k;
      return -1;
    }
    // A substitution whose update comes within a hundredth of the feed in
    // every ln(W~_i / z_i) is falling into the trivial solution: of the tests
    // that end elsewhere none passes this close (none of some 20,000 on the
    // CO2 example). Only with a positive minimum distance, by which the test
    // calls W = z trivial.
    const double signedDistance = feedDistance(feed), distance = std::fabs(signedDistance);
    if (k > 0) slowestContraction_ = std::max(slowestContraction_, distance / lastDistance);
    lastDistance = distance;
    if (signedDistance < 0.0) {
      // The trivial solution W = z itself, where the substitution, slow
      // there, would end: a distance of 0, below any positive minimum.
      for (int i = 0; i < nc; ++i) trialAmounts[static_cast<std::size_t>(i)].val = feed[i].val;
      break;
    }
    if (isConverged(updatedTrial, trialAmounts, nc, tol)) break;
    for (int i = 0; i < nc; ++i) trialAmounts[static_cast<std::size_t>(i)].val = updatedTrial[static_cast<std::size_t>(i)].val;
  }
  return finishStage(k, -3, tpd, iterations);
}

int TwoPhaseFlash::newtonStage(double P, double T, const ADScalar*, double tol, double& tpd, int& iterations) {
  int k = 0;
  for (; k < maxIterations_; ++k) {
    // y = W / sum W with the sum taken as a constant
    const double inv = 1.0 / trialSum();
    for (int i = 0; i < nc; ++i) normalisedTrial[static_cast<std::size_t>(i)] = trialAmounts[static_cast<std::size_t>(i)] * inv;
    if (trialUpdateWithDerivatives(P, T) < 0) {
      tpd = 0.0;
      iterations = k;
      return -1;
    }
    if (isConverged(updatedTrial, trialAmounts, nc, tol)) break;
    std::fill(newtonSystem.matrix, newtonSystem.matrix + static_cast<long>(nc) * nc, 0.0);
    for (int i = 0; i < nc; ++i) {
      const auto at = static_cast<std::size_t>(i);
      ADScalar& r = stabilityResidual[at];
      r = trialAmounts[at] - updatedTrial[at];
      r.derivs.scatterToRow(newtonSystem.matrix + static_cast<long>(i) * nc, static_cast<std::size_t>(nc));
      newtonSystem.rhs[i] = r.val;
    }
    if (!newtonSystem.solve(newtonStep.data())) {
      tpd = 0.0;
      iterations = k;
      return -1;
    }
    for (int i = 0; i < nc; ++i) trialAmounts[static_cast<std::size_t>(i)].val -= newtonStep[static_cast<std::size_t>(i)];
  }
  return finishStage(k, -1, tpd, iterations);
}
