#pragma once
// Fluids for the tabulation tests, with flashes that really solve the
// equilibrium:
// - IdealThreePhaseFluid: an ideal mixture of four components in three
//   phases (0 aqueous, 1 gas, 2 oil) with f_ip = x_ip phi_ip P, phi_ip a
//   constant per component and phase times a mild pressure factor per phase.
//   Its table flash decides the phase state by the least Gibbs energy over
//   every phase set whose split has positive fractions: an exact answer for
//   an ideal mixture, independent of the tables under test.
// - CubicTabulationFluid: a Peng-Robinson mixture (gas phase 0, oil phase 1)
//   with a two-phase flash; its gamma flash reads the gamma point as the
//   leading mole fractions of a feed whose rest is shared evenly by the last
//   np components.
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "compositional_space/TabulationFluid.h"
#include "core/ADVector.h"
#include "input/GlobalData.h"
#include "model/PhaseIndexes.h"
#include "../phase_equilibrium/CubicTestFluid.h"
#include "phase_equilibrium/TwoPhaseFlash.h"
#include "model/PropertyLayout.h"

namespace tabtest {

// The run's phase indexes and layout counts (the split engine reads the
// layout's phase count).
inline void setPhaseIndexes(int np, int nc) {
  propertyLayout().np = np;
  propertyLayout().nc = nc;
  if (np == 3) {
    waterPhaseIndex = 0;
    gasPhaseIndex = 1;
    oilPhaseIndex = 2;
  } else {
    waterPhaseIndex = -1;
    gasPhaseIndex = 0;
    oilPhaseIndex = 1;
  }
}

// phi of component i in phase p at P.
struct IdealModel {
  static constexpr int nc = 4;
  // Rows: water, CO2-like, light, heavy; columns: aqueous, gas, oil.
  double phi0[nc][3] = {{1.0, 20.0, 50.0}, {10.0, 1.0, 2.0}, {30.0, 1.0, 5.0}, {100.0, 20.0, 1.0}};
  double pressureExponent[3] = {0.0, 0.3, 0.1};
  double temperatureSlope[3] = {0.0, -0.4, 0.2};
  double T = 350.0;  // set by the fugacity and flash calls
  double phi(int i, int p, double P) const {
    return phi0[i][p] * std::pow(P / 100.0, pressureExponent[p]) * std::exp(temperatureSlope[p] * (T - 350.0) / 100.0);
  }
};

// Least-Gibbs-energy state of an ideal mixture: fractions (3) and
// compositions (3 * nc) out; the status index.
inline int idealEquilibrium(IdealModel& m, double P, double T, const double* z, double* nu, double* x) {
  m.T = T;
  const int nc = IdealModel::nc;
  double bestG = 1e300;
  int best = -1;
  std::vector<double> xs(3 * nc), ns(3);
  for (int mask = 1; mask < 8; ++mask) {
    int list[3], c = 0;
    for (int p = 0; p < 3; ++p)
      if (mask & (1 << p)) list[c++] = p;
    // Fractions relative to the first listed phase, Newton on the split.
    double v[2] = {c > 1 ? 1.0 / c : 0.0, c > 2 ? 1.0 / c : 0.0};
    bool ok = true;
    for (int it = 0; it < 200 && c > 1; ++it) {
      double g[2] = {0, 0}, J[2][2] = {{0, 0}, {0, 0}};
      for (int i = 0; i < nc; ++i) {
        double den = 1.0;
        for (int a = 1; a < c; ++a) den += v[a - 1] * (m.phi(i, list[0], P) / m.phi(i, list[a], P) - 1.0);
        for (int a = 1; a < c; ++a) {
          const double ka = m.phi(i, list[0], P) / m.phi(i, list[a], P) - 1.0;
          g[a - 1] += z[i] * ka / den;
          for (int b = 1; b < c; ++b)
            J[a - 1][b - 1] -= z[i] * ka * (m.phi(i, list[0], P) / m.phi(i, list[b], P) - 1.0) / (den * den);
        }
      }
      double d0, d1 = 0.0;
      if (c == 2) {
        d0 = g[0] / J[0][0];
      } else {
        const double det = J[0][0] * J[1][1] - J[0][1] * J[1][0];
        d0 = (g[0] * J[1][1] - g[1] * J[0][1]) / det;
        d1 = (J[0][0] * g[1] - J[1][0] * g[0]) / det;
      }
      v[0] -= d0;
      v[1] -= d1;
      if (!std::isfinite(v[0]) || !std::isfinite(v[1])) {
        ok = false;
        break;
      }
      if (std::fabs(d0) + std::fabs(d1) < 1e-14) break;
    }
    if (!ok) continue;
    double vs[3] = {1.0 - v[0] - v[1], v[0], v[1]};
    if (c == 2) vs[1] = v[0], vs[0] = 1.0 - v[0];
    bool positive = true;
    for (int a = 0; a < c; ++a) positive = positive && vs[a] > 1e-12;
    if (!positive) continue;
    std::fill(xs.begin(), xs.end(), 0.0);
    std::fill(ns.begin(), ns.end(), 0.0);
    double G = 0.0;
    for (int i = 0; i < nc; ++i) {
      double den = 1.0;
      for (int a = 1; a < c; ++a) den += vs[a] * (m.phi(i, list[0], P) / m.phi(i, list[a], P) - 1.0);
      const double xr = z[i] / den;
      for (int a = 0; a < c; ++a) {
        const double xi = xr * m.phi(i, list[0], P) / m.phi(i, list[a], P);
        xs[list[a] * nc + i] = xi;
        G += vs[a] * xi * std::log(xi * m.phi(i, list[a], P));
      }
    }
    for (int a = 0; a < c; ++a) ns[list[a]] = vs[a];
    if (G < bestG - 1e-12) {
      bestG = G;
      best = mask - 1;
      std::copy(ns.begin(), ns.end(), nu);
      std::copy(xs.begin(), xs.end(), x);
    }
  }
  return best;
}

class IdealTableFlash : public FlashBase {
 public:
  explicit IdealTableFlash(IdealModel& m) : FlashBase(nullptr, nullptr, IdealModel::nc, 3, -1, -1), model(m) {}
  int flash(double P, double T, const ADScalar* z, double, double, std::vector<double>& fractions,
            std::vector<double>& compositions, int& status, double&, double*, double&, int) override {
    ++calls;
    double zv[IdealModel::nc];
    for (int i = 0; i < IdealModel::nc; ++i) zv[i] = z[i].val;
    status = idealEquilibrium(model, P, T, zv, fractions.data(), compositions.data());
    return status >= 0 ? 0 : -1;
  }
  int flashStatus(double, double, const ADScalar*, double, double, std::vector<double>&, std::vector<double>&, int&,
                  double&, double*, double&, int) override {
    return 0;
  }
  int labelSinglePhase(double, const std::vector<double>&) override { return 0; }
  int labelSinglePhase(double, double, const std::vector<double>&) override { return 0; }
  int labelSinglePhase(double, double, const ADScalar*) override { return 0; }
  IdealModel& model;
  long calls = 0;
};

class IdealThreePhaseFluid : public TabulationFluid {
 public:
  bool computeEosCoefficients(double, double T) override {
    model.T = T;
    return true;
  }
  int phaseFugacity(const ADScalar* x, const ADScalar& P, const ADScalar&, int phase, ADScalar* f,
                    const int* indexMap) override {
    for (int i = 0; i < IdealModel::nc; ++i) {
      const double c = model.phi(i, phase, P.val) * P.val;
      f[i].val = x[i].val * c;
      if (indexMap) {
        const int64_t col = indexMap[2 + i];
        f[i].derivs.fromSparseRow(&col, &c, 1);
      } else {
        f[i].derivs.setScaled(c, x[i].derivs);
      }
    }
    return 0;
  }
  FlashBase* getFlash() override { return nullptr; }
  CubicEos* getEos() override { return nullptr; }
  void gasPhaseKValues(double, double, double*) override {}
  int gammaFlash(double, double, const double*, std::vector<double>&, std::vector<double>&, std::vector<double>&,
                 bool) override {
    return -1;
  }
  std::unique_ptr<FlashBase> createTableFlash(int, int) override { return std::make_unique<IdealTableFlash>(model); }
  IdealModel model;
};

class CubicTabulationFluid : public TabulationFluid {
 public:
  CubicTabulationFluid(const std::vector<std::string>& names, int np)
      : eos(libraryEos(names)), cubic(eos), phases(np), ownFlash(eos.nc, np, this, np + 1, &eos),
        feed(static_cast<std::size_t>(eos.nc)), fractions(static_cast<std::size_t>(np)),
        compositions(static_cast<std::size_t>(np * eos.nc)) {}
  bool computeEosCoefficients(double P, double T) override { return cubic.computeEosCoefficients(P, T); }
  int phaseFugacity(const ADScalar* x, const ADScalar& P, const ADScalar& T, int phase, ADScalar* f,
                    const int* indexMap) override {
    return cubic.phaseFugacity(x, P, T, phase, f, indexMap);
  }
  FlashBase* getFlash() override { return &ownFlash; }
  CubicEos* getEos() override { return &eos; }
  void gasPhaseKValues(double P, double T, double* K) override { wilsonKValues(eos, P, T, K); }
  // The feed of a gamma point: its d leading fractions, the rest even.
  void feedOf(const double* gamma) {
    const int d = eos.nc - phases;
    double s = 0.0;
    for (int k = 0; k < d; ++k) s += feed[static_cast<std::size_t>(k)] = gamma[k];
    for (int k = d; k < eos.nc; ++k) feed[static_cast<std::size_t>(k)] = (1.0 - s) / phases;
  }
  int gammaFlash(double P, double T, const double* gamma, std::vector<double>& K, std::vector<double>& xOil,
                 std::vector<double>& xGas, bool) override {
    feedOf(gamma);
    int status = -1;
    double scratch = 0.0, iterations = 0.0;
    const FluidInputData& f = getGlobalData().fluid;
    const int r = ownFlash.flashEntry(P, T, feed, f.ssiTolerance, f.eosTolerance, fractions, compositions, status,
                                      scratch, K.data(), iterations, 1);
    if (r < 0) return -1;
    const int nc = eos.nc;
    std::copy_n(compositions.begin() + gasPhaseIndex * nc, nc, xGas.begin());
    std::copy_n(compositions.begin() + oilPhaseIndex * nc, nc, xOil.begin());
    return 0;
  }
  CubicEos eos;
  CubicTestFluid cubic;
  int phases;
  TwoPhaseFlash ownFlash;
  std::vector<double> feed, fractions, compositions;
};

// Two-phase CSAT settings over 20..300 bar (10-bar steps) at one temperature.
inline CsatSettings twoPhaseSettings(double temperature, double pMin = 20.0) {
  CsatSettings s;
  s.csatNp = 2;
  s.csatNc = 3;
  s.csatPressureCount = 29;
  s.csatPressureMin = pMin;
  s.csatPressureMax = 300.0;
  s.csatTemperatureCount = 1;
  s.csatTemperatureMin = s.csatTemperatureMax = temperature;
  s.csatTolerance = 2e-3;
  s.csatTolerance2 = 1e-3;  // near-phase distance
  s.csatFactor = 1.0;
  s.csatPressureShift = 10.0;
  s.csatGridCount = 5;
  s.csatParameter = 0.05;  // octree precision: leaves of 1/16
  return s;
}

// EOS settings of the flashes, as the EOS keyword would set them.
inline void setFlashTolerances() {
  FluidInputData& f = getGlobalData().fluid;
  f.ssiTolerance = 1e-4;
  f.eosTolerance = 1e-9;
  f.eosMaxIterations = 100;
  f.minTpd = 1e-5;
}

}  // namespace tabtest
