// Two-phase flash and stability test on classic mixtures with the
// Peng-Robinson equation of the production property model, checked against
// the independent reference of FlashReference.h. Component data are those of
// the library (critical data of methane and n-decane as in the standard
// tables of reservoir-fluid texts).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "CubicTestFluid.h"
#include "FlashReference.h"
#include "known_three_phase_split.h"
#include "core/Logger.h"
#include "core/Statistics.h"
#include "input/GlobalData.h"
#include "model/PhaseIndexes.h"
#include "phase_equilibrium/MultiphaseNewtonFlashRxn.h"
#include "phase_equilibrium/TwoPhaseFlash.h"
#include "model/PropertyLayout.h"

namespace {

// The upper edge of the two-phase region at T: stable above, unstable below.
double phaseBoundary(const CubicEos& eos, double T, const std::vector<double>& z, double unstableP, double stableP) {
  while (stableP - unstableP > 1e-3) {
    const double mid = 0.5 * (unstableP + stableP);
    if (PengRobinsonReference{eos, mid, T}.unstable(z)) unstableP = mid;
    else stableP = mid;
  }
  return 0.5 * (unstableP + stableP);
}

std::vector<double> floored(const std::vector<double>& z) {
  std::vector<double> f(z.size());
  for (std::size_t i = 0; i < z.size(); ++i) f[i] = (z[i] + 1e-6) / (1.0 + z.size() * 1e-6);
  return f;
}

struct Mixture {
  const char* name;
  std::vector<std::string> components;
  std::vector<double> z;
  double T, P;           // a two-phase condition
  double lowP, highP;    // the boundary lies between these
};

const Mixture kMixtures[] = {
    // methane / n-decane, the classic binary of the early phase-behaviour studies
    {"methane-decane", {"C1", "NC10"}, {0.5, 0.5}, 377.59, 100.0, 100.0, 400.0},
    // a six-component lean gas condensate
    {"gas-condensate", {"C1", "C2", "C3", "NC4", "C7", "C10"}, {0.70, 0.10, 0.06, 0.04, 0.05, 0.05}, 360.0, 120.0,
     120.0, 500.0},
};

// A mixture with its equation of state, fluid and the upper edge of its
// two-phase region.
struct BoundaryCase {
  explicit BoundaryCase(const Mixture& m)
      : mix(m), eos(libraryEos(m.components)), fluid(eos), nc(eos.nc),
        boundary(phaseBoundary(eos, m.T, m.z, m.lowP, m.highP)) {}
  const Mixture& mix;
  CubicEos eos;
  CubicTestFluid fluid;
  int nc;
  double boundary;
};

class FlashFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    gasPhaseIndex = 0, oilPhaseIndex = 1, waterPhaseIndex = -1;
    propertyLayout().np = 2;
  }
  void TearDown() override {
    gasPhaseIndex = oilPhaseIndex = waterPhaseIndex = -1;
    propertyLayout().np = 0;
    getGlobalData().control.fluidModel = 1;
  }
};

// The split agrees with the reference to 1e-8 in fractions and compositions,
// and the phases' fugacities agree to 1e-10; both phase-fraction paths (the
// two-phase bisection and the vertex-bounded one) give the same split.
TEST_F(FlashFixture, SplitMatchesTheReferenceOnClassicMixtures) {
  for (const Mixture& mix : kMixtures) {
    CubicEos eos = libraryEos(mix.components);
    CubicTestFluid fluid(eos);
    const int nc = eos.nc;
    const PengRobinsonReference ref{eos, mix.P, mix.T};
    double V;
    std::vector<double> xr, yr;
    ASSERT_TRUE(ref.flash(mix.z, V, xr, yr)) << mix.name;
    ASSERT_GT(V, 0.05) << mix.name;
    ASSERT_LT(V, 0.95) << mix.name;
    for (int layoutPhases : {2, 3}) {
      propertyLayout().np = layoutPhases;
      TwoPhaseFlash flash(nc, 2, &fluid, 3, &eos);
      std::vector<double> K = ref.wilson(), nu(2), x(2 * nc);
      int status = 2;
      double lastP = 0.0, iterations = 0.0;
      const int result = flash.flashEntry(mix.P, mix.T, mix.z, 1e-4, 1e-11, nu, x, status, lastP, K.data(),
                                          iterations, 1);
      ASSERT_EQ(result, 0) << mix.name;
      EXPECT_GT(iterations, 0.0);
      EXPECT_NEAR(nu[0], V, 1e-8) << mix.name;
      EXPECT_NEAR(nu[1], 1.0 - V, 1e-8) << mix.name;
      std::vector<double> y(x.begin(), x.begin() + nc), xo(x.begin() + nc, x.end());
      for (int i = 0; i < nc; ++i) {
        EXPECT_NEAR(y[i], yr[i], 1e-8) << mix.name << " " << i;
        EXPECT_NEAR(xo[i], xr[i], 1e-8) << mix.name << " " << i;
      }
      const std::vector<double> pv = ref.lnPhi(y), pl = ref.lnPhi(xo);
      for (int i = 0; i < nc; ++i)
        EXPECT_NEAR(std::log(y[i]) + pv[i], std::log(xo[i]) + pl[i], 1e-10) << mix.name << " " << i;
    }
  }
}

