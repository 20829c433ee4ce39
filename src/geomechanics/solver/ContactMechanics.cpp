// The contact object: construction, penalties, status rule and history,
// projections of the contact points, step acceptance and output.
#include "geomechanics/solver/ContactMechanics.h"

#include <algorithm>
#include <cmath>

#include "core/Statistics.h"
#include "geomechanics/model/GeomechanicalDataSet.h"
#include "geomechanics/model/GeomechanicsVtkWriter.h"
#include "geomechanics/solver/MechanicalModel.h"
#include "input/GlobalData.h"

namespace {
// Lies outside the stored statuses 0, 1 and 2 that fractureStatus accepts, so a point holding it
// has its status decided afresh.
constexpr double kFreeStatus = -999.0;

// |dx/dxi0 x dx/dxi1| of a face map at a reference point.
double faceAreaScale(StandardElements& elements, int row, const std::vector<int>& nodes,
                     const std::vector<std::vector<double>>& coordinates, const double* xi) {
  // The rows of t are the two tangents, sums of nodal coordinates weighted by shape function
  // derivatives; the length of their cross product is physical area per reference area. A flat 4
  // by 2 rectangle on the quadrilateral has tangents of length 2 and 1, so the scale is 2, and 2
  // times the reference area 4 gives 8.
  double t[2][3] = {};
  for (int a = 0; a < 2; ++a)
    for (std::size_t k = 0; k < nodes.size(); ++k) {
      const double d = elements.basisDerivative(static_cast<int>(k), row, a, xi);
      for (int j = 0; j < 3; ++j) t[a][j] += d * coordinates[nodes[k]][j];
    }
  const double c0 = t[0][1] * t[1][2] - t[0][2] * t[1][1];
  const double c1 = t[0][2] * t[1][0] - t[0][0] * t[1][2];
  const double c2 = t[0][0] * t[1][1] - t[0][1] * t[1][0];
  return std::sqrt(c0 * c0 + c1 * c1 + c2 * c2);
}
}  // namespace

template <class T>
void ContactScratch<T>::size(int gaussMax) {
  // Sized once for the largest contact rule, so work on a single face needs no allocation;
  // cellTractions takes six entries per Gauss point.
  for (Vector* v : {&frame, &positions, &difference, &jump, &relative, &normalWork, &stress, &plastic, &strain})
    v->resize(9);
  for (Vector* v : {&uA, &uB, &b, &c, &cellSide, &mixed, &look}) v->resize(3);
  Y.resize(4);
  hardening.resize(1);
  elastic.resize(36);
  gradient.resize(9);
  cellTractions.resize(6 * static_cast<std::size_t>(gaussMax));
}
// size is defined in this source file, so both scalar types are instantiated here for use
// elsewhere.
template struct ContactScratch<ADScalar>;
template struct ContactScratch<double>;

ContactMechanics::ContactMechanics(MechanicalModel& model) : ContactMechanics(model, getGlobalData()) {}

