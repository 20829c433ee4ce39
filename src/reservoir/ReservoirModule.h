#pragma once
// The reservoir module of a flow model: what the flow models and their Newton
// solver need of it (initial state, property updates, the assembly of the
// cell and connection terms, the reports after a converged step), and the
// per-connection data that the formulation's flux terms read.
#include <cstddef>
#include <vector>

#include "LinearSolvers/SystemParts.h"
#include "core/ADScalar.h"
#include "core/DenseBlockBuffer.h"
#include "input/ConnectionFluxStencil.h"
#include "model/SystemModule.h"
#include "model/UnknownSet.h"

class ADVector;
class ImplicitLevels;
class FlowMechanicsCoupling;
class UnknownSet;

// Where the flux assembly hands, per connection with a gravity term, the
// phases' gravity parts and the sum of upstream mobility times potential.
class TrustRegionFeed {
 public:
  virtual ~TrustRegionFeed() = default;
  virtual void chopUpdate(const UnknownSet& rows, int cell1, int cell2, const double* gravityPart, double total) = 0;
};

class ReservoirModule : public ReservoirRows {
 public:
  using ReservoirRows::ReservoirRows;
  // Reads the grid, counts and connections again from GlobalData for the
  // current cell count; the model has handed over the kind-0 status array.
  virtual void setup() = 0;
  virtual void initializeCells() = 0;
  // After a restart read: the cells' phase memory from the rows in place.
  virtual void reinitializeCells() = 0;
  // After the unknowns' final numbering and a property pass: the cells'
  // derivative lists have their lasting sizes and may be laid out together.
  // releaseHoles: the heap's free pages are given back after, for a run
  // that lays no more than it freed before the time steps.
  virtual void packCellRows(bool releaseHoles = true) { (void)releaseHoles; }
  // Cell properties of cells 0 .. count - 1 from their current unknowns.
  virtual void updateProperties(ImplicitLevels* controller, int count) = 0;
  // Mobilities of the cells below the full implicit level.
  virtual void updateExplicitCellProperties(ImplicitLevels* controller) = 0;
  virtual void assembleCellTerms(ADVector& residual, std::vector<double>& scale) = 0;
  virtual void assembleConnectionFluxes(ADVector& residual, std::vector<double>& scale, double dt) = 0;
  // The connection fluxes' values alone, exactly those of the full assembly,
  // for a check that may end the Newton loop: the Jacobian's parts are left
  // as they are. False, with nothing done, where only the full assembly
  // forms them (canAssembleFluxValues false).
  virtual bool canAssembleFluxValues() const { return false; }
  virtual bool assembleConnectionFluxValues(ADVector&, std::vector<double>&, double) { return false; }
  virtual void applyERAMatrix(ADVector& residual, std::vector<double>& scale) = 0;
  // Per-cell component and phase throughputs of the step into the controller's table.
  virtual void reportInterfaceValues(double* table, int width, double dt) = 0;
  // Largest changes since the step start into the four fields below.
  virtual void reportLargestChanges() = 0;
  // After an accepted step: each cell keeps what its balance rows of the
  // converged residual left unplaced, for the next step to start from. With
  // `solved` (whole rows of the cells, as the flow last solved them), the
  // residual was taken on pore volumes that moved since: the cells go back to
  // those rows and keep what their balances leave there.
  virtual void keepLeftovers(const ADVector&) {}
  // Where the formulation splits every component's flux (the sequential
  // transport halves): each cell's remainder of every component's balance at
  // the current state, nc values per cell, wells left out; false elsewhere.
  virtual bool balanceRemainders(double, std::vector<double>&) { return false; }
  // Each cell keeps the given remainders (nc per cell) for its next step.
  virtual void carryRemainders(const std::vector<double>&) {}
  // The cells' properties anew on pore volumes moved since the flow last
  // solved (the mechanics' last pass): each cell keeps what the move took
  // from its content owing, where the formulation carries leftovers.
  virtual void takePoreVolumeMove() {}
  // At a step's start: single-phase cells relabelled by their state (the
  // formulation's rule), properties updated; true when a status changed.
  virtual bool relabelSinglePhaseCells() { return false; }
  // Reservoir volume per day through a connection at the current state,
  // positive from its first cell to its second.
  virtual double connectionVolumeRate(int) { return 0.0; }

  std::vector<int>* statusArray = nullptr;  // the model's kind-0 status list, cells first
  double maxPressureChange = 0.0;
  double maxTemperatureChange = 0.0;
  double maxSaturationChange = 0.0;
  double maxCompositionChange = 0.0;

  // Property row and status of a cell (the first block kind of the unknowns).
  ADScalar* cellRow(int cell) const {
    UnknownBlock& b = unknowns->blocks[0];
    return b.values.begin + static_cast<size_t>(cell) * b.width;
  }
  int cellStatus(int cell) const { return unknowns->blocks[0].status[cell]; }
  // Phase p is in the phase list of status s (never for the pressure-only status).
  bool phasePresent(int s, int p) const {
    const size_t bit = static_cast<size_t>(s) * presenceWidth + p;
    return s >= 0 && bit < statusPhasePresence.size() && statusPhasePresence[bit];
  }
  // statusPhasePresence from the catalogue's phase lists (statuses 0 .. statusCount - 2).
  void buildStatusPhasePresence(const std::vector<std::vector<int>>& statusPhases, int np, int statusCount);

  std::vector<bool> statusPhasePresence;  // bit s * np + p
  int presenceWidth = 0;                  // np
  const std::vector<ConnectionFluxStencil>* connections = nullptr;
  std::vector<ADScalar> connectionGravity;  // -g times the stencil of the depths
  // Storage kept per cell and connection beyond the rows: neighbours,
  // connection terms and lists; and the cells' flash memory.
  virtual size_t gridBytes() const {
    return (cellAdjacency.rowPtr.capacity() + cellAdjacency.cols.capacity()) * sizeof(int) +
           connectionGravity.capacity() * sizeof(ADScalar);
  }
  virtual size_t flashMemoryBytes() const { return 0; }
  TrustRegionFeed* trustRegionFeed = nullptr;   // set with the TRUSTREGION update option
  int badStatusCell = -1;  // first cell whose phase state the last Newton update could not determine
  int badUpdateCell = -1;  // first cell the last Newton update left unphysical, for the failure message
  bool badUpdatePoreVolume = false;  // that cell's pressure left it no pore volume
  FlowMechanicsCoupling* mechanics = nullptr;   // set with coupled or sequential geomechanics
};
