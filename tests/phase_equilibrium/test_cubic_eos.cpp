// Component library, deck overlay, type constants and the cubic coefficients.
#include <gtest/gtest.h>

#include <cmath>

#include "CubicTestFluid.h"
#include "input/GlobalData.h"
#include "wells/Well.h"
#include "phase_equilibrium/ComponentLibrary.h"
#include "phase_equilibrium/CubicEos.h"
#include "support/test_support.h"

namespace {

TEST(ComponentLibrary, LibraryRowsFillTheRecordWithScaledEnthalpyColumns) {
  CubicEos e = libraryEos({"CO2", "C1", "C39"});
  EXPECT_DOUBLE_EQ(e.tc[0], 304.7);
  EXPECT_DOUBLE_EQ(e.pc[1], 46.04208);
  EXPECT_DOUBLE_EQ(e.acentric[2], 1.268);
  EXPECT_DOUBLE_EQ(e.mw[1], 16.043);
  EXPECT_DOUBLE_EQ(e.vc[2], 2.5798);
  EXPECT_EQ(e.compId[2], 140);
  EXPECT_DOUBLE_EQ(e.enthC[0], 0.101132 * 0.001);
  EXPECT_DOUBLE_EQ(e.enthD[1], 0.417399 * 1e-6);
  EXPECT_DOUBLE_EQ(e.enthE[1], -1.525576 * 1e-10);
  EXPECT_DOUBLE_EQ(e.enthF[0], -0.01314 * 1e-14);
  EXPECT_DOUBLE_EQ(e.hform[0], -393.5);
  EXPECT_DOUBLE_EQ(e.gform[1], 0.0);
  EXPECT_DOUBLE_EQ(e.ev[2], 0.38);
  EXPECT_DOUBLE_EQ(e.vo[0], -1.0);
  EXPECT_DOUBLE_EQ(e.lbcCoefficients[4], 0.0093324);
  EXPECT_DOUBLE_EQ(e.lbcAlpha, 1.0);
  EXPECT_EQ(findLibraryComponent("c1"), -1);  // exact, case-sensitive
}

// The saturated-steam table: 68 rows; row 0 (31 F) repeats row 1 (32 F);
// temperatures from Fahrenheit to seven decimals.
TEST(ComponentLibrary, SteamTableRowsSpotChecked) {
  CubicEos e = libraryEos({"H2O"});
  ASSERT_EQ(e.steamTable.size(), 6u);
  for (const auto& column : e.steamTable) ASSERT_EQ(column.size(), 68u);
  struct Row {
    int r;
    double t, p, rhoV, rhoL, hV, hL;
  } rows[] = {
      {0, 272.594444444444, 0.006136334, 0.000269048, 55.5724545, 45081.4356, 0.01163005},
      {1, 273.15, 0.006136334, 0.000269048, 55.5724545, 45081.4356, 0.01163005},
      {19, 373.15, 1.01352932, 0.033177482, 52.3034866, 48215.4565, 7550.09588},
      {44, 512.0388889, 32.8286974, 0.9122126, 44.4579636, 50490.5214, 18597.6153},
      {67, 639.8166667, 202.326653, 9.76139748, 26.9442204, 43314.7705, 33126.2157},
  };
  for (const Row& r : rows) {
    EXPECT_DOUBLE_EQ(e.steamTable[0][r.r], r.t) << r.r;
    EXPECT_DOUBLE_EQ(e.steamTable[1][r.r], r.p) << r.r;
    EXPECT_DOUBLE_EQ(e.steamTable[2][r.r], r.rhoV) << r.r;
    EXPECT_DOUBLE_EQ(e.steamTable[3][r.r], r.rhoL) << r.r;
    EXPECT_DOUBLE_EQ(e.steamTable[4][r.r], r.hV) << r.r;
    EXPECT_DOUBLE_EQ(e.steamTable[5][r.r], r.hL) << r.r;
  }
  for (int r = 1; r < 68; ++r) {
    EXPECT_NEAR(e.steamTable[0][r], (32.0 + 10.0 * (r - 1) + 459.67) / 1.8, 5e-8) << r;
    EXPECT_GE(e.steamTable[1][r], e.steamTable[1][r - 1]) << r;  // either column serves as an axis
  }
}

// The library's interaction table once gave C1-C20 as 0.5268 in one half and
// 0.05268 in the other (and a few pairs differed or lacked their partner), so
// the deck's component order changed the fluid.
TEST(ComponentLibrary, InteractionTableIsSymmetric) {
  for (int i = 0; i < kLibraryComponentCount; ++i)
    for (int j = 0; j < kLibraryComponentCount; ++j)
      EXPECT_EQ(libraryInteraction(i, j), libraryInteraction(j, i))
          << libraryComponent(i).name << "-" << libraryComponent(j).name;
  CubicEos a = libraryEos({"C1", "C20"});
  CubicEos b = libraryEos({"C20", "C1"});
  EXPECT_DOUBLE_EQ(a.bic[1], 0.05268);
  EXPECT_DOUBLE_EQ(b.bic[1], 0.05268);
  a.computeCoefficients(100.0, 350.0);
  b.computeCoefficients(100.0, 350.0);
  EXPECT_DOUBLE_EQ(a.coefAij[1].val, (1.0 - 0.05268) * std::sqrt(a.coefA[0].val * a.coefA[1].val));
  EXPECT_DOUBLE_EQ(a.coefAij[2].val, a.coefAij[1].val);  // A_21 copies A_12
  EXPECT_DOUBLE_EQ(b.coefAij[1].val, a.coefAij[1].val);
  EXPECT_DOUBLE_EQ(a.coefAij[0].val, a.coefA[0].val);  // zero diagonal
}

// A name outside the library (a lower-case library name too) gets nothing,
// and the lookup says so; the known components and every pair of them are
// still filled, also past the unknown name.
TEST(ComponentLibrary, UnknownNameLeavesOnlyItsOwnDataUnfilled) {
  CubicEos e(3);
  EXPECT_EQ(e.lookupComponentLibrary({"C1", "co2", "CO2"}), -1);
  EXPECT_DOUBLE_EQ(e.tc[0], 190.6);
  EXPECT_DOUBLE_EQ(e.tc[1], 0.0);
  EXPECT_DOUBLE_EQ(e.tc[2], 304.7);
  EXPECT_DOUBLE_EQ(e.bic[0 * 3 + 2], 0.1);  // C1 row, CO2 column
  EXPECT_DOUBLE_EQ(e.bic[2 * 3 + 0], 0.1);  // CO2 row, C1 column
  EXPECT_DOUBLE_EQ(e.bic[0 * 3 + 1], 0.0);
}

TEST(ComponentLibrary, OverlayReplacesGivenPartsAndZcritOverridesVcrit) {
  CubicEos e = libraryEos({"C1", "C3"});
  CubicEos in;
  in.nc = 2;
  in.tc = {200.0, 370.0};
  in.vc = {9.0, 9.0};
  in.zc = {0.29, 0.28};
  in.eosType = 1;
  e.overwriteFromInput(in);
  EXPECT_EQ(e.eosType, 1);
  EXPECT_DOUBLE_EQ(e.tc[0], 200.0);
  EXPECT_DOUBLE_EQ(e.pc[1], 42.455175);  // not given: library value stays
  EXPECT_DOUBLE_EQ(e.vc[0], 0.29 * 0.08314299886 * 200.0 / 46.04208);
  CubicEos unset;  // type -1 keeps the fluid's PR
  e.eosType = 2;
  e.overwriteFromInput(unset);
  EXPECT_EQ(e.eosType, 2);
}

TEST(ComponentLibrary, SwapTwiceRestoresAndMovesInteractionRowsAndColumns) {
  CubicEos e = libraryEos({"C1", "C20", "CO2"});
  const CubicEos before = e;
  e.swapComponents(0, 1);
  EXPECT_DOUBLE_EQ(e.tc[0], 790.0);
  EXPECT_DOUBLE_EQ(e.bic[0 * 3 + 1], before.bic[1 * 3 + 0]);
  EXPECT_DOUBLE_EQ(e.bic[0 * 3 + 2], before.bic[1 * 3 + 2]);
  e.swapComponents(0, 1);
  EXPECT_EQ(e.bic, before.bic);
  EXPECT_EQ(e.componentNames, before.componentNames);
}

TEST(ComponentLibrary, MissingCriticalDataEndsTheRunNamingTheComponent) {
  CubicEos e(2);
  e.lookupComponentLibrary({"C1", "MYPSEUDO"});
  e.componentNames = {"C1", "MYPSEUDO"};
  EXPECT_FATAL(e.checkComponentData(), 1, "Component \"MYPSEUDO\" is not in the component library");
  e.tc[1] = 600.0, e.pc[1] = 20.0, e.mw[1] = 150.0;
  e.checkComponentData();  // complete now: no exit
}

// Constants of each type word: deltas, omegas, slope at omega = 0.3.
TEST(EosConstants, EachTypeGetsItsTableRow) {
  struct Row {
    int type;
    double d1, d2, oa, ob, slope;
  } rows[] = {
      {0, 0, 1, 0.4274802, 0.08664035, 0.0},
      {1, 0, 1, 0.4274802, 0.08664035, 0.48 + 1.574 * 0.3 - 0.176 * 0.09},
      {2, 1 + std::sqrt(2.0), 1 - std::sqrt(2.0), 0.4572355, 0.07779607, 0.37464 + 1.54226 * 0.3 - 0.26992 * 0.09},
      {3, 0, 1, 0.4274802, 0.0, 0.0},
      {4, 1 + std::sqrt(2.0), 1 - std::sqrt(2.0), 0.457235529, 0.07796074, 0.37464 + 1.54226 * 0.3 - 0.26992 * 0.09},
      {10, 0, 1, 0.4274802, 0.08664035, 0.48 + 1.574 * 0.3 - 0.176 * 0.09},
  };
  for (const Row& r : rows) {
    CubicEos e = libraryEos({"C7"}, r.type);  // omega 0.3
    EXPECT_DOUBLE_EQ(e.delta1, r.d1) << r.type;
    EXPECT_DOUBLE_EQ(e.delta2, r.d2) << r.type;
    EXPECT_DOUBLE_EQ(e.omegaA, r.oa) << r.type;
    EXPECT_DOUBLE_EQ(e.omegaB, r.ob) << r.type;
    EXPECT_NEAR(e.alphaSlope[0], r.slope, 1e-15) << r.type;
    EXPECT_DOUBLE_EQ(e.deltaSum, r.d1 + r.d2);
    EXPECT_DOUBLE_EQ(e.lbcXi[0], std::pow(548.0, 1.0 / 6.0) / std::sqrt(96.0) * std::pow(29.38425, -2.0 / 3.0));
  }
  CubicEos bad = libraryEos({"C7"}, 5);
  EXPECT_EQ(bad.setEosConstants(), -1);
  // A copy recomputes the delta terms from the deltas alone.
  CubicEos partial(1);
  partial.delta1 = 2.0, partial.delta2 = 3.0;
  CubicEos copy = partial;
  EXPECT_DOUBLE_EQ(copy.deltaProductNeg, -6.0);
  EXPECT_DOUBLE_EQ(copy.deltaDiff, -1.0);
}

TEST(EosCoefficients, RkUsesTheReducedTemperatureFormulaAndGhcrkHasNone) {
  CubicEos e = libraryEos({"C1", "C3"}, 0);
  ASSERT_TRUE(e.computeCoefficients(80.0, 300.0));
  for (int i = 0; i < 2; ++i) {
    const double pr = 80.0 / e.pc[i], tr = 300.0 / e.tc[i];
    EXPECT_NEAR(e.coefA[i].val, 0.4274802 * pr / std::pow(tr, 2.5), 1e-14);
    EXPECT_NEAR(e.coefB[i].val, 0.08664035 * pr / tr, 1e-15);
    EXPECT_DOUBLE_EQ(e.coVolume[i].val, e.tc[i] * 0.08664035 * 0.083143 / e.pc[i]);
  }
  CubicEos g = libraryEos({"C1", "C3"}, 3);
  g.coefA[0] = 7.0;
  EXPECT_FALSE(g.computeCoefficients(80.0, 300.0));
  EXPECT_DOUBLE_EQ(g.coefA[0].val, 7.0);  // unchanged
}

TEST(EosCoefficients, PreAndSrkPlusTakeTheirFamilyFormulas) {
  CubicEos pre = libraryEos({"C1", "C10"}, 4), srkPlus = libraryEos({"C1", "C10"}, 10);
  CubicEos pr = libraryEos({"C1", "C10"}, 2), srk = libraryEos({"C1", "C10"}, 1);
  for (CubicEos* e : {&pre, &srkPlus, &pr, &srk}) ASSERT_TRUE(e->computeCoefficients(150.0, 400.0));
  EXPECT_NEAR(pre.coefA[1].val / pr.coefA[1].val, 0.457235529 / 0.4572355, 1e-12);
  EXPECT_NEAR(pre.coefB[1].val / pr.coefB[1].val, 0.07796074 / 0.07779607, 1e-12);
  EXPECT_DOUBLE_EQ(srkPlus.coefA[1].val, srk.coefA[1].val);
}

// Slopes of B_i and A_ij (A_ii = A_i) in P and T against central
// differences, for each type family; the coefficients carry values only.
TEST(EosCoefficients, SlopesMatchFiniteDifferences) {
  for (int type : {0, 1, 2}) {
    CubicEos e = libraryEos({"C1", "C10", "CO2"}, type);
    e.shiftFactor = {0.1, -0.05, 0.0};
    ADScalar P(120.0), T(380.0);
    P.makeIndependent(0);
    T.makeIndependent(5);
    ASSERT_TRUE(e.computeCoefficientDerivatives(P, T));
    EXPECT_EQ(e.coefficientPressure.derivative(0), 1.0);
    EXPECT_EQ(e.coefficientTemperature.derivative(5), 1.0);
    CubicEos plus = e, minus = e;
    const double hp = 1e-4, ht = 1e-4;
    for (int v : {0, 5}) {
      const double dp = v == 0 ? hp : 0.0, dt = v == 5 ? ht : 0.0;
      plus.computeCoefficients(120.0 + dp, 380.0 + dt);
      minus.computeCoefficients(120.0 - dp, 380.0 - dt);
      const double h = 2.0 * (dp + dt);
      const std::vector<double>& slopeB = v == 0 ? e.coefBdP : e.coefBdT;
      const std::vector<double>& slopeA = v == 0 ? e.coefAijdP : e.coefAijdT;
      for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(slopeB[i], (plus.coefB[i].val - minus.coefB[i].val) / h, 1e-9) << type;
        EXPECT_TRUE(e.coefB[i].derivs.empty());
        EXPECT_TRUE(e.coVolume[i].derivs.empty());
      }
      for (int k = 0; k < 9; ++k) {
        EXPECT_NEAR(slopeA[k], (plus.coefAij[k].val - minus.coefAij[k].val) / h, 1e-8) << type;
        EXPECT_TRUE(e.coefAij[k].derivs.empty());
      }
    }
    EXPECT_DOUBLE_EQ(e.volumeShift[0], 0.1 * e.coVolume[0].val);
  }
}

}  // namespace

