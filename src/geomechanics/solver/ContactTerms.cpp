// Contact terms at one contact point (frame, adjacent-cell tractions,
// contact traction under the three formulations, tabulated laws) and the
// passes over all points. Each term is written once for both scalar kinds:
// ADScalar in the derivative pass, double in the trial passes.
#include <algorithm>
#include <cmath>

#include "core/Fatal.h"
#include "core/Logger.h"
#include "core/Statistics.h"
#include "geomechanics/model/GeomechanicalDataSet.h"
#include "geomechanics/solver/ContactMechanics.h"
#include "geomechanics/solver/MechanicalModel.h"

namespace {
// Both overloads yield the first element's address, so a templated term can use one pointer syntax
// on either kind of scratch vector.
ADScalar* ptr(ADVector& v) { return v.begin; }
double* ptr(std::vector<double>& v) { return v.data(); }

// Selects at compile time the code that belongs to the derivative pass alone. Storing tractions
// and jumps stands under it, so trial evaluations can be measured against the last derivative pass
// instead of overwriting it.
template <class T>
constexpr bool kDerivatives = std::is_same_v<T, ADScalar>;

// x := sqrt(a^2 + b^2); its derivatives (a da + b db) / x, none at x = 0.
void magnitude(const ADScalar& a, const ADScalar& b, ADScalar& out) {
  // For a = 3 and b = 4 the result is 5 with derivatives 0.6 da + 0.8 db. The value is written
  // again as m, so both scalar kinds carry the same number.
  const double m = std::sqrt(a.val * a.val + b.val * b.val);
  if (m > 0.0) {
    out = a * (a.val / m) + b * (b.val / m);
    out.val = m;
  } else {
    out = 0.0;
  }
}
void magnitude(double a, double b, double& out) { out = std::sqrt(a * a + b * b); }

// Reads table set at x in column xc and returns the matching entry of column yc; swapping the two
// columns inverts the curve, which formulation 1 uses for the normal law.
void look(const TabulatedValues& t, int set, int xc, int yc, const ADScalar& x, ADScalar& out) {
  t.lookup(set, xc, yc, x, out);
}
void look(const TabulatedValues& t, int set, int xc, int yc, double x, double& out) {
  t.lookupValue(set, xc, yc, x, out);
}

// The adjacent cell's kinematics and elastoplastic stress in either kind.
void gradientOf(MechanicalModel& m, const MeshCell& c, const double* dN, ADScalar* const* rows, ADVector& H) {
  m.displacementGradient(c, dN, rows, H);
}
void gradientOf(MechanicalModel& m, const MeshCell& c, const double* dN, double* const* rows, std::vector<double>& H) {
  m.displacementGradientValues(c, dN, rows, H.data());
}
// The symmetric part of H in a full 3 x 3 layout: an H01 of 0.02 with H10 = 0 gives 0.01 in both
// off-diagonal entries.
void strainOf(MechanicalModel& m, const ADVector& H, ADVector& e) { m.symmetricStrain(H, e); }
void strainOf(MechanicalModel&, const std::vector<double>& H, std::vector<double>& e) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) e[3 * i + j] = 0.5 * H[3 * i + j] + 0.5 * H[3 * j + i];
}
// The elastic matrix of the cell is written into the scratch D on each call and then applied to
// the strains, so D needs no preparation by the caller.
void trialOf(MechanicalModel& m, const MeshCell& c, ADVector& D, const ADVector& e, const ADVector& ep, ADVector& s) {
  m.elasticMatrix(c, D);
  computeTrialStress(D, e, ep, s);
}
void trialOf(MechanicalModel& m, const MeshCell& c, std::vector<double>& D, const std::vector<double>& e,
             const std::vector<double>& ep, std::vector<double>& s) {
  m.elasticMatrixValues(c, D.data());
  computeTrialStressValues(D.data(), e.data(), ep.data(), s.data());
}
// The value handed back in f has no use at a contact point and is dropped. The return code is what
// matters: positive for a plastic state, zero for elastic, negative for a failed local solve.
int returnOf(MechanicalModel& m, int cell, const ADScalar& p, const ADScalar& dT, double pRef, double tRef,
             const ADVector& e, ADVector& ep, ADVector& s, ADVector& kappa, bool retry) {
  double f;
  return m.returnMapping(cell, p, dT, pRef, tRef, e, ep, s, kappa, f, retry);
}
// The hardening variable is a single number here, so its first entry goes by reference and carries
// the start value in and the updated one out.
int returnOf(MechanicalModel& m, int cell, double p, double dT, double pRef, double tRef, const std::vector<double>& e,
             std::vector<double>& ep, std::vector<double>& s, std::vector<double>& kappa, bool retry) {
  double f;
  return m.returnMappingValues(cell, p, dT, pRef, tRef, e.data(), ep.data(), s.data(), kappa[0], f, retry);
}
}  // namespace

