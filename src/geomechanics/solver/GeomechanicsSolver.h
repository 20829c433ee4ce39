#pragma once
// The geomechanics module: three displacement unknowns per mesh node (global
// unknown firstUnknown + 3 node + component), the elastoplastic state of every
// Gauss point, the residual of the force balance with its derivatives, the
// Newton update with its step multiplier and the saved state of the driver.
// GlobalData keeps a link to it and, with coupled geomechanics, deletes it at
// exit through the virtual destructor.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/ADVector.h"
#include "LinearSolvers/SystemParts.h"
#include "core/SparsePattern.h"
#include "platform/LargePages.h"
#include "model/FlowMechanicsCoupling.h"
#include "model/SolverModule.h"

// Per cell a run of values (one or several per Gauss point), all cells'
// runs one after another in cell order: one array, not one per cell.
// Runs laid as zeros (the plastic state, all zero in an elastic run) take no
// storage until a value other than zero is stored: on a virtual machine a
// page's first touch, read or written, costs far more than the writes on it.
// read and store keep them so; operator[] and values() lay the array out.
template <typename T>
class CellRuns {
 public:
  // Run c holds counts[c] values, each value.
  void lay(const std::vector<size_t>& counts, T value) {
    start_.assign(counts.size() + 1, 0);
    size_t widest = 0;
    for (size_t c = 0; c < counts.size(); ++c) {
      start_[c + 1] = start_[c] + counts[c];
      widest = std::max(widest, counts[c]);
    }
    platform::LargeVector<T>().swap(values_);
    unlaid_ = isZero(&value, 1);
    if (unlaid_) zeros_.assign(widest, T{});
    else values_.assign(start_.back(), value);
  }
  std::span<T> operator[](size_t c) {
    layOut();
    return {values_.data() + start_[c], start_[c + 1] - start_[c]};
  }
  std::span<const T> operator[](size_t c) const { return read(c); }
  // Run c without laying the array out.
  std::span<const T> read(size_t c) const {
    return {unlaid_ ? zeros_.data() : values_.data() + start_[c], start_[c + 1] - start_[c]};
  }
  // Run c's values from offset = from[0 .. n), written only where some bits
  // change (a zero into runs not laid out writes nothing).
  void store(size_t c, size_t offset, const T* from, size_t n) {
    if (unlaid_ && isZero(from, n)) return;
    T* to = (*this)[c].data() + offset;
    if (std::memcmp(to, from, n * sizeof(T)) != 0) std::memcpy(to, from, n * sizeof(T));
  }
  size_t size() const { return start_.empty() ? 0 : start_.size() - 1; }
  // Every run's values together.
  size_t valueCount() const { return start_.back(); }
  // The first n values in cell order set to zero (runs not laid out stay so).
  void zeroFirst(size_t n) {
    if (unlaid_) return;
    std::fill_n(values_.begin(), std::min(n, values_.size()), T{});
  }
  // False while every value is zero and no storage is held.
  bool laidOut() const { return !unlaid_; }
  // Every run's values in cell order.
  platform::LargeVector<T>& values() {
    layOut();
    return values_;
  }
  // Every run's values in cell order into out (zeros without laying out).
  void copyTo(std::vector<T>& out) const {
    if (unlaid_) out.assign(start_.back(), T{});
    else out.assign(values_.begin(), values_.end());
  }
  // Takes other's values, the runs laid out only when other's are.
  void assignValues(const CellRuns& other) {
    if (other.unlaid_ && start_ == other.start_) {
      if (!unlaid_) std::fill(values_.begin(), values_.end(), T{});
      return;
    }
    *this = other;
  }
  bool operator==(const CellRuns& other) const {
    if (start_ != other.start_) return false;
    for (size_t c = 0; c + 1 < start_.size(); ++c)
      if (!std::equal(read(c).begin(), read(c).end(), other.read(c).begin())) return false;
    return true;
  }

 private:
  // Every bit zero (a zero of negative sign is not).
  static bool isZero(const T* v, size_t n) {
    using Bits = std::conditional_t<sizeof(T) == 8, uint64_t, uint32_t>;
    static_assert(sizeof(T) == sizeof(Bits));
    Bits any = 0;
    for (size_t i = 0; i < n; ++i) any |= std::bit_cast<Bits>(v[i]);
    return any == 0;
  }
  void layOut() {
    if (!unlaid_) return;
    unlaid_ = false;
    values_.assign(start_.back(), T{});
  }
  // Per Gauss point of the mesh: tens of megabytes on a large grid.
  platform::LargeVector<T> values_;
  std::vector<size_t> start_{0};
  bool unlaid_ = false;   // every value zero, values_ empty
  std::vector<T> zeros_;  // the widest run's zeros, read in place of an unlaid run
};

