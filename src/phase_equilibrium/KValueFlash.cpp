/*
 * Splits a feed into phases from K-values supplied by the caller, with no fugacity evaluated. A
 * call either ends early, once the absent-phase check has settled the status, or floors the feed
 * and sends it with a working copy of the K-values through the engine's phaseSplit. The arguments
 * nu, x and status are both start and result: a status of 0 or more on entry says that nu and x
 * hold a usable earlier split. Compositions are stored by phase slot, nc entries each, while K
 * blocks follow the order of phaseList after its first entry.
 */
#include "phase_equilibrium/KValueFlash.h"

#include <algorithm>
#include <iomanip>

#include "core/Fatal.h"
#include "core/Logger.h"
#include "core/Statistics.h"
#include "model/PhaseIndexes.h"
#include "model/StatusSet.h"
#include "model/PropertyLayout.h"

namespace {
constexpr double kAbsentPhaseFraction = 1e-12;
// Has to stay above kAbsentPhaseFraction, or the next call would take a phase just added for an
// absent one.
constexpr double kAppearingFraction = 1e-6;

// status + 1 is a bit mask of the phase slots: status 4 gives 5, binary 101, so slots 0 and 2 are
// present and the count is 2. Status -1 gives an empty mask and 0.
int phaseCount(int status, int np) {
  int n = 0;
  for (int p = 0; p < np; ++p) n += ((status + 1) >> p) & 1;
  return n;
}
}  // namespace

KValueFlash::KValueFlash(int componentCount, FlashOwner* fluid)
    : FlashBase(fluid, nullptr, componentCount, propertyLayout().np, -1, -1),
      flooredFeed(static_cast<std::size_t>(componentCount), 0.0),
      engine(componentCount, propertyLayout().np),
      phaseList(static_cast<std::size_t>(np), 0),
      pairList(static_cast<std::size_t>(np), 0),
      kWork(static_cast<std::size_t>(componentCount) * std::max(np - 1, 1), 0.0),
      trialComposition(static_cast<std::size_t>(componentCount), 0.0) {
  engine.ownerFluid = fluid;
  // With three phases the list is 2, 1, 0, so K block 0 belongs to slot 1 and block 1 to slot 0.
  for (int k = 0; k < np; ++k) phaseList[static_cast<std::size_t>(k)] = np - 1 - k;
}

void KValueFlash::stabilityBug() const { fatalError(1, "Bug in Kvalues stability\n"); }

// Derives the trial from a phase that is present. Oil is preferred because both K blocks are
// ratios to it; without oil the blocks are divided by each other so that the oil composition
// cancels.
bool KValueFlash::checkStability(int a, const std::vector<double>& nu, const double* K,
                                 const std::vector<double>& x, std::vector<double>& trial, double& sum) {
  trial.assign(static_cast<std::size_t>(nc), 0.0);
  sum = 0.0;
  const int gas = gasPhaseIndex, oil = oilPhaseIndex, water = waterPhaseIndex;
  const double* kGas = K;
  const double* kWater = K + nc;
  auto phaseX = [&](int p) { return x.data() + static_cast<std::ptrdiff_t>(nc) * p; };
  auto fraction = [&](int p) { return p >= 0 ? nu[static_cast<std::size_t>(p)] : 0.0; };
  if (fraction(oil) > 0.0) {
    const double* xo = phaseX(oil);
    const double* k = a == gas ? kGas : kWater;
    for (int i = 0; i < nc; ++i) trial[static_cast<std::size_t>(i)] = xo[i] * k[i];
  } else if (a == oil) {
    int from = -1;
    if (fraction(gas) > 0.0) from = gas;
    else if (fraction(water) > 0.0) from = water;
    // With no phase to start from, the trial stays zero and the phase stays absent.
    if (from < 0) return true;
    const double* xs = phaseX(from);
    const double* k = from == gas ? kGas : kWater;
    for (int i = 0; i < nc; ++i) trial[static_cast<std::size_t>(i)] = xs[i] / k[i];
  } else if (a == water) {
    const double* xg = phaseX(gas);
    // Water over gas is the quotient of the two oil ratios: x_g 0.4, water K 0.5 and gas K 2 give
    // a trial of 0.1.
    for (int i = 0; i < nc; ++i) trial[static_cast<std::size_t>(i)] = xg[i] * kWater[i] / kGas[i];
  } else if (a == gas) {
    const double* xw = phaseX(water);
    for (int i = 0; i < nc; ++i) trial[static_cast<std::size_t>(i)] = xw[i] * kGas[i] / kWater[i];
  } else {
    stabilityBug();
  }
  for (double t : trial) sum += t;
  return sum <= 1.0;
}

