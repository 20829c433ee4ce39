// K-values interpolated in the deck's P-T tables, and the phase fugacities
// that follow from them: f_i = x_i / K_i against the oil phase, so that the
// fugacities of phases in equilibrium agree. Along pressure K is linear in
// 1/P; along temperature ln K is linear in 1/T while both bracketing values
// are positive, K itself otherwise.
#include <algorithm>
#include <cmath>

#include "core/Fatal.h"
#include "core/Logger.h"
#include "fluid/PhasePropertyCalculator.h"
#include "model/PhaseIndexes.h"

// A pressure or temperature outside the tables is only logged; the evaluation goes on with the
// nodes that bracket picks. P and T must be nonzero, because their reciprocals are formed here.
PhasePropertyCalculator::KValueBracket PhasePropertyCalculator::locateKValues(double P, double T) const {
  if (!kvPressures.empty() && (P < kvPressures.front() || P > kvPressures.back()))
    logMsg(3) << "Pressure " << P << " is out of Kvalue tables range\n";
  if (!kvTemperatures.empty() && (T < kvTemperatures.front() || T > kvTemperatures.back()))
    logMsg(3) << "Temperature " << T << " is out of Kvalue tables range\n";
  KValueBracket b{};
  bracket(kvPressures, P, b.plo, b.phi);
  bracket(kvTemperatures, T, b.tlo, b.thi);
  b.invP = 1.0 / P;
  b.invT = 1.0 / T;
  // Equal node indices leave no segment to divide by, so the factor is not computed and
  // interpolateKValue takes its constant branch. With nodes at 10 and 20 the factor is 1 / (0.1 -
  // 0.05) = 20, and P = 12.5 gives the lower node a weight of (0.08 - 0.05) * 20 = 0.6.
  if (b.plo != b.phi) {
    b.invPhi = 1.0 / kvPressures[static_cast<std::size_t>(b.phi)];
    b.pressureFactor = 1.0 / (1.0 / kvPressures[static_cast<std::size_t>(b.plo)] - b.invPhi);
  }
  if (b.tlo != b.thi) {
    b.invThi = 1.0 / kvTemperatures[static_cast<std::size_t>(b.thi)];
    b.temperatureFactor = 1.0 / (1.0 / kvTemperatures[static_cast<std::size_t>(b.tlo)] - b.invThi);
  }
  return b;
}

double PhasePropertyCalculator::interpolateKValue(const KValueBracket& b, int j, double* dInvP,
                                                  double* dInvT) const {
  const auto entry = static_cast<std::size_t>(j);
  // Along pressure at temperature node t; slope with respect to 1/P in dK.
  auto alongPressure = [&](int t, double& dK) {
    const double hi = kvTable[static_cast<std::size_t>(b.phi)][static_cast<std::size_t>(t)][entry];
    if (b.plo == b.phi) {
      dK = 0.0;
      return hi;
    }
    const double lo = kvTable[static_cast<std::size_t>(b.plo)][static_cast<std::size_t>(t)][entry];
    dK = (lo - hi) * b.pressureFactor;
    return hi + dK * (b.invP - b.invPhi);
  };
  double dHi = 0.0, dLo = 0.0;
  const double kHi = alongPressure(b.thi, dHi);
  if (b.tlo == b.thi) {
    *dInvP = dHi;
    *dInvT = 0.0;
    return kHi;
  }
  const double kLo = alongPressure(b.tlo, dLo);
  // Weight of the lower temperature node: 0 at thi, 1 at tlo.
  const double w = (b.invT - b.invThi) * b.temperatureFactor;
  // A zero K-value has no logarithm, so one nonpositive end switches the segment to the linear
  // form. With kHi = 4, kLo = 1 and w = 0.5 the logarithmic form gives 2, the linear one 2.5.
  if (kHi > 0.0 && kLo > 0.0) {
    const double lnHi = std::log(kHi), lnLo = std::log(kLo);
    const double k = std::exp(lnHi + (lnLo - lnHi) * w);
    *dInvP = k * ((1.0 - w) * dHi / kHi + w * dLo / kLo);
    *dInvT = k * (lnLo - lnHi) * b.temperatureFactor;
    return k;
  }
  *dInvP = (1.0 - w) * dHi + w * dLo;
  *dInvT = (kLo - kHi) * b.temperatureFactor;
  return kHi + (kLo - kHi) * w;
}

void PhasePropertyCalculator::kValues(double P, double T, double* out) {
  if (kvTable.empty()) return;
  const KValueBracket b = locateKValues(P, T);
  // Entries run in blocks of nc, gas before water; a shorter table row limits n and leaves the
  // rest of out untouched.
  const int n = std::min((np - 1) * nc, static_cast<int>(kvTable[0][0].size()));
  double dInvP, dInvT;
  for (int j = 0; j < n; ++j) out[j] = interpolateKValue(b, j, &dInvP, &dInvT);
}

void PhasePropertyCalculator::kValuesWithDerivatives(const ADScalar* P, const ADScalar* T, int) {
  if (kvTable.empty()) return;
  const KValueBracket b = locateKValues(P->val, T->val);
  const int n = std::min({(np - 1) * nc, static_cast<int>(kvTable[0][0].size()), static_cast<int>(tableKValues.size())});
  // d(1/P) = -dP / P^2, d(1/T) = -dT / T^2
  const double pScale = -b.invP * b.invP, tScale = -b.invT * b.invT;
  double dInvP, dInvT;
  for (int j = 0; j < n; ++j) {
    ADScalar& k = tableKValues[static_cast<std::size_t>(j)];
    k.val = interpolateKValue(b, j, &dInvP, &dInvT);
    DerivList::mergeTwo(&k.derivs, dInvP * pScale, P->derivs, dInvT * tScale, T->derivs);
  }
}

// P and T are ignored: the K-values come from tableKValues, so kValuesWithDerivatives must have
// run for the same cell first.
int PhasePropertyCalculator::fugacity(const ADScalar* x, const ADScalar*, const ADScalar*, int phase, ADScalar* out,
                                      const std::vector<int>*) {
  if (!kValueTablesGiven) fatalError(1, "Should bot be used here -- FUGACITY\n");
  for (int i = 0; i < nc; ++i) {
    const ADScalar* k = nullptr;  // the oil phase is the reference: K = 1
    if (phase == gasPhaseIndex) k = &tableKValues[static_cast<std::size_t>(i)];
    else if (phase == waterPhaseIndex) k = &tableKValues[static_cast<std::size_t>(nc + i)];
    if (!k) {
      out[i] = x[i];
    } else if (k->val > 1e-300) {
      // Quotient rule, d(x/K) = dx / K - x dK / K^2: x = 0.2 and K = 4 give a fugacity of 0.05
      // with factors 0.25 and -0.0125.
      const double inv = 1.0 / k->val;
      out[i].val = x[i].val * inv;
      DerivList::mergeTwo(&out[i].derivs, inv, x[i].derivs, -x[i].val * inv * inv, k->derivs);
    } else {
      // Dividing by a vanishing K could overflow, so the entry becomes a constant 0; the return
      // value does not show it.
      logMsg(2) << "FUGACITY trouble fug = " << k->val << "\n";
      out[i] = 0.0;
    }
  }
  return 0;
}
