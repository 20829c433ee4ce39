// Set-up from the first section: property layout, component order of the
// gamma formulation, geometry checks and the Cartesian connection build.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "input/GlobalData.h"
#include "wells/Well.h"
#include "simulation/ModelSetup.h"
#include "simulation/Simulator.h"
#include "model/PropertyLayout.h"
#include "support/test_support.h"

// For np phases and nc components the row mixes blocks of one slot, of np, of nc and of np * nc
// slots. With 2 and 2: PRES and TEMP take 0 and 1, three phase blocks take 2 to 7, component moles
// 8 and 9, and the phase compositions start at 10.
TEST(SetupLayout, TwoComponentsTwoPhases) {
  PropertyLayout L;
  computePropertyLayout(L, 2, 2, 10, 0, 0, 0, 0, 0);
  // Compositions are stored phase by phase with zero-based arguments: 10 + 1 * 2 + 0 = 12. The
  // slot names count from 1, so this slot belongs to p2 and c1, and slot 13 is XCP_p2_c2.
  EXPECT_EQ(L.xcp(1, 0), 12);
  EXPECT_EQ(L.SAT, 16);
  EXPECT_EQ(L.PV, 28);
  EXPECT_EQ(L.EQUIL_PRES, 44);
  EXPECT_EQ(L.CARRIED, 45);
  EXPECT_EQ(L.total, 47);
  EXPECT_EQ(L.totalWorking, 47);
  EXPECT_EQ(L.statusPhaseSlots, 3);
  EXPECT_EQ(L.unknownBlockKinds, 2);
  // A sample of slots, mostly the first of each block, so a block that changes size shifts the
  // names after it and shows up here. Slots without a name of their own give an empty string.
  struct Named {
    int slot;
    const char* name;
  } names[] = {{0, "PRES"},           {1, "TEMP"},        {2, "DENSITY_1"},    {5, "MASS_DENSITY_2"},
               {6, "MOBILITY_1"},     {8, "COMP_MOLES_1"}, {10, "XCP_p1_c1"},  {13, "XCP_p2_c2"},
               {14, ""},              {16, "SAT_1"},      {18, "FUG_1"},       {19, "FUG_2"},
               {20, ""},              {22, "ZC_1"},       {24, "NU_1"},        {26, "GAMMA_1"},
               {28, "PV"},            {29, "PC_COEF_1"},  {31, "PC_1"},        {33, "DENSITY_TOT"},
               {34, "ENTHALPY_1"},    {36, "ENERGY_TOT"}, {37, "VISCOSITY_1"}, {39, "VSTRAIN"},
               {40, "VSTRAINP"},      {41, "VSTRESS"},    {42, ""},            {44, "EQUIL_PRES"},
               {45, "CARRIED_1"},     {46, "CARRIED_2"}};
  for (const Named& n : names) EXPECT_EQ(L.slotName(n.slot), n.name) << n.slot;
}

// The ion joins the components, so nc is 3 + 1 = 4, and the negative counts are taken as 0 instead
// of shrinking the row. NU has one slot per phase and GAMMA has (phases - 1) * nc, which is 0 for
// a single phase, so GAMMA and PV share an offset.
TEST(SetupLayout, OnePhaseIonsAndClampedReactionCounts) {
  PropertyLayout L;
  computePropertyLayout(L, 3, 1, 5, 2, 1, -2, -1, 2);
  EXPECT_EQ(L.nc, 4);
  EXPECT_EQ(L.GAMMA, L.NU + 1);
  EXPECT_EQ(L.PV, L.NU + 1);  // empty GAMMA block
  EXPECT_EQ(L.ns, 0);
  EXPECT_EQ(L.nkr, 0);
  EXPECT_EQ(L.neqr, 2);
  EXPECT_EQ(L.ncWithSolids, 4);
  EXPECT_EQ(L.CARRIED, L.EQUIL_PRES + 1);
  // Past CARRIED come 4 component slots and then 2 slots for the equilibrium reactions. The
  // clamped counts add nothing, which is also why ncWithSolids stays 4.
  EXPECT_EQ(L.total, L.CARRIED + 4 + 2);
  EXPECT_EQ(L.EQUIL_REACTIONS, L.CARRIED + 4);
}

