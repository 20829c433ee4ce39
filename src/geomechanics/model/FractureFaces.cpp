// Fractured-face records: both sides of every fractured face, its fracture
// Gauss points, tip faces with their normalised distance from the tip, the
// faces of the same fracture near it or sharing its nodes, and where each
// face Gauss point lies in the two adjacent cells.
#include <cfloat>
#include <cmath>
#include <iostream>
#include <string>
#include <unordered_map>

#include "core/Fatal.h"
#include "core/Logger.h"
#include "geomechanics/model/GeomechanicalDataSet.h"
#include "geomechanics/model/SetupInput.h"
#include "geomechanics/model/SmallMatrix.h"

namespace {
double distance3(const std::vector<double>& a, const std::vector<double>& b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// The same shape with more Gauss points for the contact integrals.
int contactElement(int elementType) {
  // The mapped types 2, 4 and 6 take the default branch and stay as they are, so applying this
  // twice to a face changes nothing more.
  switch (elementType) {
    case 1: return 2;
    case 13: return 4;
    case 5: return 6;
    default: return elementType;
  }
}

std::string faceLabel(int fracture, int face, int local) {
  return "Fracture # " + std::to_string(fracture) + " global face # " + std::to_string(face) + " local face # " +
         std::to_string(local);
}

// Every record index of a fracture per node of one side, once per occurrence
// and in list order, so that the sharing lists need no pairwise scan.
void shareNodes(std::vector<FractureFace>& records, const std::vector<int>& fractureRecords, bool sideA) {
  // Two passes: first each node collects the records that hold it, then each record reads the
  // lists of its own nodes. Entry i starts with the record itself, then the others: if records 4,
  // 7 and 9 hold a node, record 7 gets 7, 4, 9.
  std::unordered_map<int, std::vector<int>> holders;
  for (int k : fractureRecords)
    for (int n : sideA ? records[k].nodesA : records[k].nodesB) holders[n].push_back(k);
  for (int k : fractureRecords) {
    FractureFace& r = records[k];
    const std::vector<int>& nodes = sideA ? r.nodesA : r.nodesB;
    std::vector<std::vector<int>>& sharing = sideA ? r.sharingA : r.sharingB;
    sharing.assign(nodes.size(), {});
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      sharing[i].push_back(k);
      for (int other : holders[nodes[i]])
        if (other != k) sharing[i].push_back(other);
    }
  }
}
}  // namespace

