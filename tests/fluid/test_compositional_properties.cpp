// Equation-of-state phase properties: every AD property against central
// differences in P, T and the mole fractions, values against the independent
// Peng-Robinson reference and closed forms, the root choice and the edge
// cases of the kernels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/ADVector.h"
#include "core/ADWorkspace.h"
#include "core/Logger.h"
#include "fluid/CompositionalProperties.h"
#include "input/GlobalData.h"
#include "model/PhaseIndexes.h"
#include "phase_equilibrium/CubicEos.h"
#include "phase_equilibrium/FlashReference.h"
#include "model/PropertyLayout.h"

namespace {

constexpr int kGasPhase = 0, kOilPhase = 1;

class EosProperties : public ::testing::Test {
 protected:
  void SetUp() override {
    gasPhaseIndex = kGasPhase, oilPhaseIndex = kOilPhase, waterPhaseIndex = -1;
    getGlobalData().fluid = FluidInputData();
  }
  void TearDown() override { gasPhaseIndex = oilPhaseIndex = waterPhaseIndex = -1; }
  // A row layout of nc components (rowExtra more than the EOS knows).
  static void layoutFor(int nc, int rowExtra = 0) { computePropertyLayout(nc + rowExtra, 2, 1, 0, 0, 0, 0, 0); }
};

struct Case {
  const char* name;
  std::vector<std::string> components;
  std::vector<double> x;
  double P, T;
  int phase;
  int eosType = 2;
  bool shifted = false;       // non-zero volume shifts
  bool riedel = false;        // HVR 0 for the last component: Riedel's estimate
  bool liquidHeat = false;    // CPL1..CPL4 given
};

const Case kCases[] = {
    {"C1-NC10 gas", {"C1", "NC10"}, {0.93, 0.07}, 100.0, 377.59, kGasPhase},
    {"C1-NC10 liquid", {"C1", "NC10"}, {0.35, 0.65}, 100.0, 377.59, kOilPhase, 2, true, true},
    {"six gas, SRK", {"C1", "C2", "C3", "NC4", "C7", "C10"}, {0.8, 0.08, 0.05, 0.03, 0.025, 0.015}, 120.0, 360.0,
     kGasPhase, 1, true},
    {"six liquid", {"C1", "C2", "C3", "NC4", "C7", "C10"}, {0.3, 0.08, 0.07, 0.06, 0.2, 0.29}, 120.0, 360.0, kOilPhase,
     2, true, true},
    {"six liquid, liquid heat", {"C1", "C2", "C3", "NC4", "C7", "C10"}, {0.3, 0.08, 0.07, 0.06, 0.2, 0.29}, 120.0,
     360.0, kOilPhase, 2, false, false, true},
    {"six gas, liquid heat", {"C1", "C2", "C3", "NC4", "C7", "C10"}, {0.8, 0.08, 0.05, 0.03, 0.025, 0.015}, 120.0,
     360.0, kGasPhase, 2, false, false, true},
};

CubicEos caseEos(const Case& c) {
  CubicEos e = libraryEos(c.components, c.eosType);
  const int n = e.nc;
  for (int i = 0; i < n; ++i) {
    if (c.shifted) e.shiftFactor[i] = -0.05 + 0.03 * i;
    if (c.liquidHeat) {
      e.cpl1[i] = 30.0 + i, e.cpl2[i] = 0.05, e.cpl3[i] = 1e-5, e.cpl4[i] = 1e-9;
      e.hvapr[i] = 100.0 * (i + 1);
    }
  }
  if (c.riedel) e.hvr[n - 1] = 0.0;
  return e;
}

// Outputs of one evaluation: DENSITY, MASS_DENSITY (from density and from
// massDensity), viscosity, enthalpy, then the fugacities. Unknowns: P 0, T 1
// (unless the temperature is a constant), x_j 2 + j.
std::vector<ADScalar> evaluate(CubicEos& eos, const Case& c, double P, double T, const std::vector<double>& x,
                               bool temperatureUnknown = true) {
  const PropertyLayout& L = propertyLayout();
  const int n = eos.nc;
  ADVector row(L.total, ADScalar(0.0));
  row[L.PRES] = P;
  row[L.PRES].makeIndependent(0);
  row[L.TEMP] = T;
  if (temperatureUnknown) row[L.TEMP].makeIndependent(1);
  for (int j = 0; j < n; ++j) {
    ADScalar& xj = row[L.xcp(c.phase, j)];
    xj = x[j];
    xj.makeIndependent(2 + j);
  }
  EXPECT_TRUE(eos.computeCoefficientDerivatives(row[L.PRES], row[L.TEMP]));
  CompositionalProperties props(&eos);
  ADVector fug(n, ADScalar(0.0));
  props.density(row.begin, c.phase, fug.begin, nullptr);
  EXPECT_TRUE(props.zFactor.derivs.empty());
  std::vector<ADScalar> out = {row[L.DENSITY + c.phase], row[L.MASS_DENSITY + c.phase]};
  props.massDensity(row.begin, c.phase);
  out.push_back(row[L.MASS_DENSITY + c.phase]);
  ADScalar mu;
  props.viscosity(row.begin, c.phase, &mu);
  out.push_back(mu);
  props.enthalpy(row.begin, c.phase, nullptr);
  out.push_back(row[L.ENTHALPY + c.phase]);
  for (int j = 0; j < n; ++j) out.push_back(fug[j]);
  // The plain kernels give the same values.
  double rho = 0.0, muPlain = 0.0;
  eos.computeCoefficients(P, T);
  props.molarDensity(row.begin, c.phase, &rho);
  EXPECT_NEAR(rho, out[0].val, 1e-12 * out[0].val) << c.name;
  props.viscosityOf(row.begin, c.phase, &muPlain);
  EXPECT_NEAR(muPlain, mu.val, 1e-12 * mu.val) << c.name;
  return out;
}

TEST_F(EosProperties, DerivativesOfEveryPropertyMatchCentralDifferences) {
  const char* names[] = {"DENSITY", "MASS_DENSITY", "massDensity", "viscosity", "enthalpy"};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    CubicEos eos = caseEos(c);
    const int n = eos.nc;
    layoutFor(n);
    const std::vector<ADScalar> base = evaluate(eos, c, c.P, c.T, c.x);
    ASSERT_EQ(base.size(), 5u + n);
    for (int k = 0; k < n + 2; ++k) {
      double P = c.P, T = c.T;
      std::vector<double> up = c.x, down = c.x;
      double h;
      std::vector<ADScalar> plus, minus;
      if (k == 0) {
        h = 1e-4 * P;
        plus = evaluate(eos, c, P + h, T, c.x), minus = evaluate(eos, c, P - h, T, c.x);
      } else if (k == 1) {
        h = 1e-4 * T;
        plus = evaluate(eos, c, P, T + h, c.x), minus = evaluate(eos, c, P, T - h, c.x);
      } else {
        h = 1e-5;
        up[k - 2] += h, down[k - 2] -= h;
        plus = evaluate(eos, c, P, T, up), minus = evaluate(eos, c, P, T, down);
      }
      const double input = k == 0 ? P : k == 1 ? T : 1.0;
      for (std::size_t o = 0; o < base.size(); ++o) {
        const double fd = (plus[o].val - minus[o].val) / (2.0 * h);
        const double ad = base[o].derivative(k);
        const double scale = std::fabs(fd) + std::fabs(base[o].val) / input;
        EXPECT_NEAR(ad, fd, 2e-6 * scale) << (o < 5 ? names[o] : "fugacity") << " " << o << " unknown " << k;
      }
    }
    // MASS_DENSITY from density and from massDensity agree.
    EXPECT_NEAR(base[1].val, base[2].val, 1e-12 * base[1].val);
  }
}

