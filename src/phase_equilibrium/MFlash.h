#pragma once
// Flash of the MFLASH multiphase fluid: the GHC flash, with its results meant
// for model 0 of its owner (resultModelIndex); no property model takes that
// hand-over, so it splits and answers exactly as the GHC flash.
#include "phase_equilibrium/GhcFlash.h"

class MFlash : public GhcFlash {
 public:
  MFlash(int nc, int np, FlashOwner* owner, CubicEos* eos) : GhcFlash(nc, np, owner, eos) { resultModelIndex = 0; }
};