// Works in passes that build on one another: records, node sides and Gauss points, tip distances,
// then neighbours. It needs the lists and contact pairs from setupFractures(), and it can change
// the element type of the fractured faces, so setup() forms the face frames and Jacobians again
// afterwards.
void GeomechanicalDataSet::buildFractureFaces() {
  fractureFaces.assign(fractureFaceCount, FractureFace{});
  const int pairCount = static_cast<int>(fracturePairs.size() / 2);
  std::vector<std::vector<int>> recordsOf(fractureCount);
  // k runs on across the fractures, so the records follow the concatenated face lists, the same
  // order in which fractureFaceFlowCells was filled.
  int k = 0;
  for (int f = 0; f < fractureCount; ++f)
    for (std::size_t l = 0; l < fractureFaceLists[f].size(); ++l, ++k) {
      const int g = fractureFaceLists[f][l];
      FractureFace& r = fractureFaces[k];
      r.face = g;
      // Pairs are flat (mode, table) entries with tables numbered from 1. With the pairs {2, 3}
      // fracture 0 gets mode 2 and table 2, and fracture 1, which has no pair, gets mode 0 and
      // table 0.
      r.mode = f < pairCount ? fracturePairs[2 * f] : 0;
      r.table = (f < pairCount ? fracturePairs[2 * f + 1] : 1) - 1;
      r.fracture = f;
      recordsOf[f].push_back(k);
      MeshFace& face = faces[g];
      face.elementType = contactElement(face.elementType);
      // Both sides are needed, as the next pass reads face.cells[1].
      if (face.cellCount < 2) {
        setupError("GMBCFRACTURE (GMFACE_FRACTURE) keyword: " + faceLabel(f, g, static_cast<int>(l)) + " has " +
                   std::to_string(face.cellCount) + " associated grid cells\nMust be 2\n");
      }
    }

  // Sides: the second cell's node at exactly the same place (the last match wins).
  int gaussCounter = 0;
  for (std::size_t kr = 0; kr < fractureFaces.size(); ++kr) {
    FractureFace& r = fractureFaces[kr];
    const MeshFace& face = faces[r.face];
    r.nodesA = face.nodes;
    r.nodesB.assign(face.nodeCount, -999);
    r.elementType = face.elementType;
    r.gaussCount = elements->elements[r.elementType].gaussCount;
    r.gaussPoints.resize(r.gaussCount);
    // Fracture Gauss points are numbered through all records: with 3 points a face, record 0 gets
    // 0 to 2 and record 1 gets 3 to 5.
    for (int& p : r.gaussPoints) p = gaussCounter++;
    const MeshCell& second = cells[face.cells[1]];
    // Coordinates are compared exactly, without a tolerance, so the two sides of a split node must
    // hold identical values. An unsplit node belongs to both cells and can match itself, which the
    // tip search below relies on.
    for (int i = 0; i < face.nodeCount; ++i)
      for (int b : second.nodes)
        if (nodeCoordinates[b] == nodeCoordinates[r.nodesA[i]]) r.nodesB[i] = b;
    for (int i = 0; i < face.nodeCount; ++i)
      if (r.nodesB[i] == -999)
        setupError("GMBCFRACTURE (GMFACE_FRACTURE) keyword: " + faceLabel(r.fracture, r.face, static_cast<int>(kr) - recordsOf[r.fracture].front()) +
                   ": node " + std::to_string(r.nodesA[i] + 1) +
                   " has no node of the second cell at its place. Exit...\n");
  }

  // Tip faces keep an unsplit node; distances run from the tip faces.
  for (FractureFace& r : fractureFaces) {
    r.tipDistance = DBL_MAX;
    r.tip = false;
    r.intersection = false;
  }
  for (int f = 0; f < fractureCount; ++f) {
    const std::vector<int>& list = recordsOf[f];
    for (int kl : list) {
      FractureFace& r = fractureFaces[kl];
      const std::vector<double>& centre = faces[r.face].centre;
      for (std::size_t i = 0; i < r.nodesA.size(); ++i)
        if (r.nodesA[i] == r.nodesB[i]) {
          r.tip = true;
          // A tip face takes half the distance from its centre to its unsplit node: 4 away gives
          // 2. With several unsplit nodes the last one sets the value.
          r.tipDistance = 0.5 * distance3(centre, nodeCoordinates[r.nodesA[i]]);
        }
      if (!r.tip) continue;
      for (int kj : list)
        if (kj != kl)
          fractureFaces[kj].tipDistance =
              std::min(fractureFaces[kj].tipDistance, distance3(centre, faces[fractureFaces[kj].face].centre));
    }
    // Scales the distances so that the farthest face gets 1: 2, 6 and 10 become 0.2, 0.6 and 1. In
    // a fracture without a tip each distance is still DBL_MAX, and the division turns them all
    // into 1.
    double largest = 0.0;
    for (int kl : list) largest = std::max(largest, fractureFaces[kl].tipDistance);
    // A fracture of zero-size faces has no scale: its distances stay as found.
    if (largest > 0.0)
      for (int kl : list) fractureFaces[kl].tipDistance /= largest;
  }

  // Neighbours: every face of the fracture, the record itself first.
  for (int f = 0; f < fractureCount; ++f) {
    const std::vector<int>& list = recordsOf[f];
    for (int kl : list) {
      FractureFace& r = fractureFaces[kl];
      const std::vector<double>& centre = faces[r.face].centre;
      // The two lists run in parallel. Each record lists the whole fracture, so the storage grows
      // with the square of its face count.
      r.neighbours.assign(1, kl);
      r.neighbourDistances.assign(1, 0.0);
      r.neighbours.reserve(list.size());
      r.neighbourDistances.reserve(list.size());
      for (int kj : list)
        if (kj != kl) {
          r.neighbours.push_back(kj);
          r.neighbourDistances.push_back(distance3(centre, faces[fractureFaces[kj].face].centre));
        }
      r.neighbourCount = static_cast<int>(r.neighbours.size());
    }
    shareNodes(fractureFaces, list, true);
    shareNodes(fractureFaces, list, false);
  }
  logMsg(3) << "\nDETECT INTERSECTION\n";
}

