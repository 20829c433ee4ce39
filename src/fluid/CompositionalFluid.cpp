/*
 * Builds a compositional fluid from the global input and evaluates one cell's phase split,
 * densities, saturations and, in thermal runs, enthalpies. Both constructors go through init(),
 * which fills the model list, picks the flash and lets defaultPropertiesSelection() point the
 * property maps into that list; the equation of state must exist first, because models and flashes
 * take its raw pointer. computeProperties() settles the split on plain values in propertyWork,
 * then forms derivatives, densities and saturations in the caller's row. Split results travel
 * through the scratch arrays phaseFractions and phaseCompositions. A status is a bit mask of
 * phases less one: 0 is phase 0, 1 is phase 1, 2 is both.
 */
#include "fluid/CompositionalFluid.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "compositional_space/CSATInterpolation.h"
#include "compositional_space/CSATTwoPhase.h"
#include "core/ADUtils.h"
#include "core/Fatal.h"
#include "core/Logger.h"
#include "fluid/CompositionalProperties.h"
#include "fluid/PhasePropertyCalculator.h"
#include "fluid/PhaseSaturations.h"
#include "fluid/PVTPhase.h"
#include "input/GlobalData.h"
#include "model/PhaseIndexes.h"
#include "phase_equilibrium/CompositeFlash.h"
#include "phase_equilibrium/CubicEos.h"
#include "phase_equilibrium/KValueFlash.h"
#include "phase_equilibrium/TwoPhaseFlash.h"
#include "model/StatusSet.h"

namespace {

// Fluid-model codes of MODEL this fluid serves.
using FluidModel::kCompositional, FluidModel::kKValue, FluidModel::kCvFlash, FluidModel::kRvFlash,
    FluidModel::kGammaFlash;
// PROPERTIESDVE codes: 0 and 2 the equation of state, 1 the correlations.
constexpr int kCorrelationCode = 1;
// The molar split's fugacity tolerance against the residual tolerance, and
// its floor (near round-off in the fugacities' logarithms).
constexpr double kSplitShare = 0.01, kTightestSplit = 1e-12;

bool servedModel(int code) {
  return code == kCompositional || code == kKValue || code == kCvFlash || code == kRvFlash || code == kGammaFlash;
}

}  // namespace

CompositionalFluid::CompositionalFluid() {
  classKind = COMPOSITIONAL;
  GlobalData& g = getGlobalData();
  FluidInputData& f = g.fluid;
  // The shorter of the two counts, so the name range below never runs past the deck's list.
  const std::size_t named = std::min(f.componentNames.size(), static_cast<std::size_t>(eosComponentCount));
  const std::vector<std::string> names(f.componentNames.begin(),
                                       f.componentNames.begin() + static_cast<std::ptrdiff_t>(named));
  eos = std::make_unique<CubicEos>(workingCubicEos(eosComponentCount, names, f.eos));
  bypassFlash = f.flashBypass;
  // Only CVFLASH and RVFLASH by-pass the flash; cleared in the input too, so
  // that no by-pass statistics are printed for the other models.
  if (g.control.fluidModel != kCvFlash && g.control.fluidModel != kRvFlash) {
    bypassFlash = false;
    f.flashBypass = false;
  }
  init();
  // Set here and not in init(), so the wells' copies keep the default of false and test their
  // streams every time.
  keepStableLabels = true;
  // K-value tables replace the equation of state in the flash only: the
  // phase properties it still serves need the component data.
  if (servesEosProperties()) {
    eos->componentNames.resize(names.size());
    // Only blanks are filled: a name the equation of state already carries wins over the deck's
    // list.
    for (std::size_t i = 0; i < names.size(); ++i)
      if (eos->componentNames[i].empty()) eos->componentNames[i] = names[i];
    eos->checkComponentData();
  }
  useTable = f.isCSAT;
  if (useTable) {
    if (layout.np > 2)
      csat = std::make_unique<CSATTable>(layout.nc, f.csatSettings, this);
    else
      csat = std::make_unique<CSATTwoPhase>(f.csatSettings, this);
  }
}

