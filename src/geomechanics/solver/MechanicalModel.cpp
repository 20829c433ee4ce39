/*
 * Evaluates the material law of a mechanics cell at one Gauss point: elastic stiffness, strain,
 * trial stress and the return to a Drucker-Prager or Matsuoka-Nakai yield surface, along with the
 * pressure, temperature and density taken from the flow cells. Both return mapping entries run
 * solveLocalProblem on plain numbers and then read its answer from shared members, chiefly
 * localStress, plasticMultiplier and complianceTensor; returnMapping also attaches derivatives.
 * The yield routines share one scratch array and read the hardening and reference state
 * solveLocalProblem has stored. One object therefore handles one point at a time, after
 * setupWorkAreas has sized and seeded its buffers.
 */
#include "geomechanics/solver/MechanicalModel.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

#include "core/BitDigest.h"
#include "core/Fatal.h"
#include "core/Logger.h"
#include "geomechanics/model/GeomechanicalDataSet.h"
#include "geomechanics/model/SmallMatrix.h"
#include "geomechanics/solver/PlasticDerivatives.h"
#include "input/GlobalData.h"
#include "model/PropertyLayout.h"

namespace {
constexpr double kPi = 3.141592653589793;
constexpr int kDiagonal[3] = {0, 4, 8};
// Tensor entries are numbered 3 i + j. The Voigt order is the diagonal, then entries 5, 2 and 1,
// which are the pairs (1,2), (0,2) and (0,1).
constexpr int kVoigtIndex[6] = {0, 4, 8, 5, 2, 1};
// An absolute bound on the largest of ten local residuals, nine of them strains and one the yield
// value.
constexpr double kLocalTolerance = 1e-12;
constexpr int kMaxLocalPasses = 50;

// Slots of the invariant scratch.
enum Scratch { SP0, SP4, SP8, I1, I2, I3, J2, RAD, SUM0, SUM4, SUM8, COF0, SCRATCH_COUNT = COF0 + 9 };

double bulkModulusOf(const MeshCell& c) { return 2.0 / 3.0 * c.shearModulus + c.lameLambda; }

bool druckerPrager(const MeshCell& c) { return c.modelType == 1 || c.modelType == 2; }

// Slope A and cohesion factor B of the Drucker-Prager cone.
void coneConstants(const MeshCell& c, double& A, double& B) {
  // The friction angle is in degrees. For 30 degrees sn = 0.5, which gives A = 1 / 2.5 / 1.732 =
  // 0.231 and B = 5.196 / 2.5 / 1.732 = 1.2.
  const double phi = c.frictionAngle * kPi / 180.0;
  const double sn = std::sin(phi);
  A = 2.0 * sn / (3.0 - sn) / std::sqrt(3.0);
  B = 6.0 * std::cos(phi) / (3.0 - sn) / std::sqrt(3.0);
}

bool isDiagonal(int a) { return a == 0 || a == 4 || a == 8; }

// The Voigt stress's first rows of D (eps - eps_p); voigt: 6 scratch values.
template <class T>
void voigtStress(const double* D, const T* strain, const T* plasticStrain, T* voigt, T* s, int rows) {
  for (int c = 0; c < 6; ++c) {
    const int k = kVoigtIndex[c];
    voigt[c] = strain[k] - plasticStrain[k];
    // D works on engineering shear strain, twice the tensor entry. A shear modulus G on its
    // diagonal then gives the stress 2 G eps.
    if (c >= 3) voigt[c] *= 2.0;
  }
  for (int r = 0; r < rows; ++r) {
    s[r] = 0.0;
    for (int c = 0; c < 6; ++c)
      if (D[6 * r + c] != 0.0) s[r] += D[6 * r + c] * voigt[c];
  }
}

// voigt and s: 6 scratch values each.
template <class T>
void trialStress(const double* D, const T* strain, const T* plasticStrain, T* voigt, T* s, T* stress) {
  voigtStress(D, strain, plasticStrain, voigt, s, 6);
  // Inverse of kVoigtIndex for the full tensor: entries 1 and 3 both take Voigt component 5, so
  // the stress comes out symmetric.
  const int full[9] = {0, 5, 4, 5, 1, 3, 4, 3, 2};
  for (int a = 0; a < 9; ++a) stress[a] = s[full[a]];
}

void problemAt(int cell) { logMsg(3) << "Problem at cell : " << cell << std::endl; }
}  // namespace

// The initialisers read through dataSet, so the global data must already hold the geomechanical
// data set when a model is built.
MechanicalModelBase::MechanicalModelBase(GlobalData& g)
    : dataSet(g.geomechanicalDataSet),
      elements(dataSet->elements.get()),
      dimension(dataSet->dimension),
      dimensionSquared(dimension * dimension),
      global_(g) {}

MechanicalModel::MechanicalModel() : MechanicalModel(getGlobalData()) {}

MechanicalModel::MechanicalModel(GlobalData& g) : MechanicalModelBase(g), sqrtTwoThirds(std::sqrt(2.0 / 3.0)) {
  setupWorkAreas();
}

