/*
 * Supplies the default residual terms of a flow formulation and turns the input's codes into a
 * concrete formulation object. Accumulation assigns a cell's conservation rows, so it has to run
 * before perforation rates are subtracted from them; the connection fluxes are computed apart,
 * from cell rows already filled with AD values. Row and status counts live in the process-wide
 * property layout, which each constructor writes, so every formulation made here records its
 * counts at once and can put them back later. The free functions at the end limit saturation
 * updates, fill totals and walk the status catalogue.
 */
#include "reservoir/NonlinearFormulation.h"

#include <cmath>

#include "core/Fatal.h"
#include "fluid/Fluid.h"
#include "input/GlobalData.h"
#include "reservoir/AdvectiveFluxKernel.h"
#include "reservoir/CellValueFunctors.h"
#include "reservoir/DeadOilFormulation.h"
#include "model/FlowMechanicsCoupling.h"
#include "reservoir/GammaVariableFormulation.h"
#include "reservoir/MolarVariableFormulation.h"
#include "reservoir/MolarVariableRxnFormulation.h"
#include "reservoir/NaturalVariableFormulation.h"
#include "reservoir/NaturalVariableFormulationT.h"
#include "reservoir/NaturalVariableRxnFormulation.h"
#include "reservoir/ReservoirModule.h"
#include "reservoir/StencilEvaluation.h"
#include "reservoir/TotalVelocityFormulation.h"
#include "model/PropertyLayout.h"

namespace {
// Fluid model codes of the MODEL keyword whose phase rules the catalogue knows.
constexpr int kBlackOilModel = 1;
constexpr int kDeadOilModel = 2;
// Below this a connection has no gravity term for the trust region.
constexpr double kGravityTermFloor = 1e-12;
}  // namespace

// Writes into the shared layout, so building a second formulation replaces the counts of the
// first. Each of the np + ns phases is present or absent, hence a power of two: np = 3 and ns = 0
// give 8 statuses, and 10 when thermal. The thermal option also adds one energy row after the nc
// component rows. np, ns and nc must be set beforehand.
NonlinearFormulation::NonlinearFormulation() : thermal(getGlobalData().control.thermal) {
  PropertyLayout& L = propertyLayout();
  L.conservationRowCount = L.nc;
  L.statusCount = 1 << (L.np + L.ns);
  if (thermal) {
    if (L.np == 3) L.statusCount += 2;
    L.conservationRowCount += 1;
  }
}

NonlinearFormulation::~NonlinearFormulation() = default;

void NonlinearFormulation::computeSecondaryVariables(ADScalar*, int) {}

int NonlinearFormulation::getStatus(ADScalar* saturations) {
  return statusFromPhaseFractionsAD(saturations, propertyLayout().np);
}

void NonlinearFormulation::applyTrustRegionUpdate(ADScalar*, const ADScalar*, int, double, const std::array<double, 3>*,
                                                  size_t, int) {}

void NonlinearFormulation::initializeCell(ADScalar* row, CellFlashState& flashState, int cell, int& status,
                                          Fluid& fluid) {
  fluid.setInitialState(row, &flashState, cell, &status);
}

void NonlinearFormulation::computeConnectionPressureDrop(ReservoirModule&, int) {}

// An entry of -1 marks a slot that is no unknown. With mechanics and V = 3 the four rows become 0
// 1 2, 0 1 2, 0 1 2 and 0 -1 -1; without mechanics only slot 0 of status 0 is an unknown, and
// status 1 has none.
int NonlinearFormulation::fillSecondStatusTable(std::vector<int>& table) {
  const GlobalData& g = getGlobalData();
  const int V = propertyLayout().statusPhaseSlots;
  if (g.coupledGeomechanics || g.sequentialGeomechanics) {
    // A multisegment well's segments share this kind with the mechanics
    // nodes: status 3 holds a segment's one rate.
    table.assign(4 * static_cast<size_t>(V), -1);
    // The second bound on v keeps a row shorter than three slots from spilling into the next
    // status.
    for (int s = 0; s < 3; ++s)
      for (int v = 0; v < 3 && v < V; ++v) table[static_cast<size_t>(s) * V + v] = v;
    if (V > 0) table[3 * static_cast<size_t>(V)] = 0;
    return 4;
  }
  table.assign(2 * static_cast<size_t>(V), -1);
  if (V > 0) table[0] = 0;
  return 2;
}

