// The data set's set-up steps on small meshes: geometry kernels, rock,
// boundary lists, fracture records, collapse versions, pair sets, regions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "core/ADScalar.h"
#include "geomechanics/model/PairSetBuilder.h"
#include "mesh_decks.h"

using meshdecks::buildDataSet;
using meshdecks::hexMesh;

namespace {
using Ints = std::vector<int>;
using Doubles = std::vector<double>;
using Pairs = std::vector<std::pair<int, int>>;

void expectNear(const Doubles& a, const Doubles& b, double tol = 1e-12) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], tol) << "entry " << i;
}

const char* kUnitCube =
    "GMDIMS\n8 1 0 /\nGMNODE_COORDS\n0 0 0 1 0 0 1 1 0 0 1 0 0 0 1 1 0 1 1 1 1 0 1 1 /\n"
    "GMELEMENTS\n12 8 1 2 3 4 5 6 7 8 1 /\nGMCELL_YOUNG\n2.0 /\nGMCELL_POISSON\n0.25 /\n";
}  // namespace

// The unit cube as a hexahedron: J = 0.5 I everywhere, det 0.125.
TEST(GeomechanicalDataSet, UnitCubeJacobiansAndFaceOrientation) {
  GlobalData g;
  // Bottom face given counter-clockwise from below (normal already outward),
  // top face given so that its normal points into the cell.
  auto ds = buildDataSet(g, std::string(kUnitCube) + "GMFACES\n9 4 1 2 3 4 1 1\n9 4 5 6 7 8 1 1 /\n");
  const MeshCell& c = ds->cells[0];
  EXPECT_EQ(c.elementType, 12);
  EXPECT_DOUBLE_EQ(c.centreJacobian, 0.125);
  expectNear(Doubles(c.inverseJacobian.begin(), c.inverseJacobian.end()), {2, 0, 0, 0, 2, 0, 0, 0, 2});
  ASSERT_EQ(ds->gaussJacobians.size(), 8u);
  for (double d : ds->gaussJacobians) EXPECT_NEAR(d, 0.125, 1e-14);
  expectNear(c.centre, {0.5, 0.5, 0.5});
  // Every normal points away from the face's first cell after renumbering.
  EXPECT_EQ(ds->faces[0].nodes, (Ints{0, 1, 2, 3}));
  expectNear(ds->faces[0].normal, {0, 0, -1});
  EXPECT_EQ(ds->faces[1].nodes, (Ints{7, 6, 5, 4}));
  expectNear(ds->faces[1].normal, {0, 0, 1});
  // The unit square: area 1 = 4 Gauss weights x areaScale.
  double area = 0.0;
  for (std::size_t g2 = 0; g2 < 4; ++g2) area += ds->faces[0].gaussAreaScales[g2] * 1.0;
  EXPECT_NEAR(area, 1.0, 1e-14);
  EXPECT_NEAR(ds->faces[0].areaScale, 0.25, 1e-14);
  // The frame is orthonormal and its transpose is stored.
  const Doubles& R = ds->faces[0].frame;
  const Doubles& T = ds->faces[0].frameTransposed;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double dot = 0.0;
      for (int k = 0; k < 3; ++k) dot += R[3 * i + k] * R[3 * j + k];
      EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, 1e-14);
      EXPECT_EQ(T[3 * i + j], R[3 * j + i]);
    }
}

// The triangle (0,0,0), (1,0,0), (0,1,0): normal (0,0,-1), frame and area scale 1.
TEST(GeomechanicalDataSet, TriangleFaceFrame) {
  GlobalData g;
  auto ds = buildDataSet(g, "GMDIMS\n4 1 1 /\nGMNODE_COORDS\n1 0 0 0 1 0 0 0 0 0 0 1 /\n"
                            "GMELEMENTS\n10 4 1 2 3 4 1 /\nGMFACES\n5 3 3 1 2 1 1 /\n"
                            "GMCELL_YOUNG\n2.0 /\nGMCELL_POISSON\n0.25 /\n");
  const MeshFace& f = ds->faces[0];
  EXPECT_EQ(f.elementType, 1);
  expectNear(f.normal, {0, 0, -1});
  const double r = 1.0 / std::sqrt(2.0);
  expectNear(f.frame, {0, 0, -1, -r, r, 0, r, r, 0});
  expectNear(f.frameTransposed, {0, -r, r, 0, r, r, -1, 0, 0});
  EXPECT_NEAR(f.areaScale, 1.0, 1e-14);
  EXPECT_DOUBLE_EQ(ds->cells[0].centreJacobian, 1.0);
  // One linear tetrahedron: the six node pairs and the origin pair.
  EXPECT_EQ(ds->nodePairs, (Pairs{{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}}));
  EXPECT_EQ(ds->originPairs, (Pairs{{0, 0}}));
  EXPECT_EQ(ds->flowCellCellPairs, (Pairs{{0, 0}}));
  EXPECT_EQ(ds->flowCellNodePairs, (Pairs{{0, 0}, {0, 1}, {0, 2}, {0, 3}}));
  EXPECT_TRUE(ds->pointNodePairs.empty());
}