void MechanicalModel::setupWorkAreas() {
  hardeningState.assign(1, ADScalar(0.0));
  plasticMultiplier.assign(1, ADScalar(0.0));
  for (ADVector* v : {&localStress, &pressureTensor, &temperatureTensor, &strainState, &plasticStrainState,
                      &flowDirection, &strainCopy, &yieldGradient, &strainConstants_})
    v->assign(9, ADScalar(0.0));
  localSolution.assign(10, ADScalar(0.0));
  localResidual.assign(10, ADScalar(0.0));
  scratch_.assign(SCRATCH_COUNT, ADScalar(0.0));
  voigtStrain_.assign(6, ADScalar(0.0));
  // The ten local unknowns are numbered once: stress 0 to 8, multiplier 9. Later code changes
  // these variables through .val alone; assigning a whole value would drop the numbering and with
  // it the columns of the local Jacobian.
  for (int a = 0; a < 9; ++a) localStress[a].makeIndependent(a);
  plasticMultiplier[0].makeIndependent(9);
}

// ---- yield criteria ----

double MechanicalModel::yieldFunction(int, const MeshCell& c, const ADVector& pressure, const ADVector& temperature,
                                      const ADScalar* s, const ADScalar& dl, const ADScalar*, ADScalar& out) {
  const double p = pressure[0].val, dT = temperature[0].val;
  const double K = bulkModulusOf(c);
  // Moves the local stress to the stress the criterion judges, which includes the part of the
  // pressure not covered by the Biot term and the thermal stress. With a Biot coefficient of 0.8,
  // p = 10 and dT = 0 the shift is 2 on each diagonal entry.
  const double shift = (1.0 - c.biotCoefficient) * p - 3.0 * c.thermalExpansion * K * dT;
  if (c.modelType == 3) return matsuokaNakai(c, shift, s, nullptr, &out);

  double A, B;
  coneConstants(c, A, B);
  const double H = c.isoHardeningModulus;
  const double kappa = hardeningState[0].val;
  // Has to run before scratch_[RAD] is read, since it fills that slot for the stress s.
  druckerPragerRadius(c, A, s);
  const ADScalar& R = scratch_[RAD];
  // The hardening variable enters by value: the local unknowns are stress and multiplier only.
  out = A * (s[0] + s[4] + s[8]) + R - (H * sqrtTwoThirds) * dl;
  out += A * 3.0 * shift - B * c.cohesion - H * kappa;
  return out.val;
}

void MechanicalModel::yieldDerivatives(int, const MeshCell& c, const ADVector& pressure, const ADVector& temperature,
                                       const ADScalar* s, const ADScalar&, const ADScalar*, ADScalar* out) {
  const double p = pressure[0].val, dT = temperature[0].val;
  const double K = bulkModulusOf(c);
  const double shift = (1.0 - c.biotCoefficient) * p - 3.0 * c.thermalExpansion * K * dT;
  if (c.modelType == 3) {
    matsuokaNakai(c, shift, s, out, nullptr);
    return;
  }
  if (c.modelType != 1 && c.modelType != 2)
    fatalError(1, "Wrong model type : " + std::to_string(c.modelType) + "\n");
  double A, B;
  coneConstants(c, A, B);
  druckerPragerRadius(c, A, s);
  const ADScalar& R = scratch_[RAD];
  if (R.val == 0.0) {
    // No deviator and no apex rounding: the cone's axis direction, a constant.
    for (int a = 0; a < 9; ++a) out[a] = isDiagonal(a) ? A : 0.0;
    return;
  }
  // Derivative of A I1 + R. The diagonal part of J2 contributes (2 s0 - s4 - s8) / 3, and dR = dJ2
  // / (2 R) turns the divisor into 6 R. J2 holds the shear as products such as s1 s3, so each
  // shear derivative is the transposed entry over 2 R.
  out[0] = (2.0 * s[0] - s[4] - s[8]) / (6.0 * R) + A;
  out[4] = (2.0 * s[4] - s[8] - s[0]) / (6.0 * R) + A;
  out[8] = (2.0 * s[8] - s[0] - s[4]) / (6.0 * R) + A;
  out[1] = s[3] / (2.0 * R);
  out[3] = s[1] / (2.0 * R);
  out[2] = s[6] / (2.0 * R);
  out[6] = s[2] / (2.0 * R);
  out[5] = s[7] / (2.0 * R);
  out[7] = s[5] / (2.0 * R);
}

// J2 and the rounded radius R = sqrt(J2 + e^2) of the Drucker-Prager cone;
// e^2 = (A a)^2 with a from the last accepted pressure, temperature and
// hardening, a constant.
double MechanicalModel::apexRounding(const MeshCell& c, double A) const {
  const double K = bulkModulusOf(c);
  const double a = 9.0 * c.thermalExpansion * K * referenceTemperature[0] -
                   3.0 * (1.0 - c.biotCoefficient) * referencePressure[0] + hardeningState[0].val * c.isoHardeningModulus;
  // Only a positive a rounds the tip. With no thermal expansion, a Biot coefficient of 1,
  // hardening 0.01 and modulus 100, a is 1 and the result A^2; without hardening it is 0 and the
  // cone stays sharp.
  return a > 0.0 ? (A * a) * (A * a) : 0.0;
}

