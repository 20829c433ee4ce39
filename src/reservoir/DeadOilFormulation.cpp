/*
 * Forms the cell and connection terms of a water and oil system, either as one coupled pair of
 * balances or as two one-row halves solved in turn. The constructor fixes which balances are
 * written, and accumulation, fluxes and well sources all follow that choice. In a cell the
 * saturations are closed first, then densities and totals are formed, and the resulting moles
 * enter the accumulation. The flow half leaves the saturations alone; the transport half splits
 * the total velocities handed over by takeVelocities, so that call belongs between a flow step and
 * the transport assembly.
 */
#include "reservoir/DeadOilFormulation.h"

#include <cmath>
#include <iostream>
#include <type_traits>

#include "core/ADUtils.h"
#include "reservoir/LocalAD.h"
#include "fluid/Fluid.h"
#include "fluid/PhaseSaturations.h"
#include "input/GlobalData.h"
#include "reservoir/GravityDensity.h"
#include "reservoir/ReservoirModule.h"
#include "model/PropertyLayout.h"
#include "model/StatusSet.h"
#include "reservoir/NewtonUpdateLimits.h"

namespace {
// Given to one phase when the other is raised to the floor, so neither saturation is left at
// exactly one.
constexpr double kSaturationCeiling = 0.9999999999;
}  // namespace

DeadOilFormulation::DeadOilFormulation() : DeadOilFormulation(Rows{true, true}) {}

// The row count is one per admissible component and phase pair, plus one for energy in thermal
// runs: isothermal dead oil has two pairs, hence two rows. The counts go into the shared property
// layout, so constructing a formulation changes what other readers of the layout see, and
// captureCounts has to follow the last change to them.
DeadOilFormulation::DeadOilFormulation(Rows rows) : rows_(rows) {
  buildStatuses();
  initPhaseMasks();
  name = "DeadOilFormulation";
  PropertyLayout& L = propertyLayout();
  const StatusSet& set = getGlobalData().statusSet;
  int n = thermal ? 1 : 0;
  for (int c = 0; c < L.nc; ++c)
    for (int p = 0; p < L.np; ++p)
      if (set.admits(c, p)) ++n;
  L.cellRowCount = n;
  // The halves keep one balance each.
  if (!(rows_.total && rows_.water)) L.cellRowCount = L.conservationRowCount = 1;
  captureCounts();
}

// Phase 1 follows from phase 0, derivatives included. The limits then replace values only and
// leave the derivatives, so a cell at a limit still responds to its saturation unknown in the
// Jacobian. For example, s0 = 1.02 gives s1 = -0.02, and the second branch sets s1 to the floor
// and s0 to the ceiling.
void DeadOilFormulation::saturationClosure(ADScalar* row) const {
  const PropertyLayout& L = propertyLayout();
  ADScalar& s0 = row[L.SAT];
  ADScalar& s1 = row[L.SAT + 1];
  s1 = 1.0 - s0;
  if (s0.val < kSaturationFloor) {
    s0.val = kSaturationFloor;
    s1.val = kSaturationCeiling;
  } else if (s1.val < kSaturationFloor) {
    s1.val = kSaturationFloor;
    s0.val = kSaturationCeiling;
  }
}

void DeadOilFormulation::computeSecondaryVariables(ADScalar* row, int) { saturationClosure(row); }

// There is no flash: the status stays as passed in, and the zero adds nothing to the iteration
// count summed by applyNewtonUpdate.
double DeadOilFormulation::defineStatus(ADScalar*, CellFlashState&, int, int&, Fluid&) { return 0.0; }

// Densities are written as plain values here; computeCellProperties supplies them with
// derivatives.
void DeadOilFormulation::setVariablesFromFlash(ADScalar* row, CellFlashState&, int, int& status, Fluid& fluid) {
  const PropertyLayout& L = propertyLayout();
  computeSecondaryVariables(row, status);
  for (int p : catalogPhases(status)) fluid.molarDensityOf(row, p, &row[L.DENSITY + p].val);
}

namespace {
// The block of derivatives that every entry of a cell's row depends on when
// they all depend on one block at most (a sequential half's cell: its one
// unknown), or -1.
int64_t singleBlock(const ADScalar* row, const int* slots, int n) {
  int64_t block = -1;
  for (int k = 0; k < n; ++k) {
    const DerivList& d = row[slots[k]].derivs;
    // Constants fit any block, so they do not decide the result.
    if (d.empty()) continue;
    if (d.size() > 1 || (block >= 0 && d.begin->block != block)) return -1;
    block = d.begin->block;
  }
  // Still -1 when every entry is constant, which sends such a cell to the sparse path as well.
  return block;
}

void setBlock(ADScalar& x, const LocalAD<4>& v, int64_t block) {
  x.val = v.val;
  x.derivs.resizeDiscard(1);
  DerivEntry& e = x.derivs.begin[0];
  e.block = block;
  for (int s = 0; s < 4; ++s) e.d[s] = v.d[s];
}
}  // namespace

