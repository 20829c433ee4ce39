/*
 * Finds the phases of a cell with their amounts and compositions, then the densities, saturations
 * and, in thermal runs, enthalpies. Construction picks a flash, a property model per phase and, if
 * asked for, a composition-space table. computeProperties works on a derivative-free copy of the
 * row: computePhaseState tries the table and falls back on the flash, the values return to the
 * row, and implicit differentiation supplies their derivatives. flashCellSplit redoes just the
 * split at a tighter tolerance. Work vectors, flash mode and the state of the cubic equation are
 * shared members, so one object handles one cell at a time.
 */
#include "fluid/MultiphaseFluid.h"

#include <algorithm>
#include <string>

#include "compositional_space/CSATInterpolation.h"
#include "compositional_space/CSATTwoPhase.h"
#include "core/ADUtils.h"
#include "core/Fatal.h"
#include "core/Logger.h"
#include "fluid/CompositionalFluid.h"
#include "fluid/CompositionalProperties.h"
#include "fluid/PhasePropertyCalculator.h"
#include "fluid/PhaseSaturations.h"
#include "input/GlobalData.h"
#include "model/PhaseIndexes.h"
#include "phase_equilibrium/CubicEos.h"
#include "phase_equilibrium/GhcFlash.h"
#include "phase_equilibrium/KValueFlash.h"
#include "phase_equilibrium/MFlash.h"
#include "model/StatusSet.h"

namespace {

using FluidModel::kKValue, FluidModel::kMFlash, FluidModel::kGhcFlash;
// Model entries; entry 0 stays empty.
constexpr int kEosModel = 1, kCorrelationModel = 2;

// Present phases of a status: the set bits of status + 1.
int presentCount(int status, int np) {
  if (status < 0) return 0;
  int n = 0;
  // Status 4 gives 4 + 1 = 5, binary 101, so phases 0 and 2 are present and the count is 2.
  for (int p = 0; p < np; ++p) n += ((status + 1) >> p) & 1;
  return n;
}

}  // namespace

MultiphaseFluid::MultiphaseFluid() {
  classKind = MULTIPHASE;
  const FluidInputData& f = getGlobalData().fluid;
  // The layout's components are those of the equation of state.
  eosComponentCount = layout.nc;
  // The input may name fewer components than the layout has, or more; the smaller count keeps the
  // range inside both.
  const std::size_t named = std::min(f.componentNames.size(), static_cast<std::size_t>(eosComponentCount));
  const std::vector<std::string> names(f.componentNames.begin(),
                                       f.componentNames.begin() + static_cast<std::ptrdiff_t>(named));
  eos = std::make_unique<CubicEos>(workingCubicEos(eosComponentCount, names, f.eos));
  // The flash finds the water component by its name.
  eos->componentNames.resize(std::max(eos->componentNames.size(), names.size()));
  for (std::size_t i = 0; i < names.size(); ++i)
    if (eos->componentNames[i].empty()) eos->componentNames[i] = names[i];
  // init hands eos.get() to the flash and to the property models, so the equation of state must
  // exist and carry its names before this call.
  init();
  if (!kValueTables) eos->checkComponentData();
  useTable = f.isCSAT;
  if (!useTable) return;
  if (layout.np < 3) {
    csat = std::make_unique<CSATTwoPhase>(f.csatSettings, this);
  } else if (f.kValueGeneration) {
    // Writes "KvalsGenerated.dat" and ends the run.
    KValueTables tables(layout.nc, f.csatSettings, this);
    ADVector z(static_cast<std::size_t>(layout.nc), ADScalar(0.0));
    // Components beyond the given composition keep the 0 they were created with.
    for (int i = 0; i < layout.nc && static_cast<std::size_t>(i) < f.kValueGenerationComposition.size(); ++i)
      z[static_cast<std::size_t>(i)] = f.kValueGenerationComposition[static_cast<std::size_t>(i)];
    const int previous = -1;
    int status = -1;
    tables.interpolate(ADScalar(0.0), ADScalar(0.0), z.begin, nullptr, &previous, &status);
  } else if (kValueTables) {
    fatalError(1, "Both Kvalue and CSAT options were choosen\n. Exit...");
  } else {
    csat = std::make_unique<CSATTable>(layout.nc, f.csatSettings, this);
  }
}

// The copy gets its own equation of state, and init builds a flash and models upon it, so the two
// objects share none of these. The maps and steamModel are copied after init, which would reset
// them to the input's choice. With useTable off the copy goes straight to the flash.
MultiphaseFluid::MultiphaseFluid(const MultiphaseFluid& o)
    : Fluid(o), TabulationFluid(), eos(std::make_unique<CubicEos>(*o.eos)) {
  init();
  useTable = false;
  copyPropertyMaps(o);
  steamModel = o.steamModel;
}