ContactMechanics::ContactMechanics(MechanicalModel& model, GlobalData& g)
    : dimension(g.geomechanicalDataSet->dimension),
      dimensionSquared(dimension * dimension),
      nodeCount(g.geomechanicalDataSet->nodeCount),
      componentsPerNode(g.geomechanicalDataSet->componentsPerNode),
      cellCount(g.geomechanicalDataSet->cellCount),
      faceCount(g.geomechanicalDataSet->faceCount),
      fractureFaceCount(static_cast<int>(g.geomechanicalDataSet->fractureFaces.size())),
      dataSet(*g.geomechanicalDataSet),
      elements(*dataSet.elements),
      mechanicalModel(model),
      tabulatedValues(dataSet.tabulatedValues.get()) {
  int gaussMax = 1;
  // The total of the Gauss counts sizes all per-point arrays, so the indices in each face's
  // gaussPoints must stay below it. setupPenalties and reset both read contactPointCount and have
  // to come after this loop.
  for (const FractureFace& f : dataSet.fractureFaces) {
    contactPointCount += f.gaussCount;
    gaussMax = std::max(gaussMax, f.gaussCount);
  }
  const int n = contactPointCount;
  setupPenalties();
  reset();
  statusHistory.assign(5 * std::size_t(n), 0.0);
  projectedPoints.assign(2 * std::size_t(n), 0.0);
  tangentialAugmentation.assign(2 * std::size_t(n), 0.0);
  for (std::vector<double>* v : {&hardeningAccepted, &hardeningCurrent, &normalTractionChange, &normalAugmentation})
    v->assign(n, 0.0);
  // Vector quantities are stored by component: component c of point p is at c * n + p, with the
  // normal one first.
  for (std::vector<double>* v : {&lastOpening, &slipAccumulated, &slipIncrement})
    v->assign(std::size_t(n) * dimension, 0.0);

  // -999 marks a flow cell without a fracture face; pairs whose cell is out of range are skipped.
  flowCellFractureFace.assign(dataSet.flowCellCount, -999);
  for (const auto& [cell, record] : dataSet.flowCellFracturePairs)
    if (cell >= 0 && cell < dataSet.flowCellCount) flowCellFractureFace[cell] = record;
  transmissibilityConnectionCount = static_cast<int>(dataSet.transUpdateIndices.size());
  // Zero means that nothing is held yet, which is how heldTransmissibility reads it.
  heldTransmissibilities.assign(transmissibilityConnectionCount, ADScalar(0.0));
  transmissibilityValues.assign(transmissibilityConnectionCount, 0.0);
  // One work slot per weight of the widest connection.
  std::size_t widest = 1;
  for (const std::vector<double>& w : dataSet.transUpdateWeights) widest = std::max(widest, w.size());
  apertureWork.assign(widest, ADScalar(0.0));

  pointTractions.assign(2 * std::size_t(n), ADScalar(0.0));
  basisGradientWork.assign(std::size_t(elements.maxBasisSize) * dimension, 0.0);
  inverseJacobianWork.assign(dimensionSquared, 0.0);

  // The face's area scale at each contact point: the stored one where the
  // contact rule is the face's own, else evaluated at the contact point.
  contactAreaScales_.assign(n, 0.0);
  for (const FractureFace& f : dataSet.fractureFaces) {
    const MeshFace& face = dataSet.faces[f.face];
    for (int q = 0; q < f.gaussCount; ++q) {
      // The stored scales belong to the Gauss points of the face's own element type, so they may
      // be reused only when the contact rule has the same type and the index exists.
      const bool own = f.elementType == face.elementType && q < int(face.gaussAreaScales.size());
      contactAreaScales_[f.gaussPoints[q]] =
          own ? face.gaussAreaScales[q]
              : faceAreaScale(elements, f.elementType, f.nodesA, dataSet.nodeCoordinates,
                              elements.elements[f.elementType].gaussPoints[q].data());
    }
  }
  adScratch_.size(gaussMax);
  valueScratch_.size(gaussMax);
  const std::size_t width = std::size_t(elements.maxBasisSize) * 3;
  positionsA_.assign(width, 0.0);
  positionsB_.assign(width, 0.0);
  shapeA_.assign(elements.maxBasisSize, 0.0);
  shapeB_.assign(elements.maxBasisSize, 0.0);
}

