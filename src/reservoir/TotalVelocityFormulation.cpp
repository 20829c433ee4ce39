#include "reservoir/TotalVelocityFormulation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "input/GlobalData.h"
#include "reservoir/ReservoirModule.h"
#include "model/PropertyLayout.h"
#include "model/UnknownSet.h"

namespace {
// Row of component c among the cell's rows.
int rowOf(int c) {
  const std::vector<int>& order = getGlobalData().statusSet.componentOrder;
  return static_cast<size_t>(c) < order.size() ? order[c] : c;
}
}  // namespace

NaturalVariableFormulationTotalVelocity::NaturalVariableFormulationTotalVelocity() {
  name = "NaturalVariableFormulationTotalVelocity";
}

ADScalar& NaturalVariableFormulationTotalVelocity::velocity(ReservoirModule& module, int connection) {
  UnknownBlock& links = module.unknowns->blocks[1];
  return links.values[static_cast<size_t>(connection) * links.width];
}

template <class Velocity>
void NaturalVariableFormulationTotalVelocity::addPhaseFluxes(ReservoirModule& module, int connection, const Velocity& u,
                                                             double dt, bool molar, int firstComponent,
                                                             ADScalar* flux, const double* upShift) {
  const PropertyLayout& L = propertyLayout();
  const ADScalar& G = module.connectionGravity[connection];
  // A velocity given as a number: the cells' own unknowns are all the flux
  // depends on, and the dense values serve.
  if constexpr (std::is_same_v<Velocity, double>) {
    const int n = L.conservationRowCount;
    if (G.isConstant() && n <= std::min(L.nc, 16) && faces_.with(module, connection, [&](auto& face) {
          using V = typename std::decay_t<decltype(face)>::Value;
          static PhaseSplitOf<V> split;
          static V f[16];
          phaseShareFluxes(split, face, G.val, u, dt, molar, firstComponent, f, *this, upShift);
          for (int k = 0; k < n; ++k) face.write(flux[k], f[k]);
        }))
      return;
  } else {
    // The velocity an unknown: every entry is linear in it, so the dense
    // values at its value serve, with its own derivative added by each
    // entry's slope. The connection's row takes the split's sum.
    const int n = L.conservationRowCount;
    if (G.isConstant() && n <= std::min(L.nc, 16) && faces_.with(
            module, connection,
            [&](auto& face) {
              using V = typename std::decay_t<decltype(face)>::Value;
              static PhaseSplitOf<V> split;
              static V f[16];
              double slope[16];
              phaseShareFluxes(split, face, G.val, u.val, dt, molar, firstComponent, f, *this, upShift);
              phaseShareSlopes(split, face, dt, molar, firstComponent, slope);
              for (int k = 0; k < n; ++k) {
                face.write(flux[k], f[k]);
                if (slope[k] != 0.0) flux[k].derivs.addScaled(slope[k], u.derivs);
              }
              face.write(split_.sum, split.sum);
            },
            true))
      return;
  }
  phaseShareFluxes(split_, SplitSparseFace{module, (*module.connections)[connection]}, G, u, dt, molar,
                   firstComponent, flux, *this, upShift);
}

void NaturalVariableFormulationTotalVelocity::writeConnectionRow(ReservoirModule& module, int connection,
                                                                 ADScalar* rows, double* scales, double scale) const {
  const size_t at = static_cast<size_t>(module.blockCount) * propertyLayout().cellRowCount + connection;
  rows[at] = velocity(module, connection) - split_.sum;
  scales[at] = scale;
}

void NaturalVariableFormulationTotalVelocity::gatherTotal(ReservoirModule& module, int connection) {
  const ADScalar& G = module.connectionGravity[connection];
  const bool local = G.isConstant() && faces_.with(module, connection, [&](auto& face) {
    using V = typename std::decay_t<decltype(face)>::Value;
    static PhaseSplitOf<V> split;
    split.gather(face, G.val, true, *this);
    face.write(split_.sum, split.sum);
  });
  if (!local) split_.gather(SplitSparseFace{module, (*module.connections)[connection]}, G, true, *this);
}