MultiphaseFluid::~MultiphaseFluid() {
  // The flash is a raw pointer owned by this object; init is the place that replaces it.
  delete flash;
  flash = nullptr;
}

void MultiphaseFluid::init() {
  const GlobalData& g = getGlobalData();
  const FluidInputData& f = g.fluid;
  const int np = layout.np, nc = layout.nc;
  propertyWork.assign(static_cast<std::size_t>(layout.total), ADScalar(0.0));
  flashMode = 0;
  ssiTolerance = f.ssiTolerance;
  eosTolerance = f.eosTolerance;
  thermal = g.control.thermal;
  kValueTables = f.kValueTablesGiven;
  models.clear();
  // Three entries, of which entry 0 stays null: a map that pointed to it would have no model to
  // call.
  models.resize(3);
  delete flash;
  flash = nullptr;
  const int code = g.control.fluidModel;
  if (code == kGhcFlash) {
    flash = new GhcFlash(nc, np, this, eos.get());
  } else if (code == kMFlash) {
    flash = new MFlash(nc, np, this, eos.get());
  } else if (code == kKValue) {
    flash = new KValueFlash(nc, this);
    // This flash works from K-values alone, so a run without tables ends here and not at the first
    // cell.
    if (!kValueTables) fatalError(1, "KVALUE flash was chosen but K-Values tables were not provided\n");
  } else {
    fatalError(1, "Unsupported fluid model " + std::to_string(code) + "\n");
  }
  flash->initialize();
  models[kEosModel] = std::make_unique<CompositionalProperties>(eos.get());
  models[kCorrelationModel] = std::make_unique<PhasePropertyCalculator>(eos.get());
  steamModel = kCorrelationModel;
  // With tables the fugacities must come from x / K in PhasePropertyCalculator, which ends the run
  // when no tables are given; without them the equation of state supplies them.
  fugacityMap.assign(static_cast<std::size_t>(np), kValueTables ? kCorrelationModel : kEosModel);
  setPropertyMaps();
  phaseFractions.assign(static_cast<std::size_t>(np), 0.0);
  phaseCompositions.assign(static_cast<std::size_t>(np) * nc, 0.0);
  columnScratch.assign(static_cast<std::size_t>(nc) + 2, -1);
}

void MultiphaseFluid::setPropertyMaps() {
  const FluidInputData& f = getGlobalData().fluid;
  const auto np = static_cast<std::size_t>(layout.np);
  densityMap.assign(np, kCorrelationModel);
  if (gasPhaseIndex >= 0) densityMap[static_cast<std::size_t>(gasPhaseIndex)] = kEosModel;
  enthalpyMap.assign(np, kEosModel);
  viscosityMap.assign(np, kCorrelationModel);
  // A negative first code keeps the defaults above for all phases, whatever the other codes hold.
  if (f.selectionCode(0, 0) < 0) return;
  // Code 0 the equation of state, 1 the correlations; code 2 names the empty
  // model entry, which has nothing to evaluate.
  auto model = [](int code) {
    if (code == 2)
      fatalError(1,
                 "PROPERTIESDVE keyword: code 2 selects no property model of the multiphase fluid (MFLASH, GHCFLASH, "
                 "KVALUE with three phases): use 0 (equation of state) or 1 (correlations). Exit...\n");
    return code == 1 ? kCorrelationModel : kEosModel;
  };
  // Rows of the keyword: gas, oil, water.
  auto fromRow = [&](int phase, int row) {
    // A negative index means that the run does not have this phase; its row is ignored.
    if (phase < 0) return;
    const auto p = static_cast<std::size_t>(phase);
    densityMap[p] = model(f.selectionCode(row, 0));
    viscosityMap[p] = model(f.selectionCode(row, 1));
    enthalpyMap[p] = model(f.selectionCode(row, 2));
  };
  fromRow(waterPhaseIndex, 2);
  fromRow(gasPhaseIndex, 0);
  fromRow(oilPhaseIndex, 1);
}

bool MultiphaseFluid::computeEosCoefficients(double P, double T) { return eos->computeCoefficients(P, T); }

bool MultiphaseFluid::computeEosCoefficientsAD(const ADScalar* P, const ADScalar* T) {
  return eos->computeCoefficientDerivatives(*P, *T);
}

