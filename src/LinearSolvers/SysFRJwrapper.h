#pragma once
// FACILITIES rows, RESERVOIR columns: the facilities' couplings stacked by
// rows; linked to the diagonal block of its own rows.
#include "LinearSolvers/BlockListWrapper.h"

class SysFRJwrapper : public BlockListWrapper {
 public:
  explicit SysFRJwrapper(BlockMatrix* link) : BlockListWrapper(SYSFRJ, Placement::StackedRows, link) {}
};