// Values and derivatives of two evaluations bit for bit, the temperature's
// derivative (unknown 1) aside when withoutT.
void expectSameBits(const std::vector<ADScalar>& a, const std::vector<ADScalar>& b, int n, bool withoutT = false) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t o = 0; o < a.size(); ++o) {
    EXPECT_EQ(a[o].val, b[o].val) << o;
    for (int k = 0; k < n + 2; ++k) {
      if (withoutT && k == 1) continue;
      EXPECT_EQ(a[o].derivative(k), b[o].derivative(k)) << o << " unknown " << k;
    }
  }
}

// What the kernels leave out or keep changes no bit. A constant temperature
// (an isothermal row) skips the temperature slopes: every value and every
// other derivative stays. The terms kept for the last temperature (of the
// coefficients and of the viscosity) follow the temperature and new
// component data: a record that evaluated elsewhere first gives the bits of
// a fresh one.
TEST_F(EosProperties, TermsLeftOutOrKeptChangeNoBit) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    CubicEos eos = caseEos(c), fresh = caseEos(c), changed = caseEos(c);
    const int n = eos.nc;
    layoutFor(n);
    const std::vector<ADScalar> constant = evaluate(eos, c, c.P, c.T, c.x, false);
    for (const ADScalar& v : constant) EXPECT_EQ(v.derivative(1), 0.0);
    expectSameBits(constant, evaluate(fresh, c, c.P, c.T, c.x), n, true);
    evaluate(eos, c, c.P, c.T + 40.0, c.x);
    expectSameBits(evaluate(eos, c, c.P, c.T, c.x), evaluate(fresh, c, c.P, c.T, c.x), n);
    for (CubicEos* e : {&eos, &changed}) {
      e->tc[0] += 20.0, e->mw[0] += 2.0, e->acentric[0] += 0.01;
      e->setEosConstants();
    }
    expectSameBits(evaluate(eos, c, c.P, c.T, c.x), evaluate(changed, c, c.P, c.T, c.x), n);
  }
}

