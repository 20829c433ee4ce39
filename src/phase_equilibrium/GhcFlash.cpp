/*
 * Finds the equilibrium phases of a feed by comparing the Gibbs energies of candidate states and
 * testing the best one for stability. flash hands the work to equilibrium, which prepares the feed
 * and the coefficients, then offers the single phases and a split seeded from the incoming state.
 * Stability tests add one phase at a time; where that fails, the phase sets are tried from guessed
 * K-values. Candidates compete through offer, which alone replaces best_, and accept copies the
 * winner out. The working arrays are members, so calls on one object must not overlap.
 */
#include "phase_equilibrium/GhcFlash.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <string>

#include "core/Statistics.h"
#include "model/PhaseIndexes.h"
#include "phase_equilibrium/CubicEos.h"
#include "phase_equilibrium/TwoPhaseFlash.h"
#include "model/StatusSet.h"

namespace {
constexpr double kAbsent = 1e-12;
constexpr int kLimit = 100;
// A split must lower the Gibbs energy by more than round-off to beat fewer phases.
constexpr double kGibbsMargin = 1e-10;
// Trial phases of the stability test: iteration limit, the distance below
// the tangent plane that makes a state unstable, the step of the fractions
// at which a trial counts as converged, and its distance from a phase of
// the candidate at which it counts as that phase.
constexpr int kTrialLimit = 60;
constexpr double kTrialDistance = 1e-8, kTrialStep = 1e-7, kTrialTrivial = 1e-5;

bool isWaterName(std::string name) {
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name == "H2O" || name == "WATER";
}
}  // namespace

// Per-phase arrays are phase-major with nc entries per phase. kWork_ has one block for each phase
// but the reference, and keeps one block even when phaseCount is 1.
GhcFlash::GhcFlash(int componentCount, int phaseCount, FlashOwner* fluid, CubicEos* data)
    : FlashBase(fluid, data, componentCount, phaseCount, -1, -1),
      tableFeed(static_cast<std::size_t>(componentCount), 0.0),
      engine(componentCount, phaseCount),
      feed_(static_cast<std::size_t>(componentCount), 0.0),
      feedValues_(static_cast<std::size_t>(componentCount), ADScalar(0.0)),
      phaseX_(static_cast<std::size_t>(componentCount), ADScalar(0.0)),
      phaseF_(static_cast<std::size_t>(componentCount), ADScalar(0.0)),
      wilson_(static_cast<std::size_t>(componentCount), 1.0),
      lnRef_(static_cast<std::size_t>(componentCount), 0.0),
      trialW_(static_cast<std::size_t>(componentCount), 0.0),
      trialLnF_(static_cast<std::size_t>(componentCount), 0.0),
      kWork_(static_cast<std::size_t>(componentCount) * std::max(phaseCount - 1, 1), 1.0),
      splitX_(static_cast<std::size_t>(componentCount) * phaseCount, 0.0),
      splitNu_(static_cast<std::size_t>(phaseCount), 0.0),
      incomingX_(splitX_),
      incomingNu_(splitNu_) {
  engine.ownerFluid = fluid;
  for (Candidate* c : {&best_, &trial_}) {
    c->fractions.assign(static_cast<std::size_t>(phaseCount), 0.0);
    c->compositions.assign(static_cast<std::size_t>(componentCount) * phaseCount, 0.0);
  }
  // The last component stands for water unless a name says otherwise; with several matching names
  // the last one wins.
  if (componentCount > 0) waterComponent = componentCount - 1;
  if (data)
    for (int i = 0; i < componentCount && static_cast<std::size_t>(i) < data->componentNames.size(); ++i)
      if (isWaterName(data->componentNames[static_cast<std::size_t>(i)])) waterComponent = i;
}

// The return code of flash is dropped, but both of its failure paths leave status negative, so the
// caller still sees them.
int GhcFlash::flashStatus(double P, double T, const ADScalar* z, double ssiTol, double newtonTol,
                          std::vector<double>& fractions, std::vector<double>& compositions, int& status,
                          double& lastStabilityPressure, double*, double& iterations, int mode) {
  flash(P, T, z, ssiTol, newtonTol, fractions, compositions, status, lastStabilityPressure, nullptr, iterations, mode);
  return status;
}

