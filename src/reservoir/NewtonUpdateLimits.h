#pragma once
// Limits of a Newton update that several formulations share: the largest
// change of a saturation (absolute, and relative to its value) and of a mole
// fraction, and the bounds a saturation or mole fraction is clamped to after
// it (the natural-variable formulation keeps its own).
#include "model/StatusSet.h"

inline constexpr double kSaturationFloor = kRequiredPhaseFloor;  // required phases are held here
inline constexpr double kChopAbsolute = 0.2, kChopRelative = 0.35, kChopComposition = 0.1;
inline constexpr double kClampLow = 1e-12, kClampHigh = 0.999999999999;
