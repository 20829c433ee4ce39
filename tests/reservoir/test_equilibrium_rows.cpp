// The recombination of a reacting cell's rows: balance rows into the ERA
// matrix's combined rows, the freed rows taking the equilibrium residuals of
// the reactions in place, in reaction order.
#include <gtest/gtest.h>

#include <vector>

#include "core/ADVector.h"
#include "core/ADWorkspace.h"
#include "model/ERAMatrix.h"
#include "reservoir/FlowReservoirModule.h"
#include "model/PropertyLayout.h"

namespace {
struct EraCell {
  SolidERAMatrix era;
  ADVector row, rows, work;
  std::vector<double> scales, workScales;
  // t balance rows with values 1, 2, 3, ... and derivative 1 in unknown i;
  // neqr equilibrium residuals 10, 20, ... in the property row.
  EraCell(int t, int u, const std::vector<double>& matrixByColumn, const std::vector<bool>& inPlace, int neqr) {
    initScratchPools();
    computePropertyLayout(1, 1, 1, 0, 0, 0, 0, neqr);
    const PropertyLayout& L = propertyLayout();
    era.rowCount = u;
    era.m_pColumnCount = {t};
    era.m_pStatusMatrix = {matrixByColumn};
    era.m_pbEQRInPlace = {inPlace};
    row.assign(static_cast<size_t>(L.total), ADScalar(0.0));
    for (int q = 0; q < neqr; ++q) row[L.EQUIL_REACTIONS + q] = 10.0 * (q + 1);
    rows.resize(static_cast<size_t>(t));
    scales.assign(static_cast<size_t>(t), 0.0);
    for (int i = 0; i < t; ++i) {
      rows[i] = i + 1.0;
      rows[i].makeIndependent(i);
      scales[i] = 100.0 * (i + 1);
    }
  }
  void combine(const double* eqScales, int neqr) {
    combineEquilibriumRows(era, 0, row.begin, eqScales, neqr, static_cast<int>(rows.size()), rows.begin,
                           scales.data(), work, workScales);
  }
};
}  // namespace

// t = 3 balance rows, u = 2 combined rows, one reaction: row 2 becomes the
// equilibrium residual with the cell's scale; rows 0 and 1 the combinations.
TEST(EquilibriumRows, CombinedRowsThenTheReactionRow) {
  // M(w, i) at w + 2 i: row 0 = b0 + b2, row 1 = 2 b1 - b2.
  EraCell c(3, 2, {1, 0, 0, 2, 1, -1}, {true}, 1);
  const double eqScale = 0.5;
  c.combine(&eqScale, 1);
  EXPECT_DOUBLE_EQ(c.rows[0].val, 4.0);
  EXPECT_DOUBLE_EQ(c.rows[1].val, 1.0);
  EXPECT_DOUBLE_EQ(c.rows[2].val, 10.0);
  EXPECT_DOUBLE_EQ(c.rows[0].derivative(0), 1.0);
  EXPECT_DOUBLE_EQ(c.rows[0].derivative(2), 1.0);
  EXPECT_DOUBLE_EQ(c.rows[1].derivative(1), 2.0);
  EXPECT_DOUBLE_EQ(c.rows[1].derivative(2), -1.0);
  EXPECT_DOUBLE_EQ(c.rows[2].derivative(2), 0.0);
  EXPECT_DOUBLE_EQ(c.scales[0], 400.0);
  EXPECT_DOUBLE_EQ(c.scales[1], 100.0);
  EXPECT_DOUBLE_EQ(c.scales[2], 0.5);
}

// An identity combination and no reaction in the status leave the rows as
// they were; a reaction not in place leaves its row to the species balance
// it replaced, so the cell's block stays regular.
TEST(EquilibriumRows, IdentityAndSkippedReactionsKeepTheBalances) {
  EraCell identity(2, 2, {1, 0, 0, 1}, {}, 0);
  identity.combine(nullptr, 0);
  for (int i = 0; i < 2; ++i) {
    EXPECT_DOUBLE_EQ(identity.rows[i].val, i + 1.0);
    EXPECT_DOUBLE_EQ(identity.rows[i].derivative(i), 1.0);
    EXPECT_DOUBLE_EQ(identity.scales[i], 100.0 * (i + 1));
  }
  // Two reactions, the first not in place: row 1 takes the second's residual
  // (its own entry, 20), row 2 keeps its balance.
  EraCell skipped(3, 1, {1, 1, 1}, {false, true}, 2);
  const double eqScales[2] = {0.25, 0.75};
  skipped.combine(eqScales, 2);
  EXPECT_DOUBLE_EQ(skipped.rows[0].val, 6.0);
  EXPECT_DOUBLE_EQ(skipped.rows[1].val, 20.0);
  EXPECT_DOUBLE_EQ(skipped.scales[1], 0.75);
  EXPECT_DOUBLE_EQ(skipped.rows[2].val, 3.0);
  EXPECT_DOUBLE_EQ(skipped.rows[2].derivative(2), 1.0);
  EXPECT_DOUBLE_EQ(skipped.scales[2], 300.0);
}
