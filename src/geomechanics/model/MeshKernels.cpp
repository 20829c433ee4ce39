// Reference-configuration geometry of the mechanics mesh: centres, unit face
// normals and frames, cell Jacobians with the inverted-cell check, face area
// scales, and the face node order that points every normal away from the
// face's first cell.
#include <algorithm>
#include <cmath>
#include <iostream>
#include <string>

#include "core/BitDigest.h"
#include "core/Fatal.h"
#include "geomechanics/model/GeomechanicalDataSet.h"
#include "geomechanics/model/SetupInput.h"
#include "geomechanics/model/SmallMatrix.h"

namespace {
// Only the components both vectors have are counted, so the shorter one sets the length.
double distance(const std::vector<double>& a, const std::vector<double>& b) {
  double s = 0.0;
  for (std::size_t k = 0; k < a.size() && k < b.size(); ++k) s += (a[k] - b[k]) * (a[k] - b[k]);
  return std::sqrt(s);
}

// A cell's node coordinates side by side (at most 10 nodes of 3), gathered
// once for all its points.
void gatherNodes(const std::vector<std::vector<double>>& coordinates, const int* nodes, int nodeCount, int dimension,
                 double* x) {
  // The stride is 3 whatever the dimension. Callers pass x filled with zeros, so a coordinate the
  // mesh does not have reads 0.
  for (int k = 0; k < nodeCount; ++k) {
    const std::vector<double>& c = coordinates[nodes[k]];
    for (int j = 0; j < dimension; ++j) x[3 * k + j] = c[j];
  }
}

// Takes the cell's current node list; formCellJacobians calls the other form, as it may need an
// earlier list.
void gatherNodes(const std::vector<std::vector<double>>& coordinates, const MeshCell& cell, int dimension,
                 double* x) {
  gatherNodes(coordinates, cell.nodes.data(), cell.nodeCount, dimension, x);
}

// J(i, j) = sum over the nodes, in order from 0.0, of d_i(k) x_j(k).
void jacobianOfNodes(const double* x, int nodeCount, int dimension, const double* derivatives, double* J) {
  // Rows are local directions, columns are space coordinates. Derivatives are spaced 10 apart per
  // direction whatever the node count, so direction 1 of node 2 is at index 12.
  for (int i = 0; i < dimension; ++i) {
    const double* d = derivatives + 10 * i;
    double s[3] = {0.0, 0.0, 0.0};
    for (int k = 0; k < nodeCount; ++k)
      for (int j = 0; j < 3; ++j) s[j] += d[k] * x[3 * k + j];
    for (int j = 0; j < dimension; ++j) J[i * 3 + j] = s[j];
  }
}

[[noreturn]] void zeroAreaFace(int f) {
  setupError("GMNODE_COORDS keyword: face # " + std::to_string(f) + " has a zero area (its first three nodes are collinear). Exit...\n");
}
}  // namespace

// Plain mean of the nodes, with each term divided before it is added. The cell centres sum first
// and divide once; rounding can make the two orders differ in the last bits, so swapping them can
// change results.
void GeomechanicalDataSet::computeFaceCentres() {
  for (MeshFace& f : faces) {
    f.centre.assign(dimension, 0.0);
    for (int j = 0; j < f.nodeCount; ++j)
      for (int k = 0; k < dimension; ++k) f.centre[k] += nodeCoordinates[f.nodes[j]][k] / f.nodeCount;
  }
}

void GeomechanicalDataSet::computeCellCentres() {
  for (MeshCell& c : cells) {
    c.centre.assign(dimension, 0.0);
    for (int j = 0; j < c.nodeCount; ++j)
      for (int k = 0; k < dimension; ++k) c.centre[k] += nodeCoordinates[c.nodes[j]][k];
    for (double& v : c.centre) v /= c.nodeCount;
  }
}