int GhcFlash::flash(double P, double T, const ADScalar* z, double ssiTol, double newtonTol,
                    std::vector<double>& fractions, std::vector<double>& compositions, int& status, double&,
                    double* K, double& iterations, int mode) {
  // The floor preserves a sum of one: for nc = 4, z = 0 becomes 5e-6 / 1.00002 and z = 1 becomes
  // 1.000005 / 1.00002.
  for (int i = 0; i < nc; ++i) tableFeed[static_cast<std::size_t>(i)] = (z[i].val + 5e-6) / (1.0 + nc * 5e-6);
  Statistics& s = Statistics::instance();
  // The caller's fractions are already the result here, so only the status is derived; K-values
  // and the iteration count stay untouched.
  if (mode >= 99) {
    status = statusFromPhaseFractions(fractions.data(), np);
    if (status < 0) return -1;
    ++s.flashCountHigh;
    return 0;
  }
  iterations = 0.0;
  if (!equilibrium(P, T, z, ssiTol, newtonTol, fractions, compositions, status, iterations)) {
    status = -1;
    return -1;
  }
  ++s.flashCount;
  // K-values of the gas and the aqueous phase over the oil, where both are present.
  if (K && oilPhaseIndex >= 0) {
    const double* xo = compositions.data() + static_cast<std::ptrdiff_t>(nc) * oilPhaseIndex;
    // Blocks of K follow the phases the fluid has, gas first. A phase with an index but no amount
    // still uses up its block, whose old values stay, so water keeps its place when gas vanishes.
    int block = 0;
    for (int p : {gasPhaseIndex, waterPhaseIndex}) {
      if (p < 0) continue;
      // An absent phase carries the feed as its composition, so a ratio taken with it would not be
      // a K-value.
      if (fractions[static_cast<std::size_t>(p)] > 0.0 && fractions[static_cast<std::size_t>(oilPhaseIndex)] > 0.0) {
        const double* xp = compositions.data() + static_cast<std::ptrdiff_t>(nc) * p;
        for (int i = 0; i < nc; ++i) K[block * nc + i] = xp[i] / xo[i];
      }
      ++block;
    }
  }
  return 0;
}

// A water fraction of exactly 0.5 still counts as oil. Without an aqueous phase the answer is
// oilPhaseIndex, which trySinglePhase skips when negative.
int GhcFlash::liquidLabel(const double* x) const {
  if (waterPhaseIndex < 0 || waterComponent < 0) return oilPhaseIndex;
  return x[waterComponent] > 0.5 ? waterPhaseIndex : oilPhaseIndex;
}

// Sums x_i ln f_i, the molar Gibbs energy over RT without the terms that depend only on
// temperature and feed. Those are equal for all candidates of one feed, so differences between
// candidates hold. A component of zero fraction adds nothing and its fugacity is not checked.
bool GhcFlash::phaseGibbs(int phase, const double* x, double& g) {
  for (int i = 0; i < nc; ++i) phaseX_[static_cast<std::size_t>(i)] = x[i];
  if (owner->phaseFugacity(phaseX_.begin, pressure_, temperature_, phase, phaseF_.begin, nullptr) < 0) return false;
  g = 0.0;
  for (int i = 0; i < nc; ++i) {
    const double f = phaseF_[static_cast<std::size_t>(i)].val;
    if (x[i] > 0.0) {
      if (!(f > 0.0) || !std::isfinite(f)) return false;
      g += x[i] * std::log(f);
    }
  }
  return std::isfinite(g);
}

// nu and x are indexed by phase number, not by position in list. One phase that cannot be
// evaluated rejects the whole state.
bool GhcFlash::gibbsEnergy(int count, const int* list, const std::vector<double>& nu, const std::vector<double>& x,
                           double& gibbs) {
  gibbs = 0.0;
  for (int k = 0; k < count; ++k) {
    const int p = list[k];
    double g = 0.0;
    if (!phaseGibbs(p, x.data() + static_cast<std::ptrdiff_t>(nc) * p, g)) return false;
    gibbs += nu[static_cast<std::size_t>(p)] * g;
  }
  return std::isfinite(gibbs);
}