// The equation of state is copied deeply before init() runs, so the new models and flash point at
// this object's own copy and not at the source's. init() derives the maps from the input again;
// copyPropertyMaps() then replaces them with the source's, which may have been changed since.
CompositionalFluid::CompositionalFluid(const CompositionalFluid& o)
    : Fluid(o), TabulationFluid(), eos(std::make_unique<CubicEos>(*o.eos)) {
  bypassFlash = false;
  init();
  useTable = false;
  copyPropertyMaps(o);
  steamModel = o.steamModel;
  kValueResetThreshold = o.kValueResetThreshold;
  // The maps may point at table phases of the source.
  for (int p = 0; p < layout.np; ++p)
    if (const auto* table = dynamic_cast<const PVTPhase*>(o.models[static_cast<std::size_t>(p)].get()))
      models[static_cast<std::size_t>(p)] = std::make_unique<PVTPhase>(*table);
  pressureGridCount = o.pressureGridCount;
  pressureGrid = o.pressureGrid;
  surfaceDensities = o.surfaceDensities;
}

// The flash is a raw owning pointer. Deleting it in the body lets it go before the eos member
// whose pointer it may hold.
CompositionalFluid::~CompositionalFluid() {
  delete flash;
  flash = nullptr;
}

// With K-value tables the fugacity map points at np + 2, so the answer then rests on the density,
// viscosity and enthalpy maps alone.
bool CompositionalFluid::servesEosProperties() const {
  const int eosModel = layout.np + 1;
  for (const std::vector<int>* map : {&densityMap, &viscosityMap, &enthalpyMap, &fugacityMap})
    if (std::find(map->begin(), map->end(), eosModel) != map->end()) return true;
  return false;
}

// Needs eos to be set. It may replace an earlier flash, which it deletes before creating the next.
void CompositionalFluid::init() {
  const GlobalData& g = getGlobalData();
  const FluidInputData& f = g.fluid;
  const int np = layout.np, nc = layout.nc;
  kValueResetThreshold = f.kValueResetThreshold;
  propertyWork.assign(static_cast<std::size_t>(layout.total), ADScalar(0.0));
  const int code = g.control.fluidModel;
  if (!servedModel(code)) fatalError(1, "Unsupported fluid model " + std::to_string(code) + "\n");
  ssiTolerance = f.ssiTolerance;
  eosTolerance = f.eosTolerance;
  thermal = g.control.thermal;
  kValueTables = f.kValueTablesGiven;
  if (code == kKValue && !kValueTables)
    fatalError(1, "KVALUE flash was chosen but K-Values tables were not provided\n");

  models.clear();
  // With two phases the list has five entries: 0 and 1 for tables, 2 empty, 3 the equation of
  // state and 4 the correlations.
  models.resize(static_cast<std::size_t>(np) + 3);
  models[static_cast<std::size_t>(np) + 1] = std::make_unique<CompositionalProperties>(eos.get());
  models[static_cast<std::size_t>(np) + 2] = std::make_unique<PhasePropertyCalculator>(eos.get());
  fugacityMap.assign(static_cast<std::size_t>(np), np + 1);
  delete flash;
  // K-value tables take precedence over reactions: a reactive run with tables gets the K-value
  // flash. The fugacity map moves with them, because gasModelKValues() finds its model through the
  // gas entry of that map.
  if (kValueTables) {
    fugacityMap.assign(static_cast<std::size_t>(np), np + 2);
    flash = new KValueFlash(eosComponentCount, this);
  } else if (g.reactions.rxnModel != 0) {
    flash = new CompositeFlash(eosComponentCount, this, np + 1, eos.get());
  } else {
    flash = new TwoPhaseFlash(eosComponentCount, np, this, np + 1, eos.get());
  }
  // Has to follow the filling of the model list, since it stores table models in the entries below
  // np. It leaves the fugacity map alone.
  defaultPropertiesSelection();
  phaseFractions.assign(static_cast<std::size_t>(np), 0.0);
  phaseCompositions.assign(static_cast<std::size_t>(np) * nc, 0.0);
  // mappedPhaseFugacity() copies as many entries as this vector holds, so an index map handed to
  // phaseFugacity() must have at least nc + 2 of them.
  columnScratch.assign(static_cast<std::size_t>(nc) + 2, -1);
}