// The omit flags are single bits, so a set of blocks is one mask and a block is kept by clearing
// its bit.
constexpr unsigned kOmitAll = kOmitHeat | kOmitGamma | kOmitMechanics | kOmitEquilibrium | kOmitComponentBlock;

// Rows that leave blocks out: the kept slots keep their names and order, a
// left-out block starts where the next one does, and every stored slot maps
// to its slot in the row or to none.
TEST(SetupLayout, LeftOutBlocksTakeNoSlots) {
  PropertyLayout full, rows;
  computePropertyLayout(full, 3, 3, 10, 0, 0, 0, 0, 0);
  computePropertyLayout(rows, 3, 3, 10, 0, 0, 0, 0, 0, kOmitAll);
  // Both layouts report the size of the full stored row, 74. The omitted blocks hold 3 component
  // slots, 6 gamma, 3 enthalpies with 1 total energy, 3 mechanics and 3 equilibrium slots: 19 in
  // all, which leaves 55.
  EXPECT_EQ(full.storedTotal, 74);
  // With nothing left out, stored slot and row slot are the same number, and the map stays empty.
  // Code that uses the map has to treat empty as identity, not as a row without slots.
  EXPECT_TRUE(full.rowSlotOfStored.empty());
  EXPECT_EQ(rows.total, 55);
  EXPECT_EQ(rows.totalWorking, 55);
  EXPECT_EQ(rows.storedTotal, 74);
  ASSERT_EQ(rows.rowSlotOfStored.size(), 74u);
  // next is the row slot the coming kept slot must have. Comparing it at each step proves that the
  // kept slots are packed without gaps or repeats and stay in stored order; a negative entry marks
  // a slot that the row lacks.
  int next = 0;
  std::vector<std::string> left;
  for (int s = 0; s < 74; ++s) {
    const int k = rows.rowSlotOfStored[static_cast<size_t>(s)];
    if (k < 0) {
      left.push_back(full.slotName(s));
      continue;
    }
    EXPECT_EQ(k, next++);
    EXPECT_EQ(rows.slotName(k), full.slotName(s)) << s;
  }
  EXPECT_EQ(next, 55);
  // The three leading empty names are the component block; the two near the end belong to the
  // equilibrium block together with EQUIL_PRES.
  const std::vector<std::string> expected{"",        "",           "",           "GAMMA_1",    "GAMMA_2",
                                          "GAMMA_3", "GAMMA_4",    "GAMMA_5",    "GAMMA_6",    "ENTHALPY_1",
                                          "ENTHALPY_2", "ENTHALPY_3", "ENERGY_TOT", "VSTRAIN", "VSTRAINP",
                                          "VSTRESS", "",           "",           "EQUIL_PRES"};
  EXPECT_EQ(left, expected);
  // The offset of an omitted block is still a valid index, but it points into the next kept block:
  // writing to rows.GAMMA would overwrite PV. Mechanics and equilibrium are neighbours and both
  // empty here, so both offsets fall on CARRIED. Ask holds() before using the offset of an
  // optional block.
  EXPECT_EQ(rows.SAT, rows.COMPONENT_BLOCK);
  EXPECT_EQ(rows.GAMMA, rows.PV);
  EXPECT_EQ(rows.ENTHALPY, rows.VISCOSITY);
  EXPECT_EQ(rows.VSTRAIN, rows.CARRIED);
  EXPECT_EQ(rows.EQUIL_PRES, rows.CARRIED);
  EXPECT_FALSE(rows.holds(kOmitHeat));
  EXPECT_TRUE(full.holds(kOmitHeat));
}

