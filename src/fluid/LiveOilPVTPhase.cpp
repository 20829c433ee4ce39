/*
 * Evaluates volume factor, viscosity, density and fugacity of oil that may hold dissolved gas.
 * setPressureGrid must run first: it splits the table into saturated and compressed rows,
 * resamples the saturated ones and adds the saturated-fraction columns. A property is then read
 * from the grid at the pressure itself, or, for oil without free gas, built from the saturated
 * value at its bubble point and a compressed-row value at a shifted pressure. The derivative path
 * keeps that bubble-point state between calls, so density and viscosity of one cell share it.
 */
#include "fluid/LiveOilPVTPhase.h"

#include <bit>
#include <cstdint>

#include "fluid/SaturationFunctions.h"
#include "model/PhaseIndexes.h"
#include "model/PropertyLayout.h"

LiveOilPVTPhase::LiveOilPVTPhase(const PVTPhase& record) : PVTPhase(record) {}

// Only table results are copied. The kept state, the search hints and the scratch start at their
// defaults, so the copy works out its first undersaturated cell anew.
LiveOilPVTPhase::LiveOilPVTPhase(const LiveOilPVTPhase& other)
    : PVTPhase(other), lastSaturated(other.lastSaturated), bubbleSlopes(other.bubbleSlopes) {}

void LiveOilPVTPhase::interpolateAD(int a, int b, const ADScalar& x, ADScalar& out) const {
  // The segment is found in column a and then used in column b, so both need the same length.
  if (columns[a].size() != columns[b].size()) pvtColumnMismatch();
  interpolateBracketedAD(columns[a], columns[b], bracket(a, x.val), x, out);
}

void LiveOilPVTPhase::setPressureGrid(int count, const double* grid, const double* surfaceDensities) {
  const std::vector<double>& B = columns[VOLUME_FACTOR];
  const int b = rowCount;
  // The last saturated row is the last one whose volume factor rises over the
  // row before it while every later row falls; a flat step makes every row
  // saturated. Only the sign of the running product matters, so it is kept as
  // a sign (a product of many small differences would underflow to zero).
  int s = b - 1;
  int sign = 1;
  // With B = 1.1, 1.2, 1.3, 1.25, 1.2 the scan from the end meets two falls, which keep the sign
  // at 1, then the rise from 1.2 to 1.3 at i = 2, which turns it to -1: row 2 is the last
  // saturated one.
  for (int i = b - 1; i >= 1; --i) {
    const double d = B[i - 1] - B[i];
    sign = d == 0.0 ? 0 : (d < 0.0 ? -sign : sign);
    if (sign < 0) {
      s = i;
      break;
    }
  }
  lastSaturated = s < 0 ? 0 : s;
  if (b > 0) {
    pressureReference = columns[PRESSURE][lastSaturated];
    viscosityReference = columns[VISCOSITY][lastSaturated];
    referenceVolumeFactor = columns[VOLUME_FACTOR][lastSaturated];
  }
  // The resampling needs lastSaturated, and the fraction columns need the resampled gas-oil ratio,
  // so the order of these steps is fixed.
  resampleSaturatedRows(count, grid);
  addSaturatedFractionColumns(surfaceDensities);
  // The columns have changed, so a bubble-point state kept from the old grid must not be matched
  // again.
  compressedKept = false;
}

void LiveOilPVTPhase::resampleSaturatedRows(int count, const double* grid) {
  resampleOnGrid(lastSaturated + 1, count, grid);
}

void LiveOilPVTPhase::addSaturatedFractionColumns(const double* surfaceDensities) {
  const int nc = propertyLayout().nc;
  // Shrinking first drops fraction columns of an earlier grid; otherwise the second resize would
  // keep them with their old length and values. A component other than gas and oil stays at 0.
  columns.resize(kSaturatedFraction);
  columns.resize(kSaturatedFraction + nc, std::vector<double>(gridCount, 0.0));
  const double rhoGas = surfaceDensities[gasPhaseIndex];
  const double rhoOil = surfaceDensities[oilPhaseIndex];
  for (int j = 0; j < gridCount; ++j) {
    const double r = columns[GRID_RATIO][j];
    // Mass fraction of gas per unit of surface oil: r = 100, rhoGas = 1 and rhoOil = 300 give 100
    // / 400 = 0.25, leaving 0.75 for oil.
    const double gas = r * rhoGas / (r * rhoGas + rhoOil);
    columns[kSaturatedFraction + gasPhaseIndex][j] = gas;
    columns[kSaturatedFraction + oilPhaseIndex][j] = 1.0 - gas;
  }
  computeGridSlopes();
  segmentSlopes(columns[kSaturatedFraction + gasPhaseIndex], columns[GRID_PRESSURE], bubbleSlopes);
}

