#pragma once
// The facilities' rows as the linear solvers read them: their unknown count
// and each well's couplings with its cells. The facility manager fills them.
#include <vector>

#include "model/PerforationRecord.h"

class FacilityRows {
 public:
  virtual ~FacilityRows() = default;
  // Refreshes couplingRecords from the wells' current derivatives.
  virtual void gatherPerforationRecords() = 0;

  int unknownCount = 0;  // unknowns (and equations) of all facilities, summed when they are numbered
  std::vector<PerforationRecord> couplingRecords;  // one per well with perforations
};
