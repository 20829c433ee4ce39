#pragma once
// Cell, face and fractured-face records of the mechanics mesh, and the
// boundary and constraint records. Node, cell and face numbers are 0-based.
#include <array>
#include <vector>

// Node lists per collapse level 0 to 3 (level 0: as read).
using NodeVersions = std::array<std::vector<int>, 4>;

struct MeshCell {
  int modelType = 0;
  int nodeCount = 0;
  int elementType = -999;
  int region = 0;
  int firstGaussPoint = 0;  // in the numbering of all cells' Gauss points
  std::vector<int> nodes;

  // Rock (defaults before the input).
  double isoHardeningModulus = 0.0;
  double permPoroExponent = 0.0;
  double biotCoefficient = 1.0;
  double biotFlowCoefficient = 1.0;
  double plasticBeta = 1.0;  // the Biot default when neither input gives it
  double density = 0.0;
  double lameLambda = 0.0;
  double shearModulus = 0.0;
  double bulkModulus = 0.0;
  double thermalExpansion = 0.0;
  double penaltyModulus = 0.0;
  double poreThermalExpansion = 0.0;
  double frictionAngle = 0.0;
  double cohesion = 1e10;
  double dilationAngle = 0.0;
  double referencePressure = 0.0;
  double referenceVolumetricStress = 0.0;
  double referenceTemperature = 373.0;

  // Geometry of the reference configuration.
  // (Its Gauss points' Jacobians are the data set's, from firstGaussPoint.)
  std::vector<double> centre;
  std::array<double, 9> inverseJacobian{};  // at the element centre, row by row
  double centreJacobian = 0.0;

  NodeVersions nodeVersions;
  std::vector<int> adjacentRegions;  // own region and those sharing a node, ascending
};

// The cell's elastic bulk modulus from its Lamé constants, K = lambda + 2G/3.
inline double lameBulkModulus(const MeshCell& cell) { return cell.lameLambda + 2.0 * cell.shearModulus / 3.0; }

struct MeshFace {
  int nodeCount = 0;
  int elementType = -999;
  int cellCount = 0;
  std::vector<int> nodes;
  std::vector<int> cells;

  std::vector<double> centre;
  std::vector<double> normal;           // unit normal, away from the first cell after renumbering
  std::vector<double> frame;            // rows: normal, tangent, normal x tangent
  std::vector<double> frameTransposed;
  double areaScale = 0.0;               // |det| of the local face Jacobian at the centre
  std::vector<double> gaussAreaScales;

  NodeVersions nodeVersions;
};

struct FractureFace {
  int face = 0;
  int mode = 0;
  int table = 0;  // zero-based set of the tabulated values
  int fracture = 0;
  std::vector<int> nodesA;  // side of the first adjacent cell
  std::vector<int> nodesB;  // matching nodes of the second cell, -999 when none
  NodeVersions versionsA;
  NodeVersions versionsB;
  std::vector<std::vector<int>> sharingA;  // per node: this record, then records sharing it
  std::vector<std::vector<int>> sharingB;
  std::vector<std::vector<double>> cellPoints;            // [cell i * gaussCount + q]: reference point
  std::vector<std::vector<double>> cellInverseJacobians;  // the same, 9 entries each
  int elementType = 0;
  int gaussCount = 0;
  std::vector<int> gaussPoints;  // fracture Gauss point numbers
  bool tip = false;
  bool intersection = false;
  double tipDistance = 0.0;
  int neighbourCount = 0;
  std::vector<int> neighbours;  // this record first, then the others of its fracture
  std::vector<double> neighbourDistances;
};

struct BoundaryRecord {
  int index = 0;      // node (Dirichlet) or face (Neumann)
  int component = 0;  // x, y, z; Voigt 0 to 5 for stress faces; 0 for normal tractions
  double value = 0.0;
  bool nonZero = false;
};

struct ConstraintRecord {
  double weight = 0.0;
  int termCount = 0;
  std::vector<int> components;
  std::vector<int> nodes;
  std::vector<std::vector<double>> coefficients;  // termCount copies of the coefficient list
};
