/*
 * Extends the overall mole fraction scheme to cells whose dissolved species react with solids. The
 * first class keeps the species where the flash puts them; the second moves them into the liquid
 * and can take their logarithms as unknowns. Both run the molar defineStatus and then correct the
 * phase compositions it left in the row. Both also override computeSecondaryVariables, which the
 * molar methods call virtually, so their closure applies there too. speciesBlock and logSpecies
 * tell the shared numbering and step limit where the species unknowns are and in what form, so the
 * two must agree.
 */
#include "reservoir/MolarVariableRxnFormulation.h"

#include <cmath>

#include "core/ADUtils.h"
#include "fluid/Fluid.h"
#include "input/GlobalData.h"
#include "model/PhaseIndexes.h"
#include "model/PropertyLayout.h"
#include "reservoir/NewtonUpdateLimits.h"

namespace {
// Floor of an overall mole fraction after the closure, and of a species
// after a Newton update: a kinetic balance can hold a species far below
// the molar formulation's 1e-12 (H+ near 1e-13 where calcite dissolves in a
// closed cell), and a floor above it leaves Newton stationary.
constexpr double kFractionFloor = 1e-20;
}  // namespace

MolarVariableRxnFormulationT::MolarVariableRxnFormulationT() {
  name = "MolarVariableRxnFormulationT";
  PropertyLayout& L = propertyLayout();
  componentCount = L.nc;
  // The solids count as conservation rows: six components, two solids and energy make nine. The
  // molar constructor took cellRowCount from the earlier count, so it is set again after this
  // call.
  useConservationRows(L.nc + L.ns + (thermal ? 1 : 0));
  L.cellRowCount = L.conservationRowCount;
}

int MolarVariableRxnFormulationT::firstSpecies() const {
  const PropertyLayout& L = propertyLayout();
  return L.nc - L.nIons;
}

bool MolarVariableRxnFormulationT::oilPresent(int status) const {
  for (int p : catalogPhases(status))
    if (p == oilPhaseIndex) return true;
  return false;
}

// Components from count on are left out of the sum, which lets a caller close without the species
// by passing firstSpecies().
void MolarVariableRxnFormulationT::closeOnComponent(ADScalar* row, int count) {
  const PropertyLayout& L = propertyLayout();
  ADScalar& z = row[L.ZC + closingComponent];
  z = 1.0;
  for (int c = 0; c < count; ++c)
    if (c != closingComponent) z -= row[L.ZC + c];
}

// Works on values only and leaves the derivatives alone. Flooring first keeps the sum positive, so
// the division is defined. Values 0.5, -0.1 and 0.6 become 0.5, 1e-20 and 0.6 and are divided by
// 1.1, so a floored entry can end slightly under the floor.
void MolarVariableRxnFormulationT::floorAndNormalise(ADScalar* row) {
  const PropertyLayout& L = propertyLayout();
  double sum = 0.0;
  for (int c = 0; c < componentCount; ++c) {
    double& v = row[L.ZC + c].val;
    if (v < kFractionFloor) v = kFractionFloor;
    sum += v;
  }
  for (int c = 0; c < componentCount; ++c) row[L.ZC + c].val /= sum;
}

// One phase gives its own density without reading the saturation. Otherwise densities are weighted
// by saturation: 10000 at 0.3 and 500 at 0.7 give 3350. With no phase the total is zero and the
// result false.
bool MolarVariableRxnFormulationT::totalDensity(ADScalar* row, int status) {
  const PropertyLayout& L = propertyLayout();
  const std::vector<int>& P = catalogPhases(status);
  ADScalar& total = row[L.DENSITY_TOT];
  if (P.size() == 1) {
    total = row[L.DENSITY + P[0]];
    return false;
  }
  total = 0.0;
  for (int p : P) total += row[L.DENSITY + p] * row[L.SAT + p];
  return P.size() >= 2;
}

void MolarVariableRxnFormulationT::fillStatusTable(std::vector<int>& table) {
  const PropertyLayout& L = propertyLayout();
  const size_t V = static_cast<size_t>(L.totalWorking);
  for (int s = 0; s + 1 < L.statusCount; ++s) {
    int* row = table.data() + s * V;
    int n = 0;
    row[L.PRES] = n++;
    if (thermal) row[L.TEMP] = n++;
    const int first = firstSpecies(), species = speciesBlock();
    // Both blocks are indexed by component number, not by position among the species. With four
    // components, one of them a species, one solid and no energy: PRES 0, ZC of 0 and 2 are 1 and
    // 2, species 3 is 3, the solid is 4. These five unknowns match the 4 + 1 rows.
    for (int c = 0; c < componentCount; ++c)
      if (c != closingComponent) row[(c < first ? L.ZC : species) + c] = n++;
    for (int k = 0; k < L.ns; ++k) row[L.SOLIDS + k] = n++;
  }
}

