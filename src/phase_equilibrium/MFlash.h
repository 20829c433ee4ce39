#pragma once
// Flash of the MFLASH multiphase fluid: the GHC flash whose results are
// meant for model 0 of its owner (resultModelIndex). That hand-over reaches
// operations that no property model fills, so the status step is all it does.
#include "phase_equilibrium/GhcFlash.h"

class MFlash : public GhcFlash {
 public:
  MFlash(int nc, int np, FlashOwner* owner, CubicEos* eos) : GhcFlash(nc, np, owner, eos) { resultModelIndex = 0; }
};