// Sets both penalties in two passes over each fracture: the first finds the smallest stiffness
// among its faces, the second assigns values by penalty model. The limits are applied last, after
// the multiplier, so they bound the final numbers.
void ContactMechanics::setupPenalties() {
  const int n = contactPointCount;
  normalPenalty.assign(n, 0.0);
  tangentialPenalty.assign(n, 0.0);
  const double model = dataSet.penaltyModel, mult = dataSet.penaltyMultiplier, scale = dataSet.unitScale;
  auto volume = [&](int c) {
    const MeshCell& cell = dataSet.cells[c];
    return cell.centreJacobian * elements.elements[cell.elementType].referenceMeasure;
  };
  auto setFace = [&](const FractureFace& f, double normal, double tangential) {
    for (int p : f.gaussPoints) {
      normalPenalty[p] = normal;
      tangentialPenalty[p] = tangential;
    }
  };
  // Only the length of each list is used. The records of fractureFaces must therefore lie list
  // after list in the same order, since first and end cut them into consecutive ranges.
  std::size_t first = 0;
  for (const std::vector<int>& list : dataSet.fractureFaceLists) {
    const std::size_t end = std::min(first + list.size(), dataSet.fractureFaces.size());
    // The starting value also acts as an upper bound on base, before the unit scale is applied.
    double base = 100000000.0;
    for (std::size_t r = first; r < end; ++r) {
      const MeshFace& face = dataSet.faces[dataSet.fractureFaces[r].face];
      const int c0 = face.cells[0], c1 = face.cells[1];
      const double V0 = volume(c0), V1 = volume(c1);
      // Square root of the face area, used as its length. The value below is four times the
      // volume-weighted mean shear modulus over h: equal volumes with moduli 1000 and 3000 and h =
      // 10 give 4 * 2000 / 10 = 800. Both cells of the face must exist.
      const double h = std::sqrt(elements.elements[face.elementType].referenceMeasure * face.areaScale);
      const double value =
          4.0 * (V1 * dataSet.cells[c1].shearModulus + V0 * dataSet.cells[c0].shearModulus) / (V0 + V1) / h;
      base = std::min(base, value);
    }
    base *= scale;
    for (std::size_t r = first; r < end; ++r) {
      const FractureFace& f = dataSet.fractureFaces[r];
      if (model == 0.0) {
        setFace(f, base * mult, base * mult / 10.0);
      } else if (model == 1.0) {
        const MeshFace& face = dataSet.faces[f.face];
        const int c0 = face.cells[0], c1 = face.cells[1];
        const double V0 = volume(c0), V1 = volume(c1);
        const double K0 = dataSet.cells[c0].penaltyModulus * scale, K1 = dataSet.cells[c1].penaltyModulus * scale;
        // With these weights the sum below reduces to area / (V0/K0 + V1/K1), two springs in
        // series. For V = 10 and K = 100 on both sides and an area of 2, each weight is 0.5 and
        // the value is (2.5 + 2.5) * 2 = 10. Both moduli must be non-zero.
        const double w0 = (V0 / K0) / (V0 / K0 + V1 / K1), w1 = 1.0 - w0;
        const double value = (w1 * w1 * K1 / V1 + w0 * w0 * K0 / V0) *
                             elements.elements[face.elementType].referenceMeasure * face.areaScale;
        setFace(f, value * mult, value * mult / 10.0);
      } else {
        // Any other model number uses the fracture's common base, with equal normal and tangential
        // penalties.
        setFace(f, base * mult / 100.0, base * mult / 100.0);
      }
    }
    first = end;
  }
  const double minP = dataSet.penaltyMinimum, maxP = dataSet.penaltyMaximum;
  for (int p = 0; p < n; ++p) {
    normalPenalty[p] = normalPenalty[p] < minP ? minP : (normalPenalty[p] > maxP ? maxP : normalPenalty[p]);
    // The tangential limits are a tenth of the normal ones, the same ratio that models 0 and 1
    // set.
    const double lo = minP / 10.0, hi = maxP / 10.0;
    tangentialPenalty[p] = tangentialPenalty[p] < lo ? lo : (tangentialPenalty[p] > hi ? hi : tangentialPenalty[p]);
  }
}

// Returns statuses, tractions and jumps, current and accepted, to their starting values.
// Penalties, status history, hardening and accumulated slip are left alone. Faces of mode 1 start
// as slipping in both the status and its snapshot, in line with what fractureStatus returns for
// them.
void ContactMechanics::reset() {
  const int n = contactPointCount;
  slipState.assign(n, 4);
  status.assign(n, CONTACT_STICK);
  statusSnapshot.assign(n, CONTACT_STICK);
  storedStatus.assign(n, kFreeStatus);
  for (std::vector<double>* v : {&traction, &tractionAccepted, &jump, &jumpAccepted})
    v->assign(std::size_t(n) * dimension, 0.0);
  for (const FractureFace& f : dataSet.fractureFaces)
    if (f.mode == 1)
      for (int p : f.gaussPoints) status[p] = statusSnapshot[p] = CONTACT_SLIP;
}

// The order of the tests sets the priority: a negative a opens the point whatever its mode or
// stored status, then the face's fixed mode decides, then a stored status, and last the comparison
// of b with c. When b equals c the point sticks.
int ContactMechanics::fractureStatus(int face, double a, double b, double c, int stored) const {
  if (a < 0.0) return CONTACT_GAP;
  const int mode = dataSet.fractureFaces[face].mode;
  if (mode == 1) return CONTACT_SLIP;
  if (mode == 2) return CONTACT_STICK;
  if (stored == 0 || stored == 1 || stored == 2) return stored;
  return b > c ? CONTACT_SLIP : CONTACT_STICK;
}

