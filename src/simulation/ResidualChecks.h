#pragma once
// The residual checks of the flow Newton solvers: largest scaled residuals
// per kind of equation, recorded per Newton iteration and compared with
// their limits and with earlier iterations (stationary solves).
#include <vector>

class ADVector;
class FacilityManager;
class GeomechanicsSolver;
class ReservoirModule;
class UnknownSet;
struct ResidualTolerances;

enum ResidualCheckResult { NOT_CONVERGED = 4, STATIONARY = 8, CONVERGED = 512, GEOMECH_STATIONARY = 2048 };

// What the check takes in place of the assembled connection fluxes: per
// cell row, an amount added to the residual's value, and the largest
// scaled gap of a connection (at the first cell's row 0).
struct CarriedFluxes {
  const std::vector<double>* shift = nullptr;
  double gap = 0.0;
  int gapCell = 0;
};
// geomechanics: the module when it is coupled into this system, else null.
ResidualCheckResult checkFlowResiduals(ResidualTolerances& tolerances, const UnknownSet& unknowns,
                                       const ADVector& residual, const std::vector<double>& scale,
                                       const ReservoirModule& reservoir, const FacilityManager* facilities,
                                       const GeomechanicsSolver* geomechanics, const CarriedFluxes& carried = {});
// For runs with equilibrium reactions.
ResidualCheckResult checkReactiveResiduals(ResidualTolerances& tolerances, const UnknownSet& unknowns,
                                           const ADVector& residual, const std::vector<double>& scale,
                                           const ReservoirModule& reservoir, const FacilityManager* facilities,
                                           const GeomechanicsSolver* geomechanics);
// Per cell: the largest scaled residual over its equations, for the results output.
void maxScaledResidualPerCell(const UnknownSet& unknowns, const ADVector& residual, const std::vector<double>& scale,
                              std::vector<double>& out);
