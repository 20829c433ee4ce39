// Grid processing: removal of inactive cells with the stencil rebuild, and
// pseudo-well cells.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>

#include "input/GlobalData.h"
#include "wells/Well.h"
#include "simulation/GridProcessing.h"
#include "support/test_support.h"

namespace {

// A row of n cells, volume 10 and porosity 0.2 each, all active.
void row(GlobalData& g, int n) {
  g.grid.nx = n, g.grid.ny = 1, g.grid.nz = 1, g.grid.nb = n;
  g.grid.volume.assign(n, 10.0);
  g.grid.porosity.assign(n, 0.2);
  g.grid.actnum.assign(n, 1);
  g.grid.fipnum.assign(n, 1);
  // Depth 100 + i gives each cell its own value, so a test can tell from the depths which cells
  // survived or which host a new cell copied.
  g.grid.depth.clear();
  for (int i = 0; i < n; ++i) g.grid.depth.push_back(100.0 + i);
}

// The two coefficients are equal and opposite, so they sum to zero. Tests recognise a connection
// by its t after the renumbering: t = 3 is read back as coefficient 1.
ConnectionFluxStencil twoPoint(int a, int b, double t) {
  ConnectionFluxStencil s;
  s.resize(2);
  s.indices = {a, b};
  s.coefficients[0] = -t;
  s.coefficients[1] = t;
  return s;
}

// nconns is stored beside the vector, so it is refreshed from the vector's size after each push to
// keep the two in step.
void addConnection(GlobalData& g, ConnectionFluxStencil s) {
  g.grid.connections.push_back(std::move(s));
  g.grid.nconns = static_cast<int>(g.grid.connections.size());
}

}  // namespace

