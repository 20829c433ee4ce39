#pragma once
// All input of one time-step section of the deck.
#include "input/ControlInputData.h"
#include "input/FluidInputData.h"
#include "input/GeomechanicsInputData.h"
#include "input/GeometryArrays.h"
#include "input/GridInputData.h"
#include "input/WellInputData.h"
#include "model/ReactionData.h"

class InputSection {
 public:
  InputSection() = default;

  // What a section opened by TSTEP takes over from the one before: grid
  // dimensions and cell count (not the arrays), component and phase counts,
  // and the wells input with every well's given flags cleared.
  void inheritFrom(const InputSection& previous);

  GridInputData grid;
  GeometryArrays geometry;
  FluidInputData fluid;
  WellInputData wells;
  ControlInputData control;
  GeomechanicsInputData geomechanics;
  ReactionData reactions;
};
