#pragma once
// A small equation-of-state fluid for the flash tests and the benchmark: the
// fugacities f_i = x_i phi_i P of the generic two-parameter cubic from the
// coefficients of a CubicEos, with their derivatives with respect to the
// mole fractions (pressure and temperature are held constant by the flashes).
// The cubic root follows the system's rule: the largest for the gas phase,
// the smallest for every other phase.
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/ADVector.h"
#include "input/PhaseIndexes.h"
#include "phase_equilibrium/CubicEos.h"
#include "phase_equilibrium/FlashBase.h"

// Real roots of z^3 + a2 z^2 + a1 z + a0 in ascending order, polished by Newton.
inline int cubicRoots(double a2, double a1, double a0, double* roots) {
  const double q = (a2 * a2 - 3.0 * a1) / 9.0;
  const double r = (2.0 * a2 * a2 * a2 - 9.0 * a2 * a1 + 27.0 * a0) / 54.0;
  int n;
  if (r * r < q * q * q) {
    const double theta = std::acos(r / std::sqrt(q * q * q));
    const double s = -2.0 * std::sqrt(q);
    roots[0] = s * std::cos(theta / 3.0) - a2 / 3.0;
    roots[1] = s * std::cos((theta + 2.0 * M_PI) / 3.0) - a2 / 3.0;
    roots[2] = s * std::cos((theta - 2.0 * M_PI) / 3.0) - a2 / 3.0;
    n = 3;
  } else {
    const double a = -std::copysign(std::cbrt(std::fabs(r) + std::sqrt(r * r - q * q * q)), r);
    const double b = a != 0.0 ? q / a : 0.0;
    roots[0] = a + b - a2 / 3.0;
    n = 1;
  }
  for (int k = 0; k < n; ++k)
    for (int it = 0; it < 3; ++it) {
      const double z = roots[k];
      const double f = ((z + a2) * z + a1) * z + a0, df = (3.0 * z + 2.0 * a2) * z + a1;
      if (df != 0.0) roots[k] = z - f / df;
    }
  std::sort(roots, roots + n);
  return n;
}

class CubicTestFluid : public FlashOwner {
 public:
  explicit CubicTestFluid(CubicEos& e)
      : eos(e), n(e.nc), s(n), lnPhi(n), dLnPhi(static_cast<std::size_t>(n) * n), cols(n) {}

  bool computeEosCoefficients(double P, double T) override { return eos.computeCoefficients(P, T); }
  FlashBase* getFlash() override { return flash; }

  int phaseFugacity(const ADScalar* x, const ADScalar& P, const ADScalar&, int phase, ADScalar* f,
                    const int* indexMap) override {
    ++calls;
    double A = 0.0, B = 0.0;
    for (int i = 0; i < n; ++i) {
      double si = 0.0;
      for (int j = 0; j < n; ++j) si += x[j].val * eos.coefAij[static_cast<std::size_t>(i) * n + j].val;
      s[i] = si;
      A += x[i].val * si;
      B += x[i].val * eos.coefB[i].val;
    }
    const double u = eos.deltaSum, w = -eos.deltaProductNeg, d1 = eos.delta1, d2 = eos.delta2, dd = eos.deltaDiff;
    const double a2 = (u - 1.0) * B - 1.0, a1 = A + w * B * B - u * B * (B + 1.0), a0 = -(A * B + w * B * B * (B + 1.0));
    double roots[3];
    const int nr = cubicRoots(a2, a1, a0, roots);
    const double Z = phase == gasPhaseIndex ? roots[nr - 1] : roots[0];
    if (!(Z > B)) return -1;
    const double L = std::log((Z + d1 * B) / (Z + d2 * B));
    const double fZ = (3.0 * Z + 2.0 * a2) * Z + a1, fA = Z - B;
    const double fB = (u - 1.0) * Z * Z + (2.0 * w * B - u * (2.0 * B + 1.0)) * Z - (A + w * (3.0 * B * B + 2.0 * B));
    for (int i = 0; i < n; ++i) {
      const double bi = eos.coefB[i].val, gi = 2.0 * s[i] - A * bi / B;
      lnPhi[i] = bi / B * (Z - 1.0) - std::log(Z - B) - gi * L / (B * dd);
      f[i] = x[i].val * std::exp(lnPhi[i]) * P.val;
    }
    bool derivatives = indexMap != nullptr;
    for (int j = 0; j < n && !derivatives; ++j) derivatives = !x[j].derivs.empty();
    if (!derivatives) return 0;
    for (int j = 0; j < n; ++j) {
      const double dA = 2.0 * s[j], dB = eos.coefB[j].val;
      const double dZ = -(fA * dA + fB * dB) / fZ;
      const double dL = (dZ + d1 * dB) / (Z + d1 * B) - (dZ + d2 * dB) / (Z + d2 * B);
      for (int i = 0; i < n; ++i) {
        const double bi = eos.coefB[i].val, gi = 2.0 * s[i] - A * bi / B;
        const double dg = 2.0 * eos.coefAij[static_cast<std::size_t>(i) * n + j].val - dA * bi / B + A * bi * dB / (B * B);
        const double t1 = bi * dZ / B - bi * (Z - 1.0) * dB / (B * B);
        const double t2 = -(dZ - dB) / (Z - B);
        const double t3 = -(dg * L + gi * dL) / (B * dd) + gi * L * dB / (B * B * dd);
        dLnPhi[static_cast<std::size_t>(i) * n + j] = t1 + t2 + t3;
      }
    }
    for (int i = 0; i < n; ++i) {
      const double phiP = std::exp(lnPhi[i]) * P.val;
      double* row = &dLnPhi[static_cast<std::size_t>(i) * n];
      for (int j = 0; j < n; ++j) row[j] = f[i].val * row[j] + (i == j ? phiP : 0.0);
      if (indexMap) {
        for (int j = 0; j < n; ++j) cols[j] = indexMap[2 + j];
        f[i].derivs.fromSparseRow(cols.data(), row, static_cast<std::size_t>(n));
      } else {
        f[i].derivs.clear();
        for (int j = 0; j < n; ++j) f[i].derivs.addScaled(row[j], x[j].derivs);
      }
    }
    return 0;
  }

  CubicEos& eos;
  FlashBase* flash = nullptr;
  long calls = 0;

 private:
  int n;
  std::vector<double> s, lnPhi, dLnPhi;
  std::vector<int64_t> cols;
};

// A working record as the equation-of-state fluids build it: library, then
// the type and its constants (no deck overlay).
inline CubicEos libraryEos(const std::vector<std::string>& names, int eosType = 2) {
  CubicEos e(static_cast<int>(names.size()));
  e.eosType = eosType;
  e.lookupComponentLibrary(names);
  e.componentNames = names;
  e.setEosConstants();
  return e;
}
