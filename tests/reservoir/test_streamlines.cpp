// Streamline tracing on velocity fields set by hand (straight paths, time of
// flight, a closed loop), and a whole run that writes them.
#include <gtest/gtest.h>
#include <hdf5.h>

#include <cmath>
#include <string>
#include <vector>

#include "output/Hdf5Utils.h"
#include "reservoir/Streamlines.h"
#include "support/test_support.h"

namespace {
// An nx x ny x 1 grid of 10 m cubes, porosity 0.2, with one velocity per
// axis on every interior and high boundary face (the low boundary faces carry
// nothing, as a closed boundary does).
StreamlineSet uniformBox(int nx, int ny, double vx, double vy) {
  StreamlineSet set;
  const int n = nx * ny;
  set.velocities.assign(static_cast<size_t>(n), CellFaceVelocity());
  set.lengths.assign(3 * static_cast<size_t>(n), 10.0);
  set.porosity.assign(static_cast<size_t>(n), 0.2);
  set.visited.assign(static_cast<size_t>(n), 0);
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      CellFaceVelocity& c = set.velocities[static_cast<size_t>(i + nx * j)];
      c.v[0] = vx;
      c.v[1] = vy;
      if (i + 1 < nx) c.next[0] = i + 1 + nx * j;
      if (i > 0) c.prev[0] = i - 1 + nx * j;
      if (j + 1 < ny) c.next[1] = i + nx * (j + 1);
      if (j > 0) c.prev[1] = i + nx * (j - 1);
    }
  return set;
}

Streamline startAt(int cell, StreamlinePoint p) {
  Streamline s;
  s.cells = {cell};
  s.points = {p};
  return s;
}
}  // namespace

// Uniform flow along x: the path keeps its y and z, and its time of flight is
// the pore volume crossed over the rate through it.
TEST(Streamlines, UniformFlowGivesStraightPathsAndPoreVolumeOverRate) {
  StreamlineSet set = uniformBox(5, 1, 2.0, 0.0);
  Streamline s = startAt(1, {0.0, 0.3, 0.5});
  traceStreamline(set, s, +1, {4});
  ASSERT_EQ(s.cells, (std::vector<int>{1, 2, 3, 4}));
  for (const StreamlinePoint& p : s.points) {
    EXPECT_DOUBLE_EQ(p.y, 0.3);
    EXPECT_DOUBLE_EQ(p.z, 0.5);
  }
  // Three cells of 10 x 10 x 10 m at porosity 0.2 over 2 m/day x 100 m2.
  EXPECT_NEAR(s.timeOfFlight, 3 * 0.2 * 1000.0 / (2.0 * 100.0), 1e-12);

  // Against the flow the same path back: from the low face of cell 4 to the
  // high face of cell 1, two cells' pore volume.
  Streamline back = startAt(4, {0.0, 0.3, 0.5});
  traceStreamline(set, back, -1, {1});
  EXPECT_EQ(back.cells, (std::vector<int>{4, 3, 2, 1}));
  EXPECT_NEAR(back.timeOfFlight, 2.0, 1e-12);
}

// A diagonal uniform field: every entry point lies on one straight line.
TEST(Streamlines, DiagonalFlowStaysOnAStraightLine) {
  StreamlineSet set = uniformBox(6, 6, 1.0, 0.5);
  Streamline s = startAt(7, {0.0, 0.0, 0.5});  // cell (1, 1), its low corner
  traceStreamline(set, s, +1, {});
  ASSERT_GT(s.cells.size(), 4u);
  for (size_t k = 0; k < s.cells.size(); ++k) {
    const double x = (s.cells[k] % 6 + s.points[k].x) * 10.0 - 10.0;
    const double y = (s.cells[k] / 6 + s.points[k].y) * 10.0 - 10.0;
    EXPECT_NEAR(y, 0.5 * x, 1e-9) << "point " << k;
  }
  EXPECT_EQ(s.cells.back() % 6, 5);  // left through the grid's high x side
}

