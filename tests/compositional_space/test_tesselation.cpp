// Octree, triangulation and simplex location of compositional space: Kuhn
// and corner simplices with their weights, lattice coordinates of corners,
// "points.txt", cell numbering, listed simplices with jump-and-walk, and the
// refusals of the set-up.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <tuple>

#include "compositional_space/TesselationBuilder.h"
#include "input/GlobalData.h"
#include "support/test_support.h"

namespace {

// Every builder writes "points.txt" in the working directory: each test runs
// in a fresh directory of its own.
class TesselationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char buffer[4096];
    home = getcwd(buffer, sizeof buffer);
    ASSERT_EQ(chdir(testsupport::makeTempDir("tesselation").c_str()), 0);
    getGlobalData().grid.nb = 4;
    getGlobalData().fluid.acspSimplexes.clear();
  }
  void TearDown() override {
    getGlobalData().fluid.acspSimplexes.clear();
    ASSERT_EQ(chdir(home.c_str()), 0);
  }
  // d = 2, no margin, leaves of edge 0.25 below the plane sum = 1.001.
  void build(TesselationBuilder& t, double precision = 0.2) { t.buildOctree(4, 2, precision, 0.0, points); }
  std::string home;
  GammaPointSet points;
};

TEST_F(TesselationTest, KuhnAndCornerSimplices) {
  TesselationBuilder t(2);
  build(t);
  struct Case {
    CellKind kind;
    double y0, y1;
    std::vector<int> codes;
    std::vector<double> weights;
  };
  const Case cases[] = {
      {KUHN_SIMPLEX, 0.7, 0.2, {0, 1, 3}, {0.3, 0.5, 0.2}},
      {KUHN_SIMPLEX, 0.5, 0.5, {0, 2, 3}, {0.5, 0.0, 0.5}},  // equal values: coordinate 1 first
      {CORNER_SIMPLEX, 0.1, 0.2, {0, 1, 2}, {0.7, 0.1, 0.2}},
      {CORNER_SIMPLEX, 0.9, 0.8, {0, 1, 2}, {-0.7, 0.9, 0.8}},  // extrapolates, still accepted
  };
  for (const Case& c : cases) {
    t.localPoint = {c.y0, c.y1};
    std::vector<int> codes, key;
    EXPECT_TRUE(t.kuhnSimplex(c.kind, codes, key));
    EXPECT_EQ(codes, c.codes);
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(t.weights[a], c.weights[a], 1e-14);
  }
  // The inside test's tolerance.
  const double* m = t.barycentricMatrix(KUHN_SIMPLEX, t.kuhnNumbers.at({1, 0}));
  t.localPoint = {0.5, -1e-12};
  EXPECT_TRUE(t.insideSimplex(m));
  t.localPoint = {0.5, -1.1e-12};
  EXPECT_FALSE(t.insideSimplex(m));
}

TEST_F(TesselationTest, LatticeCoordinatesOfCorners) {
  TesselationBuilder t(2);
  build(t);
  std::vector<int> out;
  t.cornerLatticeCoordinates(0, {0.25, 0.5}, 0.25, out);
  EXPECT_EQ(out, (std::vector<int>{512, 1024}));
  t.cornerLatticeCoordinates(3, {0.25, 0.5}, 0.25, out);
  EXPECT_EQ(out, (std::vector<int>{1024, 1536}));
}

TEST_F(TesselationTest, LocationNumbersCellsWritesCornersAndReuses) {
  TesselationBuilder t(2);
  build(t);
  ADScalar x[2] = {0.1, 0.3};
  x[0].makeIndependent(0);
  x[1].makeIndependent(1);
  ADVector w;
  std::vector<int> codes;
  CellHandle cell;
  bool reused = true;
  ASSERT_TRUE(t.locateSimplex(x, 1, points, w, codes, cell, reused, false));
  EXPECT_FALSE(reused);
  // Two cells created on the way down below the unnumbered root, the shallowest first.
  EXPECT_EQ(points.cellCounter, 2);
  EXPECT_EQ(cell.number, 1);
  EXPECT_EQ(cell.leaf->corner, (std::vector<double>{0.0, 0.25}));
  EXPECT_EQ(cell.leaf->size, 0.25);
  EXPECT_EQ(testsupport::readFile("points.txt"),
            "         0      0.25\n      0.25      0.25\n         0       0.5\n      0.25       0.5\n");
  // Local point (0.4, 0.2): Kuhn simplex 0, 1, 3; weights carry d(local)/dx = 1/size.
  EXPECT_EQ(codes, (std::vector<int>{0, 1, 3}));
  EXPECT_NEAR(w[0].val, 0.6, 1e-14);
  EXPECT_NEAR(w[1].val, 0.2, 1e-14);
  EXPECT_NEAR(w[2].val, 0.2, 1e-14);
  EXPECT_NEAR(w[1].derivative(0), 4.0, 1e-12);
  EXPECT_NEAR(w[1].derivative(1), -4.0, 1e-12);
  EXPECT_NEAR(w[0].derivative(0), -4.0, 1e-12);

  ASSERT_TRUE(t.locateSimplex(x, 1, points, w, codes, cell, reused, true));
  EXPECT_TRUE(reused);
  EXPECT_EQ(points.cellCounter, 2);
  EXPECT_TRUE(w[1].derivs.empty());  // constant weights
  EXPECT_EQ(testsupport::readFile("points.txt").size(), 84u);
  // A point on a mid-plane belongs to the upper child.
  ADScalar mid[2] = {0.5, 0.125};
  ASSERT_TRUE(t.locateSimplex(mid, 2, points, w, codes, cell, reused, true));
  EXPECT_EQ(cell.leaf->corner[0], 0.5);
}

