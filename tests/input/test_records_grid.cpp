/*
 * Covers the grid record and the flux stencil of a connection. For the grid it checks what
 * finalize fills in, what clear resets and which cell counts are accepted. For the stencil it
 * checks that the array lengths follow from its kind and group sizes, and that copying and
 * assignment take these lengths from the source, whatever the target held before.
 */
#include <gtest/gtest.h>

#include "input/ConnectionFluxStencil.h"
#include "input/GridInputData.h"
#include "support/test_support.h"

TEST(RecordsGrid, FinalizeFillsOnlyEmptyArrays) {
  GridInputData g;
  g.nx = 10, g.ny = 10, g.nz = 2, g.nb = 200;
  // fipnum counts as given and must survive finalize, while temperature and actnum are left empty
  // and get one default per cell.
  g.fipnum.assign(200, 1);
  g.fipnum[7] = 3;
  g.finalize();
  ASSERT_EQ(g.temperature.size(), 200u);
  EXPECT_DOUBLE_EQ(g.temperature[199], 373.15);
  EXPECT_EQ(g.actnum, std::vector<int>(200, 1));
  EXPECT_EQ(g.fipnum[7], 3);
  // The count is the largest region number, not the number of different ones: just 1 and 3 occur,
  // yet the result is 3.
  EXPECT_EQ(g.fipRegionCount, 3);

  GridInputData empty;
  // Zero cells is a valid grid with empty arrays. A negative count, as in the next test, means
  // that it was never given and ends the run.
  empty.nb = 0;
  empty.finalize();
  EXPECT_TRUE(empty.temperature.empty());
  EXPECT_EQ(empty.fipRegionCount, 0);
}

TEST(RecordsGrid, NegativeCellCountEndsRun) {
  GridInputData g;
  g.nb = -1;
  EXPECT_FATAL(g.finalize(), 1, "Number of grid blocks is not specified. Exit...");
}

TEST(RecordsGrid, ClearKeepsCountsAndResetsRock) {
  GridInputData g;
  g.nb = 4;
  g.porosity.assign(4, 0.2);
  g.connections.resize(3);
  g.rock.compressibility = 1e-5;
  g.cellPartitionFile = "d/cells.bin";
  g.clear();
  EXPECT_EQ(g.nb, 4);
  EXPECT_TRUE(g.porosity.empty());
  EXPECT_TRUE(g.connections.empty());
  EXPECT_TRUE(g.cellPartitionFile.empty());
  EXPECT_DOUBLE_EQ(g.rock.compressibility, 0.0);  // rigid rock without ROCK
  EXPECT_DOUBLE_EQ(g.rock.refPressure, 1.0132);
}

TEST(RecordsStencil, AssignmentSizesByTheSourceKind) {
  ConnectionFluxStencil kind2;
  kind2.resizeKind2(3, 2, 1);
  EXPECT_EQ(kind2.kind, 2);
  // Three cells come first, then the group sizes 2 and 1, then the 2 + 1 group entries, 8 numbers
  // in all. Assignment reads the sizes from this list to size the target.
  kind2.indices = {4, 5, 6, 2, 1, 0, 2, 1};
  for (int i = 0; i < 7; ++i) kind2.coefficients[i] = 0.5 * i;
  kind2.direction = 1;
  kind2.area = 2.5;
  kind2.multiplier = 0.25;

  ConnectionFluxStencil target;
  // Starts longer than the source and of another kind, so the assignment has to shrink the arrays
  // as well as fill them.
  target.resize(10);
  target = kind2;
  EXPECT_EQ(target.kind, 2);
  EXPECT_EQ(target.cellCount, 3);
  EXPECT_EQ(target.indices, kind2.indices);
  ASSERT_EQ(target.coefficients.size(), 7u);
  ASSERT_EQ(target.conductionCoefficients.size(), 7u);
  EXPECT_DOUBLE_EQ(target.coefficients[6].value(), 3.0);
  EXPECT_EQ(target.direction, 1);
  EXPECT_DOUBLE_EQ(target.area, 2.5);
  EXPECT_DOUBLE_EQ(target.multiplier.value(), 0.25);

  ConnectionFluxStencil two;
  two.resize(2);
  two.indices = {0, 1};
  two.coefficients[0] = -3.0;
  two.coefficients[1] = 3.0;
  ConnectionFluxStencil copy(two);
  EXPECT_EQ(copy.cellCount, 2);
  EXPECT_EQ(copy.indices.size(), 2u);
  EXPECT_EQ(copy.coefficients.size(), 2u);
  EXPECT_DOUBLE_EQ(copy.coefficients[0].value(), -3.0);
  EXPECT_DOUBLE_EQ(copy.multiplier.value(), 1.0);

  // Self-assignment must keep the values; resizing or clearing the target first would destroy the
  // source.
  copy = copy;
  EXPECT_EQ(copy.cellCount, 2);
  EXPECT_DOUBLE_EQ(copy.coefficients[1].value(), 3.0);
}

TEST(RecordsStencil, KindSizesAndDefaults) {
  ConnectionFluxStencil s;
  EXPECT_EQ(s.kind, 0);
  EXPECT_DOUBLE_EQ(s.multiplier.value(), 1.0);
  EXPECT_TRUE(s.multiplier.derivs.empty());
  EXPECT_DOUBLE_EQ(s.area, 0.0);
  s.resizeKind1(4, 1, 2, 3, 4);
  // Four cells, 1 + 2 + 3 + 4 = 10 group entries and the four group sizes.
  EXPECT_EQ(s.indices.size(), 4u + 10u + 4u);
  EXPECT_EQ(s.coefficients.size(), 18u);
  // The same object goes through several kinds, so each resize must replace the lengths of the one
  // before. The plain resize at the end also sets the kind back to 0.
  s.resizeKind3(2, 1, 1);
  EXPECT_EQ(s.indices.size(), 6u);
  EXPECT_EQ(s.coefficients.size(), 7u);
  s.resizeKind5(2, 1, 1);
  EXPECT_EQ(s.coefficients.size(), 3u);
  s.resize(2);
  EXPECT_EQ(s.kind, 0);
  EXPECT_EQ(s.coefficients.size(), 2u);

  // A source whose cell list lacks its group sizes is sized as if they were 0.
  ConnectionFluxStencil broken;
  broken.kind = 1;
  broken.cellCount = 2;
  broken.indices = {0, 1};
  ConnectionFluxStencil t;
  t = broken;
  // Two cells plus four places for the group sizes, with no group entries.
  EXPECT_EQ(t.indices.size(), 6u);
  EXPECT_EQ(t.coefficients.size(), 8u);
}