// The normal is (x2 - x0) x (x1 - x0), taken from the first three nodes only. Nodes at (0,0,0),
// (1,0,0), (0,1,0) give (0,0,-1), so the node order decides the side it points to.
void GeomechanicalDataSet::computeFaceNormals() {
  for (int i = 0; i < faceCount; ++i) {
    MeshFace& f = faces[i];
    const std::vector<double>& x0 = nodeCoordinates[f.nodes[0]];
    const std::vector<double>& x1 = nodeCoordinates[f.nodes[1]];
    const std::vector<double>& x2 = nodeCoordinates[f.nodes[2]];
    const double a[3] = {x2[0] - x0[0], x2[1] - x0[1], x2[2] - x0[2]};
    const double b[3] = {x1[0] - x0[0], x1[1] - x0[1], x1[2] - x0[2]};
    const double n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // The negated comparison also stops on NaN, and the second test on a length that has
    // overflowed.
    if (!(length > 0.0) || !std::isfinite(length)) zeroAreaFace(i);
    f.normal.assign(dimension, 0.0);
    for (int k = 0; k < 3; ++k) f.normal[k] = n[k] / length;
  }
}

// Rows of the frame are the normal n, the unit tangent t from node 1 to node 2, and n x t. The
// normals must be formed first; their area check has also ruled out nodes 1 and 2 at one place, so
// the length here is not zero.
void GeomechanicalDataSet::computeFaceFrames() {
  for (MeshFace& f : faces) {
    f.frame.assign(dimension * dimension, 0.0);
    const std::vector<double>& n = f.normal;
    const std::vector<double>& x1 = nodeCoordinates[f.nodes[1]];
    const std::vector<double>& x2 = nodeCoordinates[f.nodes[2]];
    const double length = distance(x2, x1);
    double t[3];
    for (int k = 0; k < 3; ++k) t[k] = (x2[k] - x1[k]) / length;
    for (int k = 0; k < 3; ++k) {
      f.frame[k] = n[k];
      f.frame[3 + k] = t[k];
    }
    f.frame[6] = n[1] * t[2] - n[2] * t[1];
    f.frame[7] = n[2] * t[0] - n[0] * t[2];
    f.frame[8] = n[0] * t[1] - n[1] * t[0];
  }
}

// The transposed frame is a separate copy, so it has to be formed again whenever computeFaceFrames
// has run.
void GeomechanicalDataSet::transposeFaceFrames() {
  const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (MeshFace& f : faces) {
    f.frameTransposed.assign(9, 0.0);
    multiplyTransposed3(identity, f.frame.data(), f.frameTransposed.data());
  }
}

void GeomechanicalDataSet::cellJacobian(const MeshCell& cell, const double* point, std::vector<double>& J) {
  // Room for 3 directions of 10 nodes, laid out with the spacing that jacobianOfNodes expects.
  double d[30];
  for (int i = 0; i < dimension; ++i) elements->basisDerivatives(cell.elementType, i, point, d + 10 * i);
  cellJacobianFrom(cell, d, J);
}

void GeomechanicalDataSet::cellJacobianFrom(const MeshCell& cell, const double* derivatives,
                                            std::vector<double>& J) const {
  double x[30] = {};
  gatherNodes(nodeCoordinates, cell, dimension, x);
  J.assign(9, 0.0);
  jacobianOfNodes(x, cell.nodeCount, dimension, derivatives, J.data());
}

// The set-up path: besides the inverses it fills the centre values and the determinants, and stops
// on an inverted cell.
void GeomechanicalDataSet::checkCellJacobians() { formCellJacobians(true); }

// Returns at once while the inverses are held, so a forced rebuild needs
// releaseGaussInverseJacobians first.
void GeomechanicalDataSet::formGaussInverseJacobians() {
  if (!inverseJacobiansHeld_) formCellJacobians(false);
}

void GeomechanicalDataSet::releaseGaussInverseJacobians() {
  // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
  std::vector<double>().swap(gaussInverseJacobians);
  inverseJacobiansHeld_ = false;
}