// The species limit follows the molar one. From a trace amount Newton asks
// for a jump of thousands in a logarithm, and below zero in a mole fraction
// (which the closure has floored: the limit then takes a tenth).
void MolarVariableRxnFormulationT::chopNewtonUpdate(ADScalar* newRow, const ADScalar* oldRow, int status) {
  // Runs first, so that the decade limit works on the values the molar limit leaves.
  MolarVariableFormulation::chopNewtonUpdate(newRow, oldRow, status);
  const int block = speciesBlock();
  speciesEntries_.clear();
  for (int c = firstSpecies(); c < componentCount; ++c) speciesEntries_.push_back(block + c);
  speciesLogs_.assign(speciesEntries_.size(), logSpecies());
  limitSpeciesToDecade(newRow, oldRow, speciesEntries_, speciesLogs_);
}

int MolarVariableRxnFormulationT::checkVariables(ADScalar* row) {
  const PropertyLayout& L = propertyLayout();
  if (!finiteState(row)) return -1;
  const int first = firstSpecies();
  // Only the components before the species are clamped and rescaled together; including the
  // species would lift them to the molar floor.
  clampAndRescale(kClampLow, kClampHigh, kClampLow, kClampHigh, &row[L.ZC], static_cast<size_t>(first));
  for (int c = first; c < componentCount; ++c) {
    double& z = row[L.ZC + c].val;
    if (z < kFractionFloor) z = kFractionFloor;
  }
  clampSolids(row);
  return 0;
}

void MolarVariableRxnFormulationT::computeSecondaryVariables(ADScalar* row, int status) {
  if (oilPresent(status)) {
    // The floor and rescaling change values only, so the closing component is formed again below
    // from the final values. Without the liquid phase there is no floor, and fractions may stay
    // negative.
    closeOnComponent(row, componentCount);
    floorAndNormalise(row);
  }
  closeOnComponent(row, componentCount);
}

double MolarVariableRxnFormulationT::defineStatus(ADScalar* row, CellFlashState& flashState, int cell, int& status,
                                                  Fluid& fluid) {
  const double work = MolarVariableFormulation::defineStatus(row, flashState, cell, status, fluid);
  if (status < 0) return work;
  const PropertyLayout& L = propertyLayout();
  const std::vector<int>& P = catalogPhases(status);
  if (P.empty()) return work;
  row[L.DENSITY_TOT].derivs.clear();
  if (totalDensity(row, status)) return work;
  double sum = 0.0;
  for (int c = 0; c < L.nc; ++c) sum += row[L.xcp(P[0], c)].val;
  // Rescales the single phase's fractions to a sum of one: 0.5 and 0.3 become 0.625 and 0.375. An
  // all-zero composition is left as it is.
  if (sum > 0.0)
    for (int c = 0; c < L.nc; ++c) row[L.xcp(P[0], c)].val /= sum;
  return work;
}

// Unlike the molar formulation, which adds nothing here, this one hands the solids' rows to the
// reactions object.
void MolarVariableRxnFormulationT::assembleLocalConstraints(ADScalar* rows, const ADScalar* row, int status,
                                                            double* scales, int cell, const double* oldRow) {
  reactions.assembleSolidAccumulation(rows, row, status, scales, cell, oldRow);
}

void MolarVariableRxnFormulationT::initializeCell(ADScalar* row, CellFlashState& flashState, int cell, int& status,
                                                  Fluid& fluid) {
  const PropertyLayout& L = propertyLayout();
  ReactiveFormulation::initializeCell(row, flashState, cell, status, fluid);
  // The overall mole fractions stay as given: the densities and saturations
  // of the row are not those of this state yet (at a restart they are the
  // initial ones, and rebuilding z from them loses the gas).
  const std::vector<int>& P = catalogPhases(status);
  if (P.size() >= 2)
    totalDensity(row, status);
  else if (P.size() == 1)
    row[L.DENSITY_TOT] = row[L.DENSITY + P[0]];
  // Must come before the flash call: its closure may read the species back from their logarithms,
  // and entries not yet set from z would overwrite the given fractions.
  initialSpecies(row);
  setVariablesFromFlash(row, flashState, cell, status, fluid);
}

MolarVariableRxnFormulation::MolarVariableRxnFormulation() { name = "MolarVariableRxnFormulation"; }

bool MolarVariableRxnFormulation::logSpecies() const { return getGlobalData().reactions.rxnMode2; }

void MolarVariableRxnFormulation::speciesFromLogs(ADScalar* row) {
  const PropertyLayout& L = propertyLayout();
  for (int c = firstSpecies(); c < componentCount; ++c) {
    ADScalar& z = row[L.ZC + c];
    z = exp(row[L.COMPONENT_BLOCK + c]);
    // An entry above about 709 overflows the exponential; the value then falls back to the floor.
    if (!std::isfinite(z.val)) z.val = kFractionFloor;
  }
}

