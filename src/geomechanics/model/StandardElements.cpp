/*
 * Builds fourteen reference elements and evaluates their shape functions and derivatives at
 * reference points. The constructor fills the records with nodes, monomials and Gauss rules, then
 * inverts one nodal system per record to get the basis coefficients. An evaluation writes the
 * monomials, or their derivatives, into a shared scratch vector and combines them with those
 * coefficients, summing several basis functions where nodeBasis lists them. Derivatives taken for
 * all nodes at once go through a bounded store keyed by record, direction and exact point, and
 * basisGradient carries them to physical space with an inverse Jacobian.
 */
#include "geomechanics/model/StandardElements.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/ADScalar.h"
#include "core/DenseBlockKernels.h"
#include "core/Fatal.h"

namespace {
using Points = std::vector<std::vector<double>>;
using Exponents = std::vector<std::vector<int>>;

// Each node table pairs with the monomial table after it, and both must have the same length: the
// nodal system built from them is square. The order of the nodes fixes the numbering of the shape
// functions, while the order of the monomials matters only inside the coefficients.
const Points kTriangleNodes = {{0, 0}, {1, 0}, {0, 1}};
const Exponents kTriangleMonomials = {{0, 0}, {1, 0}, {0, 1}};
const Points kQuadTriangleNodes = {{0, 0}, {1, 0}, {0, 1}, {0.5, 0}, {0.5, 0.5}, {0, 0.5}};
const Exponents kQuadTriangleMonomials = {{0, 0}, {2, 0}, {0, 2}, {1, 0}, {1, 1}, {0, 1}};
const Points kQuadNodes = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
const Exponents kQuadMonomials = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
// The origin is the third node here but the first in the quadratic table. Barycentric weights are
// matched to nodes by position, so reordering either table moves the Gauss points.
const Points kTetNodes = {{1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {0, 0, 1}};
const Exponents kTetMonomials = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
// The vertices come first, then the edge midpoints: node 4 lies between 0 and 1, 5 between 1 and
// 2, 6 between 0 and 2, and 7, 8 and 9 between node 3 and nodes 0, 1 and 2.
const Points kQuadTetNodes = {{0, 0, 0},   {1, 0, 0},     {0, 1, 0},   {0, 0, 1},   {0.5, 0, 0},
                              {0.5, 0.5, 0}, {0, 0.5, 0}, {0, 0, 0.5}, {0.5, 0, 0.5}, {0, 0.5, 0.5}};
const Exponents kQuadTetMonomials = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {1, 0, 0},
                                     {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
const Points kHexNodes = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                          {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
const Exponents kHexMonomials = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1},
                                 {1, 1, 0}, {0, 1, 1}, {1, 0, 1}, {1, 1, 1}};

// Triangle rules by their point count; the seven-point decimals are used as written.
void triangleRule(int points, Points& p, std::vector<double>& w) {
  // The weights of a rule sum to 1, not to the triangle's area of 0.5; weightScale supplies that
  // factor. In the four-point rule the negative centre weight is balanced by the others: -0.5625 +
  // 3 * 25/48 = 1.
  switch (points) {
    case 1:
      p = {{1.0 / 3.0, 1.0 / 3.0}};
      w = {1.0};
      break;
    case 3:
      p = {{1.0 / 6.0, 1.0 / 6.0}, {2.0 / 3.0, 1.0 / 6.0}, {1.0 / 6.0, 2.0 / 3.0}};
      w = {1.0 / 3.0, 1.0 / 3.0, 1.0 / 3.0};
      break;
    case 4:
      p = {{1.0 / 3.0, 1.0 / 3.0}, {0.2, 0.2}, {0.2, 0.6}, {0.6, 0.2}};
      w = {-0.5625, 25.0 / 48.0, 25.0 / 48.0, 25.0 / 48.0};
      break;
    // Any count other than 1, 3 or 4 ends here and gives seven points, so callers must take
    // gaussCount from the size of the weights, as the creators do.
    default:
      p = {{0.33333333333333, 0.33333333333333}, {0.0597158717, 0.4701420641}, {0.4701420641, 0.0597158717},
           {0.4701420641, 0.4701420641},         {0.7974269853, 0.1012865073}, {0.1012865073, 0.7974269853},
           {0.1012865073, 0.1012865073}};
      w = {0.225, 0.1323941527, 0.1323941527, 0.1323941527, 0.1259391805, 0.1259391805, 0.1259391805};
      break;
  }
}

// The points must not be empty, because the first one gives the dimension.
std::vector<double> meanOf(const Points& points) {
  std::vector<double> c(points.front().size(), 0.0);
  for (const auto& p : points)
    for (std::size_t j = 0; j < c.size(); ++j) c[j] += p[j];
  for (double& v : c) v /= static_cast<double>(points.size());
  return c;
}

void setBasisPerNode(StandardElement& e) {
  e.nodeBasis.assign(e.nodeCount, {});
  for (int i = 0; i < e.nodeCount; ++i) e.nodeBasis[i] = {i};
  e.nodeBasisCount.assign(e.nodeCount, 1);
}

// The scalars, reference points and monomials of a shape whose node i is basis function i.
void setShape(StandardElement& e, int basis, int dim, int vtk, bool simplex, double weightScale, double measure,
              const Points& nodes, const Exponents& monomials) {
  e.basisSize = e.nodeCount = basis;
  e.dimension = dim;
  e.vtkCellType = vtk;
  e.simplex = simplex;
  e.weightScale = weightScale;
  e.referenceMeasure = measure;
  e.referenceNodes = nodes;
  e.monomialExponents = monomials;
  setBasisPerNode(e);
}
}  // namespace

// Rows 0 to 3 are linear triangles with 1, 3, 4 and 7 Gauss points, 4 and 13 quadratic triangles
// with 4 and 3, 5 to 7 quadrilaterals with 1, 4 and 9, 8 and 9 the linear and quadratic
// tetrahedra, 10 and 11 the wedges and 12 the hexahedron. The creators and the evaluations address
// records by these numbers, and elements is sized once, so references to records stay valid while
// they are filled.
StandardElements::StandardElements()
    : monomialValues(10, 0.0),
      monomialDerivatives(10, 0.0),
      nodeDerivatives(30, 0.0),
      elements(14) {
  // The creators copy between records, so this order matters.
  createLinearTriangle(1, 3);
  createQuadrilateral(6, 4);
  createLinearTetrahedron();
  createHexahedron();
  createLinearTriangle(0, 1);
  createLinearTriangle(2, 4);
  createQuadraticTriangle(13, 3);
  createQuadraticTriangle(4, 4);
  createLinearTriangle(3, 7);
  createQuadrilateral(5, 1);
  createQuadrilateral(7, 9);
  createQuadraticTetrahedron();
  createWedge(10);
  createWedge(11);
  for (StandardElement& e : elements)
    e.coefficients.assign(e.basisSize, std::vector<double>(e.basisSize, 0.0));
  // Needs the nodes and monomials of every record, so it follows all the creators; until it has
  // run the coefficients are zero and so is any shape function.
  for (int row : {0, 1, 2, 3, 4, 13, 5, 6, 7, 8, 9, 12, 10, 11}) computeBasisCoefficients(row);
}

void StandardElements::createLinearTriangle(int row, int gaussRule) {
  StandardElement& e = elements[row];
  setShape(e, 3, 2, 5, true, 0.5, 0.5, kTriangleNodes, kTriangleMonomials);
  triangleRule(gaussRule, e.gaussPoints, e.gaussWeights);
  e.gaussCount = static_cast<int>(e.gaussWeights.size());
  e.centre = meanOf(e.referenceNodes);
}

void StandardElements::createQuadraticTriangle(int row, int gaussRule) {
  StandardElement& e = elements[row];
  setShape(e, 6, 2, 22, true, 0.5, 0.5, kQuadTriangleNodes, kQuadTriangleMonomials);
  triangleRule(gaussRule, e.gaussPoints, e.gaussWeights);
  e.gaussCount = static_cast<int>(e.gaussWeights.size());
  // Reads record 1, which must already exist; its centre is the mean of the three vertices, (1/3,
  // 1/3).
  e.centre = elements[1].centre;
}

// The weights of all three rules sum to 4, the area of the square from -1 to 1, so weightScale
// stays 1 here, unlike for the triangles. In the four-point rule point i lies towards corner i;
// the nine-point rule has no such match.
void StandardElements::createQuadrilateral(int row, int gaussRule) {
  StandardElement& e = elements[row];
  setShape(e, 4, 2, 9, false, 1.0, 4.0, kQuadNodes, kQuadMonomials);
  const double g = 1.0 / std::sqrt(3.0);
  if (gaussRule == 1) {
    e.gaussPoints = {{0.0, 0.0}};
    e.gaussWeights = {4.0};
  } else if (gaussRule == 4) {
    e.gaussPoints = {{-g, -g}, {g, -g}, {g, g}, {-g, g}};
    e.gaussWeights = {1.0, 1.0, 1.0, 1.0};
  } else {
    // 3 x 3 Gauss-Legendre product rule, x running fastest.
    const double a = 0.7745966692414834;
    const double x[3] = {-a, 0.0, a};
    const double w[3] = {5.0, 8.0, 5.0};  // ninths
    e.gaussPoints.clear();
    e.gaussWeights.clear();
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) {
        e.gaussPoints.push_back({x[i], x[j]});
        // The one-dimensional weights are kept as whole ninths, so their product is divided by 81:
        // a corner weighs 25/81, the centre 64/81, and the nine together 18 * 18 / 81 = 4.
        e.gaussWeights.push_back(w[i] * w[j] / 81.0);
      }
  }
  e.gaussCount = static_cast<int>(e.gaussWeights.size());
  e.centre = {0.0, 0.0};
}

