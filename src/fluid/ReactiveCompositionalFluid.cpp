/*
 * Splits a cell between gas and liquid when reactions add dissolved species, and derives how the
 * split responds to pressure, temperature and composition. computePhaseState rescales the two
 * flash components around the base class's work, flashCell runs the split and writes plain values,
 * and computeImplicitDerivatives supplies the derivatives by solving the linearised
 * reactiveResiduals. The residuals receive the fluid and its phase list through one static
 * context, so evaluations must not overlap. The order of unknowns set in initReactive and
 * computeImplicitDerivatives must match the indexing in the residuals.
 */
#include "fluid/ReactiveCompositionalFluid.h"

#include <algorithm>
#include <cmath>

#include "fluid/ImplicitDerivatives.h"
#include "input/GlobalData.h"
#include "model/PhaseIndexes.h"
#include "phase_equilibrium/FlashBase.h"
#include "reactions/ReactionPropertyModel.h"

namespace {
// Equation-of-state components: 0 and 1 (1 the water).
constexpr int kFlashComponents = 2;
// A mole fraction below this pins its equal-fugacity row.
constexpr double kAbsentFraction = 1e-10;
// Keeps the logarithm finite: a species with fraction 0 starts at 1e-20 instead.
constexpr double kLogFloor = 1e-20;

// What the residuals need of the evaluation in progress (one at a time).
struct ReactiveImplicitContext {
  // Both pointers are set by computeImplicitDerivatives just before the solve and are borrowed,
  // not owned.
  ReactiveCompositionalFluid* fluid = nullptr;
  const std::vector<int>* phases = nullptr;
  ADVector fugacities;  // 2 per present phase
  ADScalar S, sum;
};

// One instance serves every fluid object, including copies made for wells.
ReactiveImplicitContext& reactiveContext() {
  static ReactiveImplicitContext c;
  return c;
}

// Start of the i-th present phase's compositions among the secondaries.
int compositionStart(int i, int phaseCount) { return phaseCount == 1 ? 0 : 2 * i; }

// Balances z_c - sum nu_p x_pc (the gas only for components 0 and 1), equal
// fugacities of components 0 and 1, and per phase pair the closure that the
// gas's two mole fractions sum to what the liquid's nc sum to.
void reactiveResiduals(ADVector& R, const ADVector& u, const ADVector& w, const std::vector<std::vector<int>>&) {
  ReactiveImplicitContext& c = reactiveContext();
  ReactiveCompositionalFluid& f = *c.fluid;
  const std::vector<int>& phases = *c.phases;
  const PropertyLayout& L = propertyLayout();
  const int nc = L.nc, k = static_cast<int>(phases.size());
  const int liquid = oilPhaseIndex;
  const ADScalar& P = u[0];
  const ADScalar& T = u[1];
  // The coefficients and K-values must be current at this P and T before the fugacities below are
  // formed.
  f.computeEosCoefficientsAD(&P, &T);
  f.kValuesWithDerivatives(&P, &T);
  int D = 0;
  for (int p : phases) D += p == liquid ? nc : kFlashComponents;
  // Offset 2 * i works because gas has two fractions and comes first; with the liquid listed
  // first, the two blocks would overlap.
  auto x = [&](int i, int comp) -> const ADScalar& {
    return w[static_cast<size_t>(compositionStart(i, k) + comp)];
  };
  for (int i = 0; i < k; ++i)
    f.Fluid::phaseFugacity(&x(i, 0), &P, &T, phases[i], &c.fugacities[static_cast<size_t>(2 * i)], nullptr);
  // With nc = 4 and both phases, D = 6 and R has 7 rows: 0-3 balances, 4-5 fugacities, 6 closure,
  // matching 6 fractions and one phase fraction. For gas alone D is 2, and the maximum keeps room
  // for all nc balances.
  R.resize(static_cast<size_t>(std::max(nc, D + k - 1)));
  for (size_t r = 0; r < R.size(); ++r) R[r] = 0.0;
  // Component 1 has no unknown of its own, so its overall fraction is 1 minus the others. The
  // reference is taken after the resize, which could move the storage.
  ADScalar& z1 = R[1];
  z1 = 1.0;
  for (int comp = 0; comp < nc; ++comp) {
    if (comp == 1) continue;
    R[comp] = u[static_cast<size_t>(f.componentUnknown[comp])];
    z1 -= u[static_cast<size_t>(f.componentUnknown[comp])];
  }
  ADScalar& S = c.S;
  S = 1.0;
  for (int i = 0; i + 1 < k; ++i) {
    const int e = phases[i], g = phases[i + 1];
    const ADScalar& nu = w[static_cast<size_t>(D + i)];
    // S ends as the last phase's fraction, which is therefore not an unknown.
    S -= nu;
    ADScalar& closure = R[static_cast<size_t>(D + i)];
    closure = 0.0;
    const int ce = e == liquid ? nc : kFlashComponents;
    for (int comp = 0; comp < ce; ++comp) R[comp] -= nu * x(i, comp);
    for (int comp = 0; comp < kFlashComponents; ++comp) {
      ADScalar& eq = R[static_cast<size_t>(nc + 2 * i + comp)];
      // The row then reads x = 0, so the solve gives this fraction zero derivatives. The first
      // phase is tested first and is the one pinned if both are tiny.
      if (x(0, comp).val < kAbsentFraction)
        eq = x(0, comp);
      else if (x(i + 1, comp).val < kAbsentFraction)
        eq = x(i + 1, comp);
      else
        eq = c.fugacities[static_cast<size_t>(comp)] - c.fugacities[static_cast<size_t>(2 * (i + 1) + comp)];
      closure += x(i, comp) - x(i + 1, comp);
    }
    // The loop above covered only components 0 and 1; the liquid's dissolved species complete its
    // sum.
    if (g == liquid)
      for (int comp = kFlashComponents; comp < nc; ++comp) closure -= x(i + 1, comp);
  }
  const int t = phases[k - 1];
  const int ct = t == liquid ? nc : kFlashComponents;
  for (int comp = 0; comp < ct; ++comp) R[comp] -= S * x(k - 1, comp);
}
}  // namespace