// A velocity field that circles through four cells would carry a particle
// round for ever: the step limit ends it and counts it.
TEST(Streamlines, ClosedVelocityLoopEndsAtTheStepLimit) {
  StreamlineSet set = uniformBox(2, 2, 0.0, 0.0);
  set.velocities[0].v[0] = 1.0;   // (0,0) -> (1,0)
  set.velocities[1].v[1] = 1.0;   // (1,0) -> (1,1)
  set.velocities[2].v[0] = -1.0;  // (1,1) -> (0,1)
  set.velocities[0].v[1] = -1.0;  // (0,1) -> (0,0)
  set.stepLimit = 50;
  Streamline s = startAt(0, {0.5, 0.5, 0.5});
  traceStreamline(set, s, +1, {});
  EXPECT_EQ(s.cells.size(), 51u);
  EXPECT_EQ(set.stoppedAtLimit, 1);
}

// Four start points per side face count; a start cell that is an end cell
// gives one-point streamlines; no cell is left without a path through it.
TEST(Streamlines, SetStartsOnTheInjectorFacesAndCoversEveryCell) {
  StreamlineSet set = uniformBox(5, 3, 2.0, 0.0);
  traceFromCells(set, 2, {5}, {9});
  ASSERT_GE(set.lines.size(), 8u);
  for (int j = 0; j < 8; ++j) {
    EXPECT_EQ(set.lines[static_cast<size_t>(j)].cells.front(), 5);
    EXPECT_EQ(set.lines[static_cast<size_t>(j)].cells.back(), 9);
  }
  for (unsigned char v : set.visited) EXPECT_EQ(v, 1);
  // Rows 0 and 2 are swept by paths of their own, traced back to x = 0.
  EXPECT_EQ(set.lines.size(), 8u + 2u);
  for (size_t k = 8; k < set.lines.size(); ++k) EXPECT_EQ(set.lines[k].cells.size(), 5u);

  traceFromCells(set, 1, {5}, {5});
  ASSERT_GE(set.lines.size(), 4u);
  for (int j = 0; j < 4; ++j) EXPECT_EQ(set.lines[static_cast<size_t>(j)].cells.size(), 1u);
}

