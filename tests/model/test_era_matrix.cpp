#include "reactions/chemistry_fixture.h"
#include "model/ERAMatrix.h"
#include "reactions/ReactionSystem.h"
#include "support/test_support.h"

namespace {
// Carbonate system in the water phase (phase 1 of two): H2O, CO2 | H+, HCO3-,
// Ca++ | calcite; elements H, O, C, Ca.
//   r0: CO2 + H2O = H+ + HCO3-      r1: calcite + H+ = Ca++ + HCO3-
class CarbonateEra : public ChemistryTest {
 protected:
  void SetUp() override {
    configure(2, 3, 2, 1, kinetic, 2, 4);
    ReactionData& r = data();
    //                      H2O CO2 H+ HCO3 Ca calcite
    const double E[4][6] = {{2, 0, 1, 1, 0, 0},   // H
                            {1, 2, 0, 3, 0, 3},   // O
                            {0, 1, 0, 1, 0, 1},   // C
                            {0, 0, 0, 0, 1, 1}};  // Ca
    r.elementComposition.assign(24, 0.0);
    for (int e = 0; e < 4; ++e)
      for (int l = 0; l < 6; ++l) r.elementComposition[e + 4 * l] = E[e][l];
    setReaction(0, {{1, 0, -1}, {1, 1, -1}, {1, 2, 1}, {1, 3, 1}});
    setReaction(1, {{-1, 0, -1}, {1, 2, -1}, {1, 4, 1}, {1, 3, 1}});
  }
  int kinetic = 0;
};

// ERA x nu of a reaction, with nu laid out in the status's columns.
std::vector<double> annihilated(const ReactionData& r, int t, int reaction, int NC, int np) {
  const ERAMatrix& era = r.solidEra;
  const int rows = era.rowCount, cols = era.m_pColumnCount[t];
  std::vector<double> nu(cols, 0.0), out(rows, 0.0);
  for (int k = 0; k < NC; ++k) nu[k] = r.stoichiometry(reaction, k, NC, np);
  for (int s = 0; s < r.ns; ++s)
    if (era.solidColumn(t, s) >= 0) nu[era.solidColumn(t, s)] = r.stoichiometry(reaction, NC + s, NC, np);
  for (int i = 0; i < rows; ++i)
    for (int c = 0; c < cols; ++c) out[i] += era.m_pStatusMatrix[t][i + rows * c] * nu[c];
  return out;
}
}  // namespace

// Balanced reactions: the printed element balance is all zeros, and every
// status's matrix cancels each reaction that is in place there.
TEST_F(CarbonateEra, AnnihilatesTheInPlaceEquilibriumReactions) {
  ReactionData& r = data();
  const std::string text = levelTwoOutput([&] { r.solidEra.build(r, NC, np); });
  EXPECT_NE(text.find("Ensuring Element balanced reactions: \n0:\t0 0 \n1:\t0 0 \n2:\t0 0 \n3:\t0 0 \n"),
            std::string::npos);
  const ERAMatrix& era = r.solidEra;
  EXPECT_EQ(era.rowCount, 4);
  const int M = 1 << (np + ns);
  for (int t = 0; t + 1 < M; ++t) {
    SCOPED_TRACE(t);
    const bool calcite = ((t + 1) >> np) & 1;
    EXPECT_EQ(era.m_pColumnCount[t], calcite ? 6 : 5);
    EXPECT_EQ(era.m_pbEQRInPlace[t], (std::vector<bool>{true, calcite}));
    // Element rows and the in-place residuals fill the square system.
    EXPECT_EQ(era.rowCount + (calcite ? 2 : 1), era.m_pColumnCount[t]);
    for (int q = 0; q < 2; ++q) {
      if (!era.m_pbEQRInPlace[t][q]) continue;
      for (double v : annihilated(r, t, q, NC, np)) EXPECT_EQ(v, 0.0);
    }
  }
  // The absent solid has no column, and the reaction that needs it is out.
  EXPECT_EQ(era.solidColumn(statusOf({1}), 0), -1);
  EXPECT_EQ(era.solidColumn(statusOf({1, 2}), 0), 5);
}

TEST_F(CarbonateEra, StatusPrintsNameTheirShape) {
  ReactionData& r = data();
  const std::string text = levelTwoOutput([&] { r.solidEra.build(r, NC, np); });
  EXPECT_NE(text.find("status:5\ninds:    1,   2,   \n"), std::string::npos);
  EXPECT_NE(text.find("Printing the m_pSolidColIndex Matrix:   5  ,  \n"), std::string::npos);
  EXPECT_NE(text.find("Printing the m_pbEQRInPlace Matrix:   1  ,  1  ,  \n"), std::string::npos);
  EXPECT_NE(text.find("Printing the Equilibrium Rate Annihilation Matrix: (4x6), status = 5\n"), std::string::npos);
  EXPECT_NE(text.find("Printing the Equilibrium Rate Annihilation Matrix: (4x5), status = 1\n"), std::string::npos);
}