class ContactMechanics;
class GeomechanicalDataSet;
class GeomechanicsVtkWriter;
class GlobalData;
class MechanicalModel;
struct MeshCell;
struct StandardElement;
class NonlinearFormulation;
class StandardElements;
class StateSnapshot;
class TabulatedValues;
class UnknownSet;

// The saved mechanical state: displacements node-major, then the nine
// previous plastic strains of every cell Gauss point (cells in order). The
// rest of the plastic state goes beside them: the hardening variable of every
// cell Gauss point, then of every cell centre, then the nine plastic strains
// of every cell centre (empty in a record of an older results file).
struct GeomechanicsState {
  std::vector<double> displacements;
  std::vector<double> cellValues;
  std::vector<double> plasticState;
  // The Gauss point plastic strains of an elastic run are all zero: saved as
  // their count, cellValues left empty (tens of megabytes on a large grid).
  size_t zeroCellValues = 0;
  // cellValues with those zeros written out, as a results record holds them.
  std::vector<double> cellValuesWritten() const {
    return zeroCellValues > 0 ? std::vector<double>(zeroCellValues, 0.0) : cellValues;
  }
};

// Gravity of the mechanics' body force, m/s2.
inline constexpr double kMechanicsGravity = 9.8;

class GeomechanicsSolver : public MechanicsRows, public FlowMechanicsCoupling {
 public:
  // Reads everything from the data set of the process's GlobalData (or of g).
  GeomechanicsSolver();
  explicit GeomechanicsSolver(GlobalData& g);
  ~GeomechanicsSolver() override;

  // Links the node rows (block kind 1 of the owner's set from row firstNodeRow
  // when it holds them, else rows of the solver's own), the pattern, the
  // initial displacements and the basis gradients.
  void init(int moduleId, int firstNodeRow, UnknownSet* unknowns, StateSnapshot* propertyRows,
            NonlinearFormulation* formulation) override;
  // u -= m dx; 0, or -1 when a local plastic solve failed.
  int applyNewtonUpdate(const double* dx) override;
  int assignUnknownOffsets(int& counter) override;

  // Relinks the per-flow-cell variables to a flow model's rows.
  virtual void linkFlowCells(UnknownSet* unknowns, StateSnapshot* stepStart);
  virtual void assemble();
  virtual void saveState(GeomechanicsState& state);
  virtual void restoreState(const GeomechanicsState& state);
  virtual void writeOutput(double time);
  // Re-reads the counts of the data set after its boundary lists changed.
  virtual void resize();
  // The mechanics rows with their reference forces into the global residual.
  virtual void fillGlobalSystem(NonlinearFormulation* formulation, ADVector& residual, std::vector<double>& scale,
                                double dt, double* aimTable);
  // The dense node blocks and flow couplings of the last assembly into the
  // residual rows' lists (for readers of the lists alone, such as the
  // Jacobian dump).
  void moveBlocksIntoRows(ADVector& residual);
  // The coupling quantities of the flow assembly.
  virtual void updateTransmissibilities(UnknownSet& unknowns);
  virtual void computePoroelasticTerms(UnknownSet& unknowns);
  // One connection's transmissibility held by the contact object; false when
  // it holds none (t unchanged). Constant in sequential coupling.
  bool getUpdatedTransmissibility(int64_t connection, ADScalar& t) override;
  bool connectionsUnscaled() const override;

