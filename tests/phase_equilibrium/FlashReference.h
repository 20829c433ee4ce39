#pragma once
// An independent Peng-Robinson reference for the flash and property tests:
// plain doubles in dimensional form (a_i, b_i), the root of least Gibbs
// energy, successive substitution to 1e-14 and Michelsen's stationary-point
// test from both Wilson trials. It reads only the critical data, acentric
// factors and interaction rows of a CubicEos.
#include <algorithm>
#include <cmath>
#include <vector>

#include "CubicTestFluid.h"
#include "phase_equilibrium/CubicEos.h"

struct PengRobinsonReference {
  const CubicEos& eos;  // critical data, acentric factors, interaction rows
  double P, T;

  // ln phi_i at composition x; the root of least Gibbs energy.
  std::vector<double> lnPhi(const std::vector<double>& x) const {
    const int n = eos.nc;
    const double R = 0.083143, sq2 = std::sqrt(2.0);
    std::vector<double> a(n), b(n);
    for (int i = 0; i < n; ++i) {
      const double m = 0.37464 + 1.54226 * eos.acentric[i] - 0.26992 * eos.acentric[i] * eos.acentric[i];
      const double alpha = std::pow(1.0 + m * (1.0 - std::sqrt(T / eos.tc[i])), 2);
      a[i] = 0.4572355 * R * R * eos.tc[i] * eos.tc[i] / eos.pc[i] * alpha;
      b[i] = 0.07779607 * R * eos.tc[i] / eos.pc[i];
    }
    auto k = [&](int i, int j) { return i <= j ? eos.bic[i * n + j] : eos.bic[j * n + i]; };
    double am = 0.0, bm = 0.0;
    std::vector<double> sa(n, 0.0);
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) sa[i] += x[j] * std::sqrt(a[i] * a[j]) * (1.0 - k(i, j));
      am += x[i] * sa[i];
      bm += x[i] * b[i];
    }
    const double A = am * P / (R * R * T * T), B = bm * P / (R * T);
    double roots[3];
    const int nr = cubicRoots(-(1.0 - B), A - 3.0 * B * B - 2.0 * B, -(A * B - B * B - B * B * B), roots);
    std::vector<double> best;
    double bestG = 1e300;
    for (int r = 0; r < nr; ++r) {
      const double Z = roots[r];
      if (!(Z > B)) continue;
      std::vector<double> lp(n);
      double g = 0.0;
      for (int i = 0; i < n; ++i) {
        lp[i] = b[i] / bm * (Z - 1.0) - std::log(Z - B) -
                A / (2.0 * sq2 * B) * (2.0 * sa[i] / am - b[i] / bm) *
                    std::log((Z + (1.0 + sq2) * B) / (Z + (1.0 - sq2) * B));
        g += x[i] * (std::log(std::max(x[i], 1e-300)) + lp[i]);
      }
      if (g < bestG) bestG = g, best = lp;
    }
    return best;
  }

  std::vector<double> wilson() const {
    std::vector<double> K(eos.nc);
    for (int i = 0; i < eos.nc; ++i)
      K[i] = eos.pc[i] / P * std::exp(5.37 * (1.0 + eos.acentric[i]) * (1.0 - eos.tc[i] / T));
    return K;
  }

  // Vapour fraction and compositions by successive substitution.
  bool flash(const std::vector<double>& z, double& V, std::vector<double>& x, std::vector<double>& y) const {
    const int n = eos.nc;
    std::vector<double> K = wilson();
    x.assign(n, 0.0), y.assign(n, 0.0);
    for (int it = 0; it < 200000; ++it) {
      // Rachford-Rice by Newton inside the pole bracket, bisection as a guard
      double lo = 1.0, hi = 1.0;
      for (double k : K) lo = std::min(lo, 1.0 / (1.0 - std::max(k, 1.0 + 1e-15))), hi = std::max(hi, 1.0 / (1.0 - std::min(k, 1.0 - 1e-15)));
      lo = -1e30, hi = 1e30;
      for (double k : K) {
        if (k > 1.0) lo = std::max(lo, 1.0 / (1.0 - k));
        if (k < 1.0) hi = std::min(hi, 1.0 / (1.0 - k));
      }
      V = 0.5 * (lo + hi);
      for (int r = 0; r < 200; ++r) {
        double f = 0.0, df = 0.0;
        for (int i = 0; i < n; ++i) {
          const double g = 1.0 + (K[i] - 1.0) * V;
          f += z[i] * (K[i] - 1.0) / g;
          df -= z[i] * (K[i] - 1.0) * (K[i] - 1.0) / (g * g);
        }
        if (f > 0.0) lo = V;
        else hi = V;
        double next = V - f / df;
        if (!(next > lo && next < hi)) next = 0.5 * (lo + hi);
        if (std::fabs(next - V) < 1e-16) break;
        V = next;
      }
      for (int i = 0; i < n; ++i) {
        x[i] = z[i] / (1.0 + (K[i] - 1.0) * V);
        y[i] = K[i] * x[i];
      }
      const std::vector<double> pl = lnPhi(x), pv = lnPhi(y);
      double change = 0.0;
      for (int i = 0; i < n; ++i) {
        const double k = std::exp(pl[i] - pv[i]);
        change = std::max(change, std::fabs(std::log(k / K[i])));
        K[i] = k;
      }
      if (change < 1e-14) return true;
    }
    return false;
  }

  // Michelsen's stationary points from both Wilson trials: unstable when a
  // non-trivial one has tm = 1 - sum W below -1e-10.
  bool unstable(const std::vector<double>& z) const {
    const int n = eos.nc;
    const std::vector<double> lz = lnPhi(z), K = wilson();
    for (int trial = 0; trial < 2; ++trial) {
      std::vector<double> W(n), y(n);
      for (int i = 0; i < n; ++i) W[i] = trial == 0 ? z[i] * K[i] : z[i] / K[i];
      for (int it = 0; it < 100000; ++it) {
        double s = 0.0;
        for (double w : W) s += w;
        for (int i = 0; i < n; ++i) y[i] = W[i] / s;
        const std::vector<double> ly = lnPhi(y);
        double change = 0.0;
        for (int i = 0; i < n; ++i) {
          const double w = std::exp(std::log(z[i]) + lz[i] - ly[i]);
          change = std::max(change, std::fabs(std::log(w / W[i])));
          W[i] = w;
        }
        if (change < 1e-13) break;
      }
      double s = 0.0, distance = 0.0;
      for (int i = 0; i < n; ++i) s += W[i];
      for (int i = 0; i < n; ++i) distance += std::pow(W[i] / s - z[i], 2);
      if (distance > 1e-8 && 1.0 - s < -1e-10) return true;
    }
    return false;
  }
};
