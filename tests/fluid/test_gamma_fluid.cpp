// Gamma fluid (n-butane, methane, n-decane on Peng-Robinson): the gamma
// flash against the full two-phase flash on a set of tie-lines, its
// failure paths, the K-value reset threshold, the rejected split and the
// single-phase properties, and the factory's copy for wells.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "compositional_fixture.h"
#include "fluid/GammaFluid.h"
#include "phase_equilibrium/CubicEos.h"
#include "phase_equilibrium/FlashBase.h"

using namespace fluidtest;

namespace {

constexpr int kGammaFlashModel = 8;
constexpr double kT = 350.0;

// The components in the order the gamma formulation gives them (smallest
// acentric factor last but one, largest last): the gamma coordinate is the
// n-butane fraction.
void installGamma() {
  installCompositional(kGammaFlashModel, 2);
  getGlobalData().fluid.componentNames = {"NC4", "C1", "C10"};
  getGlobalData().fluid.eosTolerance = 1e-10;
}

// The full flash's split of z at P: gas composition, oil composition, K.
struct Split {
  std::vector<double> y, x, K;
  double nu = 0.0;
};
bool fullSplit(GammaFluid& fluid, double P, const std::vector<double>& z, Split& s) {
  std::vector<double> fractions(2), compositions(6);
  s.K.assign(3, 0.0);
  fluid.wilsonKValues(P, kT, s.K.data());
  int status = 2;
  double stored = 0.0, work = 0.0;
  const std::vector<ADScalar> feed(z.begin(), z.end());
  if (fluid.getFlash()->flash(P, kT, feed.data(), 1e-10, 1e-12, fractions, compositions, status, stored, s.K.data(),
                              work, 1) != 0)
    return false;
  s.y.assign(compositions.begin(), compositions.begin() + 3);
  s.x.assign(compositions.begin() + 3, compositions.end());
  s.nu = fractions[0];
  return s.nu > 0.0 && s.nu < 1.0;
}

// Tie-lines of several feeds and pressures: the gamma flash started from
// Wilson's K-values at the tie-line's gamma point finds the full flash's
// phase compositions and K-values.
TEST(GammaFluid, GammaFlashFindsTheTieLinesOfTheFullFlash) {
  installGamma();
  GammaFluid fluid;
  struct Case {
    double P;
    std::vector<double> z;
  };
  const Case cases[] = {{60.0, {0.2, 0.5, 0.3}}, {100.0, {0.15, 0.6, 0.25}}, {150.0, {0.1, 0.7, 0.2}},
                        {40.0, {0.3, 0.3, 0.4}}};
  for (const Case& c : cases) {
    SCOPED_TRACE("P = " + std::to_string(c.P));
    Split s;
    ASSERT_TRUE(fullSplit(fluid, c.P, c.z, s));
    const double gamma = 0.8 * s.x[0] + 0.2 * s.y[0];
    std::vector<double> K(3), x(3), y(3);
    fluid.wilsonKValues(c.P, kT, K.data());
    int iterations = 0;
    ASSERT_EQ(fluid.GammaFlash(c.P, kT, &gamma, K.data(), x.data(), y.data(), iterations), 0);
    EXPECT_GT(iterations, 0);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(x[i], s.x[i], 1e-6) << "component " << i;
      EXPECT_NEAR(y[i], s.y[i], 1e-6) << "component " << i;
      EXPECT_NEAR(K[i] / s.K[i], 1.0, 1e-5) << "component " << i;
    }
  }
}