  // What the flow side reads (its porosity and connection fluxes).
  bool flowCouplingOn() const override;
  bool sequential() const override;
  int mechanicalCell(int flowCell) const override;
  double unitFactor() const override;
  const PoroelasticCell& cell(int mechanicalCell) const override;
  void computeCouplingTerms(int mechanicalCell, ADScalar* row) override;
  void handStrainSlopesApart(bool on) override;
  void openPropertyPass() override;
  void closePropertyPass() override;
  const double* strainSlopes(int mechanicalCell, int& nodes) const override;
  void scaledPressure(int flowCell, int mechanicalCell, const ADScalar* row, ADScalar& out) override;
  void temperatureChange(int flowCell, int mechanicalCell, const ADScalar* row, ADScalar& out) override;
  void harmonicConnectionValue(int cell1, int cell2, ADScalar& out) override;
  // The flow model's property rows (rowLength values per flow cell) and the
  // coupled quantities of every linked mechanics cell read from them.
  void linkFlowProperties(ADScalar* rows, int rowLength);
  // The current plastic state and coupling values become the previous ones.
  void acceptState();
  // The displacements the node rows hold, set back to a step's start, become
  // the values and the cells' state again from the accepted plastic state.
  void takeDisplacementsFromRows();
  // Mechanics solved apart, at the start of a step that follows an accepted
  // one: the cells' strains and flow quantities the step's changes are
  // measured from. Every step (retries too) starts on the static moduli.
  void keepSequentialStepStart();
  void beginSequentialStep();
  // After a pass's mechanics solve: each elastic cell's fixed-stress modulus
  // from how its strain answered the step's pressure change so far.
  void measureFixedStressModuli();
  // 1 / (m : A^-1 : m) of a 6 x 6 Voigt stiffness with the normal strains of
  // the bits of `held` (x, y, z) kept at zero; K the cell's elastic modulus.
  static double drainedModulus(const double* stiffness, unsigned held, double K);
  // Strains, stresses and plastic state of every Gauss point after an update.
  virtual void updateMechanicalState();

  // Step multiplier rules and the line search on the normalised residual.
  double findRaphsonMultiplier(const double* dx);
  double tractionMultiplier(const double* dx, double bound);
  double lineSearch(const double* dx);
  double lineSearchObjective(const double* dx, double m);
  // True when the minimum could not be bracketed.
  bool bracketMinimum(int& n, const double* dx, double& a, double& fa, double& b, double& fb, double& c, double& fc);

  bool stationaryPoint = false;  // set by the convergence decision
  bool assemblyOk = true;
  // Set by restoreState until the displacements move: the restored plastic
  // state is an accepted one, and each evaluation of it at its own
  // displacements (the assembly, the flow's coupling terms) moves it by
  // round-off, which an accept must not take for a step.
  bool stateHeldSinceRestore = false;
  int collapseLevel = 0;
  double stepMultiplier = 1.0;
  int dimension = 3, dimensionSquared = 9;
  int flowCellCount = 0;
  int moduleId = 0;
  int contactPointCount = 0;
  int componentsPerNode = 3, cellCount = 0, faceCount = 0, fracturedFaceCount = 0;
  int normalTractionFaceCount = 0, stressFaceCount = 0, dirichletNodeCount = 0;

  // Plastic state, previous (last accepted) and current.
  CellRuns<double> gpHardeningPrevious, gpHardening;  // per Gauss point
  std::vector<double> cellHardeningPrevious, cellHardening;
  CellRuns<double> gpPlasticStrainPrevious, gpPlasticStrain;  // 9 per Gauss point
  CellRuns<double> cellPlasticStrainPrevious, cellPlasticStrain;  // 9 per cell centre
  CellRuns<int> gpReturnCode;
  std::vector<double> cellMeanStress, cellVolumetricStrain, cellPlasticVolumetricStrain;

  // Flow quantities seen by the mechanics, with their plain and reference values.
  ADVector cellBulkDensity, cellTemperatureChange, cellPorePressure, contactFluidPressure;
  std::vector<double> cellBulkDensityValue, cellTemperatureChangeValue, referenceTemperatureChange;
  std::vector<double> cellPorePressureValue, referencePorePressure, contactFluidPressureValue;

  // Residual parts, per unknown of the module; the held displacements' per
  // Dirichlet record; the collapse equations empty until a collapse level
  // with groups.
  ADVector internalForce, bodyForce, dirichletEquations, tractionForce, contactForce, collapseEquations;
  std::vector<double> internalValues, bodyValues, tractionValues, contactValues, collapseValues, dirichletValues,
      totalValues;  // the line search's value-only parts (all but the tractions sized by its first call)
  ADVector flowCouplingTerms;
  std::vector<double> referenceForce;

  std::vector<double*> nodeValues;
  std::vector<ADScalar*> flowCellRows;
  std::vector<ADScalar*> flowCellProperties;
  // Per cell Gauss point, direction-major: point p's gradients start at
  // basisGradientStart[p]; points whose gradients have the same bits share one run.
  platform::LargeVector<double> basisGradients;
  std::vector<size_t> basisGradientStart;
  const double* basisGradientsAt(int point) const { return basisGradients.data() + basisGradientStart[point]; }
  SparsePattern pattern;  // node pairs, symmetric

