/*
 * Reads the stoichiometric matrix by species and keeps the stored salt of each cell up to date. A
 * matrix row holds one block of fluid columns per phase, followed by the solids, and entries
 * outside the matrix count as zero. updateMinerals works on arrays that must already be sized for
 * the cell; otherwise it changes nothing.
 */
#include "model/ReactionData.h"

#include "core/Logger.h"
#include "model/PhaseIndexes.h"
#include "model/PropertyLayout.h"
#include "model/SimulationClock.h"

int aqueousPhaseIndex() {
  if (waterPhaseIndex >= 0) return waterPhaseIndex;
  // Without water, oil counts only if gas is present: an oil-only run gives -1.
  return gasPhaseIndex >= 0 ? oilPhaseIndex : -1;
}

void ReactionData::print() const {
  logMsg(2) << "nElems = " << nElems << "\n";
  logMsg(2) << "ns     = " << ns << "\n";
  logMsg(2) << "nkr    = " << nkr << "\n";
  logMsg(2) << "neqr   = " << neqr << std::endl;
}

void ReactionData::markStoichiometryColumns(int nc, int np) {
  kineticMinerals.assign(ns > 0 ? ns : 0, false);
  // Solid columns start after the fluid blocks of all phases.
  const long first = static_cast<long>(np) * (nc + ionCount);
  const int rows = static_cast<int>(stoichiometricMatrix.size());
  for (int r = neqr; r < neqr + nkr && r < rows; ++r) {
    if (r < 0) continue;
    const std::vector<double>& row = stoichiometricMatrix[r];
    for (int i = 0; i < ns; ++i) {
      const long col = first + i;
      if (col >= 0 && col < static_cast<long>(row.size()) && row[col] != 0.0) kineticMinerals[i] = true;
    }
  }
}

double ReactionData::stoichiometry(int row, int species, int NC, int np) const {
  if (row < 0 || static_cast<size_t>(row) >= stoichiometricMatrix.size()) return 0.0;
  const std::vector<double>& r = stoichiometricMatrix[row];
  auto entry = [&r](long j) { return j >= 0 && static_cast<size_t>(j) < r.size() ? r[j] : 0.0; };
  // A solid s is species NC + s and sits in column np * NC + s. With NC = 3 and np = 2, species 4
  // reads column 4 + 3 = 7, the second solid.
  if (species >= NC) return entry(species + static_cast<long>(NC) * (np - 1));
  double sum = 0.0;
  for (int p = 0; p < np; ++p) sum += entry(species + static_cast<long>(p) * NC);
  return sum;
}

double ReactionData::stoichiometry(int row, int species) const {
  const PropertyLayout& L = propertyLayout();
  return stoichiometry(row, species, L.nc, L.np);
}

void ReactionData::updateMinerals(const ADScalar* properties, const double* oldProperties, int cell) {
  if (!ionicStrengthLaw) return;
  const PropertyLayout& L = propertyLayout();
  const int NC = L.nc;
  const size_t first = static_cast<size_t>(cell) * NC;
  if (cell < 0 || first + NC > storedAmount.size() || first + NC > ionicRateShare.size() ||
      static_cast<size_t>(cell) >= ionicRate.size())
    return;
  const double dissolved = ionicRate[cell].val * properties[L.PV].val * simulationClock().timeStep;
  for (int k = 0; k < NC; ++k) {
    double& stored = storedAmount[first + k];
    stored -= ionicRateShare[first + k] * dissolved;
    // A step can dissolve more than is left, so the store stops at zero.
    if (stored < 0.0) stored = 0.0;
  }
  const int W = aqueousPhaseIndex();
  if (W < 0) return;
  // Fires only in the step where the water disappears. It adds the old moles, those of the last
  // state that still had water.
  if (oldProperties[L.SAT + W] > 0.0 && properties[L.SAT + W].val == 0.0)
    for (int k = 0; k < NC; ++k) storedAmount[first + k] += oldProperties[L.COMP_MOLES + k];
}
