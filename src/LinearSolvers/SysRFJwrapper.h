#pragma once
// RESERVOIR rows, FACILITIES columns: the facilities' couplings side by side;
// linked to the reservoir cell block, whose rows it shares.
#include "LinearSolvers/BlockListWrapper.h"

class SysRFJwrapper : public BlockListWrapper {
 public:
  explicit SysRFJwrapper(BlockMatrix* link) : BlockListWrapper(SYSRFJ, Placement::SideBySide, link) {}
};