// Each block is left out only when nothing of the run reads it, in any section.
TEST(SetupLayout, RunsLeaveOutTheBlocksNothingReads) {
  // kept names the blocks the setting makes necessary; the expected mask is the full one with
  // those bits cleared. Each case changes one setting of a fresh GlobalData, so its effect is seen
  // alone.
  struct Case {
    const char* what;
    std::function<void(GlobalData&)> set;
    unsigned kept;
  };
  const std::vector<Case> cases{
      {"isothermal black oil", [](GlobalData&) {}, 0},
      {"thermal", [](GlobalData& g) { g.control.thermal = true; }, kOmitHeat},
      {"thermal in a later section",
       [](GlobalData& g) {
         // The base control stays isothermal here; just the added section is thermal. The scan has
         // to cover the input sections as well, because the row layout must serve the later
         // section too.
         g.inputSections.push_back(std::make_unique<InputSection>());
         g.inputSections.back()->control.thermal = true;
       },
       kOmitHeat},
      {"gamma formulation", [](GlobalData& g) { g.control.formulation = 3; }, kOmitGamma},
      {"gamma flash", [](GlobalData& g) { g.control.fluidModel = 8; }, kOmitGamma},
      {"coupled mechanics", [](GlobalData& g) { g.coupledGeomechanics = true; }, kOmitMechanics},
      {"sequential mechanics", [](GlobalData& g) { g.sequentialGeomechanics = true; }, kOmitMechanics},
      {"reactions", [](GlobalData& g) { g.reactions.rxnModel = 1; }, kOmitComponentBlock},
      {"solids", [](GlobalData& g) { g.reactions.ns = 1; }, kOmitComponentBlock},
  };
  for (const Case& c : cases) {
    GlobalData g;
    c.set(g);
    EXPECT_EQ(slotsNothingReads(g), kOmitAll & ~c.kept) << c.what;
  }
}

// Counts whose products no int holds end the run instead of wrapping the slots.
TEST(SetupLayoutDeath, RowBeyondTheIntRangeEndsTheRun) {
  PropertyLayout L;
  // With two phases each component takes 9 slots and 29 do not depend on the component count: 9 *
  // 2000000000 + 29 = 18000000029. The same sum for 2 components gives the 47 of the first layout
  // test.
  EXPECT_FATAL(computePropertyLayout(L, 2000000000, 2, 10, 0, 0, 0, 0, 0), 1,
               "ERROR! The property row of a cell would hold 18000000029 values for 2000000000 components and ions and 2 phases");
  // Here adding the ions to the 3 components already exceeds the int range, before any product is
  // formed.
  EXPECT_FATAL(computePropertyLayout(L, 3, 2, 10, 0, 2147483647, 0, 0, 0), 1, "these counts are too large");
}

namespace {

void setGamma(GlobalData& g, std::vector<std::string> names, std::vector<double> acf) {
  g.control.formulation = 3;
  g.fluid.nc = static_cast<int>(names.size());
  g.fluid.componentNames = names;
  g.fluid.eos.nc = g.fluid.nc;
  g.fluid.eos.componentNames = names;
  g.fluid.eos.acentric = acf;
}

}  // namespace

