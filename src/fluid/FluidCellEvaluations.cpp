/*
 * Passes property-row evaluations on to the run's fluid, except the per-cell mobilities, which are
 * built here so that viscosity enters as a plain number and adds no derivatives.
 */
#include "fluid/FluidCellEvaluations.h"

#include "fluid/Fluid.h"
#include "model/PhaseIndexes.h"
#include "model/PropertyLayout.h"

void RunFluidEvaluations::density(ADScalar* row, int phase) {
  fluid.density(row, phase, nullptr, nullptr);
  fluid.massDensity(row, phase);
}

void RunFluidEvaluations::computeMobilities(ADScalar* row, const std::vector<int>& phases) {
  fluid.computeMobilities(row, phases);
}

void RunFluidEvaluations::computeMobilitiesForCell(ADScalar* row, const std::vector<int>& phases) {
  const PropertyLayout& L = propertyLayout();
  SaturationFunctions& s = *fluid.saturationFunctions;
  s.evaluate(&row[L.SAT], &row[L.MOBILITY]);
  for (int p : phases) {
    double v = 0.0;
    fluid.viscosityOf(row, p, &v);
    // Dividing by a double scales value and derivatives alike: a relative permeability of 0.5 with
    // viscosity 0.25 gives 2, its derivatives times 4.
    row[L.MOBILITY + p] /= v;
    row[L.VISCOSITY + p] = v;
  }
  if (gasPhaseIndex >= 0) s.gasOilTable.lookup(row[L.SAT + gasPhaseIndex], row[L.PC + gasPhaseIndex]);
  if (oilPhaseIndex >= 0) row[L.PC + oilPhaseIndex] = 0.0;
  if (waterPhaseIndex >= 0) s.waterOilTable.lookup(row[L.SAT + waterPhaseIndex], row[L.PC + waterPhaseIndex]);
  // Must follow the lookups, since it scales their results in place; using .val keeps the
  // coefficient's own derivatives out, and oil stays 0.
  if (fluid.jfuncScaling)
    for (int p = 0; p < L.np; ++p) row[L.PC + p] *= row[L.PC_COEF + p].val;
}

// The Z-factors and fugacity coefficients at the row's pressure and temperature.
void RunFluidEvaluations::computeFugacities(ADScalar* row, double, double) {
  const PropertyLayout& L = propertyLayout();
  fluid.computeEosCoefficientsAD(&row[L.PRES], &row[L.TEMP]);
}