TEST_F(ChemistryTest, WithoutElementsOrEquilibriumEverySolidKeepsItsColumn) {
  for (int elements : {0, 1}) {
    configure(2, 0, 2, 2, 1, elements == 0 ? 1 : 0, elements);
    ReactionData& r = data();
    r.solidEra.build(r, NC, np);
    EXPECT_TRUE(r.solidEra.empty());
    EXPECT_TRUE(r.solidEra.m_pStatusMatrix.empty());
    EXPECT_TRUE(r.solidEra.m_pbEQRInPlace.empty());
    for (int t = 0; t + 1 < 16; ++t) EXPECT_EQ(r.solidEra.m_pSolidColIndex[t], (std::vector<int>{2, 3}));
  }
}

TEST_F(ChemistryTest, OneElementInBothSpeciesLeavesOneRowForTheResidual) {
  configure(2, 0, 1, 0, 0, 1, 1);
  ReactionData& r = data();
  r.elementComposition = {1, 1};
  setReaction(0, {{0, 0, -1}, {0, 1, 1}});
  r.solidEra.build(r, NC, np);
  EXPECT_EQ(r.solidEra.rowCount, 1);
  EXPECT_EQ(r.solidEra.m_pColumnCount[0], 2);
  EXPECT_EQ(r.solidEra.m_pStatusMatrix[0], (std::vector<double>{1, 1}));
}

// Kinetic rows: each kinetic reaction takes the highest species that only
// kinetic reactions touch and no earlier kinetic reaction took; none left
// gives a zero row. A solid outside the equilibria has a column everywhere.
TEST_F(ChemistryTest, KineticRowsTakeKineticOnlySpecies) {
  struct Case {
    std::vector<Coefficient> k0, k1;
    int rows, firstKineticRow;
    int column0, column1;  // the columns the two kinetic rows take; -1 for a zero row
  } cases[] = {
      // Both touch C: the first takes the solid (highest), the second D.
      {{{0, 2, -1}, {-1, 0, 1}}, {{0, 2, -1}, {0, 3, 1}}, 3, 1, 4, 3},
      // The second touches only equilibrium species, and C and D are in no reaction.
      {{{0, 0, -1}, {-1, 0, 1}}, {{0, 0, -1}, {0, 1, 1}}, 5, 3, 4, -1},
  };
  for (const Case& c : cases) {
    // Species A B C D, solid S; one element in A and B; equilibrium A = B.
    configure(4, 0, 1, 1, 2, 1, 1);
    ReactionData& r = data();
    r.elementComposition = {1, 1, 0, 0, 0};
    setReaction(0, {{0, 0, -1}, {0, 1, 1}});
    std::vector<double>& k0 = r.stoichiometricMatrix[1];
    std::vector<double>& k1 = r.stoichiometricMatrix[2];
    for (const Coefficient& x : c.k0) k0[x.phase < 0 ? 4 + x.index : x.index] = x.nu;
    for (const Coefficient& x : c.k1) k1[x.phase < 0 ? 4 + x.index : x.index] = x.nu;
    r.solidEra.build(r, NC, np);
    const ERAMatrix& era = r.solidEra;
    ASSERT_EQ(era.rowCount, c.rows);
    for (int t : {statusOf({0}), statusOf({0, 1})}) {
      SCOPED_TRACE(t);
      EXPECT_EQ(era.solidColumn(t, 0), 4);
      const std::vector<double>& m = era.m_pStatusMatrix[t];
      for (int q = 0; q < 2; ++q) {
        const int want = q == 0 ? c.column0 : c.column1;
        for (int col = 0; col < 5; ++col)
          EXPECT_EQ(m[c.firstKineticRow + q + c.rows * col], col == want ? 1.0 : 0.0) << q << " " << col;
      }
    }
  }
}

// Statuses double with every solid: a count no memory holds ends the run.
TEST_F(ChemistryTest, TooManySolidsAreRefused) {
  configure(2, 0, 2, 1, 0, 0);
  ReactionData& r = data();
  r.ns = 19;
  EXPECT_FATAL(r.solidEra.build(r, NC, np), 1, "2 phases and 19 solids \\(MODEL\\) would need 2\\^21 phase statuses");
}
