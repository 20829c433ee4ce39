// Drift-flux segment model: the gas rate is C0 * gas fraction * QM plus a
// buoyancy-driven drift, the liquid takes the rest and is split between oil
// and water the same way. Liquid properties of the drift come from the upper
// node, gas properties from the lower one.
#include <cmath>

#include "input/GlobalData.h"
#include "model/PhaseIndexes.h"
#include "model/PropertyLayout.h"
#include "wells/GenWell.h"
#include "wells/SegmentFlowModel.h"

namespace {
constexpr double kSecondsPerDay = 86400.0;

// x^(1/4) of a non-negative AD value, as two square roots.
void fourthRoot(ADScalar& x) {
  x = sqrt(x);
  x = sqrt(x);
}

// sqrt of a value that may be zero (an absent phase): zero, without the infinite slope.
void safeSqrt(const ADScalar& x, ADScalar& out) {
  if (x.val > 0.0)
    out = sqrt(x);
  else
    out = 0.0;
}
}  // namespace

void gasOilSurfaceTension(const ADScalar& P, const ADScalar& T, double oilDensity, ADScalar& out) {
  const double rho = oilDensity < 700.0 ? 700.0 : oilDensity;
  const double api = 141.5 / (rho / 1000.0) - 131.5;
  const double s68 = (39.0 - 0.2571 * api) * 0.001, s100 = (37.5 - 0.2571 * api) * 0.001;
  const double t = 1.8 * T.val - 459.67;
  ADScalar s;
  if (t <= 68.0)
    s = s68;
  else if (t >= 100.0)
    s = s100;
  else
    s = (T * 1.8 - 459.67 - 68.0) * ((s100 - s68) * 0.03125) + s68;
  out = s * (1.0 - 0.024 * pow(P * 14.50377, 0.45));
  // The pressure factor falls to zero near 274 bar, so the floor keeps the tension positive for
  // the divisions and roots that follow.
  if (out.val < 0.001) out = 0.001;
}

// Same units as the gas-oil tension, but both end values depend on pressure, and the interpolation
// runs from 74 to 280 degrees; the last factor is 1/206.
void gasWaterSurfaceTension(const ADScalar& P, const ADScalar& T, ADScalar& out) {
  ADScalar s74, s280;
  s74 = (75.0 - 1.108 * pow(P * 14.50377, 0.349)) * 0.001;
  s280 = (53.0 - 0.1048 * pow(P * 14.50377, 0.637)) * 0.001;
  const double t = 1.8 * T.val - 459.67;
  if (t <= 74.0)
    out = s74;
  else if (t >= 280.0)
    out = s280;
  else
    out = s74 + (T * 1.8 - 459.67 - 74.0) * (s280 - s74) * 0.0048543689320388345;
}

// Linear table lookup that also returns the slope for the chain rule. x must be ascending. Beyond
// either end the value is held and the slope is 0. With x = {2, 4} and y = {1, 3}, Dt = 3 gives
// slope 1 and value 2.
double kutateladzeNumber(const std::vector<double>& x, const std::vector<double>& y, double Dt, double& slope) {
  slope = 0.0;
  if (x.empty()) return 0.0;
  if (x[0] > Dt) return y[0];
  if (Dt >= x.back()) return y.back();
  size_t first = 0;
  while (first < x.size() && x[first] < Dt) ++first;
  // Dt equal to x[0] gets past the test above and finds no interval below it; without this return,
  // c would wrap around.
  if (first == 0) return y[0];
  const size_t c = first - 1;
  slope = (y[c + 1] - y[c]) / (x[c + 1] - x[c]);
  return y[c] + (Dt - x[c]) * slope;
}

DriftFluxSegmentFlowModel::DriftFluxSegmentFlowModel(GenWell& w, int n0, int n1, int i)
    : SegmentFlowModel(w, n0, n1, i) {}

