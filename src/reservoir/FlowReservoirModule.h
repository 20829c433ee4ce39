#pragma once
// The reservoir module of a flow model: it owns the cells' phase memory, rock
// and connection gravity terms, runs the formulation over every cell and
// connection (initial state, properties, cell terms, fluxes), applies the
// Newton correction cell by cell with status changes, and reports the step's
// largest changes and interface throughputs. It creates the run's fluid.
//
// Grid arrays (volumes, porosities, depths, connections) are GlobalData's:
// read in place, never freed here. Residual rows of cell b start at b * E
// (E = cellRowCount); a connection's flux goes to its first cell with + and
// to its second with -. When the linear system reads residualBlocks, the
// derivatives of the cell terms and of the two-point fluxes over the cells'
// unknowns go there instead of into the rows' lists.
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "core/ADVector.h"
#include "core/SparsePattern.h"
#include "fluid/CellFlashState.h"
#include "reservoir/AdvectiveFluxKernel.h"
#include "reservoir/LocalAD.h"
#include "reservoir/ReservoirModule.h"
#include "reservoir/RockCompressibility.h"

class Fluid;
class ModuleTrustRegion;

// The run's current reservoir fluid: the one the module made last (null when
// none is alive). Formulations and the Newton driver use it.
Fluid* currentFluid();

class FlowReservoirModule : public ReservoirModule {
 public:
  FlowReservoirModule(UnknownSet* unknowns, StateSnapshot* stepStart, NonlinearFormulation* formulation);
  ~FlowReservoirModule() override;

  void setup() override;
  void initializeCells() override;
  void reinitializeCells() override;
  // The cells' lists, made among the set-up's temporaries, lie scattered over
  // the heap: they are laid out once in cell order, so that every pass over
  // the cells reads its derivatives in order too. Not before the final
  // numbering: a list that then needs another block would leave the arena for
  // a heap block of its own and its arena room unused.
  void packCellRows() override;
  void updateProperties(AimController* controller, int count) override;
  void updateExplicitCellProperties(AimController* controller) override;
  void assembleCellTerms(ADVector& residual, std::vector<double>& scale) override;
  void assembleConnectionFluxes(ADVector& residual, std::vector<double>& scale, double dt) override;
  void applyERAMatrix(ADVector& residual, std::vector<double>& scale) override;
  int applyNewtonUpdate(const double* dx) override;
  double connectionVolumeRate(int connection) override;
  void reportInterfaceValues(double* record, int width, double dt) override;
  void reportLargestChanges() override;

  // The neighbour pattern of the cells from the connections (no diagonal).
  void buildCellStencil();
  // All cells stay in one part: no partition file is read or written.
  void partitionCells() {}
  // Flags the cells held at a given state and writes that state into the grid input.
  void setPseudoWellCells(std::vector<bool>& cells);
  double totalCellVolume() const;
  // Pore volume and every property of one cell.
  void updateCellProperties(ADScalar* row, int cell);
  void addConnectionFlux(const ADScalar* flux, int connection, ADVector& residual, bool addToFirst,
                         bool subtractFromSecond);
  // Unknowns of the connections (total-velocity formulations only).
  int extraUnknownCount() const { return valuesPerLink != 0 ? linkCount : 0; }

  // Phase p's potential difference over a two-cell connection, positive when it
  // drives flow from the second cell to the first; gravityPart: its gravity term.
  double phasePotential(const ConnectionFluxStencil& st, double g, int p, bool inA, bool inB,
                        double& gravityPart) const;
  // Every cell's whole row again (the compact cells' flux slots hold only
  // values): for a reader of the rows' lists outside the module.
  void restoreCellLists();
  // Current status of a cell (the model's list when it handed one over).
  int& statusOf(int cell) {
    return statusArray ? (*statusArray)[cell] : unknowns->blocks[0].status[cell];
  }
  // The cell's row at the start of the time step (plain values).
  const double* stepStartRow(int cell) const;
  Fluid& fluid() const;

  std::unique_ptr<ModuleTrustRegion> trustRegion;  // with the TRUSTREGION update option
  const std::vector<double>* bulkVolume = nullptr;
  const std::vector<double>* porosity = nullptr;
  const std::vector<double>* depth = nullptr;
  double gravity = 0.0;
  std::unique_ptr<RockCompressibility> rock;
  double sumMaxGravityNumber = 0.0;
  double sumMinGravityNumber = 0.0;
  std::vector<int> cellList;
  std::vector<int> connectionList;
  std::vector<CellFlashState> flashStates;
  bool jFunctionOn = false;
  SparsePattern cellPattern;