void MechanicalModel::druckerPragerRadius(const MeshCell& c, double A, const ADScalar* s) {
  const double e2 = apexRounding(c, A);
  ADScalar& j2 = scratch_[J2];
  ADScalar& d = scratch_[SUM0];
  ADScalar& e = scratch_[SUM4];
  ADScalar& f = scratch_[SUM8];
  // The SUM slots hold differences here and sums in matsuokaNakai. Both may use them because one
  // evaluation runs only one of the two criteria.
  d = s[0] - s[4];
  e = s[4] - s[8];
  f = s[8] - s[0];
  j2 = (d * d + e * e) / 6.0;
  j2 += (f * f) / 6.0;
  j2 += s[3] * s[1] + s[6] * s[2];
  j2 += s[7] * s[5];
  ADScalar& R = scratch_[RAD];
  if (j2.val + e2 > 0.0) {
    R = sqrt(j2 + e2);
  } else {
    R = 0.0;  // a stress without deviator and no rounding: R and its derivatives are 0
  }
}

// Computes F = m I3 - I1 I2 of the shifted stress, its gradient, or both, depending on which
// pointers are set; without value it returns 0. At 30 degrees m = 8.75 / 0.75 = 11.67, and a
// hydrostatic stress of -1 gives F = -11.67 + 9 = -2.67, which is elastic.
double MechanicalModel::matsuokaNakai(const MeshCell& c, double shift, const ADScalar* s, ADScalar* gradient,
                                      ADScalar* value) {
  const double sn = std::sin(c.frictionAngle * kPi / 180.0);
  // A friction angle of 90 degrees would make m infinite: the divisor is kept positive.
  const double m = (9.0 - sn * sn) / std::fmax(1.0 - sn * sn, 1e-12);
  ADScalar* x = scratch_.begin;
  x[SP0] = s[0] + shift;
  x[SP4] = s[4] + shift;
  x[SP8] = s[8] + shift;
  const ADScalar &p0 = x[SP0], &p4 = x[SP4], &p8 = x[SP8];
  // Cofactors of the shifted tensor, entry a = 3i + j.
  ADScalar* cof = x + COF0;
  cof[0] = p4 * p8 - s[5] * s[7];
  cof[1] = s[5] * s[6] - s[3] * p8;
  cof[2] = s[3] * s[7] - p4 * s[6];
  cof[3] = s[2] * s[7] - s[1] * p8;
  cof[4] = p0 * p8 - s[2] * s[6];
  cof[5] = s[1] * s[6] - p0 * s[7];
  cof[6] = s[1] * s[5] - s[2] * p4;
  cof[7] = s[2] * s[3] - p0 * s[5];
  cof[8] = p0 * p4 - s[1] * s[3];
  ADScalar& i1 = x[I1];
  ADScalar& i2 = x[I2];
  ADScalar& i3 = x[I3];
  i1 = p0 + p4 + p8;
  i2 = p4 * p8 + p0 * p8;
  i2 += p0 * p4 - s[7] * s[5];
  i2 -= s[6] * s[2] + s[3] * s[1];
  // Expansion along the first row, so the cofactors must be complete by now.
  i3 = p0 * cof[0] + s[1] * cof[1];
  i3 += s[2] * cof[2];
  // Sign chosen so that the inside of the cone (hydrostatic compression) is elastic: F < 0.
  if (value) *value = m * i3 - i1 * i2;
  if (gradient) {
    x[SUM0] = p4 + p8;
    x[SUM4] = p8 + p0;
    x[SUM8] = p0 + p4;
    const int sums[3] = {SUM0, SUM4, SUM8};
    for (int k = 0; k < 3; ++k) {
      const int a = kDiagonal[k];
      // The derivative of I3 is the cofactor, that of I1 is 1 and that of I2 is the sum of the two
      // other diagonal entries.
      gradient[a] = m * cof[a] - i2 - i1 * x[sums[k]];
    }
    const int transposed[9] = {0, 3, 6, 1, 4, 7, 2, 5, 8};
    // Off the diagonal I1 does not change and the derivative of I2 is minus the transposed entry,
    // hence the plus sign.
    for (int a = 0; a < 9; ++a)
      if (!isDiagonal(a)) gradient[a] = m * cof[a] + i1 * s[transposed[a]];
  }
  return value ? value->val : 0.0;
}

// ---- flow-cell quantities ----

void MechanicalModel::porePressure(int, int, const ADScalar* properties, ADScalar& out) {
  out = properties[propertyLayout().PRES] * (1.0 / dataSet->unitScale);
}

void MechanicalModel::temperatureChange(int, int mechanicsCell, const ADScalar* properties, ADScalar& out) {
  out = properties[propertyLayout().TEMP] - dataSet->cells[mechanicsCell].referenceTemperature;
}

