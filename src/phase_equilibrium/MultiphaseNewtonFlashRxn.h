#pragma once
// The split engine over extra species: the first nF of the N species flash
// (present in every phase), the others exist only in the liquid (oil) phase.
// Compositions keep stride N, fugacities and K-values stride nF.
// Newton unknowns: x_{i,list[k]} for i < nF (number i*c + k), then the liquid
// amounts of the extra species in order, then the c-1 fractions; rows:
// nF*(c-1) fugacity equalities, N component balances, c-1 equal sums.
#include "phase_equilibrium/MultiphaseNewtonFlash.h"

class MultiphaseNewtonFlashRxn : public MultiphaseNewtonFlash {
 public:
  // nF flashing components of N species, np phases.
  MultiphaseNewtonFlashRxn(int flashComponents, int species, int np);

  int flash(int np, double pressure, double temperature, const std::vector<double>& z, const int* phaseList,
            std::vector<double>& kValues, std::vector<double>& compositions, std::vector<double>& fractions,
            int& ssiIterations, int& newtonIterations, bool startFromSplit, double ssiTolerance,
            double newtonTolerance, bool updateK, int limit) override;
  bool phaseSplit(int np, const double* z, const int* phaseList, double tolerance, int limit, const double* kValues,
                  double* fractions, double* compositions, bool usePrevious) override;
  // Results as the base Newton's; at least one update is made, and an update
  // that makes the phases identical ends it with success.
  int newtonWithSpecies(int np, double pressure, double temperature, const double* z, const int* phaseList,
                        double tolerance, int limit, double* compositions, double* fractions, int& iterations);

  int flashComponentCount;
  SmallDenseSystem speciesSystem;
};
