/*
 * Splits a cell's components into water, oil and, with three phases, gas, where gas may dissolve
 * in the oil and the other phases consist of their own component. The split rests on the saturated
 * gas fraction of the oil as a function of pressure. computeProperties first finds the phases on
 * plain values through computePhaseState and flashCell, then repeats the split with derivatives
 * and adds densities and saturations. setCellState goes the other way, from given saturations to
 * overall composition. The members phases and valueRow are scratch space shared by these calls, so
 * one object cannot serve two threads at once.
 */
#include "fluid/BlackOilFluid.h"

#include <algorithm>
#include <cmath>

#include "core/ADUtils.h"
#include "core/Fatal.h"
#include "fluid/FluidInputChecks.h"
#include "fluid/LiveOilPVTPhase.h"
#include "fluid/PhaseSaturations.h"
#include "input/GlobalData.h"
#include "model/PhaseIndexes.h"
#include "model/StatusSet.h"
#include "model/PropertyLayout.h"

namespace {
constexpr double kLow = 1e-10;
constexpr double kHigh = 0.9999999999;
constexpr double kNoPhase = 1e-12;
constexpr int kFlashEvaluations = 1000;
constexpr double kFlashWork = 1000.0;
// Bounds the mismatch in gas fraction, not the error in pressure.
constexpr double kFlashTolerance = 1e-12;

double clampFraction(double s) { return std::min(std::max(s, kLow), kHigh); }
// A missing or short input array reads as 0 for the cell.
double cellValue(const std::vector<double>& v, int i) {
  return i >= 0 && static_cast<size_t>(i) < v.size() ? v[i] : 0.0;
}
}  // namespace

// The order matters: the tables are checked before models are built from them, buildPressureGrid
// hands the grid to the models, and cacheSaturatedGasColumns then reads the oil model's columns.
BlackOilFluid::BlackOilFluid() : gasIndex(gasPhaseIndex), oilIndex(oilPhaseIndex), waterIndex(waterPhaseIndex) {
  classKind = BLACK_OIL;
  const GlobalData& g = getGlobalData();
  checkBlackOilTables(g);
  const FluidInputData& f = g.fluid;
  thermal = g.control.thermal;
  const int np = layout.np;
  models.resize(np);
  models[waterIndex] = std::make_unique<PVTPhase>(f.waterPvt);
  if (np >= 3) {
    models[oilIndex] = std::make_unique<LiveOilPVTPhase>(f.oilPvt);
    models[gasIndex] = std::make_unique<PVTPhase>(f.gasPvt);
  } else {
    models[oilIndex] = std::make_unique<PVTPhase>(f.oilPvt);
  }
  for (std::vector<int>* map : {&densityMap, &viscosityMap, &fugacityMap, &enthalpyMap}) {
    map->resize(np);
    for (int p = 0; p < np; ++p) (*map)[p] = p;
  }
  gridPointCount = 0;
  buildPressureGrid();
  cacheSaturatedGasColumns();
  valueRow.resize(layout.total);
}

BlackOilFluid::BlackOilFluid(const BlackOilFluid& o)
    : Fluid(o),
      gridPointCount(o.gridPointCount),
      pressureGrid(o.pressureGrid),
      surfaceDensities(o.surfaceDensities),
      gasIndex(o.gasIndex),
      oilIndex(o.oilIndex),
      waterIndex(o.waterIndex),
      thermal(o.thermal) {
  models.resize(o.models.size());
  for (size_t p = 0; p < o.models.size(); ++p) {
    const PhasePropertyModel* m = o.models[p].get();
    // The live oil type has to be asked for first; whatever else is not null is copied as a
    // PVTPhase.
    if (const auto* live = dynamic_cast<const LiveOilPVTPhase*>(m))
      models[p] = std::make_unique<LiveOilPVTPhase>(*live);
    else if (m)
      models[p] = std::make_unique<PVTPhase>(*static_cast<const PVTPhase*>(m));
  }
  copyPropertyMaps(o);
  // The cached column pointers must refer to this object's own oil model, so they are taken anew
  // and not copied from o.
  cacheSaturatedGasColumns();
  valueRow.resize(layout.total);
}

void BlackOilFluid::buildPressureGrid() {
  const FluidInputData& f = getGlobalData().fluid;
  const int np = layout.np;
  surfaceDensities.assign(np, 0.0);
  surfaceDensities[oilIndex] = f.oilPvt.surfaceDensity;
  surfaceDensities[waterIndex] = f.waterPvt.surfaceDensity;
  if (np >= 3) surfaceDensities[gasIndex] = f.gasPvt.surfaceDensity;

  static const std::vector<double> none;
  uniformPressureGrid(np >= 3 ? f.gasPvt.columns[PVTPhase::PRESSURE] : none, f.oilPvt.columns[PVTPhase::PRESSURE],
                      pressureGrid);
  gridPointCount = static_cast<int>(pressureGrid.size());
  for (std::unique_ptr<PhasePropertyModel>& model : models)
    if (model) model->setPressureGrid(gridPointCount, pressureGrid.data(), surfaceDensities.data());
}