void StandardElements::createLinearTetrahedron() {
  StandardElement& e = elements[8];
  setShape(e, 4, 3, 10, true, 1.0 / 6.0, 1.0 / 6.0, kTetNodes, kTetMonomials);
  e.gaussCount = 4;
  e.gaussBarycentric.assign(4, std::vector<double>(4, 0.1381966));
  // Point g leans towards vertex g: its own weight is 0.5854102 and the other three are 0.1381966,
  // which sum to 1. With this node table point 0 becomes (0.5854102, 0.1381966, 0.1381966) and
  // point 2, at the origin's vertex, has all three coordinates 0.1381966.
  for (int g = 0; g < 4; ++g) e.gaussBarycentric[g][g] = 0.5854102;
  e.gaussWeights.assign(4, 0.25);
  mapBarycentricGaussPoints(8);
  e.centre = meanOf(e.referenceNodes);
}

void StandardElements::createQuadraticTetrahedron() {
  StandardElement& e = elements[9];
  setShape(e, 10, 3, 24, true, 1.0 / 6.0, 1.0 / 6.0, kQuadTetNodes, kQuadTetMonomials);
  e.gaussCount = 4;
  e.gaussBarycentric = elements[8].gaussBarycentric;
  e.gaussWeights.assign(4, 0.25);
  mapBarycentricGaussPoints(9);
  // The linear tetrahedron's points, in its vertex order.
  e.gaussPoints = elements[8].gaussPoints;
  e.centre = {0.25, 0.25, 0.25};
}