// Both specializations must stand before the first scratch<T>() call below; a use that
// instantiated the primary template first would make them ill-formed.
template <>
ContactScratch<ADScalar>& ContactMechanics::scratch<ADScalar>() {
  return adScratch_;
}
template <>
ContactScratch<double>& ContactMechanics::scratch<double>() {
  return valueScratch_;
}

// ---- frame ----

template <class T>
void ContactMechanics::gatherFrameNodesT(const std::vector<int>& nodesA, T* const* rows, T* P) {
  // Reference coordinates plus current displacement, for the first three first-side nodes only.
  // The list must therefore hold at least three nodes, and the frame follows the deforming first
  // side rather than the second.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      P[3 * i + j] = rows[nodesA[i]][displacementOffset + j] + dataSet.nodeCoordinates[nodesA[i]][j];
}

void ContactMechanics::gatherFrameNodes(int, const std::vector<int>& nodesA, ADScalar* const* rows, ADScalar* P) {
  gatherFrameNodesT(nodesA, rows, P);
}
void ContactMechanics::gatherFrameNodesValues(int, const std::vector<int>& nodesA, double* const* rows, double* P) {
  gatherFrameNodesT(nodesA, rows, P);
}

// Returns the plain length of the cross product, twice the area of the node triangle. Zero tells
// the caller that the nodes are coincident or collinear; the row then holds the zero vector, not a
// normal.
template <class T>
double ContactMechanics::unitNormalT(const T* P, T* frame) {
  T* d = ptr(scratch<T>().normalWork);  // d1 = P1 - P0, d2 = P2 - P0
  for (int j = 0; j < 3; ++j) {
    d[j] = P[3 + j] - P[j];
    d[3 + j] = P[6 + j] - P[j];
  }
  // This is d1 x d2, while the wanted normal is d2 x d1, hence the negative factor in the scaling.
  // Nodes (0,0,0), (1,0,0), (0,1,0) give (0,0,1) here and the normal (0,0,-1).
  frame[0] = d[1] * d[5] - d[2] * d[4];
  frame[1] = d[2] * d[3] - d[0] * d[5];
  frame[2] = d[0] * d[4] - d[1] * d[3];
  const double length = std::sqrt(valueOf(frame[0]) * valueOf(frame[0]) + valueOf(frame[1]) * valueOf(frame[1]) +
                                  valueOf(frame[2]) * valueOf(frame[2]));
  // The derivatives are scaled by the plain length; its own derivative is not taken.
  if (length > 0.0)
    for (int j = 0; j < 3; ++j) frame[j] *= -1.0 / length;
  return length;
}

void ContactMechanics::unitNormalOfNodes(const ADScalar* P, ADScalar* frame) { unitNormalT(P, frame); }
double ContactMechanics::unitNormalOfNodesValues(const double* P, double* frame) { return unitNormalT(P, frame); }

// Builds an orthonormal, row-wise frame R from the current normal and a stored tangent. Keeping
// the stored tangent as the guide holds the shear directions steady between passes, which matters
// because accepted jumps and tractions are kept in local components.
template <class T>
void ContactMechanics::contactFrameT(const std::vector<double>& stored, const T* P, T* R) {
  if (unitNormalT(P, R) == 0.0)
    for (int j = 0; j < 3; ++j) R[j] = stored[j];  // coincident frame nodes: the reference normal
  // t1: the stored tangent made normal to n, then t2 = n x t1.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Offsets 3 and 6 are the second and third rows of the stored frame.
    const double* e = stored.data() + (attempt == 0 ? 3 : 6);
    // Entry 6 lies behind the six edge components that unitNormalT keeps in the same work vector.
    T& s = scratch<T>().normalWork[6];
    s = R[0] * e[0] + R[1] * e[1];
    s += R[2] * e[2];
    // Removes the part of e along the normal. With n = (0,0,-1) and e = (0.6,0,0.8), s is -0.8 and
    // the remainder (0.6,0,0), which is then scaled to (1,0,0).
    for (int j = 0; j < 3; ++j) R[3 + j] = e[j] - s * R[j];
    const double length = std::sqrt(valueOf(R[3]) * valueOf(R[3]) + valueOf(R[4]) * valueOf(R[4]) +
                                    valueOf(R[5]) * valueOf(R[5]));
    if (length > 0.0) {
      for (int j = 3; j < 6; ++j) R[j] *= 1.0 / length;
      break;
    }
    // The stored tangent along the normal: the stored third axis instead.
  }
  // Both factors are unit vectors at right angles, so the cross product needs no scaling. For n =
  // (0,0,-1) and t1 = (1,0,0) it is (0,-1,0).
  R[6] = R[1] * R[5] - R[2] * R[4];
  R[7] = R[2] * R[3] - R[0] * R[5];
  R[8] = R[0] * R[4] - R[1] * R[3];
}