// Total density, overall composition and moles of a cell whose entries all
// depend on one block of unknowns, in dense values over that block: the
// same sums as the sparse path, without its merges. False where the cell's
// entries do not fit.
bool DeadOilFormulation::denseCellTotals(ADScalar* row, const std::vector<int>& P) const {
  const PropertyLayout& L = propertyLayout();
  if (L.np != 2 || L.nc != 2) return false;
  const int slots[] = {L.SAT,          L.SAT + 1,      L.DENSITY,      L.DENSITY + 1, L.xcp(0, 0),
                       L.xcp(0, 1),    L.xcp(1, 0),    L.xcp(1, 1),    L.PV};
  const int64_t block = singleBlock(row, slots, 9);
  // Both refusals come before the first write, so the caller can carry on with the sparse sums on
  // an untouched row.
  if (block < 0) return false;
  // A block covers four consecutive unknowns: block 5 holds unknowns 20 to 23.
  const int64_t first = 4 * block;
  LocalAD<4> S[2], D[2], X[2][2], PV;
  for (int p = 0; p < 2; ++p) {
    localOf<4>(row[L.SAT + p], first, S[p]);
    localOf<4>(row[L.DENSITY + p], first, D[p]);
    for (int c = 0; c < 2; ++c) localOf<4>(row[L.xcp(p, c)], first, X[p][c]);
  }
  localOf<4>(row[L.PV], first, PV);
  LocalAD<4> total = 0.0;
  // With saturations 0.3 and 0.7 and molar densities 50 and 10, the total is 15 + 7 = 22, and
  // water holding only component 0 gives z0 = 15 / 22, about 0.68.
  for (int p : P) total += D[p] * S[p];
  setBlock(row[L.DENSITY_TOT], total, block);
  for (int c = 0; c < 2; ++c) {
    LocalAD<4> z = 0.0;
    // The factors are grouped as in the sparse loop; another grouping could round differently and
    // make the two paths disagree in the last bits.
    for (int p : P) z += S[p] * (D[p] * X[p][c]);
    if (total.val != 0.0) z = z / total;
    setBlock(row[L.ZC + c], z, block);
  }
  for (int c = 0; c < 2; ++c) {
    LocalAD<4> m = 0.0;
    for (int p = 0; p < 2; ++p) m += D[p] * S[p] * X[p][c];
    setBlock(row[L.COMP_MOLES + c], m * PV, block);
  }
  return true;
}

// Densities with their derivatives, the mass densities among them: the
// gravity part of the flux reads those.
void DeadOilFormulation::computeCellProperties(ADScalar* row, int, double, int status, Fluid& fluid) {
  // The pore volume must already be in the row, since the component moles are multiplied by it;
  // updateCellProperties sets it just before this call.
  const PropertyLayout& L = propertyLayout();
  computeSecondaryVariables(row, status);
  fluid.computeEosCoefficientsAD(&row[L.PRES], &row[L.TEMP]);
  const std::vector<int>& P = catalogPhases(status);
  for (int p : P) fluid.density(row, p, nullptr, nullptr);
  // Only the halves try the dense sums, as their cells have a single unknown. On success all
  // totals are written and nothing remains to be done.
  if (!(rows_.total && rows_.water) && denseCellTotals(row, P)) return;
  ADScalar& total = row[L.DENSITY_TOT];
  total = 0.0;
  for (int p : P) total += row[L.DENSITY + p] * row[L.SAT + p];
  for (int c = 0; c < L.nc; ++c) {
    ADScalar& z = row[L.ZC + c];
    z = 0.0;
    for (int p : P) z += row[L.SAT + p] * (row[L.DENSITY + p] * row[L.xcp(p, c)]);
    // No fluid in the cell: no composition to divide out.
    if (total.val != 0.0) z = z / total;
  }
  for (int c = 0; c < L.nc; ++c) {
    ADScalar& m = row[L.COMP_MOLES + c];
    m = 0.0;
    for (int p = 0; p < L.np; ++p) m += row[L.DENSITY + p] * row[L.SAT + p] * row[L.xcp(p, c)];
    m = m * row[L.PV];
  }
}