// The tie-line's derivatives right after its flash take the system the
// flash converged on; after a flash elsewhere they assemble their own. Both
// roads give the same numbers, and d/dP and d/dgamma match differences of
// the flash.
TEST(GammaFluid, TieLineDerivativesWithAndWithoutTheFlashSystemAgree) {
  installGamma();
  GammaFluid fluid;
  const double P = 100.0, gamma = 0.14;
  const auto flash = [&](double p, double g, std::vector<double>& x, std::vector<double>& y) {
    std::vector<double> K(3);
    fluid.wilsonKValues(p, kT, K.data());
    x.assign(3, 0.0);
    y.assign(3, 0.0);
    int iterations = 0;
    return fluid.GammaFlash(p, kT, &g, K.data(), x.data(), y.data(), iterations);
  };
  std::vector<double> x, y, held, own, xp, yp, xg, yg;
  ASSERT_EQ(flash(P, gamma, x, y), 0);
  ASSERT_TRUE(fluid.gammaFlashDerivatives(P, kT, &gamma, x.data(), y.data(), held));
  ASSERT_EQ(flash(60.0, 0.3, xp, yp), 0);
  ASSERT_TRUE(fluid.gammaFlashDerivatives(P, kT, &gamma, x.data(), y.data(), own));
  EXPECT_EQ(held, own);
  const double dP = 1e-3, dg = 1e-5;
  ASSERT_EQ(flash(P + dP, gamma, xp, yp), 0);
  ASSERT_EQ(flash(P, gamma + dg, xg, yg), 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(held[i], (xp[i] - x[i]) / dP, 1e-4) << "d oil " << i << " / dP";
    EXPECT_NEAR(held[3 + i], (yp[i] - y[i]) / dP, 1e-4) << "d gas " << i << " / dP";
    EXPECT_NEAR(held[6 + i], (xg[i] - x[i]) / dg, 1e-3) << "d oil " << i << " / dgamma";
    EXPECT_NEAR(held[9 + i], (yg[i] - y[i]) / dg, 1e-3) << "d gas " << i << " / dgamma";
  }
}

// A flash started from a tie-line already within the tolerance (a cell's
// last one, a little off) returns at once unless refined; refined, it lands
// on the exact tie-line whatever the start, so a cell's tie-line does not
// carry its history.
TEST(GammaFluid, RefinedFlashFromANearTieLineLandsOnTheExactOne) {
  installGamma();
  const double P = 100.0, gamma = 0.14;
  GammaFluid exact;
  std::vector<double> K(3), x(3), y(3);
  exact.wilsonKValues(P, kT, K.data());
  int iterations = 0;
  ASSERT_EQ(exact.GammaFlash(P, kT, &gamma, K.data(), x.data(), y.data(), iterations), 0);
  getGlobalData().fluid.eosTolerance = 1e-6;
  GammaFluid fluid;
  const auto error = [&](double offset, bool refine) {
    std::vector<double> start = K, xs(3), ys(3);
    start[0] *= 1.0 + offset;
    start[2] *= 1.0 - offset;
    int n = 0;
    EXPECT_EQ(fluid.GammaFlash(P, kT, &gamma, start.data(), xs.data(), ys.data(), n, refine), 0);
    double largest = 0.0;
    for (int i = 0; i < 3; ++i) largest = std::max({largest, std::fabs(xs[i] - x[i]), std::fabs(ys[i] - y[i])});
    return largest;
  };
  for (double offset : {2e-7, -5e-7}) {
    SCOPED_TRACE("offset " + std::to_string(offset));
    const double off = error(offset, false), refined = error(offset, true);
    EXPECT_GT(off, 1e-10);
    EXPECT_LT(refined, 1e-3 * off);
  }
}

// K-values within 1e-8 of 1 end the substitution at once; the Newton stage
// starting from zero compositions then fails (singular system) and the
// flash returns -1 with its outputs untouched.
TEST(GammaFluid, TrivialKValuesFailWithoutWritingTheOutputs) {
  installGamma();
  GammaFluid fluid;
  const double gamma = 0.4;
  std::vector<double> K = {1.0, 1.0 + 5e-9, 1.0}, x = {-7.0, -7.0, -7.0}, y = x;
  int iterations = 0;
  EXPECT_EQ(fluid.GammaFlash(80.0, kT, &gamma, K.data(), x.data(), y.data(), iterations), -1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(x[i], -7.0);
    EXPECT_EQ(y[i], -7.0);
  }
}

