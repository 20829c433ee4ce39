/*
 * Takes pressure, temperature when thermal, and overall mole fractions as the Newton unknowns and
 * derives the phases from them. defineStatus lets the fluid decide which phases exist;
 * computeCellProperties then fills phase compositions, densities, saturations and totals for that
 * status. These two and setVariablesFromFlash begin with the virtual computeSecondaryVariables, so
 * a derived class that overrides the closure changes it for all three. chopNewtonUpdate and
 * checkVariables bound a Newton step and reject or clamp its result.
 */
#include "reservoir/MolarVariableFormulation.h"

#include <cmath>

#include "core/ADUtils.h"
#include "fluid/CellFlashState.h"
#include "fluid/Fluid.h"
#include "fluid/PhaseSaturations.h"
#include "input/GlobalData.h"
#include "model/PropertyLayout.h"
#include "reservoir/NewtonUpdateLimits.h"

MolarVariableFormulation::MolarVariableFormulation() {
  buildStatuses();
  initPhaseMasks();
  name = "MolarVariableFormulation";
  PropertyLayout& L = propertyLayout();
  // Phase equilibrium adds no local rows, so the cell has its conservation rows alone.
  L.cellRowCount = L.conservationRowCount;
}

void MolarVariableFormulation::fillStatusTable(std::vector<int>& table) {
  const PropertyLayout& L = propertyLayout();
  const size_t V = static_cast<size_t>(L.totalWorking);
  // Every status numbered here gets the same unknowns; the last one is skipped and its row stays
  // as passed in. With three components and thermal on, PRES is 0, TEMP 1 and ZC 2 and 3.
  for (int s = 0; s + 1 < L.statusCount; ++s) {
    int* row = table.data() + s * V;
    int n = 0;
    row[L.PRES] = n++;
    if (thermal) row[L.TEMP] = n++;
    for (int c = 0; c + 1 < L.nc; ++c) row[L.ZC + c] = n++;
  }
}

void MolarVariableFormulation::computeSecondaryVariables(ADScalar* row, int) {
  const PropertyLayout& L = propertyLayout();
  if (L.nc < 1) return;
  ADScalar& last = row[L.ZC + L.nc - 1];
  // Fractions 0.2 and 0.3 leave 0.5, with the negated sum of their derivatives. Nothing is floored
  // here, so the result can be negative.
  last = 1.0;
  for (int c = 0; c + 1 < L.nc; ++c) last -= row[L.ZC + c];
}

double MolarVariableFormulation::defineStatus(ADScalar* row, CellFlashState& flashState, int cell, int& status,
                                              Fluid& fluid) {
  const PropertyLayout& L = propertyLayout();
  double work = 0.0;
  computeSecondaryVariables(row, status);
  int s = status;
  // With all np phases present there is none to add: the stability test is skipped and the flash
  // alone decides.
  if (catalogPhases(s).size() < static_cast<size_t>(L.np)) {
    fluid.computePhaseState(row, &flashState, cell, &s, &work);
    if (s < 0) {
      status = -1;
      return -1.0;
    }
  }
  if (catalogPhases(s).size() >= 2) {
    double more = 0.0;
    const bool flashed = fluid.flashCellSplit(row, &flashState, cell, &more);
    work += more;
    if (flashed) {
      status = getStatus(&row[L.NU]);
      return work;
    }
  }
  // A failed flash keeps the stability test's status.
  status = s;
  return work;
}

void MolarVariableFormulation::setVariablesFromFlash(ADScalar* row, CellFlashState& flashState, int cell,
                                                     int& status, Fluid& fluid) {
  const PropertyLayout& L = propertyLayout();
  computeSecondaryVariables(row, status);
  // One phase has no split to compute. The status is only read here, so the flash does not relabel
  // the cell.
  if (catalogPhases(status).size() < 2) return;
  fluid.computeEosCoefficientsAD(&row[L.PRES], &row[L.TEMP]);
  double work = 0.0;
  fluid.flashCellSplit(row, &flashState, cell, &work);
}

void MolarVariableFormulation::computeCellProperties(ADScalar* row, int, double rockVolume, int status,
                                                     Fluid& fluid) {
  const PropertyLayout& L = propertyLayout();
  computeSecondaryVariables(row, status);
  const std::vector<int>& P = catalogPhases(status);
  if (P.size() == 1) {
    // A single phase has the overall composition, derivatives included.
    for (int c = 0; c < L.nc; ++c) row[L.xcp(P[0], c)] = row[L.ZC + c];
  } else if (P.size() >= 2) {
    fluid.computeImplicitDerivatives(row, P);
  }
  fluid.computeEosCoefficientsAD(&row[L.PRES], &row[L.TEMP]);
  for (int p : P) fluid.density(row, p, P.size() >= 2 ? &row[L.FUG + p * L.nc] : nullptr, nullptr);
  // Needs the phase fractions and the densities, so it must follow the density loop.
  computeSaturationsAD(&row[L.NU], &row[L.DENSITY], &row[L.SAT], P);
  if (thermal) {
    // The energy row and the advected enthalpy need the phase enthalpies,
    // which nothing else computes here.
    for (int p : P) fluid.enthalpy(row, p, nullptr);
    computeEnergyAccumulation(row, rockVolume, P);
  }
  totalDensityAndMoles(row, P, work_);
}

void MolarVariableFormulation::chopNewtonUpdate(ADScalar* newRow, const ADScalar* oldRow, int) {
  const PropertyLayout& L = propertyLayout();
  // All nc fractions go in, the closing one included; pressure and temperature are not limited
  // here.
  chopSaturationChange(&newRow[L.ZC], &oldRow[L.ZC], L.nc, kChopComposition, 0.0, stepFactor);
}

bool MolarVariableFormulation::finiteState(const ADScalar* row) {
  const PropertyLayout& L = propertyLayout();
  for (int k : {L.PRES, L.TEMP}) {
    const double v = row[k].val;
    if (!std::isfinite(v) || v < 0.0) return false;
  }
  // A mole fraction that is not a number would pass the clamp and reach the results.
  for (int c = 0; c < L.nc; ++c)
    if (!std::isfinite(row[L.ZC + c].val)) return false;
  return true;
}

int MolarVariableFormulation::checkVariables(ADScalar* row) {
  const PropertyLayout& L = propertyLayout();
  // Tested before the clamp, so a rejected row goes back unchanged.
  if (!finiteState(row)) return -1;
  clampAndRescale(kClampLow, kClampHigh, kClampLow, kClampHigh, &row[L.ZC], static_cast<size_t>(L.nc));
  return 0;
}

void MolarVariableFormulation::assembleLocalConstraints(ADScalar*, const ADScalar*, int, double*, int,
                                                        const double*) {}