void DeadOilFormulation::initializeCell(ADScalar* row, CellFlashState& flashState, int cell, int& status,
                                        Fluid& fluid) {
  const PropertyLayout& L = propertyLayout();
  // This call may set the status, so the phase list is looked up only afterwards.
  fluid.setInitialState(row, &flashState, cell, &status);
  const std::vector<int>& P = catalogPhases(status);
  for (int p : P) fluid.molarDensityOf(row, p, &row[L.DENSITY + p].val);
  // Takes the densities written just above, so the two lines cannot be swapped. The closure inside
  // setVariablesFromFlash then makes the saturations consistent, except in the flow half, where it
  // does nothing.
  computeSaturationsAD(&row[L.NU], &row[L.DENSITY], &row[L.SAT], P);
  setVariablesFromFlash(row, flashState, cell, status, fluid);
}

// Saturations are limited absolutely and relatively with the step factor, compositions only
// absolutely and without it. The closure runs last because limiting can leave the saturations out
// of step with each other.
void DeadOilFormulation::chopNewtonUpdate(ADScalar* newRow, const ADScalar* oldRow, int status) {
  const PropertyLayout& L = propertyLayout();
  chopSaturationChange(&newRow[L.SAT], &oldRow[L.SAT], L.np, kChopAbsolute, kChopRelative, stepFactor);
  for (int p = 0; p < L.np; ++p)
    chopSaturationChange(&newRow[L.xcp(p, 0)], &oldRow[L.xcp(p, 0)], L.nc, kChopComposition, 0.0, 1.0);
  computeSecondaryVariables(newRow, status);
}

// Returns -1 for a non-finite value or a negative pressure or temperature, upon which
// applyNewtonUpdate keeps the cell's old row; a pressure of exactly zero passes. Otherwise the row
// itself is altered: saturations and each phase's fractions are clamped and rescaled, and these
// adjusted values are the ones stored.
int DeadOilFormulation::checkVariables(ADScalar* row) {
  const PropertyLayout& L = propertyLayout();
  for (int i = 0; i < L.totalWorking; ++i) {
    if (std::isfinite(row[i].val)) continue;
    std::cout << "vars[" << i << "] = " << row[i].val << "\n";
    return -1;
  }
  for (int k : {L.PRES, L.TEMP})
    if (!std::isfinite(row[k].val) || row[k].val < 0.0) return -1;
  clampAndRescale(kClampLow, kClampHigh, 0.0, 1.0, &row[L.SAT], static_cast<size_t>(L.np));
  for (int p = 0; p < L.np; ++p)
    clampAndRescale(kClampLow, kClampHigh, 0.0, 1.0, &row[L.xcp(p, 0)], static_cast<size_t>(L.nc));
  return 0;
}

void DeadOilFormulation::assembleLocalConstraints(ADScalar* rows, const ADScalar*, int, double*, int,
                                                  const double*) {
  for (int k = conservationRows; k < cellRows; ++k) rows[k] = 0.0;
}

// Numbers the unknowns of each status in order. For two phases without energy, the full pair gets
// PRES = 0 and phase 0's SAT = 1, the flow half PRES = 0, and the transport half SAT = 0.
void DeadOilFormulation::fillTable(std::vector<int>& table, bool pressure, bool saturations) const {
  const PropertyLayout& L = propertyLayout();
  const StatusSet& set = getGlobalData().statusSet;
  forEachAllowedStatusRow(table, [&](int, const std::vector<int>& P, int* row) {
    int next = 0;
    if (pressure) row[L.PRES] = next++;
    if (thermal) row[L.TEMP] = next++;
    if (!saturations) return;
    // The last phase's saturation is no unknown, because the closure derives it. Writing i + 1 <
    // size also keeps an empty phase list from wrapping around.
    for (size_t i = 0; i + 1 < P.size(); ++i) row[L.SAT + P[i]] = next++;
    for (int p : P)
      for (int c = set.firstComponentOfPhase[p] + 1; c < L.nc; ++c)
        if (set.admits(c, p)) row[L.xcp(p, c)] = next++;
  });
}

void DeadOilFormulation::fillStatusTable(std::vector<int>& table) { fillTable(table, true, true); }

// Each row is old content minus new, with derivatives from the new content alone. If component 0
// started at 1500 with 2 carried over and now holds 1490, its row is 12 and its scale 1490. It is
// row 1 in the full pair but row 0 in the transport half, hence the running index.
void DeadOilFormulation::computeAccumulation(ADScalar* rows, double* scales, const ADScalar* row,
                                             const double* oldRow) {
  const PropertyLayout& L = propertyLayout();
  const int M = L.COMP_MOLES;
  // The step starts from its content and what the last step left owing.
  const double start[2] = {oldRow[M] + oldRow[L.CARRIED], oldRow[M + 1] + oldRow[L.CARRIED + 1]};
  int k = 0;
  if (rows_.total) {
    const double w0 = balanceWeight(0), w1 = balanceWeight(1);
    rows[k] = (w0 * start[0] + w1 * start[1]) - (w0 * row[M] + w1 * row[M + 1]);
    scales[k++] = w0 * row[M].val + w1 * row[M + 1].val;
  }
  if (rows_.water) {
    rows[k] = start[0] - row[M];
    scales[k] = row[M].val;
  }
}