// A starting guess only: the value, and the unknown keeps its own derivative.
void NaturalVariableFormulationTotalVelocity::computeConnectionPressureDrop(ReservoirModule& module, int connection) {
  const int P = propertyLayout().PRES;
  const ConnectionFluxStencil& st = (*module.connections)[connection];
  velocity(module, connection).val = module.cellRow(st.indices[0])[P].val - module.cellRow(st.indices[1])[P].val;
}

void NaturalVariableFormulationTotalVelocity::computeAdvectiveFlux(ReservoirModule& module, ADScalar* flux,
                                                                   int connection, double dt, ADScalar* rows,
                                                                   double* scales) {
  addPhaseFluxes(module, connection, velocity(module, connection), dt, false, 0, flux);
  const ConnectionFluxStencil& st = (*module.connections)[connection];
  writeConnectionRow(module, connection, rows, scales, module.cellRow(st.indices[0])[propertyLayout().PRES].val);
}

TotalVelocityFormulationFT::TotalVelocityFormulationFT() { name = "TotalVelocityFormulationFT"; }

double TotalVelocityFormulationFT::connectionScale(const ReservoirModule& module, const ConnectionFluxStencil& st) const {
  const PropertyLayout& L = propertyLayout();
  const ADScalar* A = module.cellRow(st.indices[0]);
  return balanceWeight(0) * A[L.DENSITY].val * A[L.PRES].val;
}

void TotalVelocityFormulationFT::computeConnectionPressureDrop(ReservoirModule& module, int connection) {
  const PropertyLayout& L = propertyLayout();
  const ConnectionFluxStencil& st = (*module.connections)[connection];
  const ADScalar* A = module.cellRow(st.indices[0]);
  velocity(module, connection).val = A[L.DENSITY].val * (A[L.PRES].val - module.cellRow(st.indices[1])[L.PRES].val);
}

void TotalVelocityFormulationFT::computeAccumulation(ADScalar* rows, double* scales, const ADScalar* row,
                                                     const double* oldRow) {
  const PropertyLayout& L = propertyLayout();
  const int M = L.COMP_MOLES, O = L.CARRIED, total = rowOf(0);
  rows[total] = (oldRow[M] + oldRow[O]) - row[M];
  scales[total] = row[M].val;
  for (int c = 1; c < L.nc; ++c) {
    const int r = rowOf(c);
    rows[r] = (oldRow[M + c] + oldRow[O + c]) - row[M + c];
    scales[r] = row[M + c].val;
    rows[total] += rows[r];
    scales[total] += row[M + c].val;
  }
  if (!thermal) return;
  rows[L.nc] = oldRow[L.ENERGY_TOT] - row[L.ENERGY_TOT];
  scales[L.nc] = row[L.ENERGY_TOT].val;
}

void TotalVelocityFormulationFT::computeAdvectiveFlux(ReservoirModule& module, ADScalar* flux, int connection,
                                                      double dt, ADScalar* rows, double* scales) {
  const ADScalar& u = velocity(module, connection);
  addPhaseFluxes(module, connection, u, dt, true, 1, flux);
  flux[0] = dt * u;
  writeConnectionRow(module, connection, rows, scales, connectionScale(module, (*module.connections)[connection]));
}

void TotalVelocityFormulationFT::addPerforationSources(ADScalar* cellRows, const ADScalar* rates, int rateCount,
                                                       double dt) {
  const int nc = propertyLayout().nc;
  for (int c = 0; c < rateCount; ++c) {
    cellRows[rowOf(c)] -= rates[c] * dt;
    if (c > 0 && c < nc) cellRows[rowOf(0)] -= rates[c] * dt;
  }
}

namespace {
// A sequential half keeps rows rows per cell, all of them balances.
void keepRows(NonlinearFormulation& f, int rows) {
  PropertyLayout& L = propertyLayout();
  L.conservationRowCount = L.cellRowCount = rows;
  f.captureCounts();
}
}  // namespace

TotalVelocityFormulationFlow::TotalVelocityFormulationFlow() {
  name = "TotalVelocityFormulationFlow";
  keepRows(*this, 1);
}

void TotalVelocityFormulationFlow::fillStatusTable(std::vector<int>& table) {
  const int P = propertyLayout().PRES;
  forEachAllowedStatusRow(table, [P](int, const std::vector<int>&, int* row) { row[P] = 0; });
}