// Rock and pore fluid weighted by porosity: porosity 0.2, solid density 2650 and one phase of
// density 1000 at saturation 1 give 2120 + 200 = 2320. Porosity is a plain number here and adds no
// derivatives.
void MechanicalModel::bulkDensity(int flowCell, int mechanicsCell, const ADScalar* properties, ADScalar& out) {
  const PropertyLayout& L = propertyLayout();
  const double phi0 = global_.grid.porosity[flowCell];
  const double solid = (1.0 - phi0) * dataSet->cells[mechanicsCell].density;
  // Every phase's saturation and density over one and the same block (the
  // cell's own unknowns): the sums the lists' merges form, entry by entry,
  // without the merges.
  const DerivList& first = properties[L.SAT].derivs;
  bool oneBlock = L.np > 0 && first.size() == 1;
  for (int k = 0; oneBlock && k < L.np; ++k) {
    const DerivList& s = properties[L.SAT + k].derivs;
    const DerivList& rho = properties[L.DENSITY + k].derivs;
    oneBlock = s.size() == 1 && rho.size() == 1 && s.begin->block == first.begin->block &&
               rho.begin->block == first.begin->block;
  }
  if (!oneBlock) {
    out = solid;
    for (int k = 0; k < L.np; ++k) out += phi0 * (properties[L.SAT + k] * properties[L.DENSITY + k]);
    return;
  }
  out.val = solid;
  out.derivs.resizeDiscard(1);
  DerivEntry& e = *out.derivs.begin;
  e.block = first.begin->block;
  for (int k = 0; k < L.np; ++k) {
    const ADScalar& s = properties[L.SAT + k];
    const ADScalar& rho = properties[L.DENSITY + k];
    // Product rule for the phase term: a multiplies the saturation derivatives and b the density
    // derivatives.
    const double a = rho.val * phi0, b = s.val * phi0;
    out.val += s.val * rho.val * phi0;
    for (int i = 0; i < 4; ++i) {
      const double v = b * rho.derivs.begin->d[i] + a * s.derivs.begin->d[i];
      // The first phase assigns instead of adding, so whatever the reused entry held before does
      // not enter the sum.
      e.d[i] = k == 0 ? v : e.d[i] + v;
    }
  }
}

// ---- kinematics ----

void MechanicalModel::elementJacobian(const MeshCell& cell, const double* point, std::vector<double>& jacobian,
                                      std::vector<double>& inverse) {
  const int d = dimension;
  jacobian.assign(d * d, 0.0);
  inverse.assign(d * d, 0.0);
  // Every node's derivative along a direction at once (the monomials once).
  nodeDerivatives_.resize(
      static_cast<size_t>(std::max({cell.nodeCount, elements->elements[cell.elementType].nodeCount, 1})));
  for (int i = 0; i < d; ++i) {
    elements->basisDerivatives(cell.elementType, i, point, nodeDerivatives_.data());
    for (int k = 0; k < cell.nodeCount; ++k) {
      const std::vector<double>& x = dataSet->nodeCoordinates[cell.nodes[k]];
      // Row i holds the derivatives of the coordinates along local direction i. Gradients built
      // from the inverse depend on this layout.
      for (int j = 0; j < d; ++j) jacobian[i * d + j] += nodeDerivatives_[k] * x[j];
    }
  }
  invertSmallMatrix(jacobian, inverse);
}

// Row-major 6 x 6 stiffness, from the region's table if one is defined, otherwise isotropic. For G
// = 3 and lambda = 2 the normal diagonal is 3 + 3 + 2 = 8, the normal coupling 2 and the shear
// diagonal 3, which fits the doubled shear strains of voigtStress.
void MechanicalModel::elasticMatrixValues(const MeshCell& cell, double* D) {
  if (dataSet->cijDefined) {
    for (int e = 0; e < 36; ++e) D[e] = dataSet->cij[36 * cell.region + e];
    return;
  }
  for (int e = 0; e < 36; ++e) D[e] = 0.0;
  for (int i = 0; i < 6; ++i) D[7 * i] = cell.shearModulus;
  for (int i = 0; i < 3; ++i) {
    D[7 * i] += cell.shearModulus;
    for (int j = 0; j < 3; ++j) D[6 * i + j] += cell.lameLambda;
  }
}

// Digests exactly the inputs elasticMatrixValues reads, bit by bit, so cells with equal inputs get
// equal keys. The leading flag separates table from moduli. A new input to the stiffness has to be
// added here too.
uint64_t MechanicalModel::elasticMatrixKey(const MeshCell& cell) const {
  BitDigest h;
  h.addInteger(1, dataSet->cijDefined ? 1 : 0);
  if (dataSet->cijDefined) {
    const double* table = dataSet->cij.data() + 36 * static_cast<size_t>(cell.region);
    for (int e = 0; e < 36; ++e) h.addInteger(e & 3, std::bit_cast<uint64_t>(table[e]));
  } else {
    h.addInteger(2, std::bit_cast<uint64_t>(cell.shearModulus));
    h.addInteger(3, std::bit_cast<uint64_t>(cell.lameLambda));
  }
  return h.value();
}

void MechanicalModel::elasticMatrix(const MeshCell& cell, ADVector& D) {
  double v[36];
  elasticMatrixValues(cell, v);
  D.resize(36);
  for (int e = 0; e < 36; ++e) D[e] = v[e];
}