// A quadratic triangle face that must turn keeps corners and mid-sides apart.
TEST(GeomechanicalDataSet, QuadraticTriangleFaceReversesCornersAndMidSides) {
  GlobalData g;
  auto ds = buildDataSet(
      g, "GMDIMS\n10 1 1 /\nGMNODE_COORDS\n0 0 0 1 0 0 0 1 0 0 0 1 0.5 0 0 0.5 0.5 0 0 0.5 0 0 0 0.5 0.5 0 0.5 "
         "0 0.5 0.5 /\nGMELEMENTS\n24 10 1 2 3 4 5 6 7 8 9 10 1 /\nGMFACES\n22 6 1 3 2 7 6 5 1 1 /\n"
         "GMCELL_YOUNG\n2.0 /\nGMCELL_POISSON\n0.25 /\n");
  // Given so that its normal pointed up into the cell.
  EXPECT_EQ(ds->faces[0].nodes, (Ints{1, 2, 0, 4, 5, 6}));
  expectNear(ds->faces[0].normal, {0, 0, -1});
  EXPECT_NEAR(ds->cells[0].centreJacobian, 1.0, 1e-12);
}

// A face of a record that has no renumbering rule stops only when it must turn.
TEST(GeomechanicalDataSet, UndefinedRenumberingStops) {
  GlobalData g;
  auto ds = buildDataSet(g, std::string(kUnitCube) + "GMFACES\n9 4 5 6 7 8 1 1 /\n");
  ds->faces[0].elementType = 7;
  ds->renumberNodes();  // already turned: passes
  std::swap(ds->faces[0].nodes[1], ds->faces[0].nodes[3]);
  ds->computeFaceNormals();
  EXPECT_FATAL(ds->renumberNodes(), -1, "--ERROR--\nRenumbering option is not defined\n");
}

TEST(GeomechanicalDataSet, ReservoirWithoutCellsStops) {
  GlobalData g;
  g.grid.nb = 0;
  EXPECT_FATAL(GeomechanicalDataSet{g}, -1, "Reservoir is not initialized\n");
}

TEST(GeomechanicalDataSet, SolverParamsFromTuning) {
  GlobalData g;
  auto ds = buildDataSet(g, std::string(kUnitCube) + "GMTUNING\n2.7 30 1.9 0.5 1e20 0.1 0.9 3.0 /\n");
  EXPECT_EQ(ds->minNewtonIterations, 2);
  EXPECT_EQ(ds->maxNewtonIterations, 30);
  EXPECT_EQ(ds->penaltyModel, 1.0);
  EXPECT_EQ(ds->penaltyMinimum, 0.5);
  EXPECT_EQ(ds->penaltyMaximum, 1e20);
  EXPECT_EQ(ds->lineSearchLeft, 0.1);
  EXPECT_EQ(ds->lineSearchRight, 0.9);
  EXPECT_EQ(ds->penaltyMultiplier, 3.0);
  EXPECT_EQ(ds->collapseLevel, 0);
}

TEST(GeomechanicalDataSet, RockPropertiesFromTheirInputs) {
  GlobalData g;
  auto ds = buildDataSet(g, hexMesh(2, 1, 1).deck() +
                                "GMREFSTRESS\n10 20 300 /\nGMREF_PRESSURE\n11 12 /\nGMCELL_BIOT\n0.8 /\n"
                                "GMCELL_BIOT_FLOW\n0.6 /\nGMCELL_THERMAL_EXPANSION\n1e-5 /\n"
                                "GMCELL_COHESION\n6.0e8 5.0e8 /\nGMCELL_FRICTION\n30 /\nGMCELL_DILATION\n5 6 /\n"
                                "GMCELL_MODEL\n2.9 /\nGMCELL_REGION\n1 2 /\nGMREGION_CIJ\n36*1.0 /\nGMREGION_CIJ\n36*2.0 /\n");
  const MeshCell& c = ds->cells[0];
  EXPECT_DOUBLE_EQ(c.lameLambda, 0.8);
  EXPECT_DOUBLE_EQ(c.shearModulus, 0.8);
  EXPECT_DOUBLE_EQ(c.bulkModulus, (0.8 + 0.5333333333333333) * 100000.0);
  EXPECT_DOUBLE_EQ(c.penaltyModulus, 1.2 * 0.125);
  EXPECT_EQ(c.cohesion, -999.0);
  EXPECT_EQ(ds->cells[1].cohesion, 5000.0);
  EXPECT_EQ(c.referencePressure, 11.0);
  EXPECT_EQ(ds->cells[1].referencePressure, 12.0);
  EXPECT_EQ(c.referenceVolumetricStress, -20.0);
  EXPECT_EQ(c.referenceTemperature, 300.0);
  EXPECT_EQ(c.biotCoefficient, 0.8);
  EXPECT_EQ(c.plasticBeta, 0.8);
  EXPECT_EQ(c.biotFlowCoefficient, 0.6);
  EXPECT_DOUBLE_EQ(c.poreThermalExpansion, 3e-5);
  EXPECT_EQ(c.frictionAngle, 30.0);
  EXPECT_EQ(ds->cells[1].dilationAngle, 6.0);
  EXPECT_EQ(c.modelType, 2);
  EXPECT_EQ(ds->regionCount, 2);
  EXPECT_TRUE(ds->cijDefined);
  EXPECT_EQ(ds->cijRegionCount, 2);
  EXPECT_EQ(ds->cij.size(), 72u);
  EXPECT_FALSE(ds->initialDisplacementGiven);

  GlobalData plain;
  auto defaults = buildDataSet(plain, std::string(kUnitCube) + "GMNODE_INITDISP\n24*0.5 /\n");
  EXPECT_EQ(defaults->cells[0].modelType, 0);
  EXPECT_EQ(defaults->cells[0].cohesion, 1e10);
  EXPECT_EQ(defaults->cells[0].referenceTemperature, 373.0);
  EXPECT_EQ(defaults->cells[0].plasticBeta, 1.0);
  EXPECT_TRUE(defaults->initialDisplacementGiven);
  EXPECT_EQ(defaults->cijRegionCount, 0);
}

