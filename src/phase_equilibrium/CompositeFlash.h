#pragma once
// Flash of the compositional fluid with reaction species: the stability test
// of the two-phase flash on the nc flashing components, the split by the
// species engine over all N components of the run (the flashing ones, then
// the extra species that only the liquid carries). The two-phase flash's own
// engine is built but not used.
#include <vector>

#include "phase_equilibrium/MultiphaseNewtonFlashRxn.h"
#include "phase_equilibrium/TwoPhaseFlash.h"

class CompositeFlash : public TwoPhaseFlash {
 public:
  CompositeFlash(int nc, FlashOwner* owner, int eosModelIndex, CubicEos* eos);

  // Mode 1 splits the first nc entries floored; the extra species keep the
  // values of the last flash call.
  int flashEntry(double pressure, double temperature, const std::vector<double>& z, double ssiTolerance,
                 double newtonTolerance, std::vector<double>& fractions, std::vector<double>& compositions,
                 int& status, double& lastStabilityPressure, double* kValues, double& iterations,
                 int mode) override;
  // z holds the N components; mode 1 splits them as given, without the floor.
  int flash(double pressure, double temperature, const ADScalar* z, double ssiTolerance, double newtonTolerance,
            std::vector<double>& fractions, std::vector<double>& compositions, int& status,
            double& lastStabilityPressure, double* kValues, double& iterations, int mode) override;

  MultiphaseNewtonFlashRxn rxnEngine;
};
