#pragma once
// Flash of the KVALUE fluids: the K-values come from P-T tables (the fluid
// interpolates them and passes them in), so the flash is a phase split only.
// With three phases and a valid status it first asks whether an absent phase
// should appear (the trial x_ref K summing above 1) and, if the status then
// stands, splits nothing. Otherwise the engine splits with every phase
// (stage 1) and, when only its repeat without the previous fractions
// succeeded and two phases are left, again with those two (stage 2). K-value
// blocks are ratios to the oil phase: gas over oil, then water over oil.
// A split that fails means the tables are inconsistent at (P, T): logged,
// status -1, result -1.
#include <vector>

#include "phase_equilibrium/FlashBase.h"
#include "phase_equilibrium/MultiphaseNewtonFlash.h"

class KValueFlash : public FlashBase {
 public:
  KValueFlash(int nc, FlashOwner* owner);

  // Reads the K-values; fractions, compositions and status in and out.
  int flash(double pressure, double temperature, const ADScalar* z, double ssiTolerance, double newtonTolerance,
            std::vector<double>& fractions, std::vector<double>& compositions, int& status,
            double& lastStabilityPressure, double* kValues, double& iterations, int mode) override;
  int flashStatus(double, double, const ADScalar*, double, double, std::vector<double>&, std::vector<double>&, int&,
                  double&, double*, double&, int) override {
    return 0;
  }
  int labelSinglePhase(double, const std::vector<double>&) override { return -1; }
  int labelSinglePhase(double, double, const std::vector<double>&) override { return -1; }
  int labelSinglePhase(double, double, const ADScalar*) override { return -1; }

  // True when the absent phase stays absent; otherwise trial holds its
  // unnormalised composition and sum its total.
  bool checkStability(int absentPhase, const std::vector<double>& fractions, const double* kValues,
                      const std::vector<double>& compositions, std::vector<double>& trial, double& sum);

  std::vector<double> flooredFeed;
  MultiphaseNewtonFlash engine;
  std::vector<int> phaseList;  // np-1, ..., 0: the oil phase (the last) first, as the reference
  std::vector<int> pairList;   // the two phases of stage 2, reference first
  std::vector<double> kWork;
  std::vector<double> trialComposition;

 private:
  [[noreturn]] void stabilityBug() const;
  void logFailure(int stage, double pressure, double temperature) const;
};
