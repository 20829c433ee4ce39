#pragma once
// Saturations (volume fractions) from phase mole fractions and molar
// densities, in a division-free numerator form: with present phases a, b (c)
// in list order, sat(a) = nu_a rho_b (rho_c) / D. One, two or three present
// phases; otherwise "PROBLEM in saturation computation!!!" is logged, every
// saturation is 0 and the result is false.
#include <vector>

#include "core/ADScalar.h"

// Entries indexed by phase (the NU, DENSITY and SAT groups of a property row).
// Absent phases get the value 0 and keep their derivative lists.
bool computeSaturationsAD(const ADScalar* nu, const ADScalar* rho, ADScalar* sat, const std::vector<int>& presentPhases);
bool computeSaturations(const std::vector<double>& nu, const std::vector<double>& rho, std::vector<double>& sat,
                        const std::vector<int>& presentPhases);