TEST(SetupReorder, GammaOrderByAcentricFactor) {
  // The rule behind the expected orders: the largest acentric factor goes last, the smallest goes
  // just before it, and the rest keep their input order in front. For 0.1, 0.5, 0.3, 0.2 that puts
  // B last and A third, with C and D ahead of them: C D A B.
  struct Case {
    std::vector<std::string> names;
    std::vector<double> acf;
    std::vector<std::string> order;
  } cases[] = {
      {{"A", "B", "C"}, {0.225, 0.013, 0.344}, {"A", "B", "C"}},  // already in place
      {{"A", "B", "C"}, {0.344, 0.013, 0.225}, {"C", "B", "A"}},
      {{"C", "A", "B"}, {0.225, 0.344, 0.013}, {"C", "B", "A"}},  // the same fluid in another order
      {{"C1", "XX", "CO2"}, {}, {"C1", "XX", "CO2"}},             // library factors; unknown name counts 0
      {{"A", "B", "C", "D"}, {0.1, 0.5, 0.3, 0.2}, {"C", "D", "A", "B"}},
      {{"B", "D", "A", "C"}, {0.5, 0.2, 0.1, 0.3}, {"D", "C", "A", "B"}},  // the others keep their order
      {{"A", "B"}, {0.3, 0.3}, {"A", "B"}},                                // equal factors: left as given
  };
  for (const Case& c : cases) {
    GlobalData g;
    setGamma(g, c.names, c.acf);
    g.grid.nb = 2;
    // Each component's composition and injection fraction is set to its original index, so after
    // the reordering the value itself tells which component it came from. Composition is stored
    // component by component, with nb = 2 cells each.
    for (std::size_t i = 0; i < c.names.size(); ++i) {
      g.grid.composition.push_back(static_cast<double>(i));
      g.grid.composition.push_back(static_cast<double>(i));
    }
    // The list has four values for the longest case and is cut to the component count of the
    // current one.
    g.wells.wellSpecs["W"].Z_inj.assign({0, 1, 2, 3});
    g.wells.wellSpecs["W"].Z_inj.resize(c.names.size());
    reorderComponents(g, g.fluid, g.control, g.wells);
    EXPECT_EQ(g.fluid.componentNames, c.order);
    // Names, cell compositions and well injection streams must all move by the same permutation;
    // if one were left behind, its values would silently belong to another component.
    for (std::size_t i = 0; i < c.order.size(); ++i) {
      const auto from = std::find(c.names.begin(), c.names.end(), c.order[i]) - c.names.begin();
      EXPECT_EQ(g.grid.composition[i * 2 + 1], static_cast<double>(from));
      EXPECT_EQ(g.wells.wellSpecs["W"].Z_inj[i], static_cast<double>(from));
    }
  }
}

TEST(SetupReorder, OnlyGammaAndNeedsTwoComponents) {
  GlobalData g;
  setGamma(g, {"A", "B", "C"}, {0.344, 0.013, 0.225});
  // These factors would give C B A under the gamma formulation, so an unchanged first name shows
  // that the formulation is what switches the reordering on. The next setGamma call switches it
  // back to 3.
  g.control.formulation = 0;
  reorderComponents(g, g.fluid, g.control, g.wells);
  EXPECT_EQ(g.fluid.componentNames[0], "A");
  setGamma(g, {"A"}, {0.3});
  EXPECT_FATAL(reorderComponents(g, g.fluid, g.control, g.wells), 1, "GAMMA formulation needs at least two");
}

namespace {

// Builds the smallest input that passes the geometry checks: square cells of side d, 1 thick, with
// equal permeability in all directions. multX stays empty and permMultiplier is 1, so a test that
// needs another thickness or its own multipliers sets them afterwards.
void cartesian(GlobalData& g, int nx, int ny, int nz, double d, double perm) {
  g.grid.nx = nx, g.grid.ny = ny, g.grid.nz = nz;
  g.grid.nb = nx * ny * nz;
  for (auto* v : {&g.geometry.DX, &g.geometry.DY}) v->assign(g.grid.nb, d);
  g.geometry.DZ.assign(g.grid.nb, 1.0);
  for (auto* v : {&g.geometry.PERMX, &g.geometry.PERMY, &g.geometry.PERMZ}) v->assign(g.grid.nb, perm);
  g.geometry.permMultiplier.assign(g.grid.nb, ADScalar(1.0));
  g.grid.porosity.assign(g.grid.nb, 0.2);
}

}  // namespace

