#include "fluid/CompositionalProperties.h"

#include <algorithm>
#include <cmath>

#include "core/DoublePair.h"
#include "core/Logger.h"
#include "fluid/LbcViscosity.h"
#include "input/GlobalData.h"
#include "model/PhaseIndexes.h"
#include "phase_equilibrium/CubicEos.h"
#include "phase_equilibrium/TwoPhaseFlash.h"
#include "model/PropertyLayout.h"

namespace {
constexpr double kGasConstant = 0.083143;  // L bar / (mol K)
constexpr double kTwoPiThirds = 2.0943951023931953;
}  // namespace

int solveCubic(double c2, double c1, double c0, double* roots) {
  const double Q = (c2 * c2 - 3.0 * c1) / 9.0;
  const double R = (2.0 * c2 * c2 * c2 - 9.0 * c1 * c2 + 27.0 * c0) / 54.0;
  const double Q3 = Q * Q * Q;
  if (R * R < Q3) {
    // |R| < sqrt(Q^3) holds exactly; the clamp only keeps rounding off acos.
    const double ratio = std::clamp(R / std::sqrt(Q3), -1.0, 1.0);
    const double theta = std::acos(ratio) / 3.0, m = -2.0 * std::sqrt(Q), shift = c2 / 3.0;
    roots[0] = m * std::cos(theta) - shift;
    roots[1] = m * std::cos(theta + kTwoPiThirds) - shift;
    roots[2] = m * std::cos(theta - kTwoPiThirds) - shift;
    return 3;
  }
  if (R != 0.0) {
    const double S = (R > 0.0 ? 1.0 : -1.0) * std::cbrt(std::sqrt(R * R - Q3) + std::fabs(R));
    roots[0] = -S - Q / S - c2 / 3.0;
  } else {
    roots[0] = c2 / -3.0;
  }
  return 1;
}

// A root z of F = z^3 + c2 z^2 + c1 z + c0 moves with the coefficients as
// dz = -(z^2 dc2 + z dc1 + dc0) / F'(z): the derivative of either closed form.
int solveCubicAD(double c2, double c1, double c0, double* roots, double* slopes) {
  const int n = solveCubic(c2, c1, c0, roots);
  for (int k = 0; k < n; ++k) {
    const double z = roots[k], dF = (3.0 * z + 2.0 * c2) * z + c1;
    const double inv = dF != 0.0 && std::isfinite(dF) ? -1.0 / dF : 0.0;
    slopes[3 * k] = inv * z * z;
    slopes[3 * k + 1] = inv * z;
    slopes[3 * k + 2] = inv;
  }
  return n;
}

void powInt(const ADScalar& x, int n, ADScalar& result) {
  // n x^(n-1) rather than n x^n / x, which is NaN at x = 0
  const double factor = n * integerPower(x.val, n - 1);
  result.val = integerPower(x.val, n);
  if (x.derivs.empty()) result.derivs.clear();
  else result.derivs.setScaled(factor, x.derivs);
}

CompositionalProperties::CompositionalProperties(CubicEos* e)
    : componentCount(e ? e->nc : 0), eos(e), layout(propertyLayout()) {
  const auto n = static_cast<std::size_t>(std::max(componentCount, 0));
  workComposition.assign(n, ADScalar(0.0));
  idealGasEnthalpies.assign(n, ADScalar(0.0));
  liquidEnthalpies.assign(n, ADScalar(0.0));
  referenceTemperature = getGlobalData().fluid.referenceTemperature;
  psi_.assign(n, 0.0), psiP_.assign(n, 0.0), psiT_.assign(n, 0.0), work_.assign(n, 0.0), xx_.assign(2 * n, 0.0);
  row_.assign(n + 4, 0.0), zRow_.assign(n + 4, 0.0), rhoRow_.assign(n + 4, 0.0);
}