// A pressure change equal to the threshold keeps the K-values; a larger one
// takes Wilson's.
TEST(GammaFluid, KValuesResetOnlyBeyondTheThreshold) {
  installGamma();
  GammaFluid fluid;
  const double threshold = fluid.kValueResetThreshold;
  std::vector<double> K = {9.0, 9.0, 9.0}, wilson(3);
  fluid.initialKValues(100.0 + threshold, kT, 100.0, K.data(), 0);
  EXPECT_EQ(K[0], 9.0);
  fluid.initialKValues(100.0 + threshold + 1e-9, kT, 100.0, K.data(), 0);
  fluid.wilsonKValues(100.0 + threshold + 1e-9, kT, wilson.data());
  for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(K[i], wilson[i]);
  EXPECT_EQ(static_cast<Fluid&>(fluid).getEos(), nullptr);
  EXPECT_EQ(fluid.flashFromCurrentState(nullptr, 0), 0);
}

// A single-phase cell: no split (a trivial one is rejected), the stored
// pressure becomes -threshold, status 3 survives; the properties give the
// absent phase density 1, mass density 0, fraction and saturation 0 and the
// present phase the overall composition with its derivatives.
TEST(GammaFluid, RejectedSplitAndSinglePhaseProperties) {
  installGamma();
  GammaFluid fluid;
  const PropertyLayout& L = propertyLayout();
  ADVector row(static_cast<size_t>(L.total), ADScalar(0.0));
  row[L.PRES] = 250.0;
  row[L.TEMP] = kT;
  const double z[] = {0.15, 0.05, 0.8};  // heavy oil far above its bubble point
  for (int c = 0; c < 3; ++c) row[L.ZC + c] = z[c];
  CellFlashState state(-fluid.kValueResetThreshold, 3, 2);
  for (int initial : {0, 3}) {
    SCOPED_TRACE("status " + std::to_string(initial));
    int status = initial;
    double work = 0.0;
    state.storedPressure = 250.0;
    fluid.computePhaseState(row.begin, &state, 0, &status, &work);
    EXPECT_EQ(status, initial == 3 ? 3 : 1);
    EXPECT_EQ(state.storedPressure, -fluid.kValueResetThreshold);
  }
  row[L.ZC].makeIndependent(0);
  int status = 1;
  fluid.computeProperties(row.begin, &state, 0, &status);
  ASSERT_EQ(status, 1);
  EXPECT_EQ(row[L.DENSITY + 0].val, 1.0);
  EXPECT_EQ(row[L.MASS_DENSITY + 0].val, 0.0);
  EXPECT_EQ(row[L.NU + 0].val, 0.0);
  EXPECT_EQ(row[L.SAT + 0].val, 0.0);
  EXPECT_EQ(row[L.SAT + 1].val, 1.0);
  EXPECT_GT(row[L.DENSITY + 1].val, 1.0);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(row[L.xcp(1, c)].val, z[c]);
  EXPECT_EQ(row[L.xcp(1, 0)].derivative(0), 1.0);
}

// The factory builds the fluid for the gamma flash code and copies it for a
// well with the source's equation of state.
TEST(GammaFluid, FactoryBuildsAndCopiesIt) {
  installGamma();
  std::unique_ptr<Fluid> fluid = createFluid(kGammaFlashModel);
  ASSERT_EQ(fluid->classKind, Fluid::GAMMA);
  auto& gamma = static_cast<GammaFluid&>(*fluid);
  gamma.eos->pc[0] *= 1.01;
  std::unique_ptr<Fluid> copy = createFluidCopy(*fluid, 3);
  ASSERT_EQ(copy->classKind, Fluid::GAMMA);
  EXPECT_EQ(static_cast<GammaFluid&>(*copy).eos->pc[0], gamma.eos->pc[0]);
  EXPECT_EQ(static_cast<GammaFluid&>(*copy).eos->eosType, 2);
}

}  // namespace