void ContactMechanics::updateStatusHistory(int face, const std::vector<int>& snapshot, int& counter) {
  const FractureFace& f = dataSet.fractureFaces[face];
  // The first Newton iteration starts a new window filled with the snapshot and releases any
  // stored status. Clearing counter here also keeps the test below from passing in the same call.
  if (Statistics::instance().newtonIterations == 1) {
    for (int p : f.gaussPoints) {
      std::fill_n(statusHistory.begin() + 5 * p, 5, double(snapshot[p]));
      storedStatus[p] = kFreeStatus;
    }
    counter = 0;
  }
  for (int p : f.gaussPoints) {
    double* window = statusHistory.data() + 5 * p;
    // Shifts the window one place to the left, dropping the oldest entry. The ranges overlap,
    // which std::copy permits because the destination starts before the source.
    std::copy(window + 1, window + 5, window);
    window[4] = status[p];
    const double average = (window[0] + window[1] + window[2] + window[3] + window[4]) / 5.0;
    if (counter > 100) {
      // After more than 100 counts a point whose last five statuses average above 1.5 is fixed at
      // 2. The sequence 2, 1, 2, 1, 2 averages 1.6 and is fixed; 2, 1, 2, 1, 1 averages 1.4 and is
      // not. The gap test comes second, so a point that was open in the snapshot stays free.
      if (average > 1.5) storedStatus[p] = 2.0;
      if (snapshot[p] == CONTACT_GAP) storedStatus[p] = kFreeStatus;
    }
  }
}

// Makes the current state the accepted one. Call it once per accepted step: slipIncrement is added
// and not cleared, so a second call would count the same slip twice.
void ContactMechanics::acceptStep() {
  hardeningAccepted = hardeningCurrent;
  statusSnapshot = status;
  tractionAccepted = traction;
  jumpAccepted = jump;
  for (int p = 0; p < contactPointCount; ++p)
    if (slipState[p] == 4 && status[p] != CONTACT_STICK) slipState[p] = 3;
  for (std::size_t e = 0; e < slipAccumulated.size(); ++e) slipAccumulated[e] += slipIncrement[e];
}

// Overwrites the first side's displacements with values from 0 to 0.99e-12; a draw of 1234567
// keeps 67 and gives 6.7e-13. A node shared by several faces is written again for each, and the
// last draw stays.
void ContactMechanics::seedFractureDisplacements(ADScalar* const* rows) {
  for (const FractureFace& f : dataSet.fractureFaces)
    for (int node : f.nodesA)
      for (int j = 0; j < dimension; ++j) {
        const unsigned r = static_cast<unsigned>(random_());
        rows[node][displacementOffset + j] = double(r % 100) / 100.0 * 1e-12;
      }
}

template <class T>
void ContactMechanics::projectAll(T* const* rows) {
  for (std::size_t k = 0; k < dataSet.fractureFaces.size(); ++k) {
    const FractureFace& f = dataSet.fractureFaces[k];
    // The arrays are packed with three coordinates per node in the face's own node order, as
    // projectPoint reads them. Only the values of the displacements enter, so the projected points
    // carry no derivatives.
    const int m = static_cast<int>(f.nodesA.size());
    for (int i = 0; i < m; ++i) {
      // A second-side place without a node (-999) is treated as shared with the first side.
      const int a = f.nodesA[i], b = f.nodesB[i] < 0 ? a : f.nodesB[i];
      for (int j = 0; j < 3; ++j) {
        positionsA_[3 * i + j] = dataSet.nodeCoordinates[a][j] + valueOf(rows[a][displacementOffset + j]);
        positionsB_[3 * i + j] = dataSet.nodeCoordinates[b][j] + valueOf(rows[b][displacementOffset + j]);
      }
    }
    for (int q = 0; q < f.gaussCount; ++q)
      projectPoint(static_cast<int>(k), q, positionsA_.data(), positionsB_.data(), projectedPoints.data());
  }
}

void ContactMechanics::projectContactPoints(ADScalar* const* rows) { projectAll<ADScalar>(rows); }

void ContactMechanics::projectContactPointsValues(double* const* rows) { projectAll<double>(rows); }