void TotalVelocityFormulationFlow::computeAccumulation(ADScalar* rows, double* scales, const ADScalar* row,
                                                       const double* oldRow) {
  const PropertyLayout& L = propertyLayout();
  const int M = L.COMP_MOLES, O = L.CARRIED, r = rowOf(0);
  rows[r] = balanceWeight(0) * ((oldRow[M] + oldRow[O]) - row[M]);
  scales[r] = balanceWeight(0) * row[M].val;
  for (int c = 1; c < L.nc; ++c) {
    rows[r] += balanceWeight(c) * ((oldRow[M + c] + oldRow[O + c]) - row[M + c]);
    scales[r] += balanceWeight(c) * row[M + c].val;
  }
}

// Only the total: the phases' split is the transport's.
void TotalVelocityFormulationFlow::computeAdvectiveFlux(ReservoirModule& module, ADScalar* flux, int connection,
                                                        double dt, ADScalar*, double*) {
  gatherTotal(module, connection);
  flux[0] = dt * split_.sum;
  dt_ = dt;
  const ConnectionFluxStencil& st = (*module.connections)[connection];
  const int P = propertyLayout().PRES;
  if (st.cellCount != 2) {
    keepLinear(connection, 0.0, std::nan(""), 0.0, 0.0, 0.0);
    return;
  }
  // The pressure is each cell's only unknown here.
  const UnknownBlock& cells = module.unknowns->blocks[0];
  const int a = st.indices[0], b = st.indices[1];
  keepLinear(connection, split_.sum.val, split_.sum.derivative(static_cast<int64_t>(cells.firstUnknown[a])),
             split_.sum.derivative(static_cast<int64_t>(cells.firstUnknown[b])), module.cellRow(a)[P].val,
             module.cellRow(b)[P].val);
}

void TotalVelocityFormulationFlow::startConnectionFluxes(const ReservoirModule& module) {
  NaturalVariableFormulationTotalVelocity::startConnectionFluxes(module);
  linear_.resize(module.connections ? module.connections->size() : 0);
}

void TotalVelocityFormulationFlow::followNewtonUpdate(const ReservoirModule& module) {
  const std::vector<ConnectionFluxStencil>& list = *module.connections;
  if (linear_.size() != list.size()) return;
  velocities_.resize(list.size());
  const int P = propertyLayout().PRES;
  // Each connection reads one number of two rows far apart: those of the
  // connection a few ahead are requested.
  constexpr size_t kAhead = 8;
  for (size_t c = 0; c < list.size(); ++c) {
    if (c + kAhead < list.size()) {
      const ConnectionFluxStencil& next = list[c + kAhead];
      for (int side = 0; side < 2 && side < next.cellCount; ++side)
        __builtin_prefetch(&module.cellRow(next.indices[side])[P]);
    }
    const Linear& x = linear_[c];
    if (std::isnan(x.first)) {
      values_.gather(SplitValueFace{module, list[c]}, module.connectionGravity[c].val, true, *this);
      velocities_[c] = values_.sum;
      continue;
    }
    const ConnectionFluxStencil& st = list[c];
    velocities_[c] = x.sum + x.first * (module.cellRow(st.indices[0])[P].val - x.p0) +
                     x.second * (module.cellRow(st.indices[1])[P].val - x.p1);
  }
}

bool TotalVelocityFormulationFlow::carriedFluxChecks(const ReservoirModule& module, std::vector<double>& shift,
                                                     double& gap, int& gapCell) {
  const std::vector<ConnectionFluxStencil>& list = *module.connections;
  if (velocities_.size() != list.size() || linear_.size() != list.size()) return false;
  const PropertyLayout& L = propertyLayout();
  const std::vector<int>& order = getGlobalData().statusSet.componentOrder;
  const int r = order.empty() ? 0 : order[0];
  const size_t E = static_cast<size_t>(L.cellRowCount);
  shift.assign(static_cast<size_t>(module.blockCount) * E, 0.0);
  gap = 0.0;
  gapCell = 0;
  // The scale reads two numbers of the first cell's row, the rows a page
  // apart: those of the connection a few ahead are requested.
  constexpr size_t kAhead = 8;
  for (size_t c = 0; c < list.size(); ++c) {
    if (c + kAhead < list.size() && list[c + kAhead].cellCount > 0) {
      const ADScalar* ahead = module.cellRow(list[c + kAhead].indices[0]);
      __builtin_prefetch(&ahead[L.PRES]);
      __builtin_prefetch(&ahead[L.DENSITY]);
    }
    const Linear& x = linear_[c];
    if (std::isnan(x.first)) continue;
    const ConnectionFluxStencil& st = list[c];
    // The assembly added dt x sum to the first cell and took it from the
    // second; the check takes the carried velocity instead.
    const double d = velocities_[c] - x.sum;
    shift[static_cast<size_t>(st.indices[0]) * E + r] += dt_ * d;
    shift[static_cast<size_t>(st.indices[1]) * E + r] -= dt_ * d;
    const double s = std::fabs(connectionScale(module, st));
    if (s > 0.0 && std::fabs(d) / s > gap) {
      gap = std::fabs(d) / s;
      gapCell = st.indices[0];
    }
  }
  return true;
}