int MolarVariableRxnFormulation::speciesBlock() const {
  const PropertyLayout& L = propertyLayout();
  return logSpecies() ? L.COMPONENT_BLOCK : L.ZC;
}

void MolarVariableRxnFormulation::computeSecondaryVariables(ADScalar* row, int status) {
  const PropertyLayout& L = propertyLayout();
  const double threshold = getGlobalData().reactions.saturationThreshold;
  const bool oil = oilPresent(status);
  // The saturation is the one already in the row: computeCellProperties closes the row before it
  // computes new saturations.
  const bool wet = oil && row[L.SAT + oilPhaseIndex].val > threshold;
  const bool logs = logSpecies();
  // With enough liquid the logarithms are the unknowns and set z. Otherwise z stands and the
  // logarithms are overwritten from it below.
  if (logs && wet) speciesFromLogs(row);
  if (oil) {
    closeOnComponent(row, componentCount);
    floorAndNormalise(row);
  }
  if (logs) {
    // Without the liquid the species are not floored: a mole fraction that is
    // not positive takes the floor's logarithm.
    for (int c = firstSpecies(); c < componentCount; ++c) {
      const double z = row[L.ZC + c].val;
      // Only the value is replaced: the entry keeps its derivatives, which speciesFromLogs carries
      // into z through the exponential.
      row[L.COMPONENT_BLOCK + c].val = std::log(z > 0.0 ? z : kFractionFloor);
    }
    speciesFromLogs(row);
  }
  // Below the threshold the species are left out of the sum. With z0 = 0.9 and one species at
  // 0.001, the closing fraction is 0.099 when wet and 0.1 otherwise.
  closeOnComponent(row, wet ? componentCount : firstSpecies());
}

double MolarVariableRxnFormulation::defineStatus(ADScalar* row, CellFlashState& flashState, int cell, int& status,
                                                 Fluid& fluid) {
  // Calls the molar version directly, so the parent's rescaling of a single phase is not run; this
  // method normalises the liquid itself.
  const double work = MolarVariableFormulation::defineStatus(row, flashState, cell, status, fluid);
  if (status < 0) return work;
  const PropertyLayout& L = propertyLayout();
  const std::vector<int>& P = catalogPhases(status);
  if (P.empty()) return work;
  const int O = oilPhaseIndex, first = firstSpecies();
  row[L.DENSITY_TOT].derivs.clear();
  if (totalDensity(row, status)) {
    const double total = row[L.DENSITY_TOT].val;
    for (int p : P) {
      if (p != O) {
        for (int c = first; c < componentCount; ++c) row[L.xcp(p, c)].val = 0.0;
        continue;
      }
      const double S = row[L.SAT + O].val;
      // Without liquid volume the division below is undefined, so the composition stays as the
      // flash left it.
      if (S == 0.0) continue;
      // The sum counts components 0 and 1 and the species, so the scaled fractions add up to one
      // when firstSpecies() is 2.
      double m = row[L.xcp(O, 0)].val + row[L.xcp(O, 1)].val;
      for (int c = first; c < componentCount; ++c) {
        double& x = row[L.xcp(O, c)].val;
        // Puts the cell's whole species amount into the liquid. With z = 0.001, total density
        // 3350, S = 0.3 and liquid density 10000, x is 3.35 / 3000, about 0.00112 before
        // normalisation.
        x = row[L.ZC + c].val * total / (S * row[L.DENSITY + O].val);
        m += x;
      }
      for (int c = 0; c < componentCount; ++c) row[L.xcp(O, c)].val /= m;
    }
    return work;
  }
  const int p = P[0];
  if (p != O) {
    for (int c = first; c < componentCount; ++c) row[L.xcp(p, c)].val = 0.0;
    return work;
  }
  double m = row[L.xcp(p, 0)].val + row[L.xcp(p, 1)].val;
  // The liquid is the whole cell here, so a species' liquid fraction is its overall one.
  for (int c = first; c < componentCount; ++c) m += row[L.xcp(p, c)].val = row[L.ZC + c].val;
  for (int c = 0; c < componentCount; ++c) row[L.xcp(p, c)].val /= m;
  return work;
}

void MolarVariableRxnFormulation::initialSpecies(ADScalar* row) {
  if (!logSpecies()) return;
  const PropertyLayout& L = propertyLayout();
  for (int c = firstSpecies(); c < componentCount; ++c) {
    const double z = row[L.ZC + c].val;
    // A fraction that is not positive starts at log(1e-20), about -46.05; speciesFromLogs then
    // makes z agree with the stored logarithm.
    row[L.COMPONENT_BLOCK + c] = std::log(z > 0.0 ? z : kFractionFloor);
  }
  speciesFromLogs(row);
}
