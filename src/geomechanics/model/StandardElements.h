#pragma once
// The fourteen reference finite elements of the mechanics. Each record has a
// nodal (Lagrange) basis over its monomials, one Gauss rule and the scalars
// the integrals need; an element node's shape function is a sum of basis
// functions, which is how the wedges are hexahedra with two collapsed edges.
// Evaluations write the library's scratch vectors: one thread per library.
#include <cstddef>
#include <vector>

struct StandardElement {
  int basisSize = 0;
  int nodeCount = 0;
  std::vector<std::vector<int>> nodeBasis;  // per node, the basis functions summed
  std::vector<int> nodeBasisCount;
  std::vector<std::vector<double>> referenceNodes;  // the points where the basis is nodal
  std::vector<std::vector<double>> coefficients;    // row i: monomial coefficients of basis i
  std::vector<double> centre;
  int gaussCount = 0;
  std::vector<std::vector<double>> gaussPoints;
  std::vector<std::vector<double>> gaussBarycentric;  // tetrahedra only
  std::vector<double> gaussWeights;
  std::vector<std::vector<int>> monomialExponents;
  int dimension = 0;
  int vtkCellType = 0;
  bool simplex = false;
  double weightScale = 1.0;       // factor on every Gauss weight in the integrals
  double referenceMeasure = 0.0;  // area or volume of the reference element
};

class StandardElements {
 public:
  // Builds all records; a nodal system that cannot be inverted ends the run (-1).
  StandardElements();

  // Shape function of element node `node` of record `row` at a reference point.
  double basisValue(int node, int row, const double* point);
  double basisDerivative(int node, int row, int direction, const double* point);
  // basisDerivative of every node of the record along one direction, into
  // out[0 .. nodeCount): the monomials are evaluated once for all nodes.
  void basisDerivatives(int row, int direction, const double* point, double* out);
  // Adds the physical gradients of all node shape functions to gradient
  // (entry c * nodeCount + i: node i along direction c). jacobianInverse is
  // row by row; the caller clears gradient.
  void basisGradient(int row, const double* point, const double* jacobianInverse, double* gradient);
  void basisGradient(int row, const double* point, const std::vector<double>& jacobianInverse,
                     std::vector<double>& gradient) {
    basisGradient(row, point, jacobianInverse.data(), gradient.data());
  }
  // The same in two parts, for many cells at one reference point: the
  // reference derivatives of every node along every direction (entry
  // d * nodeCount + i), then the gradient they give under one inverse.
  void referenceDerivatives(int row, const double* point, double* derivatives);
  void gradientFromDerivatives(int row, const double* derivatives, const double* jacobianInverse,
                               double* gradient);

  int count = 14;
  int maxBasisSize = 10;
  std::vector<double> monomialValues;
  std::vector<double> monomialDerivatives;
  std::vector<double> nodeDerivatives;  // 3 x maxBasisSize, scratch of basisGradient
  std::vector<StandardElement> elements;

 private:
  void evaluateMonomials(int row, const double* point);
  void evaluateMonomialDerivatives(int direction, int row, const double* point);
  void evaluateNodeDerivatives(int row, int direction, const double* point, double* out);
  // basisDerivatives of the reference points met so far (up to kKeptPoints).
  struct KeptDerivatives {
    int row, direction;
    double point[3];
    size_t at;  // in keptValues_
  };
  static constexpr size_t kKeptPoints = 128;
  std::vector<KeptDerivatives> kept_;
  std::vector<double> keptValues_;
  void computeBasisCoefficients(int row);
  void mapBarycentricGaussPoints(int row);
  void createLinearTriangle(int row, int gaussRule);
  void createQuadraticTriangle(int row, int gaussRule);
  void createQuadrilateral(int row, int gaussRule);
  void createLinearTetrahedron();
  void createQuadraticTetrahedron();
  void createHexahedron();
  void createWedge(int row);
};
