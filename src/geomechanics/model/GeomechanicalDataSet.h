#pragma once
// The mechanical model of a run: the finite-element mesh with its fractured
// faces, the rock of every cell, the boundary lists, the mechanics solver
// parameters, the fracture tables and the pair sets that tie the mesh to the
// flow grid. Built once from the geomechanics input in force (the sixteen
// set-up steps run in the constructor); later input sections change only the
// boundary lists. GlobalData owns the one instance.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "geomechanics/model/MeshRecords.h"
#include "geomechanics/model/StandardElements.h"
#include "geomechanics/model/TabulatedValues.h"

class GeomechanicsInputData;
class GlobalData;

// Sorted (first, second) pairs, each once: built by sort and unique.
using PairSet = std::vector<std::pair<int, int>>;

class GeomechanicalDataSet {
 public:
  // Reads the flow cell count and the input in force from g (the process's
  // GlobalData) and runs setup().
  explicit GeomechanicalDataSet(GlobalData& g);
  GeomechanicalDataSet(const GeomechanicalDataSet&) = delete;
  GeomechanicalDataSet& operator=(const GeomechanicalDataSet&) = delete;

  void setup();
  // Per input section: the section's given arrays replace those in force and
  // the boundary lists are rebuilt.
  void update(const GeomechanicsInputData& section);
  void setupBoundaryConditions();
  // Makes the node lists of a collapse level (0 to 3) the current ones.
  void restoreConnectivity(int level);

  // Set-up steps, in the order setup() runs them.
  void setupSolverParams();
  void setupGeometry();
  void computeFaceNormals();
  void computeFaceCentres();
  void computeCellCentres();
  void checkCellJacobians();
  void renumberNodes();
  void computeFaceFrames();
  void computeFaceJacobians();
  void transposeFaceFrames();
  void setupInitialConditions();
  void setupRockProperties();
  void setupFractures();
  void buildFractureFaces();
  void setupTabulatedValues();
  void setupAgglutinatedVertices();
  void setupConnections();
  void setupTransUpdate();
  void setupRegionsBoundary();
  void findFracturedCellGaussPoints();

  std::vector<std::vector<int>> fractureFaceLists;
  GeomechanicsInputData* inputData = nullptr;
  int indexBase = 1;
  std::vector<int> cellFlowCells;          // per mechanics cell, its flow cell (negative: none)
  std::vector<int> fractureFaceFlowCells;  // per fractured face in record order
  int minNewtonIterations = 1;
  int maxNewtonIterations = 25;
  double penaltyMaximum = 1e24;
  double penaltyMinimum = 1.0;
  double penaltyModel = 0.0;
  double penaltyMultiplier = 1.0;
  double lineSearchLeft = -1.0;
  double lineSearchRight = -1.0;
  int regionCount = 0;
  int nodeCount = 0;
  int componentsPerNode = 3;
  int cellCount = 0;
  int dimension = 3;
  int faceCount = 0;
  int flowCellCount = 0;
  int dirichletCount = 0;
  int normalTractionCount = 0;
  int tractionCount = 0;
  int stressFaceCount = 0;
  int fractureCount = 0;
  int fractureFaceCount = 0;
  int transUpdateCount = 0;
  double unitScale = 100000.0;
  bool initialDisplacementGiven = false;
  bool stateRestored = false;
  std::unique_ptr<StandardElements> elements;
  std::unique_ptr<TabulatedValues> tabulatedValues;  // only with active fractures
  std::vector<int> flowCellMechanicsCell;            // written by the solver
  std::vector<double> initialDisplacements;
  std::vector<MeshCell> cells;
  // Per Gauss point of every cell, in the numbering of the cells'
  // firstGaussPoint: the inverse element Jacobian (9 values, row by row) and
  // the Jacobian's determinant. One array each, not one per cell.
  std::vector<double> gaussInverseJacobians;
  std::vector<double> gaussJacobians;
  const double* gaussJacobiansOf(const MeshCell& c) const { return gaussJacobians.data() + c.firstGaussPoint; }
  const double* gaussInverseJacobiansOf(const MeshCell& c) const {
    return gaussInverseJacobians.data() + 9 * static_cast<std::size_t>(c.firstGaussPoint);
  }
  // The inverses are read only to form the solver's basis gradients (tens of
  // megabytes on a large grid, live at the mechanics' set-up otherwise):
  // given back once these are formed, formed again from the nodes when
  // asked for. Their digest (bits and count) outlives them.
  void releaseGaussInverseJacobians();
  void formGaussInverseJacobians();
  bool gaussInverseJacobiansHeld() const { return inverseJacobiansHeld_; }
  uint64_t gaussInverseJacobianDigest() const { return inverseJacobianDigest_; }
  std::vector<MeshFace> faces;
  std::vector<BoundaryRecord> dirichletRecords;
  std::vector<BoundaryRecord> stressFaceRecords;
  std::vector<BoundaryRecord> normalTractionRecords;
  std::vector<BoundaryRecord> tractionRecords;
  std::vector<FractureFace> fractureFaces;

