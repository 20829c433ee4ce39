/*
 * Runs the chemistry of one cell in two stages that meet in the property row. First
 * computeReactionRates fills the activities and from them the equilibrium residuals and kinetic
 * rates; later addReactionSources turns the stored rates into terms of the balance rows. Solid
 * rows are assigned by assembleSolidAccumulation and only added to by the sources, so the
 * accumulation must come first. setupReactionData has to size the shared reaction data before any
 * of this, as the salt arrays, species indices and record positions come from it.
 */
#include "reactions/ReactionSystem.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "core/Fatal.h"
#include "core/Logger.h"
#include "input/GlobalData.h"
#include "model/PhaseIndexes.h"
#include "model/PropertyLayout.h"
#include "model/SimulationClock.h"

namespace {
// A cell beyond the end of the flag list counts as reactive.
bool reactive(const ReactionData& r, int cell) {
  return static_cast<size_t>(cell) >= r.reactionCells.size() || r.reactionCells[cell];
}
}  // namespace

ReactionSystem::ReactionSystem() { createPropertyModel(); }

ReactionSystem::~ReactionSystem() = default;

void ReactionSystem::createPropertyModel() {
  // An existing model is kept. With a variant other than 1 or 2 the pointer stays null, and
  // computeReactionRates then leaves the activities at zero.
  if (propertyModel) return;
  const int variant = getGlobalData().reactions.rxnModel;
  if (variant == 2)
    propertyModel = std::make_unique<ActivityModel>();
  else if (variant == 1)
    propertyModel = std::make_unique<ReactionPropertyModel>();
}

void setupReactionData(ReactionData& r, int NC, int np, int cells, const std::vector<std::string>& names) {
  r.solidEra.build(r, NC, np);
  r.h2oIndex = r.co2Index = r.hPlusIndex = -1;
  for (int i = 0; i < NC && static_cast<size_t>(i) < names.size(); ++i) {
    std::string name = names[i];
    // Names are matched without regard to case; the unsigned char cast is needed because toupper
    // is undefined for negative values.
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (name == "H2O")
      r.h2oIndex = i;
    else if (name == "CO2")
      r.co2Index = i;
    else if (name == "H+")
      r.hPlusIndex = i;
  }
  if (r.ionicStrengthLaw) {
    const size_t n = static_cast<size_t>(NC) * std::max(cells, 0);
    r.storedAmount.resize(n, 0.0);
    r.ionicRateShare.resize(n, 0.0);
    // Only cells added by the resize are zeroed, so a repeated setup keeps the rates already
    // stored.
    const size_t old = r.ionicRate.size();
    r.ionicRate.resize(std::max(cells, 0));
    for (size_t c = old; c < r.ionicRate.size(); ++c) r.ionicRate[c] = 0.0;
  }
  if (r.reactionCells.size() != static_cast<size_t>(std::max(cells, 0))) r.reactionCells.resize(cells, true);
  if (r.logXcp.size() != static_cast<size_t>(std::max(NC, 0))) {
    r.logXcp.resize(NC, true);
    // The first two species are not carried as logarithms by default; a list that already has NC
    // entries is left as given.
    for (int i = 0; i < 2 && i < NC; ++i) r.logXcp[i] = false;
  }
  // Each law's records in deck order: the reaction's position among its law's reactions.
  r.kineticRecordIndex.assign(r.kineticTypes.size(), 0);
  int counts[4] = {0, 0, 0, 0};
  for (size_t i = 0; i < r.kineticTypes.size(); ++i) {
    const int t = r.kineticTypes[i];
    // Types other than 0, 1 and 3 share counter 2, matching the choice of law in
    // computeReactionRates. Types 0, 2, 0, 1 get the positions 0, 0, 1, 0.
    const int law = t == 0 || t == 1 || t == 3 ? t : 2;
    r.kineticRecordIndex[i] = counts[law]++;
  }
}

void ReactionSystem::setup() {
  GlobalData& g = getGlobalData();
  const PropertyLayout& L = propertyLayout();
  setupReactionData(g.reactions, L.nc, L.np, g.grid.nb, g.fluid.componentNames);
}