// H[3 i + j] is the derivative of displacement component i along direction j. dN is ordered by
// direction first, then node, which is why its index is j * n + k.
void MechanicalModel::displacementGradient(const MeshCell& cell, const double* dN, ADScalar* const* rows,
                                           ADVector& H) {
  H.resize(9);
  const int n = cell.nodeCount;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      ADScalar& h = H[3 * i + j];
      h = 0.0;
      for (int k = 0; k < n; ++k) h += dN[j * n + k] * rows[cell.nodes[k]][displacementOffset + i];
    }
}

void MechanicalModel::displacementGradientValues(const MeshCell& cell, const double* dN, double* const* rows,
                                                 double* H) {
  const int n = cell.nodeCount;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double h = 0.0;
      for (int k = 0; k < n; ++k) h += dN[j * n + k] * rows[cell.nodes[k]][displacementOffset + i];
      H[3 * i + j] = h;
    }
}

void MechanicalModel::symmetricStrain(const ADVector& H, ADVector& strain) {
  strain.resize(9);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) strain[3 * i + j] = 0.5 * H[3 * i + j] + 0.5 * H[3 * j + i];
}

void computeTrialStress(const ADVector& D, const ADVector& strain, const ADVector& plasticStrain, ADVector& stress) {
  double d[36];
  // Derivatives of D are dropped: the stiffness counts as constant, and the stress derivatives
  // come from the strains alone.
  for (int e = 0; e < 36; ++e) d[e] = D[e].val;
  static thread_local ADScalar voigt[6], s[6];  // derivative buffers kept between calls
  stress.resize(9);
  trialStress(d, strain.begin, plasticStrain.begin, voigt, s, stress.begin);
}

void computeTrialStressValues(const double* D, const double* strain, const double* plasticStrain, double* stress) {
  double voigt[6], s[6];
  trialStress(D, strain, plasticStrain, voigt, s, stress);
}

// Only the three normal rows are formed, so normal needs room for three values.
void trialNormalStressValues(const double* D, const double* strain, const double* plasticStrain, double* normal) {
  double voigt[6];
  voigtStress(D, strain, plasticStrain, voigt, normal, 3);
}

// ---- return mapping ----

void MechanicalModel::buildIsotropicCompliance(const MeshCell& cell) {
  // C depends on G and lambda only: the last inverse serves while they repeat.
  if (cell.shearModulus == complianceShear_ && cell.lameLambda == complianceLambda_) return;
  complianceShear_ = cell.shearModulus;
  complianceLambda_ = cell.lameLambda;
  for (double& e : elasticTensor) e = 0.0;
  // Written on nine tensor entries rather than six Voigt ones, so shear carries 2 G in both
  // symmetric places and its compliance is 1 / (2 G), for example 0.5 for G = 1.
  for (int a = 0; a < 9; ++a) elasticTensor[10 * a] = 2.0 * cell.shearModulus;
  for (int a : kDiagonal)
    for (int b : kDiagonal) elasticTensor[9 * a + b] += cell.lameLambda;
  for (int e = 0; e < 81; ++e) {
    // invert9x9 overwrites the matrix and right-hand side it gets, so it works on a copy and
    // elasticTensor stays intact.
    inversionWork[e] = elasticTensor[e];
    inversionRhs[e] = e % 10 == 0 ? 1.0 : 0.0;
    complianceTensor[e] = 0.0;
  }
  invert9x9(inversionWork, complianceTensor, inversionRhs, pivotOrder);
}

// Strain balance of the return: eps = epsP0 + C sigma + multiplier * dF/dsigma, moved to one side.
// It fills nine rows; the tenth, the yield condition, is set by solveLocalProblem.
void MechanicalModel::flowRuleResidual(const MeshCell& cell, const ADScalar* stress, const ADScalar& multiplier,
                                       const ADScalar* strain, const double* compliance, const double* epsP0,
                                       ADScalar* residual) {
  yieldDerivatives(stressComponentCount, cell, pressureTensor, temperatureTensor, stress, multiplier,
                   flowDirection.begin, yieldGradient.begin);
  for (int a = 0; a < 9; ++a) {
    ADScalar& r = residual[a];
    r = multiplier * yieldGradient[a] - strain[a];
    r += epsP0[a];
    for (int b = 0; b < 9; ++b)
      if (compliance[9 * a + b] != 0.0) r += compliance[9 * a + b] * stress[b];
  }
}