// The stability test finds the upper boundary of the two-phase region: two
// phases below it, one phase above, from any previous status. Close to the
// boundary the stationary point nears the trivial one and substitution
// slows down: with the default limit of 100 iterations the boundary is found
// within the first margin; with a larger limit within one bar.
TEST_F(FlashFixture, StabilityTestFindsThePhaseBoundary) {
  const double margins[] = {3.0, 10.0};  // bar, default settings, per mixture
  for (int m = 0; m < 2; ++m) {
    BoundaryCase c(kMixtures[m]);
    const Mixture& mix = c.mix;
    CubicEos& eos = c.eos;
    const int nc = c.nc;
    const double boundary = c.boundary;
    for (int limit : {100, 5000}) {
      getGlobalData().fluid.eosMaxIterations = limit;
      TwoPhaseFlash flash(nc, 2, &c.fluid, 3, &eos);
      const double margin = limit == 100 ? margins[m] : 1.0;
      for (int previous : {0, 1, 2}) {
        for (double P : {boundary - margin, boundary + margin, mix.P}) {
          std::vector<double> K(nc), nu(2, -5.0), x(2 * nc, -5.0);
          wilsonKValues(eos, P, mix.T, K.data());
          int status = previous;
          double lastP = 0.0, iterations = 0.0;
          ASSERT_EQ(flash.flashEntry(P, mix.T, mix.z, 1e-4, 1e-6, nu, x, status, lastP, K.data(), iterations, 0), 0);
          if (P < boundary) {
            EXPECT_EQ(status, 2) << mix.name << " P " << P << " boundary " << boundary << " previous " << previous;
            EXPECT_EQ(lastP, P);
          } else {
            EXPECT_NE(status, 2) << mix.name << " P " << P << " boundary " << boundary << " previous " << previous;
          }
          // A stable feed comes with a positive margin (the distance of an
          // accepted trial, or the nominal one), an unstable one without.
          EXPECT_EQ(flash.stableMargin() > 0.0, status != 2) << mix.name << " P " << P;
          EXPECT_EQ(nu[0], -5.0);  // mode 0 leaves fractions and compositions alone
        }
      }
      // Above the boundary a two-phase cell becomes liquid-like for the
      // bubble-point binary and vapour-like for the condensate (a dew point).
      std::vector<double> K(nc), nu(2), x(2 * nc);
      wilsonKValues(eos, boundary + margin, mix.T, K.data());
      int status = 2;
      double lastP = 0.0, iterations = 0.0;
      flash.flashEntry(boundary + margin, mix.T, mix.z, 1e-4, 1e-6, nu, x, status, lastP, K.data(), iterations, 0);
      EXPECT_EQ(status, m == 0 ? 1 : 0) << mix.name << " boundary " << boundary;
    }
    getGlobalData().fluid.eosMaxIterations = 100;
  }
}