void CompositionalFluid::defaultPropertiesSelection() {
  const FluidInputData& f = getGlobalData().fluid;
  const int np = layout.np;
  const int eosModel = np + 1, correlation = np + 2;
  densityMap.assign(static_cast<std::size_t>(np), eosModel);
  viscosityMap.assign(static_cast<std::size_t>(np), eosModel);
  enthalpyMap.assign(static_cast<std::size_t>(np), eosModel);
  if (waterPhaseIndex >= 0) densityMap[static_cast<std::size_t>(waterPhaseIndex)] = correlation;
  // A negative first code ends the selection here: the equation of state serves everything but the
  // water density, and PVT tables are not looked at either.
  if (f.selectionCode(0, 0) < 0) {
    logMsg(2) << "Default properties selection\n";
    return;
  }
  auto own = [&](int phase) {
    densityMap[static_cast<std::size_t>(phase)] = phase;
    viscosityMap[static_cast<std::size_t>(phase)] = phase;
    enthalpyMap[static_cast<std::size_t>(phase)] = phase;
  };
  // Columns 0, 1 and 2 of a row choose density, viscosity and enthalpy. Any code other than 1
  // selects the equation of state, and a phase the run lacks (negative index) is skipped.
  auto fromRow = [&](int phase, int row) {
    if (phase < 0) return;
    auto model = [&](int column) {
      return f.selectionCode(row, column) == kCorrelationCode ? correlation : eosModel;
    };
    densityMap[static_cast<std::size_t>(phase)] = model(0);
    viscosityMap[static_cast<std::size_t>(phase)] = model(1);
    enthalpyMap[static_cast<std::size_t>(phase)] = model(2);
  };
  // Gas and oil tables count only as a pair; with just one of them given, both phases fall back to
  // their selection rows.
  const bool gasOilTables = f.gasPvtGiven && f.oilPvtGiven;
  if (gasOilTables) {
    models[static_cast<std::size_t>(gasPhaseIndex)] = std::make_unique<PVTPhase>(f.gasPvt);
    models[static_cast<std::size_t>(oilPhaseIndex)] = std::make_unique<PVTPhase>(f.oilPvt);
    own(gasPhaseIndex);
    own(oilPhaseIndex);
    buildPressureGrid();
  }
  bool waterServed = false;
  if (f.waterPvtGiven) {
    waterServed = true;  // without a water phase the third row is not read either
    if (waterPhaseIndex >= 0) {
      models[static_cast<std::size_t>(waterPhaseIndex)] = std::make_unique<PVTPhase>(f.waterPvt);
      own(waterPhaseIndex);
    }
  }
  if (!waterServed) fromRow(waterPhaseIndex, 2);
  if (!gasOilTables) {
    fromRow(gasPhaseIndex, 0);
    fromRow(oilPhaseIndex, 1);
  }
}

// Surface densities and grid are filled before the loop at the end, which hands their addresses
// and the point count to the phase models present at that moment.
void CompositionalFluid::buildPressureGrid() {
  const FluidInputData& f = getGlobalData().fluid;
  const int np = layout.np;
  surfaceDensities.assign(static_cast<std::size_t>(np), 0.0);
  if (oilPhaseIndex >= 0) surfaceDensities[static_cast<std::size_t>(oilPhaseIndex)] = f.oilPvt.surfaceDensity;
  if (gasPhaseIndex >= 0) surfaceDensities[static_cast<std::size_t>(gasPhaseIndex)] = f.gasPvt.surfaceDensity;
  if (np > 2 && waterPhaseIndex >= 0)
    surfaceDensities[static_cast<std::size_t>(waterPhaseIndex)] = f.waterPvt.surfaceDensity;
  uniformPressureGrid(f.gasPvt.columns[PVTPhase::PRESSURE], f.oilPvt.columns[PVTPhase::PRESSURE], pressureGrid);
  pressureGridCount = static_cast<int>(pressureGrid.size());
  for (int p = 0; p < np; ++p)
    if (PhasePropertyModel* m = models[static_cast<std::size_t>(p)].get())
      m->setPressureGrid(pressureGridCount, pressureGrid.data(), surfaceDensities.data());
}