namespace {
// out_i = sum_j a_ij x_j of a symmetric n x n array, two components side by
// side (row j holds column j: entries i and i + 1 of row j are the pair's
// coefficients of x_j), each lane in the scalar loop's order: the same bits
// in about half the instructions. Fixed: n known when compiled (0: not), so
// that the loops unroll and the pairs of x stay in registers.
template <int Fixed>
void symmetricSums(const double* a, const double* xx, double* out, int runtime) {
  const int n = Fixed > 0 ? Fixed : runtime;
  const std::size_t stride = static_cast<std::size_t>(n);
  int i = 0;
  for (; i + 2 <= n; i += 2) {
    DoublePair s = {0.0, 0.0};
    for (int j = 0; j < n; ++j) s += loadPair(a + j * stride + i) * loadPair(xx + 2 * j);
    storePair(out + i, s);
  }
  if (i < n) {
    double s = 0.0;
    for (int j = 0; j < n; ++j) s += a[j * stride + i] * xx[2 * j];
    out[i] = s;
  }
}

void symmetricSums(const double* a, const double* xx, double* out, int n) {
  switch (n) {
    case 2: return symmetricSums<2>(a, xx, out, n);
    case 3: return symmetricSums<3>(a, xx, out, n);
    case 4: return symmetricSums<4>(a, xx, out, n);
    case 5: return symmetricSums<5>(a, xx, out, n);
    case 6: return symmetricSums<6>(a, xx, out, n);
    case 7: return symmetricSums<7>(a, xx, out, n);
    case 8: return symmetricSums<8>(a, xx, out, n);
    default: return symmetricSums<0>(a, xx, out, n);
  }
}
}  // namespace

void CompositionalProperties::mixture(const ADScalar* x, bool slopes) {
  const int n = componentCount;
  double* xx = xx_.data();
  for (int j = 0; j < n; ++j) xx[2 * j] = xx[2 * j + 1] = x[j].val;
  symmetricSums(eos->aijValues.data(), xx, psi_.data(), n);
  double A = 0.0, B = 0.0, aP = 0.0, aT = 0.0, bP = 0.0, bT = 0.0;
  for (int i = 0; i < n; ++i) {
    A += x[i].val * psi_[i];
    B += x[i].val * eos->coefB[i].val;
  }
  if (slopes) {
    symmetricSums(eos->coefAijdP.data(), xx, psiP_.data(), n);
    for (int i = 0; i < n; ++i) {
      aP += x[i].val * psiP_[i];
      bP += x[i].val * eos->coefBdP[i];
    }
    // A temperature without a list (isothermal) takes its slopes to no
    // output: the combiner passes over an input without derivatives.
    if (eos->coefficientTemperature.derivs.empty()) {
      std::fill(psiT_.begin(), psiT_.end(), 0.0);
    } else {
      symmetricSums(eos->coefAijdT.data(), xx, psiT_.data(), n);
      for (int i = 0; i < n; ++i) {
        aT += x[i].val * psiT_[i];
        bT += x[i].val * eos->coefBdT[i];
      }
    }
  }
  a_ = A, b_ = B;
  aP_ = aP, aT_ = aT, bP_ = bP, bT_ = bT;
}

bool CompositionalProperties::chooseRoot(bool liquid, bool slopes) {
  const double A = a_, B = b_;
  if (!(B > 0.0)) return false;
  const double u = eos->deltaSum, w = -eos->deltaProductNeg;  // w = delta1 delta2
  const double c2 = (u - 1.0) * B - 1.0;
  const double c1 = A - (2.0 * u - 1.0) * B * B - u * B;
  const double c0 = -w * B * B * (B + 1.0) - A * B;
  double roots[3], rootSlopes[9];
  const int count = slopes ? solveCubicAD(c2, c1, c0, roots, rootSlopes) : solveCubic(c2, c1, c0, roots);
  // A root at or below the co-volume is no phase volume (V <= b): the
  // fugacity's ln(Z - B) has no value there.
  int best = -1;
  for (int k = 0; k < count; ++k) {
    if (!(roots[k] > B)) continue;
    if (best < 0 || (liquid ? roots[k] < roots[best] : roots[k] > roots[best])) best = k;
  }
  if (best < 0) return false;
  root_ = roots[best];
  if (!slopes) return true;
  const double* s = rootSlopes + 3 * best;  // d root / d(c2, c1, c0)
  zA_ = s[1] - s[2] * B;
  zB_ = s[0] * (u - 1.0) - s[1] * (2.0 * (2.0 * u - 1.0) * B + u) - s[2] * (w * (3.0 * B * B + 2.0 * B) + A);
  return true;
}

void CompositionalProperties::noRoot() const {
  logMsg(3) << "No Z-factor root above the co-volume (A = " << a_ << ", B = " << b_
            << "): the previous Z-factor is kept\n";
}

int CompositionalProperties::solveEos(const ADScalar* x, bool liquid) {
  mixture(x, false);
  if (!chooseRoot(liquid)) {
    noRoot();
    return -1;
  }
  zFactor = root_;
  mixtureA = a_;
  mixtureB = b_;
  return 0;
}