// Assigns the rows rather than adding to them, so any source or flux put there earlier would be
// lost. An old content of 10 with 0.5 owed and 9 now gives 1.5. The scale is the present content,
// as a plain number.
void NonlinearFormulation::computeAccumulation(ADScalar* rows, double* scales, const ADScalar* row,
                                               const double* oldRow) {
  const PropertyLayout& L = propertyLayout();
  const std::vector<int>& order = getGlobalData().statusSet.componentOrder;
  // The step starts from its content and what the last step left owing.
  const double* owed = oldRow + L.CARRIED;
  for (int c = 0; c < L.nc; ++c) {
    // A component beyond the order list keeps its own number as its row.
    const int r = static_cast<size_t>(c) < order.size() ? order[c] : c;
    const int k = L.COMP_MOLES + c;
    rows[r] = (oldRow[k] + owed[c]) - row[k];
    scales[r] = row[k].val;
  }
  // Energy sits directly after the components, outside the component order, and has no carried
  // remainder.
  if (thermal) {
    const int k = L.ENERGY_TOT;
    rows[L.nc] = oldRow[k] - row[k];
    scales[L.nc] = row[k].val;
  }
}

void NonlinearFormulation::computeReactionSources(ADScalar*, double*, int, const ADScalar*, const double*, int) {}

namespace {
// A connection over the formulation's sparse property rows, any stencil kind.
struct SparseFace {
  // Members are references into the module, the global data and the formulation's working values,
  // so a face must not outlive the call that builds it. The working values belong to the
  // formulation object, hence one object can evaluate only one connection at a time.
  const ReservoirModule& module;
  const ConnectionFluxStencil& st;
  const ADScalar* rows[2];
  int status[2];
  FlowMechanicsCoupling* mechanics;
  bool updated;  // the mechanics hold a transmissibility for the connection
  // Both coefficients are read only when mechanics is set, and transmissibility only when updated
  // is true too; otherwise they may hold values of an earlier connection.
  const ADScalar& harmonic;
  const ADScalar& transmissibility;
  ADScalar& weight;
  ADScalar& mechanicsSum;
  const std::vector<double>& conductivities;

  const ADScalar& value(int side, int slot) const { return rows[side][slot]; }
  bool present(int side, int p) const { return module.phasePresent(status[side], p); }
  void addPotential(ADScalar& potential, int p) const {
    const UnknownBlock& cells = module.unknowns->blocks[0];
    const PhasePotentialFunctor pressure(cells.values.begin, cells.width, p);
    if (!mechanics) {
      st.computeFlux(potential, 1.0, pressure);
      return;
    }
    // Mechanics-scaled coefficients, always the linear sum. The gravity part
    // already carries the multiplier (it is the stencil of the depths).
    mechanicsSum = 0.0;
    for (int i = 0; i < st.cellCount; ++i) {
      // An updated transmissibility replaces the size of the stencil coefficient and keeps only
      // its sign: coefficients 5 and -5 with a transmissibility of 2 give 2 p1 - 2 p2. Without an
      // update the coefficients stay and are scaled by the harmonic value of the two cells.
      if (updated)
        weight = transmissibility * (st.coefficients[i].val < 0.0 ? -1.0 : 1.0);
      else
        weight = st.coefficients[i] * harmonic;
      mechanicsSum += weight * pressure(st.indices[i]);
    }
    // The multiplier is applied once, to the finished sum; what potential held before stays
    // unscaled.
    potential += st.multiplier * mechanicsSum;
  }
  bool hasConductivity() const { return !conductivities.empty(); }
  // Overwrites q with the coefficient-weighted sum of cell temperatures. The shorter of the two
  // lengths bounds the loop, so a connection without conduction coefficients yields 0.
  void conductionSum(ADScalar& q) const {
    const int T = propertyLayout().TEMP;
    q = 0.0;
    const int n = std::min<int>(st.cellCount, static_cast<int>(st.conductionCoefficients.size()));
    for (int i = 0; i < n; ++i) q += module.cellRow(st.indices[i])[T] * st.conductionCoefficients[i];
  }
  // Indexes by cell number without a bounds check, so hasConductivity() has to be true first.
  double conductivity(int side) const { return conductivities[st.indices[side]]; }
};
}  // namespace

