/*
 * Computes the viscosity of a hydrocarbon mixture as a dilute-gas part plus a dense-fluid part,
 * with slopes in temperature, molar density and composition. lbcViscosity first fetches the
 * per-component dilute terms, which are cached in the CubicEos record, then sums the mixing rules
 * and evaluates a polynomial in reduced density. lbcViscosityAD calls it and chains the plain
 * slopes into derivative lists. The cache is written through a const reference, so evaluations on
 * one record must not overlap.
 */
#include "fluid/LbcViscosity.h"

#include <bit>
#include <cmath>
#include <cstdint>

#include "phase_equilibrium/CubicEos.h"

namespace {
// The pure components' dilute-gas viscosities depend on the temperature
// alone: kept with the record for the last one, so that an isothermal run
// takes their powers once.
const CubicEos::LbcTerms& diluteTerms(const CubicEos& e, int n, double T) {
  CubicEos::LbcTerms& t = e.lbcTerms;
  const std::size_t count = static_cast<std::size_t>(n > 0 ? n : 0);
  // The key is the temperature's bit pattern and the component count, not the component data:
  // critical constants, weights and lbcXi must stay fixed while the entries are in use.
  if (std::bit_cast<uint64_t>(T) == std::bit_cast<uint64_t>(t.temperature) && t.mu.size() >= count) return t;
  t.mu.resize(count), t.dmu.resize(count), t.rootMw.resize(count);
  for (int i = 0; i < n; ++i) {
    const double tr = T / e.tc[i];
    double mu, dmu;
    // The two fits meet at a reduced temperature of 1.5, where the factors before 1 / lbcXi are
    // about 4.977e-4 and 4.982e-4: mu is nearly continuous there, not exactly.
    if (tr <= 1.5) {
      mu = 3.4e-4 * std::pow(tr, 0.94) / e.lbcXi[i];
      dmu = 0.94 * mu / T;
    } else {
      const double base = 4.58 * tr - 1.67;
      mu = 1.778e-4 * std::pow(base, 0.625) / e.lbcXi[i];
      dmu = 0.625 * mu * 4.58 / (e.tc[i] * base);
    }
    t.mu[i] = mu, t.dmu[i] = dmu, t.rootMw[i] = std::sqrt(e.mw[i]);
  }
  t.temperature = T;
  return t;
}
}  // namespace

// mu = S1/S2 + (p^4 - 1e-4) / xi with the dilute-gas mixture S1/S2 (Herning-
// Zipperer), the reduced-density polynomial p and the mixture parameter
// xi = Tpc^(1/6) / (sqrt(Mw) Ppc^(2/3)).
double lbcViscosity(const CubicEos& e, int n, double T, double rho, const ADScalar* x, double* dx,
                    LbcPartials* partials) {
  const CubicEos::LbcTerms& dilute = diluteTerms(e, n, T);
  double S1 = 0.0, S2 = 0.0, tpc = 0.0, ppc = 0.0, mw = 0.0, vc = 0.0, dS1dT = 0.0;
  for (int i = 0; i < n; ++i) {
    const double root = dilute.rootMw[i], mu = dilute.mu[i], dmu = dilute.dmu[i];
    if (dx) dx[i] = root * mu;  // kept for the second pass
    const double xi = x[i].val;
    S1 += xi * root * mu;
    S2 += xi * root;
    dS1dT += xi * root * dmu;
    tpc += xi * e.tc[i];
    ppc += xi * e.pc[i];
    mw += xi * e.mw[i];
    vc += xi * e.vc[i];
  }
  // Written as a negated test so that a NaN sum also ends here instead of reaching the divisions
  // and powers.
  if (!(S2 > 0.0 && tpc > 0.0 && ppc > 0.0 && mw > 0.0)) {
    if (dx)
      for (int i = 0; i < n; ++i) dx[i] = 0.0;
    if (partials) *partials = LbcPartials();
    return 0.0;
  }
  const double* a = e.lbcCoefficients;
  const double r = vc * rho;
  const double p = a[0] + r * (a[1] + r * (a[2] + r * (a[3] + r * a[4])));
  const double dp = a[1] + r * (2.0 * a[2] + r * (3.0 * a[3] + r * 4.0 * a[4]));
  const double xiMix = std::pow(tpc, 1.0 / 6.0) / (std::sqrt(mw) * std::pow(ppc, 2.0 / 3.0));
  const double p3 = p * p * p, dense = (p3 * p - 1e-4) / xiMix, dDense = 4.0 * p3 * dp / xiMix;
  if (partials) {
    partials->dT = dS1dT / S2;
    partials->dRho = dDense * vc;
  }
  if (dx) {
    for (int i = 0; i < n; ++i) {
      const double root = dilute.rootMw[i];
      // Logarithmic slope of xiMix in x_i; dense goes as 1 / xiMix, hence the minus sign of the
      // last term below.
      const double dLnXi = e.tc[i] / (6.0 * tpc) - e.mw[i] / (2.0 * mw) - 2.0 * e.pc[i] / (3.0 * ppc);
      dx[i] = dx[i] / S2 - S1 * root / (S2 * S2) + dDense * rho * e.vc[i] - dense * dLnXi;
    }
  }
  return S1 / S2 + dense;
}

void lbcViscosityAD(const CubicEos& e, int n, const ADScalar& T, const ADScalar& rho, const ADScalar* x,
                    double* work, ADScalar& out) {
  LbcPartials slopes;
  out.val = lbcViscosity(e, n, T.val, rho.val, x, work, &slopes);
  if (out.val == 0.0) {
    out.derivs.clear();
    return;
  }
  DerivList::mergeTwo(&out.derivs, slopes.dT, T.derivs, slopes.dRho, rho.derivs);
  // The list already holds the T and rho terms from mergeTwo, so the composition terms are added
  // after it.
  for (int i = 0; i < n; ++i) out.derivs.addScaled(work[i], x[i].derivs);
}
