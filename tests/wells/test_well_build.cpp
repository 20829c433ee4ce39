// Well build from the deck: kept perforations, Peaceman well indices, the
// control list of every well mode, and the dropped-perforation warnings.
#include <gtest/gtest.h>

#include <cmath>

#include "LinearSolvers/LinearSystem.h"
#include "input/GlobalData.h"
#include "simulation/GridProcessing.h"
#include "simulation/SectionSwitch.h"
#include "support/test_support.h"
#include "well_fixture.h"
#include "wells/WellBuild.h"

namespace {
// Reads the deck on a 3 x 3 x 2 grid of 100 x 100 x 10 cells, permeability 100,
// into the GlobalData in force.
void readIntoGlobal(const std::string& deck, bool withSizes = true) {
  auto prep = [](InputSection& s) {
    s.grid.nx = 3;
    s.grid.ny = 3;
    s.grid.nz = 2;
    s.grid.nb = 18;
    s.fluid.nc = 2;
  };
  auto sections = testsupport::readDeckText(deck, prep);
  GlobalData& g = getGlobalData();
  g.wells = sections.front()->wells;
  g.grid = GridInputData();
  g.grid.nx = 3, g.grid.ny = 3, g.grid.nz = 2, g.grid.nb = 18;
  g.grid.depth.resize(18);
  for (int c = 0; c < 18; ++c) g.grid.depth[c] = 1000.0 + 10.0 * (c / 9);
  g.grid.temperature.assign(18, 320.0);
  g.geometry = GeometryArrays();
  g.inactiveCells.clear();
  if (withSizes) {
    g.geometry.DX.assign(18, 100.0), g.geometry.DY.assign(18, 100.0), g.geometry.DZ.assign(18, 10.0);
    g.geometry.PERMX.assign(18, 100.0), g.geometry.PERMY.assign(18, 100.0), g.geometry.PERMZ.assign(18, 100.0);
  }
}
}  // namespace

// The worked value: square 100 m cell, 10 m thick, 100 mD, vertical well of 0.2 m.
TEST(WellIndex, PeacemanWorkedValue) {
  EXPECT_NEAR(equivalentRadius(100, 100, 100, 100), 19.79899, 5e-6);
  WellRig rig(1);
  readIntoGlobal("");
  Perforation p;
  p.cellIndex = 0;
  p.diameter = 0.2;
  p.skin = 0.0;
  p.direction = 2;
  EXPECT_NEAR(perforationWellIndex(getGlobalData(), p), 10.13100, 5e-6);
  p.kh = 500.0;  // a given Kh replaces L sqrt(ka kb)
  EXPECT_NEAR(perforationWellIndex(getGlobalData(), p), 5.06550, 5e-6);
  p.wellIndex = 3.5;  // a given index is taken as it is
  EXPECT_DOUBLE_EQ(perforationWellIndex(getGlobalData(), p), 3.5);
}

TEST(WellIndex, EquivalentRadiusWithoutPermeabilityAcross) {
  EXPECT_DOUBLE_EQ(equivalentRadius(3, 4, 0, 0), 5.0);
  EXPECT_DOUBLE_EQ(equivalentRadius(3, 4, 0, 10), 4.0);  // ka <= 1e-12: b
  EXPECT_DOUBLE_EQ(equivalentRadius(3, 4, 10, 1e-13), 3.0);
  WellRig rig(1);
  readIntoGlobal("");
  GlobalData& g = getGlobalData();
  g.geometry.PERMZ.assign(18, 0.0);
  g.geometry.DY.assign(18, 40.0);
  Perforation p;
  p.cellIndex = 0;
  p.direction = 0;  // X: a = DY, b = DZ, ka = PERMY, kb = PERMZ = 0 -> r0 = DY
  p.diameter = 0.2;
  const double kh = 0.0;  // L sqrt(ka kb) with kb = 0
  EXPECT_DOUBLE_EQ(perforationWellIndex(g, p), 0.05357492834509528 * kh / std::log(2 * 40.0 / 0.2));
  g.geometry.PERMX.clear();  // no permeability array: no index
  EXPECT_DOUBLE_EQ(perforationWellIndex(g, p), -1.0);
}

