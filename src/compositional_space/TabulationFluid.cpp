/*
 * Makes the flash for the three-phase tables from the run's fluid model number, with the calling
 * fluid as its owner.
 */
#include "compositional_space/TabulationFluid.h"

#include "input/GlobalData.h"
#include "phase_equilibrium/GhcFlash.h"
#include "phase_equilibrium/MFlash.h"

std::unique_ptr<FlashBase> createTableFlash(int fluidModel, int nc, int np, FlashOwner* owner, CubicEos* eos) {
  if (fluidModel == 7) return std::make_unique<GhcFlash>(nc, np, owner, eos);
  if (fluidModel == 6) return std::make_unique<MFlash>(nc, np, owner, eos);
  return nullptr;
}

std::unique_ptr<FlashBase> TabulationFluid::createTableFlash(int nc, int np) {
  // The leading :: is needed: the two-argument member hides the free function of the same name.
  return ::createTableFlash(getGlobalData().control.fluidModel, nc, np, this, getEos());
}
