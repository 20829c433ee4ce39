#include "fluid/PhaseSaturations.h"

#include "core/Logger.h"
#include "simulation/PropertyLayout.h"

namespace {
double& valueOf(ADScalar& x) { return x.val; }
double& valueOf(double& x) { return x; }

// One body for plain values and AD values; D is the caller's scratch.
template <class Nu, class Rho, class Sat, class Scalar>
bool saturationsFrom(const Nu& nu, const Rho& rho, Sat& sat, int np, const std::vector<int>& present, Scalar& D) {
  for (int p = 0; p < np; ++p) valueOf(sat[p]) = 0.0;
  const size_t k = present.size();
  if (k < 1 || k > 3) {
    logMsg(1) << "PROBLEM in saturation computation!!!\n";
    return false;
  }
  const int a = present[0];
  if (k == 1) {
    sat[a] = 1.0;
    return true;
  }
  const int b = present[1];
  if (k == 2) {
    // 1 - nu_a stands for nu_b in the denominator
    D = rho[a] - nu[a] * rho[a] + nu[a] * rho[b];
    sat[a] = nu[a] * rho[b] / D;
    sat[b] = nu[b] * rho[a] / D;
    return true;
  }
  const int c = present[2];
  D = nu[c] * rho[a] * rho[b] + nu[b] * rho[a] * rho[c] + nu[a] * rho[b] * rho[c];
  sat[a] = nu[a] * rho[b] * rho[c] / D;
  sat[b] = nu[b] * rho[a] * rho[c] / D;
  sat[c] = nu[c] * rho[a] * rho[b] / D;
  return true;
}
}  // namespace

bool computeSaturationsAD(const ADScalar* nu, const ADScalar* rho, ADScalar* sat, const std::vector<int>& present) {
  static ADScalar D;  // kept so that its storage is reused
  return saturationsFrom(nu, rho, sat, propertyLayout().np, present, D);
}

bool computeSaturations(const std::vector<double>& nu, const std::vector<double>& rho, std::vector<double>& sat,
                        const std::vector<int>& present) {
  double D = 0.0;
  return saturationsFrom(nu, rho, sat, static_cast<int>(sat.size()), present, D);
}