TEST(SetupGeometry, CartesianNumberingAndTransmissibility) {
  GlobalData g;
  cartesian(g, 3, 2, 2, 10.0, 100.0);
  checkReservoirVolumes(g);
  // Cells are numbered with x fastest, then y, then z, and connections are listed by direction: 2
  // * 2 * 2 = 8 along x, 3 * 1 * 2 = 6 along y and 3 * 2 * 1 = 6 along z. The y list therefore
  // starts at 8 and the z list at 14.
  ASSERT_EQ(g.grid.nconns, 20);
  ASSERT_EQ(g.grid.connections.size(), 20u);
  EXPECT_EQ(g.grid.connections[0].indices, (std::vector<int>{0, 1}));
  EXPECT_EQ(g.grid.connections[7].indices, (std::vector<int>{10, 11}));
  EXPECT_EQ(g.grid.connections[8].indices, (std::vector<int>{0, 3}));
  EXPECT_EQ(g.grid.connections[8].direction, 1);
  EXPECT_EQ(g.grid.connections[14].indices, (std::vector<int>{0, 6}));
  EXPECT_EQ(g.grid.connections[14].direction, 2);
  EXPECT_EQ(g.grid.volume, std::vector<double>(12, 100.0));

  GlobalData u;  // 10 x 10 x 2 cells of perm 100: along x A = 20, T = C * 20 / 0.1
  cartesian(u, 2, 1, 1, 10.0, 100.0);
  u.geometry.DZ.assign(2, 2.0);
  checkReservoirVolumes(u);
  // Each half cell resists with 5 / 100 = 0.05, and the two in series give the 0.1. The
  // coefficients are equal and opposite, negative for the first cell. Conduction leaves
  // permeability out: 20 / (5 + 5) = 2.
  const ConnectionFluxStencil& c = u.grid.connections[0];
  EXPECT_NEAR(c.coefficients[1].val, 1.705342934383202, 1e-12);
  EXPECT_NEAR(c.coefficients[0].val, -1.705342934383202, 1e-12);
  EXPECT_DOUBLE_EQ(c.conductionCoefficients[1], 2.0);
  EXPECT_DOUBLE_EQ(c.area, 20.0);
  EXPECT_EQ(c.kind, 0);
  EXPECT_TRUE(u.geometry.multX.empty());  // MULTPERM served in its place: no copy kept
}

// MULTXYZ without a connection list once landed on the lower cell's
// permeability multiplier, so a factor for one connection also changed the
// cell's other connection (1 0.5 gave 5.68448 on both).
TEST(SetupGeometry, MultxyzScalesOnlyItsOwnConnection) {
  struct Case {
    const char* values;
    double first, second;
  } cases[] = {{"1 0.5", 8.52671467191601, 4.263357335958005}, {"1 0", 8.52671467191601, 0.0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.values);
    // Only the multipliers come from the parsed deck; the grid itself is built by hand. With DZ 10
    // the area is 100, so an unscaled connection has T = C * 100 / 0.1 = 8.5267. The factor 0.5
    // halves the second one, and 0 keeps the connection in the list with a zero coefficient.
    auto sections = testsupport::readDeckText(std::string("DIMENS\n3 1 1 /\nMULTXYZ\n") + k.values + " /\n");
    GlobalData g;
    cartesian(g, 3, 1, 1, 10.0, 100.0);
    g.geometry.DZ.assign(3, 10.0);
    g.geometry.connectionMult = sections.front()->geometry.connectionMult;
    checkReservoirVolumes(g);
    ASSERT_EQ(g.grid.connections.size(), 2u);
    EXPECT_NEAR(g.grid.connections[0].coefficients[1].val, k.first, 1e-12);
    EXPECT_NEAR(g.grid.connections[1].coefficients[1].val, k.second, 1e-12);
    EXPECT_NEAR(g.grid.connections[1].coefficients[0].val, -k.second, 1e-12);
  }
}

TEST(SetupGeometry, MultiplierDerivativesReachTheCoefficients) {
  GlobalData g;
  cartesian(g, 2, 1, 1, 10.0, 100.0);
  // Each cell's multiplier becomes its own independent variable, 0 and 1, so the coefficient's
  // derivatives show which cell they come from. The multipliers divide the half-cell resistances
  // r, hence each cell contributes half of T at equal r.
  g.geometry.multX.assign(2, ADScalar(1.0));
  g.geometry.multX[0].makeIndependent(0);
  g.geometry.multX[1].makeIndependent(1);
  checkReservoirVolumes(g);
  // T = C A / (r/m0 + r/m1); dT/dm0 at m = 1 is T / 2.
  const ConnectionFluxStencil& c = g.grid.connections[0];
  const double T = kDarcyConstant * 10.0 / 0.1;
  EXPECT_NEAR(c.coefficients[1].val, T, 1e-12);
  EXPECT_NEAR(c.coefficients[1].derivative(0), T / 2, 1e-12);
  EXPECT_NEAR(c.coefficients[0].derivative(1), -T / 2, 1e-12);
}