int CompositionalProperties::solveEosAD(const ADScalar* x, const ADScalar* P, bool liquid, ADScalar* fugacities,
                                        const std::vector<int>* columns) {
  return evaluateAD(x, P, nullptr, liquid, fugacities, columns);
}

// Partials of ln f_i = ln x_i + ln P - ln(Z - B) + h psi_i + q B_i with
// h = 2L / (D B), q = (Z - 1 - A L / (D B)) / B, L = ln((Z + d2 B) / (Z + d1 B)),
// D = d1 - d2, and Z(A, B) from the cubic, at the current mixture and root.
CompositionalProperties::FugacityTerms CompositionalProperties::fugacityTerms(double P) const {
  const double Z = root_, A = a_, B = b_, zA = zA_, zB = zB_;
  const double d1 = eos->delta1, d2 = eos->delta2, D = eos->deltaDiff, ZmB = Z - B;
  const double e1 = Z + d1 * B, e2 = Z + d2 * B;
  const double L = std::log(e2 / e1), DB = D * B;
  const double h = 2.0 * L / DB, s = A * L / DB, q = (Z - 1.0 - s) / B;
  const double LZ = 1.0 / e2 - 1.0 / e1, LB = d2 / e2 - d1 / e1;
  const double LA = LZ * zA, LBt = LZ * zB + LB;  // dL/dA, dL/dB
  const double hA = 2.0 * LA / DB, hB = 2.0 * LBt / DB - h / B;
  const double sA = (L + A * LA) / DB, sB = A * LBt / DB - s / B;
  const double qA = (zA - sA) / B, qB = (zB - sB - q) / B;
  return {h, q, hA, hB, qA, qB, -zA / ZmB, (1.0 - zB) / ZmB, P / ZmB};
}

double CompositionalProperties::compositionRow(const ADScalar* x, const FugacityTerms& t, int i, double* row,
                                               double& ai, double& bbi) const {
  const int n = componentCount;
  const ADScalar* Bi = eos->coefB.begin;
  const double bi = Bi[i].val, Ei = std::exp(t.h * psi_[i] + t.q * bi), fi = x[i].val * t.G * Ei;
  ai = t.cA + psi_[i] * t.hA + bi * t.qA;   // d ln f_i / dA
  bbi = t.cB + psi_[i] * t.hB + bi * t.qB;  // d ln f_i / dB
  const ADScalar* Arow = eos->coefAij.begin + static_cast<std::size_t>(i) * n;
  for (int j = 0; j < n; ++j) row[j] = fi * (2.0 * ai * psi_[j] + bbi * Bi[j].val + t.h * Arow[j].val);
  row[i] += t.G * Ei;  // x_i's own factor, without dividing by x_i
  return fi;
}

// Inputs of the combiner, in this order: x_j (j < n) or their columns, the
// coefficient pressure and temperature (through A_ij and B_i), the explicit
// pressure and temperature.
int CompositionalProperties::evaluateAD(const ADScalar* x, const ADScalar* P, const ADScalar* T, bool liquid,
                                        ADScalar* fugacities, const std::vector<int>* columns) {
  const int n = componentCount;
  const std::size_t nn = static_cast<std::size_t>(n) * n;
  const bool slopes = (!eos->coefficientPressure.derivs.empty() || !eos->coefficientTemperature.derivs.empty()) &&
                      eos->coefAijdP.size() == nn;
  mixture(x, slopes);
  const bool mapped = columns && columns->size() >= static_cast<std::size_t>(n) + 2;
  combiner_.clear();
  for (int j = 0; j < n; ++j) {
    if (mapped) combiner_.addColumn((*columns)[static_cast<std::size_t>(j) + 2]);
    else combiner_.addList(x[j].derivs);
  }
  const int kPe = combiner_.addList(eos->coefficientPressure.derivs);
  const int kTe = combiner_.addList(eos->coefficientTemperature.derivs);
  const int kP = combiner_.addList(P->derivs);
  if (T) combiner_.addList(T->derivs);
  else combiner_.addColumn(-1);
  combiner_.gather();
  std::fill(zRow_.begin(), zRow_.end(), 0.0);
  if (!chooseRoot(liquid)) {
    noRoot();
    return -1;
  }
  const double Z = root_, A = a_, B = b_, zA = zA_, zB = zB_;
  const ADScalar* Bi = eos->coefB.begin;
  for (int j = 0; j < n; ++j) zRow_[j] = 2.0 * zA * psi_[j] + zB * Bi[j].val;
  zRow_[kPe] = zA * aP_ + zB * bP_;
  zRow_[kTe] = zA * aT_ + zB * bT_;
  zFactor = Z;  // a value: its derivatives reach the outputs through zRow_
  mixtureA = A;
  mixtureB = B;
  if (!fugacities) return 0;

  if (combiner_.empty()) {
    // Plain inputs: the values alone.
    plainFugacities(x, P->val, fugacities);
    return 0;
  }
  const FugacityTerms t = fugacityTerms(P->val);
  for (int i = 0; i < n; ++i) {
    double ai = 0.0, bbi = 0.0;
    const double fi = compositionRow(x, t, i, row_.data(), ai, bbi);
    const double biP = slopes ? eos->coefBdP[i] : 0.0, biT = slopes ? eos->coefBdT[i] : 0.0;
    row_[kPe] = fi * (ai * aP_ + bbi * bP_ + t.h * psiP_[i] + t.q * biP);
    row_[kTe] = fi * (ai * aT_ + bbi * bT_ + t.h * psiT_[i] + t.q * biT);
    row_[kP] = fi / P->val;
    row_[kP + 1] = 0.0;
    fugacities[i].val = fi;
    combiner_.combine(row_.data(), fugacities[i].derivs);
  }
  return 0;
}

