/*
 * Computes a mixture's pseudo-critical temperature, the mean of the component critical
 * temperatures weighted by z_i vc_i, and labels a state below it liquid-like; plain and ADScalar
 * compositions share one template that reads values only.
 */
#include "phase_equilibrium/FlashBase.h"

#include <type_traits>

#include "phase_equilibrium/CubicEos.h"

namespace {
template <class Value>
double zValue(const Value& v) {
  if constexpr (std::is_same_v<Value, ADScalar>) {
    return v.val;
  } else {
    return v;
  }
}

template <class Value>
double pseudoCritical(const CubicEos& eos, const Value* z) {
  // For z = (0.5, 0.5), vc = (0.1, 0.3), tc = (200, 400) the weights are 0.05 and 0.15, giving 70
  // / 0.2 = 350.
  double weighted = 0.0, weight = 0.0;
  for (int i = 0; i < eos.nc; ++i) {
    const double w = zValue(z[i]) * eos.vc[i];
    weighted += w * eos.tc[i];
    weight += w;
  }
  return weight > 0.0 ? weighted / weight : 0.0;
}
}  // namespace

double pseudoCriticalTemperature(const CubicEos& eos, const double* z) { return pseudoCritical(eos, z); }
double pseudoCriticalTemperature(const CubicEos& eos, const ADScalar* z) { return pseudoCritical(eos, z); }

// Without a pseudo-critical temperature (no z_i vc_i > 0) the mixture counts
// as vapour-like: T >= 0 always holds.
int labelByPseudoCriticalTemperature(const CubicEos& eos, double temperature, const double* z) {
  return temperature < pseudoCriticalTemperature(eos, z) ? 1 : 0;
}
int labelByPseudoCriticalTemperature(const CubicEos& eos, double temperature, const ADScalar* z) {
  return temperature < pseudoCriticalTemperature(eos, z) ? 1 : 0;
}

// The base entry reports success and leaves its outputs as they came.
int FlashBase::flashEntry(double, double, const std::vector<double>&, double, double, std::vector<double>&,
                          std::vector<double>&, int&, double&, double*, double&, int) {
  return 0;
}
