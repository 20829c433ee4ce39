#pragma once
// Derivatives of flash results by the implicit-function theorem. A flash
// gives phase compositions and fractions as plain numbers; the equilibrium
// conditions R(primary, secondary) = 0 (component balances, equal
// fugacities, closure of each phase but the last) are written on ADScalar
// values with local unknowns (primary columns first, then the secondary
// ones), and dsecondary = -(dR/dsecondary)^-1 dR/dprimary dprimary gives the
// secondary entries' derivatives in the Newton unknowns of the primaries.
// Uses process-wide scratch: not re-entrant.
#include <vector>

#include "core/ADVector.h"

class Fluid;

// Residuals of the equilibrium conditions for the fluid and present phases of
// the current evaluation (set by Fluid::computeImplicitDerivatives): nc
// balances, (k - 1) nc fugacity equalities, k - 1 closures.
void evaluateFlashResiduals(ADVector& residuals, const ADVector& primary, const ADVector& secondary,
                            const std::vector<std::vector<int>>& phaseColumns);

// Equilibrium conditions on seeded primaries and secondaries; at least as
// many rows as secondaries, the first of them used.
using FlashResiduals = void (*)(ADVector& residuals, const ADVector& primary, const ADVector& secondary,
                                const std::vector<std::vector<int>>& phaseColumns);

// Reads the primary and secondary entries of `from` and replaces the
// derivative lists of the secondary entries of `to` (values untouched). A row
// whose primaries carry no derivative keeps its secondary lists.
void solveImplicitFunction(const ADScalar* from, const std::vector<int>& primaryEntries, ADScalar* to,
                           const std::vector<int>& secondaryEntries, const std::vector<std::vector<int>>& phaseColumns,
                           FlashResiduals residuals = evaluateFlashResiduals);