TEST(GeomechanicalDataSet, BoundaryListsAndSectionUpdate) {
  GlobalData g;
  auto ds = buildDataSet(g, hexMesh(2, 1, 1).deck() +
                                "GMNODE_BCDISPX\n5 1.0 5 2.0 1 0.0 /\nGMNODE_BCDISPY\n5 1e-30 /\n"
                                "GMBCDISPFACES\n1 0.5 3 /\nGMBCDISPNODES\n2 0.25 2 /\n"
                                "GMFACE_TRACTION_N\n1 10.0 2 20.0 /\nGMFACE_TRACTION_TXYZ\n3 1.5 2 /\n"
                                "GMBCSTRESSFACES\n4 2.5 6 /\nGMEQCONSTRAINT\n2 1 2 1 3 0.5 -0.5 10.0 /\n"
                                "TSTEP\n1.0 /\nGMNODE_BCDISPX\n3 0.75 /\n");
  auto expectRecord = [](const BoundaryRecord& r, int index, int component, double value, bool nonZero) {
    EXPECT_EQ(r.index, index);
    EXPECT_EQ(r.component, component);
    EXPECT_EQ(r.value, value);
    EXPECT_EQ(r.nonZero, nonZero);
  };
  ASSERT_EQ(ds->dirichletCount, 8);
  expectRecord(ds->dirichletRecords[0], 4, 0, 1.0, true);  // node 5 once, first value
  expectRecord(ds->dirichletRecords[1], 0, 0, 0.0, false);
  expectRecord(ds->dirichletRecords[2], 4, 1, 1e-30, true);
  for (int k = 0; k < 4; ++k) expectRecord(ds->dirichletRecords[3 + k], ds->faces[0].nodes[k], 2, 0.5, true);
  expectRecord(ds->dirichletRecords[7], 1, 1, 0.25, true);
  ASSERT_EQ(ds->normalTractionCount, 2);
  expectRecord(ds->normalTractionRecords[1], 1, 0, 20.0, false);
  ASSERT_EQ(ds->tractionCount, 1);
  expectRecord(ds->tractionRecords[0], 2, 1, 1.5, false);
  ASSERT_EQ(ds->stressFaceCount, 1);
  expectRecord(ds->stressFaceRecords[0], 3, 5, 2.5, false);
  ASSERT_EQ(ds->constraintCount, 1);
  const ConstraintRecord& eq = ds->constraints[0];
  EXPECT_EQ(eq.termCount, 2);
  EXPECT_EQ(eq.nodes, (Ints{0, 1}));
  EXPECT_EQ(eq.components, (Ints{0, 2}));
  EXPECT_EQ(eq.weight, 10.0);
  EXPECT_EQ(eq.coefficients, (std::vector<Doubles>{{0.5, -0.5}, {0.5, -0.5}}));

  // The next section's x array replaces the whole list; the mesh stays.
  const std::vector<int> nodes = ds->cells[1].nodes;
  g.currentSectionIndex = 1;
  updateGeomechanicalDataSet(g);  // no data set in g: nothing happens
  ds->update(g.inputSections[1]->geomechanics);
  ASSERT_EQ(ds->dirichletCount, 7);
  expectRecord(ds->dirichletRecords[0], 2, 0, 0.75, true);
  expectRecord(ds->dirichletRecords[1], 4, 1, 1e-30, true);
  EXPECT_EQ(ds->cells[1].nodes, nodes);
}

TEST(GeomechanicalDataSet, FractureInputForms) {
  GlobalData g;
  auto ds = buildDataSet(g, hexMesh(3, 3, 1).deck());
  EXPECT_FALSE(ds->hasFractures);
  EXPECT_EQ(ds->fractureCount, 0);
  GeomechanicsInputData& in = *ds->inputData;
  in.raw(GM_BCFRACTURE_COUNTS) = {4, 2};
  in.raw(GM_BCFRACTURE_VALUES) = {7, 3, 8, 3, 9, 0};
  in.raw(GM_CONTACT_MODEL) = {1.0, 2.0};
  in.update();
  ds->setupFractures();
  EXPECT_TRUE(ds->hasFractures);
  EXPECT_EQ(ds->fractureFaceLists, (std::vector<Ints>{{6, 7}, {8}}));
  EXPECT_EQ(ds->fractureFaceFlowCells, (Ints{2, 2, -1}));
  EXPECT_EQ(ds->fractureFaceCount, 3);
  EXPECT_EQ(ds->fracturePairs, (Ints{1, 2}));

  in.raw(GM_FACE_FRACTURE) = {20, 5, 1, 10, 6, 2, 20, 7, 3};  // replaces the per-fracture form
  in.update();
  ds->setupFractures();
  EXPECT_EQ(ds->fractureCount, 2);
  EXPECT_EQ(ds->fractureFaceLists, (std::vector<Ints>{{5}, {4, 6}}));
  EXPECT_EQ(ds->fractureFaceFlowCells, (Ints{1, 0, 2}));
  ds->collapseLevel = 3;
  ds->setupFractures();
  EXPECT_FALSE(ds->hasFractures);
}

