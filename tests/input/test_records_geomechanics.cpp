/*
 * Checks the life cycle of the geomechanics arrays, which are stored by kind number. Input goes
 * into raw, update makes the kinds readable, and only then may size and data be called; asking
 * earlier ends the run. The last two tests cover what update derives from four-value rows and how
 * a later record is merged into the one in force.
 */
#include <gtest/gtest.h>

#include "input/GeomechanicsInputData.h"
#include "support/test_support.h"

TEST(RecordsGeomechanics, UndefinedKindEndsRun) {
  GeomechanicsInputData g;
  EXPECT_FATAL(g.size(GM_COLLAPSE), -1, "this type of data is not defined in input data");
  EXPECT_FATAL(g.data(GM_CELL_YOUNG), -1, "this type of data is not defined in input data");
  g.update();
  // Calling update does not open up every number: 54 is still no defined kind.
  EXPECT_FATAL(g.size(54), -1, "this type of data is not defined in input data");
}

TEST(RecordsGeomechanics, UpdateDefinesEveryKind) {
  GeomechanicsInputData g;
  g.update();
  EXPECT_EQ(g.size(GM_COLLAPSE), 1);
  EXPECT_EQ(g.data(GM_COLLAPSE)[0], 0.0);
  // Defined but without input means size 0, which differs from an undefined kind, where the same
  // call ends the run.
  EXPECT_EQ(g.size(GM_CELL_YOUNG), 0);
  ASSERT_EQ(g.size(GM_SOLVER_SETTINGS), 8);
  std::span<const double> s = g.data(GM_SOLVER_SETTINGS);
  EXPECT_EQ(std::vector<double>(s.begin(), s.end()), (std::vector<double>{1, 25, 0, 1, 1e24, -1, -1, 1}));
}

TEST(RecordsGeomechanics, FourValueRowsRebuildKind45Once) {
  GeomechanicsInputData g;
  // Each row of four gains a fifth value that repeats its fourth: 1 2 3 4 becomes 1 2 3 4 4. The
  // count scales by 5/4, so 8 becomes 10, and a second scaling would give 12.5.
  g.raw(GM_CONTACT_PROPS_COUNTS) = {8};
  g.raw(GM_CONTACT_PROPS_VALUES) = {99, 99};  // replaced by the rows
  g.fourValueRows = {1, 2, 3, 4, 5, 6, 7, 8};
  for (int round = 0; round < 2; ++round) {  // a second update must not scale again
    g.update();
    std::span<const double> v = g.data(GM_CONTACT_PROPS_VALUES);
    EXPECT_EQ(std::vector<double>(v.begin(), v.end()), (std::vector<double>{1, 2, 3, 4, 4, 5, 6, 7, 8, 8}));
    EXPECT_EQ(g.size(GM_CONTACT_PROPS_COUNTS), 1);
    EXPECT_DOUBLE_EQ(g.data(GM_CONTACT_PROPS_COUNTS)[0], 10.0);
  }
}

TEST(RecordsGeomechanics, CopyDefinedTakesGivenArraysAndSettings) {
  // The first argument of copyDefined is the target. It takes only what the second one holds, so
  // the dimensions below keep their 8.
  GeomechanicsInputData inForce, later;
  inForce.raw(GM_DIMENSIONS) = {8, 1};
  inForce.raw(GM_CELL_YOUNG) = {1e9};
  GeomechanicsInputData::copyDefined(inForce, later);  // nothing given: nothing changes
  inForce.update();
  EXPECT_DOUBLE_EQ(inForce.data(GM_CELL_YOUNG)[0], 1e9);
  EXPECT_DOUBLE_EQ(inForce.data(GM_SOLVER_SETTINGS)[1], 25.0);

  later.raw(GM_CELL_YOUNG) = {2e9};
  later.solverSettings[1] = 40;  // as GMTUNING leaves it
  // The settings have default values from the start, so their content cannot show whether the deck
  // gave them. This flag does, and the copy passes it on.
  later.solverSettingsGiven = true;
  GeomechanicsInputData::copyDefined(inForce, later);
  // The merge works on the input side; update must run again before data shows the new values.
  inForce.update();
  EXPECT_DOUBLE_EQ(inForce.data(GM_CELL_YOUNG)[0], 2e9);
  EXPECT_DOUBLE_EQ(inForce.data(GM_DIMENSIONS)[0], 8.0);
  EXPECT_DOUBLE_EQ(inForce.data(GM_SOLVER_SETTINGS)[1], 40.0);
  EXPECT_TRUE(inForce.solverSettingsGiven);
}