void GhcFlash::offer(int status, const std::vector<double>& nu, const std::vector<double>& x, double gibbs) {
  // The margin is relative once the energy exceeds 1 in size: against a best of -5 a rival must
  // come below -5 - 5e-10. On a tie the earlier offer stands, so the order of the calls matters.
  if (haveBest_ && !(gibbs < best_.gibbs - kGibbsMargin * std::max(1.0, std::fabs(best_.gibbs)))) return;
  best_.gibbs = gibbs;
  best_.status = status;
  best_.fractions = nu;
  best_.compositions = x;
  haveBest_ = true;
}

void GhcFlash::trySinglePhase(int phase) {
  if (phase < 0) return;
  std::fill(trial_.fractions.begin(), trial_.fractions.end(), 0.0);
  trial_.fractions[static_cast<std::size_t>(phase)] = 1.0;
  for (int p = 0; p < np; ++p) std::copy(feed_.begin(), feed_.end(), trial_.compositions.begin() + static_cast<std::ptrdiff_t>(nc) * p);
  double g = 0.0;
  if (!gibbsEnergy(1, &phase, trial_.fractions, trial_.compositions, g)) return;
  // The mask has one bit set, so phase 2 alone gives 4 - 1 = 3.
  offer((1 << phase) - 1, trial_.fractions, trial_.compositions, g);
}

// Rough compositions that need not sum to one, since callers take ratios or normalise: gas as
// Wilson's vapour, the aqueous phase nearly pure water, oil as the feed with its water cut to a
// hundredth.
double GhcFlash::phaseGuess(int label, int i) const {
  const double z = feed_[static_cast<std::size_t>(i)], w = wilson_[static_cast<std::size_t>(i)];
  const bool water = i == waterComponent && waterPhaseIndex >= 0;
  if (label == gasPhaseIndex) return z * w;
  if (label == waterPhaseIndex) return water ? 1.0 : 1e-4 * z;
  return water ? 1e-2 * z : z;
}

void GhcFlash::startKValues(int ref, int phase, double* K) const {
  // The pair of gas and oil takes Wilson's K; the others the ratio of the guesses.
  const bool wilsonPair = (ref == oilPhaseIndex && phase == gasPhaseIndex);
  for (int i = 0; i < nc; ++i)
    K[i] = wilsonPair ? wilson_[static_cast<std::size_t>(i)] : phaseGuess(phase, i) / std::max(phaseGuess(ref, i), 1e-300);
}

// Stricter than phaseGibbs: a component of zero fraction fails here too if its fugacity is not
// positive, since the tangent-plane test needs each logarithm.
bool GhcFlash::logFugacities(int phase, const double* x, double* lnF) {
  for (int i = 0; i < nc; ++i) phaseX_[static_cast<std::size_t>(i)] = x[i];
  if (owner->phaseFugacity(phaseX_.begin, pressure_, temperature_, phase, phaseF_.begin, nullptr) < 0) return false;
  for (int i = 0; i < nc; ++i) {
    const double f = phaseF_[static_cast<std::size_t>(i)].val;
    if (!(f > 0.0) || !std::isfinite(f)) return false;
    lnF[i] = std::log(f);
  }
  return true;
}

// Searches from one starting guess for a composition below the tangent plane of the reference.
// Returns 0 when one is found, leaving it in trialW_ for the split, 1 when the trial settles or
// falls onto a present phase, and -1 when a fugacity fails or the limit is reached.
int GhcFlash::trialPhase(int label, bool wilsonLiquid, const double* lnRef, double& iterations) {
  double* w = trialW_.data();
  double* lnF = trialLnF_.data();
  double sum = 0.0;
  for (int i = 0; i < nc; ++i) {
    double guess = phaseGuess(label, i);
    if (wilsonLiquid) guess /= std::max(wilson_[static_cast<std::size_t>(i)], 1e-300);
    sum += w[i] = std::max(guess, 1e-300);
  }
  // An oil trial starts nearly free of water: from a water-rich feed it
  // would otherwise fall onto the aqueous phase and miss a trace of oil.
  if (label == oilPhaseIndex && waterPhaseIndex >= 0 && waterComponent >= 0) {
    double& water = w[waterComponent];
    sum -= water;
    water = 1e-4 * sum;
    sum += water;
  }
  for (int i = 0; i < nc; ++i) w[i] /= sum;
  for (int it = 0; it < kTrialLimit; ++it) {
    if (!logFugacities(label, w, lnF)) return -1;
    iterations += 0.7;
    // Distance of the trial phase from the tangent plane of the reference.
    double distance = 0.0;
    for (int i = 0; i < nc; ++i) distance += w[i] * (lnF[i] - lnRef[i]);
    // One composition below the plane already proves instability, so the trial is not converged
    // further; the split only needs a starting point.
    if (distance < -kTrialDistance) return 0;
    double total = 0.0;
    // Successive substitution: the new fraction is w_i times the reference fugacity over the
    // trial's, scaled to sum one. lnF is reused for the unscaled values, so the distance has to be
    // taken before this line.
    for (int i = 0; i < nc; ++i) total += lnF[i] = w[i] * std::exp(lnRef[i] - lnF[i]);
    double step = 0.0;
    for (int i = 0; i < nc; ++i) {
      const double next = lnF[i] / total;
      step = std::max(step, std::fabs(next - w[i]));
      w[i] = next;
    }
    if (step < kTrialStep) return 1;
    // Back on a phase of the candidate: the trivial stationary point.
    for (int p = 0; p < np; ++p) {
      if (!(best_.fractions[static_cast<std::size_t>(p)] > 0.0)) continue;
      const double* x = best_.compositions.data() + static_cast<std::ptrdiff_t>(nc) * p;
      double gap = 0.0;
      for (int i = 0; i < nc; ++i) gap = std::max(gap, std::fabs(w[i] - x[i]));
      if (gap < kTrialTrivial) return 1;
    }
  }
  return -1;
}

