#include "fluid/Fluid.h"

#include "input/GlobalData.h"
#include "model/PhaseIndexes.h"
#include "phase_equilibrium/FlashBase.h"
#include "model/StatusSet.h"
#include "model/PropertyLayout.h"

namespace {
double cellValue(const std::vector<double>& v, size_t i) { return i < v.size() ? v[i] : 0.0; }
}  // namespace

void phasesOfStatus(int status, int np, std::vector<int>& phases) {
  phases.clear();
  const unsigned mask = status < 0 ? 0u : static_cast<unsigned>(status) + 1u;
  for (int p = 0; p < np; ++p)
    if (mask & (1u << p)) phases.push_back(p);
}

Fluid::Fluid() : layout(propertyLayout()) {
  const GlobalData& g = getGlobalData();
  const FluidInputData& f = g.fluid;
  grav = f.grav;
  pres_sc = f.pres_sc;
  temp_sc = f.temp_sc;
  water_flag = f.water_flag;
  eosComponentCount = f.water_flag ? f.nc - 1 : f.nc;
  saturationFunctions = std::make_unique<SaturationFunctions>(f, g.grid, g.geometry);
  sizeImplicitEntries();
  jfuncScaling = f.jfuncOn;
}

Fluid::Fluid(const Fluid& o)
    : saturationFunctions(std::make_unique<SaturationFunctions>(*o.saturationFunctions)),
      classKind(o.classKind),
      eosComponentCount(o.eosComponentCount),
      water_flag(o.water_flag),
      grav(o.grav),
      pres_sc(o.pres_sc),
      temp_sc(o.temp_sc),
      jfuncScaling(o.jfuncScaling),
      layout(o.layout) {
  sizeImplicitEntries();
}

Fluid::~Fluid() = default;

void Fluid::sizeImplicitEntries() {
  const int nc = layout.nc, np = layout.np;
  implicitPrimaryEntries.assign(1, layout.PRES);
  implicitPrimaryEntries.push_back(layout.TEMP);
  for (int j = 0; j + 1 < nc; ++j) implicitPrimaryEntries.push_back(layout.ZC + j);
  implicitPhaseColumns.assign(np > 0 ? np : 0, {});
  const int secondary = (nc + 1) * np - 1;
  implicitSecondaryEntries.assign(secondary > 0 ? secondary : 0, 0);
}

void Fluid::setCellState(ADScalar* state, int cell, int*) {
  const GridInputData& grid = getGlobalData().grid;
  const size_t i = static_cast<size_t>(cell);
  state[layout.PRES] = cellValue(grid.pressure, i);
  state[layout.TEMP] = cellValue(grid.temperature, i);
  const size_t nb = static_cast<size_t>(grid.nb > 0 ? grid.nb : 0);
  for (int j = 0; j < layout.nc; ++j) state[layout.ZC + j] = cellValue(grid.composition, j * nb + i);
}

void Fluid::setInitialState(ADScalar* state, CellFlashState* flashState, int cell, int* status) {
  const int nc = layout.nc, np = layout.np;
  for (int p = 0; p < np; ++p)
    for (int j = 0; j < nc; ++j) state[layout.xcp(p, j)] = state[layout.ZC + j];
  if (flashState)
    initialKValues(state[layout.PRES].val, state[layout.TEMP].val, flashState->storedPressure,
                   flashState->kValues.data(), 0);
  *status = -999;
  double work = 0.0;
  computePhaseState(state, flashState, cell, status, &work);
  std::vector<int>& phases = phaseScratch;
  phasesOfStatus(*status, np, phases);
  if (phases.size() < 2) return;
  if (flashCell(state, flashState, cell, &work)) {
    *status = statusFromPhaseFractionsAD(&state[layout.NU], np);
    return;
  }
  // A failed flash: the fluids that own a flash take its single-phase label
  // at (P, T, z). A flash without critical data has none (-1, never a
  // status): two phases then take the label of the fluid's own component
  // data. The black oil has neither and keeps the phase-state result.
  const double P = state[layout.PRES].val, T = state[layout.TEMP].val;
  int label = flash ? flash->labelSinglePhase(P, T, &state[layout.ZC]) : -1;
  if (label < 0 && np == 2 && getEos()) label = labelByPseudoCriticalTemperature(*getEos(), T, &state[layout.ZC]);
  if (label >= 0) *status = label;
}