void DeadOilFormulation::computeAdvectiveFlux(ReservoirModule& module, ADScalar* flux, int connection, double dt,
                                              ADScalar*, double*) {
  const ADScalar& G = module.connectionGravity[connection];
  // The local form needs a gravity term without derivatives, since only its value is passed on.
  // Otherwise the sparse form runs, with potential_ and phaseFlux_ as scratch shared by all calls
  // on this object.
  const bool local = G.isConstant() && faces_.with(module, connection, [&](auto& face) {
    using V = typename std::decay_t<decltype(face)>::Value;
    V f[2], potential, phaseFlux;
    phaseFluxes(face, G.val, dt, f, potential, phaseFlux);
    for (int k = 0; k < conservationRows; ++k) face.write(flux[k], f[k]);
  });
  if (!local)
    phaseFluxes(SplitSparseFace{module, (*module.connections)[connection]}, G, dt, flux, potential_, phaseFlux_);
}

// The row order must match computeAccumulation. As the rows hold old minus new content,
// subtracting rates times dt means a positive rate takes moles out of the cell.
void DeadOilFormulation::addPerforationSources(ADScalar* cellRows, const ADScalar* rates, int, double dt) {
  int k = 0;
  if (rows_.total) cellRows[k++] -= (balanceWeight(0) * rates[0] + balanceWeight(1) * rates[1]) * dt;
  if (rows_.water) cellRows[k] -= rates[0] * dt;
}

DeadOilFormulationFlow::DeadOilFormulationFlow() : DeadOilFormulation(Rows{true, false}) {
  name = "DeadOilFormulationFlow";
}

// The saturations stay as the transport step left them.
void DeadOilFormulationFlow::computeSecondaryVariables(ADScalar*, int) {}

void DeadOilFormulationFlow::fillStatusTable(std::vector<int>& table) { fillTable(table, true, false); }

int DeadOilFormulationFlow::getSequentialUnknown() { return propertyLayout().PRES; }

DeadOilFormulationTransport::DeadOilFormulationTransport() : DeadOilFormulation(Rows{false, true}) {
  name = "DeadOilFormulationTransport";
}

void DeadOilFormulationTransport::fillStatusTable(std::vector<int>& table) { fillTable(table, false, true); }

int DeadOilFormulationTransport::getSequentialUnknown() { return propertyLayout().SAT; }

// Stores one velocity per connection index. Until this has run the vector is empty and the
// transport half uses the pressure-driven flux of the base class.
void DeadOilFormulationTransport::takeVelocities(ReservoirModule& flowModule, const NonlinearFormulation& flow) {
  totalVelocities(flowModule, flow, values_, velocities);
}

bool DeadOilFormulationTransport::componentFluxValues(ReservoirModule& module, int connection, double dt,
                                                      double* out) {
  // Without a velocity there is nothing to split; balanceRemainders then gives up on the whole
  // balance.
  if (static_cast<size_t>(connection) >= velocities.size()) return false;
  const std::vector<ConnectionFluxStencil>& list = *module.connections;
  splitComponentValues(values_, SplitValueFace{module, list[static_cast<size_t>(connection)]},
                       module.connectionGravity[connection].val, velocities[connection], dt, *this, out);
  return true;
}

// The total velocity stays as the flow step left it: what the saturations
// change is only how it splits. Holding the pressure instead would let the
// total flux follow the new mobilities, and the next pressure step would
// undo part of every saturation step.
void DeadOilFormulationTransport::computeAdvectiveFlux(ReservoirModule& module, ADScalar* flux, int connection,
                                                       double dt, ADScalar* rows, double* scales) {
  if (static_cast<size_t>(connection) >= velocities.size())
    return DeadOilFormulation::computeAdvectiveFlux(module, flux, connection, dt, rows, scales);
  const ADScalar& G = module.connectionGravity[connection];
  const double u = velocities[connection];
  const bool local = G.isConstant() && faces_.with(module, connection, [&](auto& face) {
    using V = typename std::decay_t<decltype(face)>::Value;
    // One split object per face value type persists between calls, and waterShare gathers it
    // afresh for each connection, so calls must not overlap.
    static PhaseSplitOf<V> split;
    V out;
    waterShare(split, face, G.val, u, dt, out);
    face.write(flux[0], out);
  });
  // Only flux[0] is written, the transport half having the single balance of component 0.
  if (!local) waterShare(split_, SplitSparseFace{module, (*module.connections)[connection]}, G, u, dt, flux[0]);
}