// Node a supplies the tensions, the drift parameters and the weighting of the convective gas part.
// The order matters: gas comes first, liquid is what remains of QM, and the oil-water split then
// works on that remainder.
void DriftFluxSegmentFlowModel::compute(int a) {
  const PropertyLayout& L = propertyLayout();
  const int np = well->np, nc = well->nc, nq = well->nq();
  const int gas = gasPhaseIndex < np ? gasPhaseIndex : -1;
  const int oil = oilPhaseIndex < np ? oilPhaseIndex : -1;
  const int water = waterPhaseIndex < np ? waterPhaseIndex : -1;
  const double g = 1e5 * well->fluid->grav;
  ADScalar* seg = segmentRow();
  const ADScalar& QM = seg[0];
  const ADScalar* r[2] = {node[0]->row(), node[1]->row()};
  // U is the upper node and D the lower; equal depths choose U = 1. Positive rates run from node 1
  // to node 0, so buoyant drift is positive when node 0 is on top and changes sign through reverse
  // otherwise.
  const int U = node[1]->input.depth > node[0]->input.depth ? 0 : 1, D = 1 - U;
  const double reverse = U == 1 ? -1.0 : 1.0;
  const double areaU = node[U]->input.area;
  const GenWellNode& Na = *node[a];
  const std::array<double, 9>& pa = well->driftFluxParameters[static_cast<size_t>(Na.input.location)];
  const double theta = Na.input.inclination;
  auto S = [&](int end, int p) -> const ADScalar& { return r[end][L.SAT + p]; };
  auto sat = [&](int end, int p) { return p >= 0 ? r[end][L.SAT + p].val : 0.0; };

  gasOilSurfaceTension(r[a][L.PRES], r[a][L.TEMP], well->referenceOilDensity, sgo_);
  gasWaterSurfaceTension(r[a][L.PRES], r[a][L.TEMP], sgw_);
  sow_ = sgo_ - sgw_;
  // Only the size of the difference is used, so the tension between oil and water is never
  // negative.
  if (sow_.val < 0.0) sow_ = sgw_ - sgo_;

  const double ct = std::cos(theta), st = std::sin(theta);
  // The sign follows the cosine, while the power is taken of its absolute value, because a
  // negative base with a fractional exponent has no real result.
  const double m = (ct < 0.0 ? -1.0 : (ct > 0.0 ? 1.0 : 0.0)) * pa[6] * std::pow(std::fabs(ct), pa[7]) *
                   std::pow(1.0 + st, pa[8]);
  double fow = theta >= 0.0 && theta <= 1.535889742
                   ? 3.23 * std::sin(2.0 * theta) + 1.07 * ct - 2.32 * std::sin(3.0 * theta)
                   : std::sqrt(std::fabs(ct)) * (1.0 + st) * (1.0 + st);
  if (gas >= 0) {
    // Gas in the lower node damps the oil-water slip linearly and stops it at crit. At theta = 0
    // crit is 0.017, so a gas saturation of 0.0085 halves fow.
    const double crit = 0.017 * std::exp(std::pow(theta, 3.28));
    fow = crit > sat(D, gas) ? fow * (1.0 - sat(D, gas) / crit) : 0.0;
  }

  // These members keep values from earlier calls, and the code below reads them even if the gas
  // branch is skipped or ends without drift.
  qConv_ = 0.0;
  qDrift_ = 0.0;
  qg_ = 0.0;
  den_ = 0.0;
  if (gas >= 0) {
    for (int k = 0; k < 2; ++k) {
      const std::array<double, 9>& pk = well->driftFluxParameters[static_cast<size_t>(node[k]->input.location)];
      ADScalar& C0 = profileParameter[k];
      // C0 stays at pk[0] up to the gas saturation pk[1] and then falls to exactly 1 in pure gas.
      // With pk[0] = 1.2 and a saturation halfway between pk[1] and 1, it is 1.2 / 1.05, about
      // 1.143.
      if (S(k, gas).val <= pk[1]) {
        C0 = pk[0];
      } else {
        tmp_ = (S(k, gas) - pk[1]) / (1.0 - pk[1]);
        C0 = pk[0] / (1.0 + (pk[0] - 1.0) * tmp_ * tmp_);
      }
      ADScalar& sigma = liquidSurfaceTension[k];
      ADScalar& rhoL = liquidDensity[k];
      if (water < 0) {
        sigma = sgo_;
        rhoL = r[k][L.MASS_DENSITY + oil];
      } else if (sat(k, oil) + sat(k, water) <= 1e-8) {
        // A node without liquid has no average to form; the zero tension then makes the tests
        // below choose zero instead of dividing by it.
        sigma = 0.0;
        rhoL = 0.0;
      } else {
        const ADScalar& so = r[k][L.SAT + oil];
        const ADScalar& sw = r[k][L.SAT + water];
        sigma = (so * sgo_ + sw * sgw_) / (so + sw);
        rhoL = (so * r[k][L.MASS_DENSITY + oil] + sw * r[k][L.MASS_DENSITY + water]) / (so + sw);
      }
    }
    const ADScalar& rhoGa = r[a][L.MASS_DENSITY + gas];
    const ADScalar& rhoGD = r[D][L.MASS_DENSITY + gas];
    // Without a positive density difference the root would be undefined, and at zero its slope
    // would be infinite, so the diameter number is set to a plain 0.
    if (liquidDensity[a].val - rhoGa.val > 0.0 && liquidSurfaceTension[a].val > 0.0) {
      dt_ = (liquidDensity[a] - rhoGa) * g / liquidSurfaceTension[a];
      dt_ = sqrt(dt_) * Na.hydraulicDiameter;
    } else {
      dt_ = 0.0;
    }
    double slope = 0.0;
    const double ku = kutateladzeNumber(well->kutateladzeX, well->kutateladzeY, dt_.val, slope);
    // The table works on plain numbers; the slope carries the derivatives of dt_ over to the
    // looked-up value.
    ku_ = chainRule(dt_.expr(), ku, slope);
    const ADScalar& C0a = profileParameter[a];
    const double sga = S(a, gas).val;
    // Up to pa[2] the drift factor is 1.53 / C0, from pa[3] on it is the Kutateladze number, and
    // between them it is blended linearly in gas saturation so that it has no jump.
    if (sga <= pa[2])
      k_ = 1.53 * m / C0a;
    else if (sga >= pa[3])
      k_ = ku_ * m;
    else
      k_ = (1.53 / C0a + (ku_ - 1.53 / C0a) * ((S(a, gas) - pa[2]) / (pa[3] - pa[2]))) * m;
    if (liquidDensity[U].val - rhoGD.val > 0.0 && liquidSurfaceTension[U].val > 0.0) {
      v4_ = liquidSurfaceTension[U] * g * (liquidDensity[U] - rhoGD);
      fourthRoot(v4_);
    } else {
      v4_ = 0.0;
    }
    qConv_ = C0a * S(a, gas) * QM;
    const ADScalar& C0U = profileParameter[U];
    const ADScalar& C0D = profileParameter[D];
    safeSqrt(liquidDensity[U], sqrtL_);
    safeSqrt(rhoGD, sqrtG_);
    den_ = (1.0 - C0U * S(U, gas)) * sqrtL_ + C0D * S(D, gas) * sqrtG_;
    // The denominator vanishes, for example, when the upper node is full of gas and the lower one
    // has none; the drift then stays 0.
    if (std::fabs(den_.val) >= 1e-8)
      qDrift_ = (1.0 - C0U * S(U, gas)) * S(D, gas) * C0D * k_ * v4_ / den_ * (areaU * kSecondsPerDay * reverse);
    qg_ = qConv_ + qDrift_;
    upstreamEnd[static_cast<size_t>(gas)] = qg_.val > 0.0 ? 1 : 0;
  }
  // Taking the liquid as the remainder makes the phase rates add up to QM whatever the drift is.
  ql_ = QM - qg_;
  const int Lend = ql_.val > 0.0 ? 1 : 0;
  if (oil >= 0) {
    if (water < 0) {
      alpha_ = sat(Lend, oil) > 1e-8 ? 1.0 : 0.0;
    } else if (sat(Lend, oil) + sat(Lend, water) > 1e-8) {
      // Oil held at its floor has gone from the liquid (as in the homogeneous model).
      const double floor = getGlobalData().statusSet.saturationFloor(oil);
      alpha_ = (r[Lend][L.SAT + oil] - floor) / (r[Lend][L.SAT + oil] + r[Lend][L.SAT + water]);
    } else {
      alpha_ = 0.0;
    }
  } else {
    alpha_ = 0.0;
  }
  const std::array<double, 9>& pl = well->driftFluxParameters[static_cast<size_t>(node[Lend]->input.location)];
  // The oil profile factor rises linearly from pl[0] at oil fraction pl[4] to 1 at pl[5], using
  // the parameters of the node the liquid comes from.
  if (alpha_.val <= pl[4])
    c0w_ = pl[0];
  else if (alpha_.val >= pl[5])
    c0w_ = 1.0;
  else
    c0w_ = (alpha_ - pl[4]) * ((1.0 - pl[0]) / (pl[5] - pl[4])) + pl[0];

  qow_ = 0.0;
  w4_ = 0.0;
  if (water >= 0 && oil >= 0) {
    const ADScalar& rhoWU = r[U][L.MASS_DENSITY + water];
    const ADScalar& rhoOD = r[D][L.MASS_DENSITY + oil];
    // Oil and water slip only if water in the upper node is heavier than oil in the lower one;
    // otherwise w4_ remains 0.
    if (sat(U, water) > 1e-8 && rhoWU.val - rhoOD.val > 0.0 && sow_.val > 0.0) {
      w4_ = sow_ * g * (rhoWU - rhoOD) / (rhoWU * rhoWU);
      fourthRoot(w4_);
      w4_ *= fow;
    }
    if (sat(U, water) + sat(D, oil) > 1e-8)
      qow_ = w4_ * S(D, oil) * S(U, water) / (S(U, water) + S(D, oil)) * (1.53 * areaU * kSecondsPerDay * reverse);
  }

  for (int i = 0; i < np; ++i) seg[1 + i] = 0.0;
  if (gas >= 0) seg[1 + gas] = qg_;
  if (oil >= 0) {
    if (water < 0) {
      seg[1 + oil] = ql_;
      upstreamEnd[static_cast<size_t>(oil)] = Lend;
    } else {
      seg[1 + oil] = c0w_ * alpha_ * ql_ + qow_;
      // Water is the rest of the liquid, so the oil-water slip moves volume between the two phases
      // without changing their sum.
      seg[1 + water] = ql_ - seg[1 + oil];
      upstreamEnd[static_cast<size_t>(oil)] = seg[1 + oil].val > 0.0 ? 1 : 0;
      upstreamEnd[static_cast<size_t>(water)] = seg[1 + water].val > 0.0 ? 1 : 0;
    }
  } else if (water >= 0) {
    seg[1 + water] = ql_;
    upstreamEnd[static_cast<size_t>(water)] = Lend;
  }

  // Gas and oil fluxes are built in two parts, because the drift always carries the composition of
  // the lower node D while the convective part carries that of node a for gas and Lend for oil.
  for (int j = 0; j < nc; ++j) {
    if (gas >= 0)
      componentFlux[static_cast<size_t>(gas * nq + j)] =
          r[a][L.DENSITY + gas] * r[a][L.xcp(gas, j)] * qConv_ + r[D][L.DENSITY + gas] * r[D][L.xcp(gas, j)] * qDrift_;
    if (oil >= 0)
      componentFlux[static_cast<size_t>(oil * nq + j)] =
          r[Lend][L.DENSITY + oil] * r[Lend][L.xcp(oil, j)] * c0w_ * alpha_ * ql_ +
          r[D][L.DENSITY + oil] * r[D][L.xcp(oil, j)] * qow_;
    if (water >= 0) {
      // Slip can make oil and water flow in opposite directions, so with oil present water uses
      // the upstream end found from its own rate.
      const int W = oil >= 0 ? upstreamEnd[static_cast<size_t>(water)] : Lend;
      componentFlux[static_cast<size_t>(water * nq + j)] =
          r[W][L.DENSITY + water] * r[W][L.xcp(water, j)] * seg[1 + water];
    }
  }

  if (!well->thermal) return;
  for (int i = 0; i < np; ++i) phaseVelocity[static_cast<size_t>(i)] = 0.0;
  if (gas >= 0) {
    ADScalar& u = phaseVelocity[static_cast<size_t>(gas)];
    // The drift rate with the gas saturation of node D already cancelled, which avoids dividing by
    // a saturation close to zero.
    if (std::fabs(den_.val) > 1e-8)
      u = (1.0 - profileParameter[U] * S(U, gas)) * profileParameter[D] * k_ * v4_ / den_ *
          (areaU * kSecondsPerDay * reverse);
    u += profileParameter[a] * QM;
  }
  if (oil >= 0) {
    ADScalar& u = phaseVelocity[static_cast<size_t>(oil)];
    if (water >= 0 && sat(U, water) + sat(D, oil) > 1e-8)
      u = w4_ * S(U, water) / (S(U, water) + S(D, oil)) * (1.53 * areaU * kSecondsPerDay * reverse);
    u += c0w_ * ql_;
  }
  if (water >= 0) {
    const int e = upstreamEnd[static_cast<size_t>(water)];
    // Water has no such cancelled form and is divided by its saturation; below the threshold the
    // velocity stays at the 0 set above.
    if (sat(e, water) > 1e-8) phaseVelocity[static_cast<size_t>(water)] = seg[1 + water] / sat(e, water);
  }
  // In-situ phase rates to velocities (m/s) through the upstream node's bore.
  for (int i = 0; i < np; ++i) {
    const int e = upstreamEnd[static_cast<size_t>(i)];
    ADScalar& u = phaseVelocity[static_cast<size_t>(i)];
    u /= kSecondsPerDay * node[e]->input.area;
    if (r[e][L.SAT + i].val <= 1e-8) u = 0.0;
    // The energy flux takes the slot after the nc components, so nq must be larger than nc in
    // thermal runs.
    componentFlux[static_cast<size_t>(i * nq + nc)] = phaseEnergyRate(seg[1 + i], r[e], i, u);
  }
}