// Finds the place on the deformed first side nearest to the second side's Gauss point. It
// minimises the squared distance by Newton steps whose matrix omits the second derivatives of the
// face map. On a flat unit triangle with the second side shifted by 0.1 along x, r[0] = -0.2 and
// H[0][0] = 2, so xi[0] rises by 0.1 in one step.
void ContactMechanics::projectPoint(int face, int q, const double* XA, const double* XB, double* out) {
  const FractureFace& f = dataSet.fractureFaces[face];
  const int row = f.elementType, m = static_cast<int>(f.nodesA.size());
  const double* xq = elements.elements[row].gaussPoints[q].data();
  double fixedB[3] = {0.0, 0.0, 0.0};
  for (int k = 0; k < m; ++k) {
    const double N = elements.basisValue(k, row, xq);
    for (int d = 0; d < 3; ++d) fixedB[d] += N * XB[3 * k + d];
  }
  double xi[2] = {xq[0], xq[1]};
  int iteration = 0;
  double err = 0.0;
  do {
    double g[3] = {-fixedB[0], -fixedB[1], -fixedB[2]}, t[2][3] = {};
    for (int k = 0; k < m; ++k) {
      const double N = elements.basisValue(k, row, xi);
      const double d0 = elements.basisDerivative(k, row, 0, xi), d1 = elements.basisDerivative(k, row, 1, xi);
      for (int d = 0; d < 3; ++d) {
        g[d] += N * XA[3 * k + d];
        t[0][d] += d0 * XA[3 * k + d];
        t[1][d] += d1 * XA[3 * k + d];
      }
    }
    double r[2], H[2][2];
    for (int a = 0; a < 2; ++a) {
      r[a] = 2.0 * (g[0] * t[a][0] + g[1] * t[a][1] + g[2] * t[a][2]);
      for (int b = 0; b < 2; ++b) H[a][b] = 2.0 * (t[a][0] * t[b][0] + t[a][1] * t[b][1] + t[a][2] * t[b][2]);
    }
    const double det = H[0][0] * H[1][1] - H[0][1] * H[1][0];
    // A degenerate first side has no nearest point: keep the last one.
    if (det == 0.0 || !std::isfinite(det)) break;
    xi[0] -= (H[1][1] * r[0] - H[0][1] * r[1]) / det;
    xi[1] -= (H[0][0] * r[1] - H[1][0] * r[0]) / det;
    ++iteration;
    // err comes from the gradient before this step, so a flat face needs a second pass to confirm
    // convergence. The eleventh step ends the loop regardless, and its result is kept.
    err = std::fabs(r[0]) + std::fabs(r[1]);
    if (iteration > 10) err = 0.0;
  } while (err > 1e-12);
  const int p = f.gaussPoints[q];
  // The point is not clipped to the element, so a large slip can give coordinates outside the
  // reference face.
  out[2 * p] = xi[0];
  out[2 * p + 1] = xi[1];
}

// Compares the normal jumps, the first n entries, with those of the previous call and then stores
// them, so calling it twice without a new solution returns 0 the second time.
double ContactMechanics::maxOpeningChange() {
  double largest = 0.0;
  for (int p = 0; p < contactPointCount; ++p) {
    largest = std::max(largest, std::fabs(jump[p] - lastOpening[p]));
    lastOpening[p] = jump[p];
  }
  return largest;
}

// When nothing is held, out is left untouched and the caller must supply the value. A
// transmissibility of exactly 0 cannot be held, because 0 stands for "none".
bool ContactMechanics::heldTransmissibility(int connection, ADScalar& out) const {
  const ADScalar& held = heldTransmissibilities[connection];
  if (held.val == 0.0) return false;
  out = held;
  return true;
}

void ContactMechanics::writeFractures(GeomechanicsVtkWriter& writer) {
  const int n = contactPointCount;
  // The offsets n and 2n pick out whole component blocks, so these arrays need three components
  // per point. The pointers refer to live member vectors and are valid until those are resized.
  const std::vector<const double*> arrays = {traction.data(),  traction.data() + n, traction.data() + 2 * n,
                                             jump.data(),      normalPenalty.data(), jump.data() + 2 * n};
  writer.writeFractures(double(Statistics::instance().stepsPerformed), arrays);
}