int CompositionalProperties::fugacityJacobian(const ADScalar* x, double P, int phase, double* f, double* dfdx) {
  const int n = componentCount;
  mixture(x, false);
  if (!chooseRoot(phase != gasPhaseIndex)) {
    noRoot();
    return -1;
  }
  zFactor = root_;
  mixtureA = a_;
  mixtureB = b_;
  const FugacityTerms t = fugacityTerms(P);
  for (int i = 0; i < n; ++i) {
    double ai = 0.0, bbi = 0.0;
    f[i] = compositionRow(x, t, i, dfdx + static_cast<std::size_t>(i) * n, ai, bbi);
  }
  return 0;
}

void CompositionalProperties::plainFugacities(const ADScalar* x, double P, ADScalar* fugacities) const {
  const double Z = root_, A = a_, B = b_;
  const double d1 = eos->delta1, d2 = eos->delta2, D = eos->deltaDiff, ZmB = Z - B;
  const double e1 = Z + d1 * B, e2 = Z + d2 * B;
  const double L = std::log(e2 / e1), DB = D * B;
  const double h = 2.0 * L / DB, s = A * L / DB, q = (Z - 1.0 - s) / B;
  const double G = P / ZmB;
  const ADScalar* Bi = eos->coefB.begin;
  for (int i = 0; i < componentCount; ++i) {
    fugacities[i].val = x[i].val * G * std::exp(h * psi_[i] + q * Bi[i].val);
    fugacities[i].derivs.clear();
  }
}

int CompositionalProperties::fugacityValues(const ADScalar* x, const ADScalar* P, const ADScalar*, int phase,
                                            ADScalar* out) {
  mixture(x, false);
  if (!chooseRoot(phase != gasPhaseIndex, false)) {
    noRoot();
    return -1;
  }
  zFactor.val = root_;
  zFactor.derivs.clear();
  mixtureA = a_;
  mixtureB = b_;
  plainFugacities(x, P->val, out);
  return 0;
}