void GeomechanicalDataSet::findFracturedCellGaussPoints() {
  constexpr int kMaxIterations = 100;
  std::vector<double> A(9), Ainv(9), J(9);
  for (std::size_t k = 0; k < fractureFaces.size(); ++k) {
    FractureFace& r = fractureFaces[k];
    const MeshFace& face = faces[r.face];
    const StandardElement& fe = elements->elements[face.elementType];
    const int d = fe.gaussCount;
    const int m = face.cellCount;
    // Results are stored cell by cell, then point by point: with d = 4, point 2 in cell 1 is entry
    // 1 * 4 + 2 = 6.
    r.cellPoints.assign(static_cast<std::size_t>(d) * m, {});
    for (int i = 0; i < m; ++i) {
      const MeshCell& cell = cells[face.cells[i]];
      for (int q = 0; q < d; ++q) {
        const double* xi = fe.gaussPoints[q].data();
        double x[3] = {0, 0, 0};
        for (int n = 0; n < face.nodeCount; ++n) {
          const double N = elements->basisValue(n, face.elementType, xi);
          for (int l = 0; l < 3; ++l) x[l] += N * nodeCoordinates[face.nodes[n]][l];
        }
        // Newton on the cell's element map from a point outside every reference element.
        double eta[3] = {2.0, 2.0, 2.0};
        double s = 0.0;
        int iterations = 0;
        do {
          // res is the target point minus the mapped point, and A is the derivative of res with
          // respect to eta, hence the minus signs in both sums. Rows of A are coordinates, columns
          // are reference directions.
          double res[3] = {x[0], x[1], x[2]};
          std::fill(A.begin(), A.end(), 0.0);
          for (int n = 0; n < cell.nodeCount; ++n) {
            const std::vector<double>& xn = nodeCoordinates[cell.nodes[n]];
            const double N = elements->basisValue(n, cell.elementType, eta);
            for (int l = 0; l < 3; ++l) res[l] -= N * xn[l];
            for (int j = 0; j < 3; ++j) {
              const double dN = elements->basisDerivative(n, cell.elementType, j, eta);
              for (int l = 0; l < 3; ++l) A[l * 3 + j] -= dN * xn[l];
            }
          }
          // s belongs to eta before the step below, so the point that is kept has had one more
          // correction after the residual fell to 1e-5 or less.
          s = std::fabs(res[0]) + std::fabs(res[1]) + std::fabs(res[2]);
          invertSmallMatrix(A, Ainv);
          for (int l = 0; l < 3; ++l) eta[l] -= Ainv[l * 3] * res[0] + Ainv[l * 3 + 1] * res[1] + Ainv[l * 3 + 2] * res[2];
          ++iterations;
          // The test for a non-finite s is needed because NaN > 1e-5 is false, and the loop would
          // end as if it had converged. Convergence on the last allowed iteration still counts.
          if (!std::isfinite(s) || (s > 1e-5 && iterations >= kMaxIterations))
            setupError("GMBCFRACTURE (GMFACE_FRACTURE) keyword: Fractured face record # " + std::to_string(k) + " (face # " + std::to_string(r.face) +
                       "): Gauss point " + std::to_string(q) + " could not be located in cell # " +
                       std::to_string(face.cells[i]) + " within " + std::to_string(kMaxIterations) +
                       " iterations. Exit...\n");
        } while (s > 1e-5);
        r.cellPoints[static_cast<std::size_t>(i) * d + q].assign(eta, eta + dimension);
      }
    }
    r.cellInverseJacobians.assign(static_cast<std::size_t>(d) * m, {});
    for (int i = 0; i < m; ++i) {
      const MeshCell& cell = cells[face.cells[i]];
      for (int q = 0; q < d; ++q) {
        const std::size_t at = static_cast<std::size_t>(i) * d + q;
        cellJacobian(cell, r.cellPoints[at].data(), J);
        r.cellInverseJacobians[at].assign(9, 0.0);
        invertSmallMatrix(J, r.cellInverseJacobians[at]);
      }
    }
  }
}