ReactiveCompositionalFluid::ReactiveCompositionalFluid() : CompositionalFluid() { initReactive(); }

ReactiveCompositionalFluid::ReactiveCompositionalFluid(const ReactiveCompositionalFluid& other)
    : CompositionalFluid(other) {
  initReactive();
}

void ReactiveCompositionalFluid::initReactive() {
  const int nc = layout.nc;
  // For nc = 4 the list becomes PRES, TEMP, ZC 0, ZC 2, ZC 3 and componentUnknown is 2, -1, 3, 4.
  // The residuals rely on pressure and temperature being entries 0 and 1.
  implicitPrimaryEntries.assign({layout.PRES, layout.TEMP});
  componentUnknown.assign(static_cast<size_t>(std::max(nc, 0)), -1);
  for (int c = 0; c < nc; ++c) {
    if (c == 1) continue;
    componentUnknown[c] = static_cast<int>(implicitPrimaryEntries.size());
    implicitPrimaryEntries.push_back(layout.ZC + c);
  }
  implicitSecondaryEntries.reserve(static_cast<size_t>(nc) + layout.np + 1);
  reactiveContext().fugacities.resize(static_cast<size_t>(2 * std::max(layout.np, 1)));
}

// Returns false only for results below -1, before the row is changed. Result 0 copies the split,
// -1 means gas only, and any other result leaves the row's fractions as they were.
bool ReactiveCompositionalFluid::flashCell(ADScalar* row, CellFlashState* flashState, int, double* work) {
  const PropertyLayout& L = layout;
  const int nc = L.nc, liquid = oilPhaseIndex, gas = gasPhaseIndex;
  const double P = row[L.PRES].val, T = row[L.TEMP].val;
  if (kValueTables) initialKValues(P, T, flashState->storedPressure, flashState->kValues.data(), 0);
  // The dissolved species enter the split with their current liquid amounts
  // and none in the other phases: a start that left some there (an initial
  // state copies z into every phase) would keep them out of the liquid.
  for (int p = 0; p < L.np; ++p)
    for (int c = kFlashComponents; c < nc; ++c)
      phaseCompositions[static_cast<size_t>(p) * nc + c] = p == liquid ? row[L.xcp(liquid, c)].val : 0.0;
  int local = 2;
  const int result = flash->flash(P, T, &row[L.ZC], ssiTolerance, eosTolerance, phaseFractions, phaseCompositions,
                                  local, flashState->storedPressure, flashState->kValues.data(), *work, 1);
  if (result < -1) return false;
  if (result == 0) {
    // Only values are written here; the derivative lists are left to computeImplicitDerivatives.
    for (int p = 0; p < L.np; ++p) row[L.NU + p].val = phaseFractions[static_cast<size_t>(p)];
    for (int p = 0; p < L.np; ++p)
      for (int c = 0; c < nc; ++c) row[L.xcp(p, c)].val = phaseCompositions[static_cast<size_t>(p) * nc + c];
  } else if (result == -1) {
    // Gas only.
    row[L.NU + liquid].val = 0.0;
    row[L.NU + gas].val = 1.0;
    double s = 0.0;
    for (int c = 0; c < kFlashComponents; ++c) s += row[L.ZC + c].val;
    // Overall fractions 0.3 and 0.1 become gas fractions 0.75 and 0.25. In the liquid only
    // components 0 and 1 are cleared, so the species amounts remain for the next flash to read.
    for (int c = 0; c < kFlashComponents; ++c) {
      row[L.xcp(gas, c)].val = s > 0.0 ? row[L.ZC + c].val / s : 0.0;
      row[L.xcp(liquid, c)].val = 0.0;
    }
  }
  return true;
}