TEST(SetupGeometry, GeometryErrors) {
  struct Case {
    const char* what;
    void (*edit)(GlobalData&);
    const char* message;
  } cases[] = {
      {"nothing", [](GlobalData& g) { g.geometry = GeometryArrays(); },
       "ERROR! Either TRANX,TRANY,TRANZ,VOLUME or DX,DY,DZ,PERMX,PERMY,PERMZ must be specified\n"},
      {"volume and sizes", [](GlobalData& g) { g.grid.volume.assign(4, 1.0); },
       "ERROR! Volumes with transmissibilites cannot be specified at the same time as DX, DY, DZ, PERMX, PERMY, "
       "PERMZ\n"},
      // Permeabilities alone are refused too: the message names them (it named only the sizes).
      {"volume and PERMX alone",
       [](GlobalData& g) {
         g.grid.volume.assign(4, 1.0);
         g.geometry.DX.clear();
         g.geometry.PERMY.clear();
         g.geometry.PERMZ.clear();
       },
       "PERMX, PERMY, PERMZ\n"},
      {"connections only",
       [](GlobalData& g) {
         g.geometry = GeometryArrays();
         g.grid.connections.resize(1);
       },
       "ERROR! Volume is not defined\n"},
      {"no PERMY", [](GlobalData& g) { g.geometry.PERMY.clear(); }, "ERROR! PERMY is not defined\n"},
      {"no DZ", [](GlobalData& g) { g.geometry.DZ.clear(); }, "ERROR! DZ is not defined\n"},
      {"short DX", [](GlobalData& g) { g.geometry.DX.resize(2); }, "ERROR! DX has fewer values than cells"},
  };
  // Every case damages a valid 2 by 2 by 1 grid in one way, so the message can be traced to that
  // edit.
  for (const Case& c : cases) {
    GlobalData g;
    cartesian(g, 2, 2, 1, 10.0, 100.0);
    c.edit(g);
    EXPECT_FATAL(checkReservoirVolumes(g), 1, c.message) << c.what;
  }
  GlobalData r;  // with a reaction model the cell sizes are ignored
  cartesian(r, 2, 2, 1, 10.0, 100.0);
  // The volume 7 differs from the 10 * 10 * 1 = 100 the sizes would give, so finding it unchanged
  // proves that the sizes were not used. No connections are built from them either.
  r.grid.volume.assign(4, 7.0);
  r.reactions.rxnModel = 1;
  checkReservoirVolumes(r);
  EXPECT_EQ(r.grid.volume, std::vector<double>(4, 7.0));
  EXPECT_TRUE(r.grid.connections.empty());
}