void GeomechanicalDataSet::formCellJacobians(bool check) {
  std::vector<double> J(9), point(dimension), inverse(9);
  std::size_t points = 0;
  // The size is the furthest end of a cell's points: starts at 0 and 8 with 8 and 4 points give
  // 12.
  for (const MeshCell& cell : cells)
    points = std::max(points, static_cast<std::size_t>(cell.firstGaussPoint) + elements->elements[cell.elementType].gaussCount);
  gaussInverseJacobians.assign(9 * points, 0.0);
  if (check) gaussJacobians.assign(points, 0.0);
  // The basis derivatives at an element type's centre and Gauss points, 30
  // values per point (the centre first): looked up once per type, not per cell.
  std::vector<std::vector<double>> reference(elements->elements.size());
  for (int c = 0; c < cellCount; ++c) {
    MeshCell& cell = cells[c];
    const StandardElement& e = elements->elements[cell.elementType];
    std::vector<double>& derivatives = reference[cell.elementType];
    // An empty entry means the type has not been met yet. The derivatives depend on the type and
    // the local point, not on the cell's nodes, so cells of one type can share them. With 4 Gauss
    // points the entry holds 150 values: the centre at 0, Gauss point g at 30 * (g + 1).
    if (derivatives.empty()) {
      derivatives.assign(30 * (1 + static_cast<std::size_t>(e.gaussCount)), 0.0);
      std::fill(point.begin(), point.end(), 0.0);
      std::copy(e.centre.begin(), e.centre.end(), point.begin());
      for (int g = 0; g <= e.gaussCount; ++g)
        for (int i = 0; i < dimension; ++i)
          elements->basisDerivatives(cell.elementType, i, g == 0 ? point.data() : e.gaussPoints[g - 1].data(),
                                     derivatives.data() + 30 * g + 10 * i);
    }
    // Formed again later from the nodes as read, as at the set-up: a
    // collapse level in force may have put copies' representatives in the
    // cell's list.
    const std::vector<int>& read = cell.nodeVersions[0];
    // If the stored list differs in length from the cell's own, the cell's own is used.
    const int* nodes = !check && read.size() == cell.nodes.size() ? read.data() : cell.nodes.data();
    double x[30] = {};
    gatherNodes(nodeCoordinates, nodes, cell.nodeCount, dimension, x);
    if (check) {
      jacobianOfNodes(x, cell.nodeCount, dimension, derivatives.data(), J.data());
      std::fill(inverse.begin(), inverse.end(), 0.0);
      invertSmallMatrix(J, inverse);
      std::copy(inverse.begin(), inverse.end(), cell.inverseJacobian.begin());
      cell.centreJacobian = smallMatrixDeterminant(J);
      // Written as a negated comparison so that NaN stops the set-up as well as negative, zero and
      // tiny values. In three dimensions the determinant goes with the cube of the size: a cell
      // ten times smaller has one a thousand times smaller.
      if (!(cell.centreJacobian >= 1e-16)) {
        std::cout << "Cell # " << c << " has a negative transformation Jacobian : " << cell.centreJacobian << std::endl;
        setupError("GMNODE_COORDS keyword: mechanics element " + std::to_string(c + 1) +
                   " is inverted or flat: check the order and the coordinates of its nodes. Exit...\n");
      }
    }
    // Nine values per point: with a first point of 8, the inverse of local point 2 starts at 72 +
    // 18 = 90.
    double* inverses = gaussInverseJacobians.data() + 9 * static_cast<std::size_t>(cell.firstGaussPoint);
    for (int g = 0; g < e.gaussCount; ++g) {
      jacobianOfNodes(x, cell.nodeCount, dimension, derivatives.data() + 30 * (g + 1), J.data());
      std::fill(inverse.begin(), inverse.end(), 0.0);
      invertSmallMatrix(J, inverse);
      std::copy(inverse.begin(), inverse.end(), inverses + 9 * static_cast<std::size_t>(g));
      // A later rebuild leaves the determinants of the set-up as they are.
      if (check) gaussJacobians[cell.firstGaussPoint + g] = smallMatrixDeterminant(J);
    }
  }
  inverseJacobiansHeld_ = true;
  // The digest is taken while the array is present; releasing the array does not reset it, so the
  // value outlives the data.
  BitDigest h;
  h.add(gaussInverseJacobians.data(), gaussInverseJacobians.size());
  h.addInteger(3, gaussInverseJacobians.size());
  inverseJacobianDigest_ = h.value();
}