void StandardElements::createHexahedron() {
  StandardElement& e = elements[12];
  setShape(e, 8, 3, 12, false, 1.0, 8.0, kHexNodes, kHexMonomials);
  const double g = 1.0 / std::sqrt(3.0);
  e.gaussPoints.clear();
  // Scaling the corners by 1/sqrt(3) gives the 2 x 2 x 2 Gauss rule with point i next to node i;
  // eight unit weights then sum to the cube's volume of 8.
  for (const auto& corner : kHexNodes) e.gaussPoints.push_back({corner[0] * g, corner[1] * g, corner[2] * g});
  e.gaussCount = 8;
  e.gaussWeights.assign(8, 1.0);
  e.centre = meanOf(e.referenceNodes);
}

// A hexahedron whose nodes 2 and 3, and 6 and 7, coincide: the bottom face
// becomes the triangle 0, 1, 2 and the top face the triangle 3, 4, 5.
void StandardElements::createWedge(int row) {
  StandardElement& e = elements[row];
  const StandardElement& hex = elements[12];
  setShape(e, 8, 3, 13, false, 1.0, 4.0, hex.referenceNodes, hex.monomialExponents);
  // setShape set both counts to 8 and one function per node. The record keeps eight basis
  // functions on eight distinct corners, so its nodal system can still be inverted, and the
  // collapse lives only in nodeBasis. Each of the eight functions is used once, so the six shape
  // functions still sum to 1.
  e.nodeCount = 6;
  e.nodeBasis = {{0}, {1}, {2, 3}, {4}, {5}, {6, 7}};
  e.nodeBasisCount = {1, 1, 2, 1, 1, 2};
  if (row == 10) {
    // The triangle's three interior points (barycentric 2/3, 1/6, 1/6) times
    // two Gauss levels, carried into the collapsed hexahedron: its Jacobian
    // falls linearly to 0 at the collapsed edge (eta = 1), so each point
    // weighs 4/3 divided by (1 - eta). Exact on the triangle to degree 2 and
    // along the height to degree 3, as the linear wedge's stiffness needs.
    const double g = 1.0 / std::sqrt(3.0);
    e.gaussPoints = {{-0.6, -2.0 / 3.0, -g}, {0.6, -2.0 / 3.0, -g}, {0.0, 1.0 / 3.0, -g},
                     {-0.6, -2.0 / 3.0, g},  {0.6, -2.0 / 3.0, g},  {0.0, 1.0 / 3.0, g}};
    e.gaussWeights = {0.8, 0.8, 2.0, 0.8, 0.8, 2.0};
  } else {
    // The other wedge keeps the hexahedron's eight points and unit weights unchanged.
    e.gaussPoints = hex.gaussPoints;
    e.gaussWeights.assign(e.gaussPoints.size(), 1.0);
  }
  e.gaussCount = static_cast<int>(e.gaussPoints.size());
  e.centre = {0.0, 0.0, 0.0};
}