TEST(SetupLoad, FirstSectionBecomesTheInputInForce) {
  GlobalData g;
  g.inputSections.push_back(std::make_unique<InputSection>());
  InputSection& s = *g.inputSections.back();
  // The section's arrays move into the input in force: each load below reads a fresh section.
  const auto fill = [&s] {
    s.grid.nx = 2, s.grid.ny = 1, s.grid.nz = 1, s.grid.nb = 2;
    for (auto* v : {&s.geometry.DX, &s.geometry.DY, &s.geometry.DZ}) v->assign(2, 10.0);
    for (auto* v : {&s.geometry.PERMX, &s.geometry.PERMY, &s.geometry.PERMZ}) v->assign(2, 100.0);
    s.grid.depth.assign(2, 1000.0);
    s.grid.porosity.assign(2, 0.2);
    s.grid.pressure.assign(2, 200.0);
  };
  fill();
  s.control.tstep = {1.0, 2.0};
  s.control.restartFile = "Old/Run.h5";
  s.wells.wellSpecs["P"].perforations.resize(1);
  // Cell indices count from 0, so 1 is the last cell of this two-cell grid and the perforation is
  // accepted.
  s.wells.wellSpecs["P"].perforations[0].cellIndex = 1;
  loadFirstInputSection(g);
  EXPECT_EQ(g.grid.nconns, 1);
  EXPECT_EQ(g.grid.volume, (std::vector<double>{1000.0, 1000.0}));
  EXPECT_EQ(g.control.tstep, (std::vector<double>{1.0, 2.0}));
  EXPECT_EQ(g.control.restartFile, "Old/Run.h5");
  // The connections are built in the input in force and the section gets none of them.
  EXPECT_TRUE(s.grid.connections.empty());
  EXPECT_TRUE(s.geometry.DX.empty() && s.grid.depth.empty());  // moved, not copied: held once

  fill();
  // Index 2 is the first one past the grid. The check goes by cellIndex, while the message prints
  // the one-based place kept in cell.
  s.wells.wellSpecs["P"].perforations[0].cellIndex = 2;
  s.wells.wellSpecs["P"].perforations[0].cell = {3, 1, 1};
  EXPECT_FATAL(loadFirstInputSection(g), 1, "COMPDAT keyword: Well P perforation 3 1 1 is outside the grid");
  fill();
  // The perforation goes back inside the grid; otherwise the COMPDAT error could end this load
  // before the mechanics check is reached.
  s.wells.wellSpecs["P"].perforations[0].cellIndex = 0;
  g.sequentialGeomechanics = true;  // the mechanical data set is built: this input has no mesh
  // The model list is set in a lambda because the preprocessor splits macro arguments at the comma
  // in {0, 1}: braces do not protect it as parentheses do.
  const auto loadWithMechanicsList = [&g] {
    g.modelTypes = {0, 1};  // FLOW_TRANSPORT GEOMECHANICS
    loadFirstInputSection(g);
  };
  EXPECT_FATAL(loadWithMechanicsList(), 1, "GMDIMS keyword: the node count of the mechanics mesh is missing");
}

#include "fluid/PropertyModelSelection.h"

TEST(SetupPropertySelection, MissingCorrelationTablesStopTheRun) {
  GlobalData ghc;
  ghc.control.threePhaseFlash = true;
  // Both runs start from the same 3 by 3 table of -1, and the kind of flash decides what it leads
  // to: the three-phase run ends up with correlations that need tables, the two-phase run does
  // not.
  ghc.fluid.propertySelection.assign(3, std::vector<int>(3, -1));
  EXPECT_FATAL(selectPropertyModels(ghc), 1,
               "Correlation-based viscosity was chosen; but the table was not provided. Exit");
  // The tables are supplied one at a time, viscosity first, so each message shows which check
  // stops next; with both present the selection goes through.
  ghc.fluid.oilViscTemperatures = {300.0};
  EXPECT_FATAL(selectPropertyModels(ghc), 1, "but the table was not provided in GHC. Exit");
  ghc.fluid.molarDensityFirst = {1.0};
  selectPropertyModels(ghc);

  GlobalData multi;  // the default selection of a multiphase run needs no table
  multi.control.twoPhaseFlash = true;
  multi.fluid.propertySelection.assign(3, std::vector<int>(3, -1));
  selectPropertyModels(multi);
  multi.fluid.propertySelection[0] = {1, 0, 0};  // correlation density of the gas phase
  // gasPhaseIndex is a global shared with the other tests in the process, so it is put back at the
  // end. It is set to 0 to make row 0 of the selection the gas row.
  const int savedGas = gasPhaseIndex;
  gasPhaseIndex = 0;
  EXPECT_FATAL(selectPropertyModels(multi), 1, "the table for gas was not provided");
  multi.fluid.oilPvtGiven = true;  // a PVT table skips the gas and oil rows
  selectPropertyModels(multi);
  gasPhaseIndex = savedGas;
}