// The stored pressure and the last argument are unused: the K-values depend on P and T alone.
void MultiphaseFluid::initialKValues(double P, double T, double, double* K, int) { gasModelKValues(*this, P, T, K); }

void MultiphaseFluid::kValuesWithDerivatives(const ADScalar* P, const ADScalar* T) {
  gasModelKValuesWithDerivatives(*this, P, T);
}

void MultiphaseFluid::gasPhaseKValues(double P, double T, double* K) { initialKValues(P, T, 0.0, K, 0); }

int MultiphaseFluid::phaseFugacity(const ADScalar* x, const ADScalar& P, const ADScalar& T, int phase,
                                   ADScalar* fugacities, const int* indexMap) {
  return mappedPhaseFugacity(*this, columnScratch, x, P, T, phase, fugacities, indexMap);
}

void MultiphaseFluid::computePhaseState(ADScalar* row, CellFlashState* flashState, int, int* status,
                                        double* flashWork) {
  const PropertyLayout& L = layout;
  const int np = L.np, nc = L.nc;
  int result = -1;
  // The row's present split is loaded first, so the table or the flash has it at hand as a
  // starting estimate.
  for (int p = 0; p < np; ++p) phaseFractions[static_cast<std::size_t>(p)] = row[L.NU + p].val;
  for (int e = 0; e < np * nc; ++e) phaseCompositions[static_cast<std::size_t>(e)] = row[L.XCP + e].val;
  *flashWork = 0.0;
  double* K = flashState->kValues.data();
  // A result that is still negative afterwards means that the table gave no answer, and the flash
  // below takes over.
  if (useTable) tablePhaseState(*csat, row[L.PRES], row[L.TEMP], &row[L.ZC], &row[L.XCP], status, K, phaseFractions, &result);
  if (result < 0) {
    const double P = row[L.PRES].val, T = row[L.TEMP].val;
    if (kValueTables) {
      initialKValues(P, T, flashState->storedPressure, K, 0);
      // A fresh cell has no earlier phase set to start from, so a negative status is passed on to
      // the flash.
      if (flashState->isFresh) *status = -999;
      for (int p = 0; p < np; ++p)
        if (row[L.SAT + p].val < 1e-12) phaseFractions[static_cast<std::size_t>(p)] = 0.0;
    }
    // result carries the earlier status into the flash and the new one out of it.
    result = *status;
    if (flash->flash(P, T, &row[L.ZC], ssiTolerance, eosTolerance, phaseFractions, phaseCompositions, result,
                     flashState->storedPressure, K, *flashWork, flashMode) < 0 ||
        result < 0) {
      *status = -1;
      return;
    }
    if (presentCount(result, np) < 2)
      for (int p = 0; p < np; ++p) phaseFractions[static_cast<std::size_t>(p)] = ((result + 1) >> p) & 1 ? 1.0 : 0.0;
  }
  // The K-value flash and the table leave the equation of state where it
  // was: the plain densities that follow must see this cell.
  if (kValueTables || useTable) computeEosCoefficients(row[L.PRES].val, row[L.TEMP].val);
  for (int p = 0; p < np; ++p) row[L.NU + p].val = phaseFractions[static_cast<std::size_t>(p)];
  // With an unchanged phase set in a cell that is not fresh, the row keeps its own compositions.
  // computeProperties passes a status of -1, so there the new ones are written.
  if (result != *status || flashState->isFresh)
    for (int e = 0; e < np * nc; ++e) row[L.XCP + e].val = phaseCompositions[static_cast<std::size_t>(e)];
  // Set only after a success: the first flash after init runs in mode 0 and later ones in mode 1.
  flashMode = 1;
  *status = result;
}