  GeomechanicalDataSet* dataSet = nullptr;
  StandardElements* elements = nullptr;
  TabulatedValues* tabulatedValues = nullptr;
  std::unique_ptr<MechanicalModel> mechanicalModel;
  std::unique_ptr<ContactMechanics> contact;
  std::unique_ptr<GeomechanicsVtkWriter> vtkWriter;

 private:
  void readCounts();
  void readPoroelasticCells();
  // Strain, plastic strain and stress of cell c at its element centre into
  // strain_, plastic_ and stress_ (with derivatives); the return code.
  int cellCentreState(int c, bool clearAssemblyOk);
  // A cell whose centre returns elastic whatever its strain (no plastic
  // model, or before the initial equilibrium): its strain and stress are
  // linear in the node displacements.
  bool elasticCentre(int c) const;
  // Their values without derivatives: the strain's trace, and the stress's
  // normal components (xx yy zz) with the pore pressure and thermal terms;
  // keep: kept for the reads that follow the update.
  void elasticCentreValues(int c, double& trace, double* normal, bool keep);
  bool centreValuesHold(int c, const MeshCell& cell) const;
  // The coupling terms of such a linked cell, their node derivatives formed
  // from the centre gradients at once; false when the node unknowns are not
  // unit seeds (nothing written).
  bool elasticCouplingTerms(int c, ADScalar* row);
  // Whether the cell's kept coupling columns are its node rows' unit seeds still.
  bool keptCouplingColumns(int c, const MeshCell& cell);
  // Node a's three unit-seed columns (-1 for an unknown that is not one),
  // found once per open property pass.
  const int64_t* nodeSeedColumns(int a);
  // The slopes of the cell's volumetric strain and mean stress in its node
  // unknowns, in the order cellColumns left.
  void fillCouplingSlopes(int c, const MeshCell& cell, double* strainSlope, double* stressSlope);
  // The global unknowns of the cell's node rows into localColumns_, sorted
  // into sortedColumns_ with their local positions in localOrder_; false
  // when a node unknown is not a unit seed.
  bool cellColumns(const MeshCell& cell);
  // The drained bulk modulus of cell c at the strain of its last update
  // (return code r), 1 / (m : A^-1 : m) over the directions the cell is free
  // in, A its elastic or (plastic) tangent stiffness; K where the tangent
  // gives no finite stiffer-than-zero value. In the cell's own unit.
  double tangentBulkModulus(int c, int r);
  void readHeldDirections();
  const double* centreGradient(int c, const StandardElement& e);
  // Saturation-weighted phase pressure of a flow cell in the mechanics' unit.
  void averagePorePressure(int flowCell, ADScalar& out) const;
  // Every contact point's fluid pressure from its flow cell (values only when frozen).
  void readContactFluidPressures(bool frozen);
  void buildBasisGradients();
  // Of what the basis gradients are formed from; basisGeometry_ that of the last ones.
  uint64_t basisGeometryDigest() const;
  uint64_t basisGeometry_ = 0;
  void buildBlockLayout();
  // Of what the layout and the block pattern are built from; blockLayout_ that of the last ones.
  uint64_t blockLayoutDigest() const;
  uint64_t blockLayout_ = 0;
  void seedOwnRows();
  // Stress divergence of one cell into internalForce (with derivatives).
  void cellStressDivergence(int c);
  void keptCellTerms(int c);
  double poreThermalShift(int c, double K) const;
  void addCellForceAndFlowTerms(int c, const double* f, const double* cp, const double* cT, bool directionMajor);
  void addKeptStiffnessProduct();
  void cellStressDivergenceValues(int c);
  // The elastic stiffness of cell c (m x m, node-major) over its elastic points.
  void formCellStiffness(int c, bool symmetric, double* S);
  void faceLoads(std::vector<double>& out);
  // collapseEquations one per node unknown when the level collapses nodes.
  void sizeCollapseEquations();
  // u(i, j) - m dx into nodeValues.
  void setTrialValues(const double* dx, double m);
  int newtonIteration() const;
  // Basis values of every node of the element type at Gauss point g.
  const double* gaussBasisValues(int elementType, int g);