namespace {

// Set-up checks: the component count must fit the flash's combination list
// (31 components with three phases), and every component of an
// equation-of-state fluid needs critical data after the deck's overlay.
TEST(EquilibriumSetup, ComponentLimitAndCriticalDataAreCheckedBeforeTheRun) {
  auto run = [](int model, int np, std::vector<std::string> names, bool giveData) {
    GlobalData g;
    g.control.fluidModel = model;
    g.fluid.np = np;
    g.fluid.nc = static_cast<int>(names.size());
    g.fluid.componentNames = names;
    if (giveData) {
      g.fluid.eos.tc.assign(names.size(), 500.0);
      g.fluid.eos.pc.assign(names.size(), 30.0);
      g.fluid.eos.mw.assign(names.size(), 100.0);
    }
    checkEquilibriumInput(g);
  };
  run(6, 3, std::vector<std::string>(31, "C1"), false);  // MFLASH, 31 components fit
  run(1, 3, std::vector<std::string>(40, "X"), false);   // black oil: nothing to check
  run(0, 2, {"C1", "PSEUDO"}, true);                      // the deck gives what the library lacks
  run(3, 3, {"A", "B"}, false);                           // K-value tables need no critical data
  EXPECT_FATAL(run(6, 3, std::vector<std::string>(32, "C1"), false), 1,
               "MultiPhase Flash Failure \\(getNuBounds\\)\\. Exit\\.\\.\\.");
  EXPECT_FATAL(run(0, 2, {"C1", "PSEUDO"}, false), 1, "Component \"PSEUDO\" is not in the component library");
}

}  // namespace
