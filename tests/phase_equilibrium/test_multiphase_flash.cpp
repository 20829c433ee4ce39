// The equation-of-state multiphase flash (GHC and M flashes below mode 99)
// on a water / methane / n-decane mixture with the production property
// model, checked against the independent Peng-Robinson reference: at three
// states of one, two and three phases the result balances the feed, its
// phases have equal fugacities in the reference, and no trial phase (Wilson
// vapour and liquid, each component nearly pure) lowers the Gibbs energy of
// any of its phases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "CubicTestFluid.h"
#include "FlashReference.h"
#include "core/Statistics.h"
#include "input/GlobalData.h"
#include "model/PhaseIndexes.h"
#include "phase_equilibrium/GhcFlash.h"
#include "phase_equilibrium/MFlash.h"
#include "model/PropertyLayout.h"

namespace {

// The least tangent-plane distance from composition x over the stationary
// points reached from the trials; negative means x is unstable.
double leastTangentPlaneDistance(const PengRobinsonReference& ref, const std::vector<double>& x) {
  const int n = ref.eos.nc;
  const std::vector<double> lx = ref.lnPhi(x), K = ref.wilson();
  std::vector<std::vector<double>> trials;
  std::vector<double> t(n);
  for (int i = 0; i < n; ++i) t[i] = x[i] * K[i];
  trials.push_back(t);
  for (int i = 0; i < n; ++i) t[i] = x[i] / K[i];
  trials.push_back(t);
  for (int c = 0; c < n; ++c) {
    for (int i = 0; i < n; ++i) t[i] = i == c ? 0.98 : 0.02 / (n - 1);
    trials.push_back(t);
  }
  double least = 1e300;
  for (std::vector<double> W : trials) {
    std::vector<double> y(n);
    for (int it = 0; it < 20000; ++it) {
      double s = 0.0;
      for (double w : W) s += w;
      for (int i = 0; i < n; ++i) y[i] = W[i] / s;
      const std::vector<double> ly = ref.lnPhi(y);
      double change = 0.0;
      for (int i = 0; i < n; ++i) {
        const double w = std::exp(std::log(x[i]) + lx[i] - ly[i]);
        change = std::max(change, std::fabs(std::log(w / W[i])));
        W[i] = w;
      }
      if (change < 1e-12) break;
    }
    double s = 0.0, distance = 0.0;
    for (int i = 0; i < n; ++i) s += W[i];
    for (int i = 0; i < n; ++i) distance += std::pow(W[i] / s - x[i], 2);
    if (distance > 1e-8) least = std::min(least, 1.0 - s);
  }
  return least;
}

class MultiphaseFlashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    waterPhaseIndex = 0, gasPhaseIndex = 1, oilPhaseIndex = 2;
    propertyLayout().np = 3;
    propertyLayout().nc = 3;
  }
  void TearDown() override {
    gasPhaseIndex = oilPhaseIndex = waterPhaseIndex = -1;
    propertyLayout().np = propertyLayout().nc = 0;
  }
};

struct State {
  const char* name;
  double P, T;
  std::vector<double> z;  // H2O, C1, NC10
  int status;             // expected: bit mask of water 1, gas 2, oil 4, minus one
};

const State kStates[] = {
    {"water, gas and oil", 50.0, 350.0, {0.5, 0.3, 0.2}, 6},
    {"water and gas", 50.0, 350.0, {0.5, 0.499, 0.001}, 2},
    {"water and oil", 200.0, 320.0, {0.98, 0.01, 0.01}, 4},
};

// The result balances the feed, its phases have equal fugacities in the
// reference and none of them is unstable; the aqueous phase is water-rich.
void expectEquilibrium(const CubicEos& eos, const State& s, const std::vector<double>& nu,
                       const std::vector<double>& x) {
  const PengRobinsonReference ref{eos, s.P, s.T};
  std::vector<double> feed(3);
  for (int i = 0; i < 3; ++i) feed[i] = flooredFraction(s.z[i], 3);
  for (int i = 0; i < 3; ++i) {
    double balance = 0.0;
    for (int p = 0; p < 3; ++p) balance += nu[p] * x[3 * p + i];
    EXPECT_NEAR(balance, feed[i], 1e-10);
  }
  std::vector<std::vector<double>> lnF;
  for (int p = 0; p < 3; ++p) {
    if (!(nu[p] > 0.0)) continue;
    EXPECT_LT(nu[p], 1.0 + 1e-12);
    const std::vector<double> xp(x.begin() + 3 * p, x.begin() + 3 * p + 3);
    const std::vector<double> phi = ref.lnPhi(xp);
    std::vector<double> f(3);
    for (int i = 0; i < 3; ++i) f[i] = std::log(xp[i]) + phi[i];
    lnF.push_back(f);
    EXPECT_GT(leastTangentPlaneDistance(ref, xp), -1e-7) << "phase " << p;
  }
  for (std::size_t k = 1; k < lnF.size(); ++k)
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(lnF[k][i], lnF[0][i], 1e-7);
  // The aqueous phase, where present, is the water-rich one.
  if (nu[0] > 0.0) {
    EXPECT_GT(x[0], 0.5);
  }
}