void KValueFlash::logFailure(int stage, double P, double T) const {
  logMsg(1) << "K-val flash failed stage " << stage << ".\n Interpolated table for P = " << P << " and T = " << T
            << " is thermodynamically inconsistent.\n";
  // The digits stay at 20 for the log's later output.
  LogTee& log = logMsg(2);
  log << std::setprecision(20) << "P = " << P << ", " << "T = " << T << "\n" << "Zc = \n";
  for (double z : flooredFeed) log << z << "\n";
}

int KValueFlash::flash(double P, double T, const ADScalar* z, double ssiTol, double newtonTol,
                       std::vector<double>& nu, std::vector<double>& x, int& status, double&, double* K, double&,
                       int mode) {
  Statistics& stats = Statistics::instance();
  const std::size_t nK = kWork.size();
  if (mode >= 99) {
    ++stats.flashCountHigh;
  } else {
    ++stats.flashCount;
    if (status >= 0 && np >= 3) {
      // Does an absent phase appear? The previous split stands otherwise.
      std::copy(K, K + nK, kWork.begin());
      double sum = 0.0;
      for (int b = 0; b < np; ++b) {
        if (nu[static_cast<std::size_t>(b)] > kAbsentPhaseFraction) continue;
        if (checkStability(b, nu, kWork.data(), x, trialComposition, sum)) continue;
        // Dividing by the sum makes a proper composition: a trial of 0.9 and 0.3 sums to 1.2 and
        // becomes 0.75 and 0.25.
        for (int i = 0; i < nc; ++i)
          x[static_cast<std::size_t>(nc * b + i)] = trialComposition[static_cast<std::size_t>(i)] / sum;
        // From here the phase counts as present, so the check of a later slot may already use its
        // composition.
        nu[static_cast<std::size_t>(b)] = kAppearingFraction;
      }
      status = statusFromPhaseFractions(nu.data(), np);
      if (status >= 0) return 0;
    }
  }
  for (int i = 0; i < nc; ++i) flooredFeed[static_cast<std::size_t>(i)] = flooredFraction(z[i].val, nc);
  // Stage 2 overwrites kWork; working on a copy leaves the caller's K-values as they were.
  std::copy(K, K + nK, kWork.begin());
  // Stage 1: every phase, from the previous fractions where there are three.
  const bool firstAttempt = engine.phaseSplit(np, flooredFeed.data(), phaseList.data(), ssiTol, 100, kWork.data(),
                                              nu.data(), x.data(), np > 2);
  if (!firstAttempt &&
      !engine.phaseSplit(np, flooredFeed.data(), phaseList.data(), ssiTol, 100, kWork.data(), nu.data(), x.data(),
                         false)) {
    logFailure(1, P, T);
    status = -1;
    return -1;
  }
  status = statusFromPhaseFractions(nu.data(), np);
  const int present = phaseCount(status, np);
  if (!firstAttempt && present >= 2 && present < np) {
    // Stage 2: the two phases found, with K-values from their compositions.
    std::fill(kWork.begin(), kWork.end(), 0.0);
    auto positive = [&](int p) { return p >= 0 && nu[static_cast<std::size_t>(p)] > 0.0; };
    int ref = -1, other = -1;
    // Oil is the reference if present, else water. The K-values built below are therefore other
    // over reference, in the order pairList gives the engine.
    if (positive(gasPhaseIndex) && positive(oilPhaseIndex)) ref = oilPhaseIndex, other = gasPhaseIndex;
    else if (positive(gasPhaseIndex) && positive(waterPhaseIndex)) ref = waterPhaseIndex, other = gasPhaseIndex;
    else if (positive(oilPhaseIndex) && positive(waterPhaseIndex)) ref = oilPhaseIndex, other = waterPhaseIndex;
    if (ref >= 0) {
      pairList[0] = ref;
      pairList[1] = other;
      for (int i = 0; i < nc; ++i)
        kWork[static_cast<std::size_t>(i)] =
            x[static_cast<std::size_t>(nc * other + i)] / x[static_cast<std::size_t>(nc * ref + i)];
    }
    if (!engine.phaseSplit(2, flooredFeed.data(), pairList.data(), newtonTol, 100, kWork.data(), nu.data(), x.data(),
                           false)) {
      logFailure(2, P, T);
      status = -1;
      return -1;
    }
    status = statusFromPhaseFractions(nu.data(), np);
  }
  // A single phase has the composition of the whole feed, so the split's result is replaced and
  // the other slots are zeroed.
  if (phaseCount(status, np) == 1) {
    x.assign(static_cast<std::size_t>(np) * nc, 0.0);
    // The lowest set bit is the phase slot: status 3 gives 4, binary 100, hence slot 2. The mask
    // cannot be zero here, since one phase was counted.
    const int p = __builtin_ctz(static_cast<unsigned>(status + 1));
    std::copy(flooredFeed.begin(), flooredFeed.end(), x.begin() + static_cast<std::ptrdiff_t>(nc) * p);
  }
  return 0;
}