// Keeps pointers into the oil model's columns, so it has to run again whenever that model is
// replaced.
void BlackOilFluid::cacheSaturatedGasColumns() {
  if (!liveOil()) return;
  const auto& oil = static_cast<const LiveOilPVTPhase&>(*models[oilIndex]);
  gridColumn = &oil.columns[PVTPhase::GRID_PRESSURE];
  saturatedGasColumn = &oil.saturatedFractionColumn(gasIndex);
  gridInverseStep = oil.gridInverseStep;
  segmentSlopes(*gridColumn, *saturatedGasColumn, saturatedGasSlope);
}

// Phase p and component p share an index, which makes the compositions an identity matrix.
void BlackOilFluid::setOwnComponents(ADScalar* state) const {
  const int np = layout.np, nc = layout.nc;
  for (int p = 0; p < np; ++p)
    for (int j = 0; j < nc; ++j) state[layout.xcp(p, j)] = j == p ? 1.0 : 0.0;
}

// Reads the pressure from state, so the caller chooses the pressure at which the oil is saturated.
// Returns the oil component's fraction in the oil phase, or 0 without live oil.
double BlackOilFluid::setPhaseCompositions(ADScalar* state) {
  setOwnComponents(state);
  if (!liveOil()) return 0.0;
  const double xs = saturatedGas(state[layout.PRES].val);
  state[layout.xcp(oilIndex, gasIndex)] = xs;
  state[layout.xcp(oilIndex, oilIndex)] = 1.0 - xs;
  return 1.0 - xs;
}

void BlackOilFluid::setCellState(ADScalar* state, int cell, int* status) {
  const GridInputData& grid = getGlobalData().grid;
  const PropertyLayout& L = layout;
  const double pressure = cellValue(grid.pressure, cell);
  state[L.PRES] = pressure;
  state[L.TEMP] = cellValue(grid.temperature, cell);
  ADScalar* s = &state[L.SAT];
  double sw = cellValue(grid.swat, cell);
  double so, sg = 0.0;
  bool bubbleKnown = false;
  double pb = 0.0;
  if (liveOil()) {
    sg = cellValue(grid.sgas, cell);
    if (!grid.pbub.empty()) {
      pb = cellValue(grid.pbub, cell);
      bubbleKnown = true;
    }
    // Given rs values take precedence over pbub, as they overwrite pb.
    if (!grid.rs.empty()) {
      pb = oilModel()->saturationPressure(cellValue(grid.rs, cell));
      bubbleKnown = true;
    }
  }
  sw = clampFraction(sw);
  if (!liveOil()) {
    so = 1.0 - sw;
  } else {
    // Gas is recomputed as the remainder, so the three sum to 1 after clamping: sg = 1 and sw = 0
    // become so = sw = 1e-10 and sg = 1 - 2e-10. For a cell without gas the remainder may be
    // rounding noise, hence the test against kNoPhase and not 0.
    so = clampFraction(1.0 - sg - sw);
    sg = 1.0 - so - sw;
    // Oil without free gas is saturated at its bubble point.
    if (sg < kNoPhase && bubbleKnown && pb < pressure) state[L.PRES] = pb;
    s[gasIndex] = sg;
  }
  s[waterIndex] = sw;
  s[oilIndex] = so;
  setPhaseCompositions(state);
  // The bubble point served for the compositions alone; the densities below belong to the cell's
  // own pressure.
  state[L.PRES] = pressure;
  *status = statusFromPhaseFractionsAD(s, L.np);
  phasesOfStatus(*status, L.np, phases);
  double sum = 0.0;
  for (int p : phases) {
    double rho = 0.0;
    molarDensityOf(state, p, &rho);
    state[L.DENSITY + p] = rho;
    sum += rho * s[p].val;
  }
  // Weights each phase's composition by its moles, density times saturation. Water with 50 * 0.2 =
  // 10 and oil with 10 * 0.8 = 8 that holds 0.25 gas give z = 10/18 water, 6/18 oil and 2/18 gas.
  for (int j = 0; j < L.nc; ++j) {
    double z = 0.0;
    for (int p : phases) z += state[L.xcp(p, j)].val * state[L.DENSITY + p].val * s[p].val;
    state[L.ZC + j] = z / sum;
  }
}