// A quarter five-spot through the binary: every streamline of the last
// report is a chain of face neighbours, and those from the injector's cell
// end in the producer's.
TEST(Streamlines, QuarterFiveSpotRunWritesPathsFromInjectorToProducer) {
  using namespace testsupport;
  const std::string dir = makeTempDir("streamlines");
  std::string deck = readFile(sourceDir() + "/examples/waterflood.txt");
  const size_t at = deck.find("TSTEP\n24*30.4 /");
  ASSERT_NE(at, std::string::npos);
  deck.replace(at, 15, "TSTEP\n3*30.4 /");
  writeFile(dir + "/deck.txt", deck);
  const RunResult r = runPorosim("deck.txt", dir);
  ASSERT_EQ(r.status, 0) << r.output;

  const hid_t f = H5Fopen((dir + "/waterflood.vars.h5").c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  ASSERT_GE(f, 0);
  const hid_t d = H5Dopen2(f, "/FLOW_TRANSPORT/STREAMLINES", H5P_DEFAULT);
  ASSERT_GE(d, 0);
  const hid_t space = H5Dget_space(d);
  hsize_t dims[2] = {0, 0};
  ASSERT_EQ(H5Sget_simple_extent_ndims(space), 2);
  H5Sget_simple_extent_dims(space, dims, nullptr);
  EXPECT_EQ(dims[1], 3u);  // one record per report
  struct Read {
    unsigned char own[96];
    hvl_t indices, points;
  };
  std::vector<Read> e(dims[0] * dims[1]);
  const hid_t t = createStreamlineType();
  ASSERT_GE(H5Dread(d, t, H5S_ALL, H5S_ALL, H5P_DEFAULT, e.data()), 0);
  int fromInjector = 0, lines = 0;
  for (hsize_t i = 0; i < dims[0]; ++i) {
    const Read& s = e[i * dims[1] + dims[1] - 1];
    if (s.indices.len == 0) continue;
    ++lines;
    const int* cells = static_cast<const int*>(s.indices.p);
    ASSERT_EQ(s.points.len, s.indices.len);
    for (size_t k = 1; k < s.indices.len; ++k) {
      const int step = std::abs(cells[k] - cells[k - 1]);
      EXPECT_TRUE(step == 1 || step == 20) << "line " << i << " jumps from " << cells[k - 1] << " to " << cells[k];
    }
    if (i < 8) {
      EXPECT_EQ(cells[0], 0) << "line " << i;  // the injector's face points come first
    }
    if (cells[0] == 0) {
      ++fromInjector;
      EXPECT_EQ(cells[s.indices.len - 1], 399) << "line " << i;
    }
  }
  // STREAMLINES 2 gives two points on each of four faces; the cells those miss
  // are traced back to the injector too.
  EXPECT_GE(fromInjector, 8);
  EXPECT_GT(lines, 8);
  H5Dvlen_reclaim(t, space, H5P_DEFAULT, e.data());
  H5Tclose(t);
  H5Sclose(space);
  H5Dclose(d);
  H5Fclose(f);
}

// Listed connections have no axis: the run goes on, says once that it traces
// nothing, and ends with status 0.
TEST(Streamlines, ListedConnectionsAreSkippedWithOneWarning) {
  using namespace testsupport;
  const std::string dir = makeTempDir("streamlines_listed");
  writeFile(dir + "/deck.txt",
    "MODEL\n"
    "NATURAL DEADOIL ISOTHERMAL /\n"
    "VERBOSE\n"
    "BRIEF BRIEF /\n"
    "DIMENS\n"
    "3 1 1 /\n"
    "VOLUME\n"
    "3*1000.0 /\n"
    "DEPTH\n"
    "3*1500.0 /\n"
    "PORO\n"
    "3*0.2 /\n"
    "ROCK\n"
    "200.0 5.0e-5 /\n"
    "PRESSURE\n"
    "3*200.0 /\n"
    "SWAT\n"
    "3*0.2 /\n"
    "SWOF\n"
    "0.20 0.000 1.000 0.0\n"
    "0.30 0.011 0.563 0.0\n"
    "0.40 0.044 0.250 0.0\n"
    "0.50 0.100 0.063 0.0\n"
    "0.60 0.178 0.016 0.0\n"
    "0.70 0.278 0.004 0.0\n"
    "0.80 0.400 0.000 0.0 /\n"
    "PVDO\n"
    "100.0 1.05 2.0\n"
    "300.0 1.03 2.1 /\n"
    "PVTW\n"
    "200.0 1.01 4.5e-5 1.0 0.0 /\n"
    "DENSITY\n"
    "850.0 1020.0 /\n"
    "WELSPECS\n"
    "INJ  G 1  1  1500.0 /\n"
    "PROD G 3 1 1500.0 /\n"
    "/\n"
    "COMPDAT\n"
    "INJ  1  1  1 1 OPEN /\n"
    "PROD 3 1 1 1 OPEN /\n"
    "/\n"
    "WCONINJE\n"
    "INJ WATER OPEN RATE 100.0 400.0 * /\n"
    "/\n"
    "WELLSTRE\n"
    "INJ 1.0 0.0 /\n"
    "/\n"
    "WCONPROD\n"
    "PROD OPEN BHP * * * * * 150.0 /\n"
    "/\n"
    "TPFACONNS\n"
    "2\n"
    "0 1 5.0\n"
    "1 2 5.0 /\n"
    "STREAMLINES\n"
    "2 /\n"
    "OUTPUT\n"
    "HDF5 REPORT waterflood /\n"
    "TSTEP\n"
    "2*30.4 /\n"
    "END\n");
  const RunResult r = runPorosim("deck.txt", dir);
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string warning = "Warning: STREAMLINES needs a Cartesian grid (connection 1 is not between two "
                              "neighbours along x, y or z); no streamlines are traced.";
  const size_t at = r.output.find(warning);
  ASSERT_NE(at, std::string::npos) << r.output;
  EXPECT_EQ(r.output.find(warning, at + 1), std::string::npos);
}
