#pragma once
// Flash of the GHCFLASH multiphase fluid and of the compositional-space
// tables: the phase fractions of the cell are already known (from the tables
// or from a split done elsewhere), and the flash turns them into the phase
// status. Fractions below 1e-12 are removed and the rest rescaled in place;
// they are not normalised to sum 1. No phase left: status -1, result -1.
// A call counts as a table flash from mode 99 on.
#include <vector>

#include "phase_equilibrium/FlashBase.h"

class GhcFlash : public FlashBase {
 public:
  GhcFlash(int nc, int np, FlashOwner* owner, CubicEos* eos);

  // Reads only z, the fractions (in/out), the status (out) and the mode.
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

  std::vector<double> tableFeed;  // the feed with the table floor
};