// Turns barycentric weights into reference coordinates: coordinate j of point g is the weighted
// sum of coordinate j over the vertices. Needs referenceNodes, gaussCount and gaussBarycentric to
// be set first.
void StandardElements::mapBarycentricGaussPoints(int row) {
  StandardElement& e = elements[row];
  // The quadratic tetrahedron weighs only its four vertices.
  const int m = row == 9 ? elements[8].basisSize : e.basisSize;
  e.gaussPoints.assign(e.gaussCount, std::vector<double>(e.dimension, 0.0));
  for (int g = 0; g < e.gaussCount; ++g)
    for (int j = 0; j < e.dimension; ++j) {
      double s = 0.0;
      for (int k = 0; k < m; ++k) s += e.referenceNodes[k][j] * e.gaussBarycentric[g][k];
      e.gaussPoints[g][j] = s;
    }
}

// Row i of m holds the monomials at reference point i, and the inverse gives the coefficients that
// make the basis nodal. For the linear triangle the rows are (1,0,0), (1,1,0), (1,0,1); column 0
// of the inverse is (1,-1,-1), so basis 0 is 1 - x - y.
void StandardElements::computeBasisCoefficients(int row) {
  StandardElement& e = elements[row];
  const int n = e.basisSize;
  std::vector<double> m(static_cast<std::size_t>(n) * n);
  for (int i = 0; i < n; ++i) {
    evaluateMonomials(row, e.referenceNodes[i].data());
    for (int k = 0; k < n; ++k) m[i * n + k] = monomialValues[k];
  }
  std::vector<int> work(static_cast<std::size_t>(n) * n + 2 * n);
  if (!invertDenseBlock(n, m.data(), n, work.data()))
    fatalError(-1, "Error! Incorrect standard element properties\n");
  // Basis i is column i of the inverse: 1 at reference point i, 0 at the others.
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < n; ++k) e.coefficients[i][k] = m[k * n + i];
}

