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
#include <cstdint>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "core/ADVector.h"
#include "fluid/CellFlashState.h"
#include "reservoir/CellValueFunctors.h"
#include "reservoir/LocalAD.h"
#include "reservoir/ReservoirModule.h"
#include "model/RockCompressibility.h"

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
  void packCellRows(bool releaseHoles = true) override;
  void updateProperties(ImplicitLevels* controller, int count) override;
  void updateExplicitCellProperties(ImplicitLevels* controller) override;
  void assembleCellTerms(ADVector& residual, std::vector<double>& scale) override;
  void assembleConnectionFluxes(ADVector& residual, std::vector<double>& scale, double dt) override;
  bool canAssembleFluxValues() const override;
  bool assembleConnectionFluxValues(ADVector& residual, std::vector<double>& scale, double dt) override;
  void applyERAMatrix(ADVector& residual, std::vector<double>& scale) override;
  int applyNewtonUpdate(const double* dx) override;
  double connectionVolumeRate(int connection) override;
  void reportInterfaceValues(double* record, int width, double dt) override;
  void reportLargestChanges() override;
  void keepLeftovers(const ADVector& residual) override;
  bool balanceRemainders(double dt, std::vector<double>& out) override;
  void carryRemainders(const std::vector<double>& remainders) override;
  void takePoreVolumeMove() override;
  bool relabelSinglePhaseCells() override;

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
  // The same with the connection's two cells' values (A[slot], B[slot]) and
  // the phase's potential source at hand.
  template <class Values>
  double phasePotential(const ConnectionFluxStencil& st, const Values& A, const Values& B, double g, int p,
                        bool inA, bool inB, double& gravityPart, const PhasePotentialValueFunctor& potential) const;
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
  // Per cell, or one shared record when the fluid uses none (black oil).
  std::vector<CellFlashState> flashStates;
  CellFlashState& flashStateOf(int i) { return flashStates[flashStates.size() == 1 ? 0 : static_cast<size_t>(i)]; }
  size_t gridBytes() const override {
    return ReservoirModule::gridBytes() + (cellList.capacity() + connectionList.capacity()) * sizeof(int);
  }
  size_t flashMemoryBytes() const override { return flashStates.capacity() * sizeof(CellFlashState); }
  bool jFunctionOn = false;

 private:
  bool carriesLeftovers() const;
  std::vector<double> movedAmounts_;  // per cell and component, before a pore volume move
  void initializeCell(ADScalar* row, int cell, bool pseudoWell, bool equilibrate, double datum);
  void refreshTrustRegion();
  // Reaction references of the solid pore volume: the first-pass marker per
  // cell and the permeabilities over the initial porosity's factor.
  void setSolidReferences();
  // Local unknowns per cell for the dense flux path (0: the sparse path serves).
  int denseFluxWidth() const;
  // A two-point connection with constant coefficients, whose flux the dense path can form.
  bool denseEligible(const ConnectionFluxStencil& st) const;
  bool everyFaceDense() const;
  // The advective fluxes of the eligible connections over dense local values
  // of their two cells (the same values), the others through the formulation.
  // N = 0: the eligible connections' values alone, the blocks untouched.
  template <int N>
  void assembleDenseFluxes(ADVector& residual, std::vector<double>& scale, double dt);
  // The order in which the dense path takes the connections, the ring of
  // cells it keeps gathered at once and where the ring starts again.
  void planDenseRing();

  std::shared_ptr<Fluid> ownFluid_;  // the fluid this module made; the run uses the last one made
  std::set<std::pair<int, int>> pairs_;
  ADVector work_;  // the Newton update's new row
  std::vector<int> seededStart_, seededSlots_;  // per status, its unknowns' (slot, place) pairs
  ADVector flux_;  // one connection's fluxes
  std::vector<double> trustScratch_, potentialScratch_;  // per phase: gravity parts, potentials
  std::vector<PhasePotentialValueFunctor> potentialSources_;  // per phase, for the interface report
  // The slots of a row the interface report reads, and each slot's place
  // in its table of them.
  std::vector<int> reportSlots_, reportPlaces_;
  std::vector<std::pair<int, int>> reportSpans_;  // the bytes of a row they cover
  std::vector<int> fluxSlots_;  // the row slots an advective flux reads
  std::vector<int> cellSlots_;  // the row slots the cell terms read most
  // The moles' rows over the mechanics nodes as coupling blocks
  // (nodeCouplings), the strain handing its node columns apart: see
  // nodeColumnsApart. The rock that scales them, a cell's pore volume's
  // node slopes, and a cell's pairs' first unknowns and blocks.
  bool nodeColumnsApart() const;
  unsigned writeNodeBlocks(int b, const ADScalar* r, const std::vector<int>& order);
  void takeCellNodeColumns(int b, ADScalar* R, unsigned rows);
  CoupledRockCompressibility* coupledRock_ = nullptr;
  double nodeSlopes_[24] = {};
  std::vector<int64_t> nodeFirsts_;
  std::vector<double*> nodeBlocks_;
  std::vector<int> savedPlaces_;  // per component, its moles' and carried slots' places in a narrowed saved row
  std::vector<int> slotPlace_;  // per row slot: its place among fluxSlots_
  // The flux slots gathered, as (slot, place) pairs: a black oil's fractions
  // a phase cannot hold are left out. heldFractions_: per phase, bit c for a
  // fraction gathered (empty: every one is).
  std::vector<int> gatherSlots_;
  std::vector<uint64_t> heldFractions_;
  std::vector<std::pair<int, int>> fluxSpans_, cellSpans_;  // the bytes of a row those slots cover
  size_t denseRing_ = 0;  // 0: not planned yet
  int everyFaceDense_ = -1;  // -1: not looked at yet
  std::vector<int> fluxOrder_;  // the connections as the dense path takes them
  std::vector<std::pair<size_t, int>> ringRestarts_;  // place in fluxOrder_, first cell gathered
  // Per place in fluxOrder_, what a dense face reads of its connection, in
  // the order the faces are taken: the records and gravity terms by
  // connection lie scattered for an order that interleaves directions.
  // block: the adjacency entries (first, second) and (second, first).
  struct FaceRecord {
    int cell[2];
    int block[2];
    double coefficient[2];
    double conduction[2];
    double multiplier, gravity;
  };
  std::vector<FaceRecord> faces_;
  // Per place in fluxOrder_: whether the dense path takes it and whether it
  // writes its adjacency entries first; and the entries no dense face writes.
  std::vector<unsigned char> faceFlags_;
  std::vector<int> unwrittenBlocks_;
  // Per status + 1 (row 0: a negative status): the phases present, at least
  // eight flags a row, read per connection side (dense faces, the interface
  // report) in place of the packed bits.
  void tabulatePresence();
  const bool* presenceRow(int s) const {
    const size_t row = static_cast<size_t>(s) + 1;  // a negative status wraps past the table
    return presence_.get() + (row < presenceRows_ ? row : 0) * presenceStride_;
  }
  std::unique_ptr<bool[]> presence_;
  size_t presenceSize_ = 0, presenceRows_ = 0, presenceStride_ = 8;
  // Per ring cell: its flux slots as dense local values, each slot a value
  // and the derivatives by the cell's own unknowns, packed at the width its
  // faces read (the narrow width for a cell with few unknowns). Taken for
  // each assembly and freed after it, so that the linear solve that follows
  // (the run's peak) reuses its memory; ringRoom_ is its size, without the
  // pieces' unused ends. ringSpare_ holds the two places of cells gathered
  // again.
  static constexpr size_t kRingPiece = size_t{1} << 17;  // doubles
  std::vector<std::unique_ptr<double[]>> ringStore_;
  std::vector<double> ringSpare_;
  size_t ringRoom_ = 0;
  std::vector<double*> ringPlaces_;  // per ring slot: where its cell's place starts
  DerivList faceList_;          // one face flux's derivatives over its two cells
  ADVector eraWork_;                // one cell's balance rows before their combination
  std::vector<double> eraScales_;  // and their scales
};

// One reacting cell of status s: its t balance rows R (scales A) combined
// into the ERA matrix's u rows, then one row per equilibrium reaction in
// place (the property row's residual, scale eqScales[q], 1 without them); a
// row left without an equation keeps its own balance. work: scratch. The
// energy row of a thermal cell (energyRow, -1 for none) is left out.
class SolidERAMatrix;
void combineEquilibriumRows(const SolidERAMatrix& era, int s, const ADScalar* row, const double* eqScales, int neqr,
                            int E, ADScalar* R, double* A, ADVector& work, std::vector<double>& workScales,
                            int energyRow = -1);

// A reservoir module for a flow model's unknowns, step-start state and formulation.
std::unique_ptr<ReservoirModule> createReservoirModule(UnknownSet* unknowns, StateSnapshot* stepStart,
                                                       NonlinearFormulation* formulation);