void ReactiveCompositionalFluid::computePhaseState(ADScalar* row, CellFlashState* flashState, int cell, int* status,
                                                   double* flashWork) {
  const PropertyLayout& L = layout;
  // The equation of state sees components 0 and 1 scaled to a sum of 1.
  double s = 0.0;
  for (int c = 0; c < kFlashComponents; ++c) s += row[L.ZC + c].val;
  // With fractions 0.6, 0.3 and 0.1, s is 0.9 and the first two become 0.667 and 0.333. A sum of 0
  // is left alone to avoid dividing by it.
  const bool scaled = s != 1.0 && s > 0.0;
  if (scaled)
    for (int c = 0; c < kFlashComponents; ++c) row[L.ZC + c] /= s;
  CompositionalFluid::computePhaseState(row, flashState, cell, status, flashWork);
  // Restores the true overall fractions, which the component balances need; s is a plain number,
  // so derivatives scale back with the values.
  if (scaled)
    for (int c = 0; c < kFlashComponents; ++c) row[L.ZC + c] *= s;
  // A status of 0 or 1 is also the index of the single phase present, which then fills the cell.
  if (*status == 0 || *status == 1) {
    const int present = *status;
    for (int p = 0; p < L.np; ++p) {
      row[L.NU + p] = p == present ? 1.0 : 0.0;
      row[L.SAT + p] = p == present ? 1.0 : 0.0;
    }
  }
}

// Minerals and ions are written before the base initialisation, and the logarithms are taken after
// it so that they use the resulting liquid fractions. Restored runs keep the row's mineral and ion
// values.
void ReactiveCompositionalFluid::setInitialState(ADScalar* row, CellFlashState* flashState, int cell, int* status) {
  const PropertyLayout& L = layout;
  const ReactionData& r = getGlobalData().reactions;
  const size_t nb = static_cast<size_t>(std::max(getGlobalData().grid.nb, 0));
  const int nc = L.nc, liquid = oilPhaseIndex;
  for (int k = 0; k < L.ns && !r.mineralsRestored; ++k) {
    // Values are stored mineral by mineral, nb cells each: with nb = 100, mineral 1 of cell 5 is
    // entry 105. Minerals beyond the input get 0.
    const size_t at = static_cast<size_t>(k) * nb + cell;
    row[L.SOLIDS + k] = at < r.mineralInitialConcentrations.size() ? r.mineralInitialConcentrations[at] : 0.0;
  }
  if (r.rxnSwitch3 && !r.mineralsRestored)
    for (int k = kFlashComponents; k < nc; ++k) {
      const size_t at = static_cast<size_t>(k - kFlashComponents) * nb + cell;
      if (at >= r.ionInitialMolalities.size()) continue;
      const double x = r.ionInitialMolalities[at] / kWaterMolality;
      row[L.ZC + k] = x;
      row[L.xcp(liquid, k)] = x;
    }
  Fluid::setInitialState(row, flashState, cell, status);
  if (!r.rxnMode1) return;
  for (int i = kFlashComponents; i < nc; ++i) {
    // Only an explicit false flag keeps a species out of logarithmic form; species past the end of
    // the list are converted.
    if (static_cast<size_t>(i) < r.logXcp.size() && !r.logXcp[i]) continue;
    ADScalar& x = row[L.xcp(liquid, i)];
    ADScalar& y = row[L.COMPONENT_BLOCK + i];
    y = std::log(x.val > 0.0 ? x.val : kLogFloor);
    // Recomputing x from y makes it follow the logarithm, derivatives included, and applies the
    // floor to x as well.
    x = exp(y);
  }
}

int ReactiveCompositionalFluid::computeImplicitDerivatives(ADScalar* row, const std::vector<int>& phases) {
  const PropertyLayout& L = layout;
  const int nc = L.nc, k = static_cast<int>(phases.size()), liquid = oilPhaseIndex;
  if (k == 0) return 0;
  ReactiveImplicitContext& c = reactiveContext();
  c.fluid = this;
  c.phases = &phases;
  if (c.fugacities.size() < static_cast<size_t>(2 * k)) c.fugacities.resize(static_cast<size_t>(2 * k));
  // Rebuilt on each call because the list depends on the phases present: compositions in phase
  // order, then all phase fractions but the last, as the residuals index them.
  implicitSecondaryEntries.clear();
  for (int p : phases) {
    const int n = p == liquid ? nc : kFlashComponents;
    for (int comp = 0; comp < n; ++comp) implicitSecondaryEntries.push_back(L.xcp(p, comp));
  }
  for (int i = 0; i + 1 < k; ++i) implicitSecondaryEntries.push_back(L.NU + phases[i]);
  solveImplicitFunction(row, implicitPrimaryEntries, row, implicitSecondaryEntries, implicitPhaseColumns,
                        reactiveResiduals);
  // The last fraction gets its value and derivatives from the sum rule, consistent with S in the
  // residuals; a single phase gets exactly 1.
  ADScalar& last = row[L.NU + phases[k - 1]];
  last = 1.0;
  for (int i = 0; i + 1 < k; ++i) last -= row[L.NU + phases[i]];
  return 0;
}
