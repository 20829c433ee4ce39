#include "fluid/PhaseSaturations.h"

#include "core/Logger.h"
#include "model/PropertyLayout.h"

namespace {

// Saturations of k present phases and their partial derivatives with respect
// to the fractions (dNu[i][j] = d sat_i / d nu_j) and densities (dRho) of the
// present phases, in list order. Returns false for a count other than 1 to 3.
struct SaturationValues {
  int k = 0;
  double sat[3] = {0, 0, 0};
  double dNu[3][3] = {};
  double dRho[3][3] = {};
};

bool saturationValues(const double* nu, const double* rho, int k, SaturationValues& out) {
  out.k = k;
  if (k < 1 || k > 3) {
    logMsg(1) << "PROBLEM in saturation computation!!!\n";
    return false;
  }
  if (k == 1) {
    out.sat[0] = 1.0;
    return true;
  }
  double N[3], D, dN[3][6] = {}, dD[6] = {};  // columns: nu_0..nu_2, rho_0..rho_2
  if (k == 2) {
    // 1 - nu_a stands for nu_b in the denominator
    N[0] = nu[0] * rho[1];
    N[1] = nu[1] * rho[0];
    D = rho[0] - nu[0] * rho[0] + nu[0] * rho[1];
    dN[0][0] = rho[1];
    dN[0][4] = nu[0];
    dN[1][1] = rho[0];
    dN[1][3] = nu[1];
    dD[0] = rho[1] - rho[0];
    dD[3] = 1.0 - nu[0];
    dD[4] = nu[0];
  } else {
    for (int i = 0; i < 3; ++i) {
      const int j = (i + 1) % 3, l = (i + 2) % 3;
      N[i] = nu[i] * rho[j] * rho[l];
      dN[i][i] = rho[j] * rho[l];
      dN[i][3 + j] = nu[i] * rho[l];
      dN[i][3 + l] = nu[i] * rho[j];
    }
    D = N[2] + N[1] + N[0];
    for (int c = 0; c < 6; ++c) dD[c] = dN[0][c] + dN[1][c] + dN[2][c];
  }
  for (int i = 0; i < k; ++i) {
    out.sat[i] = N[i] / D;
    for (int j = 0; j < k; ++j) {
      out.dNu[i][j] = (dN[i][j] - out.sat[i] * dD[j]) / D;
      out.dRho[i][j] = (dN[i][3 + j] - out.sat[i] * dD[3 + j]) / D;
    }
  }
  return true;
}

}  // namespace

// Values in the numerator form; derivatives from the partials above, added two
// lists at a time so that every merge stays on the short inline path.
bool computeSaturationsAD(const ADScalar* nu, const ADScalar* rho, ADScalar* sat, const std::vector<int>& present) {
  const int np = propertyLayout().np;
  for (int p = 0; p < np; ++p) sat[p].val = 0.0;
  const int k = static_cast<int>(present.size());
  double n[3] = {0, 0, 0}, r[3] = {0, 0, 0};
  for (int i = 0; i < k && i < 3; ++i) {
    n[i] = nu[present[i]].val;
    r[i] = rho[present[i]].val;
  }
  SaturationValues v;
  if (!saturationValues(n, r, k, v)) return false;
  if (k == 1) {
    sat[present[0]] = 1.0;
    return true;
  }
  for (int i = 0; i < k; ++i) {
    ADScalar& s = sat[present[i]];
    const int a = present[0], b = present[1];
    s = nu[a].expr(v.dNu[i][0]) + nu[b].expr(v.dNu[i][1]);
    s += rho[a].expr(v.dRho[i][0]) + rho[b].expr(v.dRho[i][1]);
    if (k == 3) {
      const int c = present[2];
      s += nu[c].expr(v.dNu[i][2]) + rho[c].expr(v.dRho[i][2]);
    }
    s.val = v.sat[i];
  }
  return true;
}

bool computeSaturations(const std::vector<double>& nu, const std::vector<double>& rho, std::vector<double>& sat,
                        const std::vector<int>& present) {
  for (double& s : sat) s = 0.0;
  const int k = static_cast<int>(present.size());
  double n[3] = {0, 0, 0}, r[3] = {0, 0, 0};
  for (int i = 0; i < k && i < 3; ++i) {
    n[i] = nu[present[i]];
    r[i] = rho[present[i]];
  }
  SaturationValues v;
  if (!saturationValues(n, r, k, v)) return false;
  for (int i = 0; i < k; ++i) sat[present[i]] = v.sat[i];
  return true;
}
