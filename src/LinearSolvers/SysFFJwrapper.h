#pragma once
// The FACILITIES diagonal block: every facility's own block along the
// diagonal. Holds the FacilityManager for the facility preconditioners; never
// reads it itself.
#include "LinearSolvers/BlockListWrapper.h"

class FacilityRows;

class SysFFJwrapper : public BlockListWrapper {
 public:
  SysFFJwrapper() : BlockListWrapper(SYSFFJ, Placement::Diagonal, nullptr) {}

  FacilityRows* facilities = nullptr;  // not owned
};