// Returns 0 for an elastic point, 1 after a return to the yield surface and -1 on failure. The
// answer stays in localStress and plasticMultiplier, without the pressure and thermal shift, and
// has to be read before the next call. A retry differs from the first attempt in starting from the
// cone estimate even when the tip is rounded.
int MechanicalModel::solveLocalProblem(int cellIndex, double p, double dT, double pRef, double tRef,
                                       const double* eps, const double* epsP, const double* sigma, double kappa,
                                       double& f, bool retry) {
  const MeshCell& cell = dataSet->cells[cellIndex];
  retryFlag = retry;
  if (retry) {
    problemAt(cellIndex);
    logMsg(3) << "Change solution strategy (apex treatment and etc.)\n" << std::endl;
  }
  plasticMultiplier[0].val = 0.0;
  for (int a = 0; a < 9; ++a) {
    localStress[a].val = sigma[a];
    plasticStrainState[a] = epsP[a];
    plasticStrainStart[a] = epsP[a];
    strainConstants_[a] = eps[a];
    referencePressure[a] = 0.0;
    referenceTemperature[a] = 0.0;
  }
  // Hardening and reference state must be in place before the first yield evaluation, because
  // apexRounding reads them.
  hardeningState[0] = kappa;
  for (int a : kDiagonal) {
    referencePressure[a] = pRef;
    referenceTemperature[a] = tRef;
  }
  for (int a : kDiagonal) {
    pressureTensor[a].val = p;  // the yield operations read values only
    temperatureTensor[a].val = dT;
  }

  f = yieldFunction(stressComponentCount, cell, pressureTensor, temperatureTensor, localStress.begin,
                    plasticMultiplier[0], flowDirection.begin, yieldValue);
  // Model type 0 is elastic whatever f says. A NaN f does not pass as elastic, since the
  // comparison with it is false.
  if (f < 0.0 || cell.modelType == 0) return 0;

  buildIsotropicCompliance(cell);
  apexReturn_ = false;
  if (druckerPrager(cell)) {
    double A, B;
    coneConstants(cell, A, B);
    // Without rounding the cone is closed form: the apex is the answer where
    // the flow direction is undefined and the Newton below cannot converge,
    // elsewhere the Newton starts at the solution. A retry starts from the
    // closed form of the rounded cone too.
    const double e2 = apexRounding(cell, A);
    if (e2 == 0.0 || retry) {
      apexReturn_ = coneReturnEstimate(cell, p, dT, e2, A, B);
      if (apexReturn_) {
        // The apex needs no Newton pass, but f has to report the yield value at the returned
        // stress instead of the trial one.
        f = yieldFunction(stressComponentCount, cell, pressureTensor, temperatureTensor, localStress.begin,
                          plasticMultiplier[0], flowDirection.begin, yieldValue);
        return 1;
      }
    }
  }
  for (int pass = 0;;) {
    flowRuleResidual(cell, localStress.begin, plasticMultiplier[0], strainConstants_.begin, complianceTensor,
                     plasticStrainStart, localResidual.begin);
    localResidual[9] = yieldValue;
    double largest = 0.0;
    // A NaN entry makes the largest NaN (fmax would drop it): it never meets the tolerance.
    for (int r = 0; r < 10; ++r) {
      const double v = std::fabs(localResidual[r].val);
      if (std::isnan(v) || v > largest) largest = v;
    }
    for (int e = 0; e < 100; ++e) localSystem.matrix[e] = 0.0;
    localResidual.extractJacobianRows(localSystem.rhs, localSystem.matrix, 10, 10);
    if (!localSystem.solve(newtonStep)) {
      problemAt(cellIndex);
      logMsg(3) << "Nonlinear plasticity problem. Linear solver failed.\n" << std::endl;
      return -1;
    }
    // The system solved is Jacobian * step = residual, so the step is subtracted.
    for (int a = 0; a < 9; ++a) localStress[a].val -= newtonStep[a];
    plasticMultiplier[0].val -= newtonStep[9];
    // Refreshes yieldValue and its derivatives for the stress just updated; the next pass takes
    // them as its tenth equation.
    f = yieldFunction(stressComponentCount, cell, pressureTensor, temperatureTensor, localStress.begin,
                      plasticMultiplier[0], flowDirection.begin, yieldValue);
    // largest was measured before the step, so the accepted state is one Newton step beyond the
    // one that met the tolerance.
    if (largest < kLocalTolerance) return 1;
    if (++pass >= kMaxLocalPasses) {
      problemAt(cellIndex);
      logMsg(3) << "Nonlinear solution failed. Local newton plasticity solver exceeded maximum number of "
                   "iterations..\n"
                << std::endl;
      return -1;
    }
  }
}