// A fracture through the whole interface of two stacked cubes: both sides,
// Gauss points located in both cells, classes, versions and pair sets.
TEST(GeomechanicalDataSet, FractureThroughTheMesh) {
  GlobalData g;
  const auto mesh = hexMesh(1, 1, 2, 1);
  ASSERT_EQ(mesh.fracturedFaces, (Ints{2}));
  auto ds = buildDataSet(g, mesh.deck() + "GMBCFRACTURE\n2 1 /\nGMCONTACT_MODEL\n3 1 /\nGMNODE_BCDISPZ\n1 0.0 /\n");
  ASSERT_EQ(ds->fractureFaces.size(), 1u);
  const FractureFace& r = ds->fractureFaces[0];
  EXPECT_EQ(r.face, 1);
  EXPECT_EQ(r.mode, 3);
  EXPECT_EQ(r.table, 0);
  EXPECT_EQ(r.elementType, 6);
  EXPECT_EQ(r.gaussPoints, (Ints{0, 1, 2, 3}));
  EXPECT_EQ(r.nodesA, (Ints{6, 7, 5, 4}));  // turned to point up, away from the lower cell
  EXPECT_EQ(r.nodesB, (Ints{14, 15, 13, 12}));  // the copies at the same places
  EXPECT_FALSE(r.tip);
  EXPECT_EQ(r.tipDistance, 1.0);
  EXPECT_EQ(r.neighbours, (Ints{0}));
  EXPECT_EQ(r.sharingA, (std::vector<Ints>{{0}, {0}, {0}, {0}}));
  // The face's Gauss point (x, y, 1) is the top of the lower cell and the bottom of the upper one.
  const StandardElement& quad = ds->elements->elements[6];
  for (int q = 0; q < 4; ++q) {
    const double x = quad.gaussPoints[q][0], y = quad.gaussPoints[q][1];
    SCOPED_TRACE(q);
    // Physical (x', y') of the face point through the face map; the cells map [0,1] to [-1,1].
    double px = 0.0, py = 0.0;
    for (int n = 0; n < 4; ++n) {
      const double N = ds->elements->basisValue(n, 6, quad.gaussPoints[q].data());
      px += N * ds->nodeCoordinates[r.nodesA[n]][0];
      py += N * ds->nodeCoordinates[r.nodesA[n]][1];
    }
    (void)x;
    (void)y;
    expectNear(r.cellPoints[q], {2 * px - 1, 2 * py - 1, 1.0}, 1e-9);
    expectNear(r.cellPoints[4 + q], {2 * px - 1, 2 * py - 1, -1.0}, 1e-9);
    expectNear(r.cellInverseJacobians[q], {2, 0, 0, 0, 2, 0, 0, 0, 2}, 1e-9);
  }
  // Classes and versions: each interface node with its copy.
  EXPECT_EQ(ds->nodeClasses[4], (Ints{4, 12}));
  EXPECT_EQ(ds->representatives[12], 4);
  EXPECT_EQ(ds->collapseGroups[0].size(), 0u);
  EXPECT_EQ(ds->collapseGroups[1].size(), 0u);  // no boundary node on the interface
  EXPECT_EQ(ds->collapseGroups[2], (std::vector<Ints>{{0}}));  // the Dirichlet node alone
  EXPECT_EQ(ds->collapseGroups[3].size(), 8u);  // four pairs, once per member
  const MeshCell& upper = ds->cells[1];
  EXPECT_EQ(upper.nodeVersions[0], upper.nodes);
  EXPECT_EQ(upper.nodeVersions[3], (Ints{4, 5, 7, 6, 8, 9, 11, 10}));
  EXPECT_EQ(r.versionsB[3], r.nodesA);
  EXPECT_FALSE(r.intersection);
  // Pairs couple each node with its copy and the Gauss points with both sides.
  auto has = [](const Pairs& p, std::pair<int, int> x) { return std::binary_search(p.begin(), p.end(), x); };
  EXPECT_TRUE(has(ds->nodePairs, {4, 12}));
  EXPECT_TRUE(has(ds->pointNodePairs, {3, 15}));
  EXPECT_EQ(ds->pointNodePairs.size(), 4u * 8u);
  EXPECT_EQ(ds->flowCellFracturePairs, (Pairs{{0, 0}}));
  EXPECT_EQ(ds->flowCellPointPairs, (Pairs{{0, 0}, {0, 1}, {0, 2}, {0, 3}}));
  EXPECT_EQ(ds->flowCellCellPairs, (Pairs{{0, 0}, {1, 1}}));
  EXPECT_TRUE(ds->hasFractures);
  ASSERT_NE(ds->tabulatedValues, nullptr);

  // Level 3 merges the copies into the current lists; level 0 brings them back.
  ds->restoreConnectivity(3);
  EXPECT_EQ(ds->cells[1].nodes, (Ints{4, 5, 7, 6, 8, 9, 11, 10}));
  EXPECT_EQ(ds->fractureFaces[0].nodesB, ds->fractureFaces[0].nodesA);
  ds->restoreConnectivity(0);
  EXPECT_EQ(ds->cells[1].nodes, (Ints{12, 13, 15, 14, 8, 9, 11, 10}));
  EXPECT_EQ(ds->fractureFaces[0].nodesB, (Ints{14, 15, 13, 12}));

  // The Gauss points' inverse Jacobians formed again under level 3 come
  // from the nodes as read: a representative moved (node 4) moves the lower
  // cell's, not those of the upper cell that reads its copy (node 12).
  const std::vector<double> formed = ds->gaussInverseJacobians;
  ds->releaseGaussInverseJacobians();
  ds->restoreConnectivity(3);
  ds->nodeCoordinates[4][2] += 1e-3;
  ds->formGaussInverseJacobians();
  ASSERT_EQ(ds->gaussInverseJacobians.size(), formed.size());
  auto sameBits = [&](int c) {
    const size_t first = 9 * static_cast<size_t>(ds->cells[c].firstGaussPoint);
    const size_t count = 9 * static_cast<size_t>(ds->elements->elements[ds->cells[c].elementType].gaussCount);
    return std::memcmp(ds->gaussInverseJacobians.data() + first, formed.data() + first, count * sizeof(double)) == 0;
  };
  EXPECT_FALSE(sameBits(0));
  EXPECT_TRUE(sameBits(1));
  ds->nodeCoordinates[4][2] -= 1e-3;
  ds->restoreConnectivity(0);
}