 private:
  void initializeCell(ADScalar* row, int cell, bool pseudoWell, bool equilibrate, double datum);
  void refreshTrustRegion();
  // Reaction references of the solid pore volume: the first-pass marker per
  // cell and the permeabilities over the initial porosity's factor.
  void setSolidReferences();
  // Local unknowns per cell for the dense flux path (0: the sparse path serves).
  int denseFluxWidth() const;
  // A two-point connection with constant coefficients, whose flux the dense path can form.
  bool denseEligible(const ConnectionFluxStencil& st) const;
  // The advective fluxes of the eligible connections over dense local values
  // of their two cells (the same values), the others through the formulation.
  template <int N>
  void assembleDenseFluxes(ADVector& residual, std::vector<double>& scale, double dt);
  // The order in which the dense path takes the connections (each residual
  // row still takes its fluxes in the list's order) and the adjacency
  // entries each face writes.
  void planDenseRing();
  // Whether the cells' flux slots go to the compact record: the dense
  // width (0: the rows keep every list).
  int compactWidth() const;
  // The flux slots; per status which of them hold an unknown and the
  // records' sizes follow at the first update (prepareCompact).
  void setFluxSlots();
  void prepareCompact();
  // Properties of a cell whose flux slots go to the compact record: the
  // evaluation writes their derivatives into evalLists_, the record takes
  // them and the row keeps the values (its unknowns keep their seeds). A
  // list reaching past the cell's own unknowns stays in the row instead.
  void updateCompactCell(ADScalar* row, int i, const std::vector<int>& phases);
  // A compact cell's record; a cell's lists gathered into spare place side.
  CompactCellView compactView(int cell) const;
  CompactCellView gatherView(int cell, int side);
  // The row's lists of a compact cell made again from its record.
  void restoreCellLists(int cell);
  // Marks the cells whose lists sparse readers need (perforated cells, the
  // cells of connections the dense path does not form) and gives back the
  // lists of those held in the record.
  void markKeptCells();

  std::shared_ptr<Fluid> ownFluid_;  // the fluid this module made; the run uses the last one made
  std::set<std::pair<int, int>> pairs_;
  ADVector work_;  // the Newton update's new row
  ADVector flux_;  // one connection's fluxes
  std::vector<double> trustScratch_, potentialScratch_;  // per phase: gravity parts, potentials
  std::vector<int> readLines_;  // cache lines of a row that the interface report reads
  std::vector<int> fluxSlots_;  // the row slots an advective flux reads
  std::vector<int> cellSlots_;  // the row slots the cell terms read most
  std::vector<int> slotPlace_;  // per row slot: its place among fluxSlots_
  std::vector<unsigned char> seededFlux_;  // per status and flux slot: it holds an unknown
  size_t denseRing_ = 0;  // 0: the order is not planned yet
  std::vector<int> fluxOrder_;  // the connections as the dense path takes them
  // Per place in fluxOrder_: the adjacency entries (first, second) and (second, first).
  std::vector<std::pair<int, int>> faceBlocks_;
  // Per place in fluxOrder_: whether the dense path takes it and whether it
  // writes its adjacency entries first; and the entries no dense face writes.
  std::vector<unsigned char> faceFlags_;
  std::vector<int> unwrittenBlocks_;
  // The compact record, per cell: its flux slots' values (S each, two spare
  // places after the cells), and where its derivatives start in
  // recordDerivs_, laid out by each property pass in cell order (recordFill_
  // in use), which slots carry them and over how many unknowns (0: the cell
  // keeps its lists and has no record).
  static constexpr int kMaxCompactWidth = 5;
  std::vector<double> recordValues_, recordDerivs_, spareDerivs_;
  std::vector<size_t> recordAt_;
  std::vector<uint64_t> recordMask_;
  std::vector<unsigned char> recordWidth_;
  size_t recordFill_ = 0;
  // Per cell: its lists are read by a connection's sparse flux (1) or a well (2).
  std::vector<unsigned char> keepLists_;
  std::vector<int> wellCells_;  // the cells marked 2 in keepLists_
  std::vector<DerivList> evalLists_;  // per flux slot: where the evaluation writes its derivatives
  DerivList faceList_;          // one face flux's derivatives over its two cells
  ADVector eraWork_;                // one cell's balance rows before their combination
  std::vector<double> eraScales_;  // and their scales
};

// One reacting cell of status s: its t balance rows R (scales A) combined
// into the ERA matrix's u rows, then one row per equilibrium reaction in
// place (the property row's residual, scale eqScales[q], 1 without them); a
// row left without an equation keeps its own balance. work: scratch.
class SolidERAMatrix;
void combineEquilibriumRows(const SolidERAMatrix& era, int s, const ADScalar* row, const double* eqScales, int neqr,
                            int E, ADScalar* R, double* A, ADVector& work, std::vector<double>& workScales);

// A reservoir module for a flow model's unknowns, step-start state and formulation.
std::unique_ptr<ReservoirModule> createReservoirModule(UnknownSet* unknowns, StateSnapshot* stepStart,
                                                       NonlinearFormulation* formulation);