// Gathers the two end cells, their statuses and any mechanics coefficients into a SparseFace and
// leaves the flux arithmetic to advectiveFluxTerms. Besides the flux it leaves gravityPart and
// total, which describe this connection until the next call.
void NonlinearFormulation::computeAdvectiveFlux(ReservoirModule& module, ADScalar* flux, int connection, double dt,
                                                ADScalar*, double*) {
  const ConnectionFluxStencil& st = (*module.connections)[connection];
  const ADScalar& G = module.connectionGravity[connection];
  const int c1 = st.indices[0], c2 = st.indices[1];
  FlowMechanicsCoupling* mech = module.mechanics;
  bool updated = false;
  // These calls fill harmonic_ and transmissibility_ before the face refers to them.
  if (mech) {
    mech->harmonicConnectionValue(c1, c2, harmonic_);
    updated = mech->getUpdatedTransmissibility(connection, transmissibility_);
  }
  const SparseFace face{module,
                        st,
                        {module.cellRow(c1), module.cellRow(c2)},
                        {module.cellStatus(c1), module.cellStatus(c2)},
                        mech,
                        updated,
                        harmonic_,
                        transmissibility_,
                        weight_,
                        mechanicsSum_,
                        getGlobalData().grid.effectiveConductivity};
  // The kernel receives a bare pointer, so the room for one value per phase must exist before the
  // call.
  gravityPart.resize(static_cast<size_t>(propertyLayout().np));
  // A constant gravity term enters as a number: the same value, one term less.
  if (G.isConstant())
    advectiveFluxTerms(face, G.val, dt, thermal, flux, fluxWork_, gravityPart.data(), total);
  else
    advectiveFluxTerms(face, G, dt, thermal, flux, fluxWork_, gravityPart.data(), total);
  // Has to follow the flux terms, since it passes on the gravity parts and total just computed.
  if (module.trustRegionFeed && std::fabs(G.val) > kGravityTermFloor)
    module.trustRegionFeed->chopUpdate(*module.unknowns, c1, c2, gravityPart.data(), total);
}

// Clears every conservation row first, then adds to component rows only, so the energy row stays 0
// here.
void NonlinearFormulation::computeDiffusionFlux(ReservoirModule& module, ADScalar* flux, int connection, double dt) {
  const PropertyLayout& L = propertyLayout();
  const int np = L.np, nc = L.nc;
  for (int i = 0; i < L.conservationRowCount; ++i) flux[i] = 0.0;
  const ConnectionFluxStencil& st = (*module.connections)[connection];
  const std::vector<double>& D = getGlobalData().fluid.diffusionCoefficients;
  const ADScalar* r1 = module.cellRow(st.indices[0]);
  const ADScalar* r2 = module.cellRow(st.indices[1]);
  const int n = std::min<int>(st.cellCount, static_cast<int>(st.conductionCoefficients.size()));
  for (int k = 0; k < np; ++k) {
    // A phase diffuses only where it joins the two cells. Its saturation-
    // weighted molar densities are averaged harmonically: the term then fades
    // to 0 with the phase in either cell, so that it stays continuous when
    // the phase appears or vanishes (an arithmetic mean, with the absent
    // cell's mole fractions taken as 0, jumps there by a flux proportional to
    // the step, and Newton oscillates on the phase state).
    if (!module.phasePresent(module.cellStatus(st.indices[0]), k) ||
        !module.phasePresent(module.cellStatus(st.indices[1]), k))
      continue;
    phaseContent_ = r1[L.DENSITY + k] * r1[L.SAT + k];
    otherContent_ = r2[L.DENSITY + k] * r2[L.SAT + k];
    // Written as a negation so that a NaN content is skipped as well; it also keeps the division
    // below from meeting a zero sum.
    if (!(phaseContent_.val > 0.0 && otherContent_.val > 0.0)) continue;
    // Harmonic mean: contents 4 and 12 give 6, while 0.01 and 12 give about 0.02, so the smaller
    // side governs.
    phaseContent_ = (2.0 * phaseContent_ * otherContent_) / (phaseContent_ + otherContent_);
    for (int c = 0; c < nc; ++c) {
      // Coefficients are stored phase by phase, in the same order as the mole fractions from XCP
      // on: with nc = 3, component 2 of phase 1 is entry 5. An entry beyond the list counts as 0.
      const size_t at = static_cast<size_t>(k) * nc + c;
      const double d = at < D.size() ? D[at] : 0.0;
      if (d == 0.0) continue;
      // The composition difference over the cells that have the phase.
      gradient_ = 0.0;
      for (int l = 0; l < n; ++l) {
        const int cell = st.indices[l];
        // Only the two end cells were tested above; a wider stencil can reach further cells that
        // lack the phase.
        if (!module.phasePresent(module.cellStatus(cell), k)) continue;
        gradient_ += st.conductionCoefficients[l] * module.cellRow(cell)[L.XCP + static_cast<int>(at)];
      }
      flux[c] += (gradient_ * phaseContent_) * (dt * d);
    }
  }
}