void ContactMechanics::computeContactFrame(const std::vector<double>& stored, const ADScalar* P, ADScalar* R) {
  contactFrameT(stored, P, R);
}
void ContactMechanics::computeContactFrameValues(const std::vector<double>& stored, const double* P, double* R) {
  contactFrameT(stored, P, R);
}

// ---- tractions of the adjacent cells ----

template <class T>
void ContactMechanics::adjacentCellTractionsT(int face, int q, int p, const double* refPressure,
                                              const double* refTemperature, const T* cellPressure,
                                              const T* cellTemperature, const T* fluidPressure, T* const* rows,
                                              const T* R, T* buffer) {
  // For each side the steps build on one another in the shared scratch: displacement gradient,
  // strain, trial stress, plastic correction, pore pressure and thermal terms, then the product
  // with the normal. A call overwrites what the previous side or point left there.
  ContactScratch<T>& w = scratch<T>();
  const FractureFace& f = dataSet.fractureFaces[face];
  const MeshFace& meshFace = dataSet.faces[f.face];
  for (int side = 0; side < 2; ++side) {
    const int S = meshFace.cells[side];
    const MeshCell& cell = dataSet.cells[S];
    const T& pS = cellPressure[S];
    const T& dT = cellTemperature[S];
    const T& pf = fluidPressure[p];
    // The face's cell-point lists hold all points of side 0 and then all of side 1, whereas the
    // output buffer interleaves the sides. With three Gauss points, q = 1 on side 1 reads entry 4
    // and writes from buffer position 9.
    const int at = side * f.gaussCount + q;
    std::copy(f.cellInverseJacobians[at].begin(), f.cellInverseJacobians[at].end(), inverseJacobianWork.begin());
    std::fill(basisGradientWork.begin(), basisGradientWork.end(), 0.0);
    elements.basisGradient(cell.elementType, f.cellPoints[at].data(), inverseJacobianWork, basisGradientWork);
    gradientOf(mechanicalModel, cell, basisGradientWork.data(), rows, w.gradient);
    strainOf(mechanicalModel, w.gradient, w.strain);
    for (int a = 0; a < 9; ++a) w.plastic[a] = 0.0;  // contact points hold no plastic strain
    trialOf(mechanicalModel, cell, w.elastic, w.strain, w.plastic, w.stress);
    // Stays 0 while no state has been restored, which sends the point through the elastic branch
    // below.
    int r = 0;
    if (dataSet.stateRestored) {
      // Each evaluation starts from the accepted hardening, so repeated passes within a step do
      // not pile up hardening.
      w.hardening[0] = hardeningAccepted[p];
      r = returnOf(mechanicalModel, S, pS, dT, refPressure[S], refTemperature[S], w.strain, w.plastic, w.stress,
                   w.hardening, false);
      if (r < 0) {
        // The first attempt had write access to the hardening variable, so the accepted value is
        // put back before the retry.
        w.hardening[0] = hardeningAccepted[p];
        r = returnOf(mechanicalModel, S, pS, dT, refPressure[S], refTemperature[S], w.strain, w.plastic, w.stress,
                     w.hardening, true);
      }
    }
    // A plastic result gets the full difference between fracture and cell pressure, without Biot
    // or thermal terms. The elastic branch weights the cell pressure by the Biot coefficient and
    // subtracts 3 K alpha dT, with K the bulk modulus from the Lamé constants.
    if (r > 0) {
      hardeningCurrent[p] = valueOf(w.hardening[0]);
      for (int a : {0, 4, 8}) w.stress[a] += pf - pS;
    } else {
      // Elastic, or a failed local solve: the trial stress (the local solve
      // leaves it unchanged on failure).
      hardeningCurrent[p] = hardeningAccepted[p];
      const double K = cell.lameLambda + 2.0 / 3.0 * cell.shearModulus;
      const double thermal = 3.0 * K * cell.thermalExpansion;
      for (int a : {0, 4, 8}) w.stress[a] += pf - cell.biotCoefficient * pS - thermal * dT;
    }
    const double scale = dataSet.unitScale;
    for (int j = 0; j < 3; ++j) {
      // Stress row j times the normal in row 0 of R, in global components. The factor unitScale
      // puts it in the units of the contact tractions; forcePass divides by the same factor before
      // it assembles forces.
      T& t = buffer[(2 * q + side) * 3 + j];
      t = w.stress[3 * j] * R[0] + w.stress[3 * j + 1] * R[1];
      t += w.stress[3 * j + 2] * R[2];
      t *= scale;
    }
  }
}