TEST_F(TesselationTest, BoundaryCellsUseTheCornerSimplex) {
  TesselationBuilder t(2);
  build(t);
  // A cell reaching beyond the plane sum = 1.001 is divided to the finest size.
  ADScalar x[2] = {0.6, 0.45};
  ADVector w;
  std::vector<int> codes;
  CellHandle cell;
  bool reused = false;
  ASSERT_TRUE(t.locateSimplex(x, 0, points, w, codes, cell, reused, true));
  EXPECT_EQ(cell.leaf->kind, CORNER_SIMPLEX);
  EXPECT_DOUBLE_EQ(cell.leaf->size, 1.0 / 2048);
  EXPECT_EQ(codes, (std::vector<int>{0, 1, 2}));
}

TEST_F(TesselationTest, ListedSimplicesAreWalked) {
  // Two triangles of the unit square, the second written unsorted.
  getGlobalData().fluid.acspSimplexes = {{0, 1, 2}, {3, 2, 1}};
  TesselationBuilder t(2);
  build(t);
  ASSERT_TRUE(t.listedMode);
  EXPECT_EQ(t.simplices[1], (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(points.listedSimplices, t.simplices);
  // The diagonal 1-2 is one facet shared by both, in list order.
  const auto shared = std::find(t.facets.begin(), t.facets.end(), std::vector<int>{1, 2});
  ASSERT_NE(shared, t.facets.end());
  EXPECT_EQ(t.facetSimplices[shared - t.facets.begin()], (std::vector<int>{0, 1}));
  ADVector w;
  std::vector<int> codes;
  CellHandle cell;
  bool reused = false;
  // Local points (0.4, 0.8), (0.2, 0.4), (0.8, 0.6): each walk starts at the last simplex.
  for (auto [a, b, expected] : {std::tuple{0.1, 0.2, 1}, std::tuple{0.05, 0.1, 0}, std::tuple{0.2, 0.15, 1}}) {
    ADScalar x[2] = {a, b};
    ASSERT_TRUE(t.locateSimplex(x, 3, points, w, codes, cell, reused, true));
    EXPECT_EQ(t.currentSimplex[0], expected);
    EXPECT_NEAR(w[0].val + w[1].val + w[2].val, 1.0, 1e-14);
  }
}

TEST_F(TesselationTest, PointOutsideTheListedSimplexIsNotFound) {
  getGlobalData().fluid.acspSimplexes = {{0, 1, 2}};
  TesselationBuilder t(2);
  build(t);
  ADScalar x[2] = {0.2, 0.2};  // local (0.8, 0.8)
  ADVector w;
  std::vector<int> codes;
  CellHandle cell;
  bool reused = false;
  EXPECT_FALSE(t.locateSimplex(x, 0, points, w, codes, cell, reused, true));
  EXPECT_EQ(t.lastMatrix[0], -1);  // the block's memory is left as it was
}

// A finer CSAT pressure grid once stopped the CO2 example on a gamma point
// 7.3e-5 below the cube ("coordinate 1 is -0.000073"): a round-off-sized
// excursion is located at the face, a real one still refused.
TEST_F(TesselationTest, PointAHairOutsideTheCubeIsLocatedAtItsFace) {
  TesselationBuilder t(2);
  t.buildOctree(4, 2, 0.2, 0.0, points);
  ADVector w;
  std::vector<int> codes;
  CellHandle cell;
  bool reused = false;
  for (auto [a, b] : {std::pair{-7.3e-5, 0.3}, std::pair{0.3, -1e-12}, std::pair{1.0 + 5e-4, 0.0}}) {
    ADScalar x[2] = {a, b};
    ASSERT_TRUE(t.locateSimplex(x, 0, points, w, codes, cell, reused, true)) << a << " " << b;
  }
  ADScalar far[2] = {-0.01, 0.3};
  EXPECT_FATAL(t.locateSimplex(far, 0, points, w, codes, cell, reused, true), 1, "Out of bounds problem");
}

TEST_F(TesselationTest, SetUpRefusals) {
  TesselationBuilder t(0);
  EXPECT_FATAL(t.buildOctree(2, 3, 0.1, 0.0, points), 1, "Compositional space dimension is too high");
  EXPECT_FATAL(t.buildOctree(34, 2, 0.1, 0.0, points), 1, "Compositional space dimension is too high");
  EXPECT_FATAL(t.buildOctree(4, 2, 0.9 / 2048, 0.0, points), 1, "Precision for Octree is too high");
  t.buildOctree(4, 2, 1.0 / 2048, 0.0, points);  // the finest size itself is accepted
  EXPECT_EQ(t.dimension, 2);
  // A point below the root cube ends the run.
  TesselationBuilder m(2);
  m.buildOctree(4, 2, 0.2, 1.0, points);
  ADScalar x[2] = {0.0, 0.5};
  ADVector w;
  std::vector<int> codes;
  CellHandle cell;
  bool reused = false;
  EXPECT_FATAL(m.locateSimplex(x, 0, points, w, codes, cell, reused, true), 1, "Out of bounds problem");
  getGlobalData().fluid.acspSimplexes = {{0, 1, 1}};
  TesselationBuilder flat(2);
  EXPECT_FATAL(flat.buildOctree(4, 2, 0.2, 0.0, points), 1, "Unable to invert the matrix while adding simplex");
  // A facet along (1, 1) has no normal that sums to 1.
  getGlobalData().fluid.acspSimplexes = {{0, 1, 3}};
  TesselationBuilder diagonal(2);
  EXPECT_FATAL(diagonal.buildOctree(4, 2, 0.2, 0.0, points), 1, "Unable to invert the matrix while computing facet normal");
}

}  // namespace