// A fracture open up to x = 1 of a three-cell-wide interface: the face that
// reaches the unsplit nodes is the tip, distances grow away from it.
TEST(GeomechanicalDataSet, TipFacesAndDistances) {
  GlobalData g;
  const auto mesh = hexMesh(3, 1, 2, 1, 1);
  ASSERT_EQ(mesh.fracturedFaces, (Ints{4, 5}));
  auto ds = buildDataSet(g, mesh.deck() + "GMBCFRACTURE\n4 1 5 2 /\n");
  const FractureFace& open = ds->fractureFaces[0];
  const FractureFace& tip = ds->fractureFaces[1];
  EXPECT_FALSE(open.tip);
  EXPECT_TRUE(tip.tip);
  const double half = 0.5 * std::sqrt(0.5);
  EXPECT_DOUBLE_EQ(open.tipDistance, 1.0);
  EXPECT_DOUBLE_EQ(tip.tipDistance, half);
  EXPECT_EQ(open.neighbours, (Ints{0, 1}));
  EXPECT_EQ(open.neighbourDistances, (Doubles{0.0, 1.0}));
  EXPECT_EQ(tip.neighbours, (Ints{1, 0}));
  // The shared split nodes list both records, the record itself first.
  EXPECT_EQ(tip.sharingA[0], (Ints{1, 0}));
  EXPECT_EQ(tip.sharingA[1], (Ints{1}));
  EXPECT_EQ(ds->flowCellPointPairs.size(), 8u);
}

// A fractured face whose second cell has no node at one of its places.
TEST(GeomechanicalDataSet, FracturedFaceWithoutSecondSideStops) {
  GlobalData g;
  auto ds = buildDataSet(g, hexMesh(1, 1, 2).deck());
  MeshFace& side = ds->faces[3];  // an x face of the lower cell
  side.cells = {0, 1};
  side.cellCount = 2;
  ds->fractureCount = 1;
  ds->fractureFaceCount = 1;
  ds->fractureFaceLists = {{3}};
  ds->fractureFaceFlowCells = {-1};
  EXPECT_FATAL(ds->buildFractureFaces(), 1,
               "Fracture # 0 global face # 3 local face # 0: node 1 has no node of the second cell at its place");
}

TEST(GeomechanicalDataSet, RegionBoundaries) {
  GlobalData g;
  auto ds = buildDataSet(g, hexMesh(2, 1, 1).deck() + "GMCELL_REGION\n1 2 /\n");
  // The shared face x = 1 (nodes 1, 4, 7, 10) is in both lists with each region's outer faces.
  EXPECT_EQ(ds->regionBoundaryNodes[0], (Ints{0, 1, 3, 4, 6, 7, 9, 10}));
  EXPECT_EQ(ds->regionBoundaryNodes[1], (Ints{1, 2, 4, 5, 7, 8, 10, 11}));
  EXPECT_EQ(ds->cells[0].adjacentRegions, (Ints{0, 1}));
  GlobalData one;
  auto single = buildDataSet(one, std::string(kUnitCube));  // no faces: nothing on the boundary
  EXPECT_TRUE(single->regionBoundaryNodes[0].empty());
  EXPECT_EQ(single->cells[0].adjacentRegions, (Ints{0}));
}