void ContactMechanics::adjacentCellTractions(int face, int q, int p, const double* refPressure,
                                             const double* refTemperature, const ADScalar* cellPressure,
                                             const ADScalar* cellTemperature, const ADScalar* fluidPressure,
                                             ADScalar* const* rows, const ADScalar* R, ADScalar* buffer) {
  adjacentCellTractionsT(face, q, p, refPressure, refTemperature, cellPressure, cellTemperature, fluidPressure, rows,
                         R, buffer);
}
void ContactMechanics::adjacentCellTractionsValues(int face, int q, int p, const double* refPressure,
                                                   const double* refTemperature, const double* cellPressure,
                                                   const double* cellTemperature, const double* fluidPressure,
                                                   double* const* rows, const double* R, double* buffer) {
  adjacentCellTractionsT(face, q, p, refPressure, refTemperature, cellPressure, cellTemperature, fluidPressure, rows,
                         R, buffer);
}

// ---- contact traction ----

bool ContactMechanics::hasNormalLaw(int table, double normalJump) const {
  // False means that the linear penalty applies: no tables, an empty first column, a jump at or
  // below its first entry, or a checked end entry of zero. With a first entry of -0.002 and a
  // nonzero end, a jump of -0.001 uses the law and -0.003 does not.
  if (!tabulatedValues) return false;
  const std::vector<double>& X = tabulatedValues->column(table, 0);
  if (X.empty()) return false;
  const double last = X[std::min<std::size_t>(9999, X.size() - 1)];
  return X.front() < normalJump && last != 0.0;
}

