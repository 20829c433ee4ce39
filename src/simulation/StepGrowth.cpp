#include "simulation/StepGrowth.h"

#include <algorithm>
#include <cmath>

namespace {
// Changes below these are no measure of what a step can take (a quantity at
// rest in the retried step): no target is learned from them, and no learned
// target is tighter.
constexpr double kSmallest[4] = {1.0, 1.0, 0.02, 0.02};

// Share of the iteration limit that a retried step may need and still grow
// halfway back to the failed size (easy), and from which it holds the size it
// converged at (hard); between the two the factor falls linearly.
constexpr double kEasyShare = 1.0 / 3.0, kHardShare = 0.5;
// Share of the iteration limit from which a step holds its size and leaves
// the targets as they are.
constexpr double kHoldShare = 2.0 / 3.0;
// Before any cut, the share beyond which a step holds its size: the run gave
// no sign yet that a larger step fails, so only a step near the limit holds
// (at two thirds, steps that needed 9 of 12 iterations held, and a horizontal
// producer met its BHP switch with a larger step later: three cuts).
constexpr double kHoldShareBeforeCuts = 0.75;
// With a limit of one or two iterations every step converges at the limit:
// that says nothing of how large a step Newton can follow.
constexpr int kFewestAtLimit = 3;


// 1 + (full - 1) for n up to the easy share of maxNewton, 1 from the upper
// share on, linear between.
double ramp(double full, int n, int maxNewton, double upper) {
  if (maxNewton <= 0) return full;
  const double share = static_cast<double>(n) / maxNewton;
  return 1.0 + std::clamp((upper - share) / (upper - kEasyShare), 0.0, 1.0) * (full - 1.0);
}
}  // namespace

double StepGrowthAfterCuts::retryFactor(double ratio, int n, int maxNewton) {
  return ramp(0.5 * (1.0 + ratio), n, maxNewton, kHardShare);
}

double StepGrowthAfterCuts::loosening(double growth, int n, int maxNewton) {
  return ramp(0.5 * (1.0 + growth), n, maxNewton, kHoldShare);
}

bool StepGrowthAfterCuts::anyTarget(int first, int last, int step) const {
  for (int k = first; k <= last; k += step)
    if (target[k] > 0.0) return true;
  return false;
}

double StepGrowthAfterCuts::limit(double dt, const double d[4], int first, int last, int step, double w,
                                  double growth, int n, int maxNewton) {
  const auto learn = [&](double f) {
    for (int k = first; k <= last; k += step)
      if (std::isfinite(d[k]) && d[k] >= kSmallest[k]) target[k] = f * d[k];
  };
  const bool atLimit = n >= maxNewton && n >= kFewestAtLimit;
  bool learned = anyTarget(first, last, step);
  if (atLimit) {
    // A step that converged only at the iteration limit is at the edge of
    // what Newton can follow: on the refined black-oil deck doubling it
    // failed twice over (the doubled step and its halved retry, 24 wasted
    // iterations), and so did one of the same size (12 wasted iterations,
    // and a retry that needed 11). Its changes become the targets, the most
    // the run can take in one step for now, and the next step is the size a
    // cut gives: the step grows back from there within the targets.
    learn(1.0);
    failedStep = 0.0;
  } else if (failedStep > 0.0 && dt > 0.0) {
    learn(retryFactor(std::max(1.0, failedStep / dt), n, maxNewton));
    failedStep = 0.0;
  } else {
    // Every step after the retry loosens the targets by how easily Newton
    // followed it: by the halfway factor after an easy step, by less the more
    // of the iteration limit it needed, not at all after a hard one. Loosening
    // only after easy steps held the step near the retried size for good on
    // runs whose steps all need about half the limit (the refined black-oil
    // deck then grew 5-10 % per step).
    const double f = loosening(growth, n, maxNewton);
    for (double& t : target) t *= f;
  }
  double m = 1e300;
  learned = false;
  for (int k = first; k <= last; k += step) {
    const double eta = target[k];
    if (!(eta > 0.0)) continue;
    learned = true;
    const double candidate = (1.0 + w) * eta / (w * eta + d[k]);
    if (candidate < m) m = candidate;
  }
  // The largest change does not always grow with the step (a saturation
  // bounded by its range): a step that needed most of the iteration limit is
  // as large as the run can take for now; one that needed all of it shrinks
  // also when its changes were too small to learn from.
  // Near the limit also before any target was learned: on the refined
  // black-oil decks a step that needed 10 of 12 iterations was doubled and
  // the doubled step failed at the limit (300,000 cells; on 1,000,000 three
  // cuts in a row).
  const bool hard = (learned && n > kHoldShare * maxNewton) ||
                    (n > kHoldShareBeforeCuts * maxNewton && n >= kFewestAtLimit) || atLimit;
  if (hard) m = std::min(m, atLimit ? 1.0 / growth : 1.0);
  // The targets keep the step from growing back to a size that failed; a
  // step that Newton followed with less is no sign that it was too large
  // (shrinking such steps held the refined black-oil deck below the retried
  // size).
  if (learned && !hard) m = std::max(m, 1.0);
  // The rule may hold the step or shrink it, but not by more than a cut would.
  return std::max(m, 1.0 / growth);
}
