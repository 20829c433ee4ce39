// Phase-state determination of the compositional fluid. Three devices spare
// the stability test and flash: the CSAT table may answer outright; the
// cell's K-values are kept as the flash's start while the pressure has not
// risen by kValueResetThreshold since the last two-phase result; and the
// flash by-pass keeps the status while P and z stay near the cell's reference.
#include <algorithm>
#include <cmath>
#include <sstream>

#include "compositional_space/CSATInterpolation.h"
#include "core/Logger.h"
#include "core/Statistics.h"
#include "fluid/CompositionalFluid.h"
#include "input/GlobalData.h"
#include "model/PhaseIndexes.h"
#include "phase_equilibrium/FlashBase.h"

namespace {
constexpr int kTwoPhases = 2;
// The by-pass point and the stable-label point are references of
// tolerance, P, z; the flash state's second int holds the label. The label's
// reference is a state, not a time: it serves in later steps (and tries)
// while the cell stays near it.
// The tolerance is a fraction of the stability margin (the tangent-plane
// distance of the trial phase): a pressure change of dP moves the distance
// by about dP / P times a number below one, a change of ln z_i by at most
// y_i; with the by-pass's tenth of it the distance keeps most of its margin.
// A wide margin lets the state move 3 % at most.
constexpr double kMarginShare = 0.25, kLargestTolerance = 0.3;

// Counted for the run's totals; the first is named in the log.
void noteUnresolvedStabilityTest(int cell, double P, double T) {
  Statistics& stats = Statistics::instance();
  stats.lastUnresolvedCell = cell;
  if (stats.unresolvedStabilityTests++ > 0) return;
  const GlobalData& g = getGlobalData();
  std::ostringstream os;
  os << "Warning: the stability test of cell " << g.grid.cellPlace(cell) << " at " << P << " bar and " << T
     << " K did not converge in " << g.fluid.eosMaxIterations << " iterations to the tolerance " << g.fluid.eosTolerance
     << " (EOS items 4 and 2): its phase state is not known.\n";
  logMsg(1) << os.str();
}

// A saved reference point: its tolerance, then the cell's P and z.
void recordReference(double* record, double tolerance, const ADScalar* row, const PropertyLayout& L) {
  record[0] = tolerance;
  record[1] = row[L.PRES].val;
  for (int i = 0; i < L.nc; ++i) record[2 + static_cast<std::size_t>(i)] = row[L.ZC + i].val;
}
}  // namespace

void CompositionalFluid::computePhaseState(ADScalar* row, CellFlashState* flashState, int cell, int* status,
                                           double* flashWork) {
  const PropertyLayout& L = layout;
  const int np = L.np, nc = L.nc;
  int result = -1;
  for (int p = 0; p < np; ++p) phaseFractions[static_cast<std::size_t>(p)] = row[L.NU + p].val;
  for (int e = 0; e < np * nc; ++e) phaseCompositions[static_cast<std::size_t>(e)] = row[L.XCP + e].val;
  *flashWork = 0.0;
  double* K = flashState->kValues.data();

  if (useTable)
    phaseStateFromTable(row[L.PRES], row[L.TEMP], &row[L.ZC], &row[L.XCP], status, K, phaseFractions, &result);

  // The equation of state is left at the cell's (P, T), as a flash on it
  // leaves it, so that plain densities that follow see this cell (a kept
  // label has none to follow).
  bool eosAtState = false;
  if (result < 0) {
    const double P = row[L.PRES].val, T = row[L.TEMP].val;
    Statistics& stats = Statistics::instance();
    const bool keepK = kValueResetThreshold > P - flashState->storedPressure;
    if (keepK) ++stats.previousKUsed;
    result = *status;
    // The by-pass keeps a known status; a cell without one is flashed.
    const bool bypassed = bypassFlash && result >= 0 && canSkipFlash(row, flashState);
    // A kept label is a single phase that stays: no flash reads the K-values
    // (the memory's test reads the stored pressure alone, which they leave
    // as it is) and no caller with an unchanged single-phase status asks
    // plain densities.
    const bool labelKept = !bypassed && keepsStableLabel(row, *flashState, result);
    if (!labelKept && (kValueTables || !keepK)) initialKValues(P, T, flashState->storedPressure, K, 0);
    eosAtState = labelKept;
    if (!bypassed && !labelKept) {
      if (flash->flash(P, T, &row[L.ZC], ssiTolerance, eosTolerance, phaseFractions, phaseCompositions, result,
                       flashState->storedPressure, K, *flashWork, 0) < 0) {
        *status = -1;
        return;
      }
      if (flash->lastTestUnresolved()) {
        noteUnresolvedStabilityTest(cell, P, T);
        if (unresolvedFails) {
          *status = -1;
          return;
        }
      }
      if (bypassFlash && flash->postFlashValue() >= 0.0) storeStabilityReference(row, flashState);
      noteStableLabel(row, *flashState, *status, result);
      eosAtState = !kValueTables;
    }
    if (result < 0) {
      *status = -1;
      return;
    }
    const unsigned mask = static_cast<unsigned>(result) + 1u;
    if ((mask & (mask - 1u)) == 0u)
      for (int p = 0; p < np; ++p) phaseFractions[static_cast<std::size_t>(p)] = (mask >> p) & 1u ? 1.0 : 0.0;
  }
  if (!eosAtState) computeEosCoefficients(row[L.PRES].val, row[L.TEMP].val);
  for (int p = 0; p < np; ++p) row[L.NU + p].val = phaseFractions[static_cast<std::size_t>(p)];
  *status = result;
}

