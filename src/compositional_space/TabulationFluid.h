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
  // out; negative on failure. refine: at least one Newton step, also from
  // a start already within the tolerance.
  virtual int gammaFlash(double pressure, double temperature, const double* z, std::vector<double>& kValues,
                         std::vector<double>& oilComposition, std::vector<double>& gasComposition,
                         bool refine) = 0;
  // At the tie-line (oil, gas) that gammaFlash found at (P, T) for the gamma
  // point z: the derivatives of its compositions, column-major (column 0
  // d/dP, column 1 + k d/dz_k; in each column the oil's nc entries, then the
  // gas's). False when the fluid has no gamma flash or the system is singular.
  virtual bool gammaFlashDerivatives(double, double, const double*, const double*, const double*,
                                     std::vector<double>&) {
    return false;
  }
  // A new table flash for the three-phase tables: that of the run's fluid
  // model (createTableFlash below); null when the model has none.
  virtual std::unique_ptr<FlashBase> createTableFlash(int nc, int np);
};

// The table flash of a fluid model: GhcFlash for GHCFLASH (7), MFlash for
// MFLASH (6), null for any other model.
std::unique_ptr<FlashBase> createTableFlash(int fluidModel, int nc, int np, FlashOwner* owner, CubicEos* eos);
