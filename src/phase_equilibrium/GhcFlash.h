#pragma once
// Flash of the multiphase equation-of-state fluids (GHCFLASH, and MFLASH
// through its subclass) with two or three phases (water 0, gas 1, oil 2; with
// two phases oil 0, gas 1). Below mode 99 it solves the phase equilibrium
// over candidate phase sets (one phase on either cubic root, pairs, all
// three), each split by the multiphase engine with the owner's fugacities
// per phase; the candidate with the lowest Gibbs energy
// sum_p nu_p sum_i x_ip ln f_ip is the best. A split counts only with every
// fraction inside (0, 1) and distinct phases. First the single phases and
// the incoming split (the previous answer) are tried. A best state that
// passes a stability test (no trial phase of an absent label below the
// tangent plane of its fugacities) is the answer; where a trial phase shows
// it unstable, that phase joins the split and the test runs again; only
// where this fails is every phase set tried. A liquid is the aqueous phase
// when the water component (H2O, else the last) is the larger part of it.
//
// From mode 99 on (the tables' calls and the engine's status hook) the phase
// fractions are already known and only turn into the status: fractions
// below 1e-12 are removed and the rest rescaled in place, not normalised to
// sum 1. No phase left: status -1, result -1.
#include <vector>

#include "core/ADVector.h"
#include "phase_equilibrium/FlashBase.h"
#include "phase_equilibrium/MultiphaseNewtonFlash.h"

class GhcFlash : public FlashBase {
 public:
  GhcFlash(int nc, int np, FlashOwner* owner, CubicEos* eos);

  // Mode below 99: P, T, z, the tolerances, fractions and compositions (in
  // as a start, out), status (out), iterations (out). From 99: z, the
  // fractions (in/out) and the status (out) only.
  int flash(double pressure, double temperature, const ADScalar* z, double ssiTolerance, double newtonTolerance,
            std::vector<double>& fractions, std::vector<double>& compositions, int& status,
            double& lastStabilityPressure, double* kValues, double& iterations, int mode) override;
  int flashStatus(double pressure, double temperature, const ADScalar* z, double ssiTolerance,
                  double newtonTolerance, std::vector<double>& fractions, std::vector<double>& compositions,
                  int& status, double& lastStabilityPressure, double* kValues, double& iterations,
                  int mode) override;
  int labelSinglePhase(double, const std::vector<double>&) override { return -1; }
  int labelSinglePhase(double, double, const std::vector<double>&) override { return -1; }
  int labelSinglePhase(double, double, const ADScalar*) override { return -1; }

  // The equilibrium state of (P, T, z): fractions, compositions and status;
  // false when no candidate could be evaluated.
  bool equilibrium(double pressure, double temperature, const ADScalar* z, double ssiTolerance,
                   double newtonTolerance, std::vector<double>& fractions, std::vector<double>& compositions,
                   int& status, double& iterations);

  std::vector<double> tableFeed;  // the feed with the table floor
  int waterComponent = -1;

 private:
  struct Candidate {
    double gibbs = 0.0;
    int status = -1;
    std::vector<double> fractions, compositions;
  };
  // Gibbs energy of the phases of fractions/compositions; false when a
  // fugacity fails.
  bool phaseGibbs(int phase, const double* x, double& gibbs);
  bool gibbsEnergy(int count, const int* list, const std::vector<double>& fractions,
                   const std::vector<double>& compositions, double& gibbs);
  // Split of the feed over the listed phases from K-values (relative to
  // list[0]); kept as the best candidate when it is valid and lowest.
  void trySplit(int count, const int* list, double pressure, double temperature, double ssiTolerance,
                double newtonTolerance, double& iterations);
  void trySinglePhase(int phase);
  void offer(int status, const std::vector<double>& fractions, const std::vector<double>& compositions, double gibbs);
  // Guess of component i's share in a phase of the label (unnormalised).
  double phaseGuess(int label, int i) const;
  // Start K-values of phase `phase` over the reference phase `ref`.
  void startKValues(int ref, int phase, double* K) const;
  bool logFugacities(int phase, const double* x, double* lnF);
  // Stability test of the best candidate: a trial phase of each absent label,
  // started from its guess (over Wilson's K with wilsonLiquid), by successive
  // substitution against the tangent plane of the candidate's fugacities.
  // 1 converged on or above the plane, 0 below it (the candidate is
  // unstable), -1 no verdict.
  int trialPhase(int label, bool wilsonLiquid, const double* lnRef, double& iterations);
  // 1 stable, 0 unstable (the label in unstableLabel_, the trial phase in
  // trialW_), -1 no verdict.
  int stabilityOfBest(double& iterations);
  // Split of the best's phases and the unstable trial phase, started from
  // the trial; true when that split became the best.
  bool splitWithTrialPhase(double pressure, double temperature, double ssiTolerance, double newtonTolerance,
                           double& iterations);
  bool accept(std::vector<double>& fractions, std::vector<double>& compositions, int& status) const;
  // The liquid label of a composition: water when the water component dominates.
  int liquidLabel(const double* x) const;

  MultiphaseNewtonFlash engine;
  std::vector<double> feed_;
  ADVector feedValues_;
  ADVector phaseX_;
  ADVector phaseF_;
  std::vector<double> wilson_;
  std::vector<double> lnRef_, trialW_, trialLnF_;
  int unstableLabel_ = -1;
  std::vector<double> kWork_;
  std::vector<double> splitX_, splitNu_;
  std::vector<double> incomingX_, incomingNu_;
  Candidate best_, trial_;
  bool haveBest_ = false;
  ADScalar pressure_, temperature_;
};
