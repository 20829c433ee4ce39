#pragma once
// The formulation of a flow model: which entries of a cell's property row are
// its unknowns under each phase status, how the rest follow, when the status
// changes, how a Newton update is limited, and the cell and connection terms
// of the residual. Properties are evaluated apart from the residual: the
// fluid and computeCellProperties fill each cell's row of AD values, and the
// accumulation and flux terms only read rows.
//
// Residual rows of a cell: conservation rows first (components through
// `componentOrder`, then energy when thermal, then solids), then the local
// constraint rows of the concrete formulation. Every conservation row is
// content at the step start - content now + dt * net inflow; a connection's
// flux vector is added to its first cell and subtracted from its second.
#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/ADScalar.h"
#include "model/StatusSet.h"
#include "reservoir/AdvectiveFluxKernel.h"

class Fluid;
class ReservoirModule;
struct CellFlashState;

class NonlinearFormulation {
 public:
  // Writes statusCount and conservationRowCount into the process-wide layout
  // from its np, ns and nc and the thermal option of the input in force.
  NonlinearFormulation();
  NonlinearFormulation(const NonlinearFormulation&) = delete;
  NonlinearFormulation& operator=(const NonlinearFormulation&) = delete;

  // Slots in the order the reservoir module and the wells rely on.
  virtual ~NonlinearFormulation();
  // Closure of a row after its unknowns changed.
  virtual void computeSecondaryVariables(ADScalar* row, int status);
  // New status (-1 on failure) with its saturations and compositions; returns
  // the work count of the phase-equilibrium calls.
  virtual double defineStatus(ADScalar* row, CellFlashState& flashState, int cell, int& status, Fluid& fluid) = 0;
  // At a step's start: a single-phase cell takes the label its state now
  // gives it (liquid or vapour); true when status changed.
  virtual bool relabelSinglePhase(ADScalar*, CellFlashState&, int, int&, Fluid&) { return false; }
  // At every try of a step, before its first iteration.
  virtual void beginStep() {}
  // Per-cell choices held since the step started that the cells' properties
  // depend on (null where the formulation holds none); a restart restores them.
  virtual const std::vector<char>* heldCellChoices() const { return nullptr; }
  virtual void restoreHeldCellChoices(const std::vector<char>&) {}
  // Per-cell values (width each) that the next step's iterations start from
  // (null where the formulation keeps none); a restart restores them, an
  // empty list where the record has none.
  virtual const std::vector<double>* heldCellValues(int&) const { return nullptr; }
  virtual void restoreHeldCellValues(const std::vector<double>&) {}
  virtual void setVariablesFromFlash(ADScalar* row, CellFlashState& flashState, int cell, int& status,
                                     Fluid& fluid) = 0;
  // Every secondary entry of the row; "PV" is already in it. rockVolume is
  // the solid's volume, which the rock energy is counted on.
  virtual void computeCellProperties(ADScalar* row, int cell, double rockVolume, int status, Fluid& fluid) = 0;
  // Status of the np saturations starting at saturations (cleaned in place, values only).
  virtual int getStatus(ADScalar* saturations);
  virtual void chopNewtonUpdate(ADScalar* newRow, const ADScalar* oldRow, int status) = 0;
  // The chop of cell's Newton update: a formulation whose limits follow a
  // cell across the iterations of a step takes the cell from here.
  virtual void chopCellUpdate(ADScalar* newRow, const ADScalar* oldRow, int status, int /*cell*/) {
    chopNewtonUpdate(newRow, oldRow, status);
  }
  // Trust-region limit of a saturation update; points: the cell's (first
  // inflection, second inflection, crossing) triples.
  virtual void applyTrustRegionUpdate(ADScalar* newRow, const ADScalar* oldRow, int status,
                                      double inflectionSaturation, const std::array<double, 3>* points,
                                      size_t pointCount, int phase);
  // 0 when the row is usable, -1 when it is not.
  virtual int checkVariables(ADScalar* row) = 0;
  virtual void assembleLocalConstraints(ADScalar* rows, const ADScalar* row, int status, double* scales, int cell,
                                        const double* oldRow) = 0;
  // Initial state of a cell: the fluid's initial state and nothing else.
  virtual void initializeCell(ADScalar* row, CellFlashState& flashState, int cell, int& status, Fluid& fluid);
  virtual void computeConnectionPressureDrop(ReservoirModule& module, int block);
  // table: statusCount x (row length) entries of -1 on entry; receives the
  // local unknown number of every unknown entry of every admissible status.
  virtual void fillStatusTable(std::vector<int>& table) = 0;
  // The second block kind's table; returns its status count.
  virtual int fillSecondStatusTable(std::vector<int>& table);
  virtual void computeAccumulation(ADScalar* rows, double* scales, const ADScalar* row, const double* oldRow);
  virtual void computeReactionSources(ADScalar* rows, double* scales, int cell, const ADScalar* row,
                                      const double* oldRow, int status);
  // Called before an assembly of module's connection fluxes, after its cell
  // rows are computed: what a formulation caches from them is stale.
  virtual void startConnectionFluxes(const ReservoirModule&) {}
  // flux: conservationRowCount values over the time step dt.
  virtual void computeAdvectiveFlux(ReservoirModule& module, ADScalar* flux, int connection, double dt,
                                    ADScalar* rows, double* scales);
  virtual void computeDiffusionFlux(ReservoirModule& module, ADScalar* flux, int connection, double dt);
  // Every component's flux through a connection over dt as plain numbers
  // (nc of them, signed as computeAdvectiveFlux's), where the formulation's
  // rows hold fewer balances than components or move them by a split of
  // their own; false otherwise.
  virtual bool componentFluxValues(ReservoirModule&, int, double, double*) { return false; }
  // "ENERGY_TOT" := rock energy of rockVolume plus the internal energy of the present phases.
  virtual void computeEnergyAccumulation(ADScalar* row, double rockVolume, const std::vector<int>& presentPhases);
  virtual void buildStatuses();
  virtual void initPhaseMasks();
  // Property entry that a sequential step solves ("PRES").
  virtual int getSequentialUnknown();
  virtual int isTotalVelocity();
  // Unknowns (and rows) per connection after the cells': a total velocity
  // each where the formulation holds it as an unknown.
  virtual int connectionUnknowns() { return isTotalVelocity(); }
  // After a Newton update of module's cells (their values set, before the
  // next assembly).
  virtual void followNewtonUpdate(const ReservoirModule&) {}
  // At the start of each Newton solve: no update of it is followed yet.
  virtual void forgetNewtonUpdates() {}
  // Where the Newton check takes fluxes the formulation carries from its
  // last linearisation in place of the assembled ones: per residual row of
  // module's cells, what the check adds to the row's value (shift, resized
  // and set here), and the largest gap between the carried and the
  // assembled flux of a connection, scaled. False when the check takes the
  // residual as it stands.
  virtual bool carriedFluxChecks(const ReservoirModule&, std::vector<double>& /*shift*/, double& /*gap*/,
                                 int& /*gapCell*/) {
    return false;
  }
  virtual void updateSolidPoreVolume(ADScalar* row, int cell);
  virtual void computeSolidPoreVolume(ADScalar* row, int cell);
  // A perforation's component rates (rateCount of them, energy last when
  // thermal) leave its cell over dt: subtracted from the cell's rows
  // (cellRows: the cell's first residual row) in this formulation's own
  // arrangement of them. Base: rate k to the row of component k.
  virtual void addPerforationSources(ADScalar* cellRows, const ADScalar* rates, int rateCount, double dt);