// Leaves the values in monomialValues until the next call resizes and overwrites them. A zero
// exponent must give 1 even at coordinate 0, or the constant monomial would vanish at the origin
// and the nodal system would be singular.
void StandardElements::evaluateMonomials(int row, const double* point) {
  const StandardElement& e = elements[row];
  monomialValues.resize(e.basisSize);
  for (int k = 0; k < e.basisSize; ++k) {
    double v = 1.0;
    for (int j = 0; j < e.dimension; ++j) v *= integerPower(point[j], e.monomialExponents[k][j]);
    monomialValues[k] = v;
  }
}

// Differentiates a product of powers: the factor along direction becomes p * x^(p-1), the others
// stay as they are. For p = 0 the exponent would be -1; std::abs makes it 1 and the leading p
// makes the factor 0, with no division at x = 0. For the monomial xy along x at (0.5, 0.25) the
// result is 1 * 1 * 0.25.
void StandardElements::evaluateMonomialDerivatives(int direction, int row, const double* point) {
  const StandardElement& e = elements[row];
  monomialDerivatives.resize(e.basisSize);
  for (int k = 0; k < e.basisSize; ++k) {
    double v = 1.0;
    for (int j = 0; j < e.dimension; ++j) {
      const int p = e.monomialExponents[k][j];
      // Integer powers: exact for the exponents of the tables, and no library pow per term.
      v *= j == direction ? p * integerPower(point[j], std::abs(p - 1)) : integerPower(point[j], p);
    }
    monomialDerivatives[k] = v;
  }
}

double StandardElements::basisValue(int node, int row, const double* point) {
  evaluateMonomials(row, point);
  const StandardElement& e = elements[row];
  double v = 0.0;
  // For most nodes this is one pass; node 2 of a wedge adds basis functions 2 and 3.
  for (int b = 0; b < e.nodeBasisCount[node]; ++b) {
    const std::vector<double>& c = e.coefficients[e.nodeBasis[node][b]];
    for (int k = 0; k < e.basisSize; ++k) v += c[k] * monomialValues[k];
  }
  return v;
}

double StandardElements::basisDerivative(int node, int row, int direction, const double* point) {
  evaluateMonomialDerivatives(direction, row, point);
  const StandardElement& e = elements[row];
  double v = 0.0;
  for (int b = 0; b < e.nodeBasisCount[node]; ++b) {
    const std::vector<double>& c = e.coefficients[e.nodeBasis[node][b]];
    for (int k = 0; k < e.basisSize; ++k) v += c[k] * monomialDerivatives[k];
  }
  return v;
}