template <class T>
void ContactMechanics::contactTractionT(int face, int, const T* R, const T* uA, const T* uB, const T* cellT, int p,
                                        T* b, T* c) {
  // Works in the local frame throughout: jump and cell-side traction first, then a trial traction
  // by formulation, then the status from that trial, and last the correction the status demands. Y
  // holds the normal traction, two shear components and the shear threshold.
  ContactScratch<T>& w = scratch<T>();
  const FractureFace& f = dataSet.fractureFaces[face];
  const int n = contactPointCount, set = f.table;
  const double pN = normalPenalty[p], pT = tangentialPenalty[p];
  T* g = ptr(w.jump);
  T* Y = ptr(w.Y);
  T* a = ptr(w.cellSide);
  // First side minus second side, rotated into the frame so that g[0] is the normal jump and g[1],
  // g[2] the shear jumps. The relative jump counts from the last accepted step and drives the
  // incremental shear laws.
  for (int k = 0; k < 3; ++k) w.difference[k] = uA[k] - uB[k];
  for (int i = 0; i < 3; ++i) {
    g[i] = R[3 * i] * w.difference[0] + R[3 * i + 1] * w.difference[1];
    g[i] += R[3 * i + 2] * w.difference[2];
    w.relative[i] = g[i] - jumpAccepted[std::size_t(i) * n + p];
  }
  // Cell-side traction in the local frame: -R (w0 t0 + w1 t1).
  const MeshFace& meshFace = dataSet.faces[f.face];
  const double J0 = dataSet.cells[meshFace.cells[0]].centreJacobian;
  const double J1 = dataSet.cells[meshFace.cells[1]].centreJacobian;
  // The weights follow the two cells' centre Jacobians and add up to 1: Jacobians 3 and 1 give
  // 0.75 and 0.25.
  const double w0 = J0 / (J0 + J1), w1 = 1.0 - w0;
  for (int k = 0; k < 3; ++k) w.mixed[k] = w0 * cellT[k] + w1 * cellT[3 + k];
  for (int i = 0; i < 3; ++i) {
    a[i] = R[3 * i] * w.mixed[0] + R[3 * i + 1] * w.mixed[1];
    a[i] += R[3 * i + 2] * w.mixed[2];
    a[i] *= -1.0;
  }
  const bool normalLaw = hasNormalLaw(set, valueOf(g[0]));
  for (int k = 0; k < 4; ++k) Y[k] = 0.0;
  // Linear normal penalty, which formulation 0 keeps when the table offers no normal law.
  Y[0] = pN * g[0];
  const int formulation = static_cast<int>(dataSet.penaltyModel);
  switch (formulation) {
    case 0:
      if (normalLaw) look(*tabulatedValues, set, 0, 1, g[0], Y[0]);
      // Shear builds on the accepted traction: a penalty of 100, a relative jump of 0.01 and an
      // accepted traction of 2 give 3.
      Y[1] = pT * w.relative[1] + tractionAccepted[n + p];
      Y[2] = pT * w.relative[2] + tractionAccepted[2 * n + p];
      break;
    case 1:
      // Cleared before the status is known, so a point that ends in stick or gap holds no slip
      // increment.
      slipIncrement[n + p] = slipIncrement[2 * n + p] = 0.0;
      Y[0] = a[0] + pN * g[0];
      if (normalLaw) {
        w.look[0] = 0.0;
        look(*tabulatedValues, set, 1, 0, a[0], w.look[0]);
        // The table is read backwards, from traction to jump, and the penalty acts on the distance
        // between the actual jump and that one. When the jump agrees with the law, the traction
        // equals the cell-side traction.
        Y[0] = a[0] + pN * (g[0] - w.look[0]);
      }
      Y[1] = a[1] + pT * (g[1] - slipAccumulated[n + p]);
      Y[2] = a[2] + pT * (g[2] - slipAccumulated[2 * n + p]);
      break;
    case 2:
      // The augmentation is the normal traction of the last derivative pass that found the point
      // closed, so a remaining jump keeps moving the traction. With a penalty of 1000, a jump of
      // 0.001 and an augmentation of 5 the result is 6.
      Y[0] = pN * g[0] + normalAugmentation[p];
      Y[1] = pT * w.relative[1] + (tractionAccepted[n + p] + tangentialAugmentation[p]);
      Y[2] = pT * w.relative[2] + (tractionAccepted[2 * n + p] + tangentialAugmentation[n + p]);
      break;
    default:
      fatalErrorStdout(-1, "--ERROR--\nIncorrect contact formulation\n");
  }
  // The threshold depends on the trial normal traction, and in the derivative pass it carries that
  // dependence into the slip traction. Without tables it stays 0.
  if (tabulatedValues) look(*tabulatedValues, set, 1, 2, Y[0], Y[3]);
  // Taken from the trial shear before the slip branch overwrites it, since the slip increment
  // below needs the excess over the threshold.
  const double tangential = std::sqrt(valueOf(Y[1]) * valueOf(Y[1]) + valueOf(Y[2]) * valueOf(Y[2]));
  const int s =
      fractureStatus(face, valueOf(Y[0]), tangential, valueOf(Y[3]), static_cast<int>(storedStatus[p]));
  status[p] = s;
  // An open point transmits no contact traction, and its shear augmentation is dropped so that it
  // does not return when the point closes again.
  if (s == CONTACT_GAP) {
    Y[0] = Y[1] = Y[2] = 0.0;
    tangentialAugmentation[p] = tangentialAugmentation[n + p] = 0.0;
    ++gapCount;
  } else {
    if (s == CONTACT_SLIP) {
      const double gT = std::sqrt(valueOf(g[1]) * valueOf(g[1]) + valueOf(g[2]) * valueOf(g[2]));
      const double g1 = valueOf(g[1]), g2 = valueOf(g[2]);
      Y[1] = Y[2] = 0.0;
      // Slip puts the shear at the threshold along the shear jump: a threshold of 5 and a jump of
      // (0.3, 0.4) give (3, 4). Without a shear jump there is no direction, so the shear remains
      // zero and the division is avoided.
      if (gT > 0.0) {
        T& gMagnitude = w.look[1];
        magnitude(g[1], g[2], gMagnitude);
        Y[1] = Y[3] * g[1] / gMagnitude;
        Y[2] = Y[3] * g[2] / gMagnitude;
        if constexpr (kDerivatives<T>) {
          // The excess of trial shear over threshold, turned into a displacement by the penalty
          // and laid along the jump. A trial of 7, a threshold of 5, a penalty of 100 and
          // direction (0.6, 0.8) give (0.012, 0.016).
          slipIncrement[n + p] = (tangential - valueOf(Y[3])) / pT * g1 / gT;
          slipIncrement[2 * n + p] = (tangential - valueOf(Y[3])) / pT * g2 / gT;
        }
      }
      ++slipCount;
    } else {
      ++stickCount;
    }
    // Stored before the tabulated shear law below can replace the shear, so the augmentation holds
    // the stick or slip traction.
    if constexpr (kDerivatives<T>) {
      normalAugmentation[p] = valueOf(Y[0]);
      tangentialAugmentation[p] = valueOf(Y[1]);
      tangentialAugmentation[n + p] = valueOf(Y[2]);
    }
    if (f.mode == 3) tabulatedShearTractionT(face, g, Y);
  }
  for (int j = 0; j < 3; ++j) {
    b[j] = Y[j];
    // Under formulation 0 the forces use the penalty traction while the reported value is the
    // cell-side one, also for a point in gap. The other formulations use one traction for both.
    c[j] = formulation == 0 ? a[j] : Y[j];
  }
  if constexpr (kDerivatives<T>) {
    for (int j = 0; j < 3; ++j) {
      // Component-major storage: with 10 points, point 3 occupies entries 3, 13 and 23.
      traction[std::size_t(j) * n + p] = valueOf(b[j]);
      jump[std::size_t(j) * n + p] = valueOf(g[j]);
    }
  } else {
    // Difference between the normal traction of the last derivative pass and this trial, which
    // checkTractionChange tests right after the call. An open point counts as unchanged.
    normalTractionChange[p] = s == CONTACT_GAP ? 0.0 : traction[p] - valueOf(Y[0]);
  }
}

