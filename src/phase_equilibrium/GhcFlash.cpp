#include "phase_equilibrium/GhcFlash.h"

#include "core/Statistics.h"
#include "reservoir/StatusSet.h"

GhcFlash::GhcFlash(int componentCount, int phaseCount, FlashOwner* fluid, CubicEos* data)
    : FlashBase(fluid, data, componentCount, phaseCount, -1, -1),
      tableFeed(static_cast<std::size_t>(componentCount), 0.0) {}

int GhcFlash::flash(double, double, const ADScalar* z, double, double, std::vector<double>& fractions,
                    std::vector<double>&, int& status, double&, double*, double&, int mode) {
  for (int i = 0; i < nc; ++i) tableFeed[static_cast<std::size_t>(i)] = (z[i].val + 5e-6) / (1.0 + nc * 5e-6);
  status = statusFromPhaseFractions(fractions.data(), np);
  if (status < 0) return -1;
  Statistics& s = Statistics::instance();
  ++(mode >= 99 ? s.flashCountHigh : s.flashCount);
  return 0;
}

int GhcFlash::flashStatus(double P, double T, const ADScalar* z, double ssiTol, double newtonTol,
                          std::vector<double>& fractions, std::vector<double>& compositions, int& status,
                          double& lastStabilityPressure, double*, double& iterations, int mode) {
  flash(P, T, z, ssiTol, newtonTol, fractions, compositions, status, lastStabilityPressure, nullptr, iterations, mode);
  return status;
}
