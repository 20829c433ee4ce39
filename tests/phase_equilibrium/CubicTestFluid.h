#pragma once
// The flash owner of the flash tests and the benchmark: the fugacities of
// the production CompositionalProperties on a CubicEos, through the flash's
// index maps. cubicRoots, a sorted Newton-polished root finder, serves the
// independent references of the tests.
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/ADVector.h"
#include "fluid/CompositionalProperties.h"
#include "model/PhaseIndexes.h"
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
      : eos(e), properties(&e), columns(static_cast<std::size_t>(e.nc) + 2, -1) {}

  bool computeEosCoefficients(double P, double T) override { return eos.computeCoefficients(P, T); }
  FlashBase* getFlash() override { return flash; }

  int phaseFugacity(const ADScalar* x, const ADScalar& P, const ADScalar& T, int phase, ADScalar* f,
                    const int* indexMap) override {
    ++calls;
    if (!indexMap) return properties.fugacity(x, &P, &T, phase, f, nullptr);
    std::copy(indexMap, indexMap + columns.size(), columns.begin());
    return properties.fugacity(x, &P, &T, phase, f, &columns);
  }

  CubicEos& eos;
  FlashBase* flash = nullptr;
  long calls = 0;
  CompositionalProperties properties;

 private:
  std::vector<int> columns;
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