void Fluid::viscosityAt(double P, double T, const std::vector<double>& x, const std::vector<double>& extra, int phase,
                        double* out) {
  models[viscosityMap[phase]]->viscosityAt(P, T, x, extra, phase, out);
}

void Fluid::viscosityOf(const ADScalar* state, int phase, double* out) {
  models[viscosityMap[phase]]->viscosityOf(state, phase, out);
}

void Fluid::viscosity(const ADScalar* state, int phase, ADScalar* out) {
  models[viscosityMap[phase]]->viscosity(state, phase, out);
}

void Fluid::densityAt(double P, double T, const std::vector<double>& x, int phase, double* out) {
  models[densityMap[phase]]->densityAt(P, T, x, phase, out);
}

void Fluid::density(ADScalar* state, int phase, ADScalar* fugacities, const std::vector<int>* columns) {
  models[densityMap[phase]]->density(state, phase, fugacities, columns);
}

void Fluid::massDensity(ADScalar* state, int phase) { models[densityMap[phase]]->massDensity(state, phase); }

void Fluid::molarDensityOf(const ADScalar* state, int phase, double* out) {
  models[densityMap[phase]]->molarDensity(state, phase, out);
}

int Fluid::phaseFugacity(const ADScalar* x, const ADScalar* P, const ADScalar* T, int phase, ADScalar* out,
                         const std::vector<int>* columns) {
  return models[fugacityMap[phase]]->fugacity(x, P, T, phase, out, columns);
}

int Fluid::phaseFugacityValues(const ADScalar* x, const ADScalar* P, const ADScalar* T, int phase, ADScalar* out) {
  return models[fugacityMap[phase]]->fugacityValues(x, P, T, phase, out);
}

void Fluid::densityCoefficients(std::vector<double>& coefficients, int phase) {
  models[densityMap[phase]]->densityCoefficients(coefficients, phase);
}

void Fluid::enthalpyCoefficients(std::vector<double>& coefficients, int phase) {
  models[densityMap[phase]]->enthalpyCoefficients(coefficients, phase);
}

void Fluid::enthalpy(ADScalar* state, int phase, const std::vector<int>* columns) {
  models[enthalpyMap[phase]]->enthalpy(state, phase, columns);
}

void Fluid::steamProperties(ADScalar* state, ADScalar* r0, ADScalar* r1, ADScalar* r2, ADScalar* r3, ADScalar* r4,
                            ADScalar* r5, ADScalar* r6, int type) {
  if (steamModel < 0) return;  // a fluid without steam model (black oil) has no steam properties
  models[steamModel]->steamProperties(state, r0, r1, r2, r3, r4, r5, r6, type);
}

int Fluid::computeMobilities(ADScalar* state, const std::vector<int>& phases) {
  return mobilities(state, phases, nullptr);
}

int Fluid::computeMobilitiesWithTotal(ADScalar* state, const std::vector<int>& phases, ADScalar* total) {
  *total = 0.0;
  return mobilities(state, phases, total);
}

int Fluid::mobilities(ADScalar* state, const std::vector<int>& phases, ADScalar* total) {
  const PropertyLayout& L = layout;
  saturationFunctions->evaluate(&state[L.SAT], &state[L.MOBILITY], &state[L.PC]);
  // A phase the cell does not hold has no mobility. Its relative
  // permeability need not be 0: below the critical water saturation the
  // three-phase oil takes the gas-oil table's value at the gas saturation,
  // oil or none. A producer's inflow counts every phase's mobility, and drew
  // that absent oil (with the last composition the cell's oil had) from a
  // steam cell whose condensate dipped below its critical saturation.
  unsigned listed = 0;
  for (int p : phases) listed |= 1u << p;
  for (int p = 0; p < L.np; ++p)
    if (!(listed >> p & 1u)) state[L.MOBILITY + p] = 0.0;
  for (int p : phases) {
    // Formed in its slot: no viscosity reads it, and no copy follows.
    ADScalar& mu = state[L.VISCOSITY + p];
    viscosity(state, p, &mu);
    ADScalar& mobility = state[L.MOBILITY + p];
    // mobility / mu without a staged merge.
    const double inv = 1.0 / mu.val, kr = mobility.val;
    mobility.derivs.combineInPlace(inv, -inv * kr * inv, mu.derivs);
    mobility.val = kr * inv;
    if (total) *total += mu * state[L.SAT + p];
  }
  if (jfuncScaling)
    for (int p = 0; p < L.np; ++p) state[L.PC + p] *= state[L.PC_COEF + p].val;
  return 0;
}