// Returns 1 for stable, 0 for unstable with the label in unstableLabel_ and the composition in
// trialW_, and -1 when undecided. Phases in equilibrium share their fugacities, so any present one
// defines the tangent plane; the largest is used.
int GhcFlash::stabilityOfBest(double& iterations) {
  int ref = -1;
  for (int p = 0; p < np; ++p)
    if (best_.fractions[static_cast<std::size_t>(p)] > 0.0 &&
        (ref < 0 || best_.fractions[static_cast<std::size_t>(p)] > best_.fractions[static_cast<std::size_t>(ref)]))
      ref = p;
  if (ref < 0 || !logFugacities(ref, best_.compositions.data() + static_cast<std::ptrdiff_t>(nc) * ref, lnRef_.data()))
    return -1;
  // Status plus one is the phase mask: status 2 gives 3, phases 0 and 1.
  const unsigned present = static_cast<unsigned>(best_.status + 1);
  // Gas from Wilson's vapour, oil from Wilson's liquid and from the feed
  // (either may find a heavy liquid), water from the water-rich guess.
  for (int q : {gasPhaseIndex, oilPhaseIndex, waterPhaseIndex}) {
    if (q < 0 || q >= np || ((present >> q) & 1u)) continue;
    for (bool wilsonLiquid : {false, true}) {
      if (wilsonLiquid && q != oilPhaseIndex) continue;
      const int verdict = trialPhase(q, wilsonLiquid, lnRef_.data(), iterations);
      if (verdict == 1) continue;
      unstableLabel_ = q;
      return verdict;
    }
  }
  return 1;
}

// Extends the best state by the phase stabilityOfBest found, so it relies on that call having just
// returned 0. Returns whether the status changed; a split that failed, lost on Gibbs energy or
// came back to the same phase set counts as no progress.
bool GhcFlash::splitWithTrialPhase(double P, double T, double ssiTol, double newtonTol, double& iterations) {
  // The best's phases, oil first, then the trial phase's label.
  int list[3] = {-1, -1, -1}, count = 0;
  const unsigned present = static_cast<unsigned>(best_.status + 1);
  if (oilPhaseIndex >= 0 && ((present >> oilPhaseIndex) & 1u)) list[count++] = oilPhaseIndex;
  for (int p = 0; p < np && count < 3; ++p)
    if (p != oilPhaseIndex && ((present >> p) & 1u)) list[count++] = p;
  if (count >= 3) return false;
  // A water-rich trial phase is the aqueous phase whatever root found it.
  int label = unstableLabel_;
  if (waterPhaseIndex >= 0 && !((present >> waterPhaseIndex) & 1u) && liquidLabel(trialW_.data()) == waterPhaseIndex)
    label = waterPhaseIndex;
  if ((present >> label) & 1u) return false;
  list[count++] = label;
  const double* ref = best_.compositions.data() + static_cast<std::ptrdiff_t>(nc) * list[0];
  for (int k = 1; k < count; ++k) {
    // The last entry is the joining phase, which has no composition of its own in best_, so the
    // trial supplies it.
    const double* x = k + 1 == count ? trialW_.data() : best_.compositions.data() + static_cast<std::ptrdiff_t>(nc) * list[k];
    for (int i = 0; i < nc; ++i) kWork_[static_cast<std::size_t>(i + nc * (k - 1))] = x[i] / std::max(ref[i], 1e-300);
  }
  const int before = best_.status;
  trySplit(count, list, P, T, ssiTol, newtonTol, iterations);
  return best_.status != before;
}