bool CompositionalFluid::computeEosCoefficients(double P, double T) { return eos->computeCoefficients(P, T); }

bool CompositionalFluid::computeEosCoefficientsAD(const ADScalar* P, const ADScalar* T) {
  return eos->computeCoefficientDerivatives(*P, *T);
}

// The previous flash value and the option are ignored: the K-values depend on P and T only.
void CompositionalFluid::initialKValues(double P, double T, double, double* K, int) { gasModelKValues(*this, P, T, K); }

void CompositionalFluid::kValuesWithDerivatives(const ADScalar* P, const ADScalar* T) {
  gasModelKValuesWithDerivatives(*this, P, T);
}

void CompositionalFluid::gasPhaseKValues(double P, double T, double* K) { initialKValues(P, T, 0.0, K, 0); }

int CompositionalFluid::phaseFugacity(const ADScalar* x, const ADScalar& P, const ADScalar& T, int phase,
                                      ADScalar* fugacities, const int* indexMap) {
  return mappedPhaseFugacity(*this, columnScratch, x, P, T, phase, fugacities, indexMap);
}

int CompositionalFluid::phaseFugacityValues(const ADScalar* x, const ADScalar& P, const ADScalar& T, int phase,
                                            ADScalar* fugacities) {
  return models[static_cast<std::size_t>(fugacityMap[static_cast<std::size_t>(phase)])]->fugacityValues(
      x, &P, &T, phase, fugacities);
}

bool CompositionalFluid::flashCell(ADScalar* row, CellFlashState* flashState, int, double* work) {
  const PropertyLayout& L = layout;
  const double P = row[L.PRES].val, T = row[L.TEMP].val;
  if (kValueTables) initialKValues(P, T, 0.0, flashState->kValues.data(), 0);
  // Starts the flash from the two-phase status. The status it returns is dropped;
  // computeProperties() reads the phases from the fractions instead.
  int status = 2;
  if (flash->flash(P, T, &row[L.ZC], ssiTolerance, eosTolerance, phaseFractions, phaseCompositions, status,
                   flashState->storedPressure, flashState->kValues.data(), *work, 1) != 0)
    return false;
  // The K-value flash does not touch the equation of state: leave it at this
  // cell's (P, T) for the densities that follow, as the split does.
  if (kValueTables) computeEosCoefficients(P, T);
  // Reached only on success, so a failed flash leaves the row's fractions and compositions as they
  // were. Only values are written, not derivatives.
  for (int p = 0; p < L.np; ++p) row[L.NU + p].val = phaseFractions[static_cast<std::size_t>(p)];
  for (int p = 0; p < L.np; ++p)
    for (int j = 0; j < L.nc; ++j)
      row[L.xcp(p, j)].val = phaseCompositions[static_cast<std::size_t>(p) * L.nc + j];
  return true;
}

bool CompositionalFluid::flashCellSplit(ADScalar* row, CellFlashState* flashState, int cell, double* work) {
  // Where the split's compositions are secondary, its Newton end is noise in
  // every flux: a split stopped at a fugacity tolerance near the residual
  // tolerance leaves a floor that the outer Newton cannot get under.
  const double own = eosTolerance;
  const double share = kSplitShare * getGlobalData().control.eps_RHS;
  // The floor limits the residual share, not the user's own tolerance. With eps_RHS = 1e-6 the
  // share is 1e-8, so an own tolerance of 1e-6 tightens to 1e-8 while one of 1e-10 stays. With
  // eps_RHS = 1e-11 the share of 1e-13 is raised to 1e-12.
  eosTolerance = std::min(own, std::max(share, kTightestSplit));
  const bool split = flashCell(row, flashState, cell, work);
  // flashCell() reads the member, so it must be restored on every way out; an early return added
  // above would leave later cells with the tighter tolerance.
  eosTolerance = own;
  return split;
}