void CompositionalFluid::phaseStateFromTable(const ADScalar& P, const ADScalar& T, const ADScalar* z, ADScalar* x,
                                             int* status, double* K, std::vector<double>& fractions,
                                             int* tableStatus) {
  tablePhaseState(*csat, P, T, z, x, status, K, fractions, tableStatus);
}

void tablePhaseState(CSATInterpolation& table, const ADScalar& P, const ADScalar& T, const ADScalar* z, ADScalar* x,
                     int* status, double* K, std::vector<double>& fractions, int* tableStatus) {
  const PropertyLayout& L = propertyLayout();
  const int np = L.np, nc = L.nc;
  table.interpolate(P, T, z, x, status, tableStatus);
  if (np < 3 && *tableStatus == kTwoPhases) {
    table.copyLastPhaseFractionValues(x, fractions.data());
    for (int i = 0; i < nc; ++i) K[i] = x[gasPhaseIndex * nc + i].val / x[oilPhaseIndex * nc + i].val;
    *status = kTwoPhases;
    return;
  }
  if (*tableStatus >= 0 && *tableStatus == *status) {
    const unsigned mask = static_cast<unsigned>(*tableStatus) + 1u;
    int k = 0;
    for (int p = 0; p < np; ++p) k += (mask >> p) & 1u;
    for (int p = 0; p < np; ++p) fractions[static_cast<std::size_t>(p)] = (mask >> p) & 1u ? 1.0 / k : 0.0;
    return;
  }
  *tableStatus = -1;
}

void gasModelKValues(Fluid& fluid, double P, double T, double* K) {
  fluid.models[static_cast<std::size_t>(fluid.fugacityMap[static_cast<std::size_t>(gasPhaseIndex)])]->kValues(P, T, K);
}

void gasModelKValuesWithDerivatives(Fluid& fluid, const ADScalar* P, const ADScalar* T) {
  fluid.models[static_cast<std::size_t>(fluid.fugacityMap[static_cast<std::size_t>(gasPhaseIndex)])]
      ->kValuesWithDerivatives(P, T, gasPhaseIndex);
}

int mappedPhaseFugacity(Fluid& fluid, std::vector<int>& columns, const ADScalar* x, const ADScalar& P,
                        const ADScalar& T, int phase, ADScalar* fugacities, const int* indexMap) {
  if (!indexMap) return fluid.Fluid::phaseFugacity(x, &P, &T, phase, fugacities, nullptr);
  std::copy(indexMap, indexMap + columns.size(), columns.begin());
  return fluid.Fluid::phaseFugacity(x, &P, &T, phase, fugacities, &columns);
}

bool CompositionalFluid::canSkipFlash(const ADScalar* row, CellFlashState* flashState) {
  const PropertyLayout& L = layout;
  Statistics& stats = Statistics::instance();
  ++stats.stabilityTests;
  const double* record = flashState->bypassPoint();
  const double d = record ? record[0] : -1.0;
  if (d < 0.0) return false;
  const double b = d / 10.0, P = row[L.PRES].val;
  if (std::fabs(record[1] - P) >= P * b) {
    ++stats.bypassPressureRejects;
    return false;
  }
  for (int i = 0; i < L.nc; ++i)
    if (std::fabs(row[L.ZC + i].val - record[2 + static_cast<std::size_t>(i)]) >= b) {
      ++stats.bypassCompositionRejects;
      return false;
    }
  ++stats.bypassedStabilityTests;
  return true;
}

double CompositionalFluid::storeStabilityReference(const ADScalar* row, CellFlashState* flashState) {
  double* record = flashState->bypassPointFor(2 + layout.nc);
  recordReference(record, flash->postFlashValue(), row, layout);
  return record[0];
}

bool CompositionalFluid::keepsStableLabel(const ADScalar* row, const CellFlashState& flashState, int status) const {
  if (!keepStableLabels || status < 0) return false;
  const CellFlashState::Point& record = flashState.stablePoint;
  const double d = record[0];
  if (d < 0.0 || flashState.secondInt != status) return false;
  const PropertyLayout& L = layout;
  const double b = d / 10.0, P = row[L.PRES].val;
  if (!(std::fabs(record[1] - P) < P * b)) return false;
  // Relative in z: a trace component's logarithm moves the distance as much
  // as a major one's.
  for (int i = 0; i < L.nc; ++i) {
    const double ref = record[2 + static_cast<std::size_t>(i)];
    if (!(std::fabs(row[L.ZC + i].val - ref) < ref * b)) return false;
  }
  return true;
}

void CompositionalFluid::noteStableLabel(const ADScalar* row, CellFlashState& flashState, int entryStatus,
                                         int status) const {
  if (!keepStableLabels) return;
  CellFlashState::Point& record = flashState.stablePoint;
  const double margin = flash->stableMargin();
  const unsigned mask = static_cast<unsigned>(status) + 1u;
  // A test from an unknown status runs its trials as one from the liquid
  // label: its label is recorded as that one's would be.
  if (margin < 0.0 || (status != entryStatus && entryStatus >= 0) || status < 0 || (mask & (mask - 1u)) != 0u) {
    record[0] = -1.0;
    return;
  }
  recordReference(record.data(), std::min(kMarginShare * margin, kLargestTolerance), row, layout);
  flashState.secondInt = status;
}