// Laying the face flat in its own frame turns the surface problem into a 2 x 2 determinant. It
// needs the frame from computeFaceFrames.
void GeomechanicalDataSet::faceJacobians(MeshFace& f) {
  const StandardElement& e = elements->elements[f.elementType];
  const std::vector<double>& R = f.frame;
  const std::vector<double>& x0 = nodeCoordinates[f.nodes[0]];
  // Local coordinates along the tangent and along n x t; the normal one is dropped.
  std::vector<double> y(2 * f.nodeCount);
  // Offsets are taken from node 0, which therefore lands on (0, 0).
  for (int m = 0; m < f.nodeCount; ++m) {
    const std::vector<double>& x = nodeCoordinates[f.nodes[m]];
    const double d[3] = {x[0] - x0[0], x[1] - x0[1], x[2] - x0[2]};
    y[2 * m] = R[3] * d[0] + R[4] * d[1] + R[5] * d[2];
    y[2 * m + 1] = R[6] * d[0] + R[7] * d[1] + R[8] * d[2];
  }
  std::vector<double> J(4);
  auto scaleAt = [&](const double* xi) {
    std::fill(J.begin(), J.end(), 0.0);
    double d[10];
    for (int i = 0; i < 2; ++i) {
      elements->basisDerivatives(f.elementType, i, xi, d);
      for (int m = 0; m < f.nodeCount; ++m) {
        J[2 * i] += d[m] * y[2 * m];
        J[2 * i + 1] += d[m] * y[2 * m + 1];
      }
    }
    // The nodes may run either way round in the frame, so the sign says nothing about the area and
    // is dropped.
    return std::fabs(smallMatrixDeterminant(J));
  };
  f.areaScale = scaleAt(e.centre.data());
  f.gaussAreaScales.assign(e.gaussCount, 0.0);
  for (int g = 0; g < e.gaussCount; ++g) f.gaussAreaScales[g] = scaleAt(e.gaussPoints[g].data());
}

void GeomechanicalDataSet::computeFaceJacobians() {
  for (int i = 0; i < faceCount; ++i) {
    faceJacobians(faces[i]);
    if (!(faces[i].areaScale > 0.0)) zeroAreaFace(i);
  }
}

// Needs the face centres, cell centres and normals beforehand. Only the node order is changed
// here: the normal, frame and transposed frame of a reversed face still belong to the old order
// until they are formed again.
void GeomechanicalDataSet::renumberNodes() {
  for (MeshFace& f : faces) {
    const std::vector<double>& A = f.centre;
    const std::vector<double>& B = cells[f.cells[0]].centre;
    const double d = distance(B, A);
    std::vector<double> P(dimension);
    // Steps a tenth of the centre distance along the normal and sees whether that comes closer to
    // the cell. With the cell centre 1 below the face, a normal pointing down gives 0.9 and the
    // face is reversed; one pointing up gives 1.1 and it stays.
    for (int k = 0; k < dimension; ++k) P[k] = A[k] + d / 10.0 * f.normal[k];
    // A normal at right angles to the line between the centres makes the distance slightly longer,
    // so such a face keeps its order.
    if (!(d > distance(B, P))) continue;
    // The normal points into the first cell: reverse the corners (and the mid-side nodes).
    switch (f.elementType) {
      // Reversing the whole ring turns 0 1 2 3 into 3 2 1 0: neighbours stay neighbours and the
      // direction of travel flips, which flips the normal.
      case 0: case 1: case 2: case 3: case 5: case 6:
        std::reverse(f.nodes.begin(), f.nodes.end());
        break;
      case 4: case 13:
        std::reverse(f.nodes.begin(), f.nodes.begin() + 3);
        std::reverse(f.nodes.begin() + 3, f.nodes.end());
        break;
      default:
        fatalErrorStdout(-1, "--ERROR--\nRenumbering option is not defined\n");
    }
  }
}