TEST(GeomechanicalDataSet, TransmissibilityUpdateRecords) {
  GlobalData g;
  auto ds = buildDataSet(g, std::string(kUnitCube) +
                                "GMTRAN_UPDATE2\n0 1 9 9 9 9\n4 3 10 0.5 9 9 11 0.25 9 9 1 12 0.125 9 9\n"
                                "4 2 1 1.0 2 2.0 9 9 /\n",
                         64, 6);
  EXPECT_EQ(ds->transUpdateCount, 2);
  EXPECT_TRUE(ds->transUpdateIndices[0].empty());
  EXPECT_EQ(ds->transUpdateIndices[4], (Ints{4, 3, 10, 11, 12, 4, 2, 1, 2}));
  EXPECT_EQ(ds->transUpdateWeights[4], (Doubles{0.5, 0.25, 0.125, 1.0, 2.0}));
}

TEST(TabulatedValues, DerivedColumnsDefaultsAndLookup) {
  GlobalData g;
  auto ds = buildDataSet(g, std::string(kUnitCube));
  EXPECT_EQ(ds->tabulatedValues, nullptr);  // no fractures, tables still read
  EXPECT_EQ(ds->normalTables, (std::vector<Doubles>{{0, 0, 0, 0, 0}}));
  ds->normalTables = {{0, 0, 7, 8, 9, 1, 2, 7, 8, 9, 3, 3}, {0, 1, 0, 0, 0, 2, 1, 0, 0, 0}, {0, 0, 0, 0, 0}};
  ds->tangentialTables = {{2, 10, 20, 0, 1, 2, 3, 4, 1, 5, 6, 7, 8, 2, 9, 10, 11, 12}};
  ds->tangentialTables.resize(3, {1.0, 100.0, 0.0, 0.0, 100.0, 0.005, 100.0, 1000.0});
  TabulatedValues t(*ds);
  EXPECT_EQ(t.rowCounts, (Ints{2, 2, 1}));  // 12 values: two rows, two ignored
  EXPECT_EQ(t.ratioBA[0], (Doubles{2, 2}));
  EXPECT_EQ(t.slopeAB[0], (Doubles{0.5, 0.5}));
  EXPECT_EQ(t.slopeBA[0], (Doubles{2, 2}));
  EXPECT_EQ(t.slopeRatio[0], (Doubles{0, 0}));
  EXPECT_EQ(t.curvatureAB[0], (Doubles{0, 0}));
  EXPECT_EQ(t.slopeAB[1], (Doubles{0, 0}));  // equal column-1 values: zero quotients
  EXPECT_EQ(t.ratioBA[2], (Doubles{0}));     // a one-row table reads its own entry 0
  EXPECT_EQ(t.tangentialLevels[0], (Doubles{10, 20}));
  EXPECT_EQ(t.column(0, 10), (Doubles{0, 1, 2}));
  EXPECT_EQ(t.column(0, 14), (Doubles{4, 8, 12}));
  EXPECT_EQ(t.tangentialLevels[1], (Doubles{100.0}));
  EXPECT_EQ(t.column(2, 12), (Doubles{100.0, 1000.0}));

  double v = -1.0;
  t.lookupValue(0, 0, 1, -5.0, v);
  EXPECT_EQ(v, 0.0);
  t.lookupValue(0, 0, 1, 0.25, v);
  EXPECT_DOUBLE_EQ(v, 0.5);
  t.lookupValue(0, 0, 1, 9.0, v);
  EXPECT_EQ(v, 2.0);
  t.lookupValue(0, 10, 11, 1.0, v);  // at an inner abscissa: that row's ordinate
  EXPECT_EQ(v, 5.0);
  // With derivatives: the slope times those of x; constant outside.
  ADScalar x(0.5), out;
  x.makeIndependent(0);
  t.lookup(0, 10, 11, x, out);
  EXPECT_DOUBLE_EQ(out.val, 3.0);
  ASSERT_EQ(out.derivs.size(), 1u);
  EXPECT_DOUBLE_EQ(out.derivs[0].d[0], 4.0);
  ADScalar y(7.0);
  y.makeIndependent(0);
  t.lookup(0, 10, 11, y, out);
  EXPECT_DOUBLE_EQ(out.val, 9.0);
  EXPECT_TRUE(out.derivs.empty());
}

// The driver's calls around the initial mechanical equilibrium.
TEST(GeomechanicalDataSet, InitializationCallsOfTheDriver) {
  GlobalData g;
  EXPECT_FALSE(prepareGeomechanicalInitialization(g));  // no data set: nothing to do
  markGeomechanicsInitialized(g);
  g.geomechanicalDataSet = buildDataSet(g, hexMesh(1, 1, 2, 1).deck() + "GMBCFRACTURE\n2 1 /\nGMNODE_COLLAPSE\n3 /\n"
                                               "GMNODE_INITDISP\n48*0.0 /\n").release();
  GeomechanicalDataSet& ds = *g.geomechanicalDataSet;
  EXPECT_FALSE(ds.hasFractures);  // level 3 closes every fracture
  EXPECT_TRUE(prepareGeomechanicalInitialization(g));
  EXPECT_EQ(ds.cells[1].nodes, ds.cells[1].nodeVersions[3]);
  EXPECT_FALSE(ds.stateRestored);
  markGeomechanicsInitialized(g);
  EXPECT_TRUE(ds.stateRestored);
}