void MultiphaseFluid::computeProperties(ADScalar* row, CellFlashState* flashState, int cell, int* status) {
  const PropertyLayout& L = layout;
  const int np = L.np, nc = L.nc;
  // The fractions are limited and rescaled before anything reads them, so the flash and the
  // single-phase copy below see the same composition.
  clampAndRescale(kOverallFractionLow, kOverallFractionHigh, kOverallFractionLow, kOverallFractionHigh, &row[L.ZC],
                  static_cast<std::size_t>(nc));
  ADScalar* work = propertyWork.begin;
  // Copying values alone leaves the derivatives in the row, and a failed flash then cannot spoil
  // the row's phase values.
  for (int e = 0; e < L.total; ++e) work[e] = row[e].val;
  initialKValues(work[L.PRES].val, work[L.TEMP].val, flashState->storedPressure, flashState->kValues.data(), 0);
  int s = -1;
  double flashWork = 0.0;
  computePhaseState(work, flashState, cell, &s, &flashWork);
  // A failed flash is reported, never labelled: the caller cuts the step.
  if (s < 0) {
    *status = -1;
    return;
  }
  // Only val is assigned, so the derivative lists of the primary entries survive for the implicit
  // solve.
  for (int e = 0; e < L.total; ++e) row[e].val = work[e].val;
  // A placeholder for absent phases; density replaces it for the present ones.
  for (int p = 0; p < np; ++p) row[L.DENSITY + p] = 1.0;
  phasesOfStatus(s, np, phases);
  for (int q = 0; q < np; ++q) {
    if (((s + 1) >> q) & 1) continue;
    // Assigning a plain number also removes the derivatives, so an absent phase adds nothing to
    // the Jacobian through these entries.
    row[L.MASS_DENSITY + q] = 0.0;
    row[L.NU + q] = 0.0;
    row[L.SAT + q] = 0.0;
  }
  if (phases.size() == 1) {
    const int p = phases[0];
    row[L.NU + p] = 1.0;
    // A single phase has the overall composition, so its derivatives are copied along and no
    // implicit solve is needed.
    for (int j = 0; j < nc; ++j) row[L.xcp(p, j)] = row[L.ZC + j];
  } else {
    computeImplicitDerivatives(row, phases);
  }
  // Must precede the loop: density and enthalpy may be mapped to the equation of state, which
  // needs its coefficients and their derivatives at this P and T.
  computeEosCoefficientsAD(&row[L.PRES], &row[L.TEMP]);
  for (int p : phases) {
    density(row, p, nullptr, nullptr);
    if (thermal) enthalpy(row, p, nullptr);
  }
  // Saturations follow from phase amounts and densities, so they come after the loop that fills
  // the densities.
  computeSaturationsAD(&row[L.NU], &row[L.DENSITY], &row[L.SAT], phases);
  *status = s;
}

// The result stays in phaseFractions and phaseCompositions; the row is only read, and the caller
// decides whether to store it.
int MultiphaseFluid::flashFromCurrentState(ADScalar* row, int mode) {
  const PropertyLayout& L = layout;
  const int np = L.np, nc = L.nc;
  for (int p = 0; p < np; ++p) phaseFractions[static_cast<std::size_t>(p)] = row[L.NU + p].val;
  for (int e = 0; e < np * nc; ++e) phaseCompositions[static_cast<std::size_t>(e)] = row[L.XCP + e].val;
  // The K-value flash reads K-values; the others take none.
  std::vector<double>& K = kWork_;
  K.assign(static_cast<std::size_t>(nc) * std::max(np - 1, 1), 0.0);
  if (kValueTables) initialKValues(row[L.PRES].val, row[L.TEMP].val, 0.0, K.data(), 0);
  int status = statusFromPhaseFractions(phaseFractions.data(), np);
  double stabilityPressure = 0.0, iterations = 0.0;
  if (flash->flash(row[L.PRES].val, row[L.TEMP].val, &row[L.ZC], ssiTolerance, eosTolerance, phaseFractions,
                   phaseCompositions, status, stabilityPressure, K.data(), iterations, mode) < 0)
    return -1;
  return status;
}

bool MultiphaseFluid::flashCellSplit(ADScalar* row, CellFlashState*, int, double* flashWork) {
  const PropertyLayout& L = layout;
  const int np = L.np, nc = L.nc;
  // The split feeds the residual through the compositions: a loose Newton
  // end leaves a noise floor that the outer Newton cannot get under.
  const double looseTolerance = eosTolerance;
  // Tightens but never loosens: 1e-8 becomes 1e-12, while 1e-14 stays. The old value is restored
  // before the status is tested, so a failed flash does not leave the tight one behind.
  eosTolerance = std::min(eosTolerance, 1e-12);
  const int status = flashFromCurrentState(row, 1);
  eosTolerance = looseTolerance;
  if (status < 0) return false;
  // The K-value flash leaves the equation of state where it was.
  if (kValueTables || useTable) computeEosCoefficients(row[L.PRES].val, row[L.TEMP].val);
  // Only values are replaced, and only after a success; the derivative lists in the row stay as
  // they were, and the new phase status is not passed to the caller.
  for (int p = 0; p < np; ++p) row[L.NU + p].val = phaseFractions[static_cast<std::size_t>(p)];
  for (int e = 0; e < np * nc; ++e) row[L.XCP + e].val = phaseCompositions[static_cast<std::size_t>(e)];
  *flashWork += 1.0;
  return true;
}