void ReactionSystem::computeSolidPoreVolume(ADScalar* p, int cell) {
  GlobalData& g = getGlobalData();
  ReactionData& r = g.reactions;
  const PropertyLayout& L = propertyLayout();
  if (L.ns <= 0) return;
  const double V = g.grid.volume[cell];
  solidVolume_ = 0.0;
  for (int s = 0; s < L.ns; ++s) {
    const double molarVolume = static_cast<size_t>(s) < r.mineralMolarVolumes.size() ? r.mineralMolarVolumes[s] : 0.0;
    solidVolume_ += p[L.SOLIDS + s] * (V * molarVolume);
  }
  if (static_cast<size_t>(cell) >= r.solidVolumeReference.size()) return;
  double& reference = r.solidVolumeReference[cell];
  // The first call for a cell stores its solid volume as the reference, so that call leaves the
  // pore volume's value unchanged.
  if (reference == kUnsetSolidVolume) reference = solidVolume_.val;
  ADScalar& PV = p[L.PV];
  // Solids grown from a reference of 20 to 25 turn a pore volume of 100 into 95. The entry is
  // changed in place, so each call needs a freshly computed pore volume or the growth is taken off
  // twice.
  PV -= solidVolume_;
  PV += reference;
  // Kozeny-Carman: the permeability follows the porosity left.
  const double phi = PV.val / V;
  // A porosity of 0.2 gives 0.008 / 0.64 = 0.0125. The factor multiplies the reference
  // permeability, not the current one, so repeated calls do not compound.
  const double D = phi * phi * phi / ((1.0 - phi) * (1.0 - phi));
  auto set = [cell, D](std::vector<double>& perm, const std::vector<double>& ref) {
    if (static_cast<size_t>(cell) < perm.size() && static_cast<size_t>(cell) < ref.size()) perm[cell] = D * ref[cell];
  };
  set(g.geometry.PERMX, r.referencePermX);
  set(g.geometry.PERMY, r.referencePermY);
  set(g.geometry.PERMZ, r.referencePermZ);
}

void ReactionSystem::computeReactionRates(ADScalar* p, int cell, int status) {
  ReactionData& r = getGlobalData().reactions;
  const PropertyLayout& L = propertyLayout();
  // Without listed reactions no activities are needed, but the salt law may still act.
  if (r.nkr + r.neqr == 0) {
    if (r.ionicStrengthLaw) ionicLaw.computeIonicStrengthRates(p, cell, status);
    return;
  }
  // Reset for each cell: a zero left in a fluid entry marks an absent phase or species for the
  // residuals below.
  activities_.assign(static_cast<size_t>(L.np) * L.nc + L.ns, ADScalar(0.0));
  if (propertyModel) propertyModel->computePhaseTerms(p, activities_.begin, presentPhasesOf(status), r.rxnSwitch4);
  computeEquilibriumResiduals(cell, p, activities_.begin, status);
  ADScalar* rates = p + L.KINETIC_RATES;
  if (reactive(r, cell)) {
    for (int i = 0; i < r.nkr; ++i) {
      const int type = static_cast<size_t>(i) < r.kineticTypes.size() ? r.kineticTypes[i] : 2;
      KineticRateLaw& law = type == 0   ? static_cast<KineticRateLaw&>(mineralLaw)
                            : type == 1 ? static_cast<KineticRateLaw&>(anorthiteLaw)
                            : type == 3 ? static_cast<KineticRateLaw&>(surfaceLaw)
                                        : elementaryLaw;
      law.computeRate(p, rates[i], i, cell, status, activities_.begin);
    }
  } else {
    // The rates are cleared rather than skipped, so no earlier value remains in the property row.
    for (int i = 0; i < r.nkr; ++i) rates[i] = 0.0;
  }
  if (r.ionicStrengthLaw) ionicLaw.computeIonicStrengthRates(p, cell, status);
}

void ReactionSystem::computeEquilibriumResiduals(int cell, ADScalar* p, const ADScalar* a, int status) {
  ReactionData& r = getGlobalData().reactions;
  const PropertyLayout& L = propertyLayout();
  if (r.neqr <= 0 || !reactive(r, cell)) return;
  const int NC = L.nc, fluid = L.np * NC;
  const std::vector<bool>* inPlace =
      static_cast<size_t>(status) < r.solidEra.m_pbEQRInPlace.size() ? &r.solidEra.m_pbEQRInPlace[status] : nullptr;
  // A status without a list, or with an empty one, treats every equilibrium reaction as in place.
  if (inPlace && inPlace->empty()) inPlace = nullptr;
  const bool logs = r.rxnSwitch4;
  for (int q = 0; q < r.neqr; ++q) {
    // The residual entry of a reaction not in place is left untouched here.
    if (inPlace && !(*inPlace)[q]) continue;
    ADScalar& res = p[L.EQUIL_REACTIONS + q];
    res = -r.equilibriumLogK[q];
    const std::vector<double>& row = r.stoichiometricMatrix[q];
    for (int j = 0; j < fluid + L.ns; ++j) {
      const double nu = row[j];
      if (nu == 0.0) continue;
      const ADScalar& act = a[j];
      // A zero fluid activity means absent, and its logarithm would be infinite; solid entries are
      // not tested.
      if (j < fluid && act.val == 0.0) continue;
      if (logs)
        res += act * nu;
      else
        res += log(act) * nu;
    }
    // Scales are stored cell by cell: with neqr = 3, reaction 1 of cell 2 is at 1 + 3 * 2 = 7.
    const size_t s = q + static_cast<size_t>(r.neqr) * cell;
    if (s < r.equilibriumScale.size()) r.equilibriumScale[s] = 1.0;
  }
}