const std::vector<double>& TotalVelocityFormulationFlow::handedVelocities(const ReservoirModule& module) {
  if (module.connections && velocities_.size() != module.connections->size())
    totalVelocities(module, *this, values_, velocities_);
  return velocities_;
}

void TotalVelocityFormulationFlow::addPerforationSources(ADScalar* cellRows, const ADScalar* rates, int rateCount,
                                                         double dt) {
  const int n = std::min(rateCount, propertyLayout().nc);
  for (int c = 0; c < n; ++c) cellRows[rowOf(0)] -= balanceWeight(c) * rates[c] * dt;
}

// Every component's balance, so that each is conserved whatever the outer
// tolerance: the pressure stays an unknown, which with the velocities fixed
// each cell's compressibility and wells alone hold (a local correction of
// the flow step's pressure to the saturations found here).
TotalVelocityFormulationTransport::TotalVelocityFormulationTransport() {
  name = "TotalVelocityFormulationTransport";
  keepRows(*this, propertyLayout().nc);
}

void TotalVelocityFormulationTransport::fillStatusTable(std::vector<int>& table) {
  const int S = propertyLayout().SAT, P = propertyLayout().PRES;
  forEachAllowedStatusRow(table, [S, P](int, const std::vector<int>& phases, int* row) {
    row[P] = 0;
    for (size_t i = 0; i + 1 < phases.size(); ++i) row[S + phases[i]] = static_cast<int>(i + 1);
  });
}

void TotalVelocityFormulationTransport::computeAccumulation(ADScalar* rows, double* scales, const ADScalar* row,
                                                            const double* oldRow) {
  const PropertyLayout& L = propertyLayout();
  for (int c = 0; c < L.nc; ++c) {
    const int k = L.COMP_MOLES + c, r = rowOf(c);
    rows[r] = (oldRow[k] + oldRow[L.CARRIED + c]) - row[k];
    scales[r] = row[k].val;
  }
  // With rock and fluids incompressible no balance holds the pressure (the
  // flow step's velocities fix what the cell may hold): a derivative of a
  // billionth of the cell's moles per bar, with no value, keeps the system
  // regular and the balances as they are.
  const int r = rowOf(0);
  rows[r] += (-1e-9 * std::fabs(scales[r])) * (row[L.PRES] - row[L.PRES].val);
}

void TotalVelocityFormulationTransport::takeVelocities(const ReservoirModule& flowModule, NonlinearFormulation& flow) {
  pinPressures_ = true;
  if (auto* half = dynamic_cast<TotalVelocityFormulationFlow*>(&flow))
    velocities = half->handedVelocities(flowModule);
  else
    totalVelocities(flowModule, flow, values_, velocities);
}