void CompositionalProperties::density(ADScalar* state, int phase, ADScalar* fugacities,
                                      const std::vector<int>* columns) {
  const int n = componentCount;
  const ADScalar& P = state[layout.PRES];
  const ADScalar& T = state[layout.TEMP];
  const ADScalar* x = &state[layout.xcp(phase, 0)];
  // Without a root the previous Z-factor's value stands, with no derivatives:
  // its list belonged to another evaluation.
  evaluateAD(x, &P, &T, phase != gasPhaseIndex, fugacities, columns);
  const double Z = zFactor.val;
  double shift = 0.0, M = 0.0;
  for (int i = 0; i < n; ++i) {
    shift += eos->volumeShift[i] * x[i].val;
    M += eos->mw[i] * x[i].val;
  }
  volumeShiftSum = shift;
  const double RT_P = kGasConstant * T.val / P.val, V = Z * RT_P, rho = 1.0 / (V - shift), rho2 = rho * rho;
  // d rho = -rho^2 (RT/P dZ + ZR/P dT - ZRT/P^2 dP - sum c_i dx_i)
  const std::size_t inputs = static_cast<std::size_t>(n) + 4;
  for (std::size_t k = 0; k < inputs; ++k) rhoRow_[k] = -rho2 * RT_P * zRow_[k];
  for (int j = 0; j < n; ++j) rhoRow_[j] += rho2 * eos->volumeShift[j];
  rhoRow_[n + 2] += rho2 * V / P.val;
  rhoRow_[n + 3] -= rho2 * V / T.val;
  ADScalar& out = state[layout.DENSITY + phase];
  out.val = rho;
  combiner_.combine(rhoRow_.data(), out.derivs);
  for (std::size_t k = 0; k < inputs; ++k) row_[k] = M * rhoRow_[k];
  for (int j = 0; j < n; ++j) row_[j] += rho * eos->mw[j];
  ADScalar& mass = state[layout.MASS_DENSITY + phase];
  mass.val = rho * M;
  combiner_.combine(row_.data(), mass.derivs);
}

int CompositionalProperties::fugacity(const ADScalar* x, const ADScalar* P, const ADScalar*, int phase, ADScalar* out,
                                      const std::vector<int>* columns) {
  return solveEosAD(x, P, phase != gasPhaseIndex, out, columns);
}

double CompositionalProperties::molarDensity(const ADScalar* state, int phase, double* out) {
  const ADScalar* x = &state[layout.xcp(phase, 0)];
  solveEos(x, phase != gasPhaseIndex);
  double shift = 0.0;
  for (int i = 0; i < componentCount; ++i) shift += eos->volumeShift[i] * x[i].val;
  const double rho =
      1.0 / (zFactor.val * kGasConstant * state[layout.TEMP].val / state[layout.PRES].val - shift);
  *out = rho;
  return rho;
}

double CompositionalProperties::densityAt(double P, double T, const std::vector<double>& x, int phase, double* out) {
  const std::size_t first = static_cast<std::size_t>(phase) * layout.nc;
  double shift = 0.0;
  for (int i = 0; i < componentCount; ++i) {
    workComposition[i] = x[first + i];
    shift += eos->volumeShift[i] * x[first + i];
  }
  solveEos(workComposition.begin, phase != gasPhaseIndex);
  const double rho = 1.0 / (zFactor.val * kGasConstant * T / P - shift);
  *out = rho;
  return rho;
}

void CompositionalProperties::massDensity(ADScalar* state, int phase) {
  const ADScalar& rho = state[layout.DENSITY + phase];
  const ADScalar* x = &state[layout.xcp(phase, 0)];
  double M = 0.0;
  for (int i = 0; i < componentCount; ++i) M += eos->mw[i] * x[i].val;
  ADScalar& out = state[layout.MASS_DENSITY + phase];
  out.val = rho.val * M;
  out.derivs.setScaled(M, rho.derivs);
  for (int i = 0; i < componentCount; ++i) out.derivs.addScaled(rho.val * eos->mw[i], x[i].derivs);
}

void CompositionalProperties::kValues(double P, double T, double* out) { wilsonKValues(*eos, P, T, out); }

void CompositionalProperties::viscosityAt(double, double T, const std::vector<double>& x,
                                          const std::vector<double>& extra, int phase, double* out) {
  const std::size_t first = static_cast<std::size_t>(phase) * layout.nc;
  for (int i = 0; i < componentCount; ++i) workComposition[i] = x[first + i];
  *out = lbcViscosity(*eos, componentCount, T, extra[static_cast<std::size_t>(phase)], workComposition.begin,
                      nullptr, nullptr);
}

void CompositionalProperties::viscosityOf(const ADScalar* state, int phase, double* out) {
  viscosityOfRow(state, phase, out);
}

void CompositionalProperties::viscosity(const ADScalar* state, int phase, ADScalar* out) {
  viscosityAD(state, phase, out);
}

void CompositionalProperties::viscosityOfRow(const ADScalar* state, int phase, double* out) {
  *out = lbcViscosity(*eos, componentCount, state[layout.TEMP].val, state[layout.DENSITY + phase].val,
                      &state[layout.xcp(phase, 0)], nullptr, nullptr);
}