// A Wilson trial whose Newton stage reaches the iteration limit leaves the
// feed's state unknown: the call says so (the cell's phase state then fails,
// a failed Newton update) instead of passing a single-phase label as a
// result. Within the default limit the same feed splits.
TEST_F(FlashFixture, StabilityTestAtItsIterationLimitIsUnresolved) {
  BoundaryCase c(kMixtures[1]);
  const double P = c.boundary - 5.0;
  for (int limit : {2, 100}) {
    getGlobalData().fluid.eosMaxIterations = limit;
    TwoPhaseFlash flash(c.nc, 2, &c.fluid, 3, &c.eos);
    std::vector<double> K(c.nc), nu(2), x(2 * c.nc);
    wilsonKValues(c.eos, P, c.mix.T, K.data());
    int status = 0;
    double lastP = 0.0, iterations = 0.0;
    ASSERT_EQ(flash.flashEntry(P, c.mix.T, c.mix.z, 1e-4, 1e-6, nu, x, status, lastP, K.data(), iterations, 0), 0);
    EXPECT_EQ(flash.lastTestUnresolved(), limit == 2) << limit;
    EXPECT_EQ(status == 2, limit == 100) << limit;
  }
  getGlobalData().fluid.eosMaxIterations = 100;
}

// A stable feed's margin grows with its relative pressure distance from the
// boundary and stays below eight times it: the distance of the accepted trial
// near the boundary, farther out the slowest contraction of trials that fall
// back to the feed (about seven times the distance, next to the
// condensate's dew point and past the binary's last stationary point).
TEST_F(FlashFixture, StableMarginFollowsTheDistanceToTheBoundary) {
  for (int m = 0; m < 2; ++m) {
    BoundaryCase c(kMixtures[m]);
    const Mixture& mix = c.mix;
    TwoPhaseFlash flash(c.nc, 2, &c.fluid, 3, &c.eos);
    double last = 0.0;
    for (double f = 1.005; f < 3.0; f *= 1.05) {
      const double P = c.boundary * f, distance = (P - c.boundary) / P;
      std::vector<double> K(c.nc), nu(2), x(2 * c.nc);
      wilsonKValues(c.eos, P, mix.T, K.data());
      int status = m == 0 ? 1 : 0;
      double lastP = 0.0, iterations = 0.0;
      ASSERT_EQ(flash.flashEntry(P, mix.T, mix.z, 1e-4, 1e-6, nu, x, status, lastP, K.data(), iterations, 0), 0);
      ASSERT_NE(status, 2) << mix.name << " P " << P;
      EXPECT_GT(flash.stableMargin(), last) << mix.name << " P " << P;
      EXPECT_LT(flash.stableMargin(), 8.0 * distance) << mix.name << " P " << P;
      last = flash.stableMargin();
    }
  }
}

// The engine on the methane/n-decane split of the first mixture, from
// Wilson K-values or from the K-values left by the last run.
struct BinaryEngine {
  const Mixture& mix = kMixtures[0];
  CubicEos eos = libraryEos(mix.components);
  CubicTestFluid fluid{eos};
  MultiphaseNewtonFlash engine{2, 2};
  const int list[2] = {1, 0};
  std::vector<double> K = std::vector<double>(2), nu = std::vector<double>(2), x = std::vector<double>(4),
                      z = floored(mix.z);
  int ssi = 0, newton = 0;
  BinaryEngine() { engine.ownerFluid = &fluid; }
  int run(double newtonTol, bool updateK, int limit, bool fromWilson) {
    if (fromWilson) wilsonKValues(eos, mix.P, mix.T, K.data());
    return engine.flash(2, mix.P, mix.T, z, list, K, x, nu, ssi, newton, true, 1e-4, newtonTol, updateK, limit);
  }
};

// From the K-values a stability test returns, the split converges, and a
// second split from the converged K-values needs no iteration at all.
TEST_F(FlashFixture, ConvergedKValuesNeedNoFurtherIteration) {
  BinaryEngine b;
  ASSERT_EQ(b.run(1e-10, true, 100, true), 0);
  EXPECT_GT(b.ssi, 0);
  EXPECT_GT(b.newton, 0);
  ASSERT_EQ(b.run(1e-4, true, 100, false), 0);
  EXPECT_EQ(b.ssi, 0);
  EXPECT_EQ(b.newton, 0);
  // Substitution that reaches its limit fails the flash with -2 (the
  // vertex-bounded split, whose bisection has its own limit, so that the
  // substitution limit alone decides). The two-phase bisection runs three
  // times the limit: one substitution is too few for it, and the split fails.
  propertyLayout().np = 3;
  EXPECT_EQ(b.run(1e-10, false, 2, true), -2);
  EXPECT_EQ(b.ssi, 2);
  propertyLayout().np = 2;
  EXPECT_EQ(b.run(1e-10, false, 1, true), -2);
  EXPECT_EQ(b.ssi, 0);
}

