#pragma once
// Flash of the equation-of-state fluids with two hydrocarbon phases. Mode 0
// answers "is the feed stable as one phase?" by a tangent-plane analysis: a
// trial phase from the feed and the current K-values (liquid-like z/K or
// vapour-like z*K), successive substitution then Newton on the trial amounts
// W, tpd = -ln sum W; repeated once from Wilson K-values with the other kind
// of trial, and, when neither gives an accepted result, the single-phase
// label. Mode 1 splits an unstable feed with the embedded engine.
#include <vector>

#include "core/ADVector.h"
#include "core/SmallDenseSystem.h"
#include "phase_equilibrium/FlashBase.h"
#include "phase_equilibrium/MultiphaseNewtonFlash.h"

// K_i = (pc_i / P) exp(5.37 (1 + w_i)(1 - tc_i / T)).
void wilsonKValues(const CubicEos& eos, double pressure, double temperature, double* kValues);

class TwoPhaseFlash : public FlashBase {
 public:
  TwoPhaseFlash(int nc, int np, FlashOwner* owner, int eosModelIndex, CubicEos* eos);

  int flashEntry(double pressure, double temperature, const std::vector<double>& z, double ssiTolerance,
                 double newtonTolerance, std::vector<double>& fractions, std::vector<double>& compositions,
                 int& status, double& lastStabilityPressure, double* kValues, double& iterations,
                 int mode) override;
  int flash(double pressure, double temperature, const ADScalar* z, double ssiTolerance, double newtonTolerance,
            std::vector<double>& fractions, std::vector<double>& compositions, int& status,
            double& lastStabilityPressure, double* kValues, double& iterations, int mode) override;
  int flashStatus(double, double, const ADScalar*, double, double, std::vector<double>&, std::vector<double>&, int&,
                  double&, double*, double&, int) override {
    return 0;
  }
  int labelSinglePhase(double temperature, const std::vector<double>& z) override;
  int labelSinglePhase(double pressure, double temperature, const std::vector<double>& z) override;
  int labelSinglePhase(double pressure, double temperature, const ADScalar* z) override;

  void flashWithStability(double pressure, double temperature, const ADScalar* feed, double& lastStabilityPressure,
                          double* kValues, int& status, double& iterations);
  // -1 trivial or failed, 0 / 1 stable (the single-phase label), 2 unstable;
  // the feed's fugacities are taken beforehand.
  int stabilityTest(double pressure, double temperature, const ADScalar* feed, double* kValues, bool liquidTrial,
                    double& iterations);
  // 0, or -1 / -3 on failure (tpd is then 0).
  int ssiStage(double pressure, double temperature, const ADScalar* feed, double tolerance, double& tpd,
               int& iterations);
  int newtonStage(double pressure, double temperature, const ADScalar* feed, double tolerance, double& tpd,
                  int& iterations);
  // W~_i = y_i f_i(z) / f_i(y); 0, -1 when the trial's fugacities fail.
  int trialUpdate(double pressure, double temperature);
  int trialUpdateWithDerivatives(double pressure, double temperature);
  static bool isConverged(const ADVector& updated, const ADVector& current, int n, double tolerance);
  double stableMargin() const override { return stableMargin_; }
  bool lastTestUnresolved() const override { return unresolved_; }

  MultiphaseNewtonFlash engine;
  std::vector<double> newtonStep;
  ADVector stabilityResidual;
  ADVector updatedTrial;
  ADVector normalisedTrial;
  ADVector stabilityFeed;
  ADVector trialAmounts;  // W_i, seeded as local unknown i
  SmallDenseSystem newtonSystem;
  ADVector trialFugacities;  // trial (first nc) and feed (next nc)
  double unsetStabilityPressure;
  std::vector<int> phaseList;
  std::vector<double> kWork;
  std::vector<double> flooredFeed;
  ADVector flooredFeedValues;

 protected:
  // The split of flooredFeed by the given engine from the caller's K-values
  // (Wilson's without them), which take the engine's K-values back; SSI
  // iterations weigh 0.7 in the count. The engine's result.
  int split(MultiphaseNewtonFlash& splitEngine, double pressure, double temperature, double ssiTolerance,
            double newtonTolerance, std::vector<double>& fractions, std::vector<double>& compositions,
            double* kValues, double& iterations);

 private:
  // The feed's fugacities (phase 1) into the second half of trialFugacities.
  int feedFugacities(double pressure, double temperature);
  double trialSum() const;
  int finishStage(int k, int failure, double& tpd, int& iterations) const;
  // The substitution update's squared distance from the feed, negative
  // within the trivial radius.
  double feedDistance(const ADScalar* feed) const;
  double ssiTolerance_, newtonTolerance_, minTpd_;
  int maxIterations_;
  double lastTpd_ = 0.0, stableMargin_ = -1.0;
  bool unresolved_ = false;  // a test of the last mode-0 call reached its iteration limit
  // The largest ratio of squared feed distances between successive
  // substitution updates in this flash's tests; -1 before a second update
  // (a trial that starts next to the feed measures nothing).
  double slowestContraction_ = -1.0;
  ADScalar pressure_, temperature_;
  ADVector entryFeed_;
};