// Splits the feed into the listed phases, reference first, starting from the K-values the caller
// put in kWork_, one block per further phase. A valid result is relabelled and offered; an early
// return leaves best_ as it was, so callers need no error code.
void GhcFlash::trySplit(int count, const int* list, double P, double T, double ssiTol, double newtonTol,
                        double& iterations) {
  std::fill(splitNu_.begin(), splitNu_.end(), 0.0);
  int ssi = 0, newton = 0;
  const int result = engine.flash(count, P, T, feed_, list, kWork_, splitX_, splitNu_, ssi, newton, true, ssiTol,
                                  newtonTol, false, kLimit);
  iterations += 0.7 * ssi + newton;
  if (result != 0) return;
  std::fill(trial_.fractions.begin(), trial_.fractions.end(), 0.0);
  int mask = 0;
  for (int k = 0; k < count; ++k) {
    const int p = list[k];
    const double v = splitNu_[static_cast<std::size_t>(p)];
    // A vanished phase makes this a state of fewer phases, so it is dropped; the negated test
    // rejects a NaN fraction as well.
    if (!(v > kAbsent && v < 1.0 - kAbsent)) return;
    trial_.fractions[static_cast<std::size_t>(p)] = v;
    mask |= 1 << p;
  }
  for (int p = 0; p < np; ++p) {
    auto dst = trial_.compositions.begin() + static_cast<std::ptrdiff_t>(nc) * p;
    if (mask & (1 << p))
      std::copy_n(splitX_.begin() + static_cast<std::ptrdiff_t>(nc) * p, nc, dst);
    else
      std::copy(feed_.begin(), feed_.end(), dst);
  }
  // Liquids take their label from their water content: of two liquids the
  // water-rich one is aqueous; a lone liquid is aqueous when water dominates it.
  if (waterPhaseIndex >= 0 && oilPhaseIndex >= 0 && waterComponent >= 0) {
    const int w = waterPhaseIndex, o = oilPhaseIndex;
    auto waterIn = [&](int p) { return trial_.compositions[static_cast<std::size_t>(nc * p + waterComponent)]; };
    // Swaps the data of two phase numbers. The mask changes only when just one of them is present:
    // mask 6 (phases 1 and 2) moved from 2 to 0 becomes 3.
    auto move = [&](int from, int to) {
      std::swap_ranges(trial_.compositions.begin() + static_cast<std::ptrdiff_t>(nc) * from,
                       trial_.compositions.begin() + static_cast<std::ptrdiff_t>(nc) * (from + 1),
                       trial_.compositions.begin() + static_cast<std::ptrdiff_t>(nc) * to);
      std::swap(trial_.fractions[static_cast<std::size_t>(from)], trial_.fractions[static_cast<std::size_t>(to)]);
      const int bits = mask & ((1 << from) | (1 << to));
      if (bits != ((1 << from) | (1 << to))) mask ^= (1 << from) | (1 << to);
    };
    const bool hasW = mask & (1 << w), hasO = mask & (1 << o);
    if (hasW && hasO) {
      if (waterIn(o) > waterIn(w)) move(w, o);
    } else if (hasW && liquidLabel(&trial_.compositions[static_cast<std::size_t>(nc * w)]) == o) {
      move(w, o);
    } else if (hasO && liquidLabel(&trial_.compositions[static_cast<std::size_t>(nc * o)]) == w) {
      move(o, w);
    }
  }
  // A hydrocarbon phase alone on a cubic with one root is labelled by Li's
  // pseudo-critical temperature: oil below it, gas above.
  if (gasPhaseIndex >= 0 && oilPhaseIndex >= 0 && eos &&
      ((mask >> gasPhaseIndex) & 1) != ((mask >> oilPhaseIndex) & 1)) {
    const int gas = gasPhaseIndex, oil = oilPhaseIndex;
    const int from = (mask & (1 << gas)) ? gas : oil;
    const double* x = &trial_.compositions[static_cast<std::size_t>(nc * from)];
    const int to = T < pseudoCriticalTemperature(*eos, x) ? oil : gas;
    double asGas = 0.0, asOil = 0.0;
    // Relabelling needs equal Gibbs energies under both labels; where they differ, the label
    // selects a distinct root and has to stay. Checking to != from first saves two fugacity calls.
    if (to != from && phaseGibbs(gas, x, asGas) && phaseGibbs(oil, x, asOil) &&
        std::fabs(asGas - asOil) <= 1e-12 * std::max(1.0, std::fabs(asGas))) {
      std::swap_ranges(trial_.compositions.begin() + static_cast<std::ptrdiff_t>(nc) * gas,
                       trial_.compositions.begin() + static_cast<std::ptrdiff_t>(nc) * (gas + 1),
                       trial_.compositions.begin() + static_cast<std::ptrdiff_t>(nc) * oil);
      std::swap(trial_.fractions[static_cast<std::size_t>(gas)], trial_.fractions[static_cast<std::size_t>(oil)]);
      mask ^= (1 << gas) | (1 << oil);
    }
  }
  // Labels may have moved since the split, so the list is rebuilt from the mask and the energy is
  // taken under the final labels.
  int labels[3] = {-1, -1, -1}, present = 0;
  for (int p = 0; p < np && present < 3; ++p)
    if (mask & (1 << p)) labels[present++] = p;
  double g = 0.0;
  if (!gibbsEnergy(present, labels, trial_.fractions, trial_.compositions, g)) return;
  offer(mask - 1, trial_.fractions, trial_.compositions, g);
}