void ContactMechanics::contactTraction(int face, int q, const ADScalar* R, const ADScalar* uA, const ADScalar* uB,
                                       const ADScalar* cellT, int p, ADScalar* b, ADScalar* c) {
  contactTractionT(face, q, R, uA, uB, cellT, p, b, c);
}
void ContactMechanics::contactTractionValues(int face, int q, const double* R, const double* uA, const double* uB,
                                             const double* cellT, int p, double* b, double* c) {
  contactTractionT(face, q, R, uA, uB, cellT, p, b, c);
}

template <class T>
void ContactMechanics::tabulatedShearTractionT(int face, const T* g, T* Y) {
  const FractureFace& f = dataSet.fractureFaces[face];
  if (!tabulatedValues) return;
  // The levels are normal tractions, one shear curve each, and must ascend for the binary search
  // below.
  const std::vector<double>& L = tabulatedValues->tangentialLevels[f.table];
  if (L.empty()) return;  // no shear curve to follow: the penalty traction stays
  ContactScratch<T>& w = scratch<T>();
  const T& h = Y[0];
  const double hv = valueOf(h);
  const int last = static_cast<int>(L.size()) - 1;
  int m = 0, l = 0;
  // Outside the range of levels the nearest curve is used alone, without extrapolation; the shear
  // then does not vary with the normal traction.
  if (hv <= L[0]) {
    m = l = 0;
  } else if (hv > L[last]) {
    m = l = last;
  } else {
    // Finds the first level not below hv, so L[m] < hv <= L[l] and the divisor below cannot be
    // zero, even with repeated levels.
    l = static_cast<int>(std::lower_bound(L.begin(), L.end(), hv) - L.begin());
    m = l - 1;
  }
  T& gT = w.look[0];
  T& tauM = w.look[1];
  T& tauL = w.look[2];
  magnitude(g[1], g[2], gT);
  tauM = 0.0;
  // Column 10 holds the shear jump and every second column from 11 on the curve of one level, so
  // level 2 is in column 15.
  look(*tabulatedValues, f.table, 10, 11 + 2 * m, gT, tauM);
  if (m == l) {
    Y[1] = tauM;
    return;
  }
  tauL = 0.0;
  look(*tabulatedValues, f.table, 10, 11 + 2 * l, gT, tauL);
  // Y1 = tau_m + (tau_m - tau_l) / (L_m - L_l) (h - L_m)
  tauL = (tauM - tauL) / (L[m] - L[l]);
  Y[1] = tauM + tauL * (h - L[m]);
}

void ContactMechanics::tabulatedShearTraction(int face, int, const ADScalar* g, ADScalar* Y) {
  tabulatedShearTractionT(face, g, Y);
}
void ContactMechanics::tabulatedShearTractionValues(int face, int, const double* g, double* Y) {
  tabulatedShearTractionT(face, g, Y);
}

// ---- passes ----