// The split reports 0.7 per substitution and 1 per Newton iteration.
TEST_F(FlashFixture, SplitIterationCountWeighsSubstitution) {
  BinaryEngine b;
  ASSERT_EQ(b.run(1e-6, false, 100, true), 0);
  TwoPhaseFlash flash(2, 2, &b.fluid, 3, &b.eos);
  std::vector<double> K(2), nu(2), x(4);
  wilsonKValues(b.eos, b.mix.P, b.mix.T, K.data());
  int status = 2;
  double lastP = 0.0, iterations = 0.0;
  ASSERT_EQ(flash.flashEntry(b.mix.P, b.mix.T, b.mix.z, 1e-4, 1e-6, nu, x, status, lastP, K.data(), iterations, 1), 0);
  EXPECT_DOUBLE_EQ(iterations, 0.7 * b.ssi + b.newton);
  EXPECT_GT(b.ssi, 0);
}

// The engine's Newton alone on methane / n-decane at 100 bar and 377.59 K.
struct BinaryNewton {
  CubicEos eos = libraryEos({"C1", "NC10"});
  CubicTestFluid fluid{eos};
  MultiphaseNewtonFlash engine{2, 2};
  const int list[2] = {1, 0};
  BinaryNewton() {
    engine.ownerFluid = &fluid;
    eos.computeCoefficients(100.0, 377.59);
  }
};