// The production fugacities against the reference's ln phi (root of least
// Gibbs energy, which is the root the phase takes away from the
// three-root region), for two, five (an odd count) and 40 components: 40
// is more than any fixed scratch of 32 would hold.
TEST_F(EosProperties, FugacitiesMatchTheIndependentReference) {
  std::vector<std::string> many;
  std::vector<double> manyX;
  const char* pool[] = {"C1", "C2", "C3", "NC4", "NC5", "C6", "C7", "C8", "C9", "C10"};
  for (int i = 0; i < 40; ++i) many.push_back(pool[i % 10]), manyX.push_back(1.0 + (i % 7));
  double sum = 0.0;
  for (double v : manyX) sum += v;
  for (double& v : manyX) v /= sum;
  struct Mix {
    std::vector<std::string> names;
    std::vector<double> x;
    double P, T;
    int phase;
  } mixes[] = {{{"C1", "NC10"}, {0.93, 0.07}, 100.0, 377.59, kGasPhase},
               {{"C1", "NC10"}, {0.35, 0.65}, 100.0, 377.59, kOilPhase},
               // An odd count: the last component's mixing sum goes alone.
               {{"C1", "C2", "C3", "NC4", "C7"}, {0.4, 0.1, 0.1, 0.15, 0.25}, 150.0, 350.0, kOilPhase},
               {many, manyX, 80.0, 420.0, kOilPhase}};
  for (const Mix& m : mixes) {
    CubicEos eos = libraryEos(m.names);
    const int n = eos.nc;
    layoutFor(n);
    CompositionalProperties props(&eos);
    ASSERT_EQ(props.componentCount, n);
    ASSERT_TRUE(eos.computeCoefficients(m.P, m.T));
    std::vector<ADScalar> x(m.x.begin(), m.x.end()), f(n);
    const ADScalar P = m.P, T = m.T;
    ASSERT_EQ(props.fugacity(x.data(), &P, &T, m.phase, f.data(), nullptr), 0);
    const std::vector<double> lnPhi = PengRobinsonReference{eos, m.P, m.T}.lnPhi(m.x);
    // The values kernel of the substitution iterations gives the same bits.
    std::vector<ADScalar> g(n, ADScalar(-1.0));
    ASSERT_EQ(props.fugacityValues(x.data(), &P, &T, m.phase, g.data()), 0);
    for (int i = 0; i < n; ++i) {
      EXPECT_NEAR(std::log(f[i].val / (m.x[i] * m.P)), lnPhi[i], 1e-10) << n << " " << i;
      EXPECT_TRUE(f[i].derivs.empty());  // constant inputs, constant results
      EXPECT_EQ(g[i].val, f[i].val) << n << " " << i;
    }
  }
}

// A composition with three real roots takes the largest as gas and the
// smallest as liquid; the plain and AD kernels agree on the value.
TEST_F(EosProperties, ThreeRootsGiveTheLargestToGasAndTheSmallestToLiquid) {
  CubicEos eos = libraryEos({"C3"});
  layoutFor(1);
  CompositionalProperties props(&eos);
  const double P = 10.0, T = 300.0;  // near propane's vapour pressure
  eos.computeCoefficients(P, T);
  const ADScalar x[1] = {1.0};
  ASSERT_EQ(props.solveEos(x, false), 0);
  const double A = props.mixtureA, B = props.mixtureB;
  double roots[3];
  ASSERT_EQ(cubicRoots(B - 1.0, A - 3.0 * B * B - 2.0 * B, -(A * B - B * B - B * B * B), roots), 3);
  EXPECT_NEAR(props.zFactor.val, roots[2], 1e-12);
  ASSERT_EQ(props.solveEos(x, true), 0);
  EXPECT_NEAR(props.zFactor.val, roots[0], 1e-12);
  const ADScalar p = P;
  ASSERT_EQ(props.solveEosAD(x, &p, true, nullptr, nullptr), 0);
  EXPECT_NEAR(props.zFactor.val, roots[0], 1e-12);
  EXPECT_TRUE(props.zFactor.derivs.empty());
}