template <class T>
void ContactMechanics::interpolateSides(const FractureFace& f, int q, int p, T* const* rows, T* uA, T* uB) {
  // The first side is evaluated at the projection of the contact point, the second at the Gauss
  // point itself, so the projections must be up to date. The shape values stay in shapeA_ and
  // shapeB_, where forcePass reads them for the same point.
  const int row = f.elementType, m = static_cast<int>(f.nodesA.size());
  const double* xq = elements.elements[row].gaussPoints[q].data();
  const double xp[2] = {projectedPoints[2 * p], projectedPoints[2 * p + 1]};
  for (int k = 0; k < m; ++k) {
    shapeA_[k] = elements.basisValue(k, row, xp);
    shapeB_[k] = elements.basisValue(k, row, xq);
  }
  for (int j = 0; j < 3; ++j) {
    uA[j] = 0.0;
    uB[j] = 0.0;
    for (int k = 0; k < m; ++k) {
      // A negative second-side entry marks a node shared by both sides, whose own displacement
      // then serves for both.
      const int a = f.nodesA[k], b = f.nodesB[k] < 0 ? a : f.nodesB[k];
      uA[j] += shapeA_[k] * rows[a][displacementOffset + j];
      uB[j] += shapeB_[k] * rows[b][displacementOffset + j];
    }
  }
}

void ContactMechanics::startPass() {
  // contactTractionT counts each point it classifies, so the counters must start from zero in
  // every pass.
  stickCount = slipCount = gapCount = 0;
  if (Statistics::instance().newtonIterations == 0)
    std::fill(tangentialAugmentation.begin(), tangentialAugmentation.end(), 0.0);
}

void ContactMechanics::reportStatuses() const {
  logMsg(3) << "-- Statuses(total, gap, slip, stick) :" << contactPointCount << "\t" << gapCount << "\t" << slipCount
            << "\t" << stickCount << std::endl;
}

template <class T>
void ContactMechanics::forcePass(const T* fluidPressure, const T* cellPressure, const T* cellTemperature,
                                 const double* refPressure, const double* refTemperature, T* const* rows, T* force,
                                 double* referenceForce) {
  // For each face one frame is built from the current positions and used at all its Gauss points.
  // Each point then goes through cell tractions, side displacements and contact traction before
  // its forces are added. The force arrays are added to, not cleared, here.
  ContactScratch<T>& w = scratch<T>();
  const int n = contactPointCount, cpn = componentsPerNode;
  const double scale = dataSet.unitScale;
  for (std::size_t k = 0; k < dataSet.fractureFaces.size(); ++k) {
    const int face = static_cast<int>(k);
    const FractureFace& f = dataSet.fractureFaces[k];
    const StandardElement& element = elements.elements[f.elementType];
    T* R = ptr(w.frame);
    gatherFrameNodesT(f.nodesA, rows, ptr(w.positions));
    contactFrameT(dataSet.faces[f.face].frame, ptr(w.positions), R);
    // Without a restored state the cell tractions are not computed, yet contactTractionT still
    // reads them; clearing makes them zero instead of the previous face's values.
    for (int e = 0; e < 6 * f.gaussCount; ++e) w.cellTractions[e] = 0.0;
    for (int q = 0; q < f.gaussCount; ++q) {
      const int p = f.gaussPoints[q];
      T* cellT = ptr(w.cellTractions) + 6 * q;
      if (dataSet.stateRestored)
        adjacentCellTractionsT(face, q, p, refPressure, refTemperature, cellPressure, cellTemperature, fluidPressure,
                               rows, R, ptr(w.cellTractions));
      interpolateSides(f, q, p, rows, ptr(w.uA), ptr(w.uB));
      T* b = ptr(w.b);
      T* c = ptr(w.c);
      contactTractionT(face, q, R, ptr(w.uA), ptr(w.uB), cellT, p, b, c);
      // The reported normal traction and shear magnitude are taken from c, in scaled units, before
      // b is converted for the force assembly.
      pointTractions[p] = c[0];
      if constexpr (kDerivatives<T>) {
        magnitude(c[1], c[2], pointTractions[n + p]);
      } else {
        // pointTractions holds ADScalar entries, so the plain magnitude goes through a local
        // double.
        double t;
        magnitude(c[1], c[2], t);
        pointTractions[n + p] = t;
      }
      // Fluid pressure acts on the normal component whatever the status, so an open point still
      // loads both sides with it. With a scale of 10, a traction of -50 and a pressure of 2, the
      // sum is -3.
      b[0] = fluidPressure[p] + b[0] * (1.0 / scale);
      b[1] *= 1.0 / scale;
      b[2] *= 1.0 / scale;
      const double weight = element.weightScale * element.gaussWeights[q] * contactAreaScales_[p];
      // The scratch is free again here, as contactTractionT has finished with its mixed cell
      // traction.
      T* s = ptr(w.mixed);  // R^T b, the traction in global components
      for (int j = 0; j < 3; ++j) {
        s[j] = R[j] * b[0] + R[3 + j] * b[1];
        s[j] += R[6 + j] * b[2];
      }
      for (std::size_t i = 0; i < f.nodesA.size(); ++i) {
        const int a = f.nodesA[i], bNode = f.nodesB[i] < 0 ? a : f.nodesB[i];
        if (a == bNode) continue;  // a node both sides share (a tip) carries no contact force
        for (int j = 0; j < 3; ++j) {
          const double sv = std::fabs(valueOf(s[j]));
          // The two sides receive opposite forces, each distributed with its own shape values.
          // interpolateSides must have run last for this very point, or the weights would belong
          // to another one.
          force[a * cpn + j] -= (shapeA_[i] * weight) * s[j];
          force[bNode * cpn + j] += (shapeB_[i] * weight) * s[j];
          // Sums magnitudes where the force sums signed values, so contributions that cancel at a
          // node still count in the reference.
          referenceForce[a * cpn + j] += shapeA_[i] * weight * sv;
          referenceForce[bNode * cpn + j] += shapeB_[i] * weight * sv;
        }
      }
    }
  }
}