TEST_F(MultiphaseFlashTest, ResultIsBalancedEquilibriumAndStableAgainstTheReference) {
  CubicEos eos = libraryEos({"H2O", "C1", "NC10"});
  CubicTestFluid fluid(eos);
  GhcFlash flash(3, 3, &fluid, &eos);
  fluid.flash = &flash;
  for (const State& s : kStates) {
    SCOPED_TRACE(s.name);
    ADVector z(3, ADScalar(0.0));
    for (int i = 0; i < 3; ++i) z[static_cast<std::size_t>(i)] = s.z[static_cast<std::size_t>(i)];
    std::vector<double> nu(3, 0.0), x(9, 0.0);
    int status = -999;
    double stability = 0.0, iterations = 0.0;
    ASSERT_EQ(flash.flash(s.P, s.T, z.begin, 1e-8, 1e-13, nu, x, status, stability, nullptr, iterations, 0), 0);
    EXPECT_EQ(status, s.status);
    expectEquilibrium(eos, s, nu, x);
  }
}

// A flash started from the previous state's answer (as the cells' phase-state
// tests are) agrees with a flash from nothing along a path where phases
// appear and vanish, both at equilibrium in the reference. Pins the warm
// start accepting an unstable phase set, and the engine splitting a
// listed phase beyond the first slots on compositions left from an earlier
// split (one flash object serves the whole path).
TEST_F(MultiphaseFlashTest, WarmStartsAgreeWithColdFlashesAlongAPath) {
  CubicEos eos = libraryEos({"H2O", "C1", "NC10"});
  CubicTestFluid fluid(eos);
  GhcFlash warm(3, 3, &fluid, &eos);
  fluid.flash = &warm;
  const State path[] = {
      {"water and oil", 200.0, 320.0, {0.98, 0.01, 0.01}, 4},
      {"water and oil, lower pressure", 190.0, 321.0, {0.98, 0.01, 0.01}, 4},
      {"gas appears", 50.0, 350.0, {0.5, 0.3, 0.2}, 6},
      {"three phases held", 52.0, 350.5, {0.5, 0.3, 0.2}, 6},
      {"oil vanishes", 50.0, 350.0, {0.5, 0.499, 0.001}, 2},
      {"water and gas held", 49.0, 350.0, {0.5, 0.4995, 0.0005}, 2},
      {"a little oil appears", 49.0, 350.0, {0.5, 0.498, 0.002}, 6},
      {"gas alone", 50.0, 350.0, {0.001, 0.998, 0.001}, 1},
      {"gas alone held", 51.0, 350.0, {0.001, 0.998, 0.001}, 1},
      {"oil appears, gas vanishes", 200.0, 320.0, {0.98, 0.01, 0.01}, 4},
  };
  std::vector<double> nu(3, 0.0), x(9, 0.0);
  bool heldOnce = false;
  for (const State& s : path) {
    SCOPED_TRACE(s.name);
    ADVector z(3, ADScalar(0.0));
    for (int i = 0; i < 3; ++i) z[static_cast<std::size_t>(i)] = s.z[static_cast<std::size_t>(i)];
    GhcFlash cold(3, 3, &fluid, &eos);
    std::vector<double> coldNu(3, 0.0), coldX(9, 0.0);
    int coldStatus = -999, status = -999;
    double stability = 0.0, iterations = 0.0;
    const long c0 = fluid.calls;
    ASSERT_EQ(cold.flash(s.P, s.T, z.begin, 1e-8, 1e-13, coldNu, coldX, coldStatus, stability, nullptr, iterations, 0), 0);
    const long c1 = fluid.calls;
    const int before = std::count_if(nu.begin(), nu.end(), [](double v) { return v > 0.0; });
    ASSERT_EQ(warm.flash(s.P, s.T, z.begin, 1e-8, 1e-13, nu, x, status, stability, nullptr, iterations, 0), 0);
    const long coldCalls = c1 - c0, warmCalls = fluid.calls - c1;
    EXPECT_EQ(coldStatus, s.status);
    EXPECT_EQ(status, coldStatus);
    expectEquilibrium(eos, s, nu, x);
    for (int p = 0; p < 3; ++p) EXPECT_NEAR(nu[p], coldNu[p], 1e-8) << "phase " << p;
    for (int e = 0; e < 9; ++e) {
      if (coldNu[e / 3] > 0.0) {
        EXPECT_NEAR(x[e], coldX[e], 1e-8) << "entry " << e;
      }
    }
    // The same phase set from the previous answer costs no more fugacity
    // evaluations than a flash from nothing.
    if (std::count_if(nu.begin(), nu.end(), [](double v) { return v > 0.0; }) == before) {
      heldOnce = true;
      EXPECT_LE(warmCalls, coldCalls) << "fugacity evaluations";
    }
  }
  EXPECT_TRUE(heldOnce);
}

// The M flash is the same flash; from mode 99 on both only turn known
// fractions into a status (the tables' and the engine hook's calls).
TEST_F(MultiphaseFlashTest, MFlashSplitsAsGhcAndTableModeKeepsFractions) {
  CubicEos eos = libraryEos({"H2O", "C1", "NC10"});
  CubicTestFluid fluid(eos);
  MFlash flash(3, 3, &fluid, &eos);
  ADVector z(3, ADScalar(0.0));
  for (int i = 0; i < 3; ++i) z[static_cast<std::size_t>(i)] = kStates[0].z[static_cast<std::size_t>(i)];
  std::vector<double> nu(3, 0.0), x(9, 0.0);
  int status = -1;
  double stability = 0.0, iterations = 0.0;
  ASSERT_EQ(flash.flash(50.0, 350.0, z.begin, 1e-8, 1e-12, nu, x, status, stability, nullptr, iterations, 1), 0);
  EXPECT_EQ(status, 6);
  std::vector<double> table = {0.3, 5e-13, 0.7};
  ASSERT_EQ(flash.flash(50.0, 350.0, z.begin, 1e-8, 1e-12, table, x, status, stability, nullptr, iterations, 99), 0);
  EXPECT_EQ(status, 4);
  EXPECT_DOUBLE_EQ(table[1], 0.0);
}

}  // namespace