// Rows with several repeated values come out once each, sorted.
TEST(PairSetBuilder, SortsAndMakesRowsUnique) {
  const auto pairs = buildPairSet(3, [](auto emit) {
    for (int v : {3, 1, 3, 2, 1, 2}) emit(0, v);
    emit(2, 5);
    emit(2, 5);
  });
  EXPECT_EQ(pairs, (Pairs{{0, 1}, {0, 2}, {0, 3}, {2, 5}}));
}

// A cell whose element map cannot be inverted near a face Gauss point stops
// the search with a message instead of iterating for ever.
TEST(GeomechanicalDataSet, GaussPointSearchStopsOnASingularCell) {
  GlobalData g;
  auto ds = buildDataSet(g, hexMesh(1, 1, 2, 1).deck() + "GMBCFRACTURE\n2 1 /\n");
  for (int n : ds->cells[1].nodes) ds->nodeCoordinates[n] = {0.0, 0.0, 1.0};
  EXPECT_FATAL(ds->findFracturedCellGaussPoints(), 1,
               "Fractured face record # 0 \\(face # 1\\): Gauss point 0 could not be located in cell # 1");
}

// Cells and faces given column by column; the packed form wins when both are given.
TEST(GeomechanicalDataSet, ColumnFormAndBoundaryFaceMatching) {
  const std::string nodes =
      "GMNODE_COORDS\n0 0 0 1 0 0 1 1 0 0 1 0 0 0 1 1 0 1 1 1 1 0 1 1 0 0 0 /\n"  // node 9 repeats node 1
      "GMCELL_NODES\n4 2 4 1 5 4 2 4 1 5 8 1 2 3 4 5 6 7 8 /\nGMCELL_TYPE\n10 10 12 /\n"
      "GMCELL_TO_FLOWCELLS\n1 1 2 7 9 1 3 /\nGMFACE_NODES\n3 1 2 4 /\nGMFACE_TYPE\n5 /\nGMFACE_GMCELLS\n1 1 /\n"
      "GMCELL_YOUNG\n2.0 /\nGMCELL_POISSON\n0.25 /\n";
  GlobalData g;
  auto ds = buildDataSet(g, "GMDIMS\n9 3 1 /\n" + nodes);
  ASSERT_EQ(ds->cellCount, 3);
  EXPECT_EQ(ds->cells[2].elementType, 12);
  EXPECT_EQ(ds->cells[1].elementType, 8);
  EXPECT_EQ(ds->cells[2].firstGaussPoint, 8);  // after two four-point tetrahedra
  EXPECT_EQ(ds->cellFlowCells, (Ints{0, 6, 2}));
  EXPECT_EQ(ds->cellToFlowCell, ds->cellFlowCells);
  EXPECT_EQ(ds->faces[0].elementType, 1);
  EXPECT_EQ(ds->faces[0].cells, (Ints{0}));

  // A boundary face naming node 9 takes its cell's node 1 at the same place;
  // an interior face keeps its numbers.
  GlobalData packed;
  auto p = buildDataSet(packed, "GMDIMS\n9 3 1 /\n" + nodes +
                                    "GMELEMENTS\n12 8 1 2 3 4 5 6 7 8 1\n12 8 1 2 3 4 5 6 7 8 2 /\n"
                                    "GMFACES\n9 4 9 2 3 4 1 1\n9 4 9 2 3 4 2 1 2 /\n");
  EXPECT_EQ(p->cellCount, 2);
  EXPECT_EQ(p->cellFlowCells, (Ints{0, 1}));
  EXPECT_EQ(p->faces[0].nodes, (Ints{0, 1, 2, 3}));
  EXPECT_EQ(p->faces[1].nodes, (Ints{8, 1, 2, 3}));
}

// Cell volumes as the sum of w x weightScale x det J over the Gauss points:
// a box, a frustum (a non-affine hexahedron), a tetrahedron and a wedge.
TEST(GeomechanicalDataSet, CellVolumesFromGaussJacobians) {
  const std::string deck =
      "GMDIMS\n26 4 0 /\nGMNODE_COORDS\n"
      "0 0 0 2 0 0 2 3 0 0 3 0 0 0 4 2 0 4 2 3 4 0 3 4\n"                  // 2 x 3 x 4 box
      "0 0 0 2 0 0 2 2 0 0 2 0 0.5 0.5 1 1.5 0.5 1 1.5 1.5 1 0.5 1.5 1\n"  // frustum, h = 1
      "2 0 0 0 2 0 0 0 0 0 0 2\n"                                          // tetrahedron, legs 2
      "0 0 0 1 0 0 0 1 0 0 0 3 1 0 3 0 1 3 /\n"                            // wedge, height 3
      "GMELEMENTS\n12 8 1 2 3 4 5 6 7 8 1\n12 8 9 10 11 12 13 14 15 16 1\n10 4 17 18 19 20 1\n"
      "13 6 21 22 23 24 25 26 1 /\nGMCELL_YOUNG\n2.0 /\nGMCELL_POISSON\n0.25 /\n";
  GlobalData g;
  auto ds = buildDataSet(g, deck);
  const double expected[4] = {24.0, 7.0 / 3.0, 8.0 / 6.0, 1.5};
  for (int c = 0; c < 4; ++c) {
    SCOPED_TRACE(c);
    const MeshCell& cell = ds->cells[c];
    const StandardElement& e = ds->elements->elements[cell.elementType];
    double volume = 0.0;
    for (int q = 0; q < e.gaussCount; ++q) volume += e.gaussWeights[q] * e.weightScale * ds->gaussJacobiansOf(cell)[q];
    EXPECT_NEAR(volume, expected[c], 1e-12);
  }
}