TEST(GridRemoval, NothingRemovedKeepsGridAndNumbering) {
  GlobalData g;
  row(g, 3);
  addConnection(g, twoPoint(0, 1, 1.0));
  testing::internal::CaptureStdout();
  removeInactiveCells(g, 1, -1);
  const std::string out = testing::internal::GetCapturedStdout();
  // cellMap is indexed by input cell and gives the new number. With nothing removed it is the
  // identity, and inactiveCells holds the same numbers here.
  EXPECT_EQ(g.grid.cellMap, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(g.inactiveCells, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(g.grid.nb, 3);
  EXPECT_EQ(g.grid.nconns, 1);
  EXPECT_NE(out.find("\nGrid Dimension: 3  1  1\nNumber of Cells: 3\nNumber of Active Cells: 3\n"
                     "Number of Connections: 1\nNumber of Active Connections: 1\n\n"),
            std::string::npos)
      << out;
}

TEST(GridRemoval, MinimalPoreVolumeWithAndWithoutFix) {
  struct Case {
    bool fix;
    double minpv;
    int nb;
  } cases[] = {{false, 0.5, 2}, {true, 0.5, 3}, {false, 0.4, 3}};  // equal pore volume stays active
  // Pore volume is volume times porosity, so cell 1 has 10 * 0.04 = 0.4. Against a minimum of 0.5
  // it is removed, leaving 2 cells, unless the fix keeps it; against 0.4 it stays.
  for (const Case& c : cases) {
    GlobalData g;
    row(g, 3);
    g.grid.porosity[1] = 0.04;  // pore volume 0.4
    g.grid.minpv = c.minpv;
    g.grid.minpvFix = c.fix;
    removeInactiveCells(g, 1, -1);
    EXPECT_EQ(g.grid.nb, c.nb);
    // The fix keeps the small cell by rewriting it: porosity 1 and a volume of minpv plus 1e-10
    // put its pore volume just above the limit.
    if (c.fix) {
      EXPECT_EQ(g.grid.porosity[1], 1.0);
      EXPECT_EQ(g.grid.volume[1], 0.5 + 1e-10);
    }
  }
  GlobalData g;  // ACTNUM 0 removes a cell whatever its pore volume, also with FIX
  row(g, 3);
  g.grid.actnum[2] = 0;
  g.grid.minpvFix = true;
  removeInactiveCells(g, 1, -1);
  // A removed cell maps to -1 and the survivors keep their order. Depth is packed to the two
  // survivors, whereas actnum keeps its input length and must still be indexed by input cell.
  EXPECT_EQ(g.grid.cellMap, (std::vector<int>{0, 1, -1}));
  EXPECT_EQ(g.grid.depth, (std::vector<double>{100.0, 101.0}));
  EXPECT_EQ(g.grid.actnum.size(), 3u);  // stays per input cell
}

TEST(GridRemoval, ArraysCompositionAndConnectionsRenumbered) {
  GlobalData g;
  row(g, 5);
  g.grid.actnum[2] = 0;
  g.grid.gridnum = {1, 2, 3, 4, 5};
  // Composition is stored component by component. The value 10 * j + i names component j and cell
  // i, so removing cell 2 must drop 2 from the first block and 12 from the second.
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 5; ++i) g.grid.composition.push_back(10.0 * j + i);
  addConnection(g, twoPoint(0, 1, 1.0));
  addConnection(g, twoPoint(1, 2, 2.0));  // touches the removed cell
  addConnection(g, twoPoint(3, 4, 3.0));
  ConnectionFluxStencil three;  // third point inactive: its coefficient joins the first
  three.resize(3);
  three.indices = {1, 3, 2};
  three.coefficients[0] = -1.0, three.coefficients[1] = 0.5, three.coefficients[2] = 0.25;
  three.conductionCoefficients[1] = 7.0;
  three.direction = 1;
  three.area = 3.0;
  addConnection(g, three);
  testing::internal::CaptureStdout();
  removeInactiveCells(g, 2, -1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(g.grid.nb, 4);
  EXPECT_EQ(g.grid.composition, (std::vector<double>{0, 1, 3, 4, 10, 11, 13, 14}));
  EXPECT_EQ(g.grid.gridnum, (std::vector<int>{1, 2, 4, 5}));
  // Cells 0 1 2 3 4 become 0 1 -1 2 3. The two-point connection 1-2 loses an end and is dropped;
  // 3-4 becomes 2-3, and the three-point one survives as 1-2.
  ASSERT_EQ(g.grid.nconns, 3);
  ASSERT_EQ(g.grid.connections.size(), 3u);
  EXPECT_EQ(g.grid.connections[1].indices, (std::vector<int>{2, 3}));
  EXPECT_EQ(g.grid.connections[1].coefficients[1].val, 3.0);
  const ConnectionFluxStencil& c = g.grid.connections[2];
  EXPECT_EQ(c.cellCount, 2);
  EXPECT_EQ(c.indices, (std::vector<int>{1, 2}));
  // The removed point's 0.25 is added to the first coefficient: -1.0 + 0.25 = -0.75. With the
  // untouched 0.5 the sum stays at -0.25, as before the removal.
  EXPECT_EQ(c.coefficients[0].val, -0.75);
  EXPECT_EQ(c.conductionCoefficients[1], 7.0);
  EXPECT_EQ(c.direction, 1);
  EXPECT_EQ(c.area, 3.0);
  EXPECT_NE(out.find("inactive connection in active flux adding [ "), std::string::npos);
  EXPECT_NE(out.find("Number of Connections: 4\nNumber of Active Connections: 3\n"), std::string::npos);
}

TEST(GridRemoval, NonlinearGroupEntryOnRemovedCellGoesToItsCollector) {
  GlobalData g;
  row(g, 4);
  g.grid.actnum[3] = 0;
  ConnectionFluxStencil s;  // kind 2: cells 0 1 2 3, group 1 = locals {2, 3}, group 2 = {0}
  s.resizeKind2(4, 2, 1);
  // The layout is the four cells, the two group sizes 2 and 1, then the members of each group.
  // Members are positions within this stencil, not grid cells.
  s.indices = {0, 1, 2, 3, 2, 1, 2, 3, 0};
  for (int i = 0; i < 7; ++i) s.coefficients[i] = 1.0 + i;  // fixed 1..4, groups 5, 6, 7
  s.conductionCoefficients[4] = 50.0;
  addConnection(g, s);
  testing::internal::CaptureStdout();
  removeInactiveCells(g, 1, -1);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(g.grid.connections.size(), 1u);
  const ConnectionFluxStencil& c = g.grid.connections[0];
  EXPECT_EQ(c.kind, 2);
  EXPECT_EQ(c.cellCount, 3);
  // Cell 3 leaves both the cell list and group 1, so the group sizes go from 2, 1 to 1, 1 and the
  // members left are 2 and 0.
  EXPECT_EQ(c.indices, (std::vector<int>{0, 1, 2, 1, 1, 2, 0}));
  ASSERT_EQ(c.coefficients.size(), 6u);
  EXPECT_EQ(c.coefficients[1].val, 2.0 - 6.0);  // collector of group 1
  // Group coefficients still begin at slot 4 although cellCount is now 3: 5 stays there, 6 has
  // gone to the collector, and 7 moves from slot 6 to slot 5.
  EXPECT_EQ(c.coefficients[4].val, 5.0);
  EXPECT_EQ(c.coefficients[5].val, 7.0);
  EXPECT_EQ(c.conductionCoefficients[4], 50.0);
  EXPECT_NE(out.find("inactive connection in active flux\n"), std::string::npos);
  EXPECT_NE(out.find("inactive connection in active transverse flux\n"), std::string::npos);
}

// Two rows of ten cells, as two layers or as two rows of one layer: each row
// lumps its own cells beyond the boundary.
TEST(GridRemoval, ActiveWindowLumpsTheCellsBeyondTheBoundary) {
  for (const auto& [ny, nz] : {std::pair{1, 2}, std::pair{2, 1}}) {
    SCOPED_TRACE(std::to_string(ny) + " rows per layer");
    GlobalData g;
    row(g, 20);
    g.grid.nx = 10, g.grid.ny = ny, g.grid.nz = nz;
    // Distinct porosities make the lumped sums differ between the rows, so cells credited to the
    // wrong row would show.
    for (int i = 0; i < 20; ++i) g.grid.porosity[i] = 0.01 * (i + 1);
    for (int r = 0; r < 2; ++r)
      for (int x = 7; x < 10; ++x) g.grid.actnum[r * 10 + x] = 0;
    removeInactiveCells(g, 1, 6);
    EXPECT_EQ(g.grid.nb, 14);
    // The boundary cell holds the pore volume of the cells it lumps (10 each).
    EXPECT_EQ(g.grid.volume[6], 40.0);
    // Porosity becomes the volume-weighted mean: cells 6 to 9 hold 3.4 of pore volume in a volume
    // of 40, giving 0.085. Seven cells survive per row, so the second row's boundary cell is
    // number 13.
    EXPECT_NEAR(g.grid.porosity[6] * g.grid.volume[6], 10.0 * (0.07 + 0.08 + 0.09 + 0.10), 1e-12);
    EXPECT_NEAR(g.grid.porosity[13] * g.grid.volume[13], 10.0 * (0.17 + 0.18 + 0.19 + 0.20), 1e-12);
    // A removed cell goes to its own row's boundary cell.
    EXPECT_EQ(windowBoundaryCell(g.grid, 6, 18), 16);
    // These are input cell numbers, even after the removal. Cell 18 is x = 8 in the second row and
    // goes to 10 + 6 = 16; cell 15 is x = 5, inside the window, and gives -1.
    EXPECT_EQ(windowBoundaryCell(g.grid, 6, 8), 6);
    EXPECT_EQ(windowBoundaryCell(g.grid, 6, 15), -1);
  }
}

TEST(GridRemoval, ConnectionOutsideTheGridIsRefused) {
  GlobalData g;
  row(g, 3);
  // One inactive cell forces a renumbering, where index 7 would reach past the three entries of
  // the cell map. The message counts connections from 1.
  g.grid.actnum[0] = 0;
  addConnection(g, twoPoint(1, 7, 1.0));
  EXPECT_FATAL(removeInactiveCells(g, 1, -1), 1, "Connection 1 refers to a cell outside the grid");
}

TEST(GridPseudoWells, HostAndPipeConnections) {
  GlobalData g;
  row(g, 100);
  g.grid.swat.clear();
  g.grid.pressure.assign(100, 50.0);
  g.grid.pressure[7] = 77.0;
  g.grid.composition.assign(200, 0.5);
  g.grid.composition[7] = 0.1, g.grid.composition[107] = 0.9;
  g.wells.pwellCells = {{0.2, 10.0, 7, 5.0}, {0.1, 20.0, 8, 6.0}};
  testing::internal::CaptureStdout();
  addPseudoWellCells(g, 2);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(g.grid.nb, 102);
  EXPECT_EQ(g.grid.nconns, 3);
  ASSERT_EQ(g.grid.connections.size(), 3u);
  EXPECT_NEAR(g.grid.volume[100], 0.7853981633974483 * 0.04 * 10.0, 1e-15);
  EXPECT_EQ(g.grid.porosity[100], 1.0);
  EXPECT_EQ(g.grid.pressure[100], 77.0);
  EXPECT_EQ(g.grid.depth[101], 108.0);
  // An array that was not given stays empty; it is not grown to the new cell count.
  EXPECT_TRUE(g.grid.swat.empty());
  EXPECT_EQ(g.grid.composition.size(), 204u);
  EXPECT_EQ(g.grid.composition[100], 0.1);
  EXPECT_EQ(g.grid.composition[102 + 100], 0.9);
  // Each component block grows from 100 to 102 cells, so the second now starts at 102. Host cell 7
  // moves from 107 to 109, and its copy in pseudo-well cell 100 sits at 202.
  EXPECT_EQ(g.grid.composition[102 + 7], 0.9);
  EXPECT_EQ(g.grid.connections[0].indices, (std::vector<int>{100, 7}));
  EXPECT_EQ(g.grid.connections[0].coefficients[0].val, -5.0);
  EXPECT_EQ(g.grid.connections[1].indices, (std::vector<int>{100, 101}));  // pipe before the host connection
  const double W = 30.0 * 13571680263.507906 * std::pow(0.05, 4) * 0.125;
  EXPECT_NEAR(g.grid.connections[1].coefficients[0].val, W, 1e-6);
  EXPECT_EQ(g.grid.connections[2].indices, (std::vector<int>{101, 8}));
  EXPECT_NE(out.find("\nGrid PWELL processing...\nNumber of Original Cells: 100\nNumber of New Cells: 102\n"
                     "Number of Original Connections: 0\nNumber of New Connections: 3\n"),
            std::string::npos);

  GlobalData none;  // no PWELLS: nothing changes
  row(none, 4);
  addPseudoWellCells(none, 1);
  EXPECT_EQ(none.grid.nb, 4);

  GlobalData bad;
  row(bad, 4);
  // Host indices count from 0, so 4 is the first one past a grid of four cells; the message shows
  // it as 5.
  bad.wells.pwellCells = {{0.2, 10.0, 4, 5.0}};
  EXPECT_FATAL(addPseudoWellCells(bad, 1), 1, "PWELLS: host cell 5 is outside the grid");
}