void CompositionalProperties::viscosityAD(const ADScalar* state, int phase, ADScalar* out) {
  lbcViscosityAD(*eos, componentCount, state[layout.TEMP], state[layout.DENSITY + phase],
                 &state[layout.xcp(phase, 0)], work_.data(), *out);
}

double CompositionalProperties::vaporization(int i, double T, double* dT) const {
  const double tc = eos->tc[i];
  *dT = 0.0;
  if (!(T < tc)) return 0.0;
  const double ev = eos->ev[i];
  double hvr = eos->hvr[i];
  if (std::fabs(hvr) < 1e-15) {
    // Riedel's estimate at the normal boiling point; none without a boiling
    // point below the critical temperature.
    const double tb = eos->tb[i], tbr = tb / tc;
    hvr = 0.0;
    if (tb > 0.0 && tb < tc && tbr != 0.93 && eos->pc[i] > 0.0 && eos->mw[i] > 0.0) {
      const double atBoiling = 0.09087529899999999 * tc * tbr * (std::log(eos->pc[i]) - 1.0) / (0.93 - tbr);
      hvr = atBoiling / std::pow(tc - tb, ev) * 0.1 / eos->mw[i];
    }
  }
  const double base = tc - T, power = std::pow(base, ev);
  *dT = -hvr * ev * power / base;
  return hvr * power;
}

void CompositionalProperties::vaporizationEnthalpy(const ADScalar* state, int component, ADScalar* out) {
  const ADScalar& T = state[layout.TEMP];
  double dT;
  const double v = vaporization(component, T.val, &dT);
  out->val = v;
  if (dT == 0.0) out->derivs.clear();
  else out->derivs.setScaled(dT, T.derivs);
}

// H = sum x_i H_i(T): heat-capacity integrals from the reference temperature,
// less the enthalpy of vaporization in a liquid phase. With liquid heat
// capacities (first CPL1 non-zero) a liquid sums H^L_i, the gas H^L_i plus
// the vaporization when HVAPR is given, else H^G_i.
void CompositionalProperties::enthalpy(ADScalar* state, int phase, const std::vector<int>*) {
  const int n = componentCount;
  const ADScalar& T = state[layout.TEMP];
  const ADScalar* x = &state[layout.xcp(phase, 0)];
  const double t = T.val, t0 = referenceTemperature;
  const double t2 = t * t, t3 = t2 * t, t4 = t3 * t, s2 = t0 * t0, s3 = s2 * t0, s4 = s3 * t0;
  const bool liquid = phase != gasPhaseIndex;
  const bool liquidHeat = n > 0 && std::fabs(eos->cpl1[0]) >= 1e-15;
  const bool givenVaporization = n > 0 && std::fabs(eos->hvapr[0]) >= 1e-15;
  auto integral = [&](double c1, double c2, double c3, double c4, double* slope) {
    *slope = c1 + c2 * t + c3 * t2 + c4 * t3;
    return c1 * (t - t0) + c2 * (t2 - s2) * 0.5 + c3 * (t3 - s3) / 3.0 + c4 * (t4 - s4) * 0.25;
  };
  double H = 0.0, dHdT = 0.0;
  for (int i = 0; i < n; ++i) {
    double gasSlope, liquidSlope = 0.0, vapSlope = 0.0;
    const double hg = integral(eos->cpg1[i], eos->cpg2[i], eos->cpg3[i], eos->cpg4[i], &gasSlope);
    idealGasEnthalpies[i] = hg;
    double hi, slope;
    if (!liquidHeat) {
      hi = hg, slope = gasSlope;
      if (liquid) {
        hi -= vaporization(i, t, &vapSlope);
        slope -= vapSlope;
      }
    } else {
      const double hl = integral(eos->cpl1[i], eos->cpl2[i], eos->cpl3[i], eos->cpl4[i], &liquidSlope);
      liquidEnthalpies[i] = hl;
      if (liquid) {
        hi = hl, slope = liquidSlope;
      } else if (givenVaporization) {
        hi = hl + vaporization(i, t, &vapSlope);
        slope = liquidSlope + vapSlope;
      } else {
        hi = hg + eos->hvapr[i], slope = gasSlope;
      }
    }
    work_[i] = hi;
    H += x[i].val * hi;
    dHdT += x[i].val * slope;
  }
  ADScalar& out = state[layout.ENTHALPY + phase];
  out.val = H;
  out.derivs.setScaled(dHdT, T.derivs);
  for (int i = 0; i < n; ++i) out.derivs.addScaled(work_[i], x[i].derivs);
}
