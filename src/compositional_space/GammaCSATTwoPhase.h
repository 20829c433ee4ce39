#pragma once
// The two-phase tie-line tables that the gamma-space interpolator shares with
// its formulation: a CSATTwoPhase built from the CSAT settings of the fluid
// input, with no owning fluid (the cell's fluid is lent before each use).
#include <vector>

#include "compositional_space/CSATTwoPhase.h"
#include "input/GlobalData.h"

class GammaCSATTwoPhase : public CSATTwoPhase {
 public:
  GammaCSATTwoPhase() : CSATTwoPhase(getGlobalData().fluid.csatSettings, nullptr) {}

  ADScalar scratchValue;
  int64_t scratchWord = 0;
  std::vector<double> scratchList;
};
