/*
 * Checks the records that hold rock, fluid and reaction data after the deck is read: how flat
 * number lists become table columns, which end points are derived from them, and how components
 * change places. Swapping has to touch each array that runs over components and skip the empty
 * ones, or properties would end up with the wrong component. The final tests cover the marking of
 * kinetic minerals and the single shared record of output settings.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "input/FluidInputData.h"
#include "model/OutputSettings.h"
#include "model/ReactionData.h"

TEST(RecordsSaturationTable, FillTakesRowsOfFourAndEndPoints) {
  SaturationTable t;
  // Two immobile rows: the later decides; the first exact zero of oil kr decides the residual.
  t.fill({0.1, 0.0, 0.9, 1.0, 0.2, 0.0, 0.8, 0.5, 0.5, 0.3, 1e-12, 0.1, 0.7, 0.6, 0.0, 0.0, 0.9, 1.0, 0.0, 0.0, 42});
  // The 21 values make five whole rows of saturation, phase kr, oil kr and capillary pressure. The
  // 42 left over is dropped.
  EXPECT_EQ(t.rowCount, 5);
  EXPECT_EQ(t.saturation.size(), 5u);
  EXPECT_DOUBLE_EQ(t.criticalSaturation, 0.2);
  EXPECT_DOUBLE_EQ(t.krOilEnd, 0.8);
  // Oil kr is exactly 0 first at saturation 0.7, so the residual is 1 - 0.7 = 0.3. The 1e-12 at
  // 0.5 does not count as zero; it would give 0.5.
  EXPECT_DOUBLE_EQ(t.oilResidual, 0.3);
  EXPECT_DOUBLE_EQ(t.capillaryPressure[1], 0.5);
  // A later fill without such rows keeps the end points.
  t.fill({0.5, 0.5, 0.5, 0.0});
  // This row has neither a phase kr nor an oil kr of 0, so there is nothing to derive new end
  // points from.
  EXPECT_EQ(t.rowCount, 1);
  EXPECT_DOUBLE_EQ(t.criticalSaturation, 0.2);
  EXPECT_DOUBLE_EQ(t.oilResidual, 0.3);
}

TEST(RecordsSaturationTable, CoreyRows) {
  SaturationTable t;
  t.resize(2);
  // The arguments are the phase and oil exponents, the critical saturation, the residual oil and
  // the oil kr end point. The rows run from 0.2 to 1 - 0.1 = 0.9.
  t.setCorey(2.0, 3.0, 0.2, 0.1, 0.8);
  EXPECT_DOUBLE_EQ(t.saturation[0], 0.2);
  EXPECT_DOUBLE_EQ(t.saturation[1], 0.9);
  EXPECT_DOUBLE_EQ(t.krPhase[0], 0.0);
  EXPECT_DOUBLE_EQ(t.krOil[0], 0.8);
  // The last row is offset by 1e-10, so the phase kr lies just above 1 and the oil kr just above
  // 0. The first row has no such offset.
  EXPECT_DOUBLE_EQ(t.krPhase[1], std::pow(1 + 1e-10, 2.0));
  EXPECT_NEAR(t.krOil[1], 0.8 * std::pow(1e-10, 3.0), 1e-34);
  EXPECT_DOUBLE_EQ(t.coreyOilExponent, 3.0);
  SaturationTable one;
  // With a single row there is no interval to divide, and the row sits at the critical saturation.
  one.resize(1);
  one.setCorey(2.0, 2.0, 0.1, 0.1, 1.0);
  EXPECT_EQ(one.rowCount, 1);
  EXPECT_DOUBLE_EQ(one.saturation[0], 0.1);
}

TEST(RecordsPVTPhase, TablesAndConstants) {
  PVTPhase oil;
  EXPECT_EQ(oil.tableKind, -1);
  EXPECT_EQ(oil.columns.size(), 8u);
  // PVTO has rows of four that are stored in another order: the second value goes to column 0, the
  // first to 1, the fourth to 2 and the third to 3. The trailing 7 makes no row.
  oil.setTable({20, 100, 1.2, 0.9, 20, 150, 1.19, 0.95, 7}, "PVTO");
  EXPECT_EQ(oil.tableKind, 2);
  EXPECT_EQ(oil.rowCount, 2);
  EXPECT_EQ(oil.columns[0], (std::vector<double>{100, 150}));
  EXPECT_EQ(oil.columns[1], (std::vector<double>{20, 20}));
  EXPECT_EQ(oil.columns[2], (std::vector<double>{0.9, 0.95}));
  EXPECT_EQ(oil.columns[3], (std::vector<double>{1.2, 1.19}));

  PVTPhase dead;
  // PVDO has rows of three, so seven values give two rows and the 300 is dropped.
  dead.setTable({100, 1.2, 0.9, 200, 1.1, 1.0, 300}, "PVDO");
  EXPECT_EQ(dead.rowCount, 2);
  EXPECT_EQ(dead.tableKind, 1);

  PVTPhase water;
  water.setTable({200, 1.01, 4e-5, 0.5, 1e-6}, "PVTW");
  EXPECT_EQ(water.tableKind, 0);
  EXPECT_EQ(water.columns[0], std::vector<double>{200});
  EXPECT_EQ(water.columns[2], std::vector<double>{4e-5});
  EXPECT_EQ(water.columns[3], std::vector<double>{1.01});
  EXPECT_DOUBLE_EQ(water.viscosibility, 1e-6);
  // An unknown table name is no error and leaves the kind that PVTW set.
  water.setTable({1, 2}, "PVTX");
  EXPECT_EQ(water.tableKind, 0);

  water.setConstant("Surface", 5.0);  // only a prefix: ignored
  EXPECT_DOUBLE_EQ(water.surfaceDensity, 0.0);
  water.setConstant("LinearDensity", 5.0);
  EXPECT_DOUBLE_EQ(water.linearDensity, 5.0);
}

TEST(RecordsCubicEos, SwapMovesRowsAndColumnsAndCopyKeepsDeltas) {
  CubicEos e;
  e.nc = 3;
  e.componentNames = {"C1", "C2", "C3"};
  e.tc = {1, 2, 3};
  // Stored row by row, so entry (i, j) of the three components is at i * 3 + j.
  e.bic = {0, 0.1, 0.2, 0.1, 0, 0.3, 0.2, 0.3, 0};
  e.compId = {6, 24, 34};
  e.bic[1] = 0.15;  // not symmetric on purpose
  e.swapComponents(0, 2);
  EXPECT_EQ(e.componentNames, (std::vector<std::string>{"C3", "C2", "C1"}));
  EXPECT_EQ(e.tc, (std::vector<double>{3, 2, 1}));
  EXPECT_EQ(e.compId, (std::vector<int>{34, 24, 6}));
  // Swapping 0 and 2 exchanges rows and columns alike, which moves index 1 to 2 * 3 + 1 = 7. The
  // unequal pair would reveal a swap that handled only one of the two.
  EXPECT_DOUBLE_EQ(e.bic[2 * 3 + 1], 0.15);  // old (0,1) is now (2,1)
  // Never filled here; the swap must leave an empty array alone and not index into it.
  EXPECT_TRUE(e.pc.empty());
  e.swapComponents(0, 2);
  EXPECT_DOUBLE_EQ(e.bic[1], 0.15);
  EXPECT_EQ(e.tc, (std::vector<double>{1, 2, 3}));

  e.delta1 = 1 + std::sqrt(2.0);
  e.delta2 = 1 - std::sqrt(2.0);
  CubicEos copy(e);
  // The test sets only the two deltas, and the copy derives the rest: sum 2, negated product -(1 -
  // 2) = 1, difference 2 * sqrt(2).
  EXPECT_DOUBLE_EQ(copy.deltaSum, 2.0);
  EXPECT_DOUBLE_EQ(copy.deltaProductNeg, 1.0);
  EXPECT_DOUBLE_EQ(copy.deltaDiff, 2 * std::sqrt(2.0));

  CubicEos working(2);
  EXPECT_EQ(working.tc.size(), 2u);
  EXPECT_EQ(working.bic.size(), 4u);
  EXPECT_EQ(working.steamTable.size(), 6u);
  EXPECT_EQ(working.eosType, -1);
}

TEST(RecordsFluid, SwapComponentsOverTheRecord) {
  FluidInputData f;
  f.swapComponents(0, 2);
  EXPECT_EQ(f.componentNames, (std::vector<std::string>{"WATER", "OIL", "GAS"}));
  EXPECT_TRUE(f.diffusionCoefficients.empty());
  // Two phases of three components each. The swap acts within each phase block, so 1 2 3 and 4 5 6
  // turn into 3 2 1 and 6 5 4.
  f.np = 2;
  f.diffusionCoefficients = {1, 2, 3, 4, 5, 6};
  f.oilViscTable = {{0.1, 0.2, 0.3}};
  f.molarDensityFirst = {7, 8, 9};
  // The components are on the innermost level, so each row of the nested table is swapped by
  // itself.
  f.kValueData.gasLiquidTable = {{{1, 2, 3}}};
  f.swapComponents(0, 2);
  EXPECT_EQ(f.diffusionCoefficients, (std::vector<double>{3, 2, 1, 6, 5, 4}));
  EXPECT_EQ(f.oilViscTable[0], (std::vector<double>{0.3, 0.2, 0.1}));
  EXPECT_EQ(f.molarDensityFirst, (std::vector<double>{9, 8, 7}));
  EXPECT_EQ(f.kValueData.gasLiquidTable[0][0], (std::vector<double>{3, 2, 1}));
  f.clearKValueData();
  f.clearViscosityData();
  EXPECT_TRUE(f.kValueData.gasLiquidTable.empty());
  EXPECT_TRUE(f.oilViscTable.empty());
}

TEST(RecordsReactions, KineticMineralsFromKineticRows) {
  ReactionData r;
  r.ns = 2;
  r.neqr = 1;
  r.nkr = 1;
  // nc 2, np 2, no ions: minerals at columns 4 and 5.
  r.stoichiometricMatrix = {{1, 0, 0, 0, 0, 1}, {0, 1, 0, 0, 2, 0}};
  // The equilibrium row comes first and is skipped, so its entry in column 5 marks nothing. The
  // kinetic row has its 2 in column 4, which is the first mineral.
  r.markStoichiometryColumns(2, 2);
  EXPECT_EQ(r.kineticMinerals, (std::vector<bool>{true, false}));
  r.stoichiometricMatrix.resize(1);  // a missing kinetic row marks nothing
  // The mark from the first call must be cleared, so the result depends on the current matrix
  // alone.
  r.markStoichiometryColumns(2, 2);
  EXPECT_EQ(r.kineticMinerals, (std::vector<bool>{false, false}));
}

TEST(RecordsOutputSettings, OneRecordStartingUnset) {
  OutputSettings& o = getOutputSettings();
  EXPECT_EQ(&o, &getOutputSettings());
  // This is shared state, so the check holds only while no earlier test in the same process has
  // changed the settings.
  EXPECT_FALSE(o.withMaxRhs || o.wells || o.co2);
  EXPECT_TRUE(o.hdf5FileName.empty());
}