TEST(SolveCubic, BranchesAndRootSlopes) {
  double roots[3], slopes[9];
  // (Z - 0.1)(Z - 0.4)(Z - 0.8): the trigonometric branch
  ASSERT_EQ(solveCubicAD(-1.3, 0.44, -0.032, roots, slopes), 3);
  std::sort(roots, roots + 3);
  EXPECT_NEAR(roots[0], 0.1, 1e-14);
  EXPECT_NEAR(roots[1], 0.4, 1e-14);
  EXPECT_NEAR(roots[2], 0.8, 1e-14);
  // (Z - 1)^3 + (Z - 1): R exactly 0 with R^2 >= Q^3, the root -c2/3; its
  // slopes are those of the cubic at the root (F'(1) = 1).
  ASSERT_EQ(solveCubicAD(-3.0, 4.0, -2.0, roots, slopes), 1);
  EXPECT_EQ(roots[0], 1.0);
  EXPECT_DOUBLE_EQ(slopes[0], -1.0);
  EXPECT_DOUBLE_EQ(slopes[1], -1.0);
  EXPECT_DOUBLE_EQ(slopes[2], -1.0);
  // One real root by Cardano, slopes against central differences.
  const double c[3] = {-0.9, 0.3, -0.05};
  ASSERT_EQ(solveCubicAD(c[0], c[1], c[2], roots, slopes), 1);
  const double z = roots[0];
  EXPECT_NEAR(((z + c[0]) * z + c[1]) * z + c[2], 0.0, 1e-14);
  for (int k = 0; k < 3; ++k) {
    double up[3] = {c[0], c[1], c[2]}, down[3] = {c[0], c[1], c[2]}, ru[3], rd[3];
    up[k] += 1e-6, down[k] -= 1e-6;
    solveCubic(up[0], up[1], up[2], ru);
    solveCubic(down[0], down[1], down[2], rd);
    EXPECT_NEAR(slopes[k], (ru[0] - rd[0]) / 2e-6, 1e-7) << k;
  }
}

// Closed forms: with every volume shift 0 the density is P / (Z R T); at a
// reduced temperature of exactly 1.5 the dilute-gas term is 3.4e-4 Tr^0.94 /
// xi; components of the row outside the EOS change nothing.
TEST_F(EosProperties, ClosedFormsAndComponentsOutsideTheEos) {
  CubicEos eos = libraryEos({"C1", "C3"});
  eos.tc[0] = 200.0;
  eos.setEosConstants();
  layoutFor(2, 1);
  const PropertyLayout& L = propertyLayout();
  CompositionalProperties props(&eos);
  ADVector row(L.total, ADScalar(0.0));
  row[L.PRES] = 50.0, row[L.TEMP] = 300.0;
  row[L.xcp(kGasPhase, 0)] = 1.0;
  eos.computeCoefficients(50.0, 300.0);
  double rho, mu;
  props.molarDensity(row.begin, kGasPhase, &rho);
  EXPECT_NEAR(rho, 50.0 / (props.zFactor.val * 0.083143 * 300.0), 1e-12 * rho);
  row[L.DENSITY + kGasPhase] = 0.0;  // reduced density 0: p = a1
  props.viscosityOf(row.begin, kGasPhase, &mu);
  const double xi = eos.lbcXi[0], a1 = eos.lbcCoefficients[0];
  EXPECT_NEAR(mu, 3.4e-4 * std::pow(1.5, 0.94) / xi + (std::pow(a1, 4) - 1e-4) / xi, 1e-15);
  // the third row entry is no EOS component
  row[L.xcp(kGasPhase, 1)] = 0.3, row[L.xcp(kGasPhase, 0)] = 0.7, row[L.DENSITY + kGasPhase] = 5.0;
  double rhoBefore, muBefore;
  props.molarDensity(row.begin, kGasPhase, &rhoBefore);
  props.viscosityOf(row.begin, kGasPhase, &muBefore);
  row[L.xcp(kGasPhase, 2)] = 0.9;
  props.molarDensity(row.begin, kGasPhase, &rho);
  props.viscosityOf(row.begin, kGasPhase, &mu);
  EXPECT_EQ(rho, rhoBefore);
  EXPECT_EQ(mu, muBefore);
}