// A Newton that reaches its limit says so at level 2 and returns 1 without
// copying its iterate back.
TEST_F(FlashFixture, NewtonAtItsLimitReportsNonConvergence) {
  BinaryNewton b;
  MultiphaseNewtonFlash& engine = b.engine;
  const int* list = b.list;
  double x[4] = {0.9, 0.1, 0.3, 0.7}, nu[2] = {0.3, 0.7}, z[2] = {0.5, 0.5};
  int count = 0;
  Logger& log = getLogger();
  const int console = log.consoleLevel;
  log.consoleLevel = 2;
  testing::internal::CaptureStdout();
  EXPECT_EQ(engine.newton(2, 100.0, 377.59, z, list, 1e-12, 1, x, nu, count), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  log.consoleLevel = console;
  EXPECT_NE(out.find("ERROR IN FLASH: NEWTON DID NOT CONVERGE"), std::string::npos);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(nu[0], 0.3);
}

// Three phases of a simple non-ideal solution, f_i = x_i c_i P exp(e sum x):
// at a split every phase's sum is 1, so K_i = c_ref,i / c_k,i; the factor
// couples the components, as a cubic does (the elimination does not pivot).
class IdealPhases : public FlashOwner {
 public:
  IdealPhases(int nc, std::vector<double> c) : n(nc), coefficient(std::move(c)) {}
  bool computeEosCoefficients(double, double) override { return true; }
  FlashBase* getFlash() override { return nullptr; }
  int phaseFugacity(const ADScalar* x, const ADScalar& P, const ADScalar&, int phase, ADScalar* f,
                    const int* map) override {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += x[i].val;
    const double factor = std::exp(0.1 * sum);
    for (int i = 0; i < n; ++i) {
      const double c = coefficient[static_cast<std::size_t>(phase * n + i)] * P.val * factor;
      f[i].val = c * x[i].val;
      if (!map) continue;
      for (int j = 0; j < n; ++j) {
        columns[j] = map[2 + j];
        row[j] = 0.1 * f[i].val + (i == j ? c : 0.0);
      }
      f[i].derivs.fromSparseRow(columns, row, static_cast<std::size_t>(n));
    }
    return 0;
  }
  int n;
  std::vector<double> coefficient;  // [phase][component]
  int64_t columns[8];
  double row[8];
};

TEST_F(FlashFixture, ThreePhaseNewtonFindsTheSplit) {
  gasPhaseIndex = 1, oilPhaseIndex = 2, waterPhaseIndex = 0;
  propertyLayout().np = 3;
  using namespace knownsplit;
  std::vector<double> z = feed(), c(3 * m);
  for (int i = 0; i < m; ++i) {
    c[2 * m + i] = 1.0;                 // oil
    c[1 * m + i] = xOil[i] / xGas[i];   // gas: x_gas c_gas = x_oil
    c[0 * m + i] = xOil[i] / xWater[i]; // water
  }
  IdealPhases fluid(m, c);
  MultiphaseNewtonFlash engine(m, 3);
  engine.ownerFluid = &fluid;
  // A start near the answer: compositions and fractions off by a few percent.
  std::vector<double> x(3 * m), nu = {nuWater * 1.05, nuGas * 0.95, nuOil};
  for (int i = 0; i < m; ++i) {
    x[i] = xWater[i] * (1.0 + 0.03 * i);
    x[m + i] = xGas[i] * (1.0 - 0.02 * i);
    x[2 * m + i] = xOil[i] * (1.0 + 0.01);
  }
  int count = 0;
  ASSERT_EQ(engine.newton(3, 50.0, 350.0, z.data(), list, 1e-12, 20, x.data(), nu.data(), count), 0) << count;
  EXPECT_GT(count, 0);
  EXPECT_NEAR(nu[0], nuWater, 1e-10);
  EXPECT_NEAR(nu[1], nuGas, 1e-10);
  EXPECT_NEAR(nu[2], nuOil, 1e-10);
  for (int i = 0; i < m; ++i) {
    EXPECT_NEAR(x[i], xWater[i], 1e-10);
    EXPECT_NEAR(x[m + i], xGas[i], 1e-10);
    EXPECT_NEAR(x[2 * m + i], xOil[i], 1e-10);
  }
  // The whole flash from rough K-values: substitution, then Newton.
  std::vector<double> K(2 * m), nuFlash(3), xFlash(3 * m);
  for (int i = 0; i < m; ++i) K[i] = 2.0 * xGas[i] / xOil[i], K[m + i] = 0.5 * xWater[i] / xOil[i];
  int ssi = 0, newton = 0;
  ASSERT_EQ(engine.flash(3, 50.0, 350.0, z, list, K, xFlash, nuFlash, ssi, newton, true, 1e-4, 1e-12, true, 100), 0);
  EXPECT_NEAR(nuFlash[1], nuGas, 1e-10);
  EXPECT_NEAR(K[m + 2], xWater[2] / xOil[2], 1e-8);
}

// Extra species that live only in the liquid: the species engine splits the
// two flashing components between gas and oil and keeps the third species in
// the oil; at the answer every equation of its system holds.
class SpeciesSolution : public FlashOwner {
 public:
  bool computeEosCoefficients(double, double) override { return true; }
  FlashBase* getFlash() override { return nullptr; }
  // f_i = x_i c_i P exp(0.1 (x_0 + x_1)) for the two flashing components.
  int phaseFugacity(const ADScalar* x, const ADScalar& P, const ADScalar&, int phase, ADScalar* f,
                    const int* map) override {
    const double factor = std::exp(0.1 * (x[0].val + x[1].val));
    for (int i = 0; i < 2; ++i) {
      const double c = (phase == 0 ? gas[i] : 1.0) * P.val * factor;
      f[i].val = c * x[i].val;
      if (!map) continue;
      int64_t columns[2] = {map[2], map[3]};
      double row[2] = {0.1 * f[i].val + (i == 0 ? c : 0.0), 0.1 * f[i].val + (i == 1 ? c : 0.0)};
      f[i].derivs.fromSparseRow(columns, row, 2);
    }
    return 0;
  }
  double gas[2] = {0.25, 4.0};  // K_0 about 4, K_1 about 0.25
};

TEST_F(FlashFixture, SpeciesEngineKeepsExtraSpeciesInTheLiquid) {
  SpeciesSolution fluid;
  MultiphaseNewtonFlashRxn engine(2, 3, 2);
  engine.ownerFluid = &fluid;
  const int list[] = {1, 0};
  const std::vector<double> z = {0.5, 0.4, 0.1};
  std::vector<double> K = {4.0, 0.25}, nu(2), x(6, 0.0);
  int ssi = 0, newton = 0;
  ASSERT_EQ(engine.flash(2, 10.0, 300.0, z, list, K, x, nu, ssi, newton, true, 1e-4, 1e-12, true, 100), 0);
  EXPECT_GT(newton, 0);  // at least one update
  EXPECT_NEAR(nu[0] + nu[1], 1.0, 1e-14);
  EXPECT_LT(x[2], 1e-9);  // no extra species in the gas
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(nu[0] * x[i] + nu[1] * x[3 + i], z[i], 1e-10) << i;
  EXPECT_NEAR(x[0] + x[1] + x[2], x[3] + x[4] + x[5], 1e-10);
  std::vector<ADScalar> xg = {x[0], x[1], x[2]}, xo = {x[3], x[4], x[5]}, fg(2), fo(2);
  fluid.phaseFugacity(xg.data(), 10.0, 300.0, 0, fg.data(), nullptr);
  fluid.phaseFugacity(xo.data(), 10.0, 300.0, 1, fo.data(), nullptr);
  for (int i = 0; i < 2; ++i) EXPECT_NEAR(fg[i].val / fo[i].val, 1.0, 1e-11) << i;
  EXPECT_NEAR(K[0], x[0] / x[3], 1e-14);
}

TEST_F(FlashFixture, IdenticalPhasesEndTheNewtonWithMinusOne) {
  BinaryNewton b;
  MultiphaseNewtonFlash& engine = b.engine;
  const int* list = b.list;
  double x[4] = {0.5, 0.5, 0.5005, 0.4995}, nu[2] = {0.5, 0.5}, z[2] = {0.5, 0.5};
  int count = -1;
  EXPECT_EQ(engine.newton(2, 100.0, 377.59, z, list, 1e-10, 100, x, nu, count), -1);
  EXPECT_EQ(count, 0);
  // A limit of 0 goes straight to the final test: not converged.
  double y[4] = {0.9, 0.1, 0.2, 0.8};
  EXPECT_EQ(engine.newton(2, 100.0, 377.59, z, list, 1e-10, 0, y, nu, count), 1);
}

// Edge cases of the status decision: unknown mode, trivial tests, the
// engine's phase list, the feed floor of a split.
TEST_F(FlashFixture, StatusDecisionEdgeCases) {
  CubicEos eos = libraryEos({"C1", "NC10"});
  CubicTestFluid fluid(eos);
  TwoPhaseFlash flash(2, 2, &fluid, 3, &eos);
  EXPECT_EQ(flash.phaseList, (std::vector<int>{1, 0}));
  std::vector<double> K(2), nu(2), x(4);
  int status = 2;
  double lastP = 0.0, iterations = 5.0;
  const int before = Statistics::instance().flashCount;
  EXPECT_EQ(flash.flashEntry(50.0, 500.0, {0.99, 0.01}, 1e-4, 1e-6, nu, x, status, lastP, K.data(), iterations, 3),
            -1);
  EXPECT_EQ(iterations, 0.0);
  EXPECT_EQ(Statistics::instance().flashCount, before);
  // Nearly pure methane far above its critical temperature: both tests are
  // trivial. From status 2 the label decides (vapour-like), from 0 it stays.
  wilsonKValues(eos, 50.0, 500.0, K.data());
  flash.flashEntry(50.0, 500.0, {0.99, 0.01}, 1e-4, 1e-6, nu, x, status, lastP, K.data(), iterations, 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(lastP, -50.0);
  EXPECT_EQ(Statistics::instance().flashCount, before + 1);
  status = 0;
  flash.flashEntry(50.0, 500.0, {0.99, 0.01}, 1e-4, 1e-6, nu, x, status, lastP, K.data(), iterations, 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(lastP, -50.0);

  gasPhaseIndex = 1, oilPhaseIndex = 0;
  TwoPhaseFlash swapped(2, 2, &fluid, 3, &eos);
  EXPECT_EQ(swapped.phaseList, (std::vector<int>{0, 1}));
  gasPhaseIndex = 0, oilPhaseIndex = 1;
}

// The split takes the feed as it is: its phases hold the feed's
// amount of every component to the flash tolerance, a stripped one (1e-12,
// the molar formulation's floor) included, where the stability test floors it.
TEST_F(FlashFixture, SplitReproducesTheFeed) {
  CubicEos eos = libraryEos({"C1", "C3", "NC10"});
  CubicTestFluid fluid(eos);
  TwoPhaseFlash flash(3, 2, &fluid, 3, &eos);
  for (const double trace : {1e-12, 1e-6, 0.2}) {
    const std::vector<double> z = {0.5, trace, 0.5 - trace};
    std::vector<double> K(3), nu(2), x(6);
    wilsonKValues(eos, 100.0, 377.59, K.data());
    int status = 2;
    double lastP = 0.0, iterations = 0.0;
    ASSERT_EQ(flash.flashEntry(100.0, 377.59, z, 1e-4, 1e-8, nu, x, status, lastP, K.data(), iterations, 1), 0)
        << "trace " << trace;
    ASSERT_GT(nu[0], 0.05);
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(nu[0] * x[i] + nu[1] * x[3 + i], z[static_cast<std::size_t>(i)], 1e-16 + 1e-8 * z[i])
          << "trace " << trace << " component " << i;
  }
}

// Li's label: below the pseudo-critical temperature liquid-like, at or above
// it vapour-like; a component without critical volume does not count.
TEST(SinglePhaseLabel, PseudoCriticalTemperatureRule) {
  CubicEos eos = libraryEos({"C1", "NC10"});
  const double z[] = {0.5, 0.5};
  const double tpc = (0.5 * 0.098 * 190.6 + 0.5 * 0.603 * 617.6) / (0.5 * 0.098 + 0.5 * 0.603);
  EXPECT_DOUBLE_EQ(pseudoCriticalTemperature(eos, z), tpc);
  EXPECT_EQ(labelByPseudoCriticalTemperature(eos, tpc, z), 0);
  EXPECT_EQ(labelByPseudoCriticalTemperature(eos, tpc - 1e-9, z), 1);
  eos.vc[0] = 0.0;
  EXPECT_DOUBLE_EQ(pseudoCriticalTemperature(eos, z), 617.6);
  eos.vc[1] = 0.0;
  EXPECT_EQ(labelByPseudoCriticalTemperature(eos, 300.0, z), 0);  // no pseudo-critical temperature: vapour-like
}

// The test fluid's fugacity derivatives (the Newton Jacobian) against
// central differences in each mole fraction, both roots.
TEST(CubicTestFluidCheck, FugacityDerivativesMatchFiniteDifferences) {
  gasPhaseIndex = 0;
  CubicEos eos = libraryEos({"C1", "C3", "NC10"});
  CubicTestFluid fluid(eos);
  eos.computeCoefficients(80.0, 350.0);
  const int map[] = {-1, -1, 0, 1, 2};
  for (int phase : {0, 1}) {
    std::vector<ADScalar> x = {0.3, 0.2, 0.5}, f(3);
    ASSERT_EQ(fluid.phaseFugacity(x.data(), 80.0, 350.0, phase, f.data(), map), 0);
    for (int j = 0; j < 3; ++j) {
      std::vector<ADScalar> xp = x, xm = x, fp(3), fm(3);
      xp[j].val += 1e-7, xm[j].val -= 1e-7;
      fluid.phaseFugacity(xp.data(), 80.0, 350.0, phase, fp.data(), nullptr);
      fluid.phaseFugacity(xm.data(), 80.0, 350.0, phase, fm.data(), nullptr);
      for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(f[i].derivative(j), (fp[i].val - fm[i].val) / 2e-7, 1e-5 * std::fabs(f[i].val) + 1e-7);
    }
  }
  gasPhaseIndex = -1;
}

// In MFLASH runs the engine asks the fluid's flash for a status once per
// substitution and Newton iteration.
class CountingFlash : public FlashBase {
 public:
  int flash(double, double, const ADScalar*, double, double, std::vector<double>&, std::vector<double>&, int&,
            double&, double*, double&, int) override {
    return 0;
  }
  int flashStatus(double, double, const ADScalar*, double, double, std::vector<double>&, std::vector<double>&, int&,
                  double&, double*, double&, int mode) override {
    if (mode == 99) ++calls;
    return 0;
  }
  int labelSinglePhase(double, const std::vector<double>&) override { return -1; }
  int labelSinglePhase(double, double, const std::vector<double>&) override { return -1; }
  int labelSinglePhase(double, double, const ADScalar*) override { return -1; }
  int calls = 0;
};

TEST_F(FlashFixture, MflashRunsCallTheStatusHookEveryIteration) {
  BinaryEngine b;
  CountingFlash counting;
  b.fluid.flash = &counting;
  ASSERT_EQ(b.run(1e-10, false, 100, true), 0);
  EXPECT_EQ(counting.calls, 0);
  getGlobalData().control.fluidModel = 6;
  ASSERT_EQ(b.run(1e-10, false, 100, true), 0);
  EXPECT_EQ(counting.calls, b.ssi + 1 + b.newton + 1);  // the converged iteration of each stage calls too
}

}  // namespace