  // Connectivity: pairs of unknowns that interact.
  PairSet nodePairs;            // (smaller, larger) node coupled by a cell or a fractured face
  PairSet originPairs;          // the single pair (0, 0)
  PairSet pointNodePairs;       // (fracture Gauss point, node)
  PairSet sparePairs;           // always empty
  PairSet flowCellNodePairs;    // (flow cell, node)
  PairSet flowCellPointPairs;   // (flow cell, fracture Gauss point over faces with a flow cell)
  PairSet flowCellCellPairs;    // (flow cell, mechanics cell)
  PairSet flowCellFracturePairs;  // (flow cell, fractured-face record)
  std::vector<std::vector<int>> nodeNeighbours;  // ascending
  std::vector<std::vector<int>> flowCellCells;   // ascending
  std::vector<int> cellToFlowCell;
  // Cell c's flow cell, -1 for a cell without one.
  int linkedFlowCell(int c) const {
    return c < static_cast<int>(cellToFlowCell.size()) ? cellToFlowCell[c] : -1;
  }

  std::vector<std::vector<double>> nodeCoordinates;
  std::vector<std::vector<double>> normalTables;
  std::vector<std::vector<double>> tangentialTables;
  // Per collapse level, the groups of duplicate nodes merged at that level.
  std::array<std::vector<std::vector<int>>, 4> collapseGroups;
  std::vector<std::vector<int>> nodeClasses;  // per node, its duplicate class ascending
  std::vector<int> representatives;           // per node, the smallest member of its class
  std::vector<std::vector<int>> transUpdateIndices;
  std::vector<std::vector<double>> transUpdateWeights;
  int cijRegionCount = 0;
  bool cijDefined = false;
  std::vector<double> cij;  // 36 values per region
  std::vector<std::vector<int>> regionBoundaryNodes;
  bool hasFractures = false;
  int collapseLevel = 0;
  int constraintCount = 0;
  std::vector<ConstraintRecord> constraints;
  std::vector<int> voigtIndex = {0, 5, 4, 5, 1, 3, 4, 3, 2};  // row-major 3 x 3 to Voigt
  std::vector<int> voigtOrder = {0, 4, 8, 5, 2, 1};           // Voigt to row-major 3 x 3
  std::vector<int> fracturePairs;  // per fracture (mode, 1-based table number)

 private:
  GlobalData& global_;
  void storeCollapseVersions();
  std::vector<std::vector<int>> collectCollapseGroups(int level, const std::vector<bool>& boundary) const;
  void storeCollapseVersion(const std::vector<bool>& merge, int level);
  // The cell element Jacobian at a reference point (layout of basisDerivative rows).
  void cellJacobian(const MeshCell& cell, const double* point, std::vector<double>& jacobian);
  // The same from the basis derivatives at the point (direction d's from d * 10).
  void cellJacobianFrom(const MeshCell& cell, const double* derivatives, std::vector<double>& jacobian) const;
  void faceJacobians(MeshFace& face);
  // The cells' Jacobians at their Gauss points; with check also at their
  // centres (stopping on an inverted cell) and the determinants.
  void formCellJacobians(bool check);
  bool inverseJacobiansHeld_ = false;
  uint64_t inverseJacobianDigest_ = 0;
};

// Deletes the data set held in GlobalData and builds a new one from the input in force.
void buildGeomechanicalDataSet(GlobalData& g);
// The data set takes the geomechanics input of the current input section.
void updateGeomechanicalDataSet(GlobalData& g);
// Before the initial mechanical equilibrium: the node lists of the collapse
// level and the boundary lists in force; true when the deck gave the initial
// displacements (nothing is solved then). False without a data set.
bool prepareGeomechanicalInitialization(GlobalData& g);
// After the initial equilibrium: plasticity and the flow coupling switch on.
void markGeomechanicsInitialized(GlobalData& g);