// Starts from the rock's energy and adds each present phase in place. Temperature, pressure, pore
// volume, saturations, densities and enthalpies must already be in the row, and a present phase
// needs a nonzero density. At 200 bar and 10 kmol/m3 the pressure term takes 200 / 10 x 100 = 2000
// kJ/kmol off the enthalpy.
void NonlinearFormulation::computeEnergyAccumulation(ADScalar* row, double rockVolume,
                                                     const std::vector<int>& presentPhases) {
  const PropertyLayout& L = propertyLayout();
  ADScalar& E = row[L.ENERGY_TOT];
  getGlobalData().grid.rock.rockEnergy(row[L.TEMP], energy_);
  E = energy_ * rockVolume;
  const ADScalar& pv = row[L.PV];
  const ADScalar& p = row[L.PRES];
  for (int ph : presentPhases) {
    const ADScalar& den = row[L.DENSITY + ph];
    // The bracket is the molar internal energy of the phase (kJ/kmol: the
    // enthalpies are, and P / density in bar m3/kmol converts at 100 kJ).
    E += ((pv * den) * row[L.SAT + ph]) * (row[L.ENTHALPY + ph] - (kJoulesPerBarCubicMetre * p) / den);
  }
}

void NonlinearFormulation::buildStatuses() {
  const PropertyLayout& L = propertyLayout();
  getGlobalData().statusSet.build(L.np, L.ns, L.nc, L.statusCount, thermal);
}

// Starts with the identity order over all conservation rows, energy included. Models other than
// black oil and dead oil keep the phase masks already in the catalogue. The masks must be final
// before the search below reads them.
void NonlinearFormulation::initPhaseMasks() {
  const PropertyLayout& L = propertyLayout();
  GlobalData& g = getGlobalData();
  StatusSet& set = g.statusSet;
  set.componentOrder.resize(static_cast<size_t>(std::max(L.conservationRowCount, 0)));
  for (size_t k = 0; k < set.componentOrder.size(); ++k) set.componentOrder[k] = static_cast<int>(k);
  if (g.control.fluidModel == kBlackOilModel)
    set.setBlackOilMasks();
  else if (g.control.fluidModel == kDeadOilModel)
    set.setDeadOilMasks();
  // A phase that no component may enter keeps component 0.
  set.firstComponentOfPhase.assign(static_cast<size_t>(std::max(L.np, 0)), 0);
  // Takes the lowest-numbered component allowed in the phase: if components 1 and 2 may enter it,
  // the entry is 1. A mask too short to cover the phase counts as not allowed.
  for (int p = 0; p < L.np; ++p) {
    for (size_t c = 0; c < set.componentPhaseMask.size(); ++c) {
      const std::vector<bool>& mask = set.componentPhaseMask[c];
      if (static_cast<size_t>(p) < mask.size() && mask[p]) {
        set.firstComponentOfPhase[p] = static_cast<int>(c);
        break;
      }
    }
  }
}

// Subtracts from rows that must already hold the accumulation. Energy, as the last rate, goes
// through the same order list, which initPhaseMasks sizes to include its row.
void NonlinearFormulation::addPerforationSources(ADScalar* cellRows, const ADScalar* rates, int rateCount, double dt) {
  const std::vector<int>& order = getGlobalData().statusSet.componentOrder;
  for (int k = 0; k < rateCount; ++k) {
    const int r = static_cast<size_t>(k) < order.size() ? order[k] : k;
    cellRows[r] -= rates[k] * dt;
  }
}