bool GhcFlash::equilibrium(double P, double T, const ADScalar* z, double ssiTol, double newtonTol,
                           std::vector<double>& fractions, std::vector<double>& compositions, int& status,
                           double& iterations) {
  for (int i = 0; i < nc; ++i) {
    // The floor lets a component missing from the cell enter as 1e-6 / (1 + nc 1e-6), which keeps
    // its logarithms and K ratios finite.
    feed_[static_cast<std::size_t>(i)] = flooredFraction(z[i].val, nc);
    feedValues_[static_cast<std::size_t>(i)] = feed_[static_cast<std::size_t>(i)];
  }
  pressure_ = P;
  temperature_ = T;
  // Has to precede the fugacity calls below, which use the coefficients at this P and T.
  owner->computeEosCoefficients(P, T);
  if (eos) wilsonKValues(*eos, P, T, wilson_.data());
  // The incoming state, when it is a split, seeds its own phase set.
  incomingNu_.assign(fractions.begin(), fractions.end());
  incomingX_.assign(compositions.begin(), compositions.end());
  incomingNu_.resize(static_cast<std::size_t>(np), 0.0);
  incomingX_.resize(static_cast<std::size_t>(np) * nc, 0.0);
  haveBest_ = false;

  // One phase: the vapour root and the liquid root; where the cubic has one
  // root the two tie and Li's label decides (the first offered stands).
  const bool liquidLike = eos && T < pseudoCriticalTemperature(*eos, feed_.data());
  if (!liquidLike) trySinglePhase(gasPhaseIndex);
  trySinglePhase(liquidLabel(feed_.data()));
  if (liquidLike) trySinglePhase(gasPhaseIndex);

  int previous[3] = {-1, -1, -1}, previousCount = 0;
  if (oilPhaseIndex >= 0 && incomingNu_[static_cast<std::size_t>(oilPhaseIndex)] > kAbsent)
    previous[previousCount++] = oilPhaseIndex;
  for (int p = 0; p < np; ++p) {
    if (p == oilPhaseIndex || !(incomingNu_[static_cast<std::size_t>(p)] > kAbsent)) continue;
    if (previousCount < 3) previous[previousCount++] = p;
  }
  // The K-values are ratios of these compositions: a zero in the reference would divide by zero,
  // and one elsewhere would give K = 0.
  bool seeded = previousCount >= 2;
  for (int k = 0; k < previousCount && seeded; ++k)
    for (int i = 0; i < nc; ++i)
      if (!(incomingX_[static_cast<std::size_t>(nc * previous[k] + i)] > 0.0)) seeded = false;
  if (seeded) {
    for (int k = 1; k < previousCount; ++k)
      for (int i = 0; i < nc; ++i)
        kWork_[static_cast<std::size_t>(i + nc * (k - 1))] = incomingX_[static_cast<std::size_t>(nc * previous[k] + i)] /
                                                            incomingX_[static_cast<std::size_t>(nc * previous[0] + i)];
    trySplit(previousCount, previous, P, T, ssiTol, newtonTol, iterations);
  }
  // A stable best (the previous phase set found again, or one phase) is the
  // equilibrium. Else phase by phase: the trial phase that shows the best
  // unstable joins its phases until the state is stable; a failure on the
  // way falls back on the search over every phase set.
  for (int stage = 0; haveBest_ && stage < np; ++stage) {
    const int verdict = stabilityOfBest(iterations);
    if (verdict == 1) return accept(fractions, compositions, status);
    if (verdict < 0 || !splitWithTrialPhase(P, T, ssiTol, newtonTol, iterations)) break;
  }

  // Every pair of phases, reference first.
  const int pairs[3][2] = {{oilPhaseIndex, gasPhaseIndex}, {oilPhaseIndex, waterPhaseIndex}, {waterPhaseIndex, gasPhaseIndex}};
  for (const auto& pair : pairs) {
    if (pair[0] < 0 || pair[1] < 0) continue;
    startKValues(pair[0], pair[1], kWork_.data());
    trySplit(2, pair, P, T, ssiTol, newtonTol, iterations);
  }
  if (np >= 3 && gasPhaseIndex >= 0 && oilPhaseIndex >= 0 && waterPhaseIndex >= 0) {
    const int list[3] = {oilPhaseIndex, gasPhaseIndex, waterPhaseIndex};
    // The blocks of kWork_ follow the list after its reference, gas over oil and then water over
    // oil. Both fit because np is at least 3 here.
    startKValues(oilPhaseIndex, gasPhaseIndex, kWork_.data());
    startKValues(oilPhaseIndex, waterPhaseIndex, kWork_.data() + nc);
    trySplit(3, list, P, T, ssiTol, newtonTol, iterations);
    // From the best two-phase state: the missing phase's guess against its reference.
    if (haveBest_) {
      const int present = std::popcount(static_cast<unsigned>(best_.status + 1));
      if (present == 2) {
        const double* xo = best_.compositions.data() + static_cast<std::ptrdiff_t>(nc) * oilPhaseIndex;
        const double* xg = best_.compositions.data() + static_cast<std::ptrdiff_t>(nc) * gasPhaseIndex;
        const double* xw = best_.compositions.data() + static_cast<std::ptrdiff_t>(nc) * waterPhaseIndex;
        const bool o = best_.fractions[static_cast<std::size_t>(oilPhaseIndex)] > 0.0;
        const bool g = best_.fractions[static_cast<std::size_t>(gasPhaseIndex)] > 0.0;
        const bool w = best_.fractions[static_cast<std::size_t>(waterPhaseIndex)] > 0.0;
        startKValues(oilPhaseIndex, gasPhaseIndex, kWork_.data());
        startKValues(oilPhaseIndex, waterPhaseIndex, kWork_.data() + nc);
        // Only ratios between two present phases are taken over. A state of gas and water has no
        // oil to divide by and keeps the guesses in both blocks.
        for (int i = 0; i < nc; ++i) {
          if (o && g) kWork_[static_cast<std::size_t>(i)] = xg[i] / xo[i];
          if (o && w) kWork_[static_cast<std::size_t>(nc + i)] = xw[i] / xo[i];
        }
        trySplit(3, list, P, T, ssiTol, newtonTol, iterations);
      }
    }
  }
  // No candidate could be evaluated; flash turns this into status -1. Otherwise the lowest energy
  // found is taken without another stability test.
  if (!haveBest_) return false;
  return accept(fractions, compositions, status);
}

// Sizes the caller's vectors to np and np * nc; absent phases have fraction 0 and carry the
// floored feed. The constant true lets equilibrium return the call directly.
bool GhcFlash::accept(std::vector<double>& fractions, std::vector<double>& compositions, int& status) const {
  fractions.assign(best_.fractions.begin(), best_.fractions.end());
  compositions.assign(best_.compositions.begin(), best_.compositions.end());
  status = best_.status;
  return true;
}