TEST(WellControls, ListsByMode) {
  WellRig rig(1);
  readIntoGlobal("");
  GlobalData& g = getGlobalData();
  struct Case {
    const char* what;
    int sign, mode;
    double oil, gas, injection;
    int phase;
    std::vector<int> types, secondary;
    std::vector<double> targets;
  } cases[] = {
      {"ORAT producer", -1, 2, 100, 0, 0, 1, {2, 0, -1}, {0, 2, -1}, {100, 100, 0}},
      {"BHP producer, gas tried first", -1, 0, 30, 20, 0, 1, {0, 1, -1}, {1, 0, -1}, {20, 20, 0}},
      {"BHP producer without rates", -1, 0, 0, 0, 0, 1, {0, -1}, {-1, -1}, {0, 0}},
      {"BHP water injector with a rate", 1, 0, 0, 0, -50, 0, {0, 3, -1}, {3, 0, -1}, {-50, -50, 0}},
      {"GRAT injector", 1, 1, 0, 0, -50, 1, {1, 0, -1}, {0, 1, -1}, {-50, -50, 0}},
      // An oil injector keeps its BHP limit as the others do.
      {"ORAT oil injector", 1, 2, 0, 0, -50, 3, {2, 0, -1}, {0, 2, -1}, {-50, -50, 0}},
      {"no control", -1, -1, 10, 10, 0, 1, {-1}, {-1}, {0}},
      // A zero rate target lets nothing flow: the shut control alone.
      {"ORAT producer at 0", -1, 2, 0, 10, 0, 1, {-1}, {-1}, {0}},
      {"WRAT injector at 0", 1, 3, 0, 0, -0.0, 0, {-1}, {-1}, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WellSpec s;
    setWellSpecDefaults(s);
    s.wellSign = c.sign;
    s.controlType = c.mode;
    s.oilRate = c.oil;
    s.gasRate = c.gas;
    s.injectionRate = c.injection;  // as the reader stores it: negated
    s.injectedPhase = c.phase;
    s.bhp = 50.0;
    const std::vector<WellControl> list = buildWellControls(g, s);
    ASSERT_EQ(list.size(), c.types.size());
    for (size_t k = 0; k < list.size(); ++k) {
      EXPECT_EQ(list[k].type, c.types[k]);
      EXPECT_EQ(list[k].secondaryType, c.secondary[k]);
      EXPECT_DOUBLE_EQ(list[k].rateTarget.val, c.targets[k]);
      EXPECT_DOUBLE_EQ(list[k].bhp.val, k + 1 == list.size() ? 0.0 : 50.0);
      EXPECT_DOUBLE_EQ(list[k].injectionTemperature, 320.0);  // the first cell's TEMP without one given
    }
  }
}

TEST(WellBuild, KeptPerforationsAndWarnings) {
  WellRig rig(1);
  const std::string deck =
      "WELSPECS\nPB G 1 1 0 /\nPA G 1 1 * /\nPC G 2 1 * /\n/\n"
      "COMPDAT\nPB 1 1 1 1 OPEN 1* 1* 0.2 /\nPB 2 1 1 1 OPEN 1* 1* 0.2 /\nPB 3 1 1 1 SHUT 1* 1* 0.2 /\n"
      "PB 1 2 2 2 OPEN 1* 1* 0.2 /\nPB 1 3 1 1 OPEN 1* 1* 0 /\nPA 2 2 1 1 OPEN 1* 1* 0.2 /\n"
      "PC 2 1 1 1 OPEN 1* 1* 0.2 /\n/\n"
      "WCONPROD\nPB OPEN ORAT 100 4* 50 /\nPC OPEN ORAT 100 4* 50 /\n/\n";
  readIntoGlobal(deck);
  GlobalData& g = getGlobalData();
  g.grid.cellMap.assign(18, 0);
  for (int c = 0; c < 18; ++c) g.grid.cellMap[c] = c == 1 ? -1 : (c < 1 ? c : c - 1);  // cell (2,1,1) inactive
  g.inactiveCells.clear();
  for (int c = 0; c < 18; ++c)
    if (c != 1) g.inactiveCells.push_back(c);
  const std::string log = captureLog([&] { buildWellPerforations(g); });
  EXPECT_NE(log.find("Warning: Well       PB, Perforation [   2   1   1 ] ignored because of inactive cells \n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Warning: Cannot compute Well Index for Well       PB at Perforation [   1   3   1 ]; \n"),
            std::string::npos);  // diameter 0: ln(2 r0 / 0) is infinite, the index 0
  EXPECT_NE(log.find("Well Index for Well PB at Perforation [   1   1   1 ] = 10.131"), std::string::npos);
  // PC's only perforation lies in the inactive cell: it is shut.
  EXPECT_NE(log.find("Warning: Well PC has no perforation in an active cell; it is shut.\n"), std::string::npos);
  ASSERT_EQ(g.wellObjects.size(), 3u);
  const Well& c = *g.wellObjects[2];
  EXPECT_TRUE(c.perforationCells.empty());
  ASSERT_EQ(c.controls.size(), 1u);
  EXPECT_EQ(c.controls[0].type, kShutControl);
  const Well& a = *g.wellObjects[0];
  const Well& b = *g.wellObjects[1];
  EXPECT_EQ(a.name(), "PA");  // name order
  EXPECT_EQ(b.perforationCells, (std::vector<int>{0, 11}));  // (1,1,1) and (1,2,2) after the inactive cell
  EXPECT_DOUBLE_EQ(b.perforationDepths[1], 1010.0);
  EXPECT_DOUBLE_EQ(b.referenceDepth, 1000.0);  // a reference depth of 0 takes the first perforation's
  ASSERT_EQ(b.controls.size(), 3u);
  EXPECT_EQ(b.controls[0].type, kOilRate);
  EXPECT_EQ(b.currentControl, -1);  // not set up yet
}

// A new section's controls go to a well that is set up and placed (its state
// kept); new perforations replace the well by a fresh one.
TEST(WellBuild, SectionsKeepOrReplaceTheWell) {
  WellRig rig(18);
  const std::string deck =
      "WELSPECS\nP1 G 1 1 * /\n/\nCOMPDAT\nP1 1 1 1 1 OPEN 1* 1* 0.2 /\n/\n"
      "WCONPROD\nP1 OPEN ORAT 100 4* 50 /\n/\nTSTEP\n1 /\n"
      "WCONPROD\nP1 OPEN BHP 5* 80 /\n/\nTSTEP\n1 /\n"
      "COMPDAT\nP1 2 1 1 1 OPEN 1* 1* 0.2 /\n/\nTSTEP\n1 /\n";
  auto prep = [](InputSection& s) {
    s.grid.nx = 3, s.grid.ny = 3, s.grid.nz = 2, s.grid.nb = 18;
    s.fluid.nc = 2;
  };
  auto sections = testsupport::readDeckText(deck, prep);
  readIntoGlobal("");
  GlobalData& g = getGlobalData();
  g.wells = sections[0]->wells;
  g.wells.wellRateUseSTC = false;
  buildWellPerforations(g);
  rig.start();
  struct CsrStub : LinearSystem {
    CsrStub() : LinearSystem(0, 0, 0, 0) {}
    void setup(ReservoirRows*, FacilityRows*, MechanicsRows*, ImplicitLevels*, UnknownSet&) override {}
    int assemble(int, const ADVector&, const double*) override { return 1; }
    int solve(int*) override { return 1; }
  } csr;
  rig.facilities->createHandlers(csr, rig.unknowns);
  Well* kept = g.wellObjects[0].get();
  const std::string log = captureLog([&] { applySectionWells(g, *sections[1]); });
  EXPECT_EQ(log, "Well P1 switched to BHP at    80.0\n");
  ASSERT_EQ(g.wellObjects[0].get(), kept);
  EXPECT_EQ(kept->controls.size(), 2u);  // BHP without a rate target, then shut
  EXPECT_DOUBLE_EQ(kept->getBHP().val, 80.0);
  captureLog([&] { applySectionWells(g, *sections[2]); });
  EXPECT_EQ(g.wellObjects[0]->perforationCells, (std::vector<int>{0, 1}));
  EXPECT_EQ(g.wellObjects[0]->currentControl, -1);  // a new well, set up again by the facility manager
}

// A perforation beyond the active window's boundary is reached through the
// removed cells: from the column before the boundary to the well, the
// window's connections into the boundary cells and the well's indices add up
// to the resistance of the removed cells (rows in parallel, columns in series)
// and the well index, so a steady flow sees the same drop with and without the
// window. Rows of different permeability (1 : 2 : 3) share the index by their
// conductance; the full grid keeps the well in its own cell.
TEST(WellBuild, PerforationBeyondTheWindowSeesThroughTheRemovedCells) {
  const int nx = 8, ny = 3, B = 3, N = nx * ny;
  const double t0 = 2.0, W = 5.0;
  auto setUp = [&](GlobalData& g, bool window) {
    g.grid.nx = nx, g.grid.ny = ny, g.grid.nz = 1, g.grid.nb = N;
    g.grid.volume.assign(N, 10.0);
    g.grid.porosity.assign(N, 0.2);
    g.grid.actnum.assign(N, 1);
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) {
        if (window && i > B) g.grid.actnum[j * nx + i] = 0;
        ConnectionFluxStencil s;
        s.resize(2);
        s.coefficients[0] = -t0 * (j + 1), s.coefficients[1] = t0 * (j + 1);
        s.indices = {j * nx + i, j * nx + i + 1};
        if (i + 1 < nx) g.grid.connections.push_back(s);
        s.coefficients[0] = -1.0, s.coefficients[1] = 1.0;
        s.indices = {j * nx + i, (j + 1) * nx + i};
        if (j + 1 < ny) g.grid.connections.push_back(s);
      }
    g.grid.nconns = static_cast<int>(g.grid.connections.size());
    g.control.activeWindow = true;
    g.control.aw_i_last = B;
    WellSpec& w = g.wells.wellSpecs["P"];
    w.name = "P";
    w.wellSign = -1;
    for (int i : {7, 6}) {  // both in the middle row
      Perforation& p = w.perforations.emplace_back();
      p.cellIndex = nx + i;
      p.wellIndex = W;
    }
    w.perforations[1].status = -1;  // shut for now
    testing::internal::CaptureStdout();
    removeInactiveCells(g, 1, B);
    testing::internal::GetCapturedStdout();
  };

  GlobalData fullGrid, g;
  setUp(fullGrid, false);
  std::unique_ptr<Well> full = computeWellIndices(fullGrid, fullGrid.wells.wellSpecs["P"]);
  EXPECT_EQ(full->perforationCells, (std::vector<int>{nx + 7}));
  EXPECT_DOUBLE_EQ(full->wellIndices[0].val, W);

  setUp(g, true);
  std::unique_ptr<Well> w = computeWellIndices(g, g.wells.wellSpecs["P"]);
  const std::vector<int> boundary = {g.grid.cellMap[B], g.grid.cellMap[nx + B], g.grid.cellMap[2 * nx + B]};
  ASSERT_EQ(w->perforationCells, boundary);
  double index = 0.0;
  for (int j = 0; j < ny; ++j) {
    index += w->wellIndices[j].val;
    EXPECT_NEAR(w->wellIndices[j].val / w->wellIndices[0].val, j + 1.0, 1e-12);
  }
  double inflow = 0.0;  // the boundary cells' connections from the column before, in parallel
  for (const ConnectionFluxStencil& s : g.grid.connections)
    for (int j = 0; j < ny; ++j)
      if (s.indices[1] == boundary[j] && s.indices[0] == g.grid.cellMap[j * nx + B - 1])
        inflow += s.coefficients[1].val;
  const double layer = t0 * (1 + 2 + 3);  // the three rows' x-transmissibility, in parallel
  const double fullResistance = (1 + 7 - B) / layer + 1.0 / W;  // columns B - 1 .. 7 in series, then the well
  EXPECT_NEAR(1.0 / inflow + 1.0 / index, fullResistance, 1e-12 * fullResistance);

  // A second open perforation in the same layer merges into the same cells.
  g.wells.wellSpecs["P"].perforations[1].status = 0;
  w = computeWellIndices(g, g.wells.wellSpecs["P"]);
  EXPECT_EQ(w->perforationCells, boundary);
}