void NonlinearFormulation::captureCounts() {
  const PropertyLayout& L = propertyLayout();
  conservationRows = L.conservationRowCount;
  cellRows = L.cellRowCount;
}

// Restores only these two counts; statusCount stays as the last constructor left it. The method is
// const because it changes the shared layout and not the object.
void NonlinearFormulation::useCounts() const {
  PropertyLayout& L = propertyLayout();
  L.conservationRowCount = conservationRows;
  L.cellRowCount = cellRows;
}

// This 0 is a property entry index, whereas the 0 of isTotalVelocity() means no and thereby gives
// connectionUnknowns() its default of none.
int NonlinearFormulation::getSequentialUnknown() { return 0; }
int NonlinearFormulation::isTotalVelocity() { return 0; }
void NonlinearFormulation::updateSolidPoreVolume(ADScalar*, int) {}
void NonlinearFormulation::computeSolidPoreVolume(ADScalar*, int) {}

// One common factor scales all n values, so saturations that summed to 1 before and after the
// update still do. From 0.2 to 0.8 with limits 0.2 and 0.35, the allowed change is 0.35 x 0.8 =
// 0.28, the factor 0.28 / 0.6 and the result 0.48. Derivatives are left alone.
bool chopSaturationChange(ADScalar* newValues, const ADScalar* oldValues, int n, double absoluteLimit,
                          double relativeFactor, double start) {
  double factor = start;
  for (int i = 0; i < n; ++i) {
    const double change = std::fabs(newValues[i].val - oldValues[i].val);
    // Tiny changes set no limit, which also avoids dividing by zero, but they are scaled with the
    // rest.
    if (change <= 1e-4) continue;
    const double relative = relativeFactor * newValues[i].val;
    const double limit = relative > absoluteLimit ? relative : absoluteLimit;
    if (limit / change < factor) factor = limit / change;
  }
  // With start below 1 the values are scaled even if no change exceeds its limit.
  if (factor >= 1.0) return false;
  for (int i = 0; i < n; ++i) newValues[i].val = oldValues[i].val + factor * (newValues[i].val - oldValues[i].val);
  return true;
}

// Needs pore volume, phase densities, saturations and overall fractions in the row. Densities 10
// and 2 at saturations 0.25 and 0.75 total 4; a pore volume of 100 gives work = 400, and a
// fraction of 0.3 gives 120 moles. An empty phase list gives 0 throughout.
void totalDensityAndMoles(ADScalar* row, const std::vector<int>& phases, ADScalar& work) {
  const PropertyLayout& L = propertyLayout();
  ADScalar& total = row[L.DENSITY_TOT];
  if (phases.size() == 1) {
    // A lone phase skips its saturation, so the total carries no derivative by it.
    total = row[L.DENSITY + phases[0]];
  } else {
    total = 0.0;
    for (int p : phases) total += row[L.DENSITY + p] * row[L.SAT + p];
  }
  work = row[L.PV] * total;
  for (int c = 0; c < L.nc; ++c) row[L.COMP_MOLES + c] = work * row[L.ZC + c];
}

constinit const StatusSet* theRunStatusSet = nullptr;

const StatusSet& bindRunStatusSet() {
  theRunStatusSet = &getGlobalData().statusSet;
  return *theRunStatusSet;
}

// The static list lives for the rest of the run, so callers may keep the reference.
const std::vector<int>& noPhases() {
  static const std::vector<int> none;
  return none;
}

// The row stride is totalWorking, so table must already hold statusCount rows of that length. Rows
// of disallowed statuses stay untouched.
void forEachAllowedStatusRow(std::vector<int>& table, const std::function<void(int, const std::vector<int>&, int*)>& f) {
  const PropertyLayout& L = propertyLayout();
  const StatusSet& set = getGlobalData().statusSet;
  const size_t V = static_cast<size_t>(L.totalWorking);
  // The last status is never handed to f, and its row keeps what the caller put there.
  for (int s = 0; s + 1 < L.statusCount; ++s) {
    const std::vector<int>& P = set.statusPhases[s];
    if (set.isAllowed(P)) f(s, P, table.data() + s * V);
  }
}