// Closed-form return to the cone, written into localStress and plasticMultiplier. True means the
// sharp apex was reached and the answer is final. With rounding (e2 > 0) the result is false and
// serves as a starting point for the Newton loop.
bool MechanicalModel::coneReturnEstimate(const MeshCell& cell, double p, double dT, double e2, double A, double B) {
  const double G = cell.shearModulus, K = bulkModulusOf(cell);
  const double h = cell.isoHardeningModulus * sqrtTwoThirds;
  const double shift = (1.0 - cell.biotCoefficient) * p - 3.0 * cell.thermalExpansion * K * dT;
  double s[9];
  for (int a = 0; a < 9; ++a) s[a] = localStress[a].val;
  const double mean = (s[0] + s[4] + s[8]) / 3.0;
  const double I1 = 3.0 * (mean + shift);
  const double J2 = ((s[0] - s[4]) * (s[0] - s[4]) + (s[4] - s[8]) * (s[4] - s[8]) + (s[8] - s[0]) * (s[8] - s[0])) / 6.0 +
                    s[3] * s[1] + s[6] * s[2] + s[7] * s[5];
  const double radius = J2 + e2 < 0.0 ? 0.0 : std::sqrt(J2 + e2);  // NaN stays NaN
  const double yield = A * I1 + radius - B * cell.cohesion - cell.isoHardeningModulus * hardeningState[0].val;
  // A unit multiplier lowers A I1 by 9 K A^2, the radius by G and the hardening term by h. For K =
  // 25, A = 0.2, G = 10, h = 1 and yield 2, dl = 2 / (9 + 10 + 1) = 0.1, which removes 0.9 + 1 +
  // 0.1 = 2.
  double dl = yield / (9.0 * K * A * A + G + h);
  const double apexStiffness = 9.0 * K * A * A + h;
  // The deviator would change sign: the sharp apex, reached by volumetric flow alone.
  const bool apex = e2 == 0.0 && radius - G * dl <= 0.0 && apexStiffness > 0.0;
  // The factor shrinks the deviator and stops at 0 so that its sign cannot flip. A zero radius has
  // no deviator and must not be divided by.
  double scale = radius > 0.0 ? std::fmax(1.0 - G * dl / radius, 0.0) : 0.0;
  if (apex) {
    // The radius is gone at the apex, so the multiplier follows from the pressure part alone. The
    // test on apexStiffness above excludes a division by zero when both friction and hardening
    // vanish.
    dl = (A * I1 - B * cell.cohesion - cell.isoHardeningModulus * hardeningState[0].val) / apexStiffness;
    scale = 0.0;
    // Changes per unit of volumetric strain, used by returnMapping for its derivatives. Without
    // hardening h is 0 and the apex stress does not move.
    apexStressRate_ = K * h / apexStiffness;
    apexMultiplierRate_ = 3.0 * K * A / apexStiffness;
  }
  // I1 was formed with the shift; localStress is kept without it, so it is taken off again.
  const double returnedMean = (I1 - 9.0 * K * A * dl) / 3.0 - shift;
  for (int a = 0; a < 9; ++a)
    localStress[a].val = isDiagonal(a) ? returnedMean + scale * (s[a] - mean) : scale * s[a];
  plasticMultiplier[0].val = dl;
  return apex;
}

// Solves the point on plain values, then gives the solution its derivatives and updates epsP,
// sigma and kappa. On a result of 0 or -1 these three are left as the caller passed them, so sigma
// is still the trial stress; f is overwritten in any case.
int MechanicalModel::returnMapping(int cellIndex, const ADScalar& p, const ADScalar& dT, double pRef, double tRef,
                                   const ADVector& eps, ADVector& epsP, ADVector& sigma, ADVector& kappa, double& f,
                                   bool retry) {
  double e[9], ep[9], s[9];
  for (int a = 0; a < 9; ++a) {
    e[a] = eps[a].val;
    ep[a] = epsP[a].val;
    s[a] = sigma[a].val;
  }
  const int r = solveLocalProblem(cellIndex, p.val, dT.val, pRef, tRef, e, ep, s, kappa[0].val, f, retry);
  if (r != 1) return r;
  const MeshCell& cell = dataSet->cells[cellIndex];

  // Assigning numbers clears the derivatives of the previous point. The apex rates or
  // implicitGeomechDerivatives supply the new ones.
  for (int a = 0; a < 9; ++a) localSolution[a] = localStress[a].val;
  localSolution[9] = plasticMultiplier[0].val;
  for (int a = 0; a < 9; ++a) strainCopy[a] = eps[a];
  const double pt[2] = {p.val, dT.val};
  if (apexReturn_) {
    // At the apex the stress is hydrostatic and moves with the volumetric
    // strain only through hardening: d sigma_aa = K h / (9 K A^2 + h) d tr eps.
    ADScalar& trace = localResidual[0];  // scratch
    trace = strainCopy[0] + strainCopy[4];
    trace += strainCopy[8];
    for (int a = 0; a < 10; ++a) {
      const double v = localSolution[a].val;
      if (a == 9) localSolution[a] = apexMultiplierRate_ * trace;
      else if (isDiagonal(a)) localSolution[a] = apexStressRate_ * trace;
      else localSolution[a] = 0.0;
      // The product with the trace was wanted for its derivatives; its value is not the solution,
      // so the saved one is put back.
      localSolution[a].val = v;
    }
  } else if (implicitGeomechDerivatives(*this, localSolution, strainCopy, complianceTensor, plasticStrainStart, pt,
                                        cellIndex) != 0) {
    problemAt(cellIndex);
    logMsg(3) << "Nonlinear plasticity problem. Inverse theorem failed.\n" << std::endl;
    if (retryFlag) logMsg(3) << "Problem at cell " << cellIndex << " has NOT been resolved" << std::endl;
    return -1;
  }
  // New plastic strain eps - C^-1 sigma*, hardening, and the stress with the
  // pore-pressure and thermal shift on its diagonal.
  for (int a = 0; a < 9; ++a) {
    ADScalar& ea = plasticStrainState[a];
    ea = eps[a];
    for (int b = 0; b < 9; ++b)
      if (complianceTensor[9 * a + b] != 0.0) ea -= complianceTensor[9 * a + b] * localSolution[b];
  }
  // Starts from the caller's kappa, not from hardeningState, so that the derivatives kappa carries
  // are kept.
  hardeningState[0] = kappa[0] + sqrtTwoThirds * localSolution[9];
  const double K = bulkModulusOf(cell);
  sigma.resize(9);
  epsP.resize(9);
  for (int a = 0; a < 9; ++a) {
    if (isDiagonal(a))
      sigma[a] = localSolution[a] - (3.0 * cell.thermalExpansion * K) * dT + (1.0 - cell.biotCoefficient) * p;
    else
      sigma[a] = localSolution[a];
    epsP[a] = plasticStrainState[a];
  }
  kappa.resize(1);
  kappa[0] = hardeningState[0];
  if (retryFlag) logMsg(3) << "Problem at cell " << cellIndex << " has been resolved" << std::endl;
  return 1;
}