// Two fractures crossing on the line x = y = 1 of a 2 x 2 x 1 mesh whose four
// cells have their own nodes: the vertices of that line have four copies.
TEST(GeomechanicalDataSet, CrossingFracturesMergeByLevel) {
  std::ostringstream d;
  d << "GMDIMS\n32 4 4 /\nGMNODE_COORDS\n";
  const int corner[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  auto cellOf = [](int ci, int cj) { return ci + 2 * cj; };
  for (int cj = 0; cj < 2; ++cj)
    for (int ci = 0; ci < 2; ++ci)
      for (const auto& c : corner) d << ci + c[0] << " " << cj + c[1] << " " << c[2] << "\n";
  d << "/\nGMELEMENTS\n";
  for (int c = 0; c < 4; ++c) {
    d << "12 8";
    for (int k = 1; k <= 8; ++k) d << " " << 8 * c + k;
    d << " " << c + 1 << "\n";
  }
  auto node = [](int cell, int local) { return 8 * cell + local + 1; };
  d << "/\nGMFACES\n";
  for (int cj = 0; cj < 2; ++cj) {  // x = 1: the +x faces of the left cells
    const int c = cellOf(0, cj);
    d << "9 4 " << node(c, 1) << " " << node(c, 2) << " " << node(c, 6) << " " << node(c, 5) << " 2 " << c + 1 << " "
      << cellOf(1, cj) + 1 << "\n";
  }
  for (int ci = 0; ci < 2; ++ci) {  // y = 1: the +y faces of the front cells
    const int c = cellOf(ci, 0);
    d << "9 4 " << node(c, 2) << " " << node(c, 3) << " " << node(c, 7) << " " << node(c, 6) << " 2 " << c + 1 << " "
      << cellOf(ci, 1) + 1 << "\n";
  }
  d << "/\nGMFACE_FRACTURE\n1 1 1 1 2 1 2 3 1 2 4 1 /\nGMNODE_BCDISPX\n2 0.0 /\n"
    << "GMCELL_YOUNG\n2.0 /\nGMCELL_POISSON\n0.25 /\n";
  GlobalData g;
  auto ds = buildDataSet(g, d.str());
  ASSERT_EQ(ds->fractureCount, 2);
  // The bottom vertex (1, 1, 0): local 2 of cell 0, 3 of cell 1, 1 of cell 2, 0 of cell 3.
  const Ints centre = {2, 11, 17, 24};
  EXPECT_EQ(ds->nodeClasses[24], centre);
  EXPECT_EQ(ds->representatives[24], 2);
  for (const FractureFace& r : ds->fractureFaces) {
    EXPECT_TRUE(r.intersection);
    EXPECT_FALSE(r.tip);
  }
  auto count = [](const std::vector<Ints>& groups, const Ints& g) {
    return std::count(groups.begin(), groups.end(), g);
  };
  EXPECT_EQ(count(ds->collapseGroups[3], centre), 4);
  EXPECT_EQ(count(ds->collapseGroups[2], centre), 4);
  EXPECT_EQ(count(ds->collapseGroups[1], centre), 0);
  // The Dirichlet node (1, 0, 0) of cell 0 and its copy in cell 1: merged from level 1 on.
  EXPECT_EQ(ds->nodeClasses[1], (Ints{1, 8}));
  EXPECT_EQ(count(ds->collapseGroups[1], Ints{1, 8}), 1);  // only node 1 carries the condition
  EXPECT_EQ(ds->cells[1].nodeVersions[1][0], 1);
  EXPECT_EQ(ds->cells[1].nodeVersions[0][0], 8);
  EXPECT_EQ(ds->cells[3].nodeVersions[1][0], 24);  // the crossing stays open at level 1
  EXPECT_EQ(ds->cells[3].nodeVersions[2][0], 2);
  EXPECT_EQ(ds->cells[3].nodeVersions[3][0], 2);
  // Both sides of a fractured face take the representative where their nodes merge.
  const FractureFace& r = ds->fractureFaces[0];
  EXPECT_EQ(r.versionsB[0], r.nodesB);
  for (std::size_t i = 0; i < r.nodesB.size(); ++i) {
    EXPECT_EQ(r.versionsB[3][i], ds->representatives[r.nodesB[i]]);
    EXPECT_EQ(r.versionsA[3][i], r.versionsB[3][i]);
  }
}