namespace {
// Links a code to class names, which are matched as text against kClasses; a name spelled
// differently there would end the run.
struct FormulationChoice {
  int code;
  const char* plain;     // no reactions
  const char* general;   // RXNMODEL GENERAL
  const char* co2;       // RXNMODEL CO2_SEQ
};

// The fully coupled model's choice; code 4 (DEAD_OIL) is refused there.
const FormulationChoice kChoices[] = {
    {0, "NaturalVariableFormulation", "NaturalVariableRxnFormulationT", "NaturalVariableRxnFormulation"},
    {1, "NaturalVariableFormulationT", "NaturalVariableRxnFormulationT", "NaturalVariableFormulationT"},
    {2, "MolarVariableFormulation", "MolarVariableRxnFormulationT", "MolarVariableRxnFormulation"},
    {3, "GammaVariableFormulation", "GammaVariableFormulation", "GammaVariableFormulation"},
    {5, "NaturalVariableFormulationTotalVelocity", "NaturalVariableFormulationTotalVelocity",
     "NaturalVariableFormulationTotalVelocity"},
    {6, "TotalVelocityFormulationFT", "TotalVelocityFormulationFT", "TotalVelocityFormulationFT"},
};

using FormulationMaker = std::unique_ptr<NonlinearFormulation> (*)();
// Pairs a name with a plain function that builds the class. Some entries, such as the flow and
// transport halves, have no code in kChoices and are reached only by name.
struct FormulationClass {
  const char* name;
  FormulationMaker make;
};
template <class T>
std::unique_ptr<NonlinearFormulation> make() {
  return std::make_unique<T>();
}
// The concrete formulations join this table as they are built.
const FormulationClass kClasses[] = {
    {"NaturalVariableFormulation", make<NaturalVariableFormulation>},
    {"NaturalVariableFormulationT", make<NaturalVariableFormulationT>},
    {"MolarVariableFormulation", make<MolarVariableFormulation>},
    {"GammaVariableFormulation", make<GammaVariableFormulation>},
    {"MolarVariableRxnFormulation", make<MolarVariableRxnFormulation>},
    {"MolarVariableRxnFormulationT", make<MolarVariableRxnFormulationT>},
    {"NaturalVariableRxnFormulation", make<NaturalVariableRxnFormulation>},
    {"NaturalVariableRxnFormulationT", make<NaturalVariableRxnFormulationT>},
    {"DeadOilFormulation", make<DeadOilFormulation>},
    {"DeadOilFormulationFlow", make<DeadOilFormulationFlow>},
    {"DeadOilFormulationTransport", make<DeadOilFormulationTransport>},
    {"NaturalVariableFormulationTotalVelocity", make<NaturalVariableFormulationTotalVelocity>},
    {"TotalVelocityFormulationFT", make<TotalVelocityFormulationFT>},
    {"TotalVelocityFormulationFlow", make<TotalVelocityFormulationFlow>},
    {"TotalVelocityFormulationTransport", make<TotalVelocityFormulationTransport>},
};
}  // namespace

// Code 2 with reaction model 2 gives MolarVariableRxnFormulation, and code 4 gives an empty
// string. Any reaction model other than 1 or 2 is treated as none.
std::string formulationClassName(int code, int reactionModel) {
  for (const FormulationChoice& c : kChoices) {
    if (c.code != code) continue;
    if (reactionModel == 1) return c.general;
    if (reactionModel == 2) return c.co2;
    return c.plain;
  }
  return std::string();
}

std::unique_ptr<NonlinearFormulation> createFormulation(int code, int reactionModel) {
  const std::string name = formulationClassName(code, reactionModel);
  if (name.empty()) return nullptr;
  return createFormulationNamed(name);
}

std::unique_ptr<NonlinearFormulation> createFormulationNamed(const std::string& name) {
  for (const FormulationClass& c : kClasses) {
    if (name != c.name || !c.make) continue;
    std::unique_ptr<NonlinearFormulation> f = c.make();
    // Must come straight after construction, while the layout still holds what this object's
    // constructors wrote.
    f->captureCounts();
    return f;
  }
  fatalError(1, "The nonlinear formulation " + name + " is not available yet. Exit...\n");
}