// Watson's enthalpy of vaporization: 0 without derivatives at and above Tc,
// HVR as given, Riedel's estimate from TB when HVR is 0.
TEST_F(EosProperties, VaporizationEnthalpy) {
  CubicEos eos = libraryEos({"C1", "C10"});
  layoutFor(2);
  const PropertyLayout& L = propertyLayout();
  CompositionalProperties props(&eos);
  ADVector row(L.total, ADScalar(0.0));
  ADScalar h;
  for (double T : {190.6, 250.0}) {
    row[L.TEMP] = T;
    row[L.TEMP].makeIndependent(1);
    props.vaporizationEnthalpy(row.begin, 0, &h);
    EXPECT_EQ(h.val, 0.0) << T;
    EXPECT_TRUE(h.derivs.empty()) << T;
  }
  row[L.TEMP] = 400.0;
  row[L.TEMP].makeIndependent(1);
  props.vaporizationEnthalpy(row.begin, 1, &h);
  EXPECT_NEAR(h.val, 5579.0 * std::pow(626.0 - 400.0, 0.38), 1e-9);
  EXPECT_NEAR(h.derivative(1), -5579.0 * 0.38 * std::pow(626.0 - 400.0, -0.62), 1e-9);
  eos.hvr[1] = 0.0;
  props.vaporizationEnthalpy(row.begin, 1, &h);
  const double tbr = 447.3 / 626.0;
  const double hvr = 0.09087529899999999 * 626.0 * tbr * (std::log(24.19641) - 1.0) / (0.93 - tbr) /
                     std::pow(626.0 - 447.3, 0.38) * 0.1 / 134.0;
  EXPECT_NEAR(h.val, hvr * std::pow(626.0 - 400.0, 0.38), 1e-12);
}

// Without a root above the co-volume (here B = 0: no component present) the
// fugacity reports -1 and writes nothing; the Z-factor stays the previous one
// and the fallback shows in the log at level 3.
TEST_F(EosProperties, NoRootLeavesOutputsAndZFactorUntouched) {
  CubicEos eos = libraryEos({"C1", "NC10"});
  layoutFor(2);
  CompositionalProperties props(&eos);
  eos.computeCoefficients(100.0, 350.0);
  const ADScalar good[2] = {0.5, 0.5}, none[2] = {0.0, 0.0};
  ASSERT_EQ(props.solveEos(good, true), 0);
  const double z = props.zFactor.val;
  ADScalar f[2] = {-7.0, -7.0};
  const ADScalar P = 100.0, T = 350.0;
  EXPECT_EQ(props.fugacity(none, &P, &T, kOilPhase, f, nullptr), -1);
  EXPECT_EQ(props.fugacityValues(none, &P, &T, kOilPhase, f), -1);
  EXPECT_EQ(f[0].val, -7.0);
  EXPECT_EQ(f[1].val, -7.0);
  EXPECT_EQ(props.solveEos(none, false), -1);
  EXPECT_EQ(props.zFactor.val, z);
  // The fallback is logged at level 3, and only there.
  Logger& log = getLogger();
  const int saved = log.consoleLevel;
  for (int level : {2, 3}) {
    log.consoleLevel = level;
    testing::internal::CaptureStdout();
    props.solveEos(none, true);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("No Z-factor root") != std::string::npos, level == 3) << out;
  }
  log.consoleLevel = saved;
}

// The flash's index map places the composition derivatives at its unknowns:
// the same lists as compositions carrying unit derivatives there, and with
// pressure and temperature dependence through the coefficient lists.
TEST_F(EosProperties, IndexMapMatchesTheCompositionLists) {
  CubicEos eos = libraryEos({"C1", "C3", "C7"});
  layoutFor(3);
  CompositionalProperties props(&eos);
  ADScalar P = 90.0, T = 350.0;
  P.makeIndependent(0);
  T.makeIndependent(1);
  eos.computeCoefficientDerivatives(P, T);
  std::vector<ADScalar> x = {0.5, 0.3, 0.2}, plain = x, fa(3), fb(3);
  const std::vector<int> columns = {-1, -1, 6, 3, 9};
  for (int j = 0; j < 3; ++j) x[j].makeIndependent(columns[j + 2]);
  ASSERT_EQ(props.fugacity(x.data(), &P, &T, kOilPhase, fa.data(), nullptr), 0);
  ASSERT_EQ(props.fugacity(plain.data(), &P, &T, kOilPhase, fb.data(), &columns), 0);
  // The values kernel ignores the lists and gives the values to the bit.
  std::vector<ADScalar> fc(3);
  ASSERT_EQ(props.fugacityValues(x.data(), &P, &T, kOilPhase, fc.data()), 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(fa[i].val, fb[i].val);
    EXPECT_EQ(fc[i].val, fa[i].val);
    EXPECT_TRUE(fc[i].derivs.empty());
    for (int v = 0; v < 12; ++v) EXPECT_NEAR(fa[i].derivative(v), fb[i].derivative(v), 1e-12 * fa[i].val) << i;
    EXPECT_NE(fb[i].derivative(1), 0.0);
  }
}