  // This formulation's row counts, taken from the process-wide layout right
  // after construction; useCounts() puts them back there before the model
  // that owns it works (the sequential halves differ in them).
  void captureCounts();
  void useCounts() const;
  int conservationRows = 0;
  int cellRows = 0;
  // Weight of each component's balance in the pressure equation of a
  // sequential flow step (empty: 1 each); the flow model sets them per step.
  std::vector<double> balanceWeights;
  double balanceWeight(int c) const {
    return static_cast<size_t>(c) < balanceWeights.size() ? balanceWeights[c] : 1.0;
  }

  bool dampingOn = false;
  // Set by the Newton solver around its updates: a single-phase cell keeps
  // its liquid or vapour label (a phase split still changes it).
  bool holdSinglePhaseLabels = false;
  double stepFactor = 1.0;  // largest fraction of a saturation step let through
  bool thermal = false;
  std::string name;

  // Of the last advective flux, for the trust region: the gravity part of
  // each phase's potential and the sum of upstream mobility x potential.
  std::vector<double> gravityPart;
  double total = 0.0;

 protected:
  // Working values of the flux and energy terms, kept from call to call.
  FluxWork<ADScalar> fluxWork_;
  ADScalar harmonic_, transmissibility_, weight_, mechanicsSum_, energy_, phaseContent_, otherContent_, gradient_;
};

// Scales the change new - old of n values (values only) by the largest factor
// up to start that keeps every change above 1e-4 within max(relative * new,
// absolute). Returns whether it scaled them.
bool chopSaturationChange(ADScalar* newValues, const ADScalar* oldValues, int n, double absoluteLimit,
                          double relativeFactor, double start);

// "DENSITY_TOT" of the present phases (saturation-weighted when several) and
// "COMP_MOLES" := PV x DENSITY_TOT x ZC; work holds PV x DENSITY_TOT.
void totalDensityAndMoles(ADScalar* row, const std::vector<int>& phases, ADScalar& work);

// The run's status catalogue (the global data's, whose address never
// changes), read in the cell loops without the global accessor's call and
// initialisation guard.
extern constinit const StatusSet* theRunStatusSet;
const StatusSet& bindRunStatusSet();
inline const StatusSet& runStatusSet() { return theRunStatusSet ? *theRunStatusSet : bindRunStatusSet(); }

const std::vector<int>& noPhases();
// Phase list of a status in the run's catalogue (empty outside it, -1 too).
inline const std::vector<int>& catalogPhases(int status) {
  const StatusSet& set = runStatusSet();
  if (status < 0 || static_cast<size_t>(status) >= set.statusPhases.size()) return noPhases();
  return set.statusPhases[static_cast<size_t>(status)];
}
// f(status, its phases, its row of the unknown table) for every status the
// catalogue allows; the tables' fills differ only in what f numbers.
void forEachAllowedStatusRow(std::vector<int>& table, const std::function<void(int, const std::vector<int>&, int*)>& f);

// Class name of the formulation for the MODEL formulation code and the
// RXNMODEL code (0 none, 1 GENERAL, 2 CO2_SEQ); empty for a code the fully
// coupled model does not take.
std::string formulationClassName(int formulationCode, int reactionModel);
// The formulation of that choice; null for a code without a class name. A
// class not built yet ends the run with a message naming it, status 1.
std::unique_ptr<NonlinearFormulation> createFormulation(int formulationCode, int reactionModel);
// The formulation of a class name of the table; a class not built yet ends
// the run with a message naming it, status 1.
std::unique_ptr<NonlinearFormulation> createFormulationNamed(const std::string& className);