// Oil from a table without dissolved gas (a dead-oil table under BLACKOIL)
// has no bubble point to compress from: it is always taken as saturated.
const ADScalar* LiveOilPVTPhase::dissolvedGasOf(const ADScalar* state, int phase) const {
  const PropertyLayout& L = propertyLayout();
  if (tableKind == 2 && phase == oilPhaseIndex && state[L.SAT + gasPhaseIndex].val < kNoGasSaturation)
    return &state[L.xcp(oilPhaseIndex, gasPhaseIndex)];
  return nullptr;
}

// A negative fraction stands for saturated oil; liveOilProperty tests for it.
double LiveOilPVTPhase::dissolvedGasValue(const ADScalar* state, int phase) const {
  const ADScalar* x = dissolvedGasOf(state, phase);
  return x ? x->val : -1.0;
}

namespace {
// The same value and derivative bits. A cell's lists hold an entry or two:
// compared in place, without a library call.
bool sameBits(const ADScalar& a, const ADScalar& b) {
  const size_t n = a.derivs.size();
  // Comparing bits tells 0.0 from -0.0 and lets a NaN match itself, so a match means that the
  // recomputation would start from identical input.
  if (std::bit_cast<uint64_t>(a.val) != std::bit_cast<uint64_t>(b.val) || n != b.derivs.size()) return false;
  for (size_t i = 0; i < n; ++i) {
    const DerivEntry &u = a.derivs.begin[i], &v = b.derivs.begin[i];
    if (u.block != v.block) return false;
    uint64_t differ = 0;
    for (int k = 0; k < 4; ++k) differ |= std::bit_cast<uint64_t>(u.d[k]) ^ std::bit_cast<uint64_t>(v.d[k]);
    if (differ) return false;
  }
  return true;
}

// kept := from, entry by entry (the storage grows only).
void keep(ADScalar& kept, const ADScalar& from) {
  const size_t n = from.derivs.size();
  kept.derivs.resizeDiscard(n);
  for (size_t i = 0; i < n; ++i) kept.derivs.begin[i] = from.derivs.begin[i];
  kept.val = from.val;
}
}  // namespace

void LiveOilPVTPhase::compressedState(const ADScalar& P, const ADScalar& x) {
  // The derivative lists are part of the match: equal values with other derivatives would
  // otherwise return stale slopes.
  if (compressedKept && sameBits(x, keptGas) && sameBits(P, keptPressure)) return;
  keep(keptGas, x);
  keep(keptPressure, P);
  const std::vector<double>& xs = columns[kSaturatedFraction + gasPhaseIndex];
  const std::vector<double>& grid = columns[GRID_PRESSURE];
  const int n = static_cast<int>(xs.size());
  // The stored slopes serve only when there is one per segment and both columns have equal length;
  // otherwise the general interpolation is used.
  if (bubbleSlopes.size() + 1 == xs.size() && grid.size() == xs.size())
    interpolateSlopedAD(xs.data(), grid.data(), bubbleSlopes.data(), n,
                        bracketAscendingFrom(xs.data(), n, x.val, bubbleHint), x, bubblePoint);
  else
    interpolateAD(kSaturatedFraction + gasPhaseIndex, GRID_PRESSURE, x, bubblePoint);
  bubbleSegment = gridBracket(bubblePoint.val);
  // The distance above the bubble point is kept and carried to the reference row: P = 250, a
  // bubble point of 150 and a reference of 200 give 300, which is 100 above the reference as P is
  // above the bubble point.
  shiftedPressure = P + pressureReference - bubblePoint;
  const std::vector<double>& pressures = columns[PRESSURE];
  compressedSegment =
      bracketAscendingFrom(pressures.data(), static_cast<int>(pressures.size()), shiftedPressure.val, compressedHint);
  compressedKept = true;
}

void LiveOilPVTPhase::liveOilPropertyAD(int t, int g, double reference, const ADScalar& P, const ADScalar* x,
                                        ADScalar& out) {
  if (!x || x->val < 0.0) {
    interpolate(g, P, out);
    return;
  }
  compressedState(P, *x);
  gridValueAD(g, bubbleSegment, bubblePoint, saturatedValue);
  const std::vector<double>& pressures = columns[PRESSURE];
  if (pressures.size() != columns[t].size()) pvtColumnMismatch();
  interpolateBracketedAD(pressures, columns[t], compressedSegment, shiftedPressure, undersaturatedValue);
  // Both forms return the saturated value at P equal to the bubble point, where the compressed
  // value equals the reference. Below the reference pressure the compressed curve is scaled: 1.1 *
  // 1.2 / 1.25 = 1.056. From the reference pressure upward it is shifted instead: 1.2 - 1.25 + 1.3
  // = 1.25.
  if (pressureReference > bubblePoint.val)
    out = saturatedValue * undersaturatedValue / reference;
  else
    out = undersaturatedValue - reference + saturatedValue;
}