void BlackOilFluid::computePhaseState(ADScalar* state, CellFlashState*, int, int* status, double* flashWork) {
  const PropertyLayout& L = layout;
  ADScalar* nu = &state[L.NU];
  const ADScalar* z = &state[L.ZC];
  *flashWork = 0.0;
  if (!liveOil()) {
    for (int p = 0; p < L.np; ++p) nu[p] = z[p];
    *status = 2;  // both phases of the two-phase model
    return;
  }
  nu[waterIndex] = z[waterIndex];
  const double xs = saturatedGas(state[L.PRES].val);
  // Free gas exists when the feed has more gas than the non-water part can dissolve. With z = 0.2
  // water, 0.5 oil, 0.3 gas and xs = 0.25 the limit is 0.8 * 0.25 = 0.2, so nu becomes 0.5 / 0.75
  // = 0.667 for oil and 0.133 for gas.
  if (z[gasIndex].val > (1.0 - z[waterIndex].val) * xs) {
    nu[oilIndex] = z[oilIndex].val / (1.0 - xs);
    nu[gasIndex] = 1.0 - nu[oilIndex].val - nu[waterIndex].val;
  } else {
    nu[gasIndex] = 0.0;
    nu[oilIndex] = 1.0 - nu[waterIndex].val;
  }
  *status = statusFromPhaseFractionsAD(nu, L.np);
}

// Looks for the bubble point, the pressure at which the oil would just dissolve all the gas, and
// compares it with the cell pressure. Returns false when the halving runs out of evaluations; nu
// is then unchanged, but the compositions have already been reset.
bool BlackOilFluid::flashCell(ADScalar* state, CellFlashState*, int, double* flashWork) {
  const PropertyLayout& L = layout;
  setOwnComponents(state);
  if (!liveOil()) return true;
  const ADScalar* z = &state[L.ZC];
  ADScalar* nu = &state[L.NU];
  const double zg = z[gasIndex].val, liquid = 1.0 - z[waterIndex].val;
  // Positive where the feed holds more gas than the oil can dissolve at pressure v, zero at the
  // bubble point.
  auto g = [&](double v) { return zg - liquid * saturatedGas(v); };
  // Once the halving stays within one grid segment, xs is the same straight
  // line there: the segment of the last evaluation is tried first.
  const std::vector<double>& grid = *gridColumn;
  const std::vector<double>& sat = *saturatedGasColumn;
  const int last = static_cast<int>(grid.size()) - 1;
  int segment = -1;
  auto gInSegment = [&](double v) {
    if (!(segment >= 0 && grid[segment] < v && v <= grid[segment + 1])) {
      segment = bracketUniform(grid.data(), last + 1, v, gridInverseStep);
      // Outside the grid's segments there is no cached slope, so the general lookup answers
      // instead.
      if (segment < 0 || segment >= last) {
        segment = -1;
        return g(v);
      }
    }
    return zg - liquid * (sat[segment] + saturatedGasSlope[segment] * (v - grid[segment]));
  };
  const double P = state[L.PRES].val;
  double e = pressureGrid.front(), f = pressureGrid.back();
  double l = g(e), o = g(f);
  ADScalar& xog = state[L.xcp(oilIndex, gasIndex)];
  ADScalar& xoo = state[L.xcp(oilIndex, oilIndex)];
  if (o * l > 0.0) {  // no bubble point inside the grid
    // nu stays as the caller supplied it; in computeProperties that is the split from
    // computePhaseState.
    const double xs = saturatedGas(P);
    xog = xs;
    xoo = 1.0 - xs;
    return true;
  }
  double v = 0.0, w = 0.0;
  int evaluations = 0;
  // A bubble point on an end of the grid is found there: with g = 0 at an
  // end the halving below would never move and the flash would fail.
  if (std::fabs(l) < kFlashTolerance) {
    v = e;
  } else if (std::fabs(o) < kFlashTolerance) {
    v = f;
  } else {
    do {
      if (evaluations == kFlashEvaluations) return false;
      v = (e + f) / 2.0;
      w = gInSegment(v);
      ++evaluations;
      // Selects rather than branches: the side of the root is a coin toss.
      const bool left = w * l < 0.0;
      const bool right = !left && w * o < 0.0;
      // Both sides are decided before an end moves, because l and o enter the tests. With l = 0.2,
      // w = 0.05 and o = -0.1 the sign changes between v and f, so e moves up to v and l becomes
      // 0.05.
      o = left ? w : o;
      f = left ? v : f;
      l = right ? w : l;
      e = right ? v : e;
    } while (std::fabs(w) >= kFlashTolerance);
  }
  *flashWork = kFlashWork;
  nu[waterIndex] = z[waterIndex];
  if (v < P) {  // undersaturated oil
    const double xs = saturatedGas(v);
    xog = xs;
    xoo = 1.0 - xs;
    nu[gasIndex] = 0.0;
    nu[oilIndex] = 1.0 - nu[waterIndex].val;
  } else {
    const double xs = saturatedGas(P);
    xog = xs;
    xoo = 1.0 - xs;
    nu[oilIndex] = z[oilIndex] / (1.0 - xs);
    nu[gasIndex] = 1.0 - nu[oilIndex] - nu[waterIndex];
  }
  return true;
}