  GlobalData& global_;
  std::vector<PoroelasticCell> poroelasticCells_;
  std::vector<unsigned> heldDirections_;  // per cell, bit i: every node held in direction i
  // Per cell: the fixed-stress modulus of its elastic rock before any
  // measure (its held directions' drained one), the stiffest it can answer
  // by (its constrained modulus), whether its centre was plastic at the last
  // update, and the strain, pressure and temperature change at the start of
  // the sequential step.
  std::vector<double> staticModulus_, constrainedModulus_;
  std::vector<char> plasticCentre_;
  std::vector<double> stepStrain_, stepPressure_, stepTemperature_;
  ADScalar transmissibilityWork_;
  std::vector<double> centrePoint_, centreJacobian_, centreInverse_;
  std::vector<double> centreGradients_;  // per cell, gradientWork_'s length
  std::vector<int> centreNodes_;         // the nodes they were computed for, 8 per cell
  std::vector<char> centreKept_;
  // An elastic cell's strain trace and normal stresses before the pore and
  // thermal terms (4 per cell) as the last update formed them, whether they
  // are kept, their elastic matrix key, and the displacements they are
  // formed from (3 per node).
  std::vector<double> centreTraces_;
  std::vector<char> centreFresh_;
  std::vector<uint64_t> centreKeys_;
  std::vector<double> centreDisplacements_;
  // An elastic linked cell's coupling columns (by local unknown), their
  // sorted order and the strain and mean-stress slopes: the columns checked
  // against the node rows' seeds each time, the rest kept while they hold
  // and the cell's centre gradients stay (24 entries per cell).
  std::vector<int64_t> couplingColumns_;
  std::vector<double> couplingSlopes_;
  std::vector<uint8_t> couplingOrder_;
  std::vector<uint8_t> couplingBlocks_;  // the derivative blocks the columns fall in
  std::vector<char> couplingKept_;
  // Within an open property pass (seedPass_ > 0), the pass in which each
  // node's seed columns were last found, and those columns.
  uint32_t seedPass_ = 0, lastSeedPass_ = 0;
  std::vector<uint32_t> nodeSeedPass_;
  std::vector<int64_t> nodeSeedColumns_;
  // While on, an elastic cell whose coupling pairs take its nodes in the
  // order of its sorted columns writes its strain without them.
  bool slopesApart_ = false;
  std::vector<char> strainApart_;     // per cell, whether its last strain did so
  std::vector<uint8_t> pairOrdered_;  // slopesInPairOrder's answer while columns and pairs stay (0: not known)
  bool slopesInPairOrder(int c, const MeshCell& cell);
  ADVector ownRows_;                   // node rows when the owner's set has none
  std::vector<double> ownValues_;      // plain values of the node rows
  ADVector D_, H_, strain_, plastic_, stress_, hardening_;  // one Gauss point
  ADVector tangentStrain_, tangentPlastic_, tangentStress_, tangentHardening_;  // seeded by strain component
  std::vector<double> gradientWork_;
  // One cell's node values, force, stiffness and flow coefficients (elastic points).
  std::vector<double> localValues_, localForce_, localStiffness_, localPressureCoefficient_,
      localTemperatureCoefficient_;
  std::vector<double> localDB_;  // D B_k of every node of a Gauss point, 6 x 3 each
  std::vector<double> localBlocks_;  // a cell's stiffness blocks while formed, node-contiguous rows
  std::vector<int64_t> localColumns_, sortedColumns_;  // global unknowns of a cell's node rows
  std::vector<double> sortedValues_;
  std::vector<int> localOrder_;
  ADScalar rowWork_;
  ADScalar bodyTerm_;                 // a cell's density terms over its points
  std::vector<double> bodyWeights_;  // per point and node of a cell: g N W
  std::vector<double> bodyNodeWork_;  // a cell's nodes' body force and reference sums
  std::vector<double> bodySums_;      // a cell's density derivatives summed over its points, per node
  std::vector<int> bodyColumns_;      // their coupling block columns and places, two per value
  std::vector<std::vector<double>> gaussBasis_;  // per element type, basis values at its Gauss points
  // Elastic stiffness of the assembly in 3 x 3 node blocks (residualBlocks)
  // on the node rows' kept pattern (the diagonal and every node pair,
  // columns ascending): a cell scatters plain values there, and each node
  // row takes its derivative list once, at the end, instead of merging a
  // list per cell; or the block linear system reads the blocks themselves.
  std::vector<int> blockRowStart_, blockColumns_;
  std::vector<int> blockEntries_;        // per pattern slot: its node adjacency entry, -1 for the diagonal
  std::vector<int64_t> nodeColumns_;     // unit-seeded global unknown of each node row, -1 when not so seeded
  std::vector<int64_t> rowColumns_;      // one node row's columns while its list is built
  std::vector<double> rowValues_;
  ADVector flowTerms_;                   // pore pressure and temperature terms of the elastic points per node row
  // Per node: the distinct blocks of its cells' flow-term lists, and of
  // these with their density lists; flowTermBlocks_ a digest of the lists'
  // blocks they were counted from.
  std::vector<uint32_t> flowTermRoom_;
  uint64_t flowTermBlocks_ = 0;
  std::vector<int> nodeCellStart_, nodeCells_;  // each node's cells
  std::vector<int64_t> roomBlocks_;      // one node's cells' blocks while counted
  void presizeFlowTerms();
  std::vector<int> blockSlotWork_;       // a cell's node pairs' slots
  // The node rows' flow couplings written straight into flowCouplings when
  // the block linear system reads them there (see prepareFlowCouplings):
  // each cell's nodes' coupling pairs (-1: none), each node's pairs, and
  // whether no flow cell is linked to two cells (each pair then takes its
  // terms from one cell, their sums as the lists form them).
  std::vector<int> cellPairStart_, cellPairs_, nodePairStart_, nodePairs_;
  bool onePerFlowCell_ = false;
  bool directCouplings_ = false;         // this assembly writes them
  std::vector<double> windowWork_;       // a flow cell's pressure derivatives over its unknowns
  void buildCouplingPairs();
  bool prepareFlowCouplings();
  bool cellPairsHold(int c) const;
  bool flowWindow(int c, int64_t& first, int& count) const;
  // Each cell's flow window as this assembly's prepareFlowCouplings found
  // it (count -1: not looked at), read while directCouplings_ holds.
  std::vector<int64_t> windowFirst_;
  std::vector<int> windowCount_;
  bool directWindow(int c, int64_t& first, int& count) const;
  void writeFlowCouplings(int c, const double* cp, bool directionMajor);
  void clearCouplingRow(int node, int row);
  bool internalListsFresh_ = false;      // internalForce holds the last assembly's lists
  // The residual whose node rows the last fill handed the flow terms (rows
  // from firstUnknown, read by the linear system of that Newton iteration
  // alone): the next assembly takes their lists, with their room, for its
  // terms, so that one set of lists serves, not two.
  ADVector* filledResidual_ = nullptr;
  bool blockStore_ = false;              // this assembly's elastic cells go through the block store
  bool denseRows_ = false;               // and the node rows' lists leave the blocks out
  int64_t nodeFirstUnknown(int node, int& count) const;
  void buildBlockPattern();
  bool prepareBlockStore(bool zero);
  bool scatterCellBlocks(const MeshCell& cell, const double* S, int m);
  void flushBlockStore();
  void addBlockRow(int node, int row, ADScalar& target);
  double valueD_[36] = {};
  // The block store as the elastic cells left it, kept while every cell's
  // elastic matrix (its digest) and the mesh stay the same: the stiffness is
  // then used again instead of formed again cell by cell. It stays in the
  // blocks themselves, the replaced rows' entries noted aside, while the
  // linear system leaves them as they are (their digest tells); in a copy
  // once it has written into them.
  ResidualBlocks keptStiffness_;
  bool stiffnessCopied_ = false;                 // keptStiffness_ holds the copy
  uint64_t blocksDigest_ = 0;                    // of the blocks at the end of the last assembly
  // The blocks' count of writes when the last assembly left them with
  // blocksDigest_'s bits (-1: not so left): the same count, no one wrote
  // them since, and the digest need not be taken again.
  int64_t digestWrites_ = -1;
  bool blocksAsLeft() const { return digestWrites_ >= 0 && residualBlocks.writes() == digestWrites_; }
  std::vector<std::pair<int, int>> replacedRows_;  // (node, component) rows the equations replaced
  std::vector<std::pair<int, int>> clearedRows_;   // the last assembly's
  std::vector<double> replacedEntries_;          // their block entries before they were cleared
  uint64_t storedBlocksDigest() const;
  template <class F>
  void forReplacedEntries(F f);
  std::vector<uint64_t> elasticDigest_;  // per cell, its elastic matrix key at the last full assembly
  bool stiffnessKept_ = false;           // keptStiffness_ holds every cell's blocks
  bool reuseStiffness_ = false;          // this assembly copies them back
  bool allScattered_ = false;            // every cell of this assembly went to the store, elastic
  bool stiffnessUnchanged();
};