void CompositionalFluid::computeProperties(ADScalar* row, CellFlashState* flashState, int cell, int* status) {
  const PropertyLayout& L = layout;
  const int np = L.np, nc = L.nc;
  // Normalises z in the caller's row before the copy is taken, so this change stays even when the
  // status comes back as -1.
  clampAndRescale(kOverallFractionLow, kOverallFractionHigh, kOverallFractionLow, kOverallFractionHigh, &row[L.ZC],
                  static_cast<std::size_t>(nc));
  ADScalar* work = propertyWork.begin;
  for (int e = 0; e < L.total; ++e) work[e] = row[e].val;
  const double P = work[L.PRES].val, T = work[L.TEMP].val;
  initialKValues(P, T, flashState->storedPressure, flashState->kValues.data(), 0);

  const int incoming = *status;
  int s = incoming;
  double flashWork = 0.0;
  phasesOfStatus(s, np, incomingPhases);
  // Only an unknown or single-phase status needs the phase-state test; an incoming two-phase
  // status goes straight to the split. While unresolvedFails is off, a test that does not converge
  // keeps its label instead of failing the cell.
  if (s < 0 || incomingPhases.size() < 2) {
    unresolvedFails = false;
    computePhaseState(work, flashState, cell, &s, &flashWork);
    unresolvedFails = true;
  }
  phasesOfStatus(s, np, phases);
  if (s >= 0 && phases.size() >= 2) {
    // A converged split may still end in one phase, so the status is taken anew from the
    // fractions. If the split fails, the mixture is labelled as a single phase, except that an
    // incoming status of 0 stays 0.
    if (flashCell(work, flashState, cell, &flashWork))
      s = statusFromPhaseFractionsAD(&work[L.NU], np);
    else
      s = incoming != 0 ? flash->labelSinglePhase(P, T, &work[L.ZC]) : 0;
  }
  // A failed determination is reported, never used as a status.
  if (s < 0) {
    *status = -1;
    return;
  }

  // Copies values only, so the derivatives already in the row survive; the single-phase branch
  // passes those of z on to the phase composition.
  for (int e = 0; e < L.total; ++e) row[e].val = work[e].val;
  // density() runs for present phases only, so absent ones keep this non-zero value.
  for (int p = 0; p < np; ++p) row[L.DENSITY + p] = 1.0;
  phasesOfStatus(s, np, phases);
  if (phases.size() == 1) {
    const int p = phases[0];
    for (int q = 0; q < np; ++q) {
      if (q == p) continue;
      row[L.DENSITY + q] = 1.0;
      row[L.MASS_DENSITY + q] = 0.0;
      row[L.NU + q] = 0.0;
      row[L.SAT + q] = 0.0;
    }
    row[L.NU + p] = 1.0;
    row[L.SAT + p] = 1.0;
    for (int j = 0; j < nc; ++j) row[L.xcp(p, j)] = row[L.ZC + j];
  } else {
    computeImplicitDerivatives(row, phases);
  }
  // Brings the coefficients and their derivatives to this cell's P and T before the densities and
  // enthalpies are evaluated.
  computeEosCoefficientsAD(&row[L.PRES], &row[L.TEMP]);
  for (int p : phases) {
    density(row, p, nullptr, nullptr);
    if (thermal) enthalpy(row, p, nullptr);
  }
  // Comes last because it takes both the phase fractions and the densities just computed.
  computeSaturationsAD(&row[L.NU], &row[L.DENSITY], &row[L.SAT], phases);
  *status = s;
}