// Plain-number twin of liveOilPropertyAD. It leaves the kept state alone, and its branches must
// stay the same as there, or values and derivatives would belong to different curves.
double LiveOilPVTPhase::liveOilProperty(int t, int g, double reference, double P, double X) const {
  double y = 0.0;
  if (X < 0.0) {
    interpolate(GRID_PRESSURE, g, &P, &y, -1);
    return y;
  }
  double pb = 0.0, ysat = 0.0, yu = 0.0;
  interpolate(kSaturatedFraction + gasPhaseIndex, GRID_PRESSURE, &X, &pb, -1);
  interpolate(GRID_PRESSURE, g, &pb, &ysat, -1);
  const double shifted = P + pressureReference - pb;
  interpolate(PRESSURE, t, &shifted, &yu, -1);
  return pressureReference > pb ? ysat * yu / reference : yu - (reference - ysat);
}

void LiveOilPVTPhase::viscosityOf(const ADScalar* state, int phase, double* out) {
  *out = liveOilProperty(VISCOSITY, GRID_VISCOSITY, viscosityReference, state[propertyLayout().PRES].val,
                         dissolvedGasValue(state, phase));
}

void LiveOilPVTPhase::viscosity(const ADScalar* state, int phase, ADScalar* out) {
  liveOilPropertyAD(VISCOSITY, GRID_VISCOSITY, viscosityReference, state[propertyLayout().PRES],
                    dissolvedGasOf(state, phase), *out);
}

void LiveOilPVTPhase::density(ADScalar* state, int phase, ADScalar* fugacities, const std::vector<int>* cols) {
  const PropertyLayout& L = propertyLayout();
  liveOilPropertyAD(VOLUME_FACTOR, GRID_VOLUME_FACTOR, referenceVolumeFactor, state[L.PRES],
                    dissolvedGasOf(state, phase), factor);
  const ADScalar& xoo = state[L.xcp(phase, phase)];
  ADScalar& rho = state[L.DENSITY + phase];
  const double value = surfaceDensity / (factor.val * xoo.val);
  // With rho = surfaceDensity / (B x_oo) the factors are -rho / B and -rho / x_oo; B and x_oo must
  // be nonzero.
  DerivList::mergeTwo(&rho.derivs, -value / factor.val, factor.derivs, -value / xoo.val, xoo.derivs);
  rho.val = value;
  state[L.MASS_DENSITY + phase] = rho;
  // fugacity overwrites the scratch member factor, so it may run only after the density has used
  // it.
  if (fugacities) fugacity(&state[L.xcp(phase, 0)], &state[L.PRES], &state[L.TEMP], phase, fugacities, cols);
}

double LiveOilPVTPhase::molarDensity(const ADScalar* state, int phase, double* out) {
  const PropertyLayout& L = propertyLayout();
  const double B = liveOilProperty(VOLUME_FACTOR, GRID_VOLUME_FACTOR, referenceVolumeFactor, state[L.PRES].val,
                                   dissolvedGasValue(state, phase));
  *out = surfaceDensity / (B * state[L.xcp(phase, phase)].val);
  return *out;
}

int LiveOilPVTPhase::fugacity(const ADScalar* x, const ADScalar* P, const ADScalar*, int, ADScalar* out,
                              const std::vector<int>*) {
  const int nc = propertyLayout().nc;
  // The fraction columns share the pressure grid, so one segment search serves all components.
  const int k = gridBracket(P->val);
  for (int c = 0; c < nc; ++c) {
    gridValueAD(kSaturatedFraction + c, k, *P, factor);
    // The small constant in numerator and denominator turns 0 / 0 into 1 for a component absent
    // from both the saturated oil and x.
    const double d = x[c].val + kTiny;
    const double value = (factor.val + kTiny) / d;
    DerivList::mergeTwo(&out[c].derivs, 1.0 / d, factor.derivs, -value / d, x[c].derivs);
    out[c].val = value;
  }
  return 0;
}

int LiveOilPVTPhase::fugacityValues(const ADScalar* x, const ADScalar* P, const ADScalar*, int, ADScalar* out) {
  const int nc = propertyLayout().nc;
  const int k = gridBracket(P->val);
  for (int c = 0; c < nc; ++c) {
    out[c].val = (gridValue(kSaturatedFraction + c, k, P->val) + kTiny) / (x[c].val + kTiny);
    // Old derivatives are dropped so that out does not pair a new value with slopes from another
    // evaluation.
    out[c].derivs.clear();
  }
  return 0;
}

void LiveOilPVTPhase::saturatedComposition(const ADScalar* P, int component, ADScalar* out) {
  interpolate(kSaturatedFraction + component, *P, *out);
}

void LiveOilPVTPhase::saturatedCompositionAt(double P, int component, double* out) {
  interpolate(GRID_PRESSURE, kSaturatedFraction + component, &P, out, -1);
}