// The dense partials of a flash's Newton system (coefficients held at P and
// T) are the AD kernel's with unit lists on x, to the bit, for either root.
TEST_F(EosProperties, DenseCompositionPartialsMatchTheLists) {
  CubicEos eos = libraryEos({"C1", "C3", "C7"});
  layoutFor(3);
  CompositionalProperties props(&eos);
  const ADScalar P = 90.0, T = 350.0;
  eos.computeCoefficients(P.val, T.val);
  for (const auto& [phase, values] : {std::pair{kGasPhase, std::vector<double>{0.85, 0.1, 0.05}},
                                      std::pair{kOilPhase, std::vector<double>{0.3, 0.3, 0.4}}}) {
    std::vector<ADScalar> x(values.begin(), values.end()), f(3);
    for (int j = 0; j < 3; ++j) x[j].makeIndependent(j);
    ASSERT_EQ(props.fugacity(x.data(), &P, &T, phase, f.data(), nullptr), 0);
    double dense[3], partials[9];
    ASSERT_EQ(props.fugacityJacobian(x.data(), P.val, phase, dense, partials), 0);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(dense[i], f[i].val) << phase << " " << i;
      for (int j = 0; j < 3; ++j) EXPECT_EQ(partials[3 * i + j], f[i].derivative(j)) << phase << " " << i << j;
    }
  }
}

// Once the derivative buffers have grown, an AD evaluation allocates no
// derivative storage.
TEST_F(EosProperties, WarmEvaluationsAllocateNoDerivativeStorage) {
  const Case& c = kCases[3];
  CubicEos eos = caseEos(c);
  layoutFor(eos.nc);
  const PropertyLayout& L = propertyLayout();
  CompositionalProperties props(&eos);
  ADVector row(L.total, ADScalar(0.0)), fug(eos.nc, ADScalar(0.0));
  row[L.PRES] = c.P, row[L.TEMP] = c.T;
  row[L.PRES].makeIndependent(0);
  row[L.TEMP].makeIndependent(1);
  for (int j = 0; j < eos.nc; ++j) {
    row[L.xcp(c.phase, j)] = c.x[j];
    row[L.xcp(c.phase, j)].makeIndependent(2 + j);
  }
  ADScalar mu;
  auto once = [&] {
    eos.computeCoefficientDerivatives(row[L.PRES], row[L.TEMP]);
    props.density(row.begin, c.phase, fug.begin, nullptr);
    props.viscosity(row.begin, c.phase, &mu);
    props.enthalpy(row.begin, c.phase, nullptr);
  };
  once();
  once();
  const uint64_t before = derivAllocationCount();
  for (int k = 0; k < 10; ++k) once();
  EXPECT_EQ(derivAllocationCount(), before);
}

TEST(PowInt, ValuesAndDerivativeFactors) {
  ADScalar x = 1.7, r;
  x.makeIndependent(5);
  struct {
    int n;
    double value, factor;
  } cases[] = {{0, 1.0, 0.0}, {-2, 1.0 / (1.7 * 1.7), -2.0 / (1.7 * 1.7 * 1.7)}, {3, 1.7 * 1.7 * 1.7, 3 * 1.7 * 1.7}};
  for (const auto& c : cases) {
    powInt(x, c.n, r);
    EXPECT_NEAR(r.val, c.value, 1e-14) << c.n;
    EXPECT_NEAR(r.derivative(5), c.factor, 1e-14) << c.n;
  }
  powInt(ADScalar(2.0), 3, r);
  EXPECT_EQ(r.val, 8.0);
  EXPECT_TRUE(r.derivs.empty());
}

}  // namespace