// Meshes evaluate the same few reference points (the Gauss points and the
// centre of each element type) once per cell: their derivatives are kept.
void StandardElements::basisDerivatives(int row, int direction, const double* point, double* out) {
  // A hit needs the same coordinates bit for bit apart from the sign of zero, so a point
  // recomputed with other rounding is evaluated afresh. Kept values are not refreshed: nodeBasis
  // and coefficients of a record must not change once it has been evaluated here.
  const StandardElement& e = elements[row];
  const int dim = std::min(e.dimension, 3);
  for (const KeptDerivatives& k : kept_)
    if (k.row == row && k.direction == direction && std::equal(point, point + dim, k.point)) {
      std::copy_n(keptValues_.data() + k.at, e.nodeCount, out);
      return;
    }
  evaluateNodeDerivatives(row, direction, point, out);
  // Nothing is evicted; once the store is full, new points are still computed but not kept. One
  // entry covers one direction, so a hexahedron's eight Gauss points and centre take 9 * 3 = 27 of
  // the 128.
  if (kept_.size() >= kKeptPoints) return;
  // The entry holds an offset and not a pointer, because keptValues_ may move when it grows; the
  // blocks differ in length with nodeCount.
  KeptDerivatives k{row, direction, {0.0, 0.0, 0.0}, keptValues_.size()};
  std::copy_n(point, dim, k.point);
  kept_.push_back(k);
  keptValues_.insert(keptValues_.end(), out, out + e.nodeCount);
}

void StandardElements::evaluateNodeDerivatives(int row, int direction, const double* point, double* out) {
  evaluateMonomialDerivatives(direction, row, point);
  const StandardElement& e = elements[row];
  for (int node = 0; node < e.nodeCount; ++node) {
    double v = 0.0;
    for (int b = 0; b < e.nodeBasisCount[node]; ++b) {
      const std::vector<double>& c = e.coefficients[e.nodeBasis[node][b]];
      for (int k = 0; k < e.basisSize; ++k) v += c[k] * monomialDerivatives[k];
    }
    out[node] = v;
  }
}

// Overwrites nodeDerivatives, so a caller that needs the reference derivatives afterwards should
// use the two-part form with its own buffer.
void StandardElements::basisGradient(int row, const double* point, const double* jacobianInverse,
                                     double* gradient) {
  referenceDerivatives(row, point, nodeDerivatives.data());
  gradientFromDerivatives(row, nodeDerivatives.data(), jacobianInverse, gradient);
}

void StandardElements::referenceDerivatives(int row, const double* point, double* derivatives) {
  const StandardElement& e = elements[row];
  // The stride is the record's nodeCount, not maxBasisSize: a wedge puts its second direction at
  // entry 6, a hexahedron at entry 8.
  for (int d = 0; d < e.dimension; ++d) basisDerivatives(row, d, point, derivatives + d * e.nodeCount);
}

// Applies the chain rule per node: entry (c, d) of the inverse is the change of reference
// coordinate d along physical direction c. Results are added to gradient, so repeated calls
// accumulate. With derivatives (-1, -1) and a diagonal inverse (0.5, 0.25) a node gains (-0.5,
// -0.25).
void StandardElements::gradientFromDerivatives(int row, const double* derivatives, const double* jacobianInverse,
                                               double* gradient) {
  const StandardElement& e = elements[row];
  const int dim = e.dimension;
  const int n = e.nodeCount;
  // The inverse and each node's derivatives held locally: the stores into
  // gradient no longer force them to be read again (same sums, same bits).
  double inverse[9];
  for (int k = 0; k < dim * dim; ++k) inverse[k] = jacobianInverse[k];
  // The loop below written out for three dimensions. The leading 0.0 and the brackets repeat its
  // order of summation, so regrouping them could change the last bits.
  if (dim == 3) {
    for (int i = 0; i < n; ++i) {
      const double r[3] = {derivatives[i], derivatives[n + i], derivatives[2 * n + i]};
      for (int c = 0; c < 3; ++c)
        gradient[c * n + i] += ((0.0 + inverse[3 * c] * r[0]) + inverse[3 * c + 1] * r[1]) + inverse[3 * c + 2] * r[2];
    }
    return;
  }
  for (int i = 0; i < n; ++i) {
    double r[3];
    for (int d = 0; d < dim; ++d) r[d] = derivatives[d * n + i];
    for (int c = 0; c < dim; ++c) {
      double s = 0.0;
      for (int d = 0; d < dim; ++d) s += inverse[c * dim + d] * r[d];
      gradient[c * n + i] += s;
    }
  }
}