void ContactMechanics::updateStatuses(const ADScalar* fluidPressure, const ADScalar* cellPressure,
                                      const ADScalar* cellTemperature, const double* refPressure,
                                      const double* refTemperature, ADScalar* const* rows, ADScalar* contactForce,
                                      double* referenceForce) {
  startPass();
  // The history takes the statuses left by the pass before, so this loop must precede forcePass,
  // which overwrites status at every point.
  for (std::size_t k = 0; k < dataSet.fractureFaces.size(); ++k) {
    for (int p : dataSet.fractureFaces[k].gaussPoints) statusSnapshot[p] = status[p];
    updateStatusHistory(static_cast<int>(k), statusSnapshot, evaluationCount);
  }
  ++evaluationCount;
  forcePass(fluidPressure, cellPressure, cellTemperature, refPressure, refTemperature, rows, contactForce,
            referenceForce);
  reportStatuses();
}

void ContactMechanics::updateStatusesValues(const double* fluidPressure, const double* cellPressure,
                                            const double* cellTemperature, const double* refPressure,
                                            const double* refTemperature, double* const* rows, double* force,
                                            double* referenceForce) {
  // Trial evaluation: it assembles forces from plain values and leaves the status history and the
  // evaluation count alone, though it does rewrite the current statuses and point tractions.
  startPass();
  forcePass(fluidPressure, cellPressure, cellTemperature, refPressure, refTemperature, rows, force, referenceForce);
  reportStatuses();
}

bool ContactMechanics::checkTractionChange(const double* fluidPressure, const double* cellPressure,
                                           const double* cellTemperature, const double* refPressure,
                                           const double* refTemperature, double* const* rows, double bound) {
  // Runs the point terms on trial values without assembling forces and tests how far each normal
  // traction has moved since the last derivative pass. The bound is in the scaled traction units,
  // and a change equal to it still passes.
  ContactScratch<double>& w = valueScratch_;
  startPass();
  for (std::size_t k = 0; k < dataSet.fractureFaces.size(); ++k) {
    const int face = static_cast<int>(k);
    const FractureFace& f = dataSet.fractureFaces[k];
    double* R = ptr(w.frame);
    gatherFrameNodesT(f.nodesA, rows, ptr(w.positions));
    contactFrameT(dataSet.faces[f.face].frame, ptr(w.positions), R);
    std::fill(w.cellTractions.begin(), w.cellTractions.end(), 0.0);
    for (int q = 0; q < f.gaussCount; ++q) {
      const int p = f.gaussPoints[q];
      adjacentCellTractionsT(face, q, p, refPressure, refTemperature, cellPressure, cellTemperature, fluidPressure,
                             rows, R, ptr(w.cellTractions));
      interpolateSides(f, q, p, rows, ptr(w.uA), ptr(w.uB));
      contactTractionT(face, q, R, ptr(w.uA), ptr(w.uB), ptr(w.cellTractions) + 6 * q, p, ptr(w.b),
                       ptr(w.c));
      // Leaves at the first point over the bound, so later points keep their earlier status and
      // the counters cover only the points visited.
      if (std::fabs(normalTractionChange[p]) > bound) return false;
    }
  }
  return true;
}