void TotalVelocityFormulationTransport::startConnectionFluxes(const ReservoirModule& module) {
  NaturalVariableFormulationTotalVelocity::startConnectionFluxes(module);
  const int P = propertyLayout().PRES;
  const size_t n = static_cast<size_t>(module.blockCount);
  // One number of each row, the rows a page apart: requested a few rows ahead.
  constexpr size_t kAhead = 8;
  auto pressure = [&](size_t i) {
    if (i + kAhead < n) __builtin_prefetch(&module.cellRow(static_cast<int>(i + kAhead))[P]);
    return module.cellRow(static_cast<int>(i))[P].val;
  };
  if (pinPressures_) {
    pinPressures_ = false;
    flowPressures_.resize(n);
    for (size_t i = 0; i < n; ++i) flowPressures_[i] = pressure(i);
  }
  // Once per assembly, so that each connection reads two numbers.
  pressureLag_.resize(flowPressures_.size() == n ? n : 0);
  for (size_t i = 0; i < pressureLag_.size(); ++i) pressureLag_[i] = flowPressures_[i] - pressure(i);
  // The linear stencils' lags in connection order, NaN for the others: the
  // fluxes visit the connections by rings, where each would read its
  // stencil record afresh (a cache miss a face at 100,000 cells).
  const std::vector<ConnectionFluxStencil>* list = module.connections;
  connectionLag_.resize(pressureLag_.empty() || !list ? 0 : list->size());
  const CellArrayValueFunctor lags(pressureLag_);
  for (size_t c = 0; c < connectionLag_.size(); ++c) {
    const ConnectionFluxStencil& st = (*list)[c];
    double lag = std::numeric_limits<double>::quiet_NaN();
    if (st.kind == 0) {
      lag = 0.0;
      st.evaluate(lag, 1.0, lags);
    }
    connectionLag_[c] = lag;
  }
}

bool TotalVelocityFormulationTransport::componentFluxValues(ReservoirModule& module, int connection, double dt,
                                                            double* out) {
  const double v = velocityAt(connection);
  double shift[PhaseSplitOf<double>::kPhases] = {};
  const std::vector<ConnectionFluxStencil>& list = *module.connections;
  splitComponentValues(values_, SplitValueFace{module, list[static_cast<size_t>(connection)]},
                       module.connectionGravity[connection].val, v, dt, *this, out,
                       upstreamShift(module, connection, shift) ? shift : nullptr);
  return true;
}

// Per phase, what the flow step's pressures add to the potential where the
// upstream side is picked; false before any hand-over.
bool TotalVelocityFormulationTransport::upstreamShift(const ReservoirModule& module, int connection,
                                                      double* shift) const {
  const PropertyLayout& L = propertyLayout();
  const bool pinned = pressureLag_.size() == static_cast<size_t>(module.blockCount) && L.np <= 8;
  if (pinned) {
    // Linear in the pressures (a number in connectionLag_): the capillary parts cancel.
    double lag = std::numeric_limits<double>::quiet_NaN();
    if (static_cast<size_t>(connection) < connectionLag_.size()) lag = connectionLag_[static_cast<size_t>(connection)];
    const ConnectionFluxStencil* st = nullptr;
    bool linear = !std::isnan(lag);
    if (!linear) {
      st = &(*module.connections)[connection];
      linear = st->kind == 0;
      if (linear) {
        lag = 0.0;
        st->evaluate(lag, 1.0, CellArrayValueFunctor(pressureLag_));
      }
    }
    if (linear) {
      for (int j = 0; j < L.np; ++j) shift[j] = lag;
    } else {
      const UnknownSet& rows = *module.unknowns;
      for (int j = 0; j < L.np; ++j) {
        double then = 0.0, now = 0.0;
        st->evaluate(then, 1.0, PinnedPotentialValueFunctor(rows, flowPressures_.data(), j));
        st->evaluate(now, 1.0, PhasePotentialValueFunctor(rows, j));
        shift[j] = then - now;
      }
    }
  }
  return pinned;
}

// The flow step's velocity split among the phases; the velocity is a
// number here, its derivatives gone. The pressure unknown here only
// corrects each cell's content to its balances: upstream cells are picked
// on the flow step's pressures, else a connection whose phase potential is
// near 0 (water sinking where oil rises) flips its upstream cell with every
// correction and the Newton iteration cycles between the two.
void TotalVelocityFormulationTransport::computeAdvectiveFlux(ReservoirModule& module, ADScalar* flux, int connection,
                                                             double dt, ADScalar*, double*) {
  const double v = velocityAt(connection);
  double shift[PhaseSplitOf<double>::kPhases] = {};
  const bool pinned = upstreamShift(module, connection, shift);
  addPhaseFluxes(module, connection, v, dt, true, 0, flux, pinned ? shift : nullptr);
}

void TotalVelocityFormulationTransport::addPerforationSources(ADScalar* cellRows, const ADScalar* rates,
                                                              int rateCount, double dt) {
  const int nc = std::min(rateCount, propertyLayout().nc);
  for (int c = 0; c < nc; ++c) cellRows[rowOf(c)] -= rates[c] * dt;
}