// Repeats the split in AD arithmetic, so that nu and the oil composition carry derivatives.
// present must be the phase list of the final status, since its size selects the formulas.
int BlackOilFluid::computeImplicitDerivatives(ADScalar* state, const std::vector<int>& present) {
  const PropertyLayout& L = layout;
  ADScalar* nu = &state[L.NU];
  const ADScalar* z = &state[L.ZC];
  nu[waterIndex] = z[waterIndex];
  if (!liveOil()) {
    nu[oilIndex] = z[oilIndex];
    return 0;
  }
  ADScalar& xog = state[L.xcp(oilIndex, gasIndex)];
  ADScalar& xoo = state[L.xcp(oilIndex, oilIndex)];
  if (present.size() < 3) {  // undersaturated oil with water
    // All the gas is dissolved, so the composition follows from z without the saturation table:
    // 0.1 gas and 0.2 water give 0.1 / 0.8 = 0.125.
    xog = z[gasIndex] / (1.0 - z[waterIndex]);
    xoo = 1.0 - xog;
    nu[oilIndex] = 1.0 - nu[waterIndex];
    nu[gasIndex] = 0.0;
    return 0;
  }
  // With free gas the oil is saturated, and its gas fraction follows the pressure, not z.
  oilModel()->saturatedComposition(&state[L.PRES], gasIndex, &xog);
  xoo = 1.0 - xog;
  nu[oilIndex] = z[oilIndex] / (1.0 - xog);
  nu[gasIndex] = 1.0 - nu[oilIndex] - nu[waterIndex];
  return 0;
}

void BlackOilFluid::computeProperties(ADScalar* state, CellFlashState* flashState, int cell, int* status) {
  const PropertyLayout& L = layout;
  const int np = L.np, nc = L.nc;
  clampAndRescale(kLow, kHigh, kLow, kHigh, &state[L.ZC], nc);
  // The phase-state step works on values only: a copy of the slots it reads and writes.
  ADScalar* copy = valueRow.begin;
  const int slots[] = {L.PRES, L.TEMP};
  for (int s : slots) copy[s] = state[s].val;
  for (int j = 0; j < nc; ++j) copy[L.ZC + j] = state[L.ZC + j].val;
  for (int p = 0; p < np; ++p) copy[L.NU + p] = state[L.NU + p].val;
  for (int k = 0; k < np * nc; ++k) copy[L.XCP + k] = state[L.XCP + k].val;
  // Kept so that a failed flash can fall back to the status the caller came with.
  const int incoming = *status;
  double work = 0.0;
  computePhaseState(copy, flashState, cell, status, &work);
  phasesOfStatus(*status, np, phases);
  if (phases.size() >= 2) {
    if (flashCell(copy, flashState, cell, &work)) *status = statusFromPhaseFractionsAD(&copy[L.NU], np);
    else *status = incoming;
  }
  // Only the values come back from the copy; the compositions are rebuilt below.
  for (int p = 0; p < np; ++p) state[L.NU + p].val = copy[L.NU + p].val;
  // Every phase made of its own component and a unit density until computed below.
  setOwnComponents(state);
  for (int p = 0; p < np; ++p) state[L.DENSITY + p] = 1.0;
  phasesOfStatus(*status, np, phases);
  if (std::fabs(state[L.PRES].val - pres_sc) >= 1e-8) {
    computeImplicitDerivatives(state, phases);
    for (int p : phases) {
      density(state, p, nullptr, nullptr);  // also MASS_DENSITY = DENSITY * molar weight
      if (thermal) enthalpy(state, p, nullptr);
    }
  } else {  // surface conditions
    // Here each component forms its own phase at its surface density: nothing is dissolved, and
    // neither the density nor the enthalpy models are called.
    for (int p = 0; p < np; ++p) {
      state[L.DENSITY + p] = surfaceDensities[p];
      state[L.NU + p] = state[L.ZC + p];
    }
  }
  // Has to come last, as it takes both the phase fractions and the densities set above.
  computeSaturationsAD(&state[L.NU], &state[L.DENSITY], &state[L.SAT], phases);
}
