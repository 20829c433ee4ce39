/*
 * Routes flash calls by mode: mode 1 goes straight to the phase split with the species engine,
 * every other mode to the two-phase flash. Both mode 1 paths write the feed into flooredFeed,
 * which the constructor sizes to the layout's nc, and then call split. Neither path hands status
 * or lastStabilityPressure on, so the caller's values stand.
 */
#include "phase_equilibrium/CompositeFlash.h"

#include "core/Statistics.h"
#include "model/PropertyLayout.h"

CompositeFlash::CompositeFlash(int componentCount, FlashOwner* fluid, int modelIndex, CubicEos* data)
    : TwoPhaseFlash(componentCount, propertyLayout().np, fluid, modelIndex, data),
      rxnEngine(componentCount, propertyLayout().nc, propertyLayout().np) {
  rxnEngine.ownerFluid = fluid;
  flooredFeed.assign(static_cast<std::size_t>(propertyLayout().nc), 0.0);
}

int CompositeFlash::flash(double P, double T, const ADScalar* z, double ssiTol, double newtonTol,
                          std::vector<double>& fractions, std::vector<double>& compositions, int& status,
                          double& lastStabilityPressure, double* K, double& iterations, int mode) {
  if (mode != 1)
    return TwoPhaseFlash::flash(P, T, z, ssiTol, newtonTol, fractions, compositions, status, lastStabilityPressure,
                                K, iterations, mode);
  iterations = 0.0;
  ++Statistics::instance().flashCount;
  // split takes no feed argument, so the whole feed has to be in flooredFeed first; z must hold at
  // least that many elements.
  for (std::size_t i = 0; i < flooredFeed.size(); ++i) flooredFeed[i] = z[i].val;
  return split(rxnEngine, P, T, ssiTol, newtonTol, fractions, compositions, K, iterations);
}

int CompositeFlash::flashEntry(double P, double T, const std::vector<double>& z, double ssiTol, double newtonTol,
                               std::vector<double>& fractions, std::vector<double>& compositions, int& status,
                               double& lastStabilityPressure, double* K, double& iterations, int mode) {
  if (mode != 1)
    return TwoPhaseFlash::flashEntry(P, T, z, ssiTol, newtonTol, fractions, compositions, status,
                                     lastStabilityPressure, K, iterations, mode);
  iterations = 0.0;
  ++Statistics::instance().flashCount;
  // Entries from nc on are not written here; they start as the constructor's zeros.
  for (int i = 0; i < nc; ++i) flooredFeed[static_cast<std::size_t>(i)] = flooredFraction(z[static_cast<std::size_t>(i)], nc);
  return split(rxnEngine, P, T, ssiTol, newtonTol, fractions, compositions, K, iterations);
}
