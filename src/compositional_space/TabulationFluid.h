#pragma once
// What the tie-simplex and tie-line tables need of the fluid that owns them
// (or, for the gamma formulation, lends itself before each use): the flash
// owner interface for the flashes they build, the component data, the
// fluid's own flash, the K-values of its gas-phase property model, the
// gamma formulation's two-phase flash and, for the three-phase tables, the
// table flash of its fluid model.
#include <memory>
#include <vector>

#include "phase_equilibrium/FlashBase.h"

class CubicEos;

class TabulationFluid : public FlashOwner {
 public:
  virtual CubicEos* getEos() = 0;
  // K_i = y_gas,i / x_oil,i at (P, T) from the gas phase's property model.
  virtual void gasPhaseKValues(double pressure, double temperature, double* kValues) = 0;
  // Two-phase split of the gamma formulation for the gamma point z (its first
  // nc - np entries count): oil and gas compositions out, K-values in and
  // out; negative on failure.
  virtual int gammaFlash(double pressure, double temperature, const double* z, std::vector<double>& kValues,
                         std::vector<double>& oilComposition, std::vector<double>& gasComposition) = 0;
  // A new table flash for the three-phase tables (the MFLASH or GHCFLASH
  // flash of the fluid model); null when the fluid model has none.
  virtual std::unique_ptr<FlashBase> createTableFlash(int, int) { return nullptr; }
};
