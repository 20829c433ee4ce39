#pragma once
// Growth of the time step after cuts. A cut says that the step which failed
// changed the solution more than Newton could follow; the retried step, which
// converged, says how much the solution changed at the smaller size. Targets
// for the largest changes, between the two (the failed step's changes taken
// as the converged ones times the size ratio), then cap the following steps
// through the change rule, so that the step grows back only as far as the
// run's changes allow instead of returning at once to the size that failed,
// which fails again: a cut every other step, each costing the whole Newton
// iteration limit. How far toward the failed size depends on the retry's
// Newton count: halfway after an easy retry, none of the way after one that
// needed half the iteration limit (growing halfway from such a retry failed
// again). A step that converged only at the iteration limit is followed by
// one of the size a cut gives, and its changes become the targets. A step
// that needed more than three quarters of the iteration limit does not grow,
// nor, once targets were learned, one that needed two thirds of it (which
// shrinks when its changes exceed them); any other step is not
// shrunk and loosens the targets, the more the easier it was, so that the
// step returns to the size the changes allow as Newton follows them, and a
// failure that had another cause does not hold the step down.
//
// Quantities in the order of the change rule: pressure, temperature,
// saturation, composition.
struct StepGrowthAfterCuts {
  // A step of size dt failed (the next converged step learns from it).
  void stepFailed(double dt) { failedStep = dt; }
  // After a converged step of size dt with largest changes d and n Newton
  // iterations (of at most maxNewton): the largest multiplier the learned
  // targets allow for quantities first .. last (by step), with the change
  // rule's weight w; a huge number while none was learned and the step did
  // not need most of the iteration limit.
  double limit(double dt, const double d[4], int first, int last, int step, double w, double growth, int n,
               int maxNewton);

  // How far toward the failed size (ratio = failed / retried) the targets
  // learned from a retry that took n of at most maxNewton iterations let the
  // step grow: halfway after an easy retry, not at all after a hard one.
  static double retryFactor(double ratio, int n, int maxNewton);
  // By how much a later step that took n of at most maxNewton iterations
  // loosens the learned targets: (1 + growth) / 2 after an easy step, 1 after
  // one that needed two thirds of the limit, linear between.
  static double loosening(double growth, int n, int maxNewton);
  // Whether a target is learned for quantities first .. last (by step).
  bool anyTarget(int first, int last, int step) const;

  double target[4] = {0.0, 0.0, 0.0, 0.0};  // 0: none learned
  double failedStep = 0.0;                  // size of the last failed step not yet learned from
};