// Plain-number twin of returnMapping, used by the line search. The two must apply the same
// updates, or the trial residual would no longer match the assembled one. The inputs are
// overwritten only after success.
int MechanicalModel::returnMappingValues(int cellIndex, double p, double dT, double pRef, double tRef,
                                         const double* eps, double* epsP, double* sigma, double& kappa, double& f,
                                         bool retry) {
  const int r = solveLocalProblem(cellIndex, p, dT, pRef, tRef, eps, epsP, sigma, kappa, f, retry);
  if (r != 1) return r;
  const MeshCell& cell = dataSet->cells[cellIndex];
  const double K = bulkModulusOf(cell);
  const double shift = (1.0 - cell.biotCoefficient) * p - 3.0 * cell.thermalExpansion * K * dT;
  for (int a = 0; a < 9; ++a) {
    double ea = eps[a];
    for (int b = 0; b < 9; ++b) ea -= complianceTensor[9 * a + b] * localStress[b].val;
    epsP[a] = ea;
  }
  // The shift goes on after the plastic strain has been taken from the unshifted stress; adding it
  // earlier would turn pressure into plastic strain.
  for (int a = 0; a < 9; ++a) sigma[a] = localStress[a].val + (isDiagonal(a) ? shift : 0.0);
  kappa += sqrtTwoThirds * plasticMultiplier[0].val;
  if (retryFlag) logMsg(3) << "Problem at cell " << cellIndex << " has been resolved" << std::endl;
  return 1;
}

// ---- 9 x 9 inversion ----

int invert9x9(double* A, double* inverse, double* rhs, int* order) {
  // Elimination with full pivoting: the largest remaining entry moves to the diagonal by a row and
  // a column swap. A and rhs are destroyed on the way.
  auto a = [A](int i, int j) -> double& { return A[9 * i + j]; };
  auto x = [rhs](int i, int c) -> double& { return rhs[9 * i + c]; };
  for (int k = 0; k < 9; ++k) order[k] = k;
  for (int l = 0; l < 9; ++l) {
    int h = l, t = l;
    double best = std::fabs(a(l, l));
    for (int j = l; j < 9; ++j)
      for (int i = l; i < 9; ++i)
        if (std::fabs(a(i, j)) > best) {
          best = std::fabs(a(i, j));
          h = i;
          t = j;
        }
    if (h != l)
      for (int j = 0; j < 9; ++j) {
        std::swap(a(l, j), a(h, j));
        std::swap(x(l, j), x(h, j));
      }
    if (t != l) {
      for (int i = 0; i < 9; ++i) std::swap(a(i, l), a(i, t));
      // Swapping columns reorders the unknowns; order remembers which one now stands at each
      // place.
      std::swap(order[l], order[t]);
    }
    double pivot = a(l, l);
    if (std::fabs(pivot) < 1e-12) {
      for (int c = 0; c < 9; ++c)
        if (std::fabs(x(l, c)) / 1e-18 > 1e-18) return l;
      pivot = pivot < 0.0 ? -1e-18 : 1e-18;
      a(l, l) = pivot;
    }
    for (int j = l + 1; j < 9; ++j) a(l, j) /= pivot;
    for (int i = l + 1; i < 9; ++i) a(i, l) /= pivot;
    // Row l and column l have both been divided by the pivot, so one factor is multiplied back.
    // Pivot 4 with entries 8 and 2 is stored as 2 and 0.5, and 2 * 4 * 0.5 = 4 equals 8 * 2 / 4.
    for (int i = l + 1; i < 9; ++i)
      for (int j = l + 1; j < 9; ++j) a(i, j) -= a(i, l) * pivot * a(l, j);
    // Uses row l of the right-hand side before it is divided by the pivot below; the order of
    // these two steps matters.
    for (int i = l + 1; i < 9; ++i)
      for (int c = 0; c < 9; ++c) x(i, c) -= a(i, l) * x(l, c);
    for (int c = 0; c < 9; ++c) x(l, c) /= pivot;
  }
  for (int c = 0; c < 9; ++c) {
    double sol[9];
    for (int h = 8; h >= 0; --h) {
      double v = x(h, c);
      for (int j = h + 1; j < 9; ++j) v -= a(h, j) * sol[j];
      sol[h] = v;
      // The solution for right-hand side c goes into row c, which is the transposed inverse. For
      // the symmetric elastic tensor passed in by buildIsotropicCompliance both are the same
      // matrix.
      inverse[9 * c + order[h]] = v;
    }
  }
  return 0;
}