namespace {
// The balance row of solid s in status t: its ERA column, after the energy
// row in a thermal run; -1 when the status gives the solid no row.
int solidRow(const SolidERAMatrix& era, int t, int s) {
  const int c = era.solidColumn(t, s);
  return c < 0 ? -1 : c + (getGlobalData().control.thermal ? 1 : 0);
}
}  // namespace

void ReactionSystem::addReactionSources(ADScalar* rows, int cell, const ADScalar* p, int status) {
  const ReactionData& r = getGlobalData().reactions;
  const PropertyLayout& L = propertyLayout();
  if (r.nkr <= 0) return;
  const int NC = L.nc;
  const double dt = simulationClock().timeStep;
  const ADScalar& PV = p[L.PV];
  if (reactive(r, cell)) {
    for (int i = 0; i < r.nkr; ++i) {
      const ADScalar& R = p[L.KINETIC_RATES + i];
      const std::vector<double>& row = r.stoichiometricMatrix[r.neqr + i];
      for (int k = 0; k < NC; ++k) {
        const double nu = r.stoichiometry(r.neqr + i, k, NC, L.np);
        // Positive coefficients add to the row and negative ones take from it: R = 2, PV = 10, nu
        // = -1 and dt = 0.5 give -10.
        if (nu != 0.0) rows[k] += R * PV * (nu * dt);
      }
      for (int s = 0; s < L.ns; ++s) {
        const int c = solidRow(r.solidEra, status, s);
        const double nu = row[L.np * NC + s];
        // Solids without a row in this status get no source.
        if (c >= 0 && nu != 0.0) rows[c] += R * PV * (nu * dt);
      }
    }
  }
  if (r.ionicStrengthLaw && static_cast<size_t>(cell) < r.ionicRate.size()) {
    const ADScalar& R = r.ionicRate[cell];
    const double* share = &r.ionicRateShare[static_cast<size_t>(cell) * NC];
    for (int k = 0; k < NC; ++k)
      if (share[k] != 0.0) rows[k] += R * PV * (share[k] * dt);
  }
}

void ReactionSystem::assembleSolidAccumulation(ADScalar* rows, const ADScalar* p, int status, double* scales,
                                               int cell, const double* old) {
  const GlobalData& g = getGlobalData();
  const ReactionData& r = g.reactions;
  const PropertyLayout& L = propertyLayout();
  if (L.ns <= 0) return;
  const double V = g.grid.volume[cell];
  // Solid rows must follow the fluid rows, and the energy row if there is one, without gaps and in
  // solid order: with nc = 5 in a thermal run the first is row 6. Any other order ends the run.
  int expected = L.nc + (g.control.thermal ? 1 : 0);
  for (int s = 0; s < L.ns; ++s) {
    const int c = solidRow(r.solidEra, status, s);
    if (c < 0) continue;
    if (c != expected) {
      logMsg(2) << "Error in mineral index" << std::endl;
      fatalExit(-2);
    }
    const ADScalar& n = p[L.SOLIDS + s];
    // V times old minus new amount, so a growing solid gives a negative entry. The assignment
    // discards whatever the row held.
    rows[c] = n * (-V) + V * old[L.SOLIDS + s];
    // Falls back to the bulk volume when the solid is absent, which keeps the scale from being
    // zero.
    scales[c] = n.val * V == 0.0 ? V : n.val * V;
    ++expected;
  }
}

void ReactionSystem::floorLogConcentrations(ADScalar* rows, double* scales, ADScalar* p, const double* old) {
  const GlobalData& g = getGlobalData();
  const ReactionData& r = g.reactions;
  const PropertyLayout& L = propertyLayout();
  const int NC = L.nc, W = aqueousPhaseIndex();
  if (g.control.formulation != 0 || NC < 3 || W < 0) return;
  const double S = p[L.SAT + W].val, Sold = old[L.SAT + W];
  // Acts when the water saturation is now at most 1e-5, or when water has appeared where the old
  // saturation was exactly zero.
  if (!((S <= 1e-5 && Sold >= 0.0) || (S > 0.0 && Sold == 0.0))) return;
  const bool logs = r.rxnMode1 || r.rxnMode2;
  const int source = logs ? L.COMPONENT_BLOCK : L.xcp(W, 0);
  const std::vector<int>& order = g.statusSet.componentOrder;
  for (int i = 2; i < NC; ++i) {
    // Only the value is overwritten; the derivatives stay and are copied into the row below when
    // logarithms are the source.
    p[L.COMPONENT_BLOCK + i].val = -15.0;
    // The floored concentration itself, in the species' own entry of the "ZC" block.
    if (r.rxnMode2) p[L.ZC + i].val = 1e-15;
    const int row = static_cast<size_t>(i) < order.size() ? order[i] : i;
    // Replaces the species' balance, so terms added to this row earlier are lost.
    rows[row] = p[source + i];
    // The scale is 1e12 times the entry, so a floored -15 gets -1.5e13 and the ratio of row to
    // scale is 1e-12.
    scales[row] = p[source + i].val * 1e12;
  }
}
