// The geomechanics module on small meshes: unknown layout and pattern,
// analytical elastic solutions (patch tests, oedometer, uniaxial stress),
// the saved state, the step multiplier and the line search.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "platform/KernelTarget.h"
#include "geomechanics/model/GeomechanicalDataSet.h"
#include "model/PropertyLayout.h"
#include "model/UnknownSet.h"
#include "solver_fixture.h"

using solverfixture::MechanicsRun;

namespace {
using meshdecks::kE, meshdecks::kNu, meshdecks::kShear;
const double kLambda = kNu * kE / ((1 + kNu) * (1 - 2 * kNu));

bool onBoundary(const std::vector<double>& x, double size) {
  for (double v : x)
    if (std::fabs(v) < 1e-12 || std::fabs(v - size) < 1e-12) return true;
  return false;
}

// Every boundary node of a cube of the given size held at u = A x + c.
void imposeLinearField(GeomechanicalDataSet& ds, const double A[9], const double c[3], double size) {
  ds.dirichletRecords.clear();
  for (int n = 0; n < ds.nodeCount; ++n) {
    const auto& x = ds.nodeCoordinates[n];
    if (!onBoundary(x, size)) continue;
    for (int i = 0; i < 3; ++i)
      ds.dirichletRecords.push_back({n, i, A[3 * i] * x[0] + A[3 * i + 1] * x[1] + A[3 * i + 2] * x[2] + c[i], true});
  }
  ds.dirichletCount = static_cast<int>(ds.dirichletRecords.size());
}

// 2 x 2 x 2 hexahedra with the centre node moved off the grid.
std::string distortedHexDeck() {
  meshdecks::HexMesh m = meshdecks::hexMesh(2, 2, 2);
  m.nodes[13] = {1.2, 0.85, 1.1};
  return m.deck();
}

// The same nodes cut into six tetrahedra per cube along the main diagonal
// (a conforming split); no faces.
std::string distortedTetDeck() {
  meshdecks::HexMesh m = meshdecks::hexMesh(2, 2, 2);
  m.nodes[13] = {1.2, 0.85, 1.1};
  std::ostringstream d;
  std::vector<std::array<int, 4>> tets;
  const int perms[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  auto id = [](int i, int j, int k) { return 1 + i + 3 * (j + 3 * k); };
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 2; ++i)
        for (const auto& p : perms) {
          int at[3] = {i, j, k};
          std::array<int, 4> t{};
          t[0] = id(at[0], at[1], at[2]);
          for (int s = 0; s < 3; ++s) {
            ++at[p[s]];
            t[s + 1] = id(at[0], at[1], at[2]);
          }
          // Positive volume on the regular grid: swap two nodes when needed.
          auto X = [&](int n) { return m.nodes[n - 1]; };
          double e[3][3];
          for (int r = 0; r < 3; ++r)
            for (int q = 0; q < 3; ++q) e[r][q] = X(t[r + 1])[q] - X(t[0])[q];
          const double det = e[0][0] * (e[1][1] * e[2][2] - e[1][2] * e[2][1]) -
                             e[0][1] * (e[1][0] * e[2][2] - e[1][2] * e[2][0]) +
                             e[0][2] * (e[1][0] * e[2][1] - e[1][1] * e[2][0]);
          if (det < 0) std::swap(t[1], t[2]);
          tets.push_back(t);
        }
  d << "GMDIMS\n" << m.nodes.size() << " " << tets.size() << " 0 /\nGMNODE_COORDS\n";
  for (const auto& x : m.nodes) d << x[0] << " " << x[1] << " " << x[2] << "\n";
  d << "/\nGMELEMENTS\n";
  for (const auto& t : tets) d << "10 4 " << t[0] << " " << t[1] << " " << t[2] << " " << t[3] << " 1\n";
  d << "/\nGMCELL_YOUNG\n2.0 /\nGMCELL_POISSON\n0.25 /\n";
  return d.str();
}
}  // namespace

TEST(GeomechanicsSolverModule, UnknownsOffsetsPatternAndLinks) {
  MechanicsRun run;
  GeomechanicalDataSet& ds = run.build(meshdecks::hexMesh(1, 1, 1).deck(), 4);
  run.solver = std::make_unique<GeomechanicsSolver>(run.g);
  GeomechanicsSolver& s = *run.solver;
  s.init(0, 0, nullptr, nullptr, nullptr);
  int counter = 100;
  EXPECT_EQ(s.assignUnknownOffsets(counter), 100);
  EXPECT_EQ(s.firstUnknown, 100);
  EXPECT_EQ(counter, 100 + 3 * 8);
  EXPECT_EQ(s.contactPointCount, 0);  // no fractured faces
  EXPECT_TRUE(s.contactFluidPressure.empty());
  // Empty initial displacements: all zero; the rows carry the global numbering.
  EXPECT_EQ(s.nodeRows[7][2].val, 0.0);
  std::vector<double> row(200, 0.0);
  s.nodeRows[7][2].derivs.scatterToRow(row.data(), row.size());
  EXPECT_EQ(row[100 + 7 * 3 + 2], 1.0);
  // One hexahedron couples every node with every other: a full, symmetric pattern.
  ASSERT_EQ(s.pattern.nRows, 8);
  for (int r = 0; r < 8; ++r) EXPECT_EQ(s.pattern.rowStart[r + 1] - s.pattern.rowStart[r], r < 8 ? 7 : 0) << r;
  // Flow cell 0 holds the only mechanics cell; the others have none.
  EXPECT_EQ(ds.flowCellMechanicsCell, (std::vector<int>{0, -999, -999, -999}));
  // Linked again, the layout is kept only while the node pairs stay.
  const auto dropped = std::find(ds.nodePairs.begin(), ds.nodePairs.end(), std::pair<int, int>{0, 7});
  ASSERT_NE(dropped, ds.nodePairs.end());
  ds.nodePairs.erase(dropped);
  s.init(0, 0, nullptr, nullptr, nullptr);
  for (int r = 0; r < 8; ++r)
    EXPECT_EQ(s.pattern.rowStart[r + 1] - s.pattern.rowStart[r], r == 0 || r == 7 ? 6 : 7) << r;
  EXPECT_EQ(s.nodeAdjacency.connectionCount(), 54);
}

// The Gauss points' inverse Jacobians are given back once the basis
// gradients are formed; a solver that needs them again forms them again from
// the nodes, to the same bits, and so the same gradients.
TEST(GeomechanicsSolverModule, InverseJacobiansFormedAgainGiveTheSameGradients) {
  for (const std::string& deck : {distortedHexDeck(), distortedTetDeck()}) {
    MechanicsRun run;
    GeomechanicalDataSet& ds = run.build(deck);
    ASSERT_TRUE(ds.gaussInverseJacobiansHeld());
    const std::vector<double> formed = ds.gaussInverseJacobians;
    ASSERT_FALSE(formed.empty());
    run.start();
    EXPECT_FALSE(ds.gaussInverseJacobiansHeld());
    EXPECT_EQ(ds.gaussInverseJacobians.capacity(), 0u);
    const GeomechanicsSolver& first = *run.solver;
    GeomechanicsSolver second(run.g);
    second.init(0, 0, nullptr, nullptr, nullptr);
    EXPECT_TRUE(std::equal(first.basisGradients.begin(), first.basisGradients.end(), second.basisGradients.begin(),
                           second.basisGradients.end()));
    EXPECT_EQ(first.basisGradientStart, second.basisGradientStart);
    ds.formGaussInverseJacobians();
    EXPECT_EQ(std::memcmp(ds.gaussInverseJacobians.data(), formed.data(), formed.size() * sizeof(double)), 0);
    EXPECT_EQ(ds.gaussInverseJacobians.size(), formed.size());
  }
}

// A linear field on the boundary is reproduced inside, with one strain in every cell.
TEST(GeomechanicsSolverPatch, LinearFieldExactOnDistortedHexahedraAndTetrahedra) {
  const double A[9] = {1e-3, 2e-4, -3e-4, 5e-4, -2e-3, 1e-4, -4e-4, 3e-4, 1.5e-3};
  const double c[3] = {0.01, -0.02, 0.03};
  const double trace = A[0] + A[4] + A[8];
  for (const std::string& deck : {distortedHexDeck(), distortedTetDeck()}) {
    MechanicsRun run;
    GeomechanicalDataSet& ds = run.build(deck);
    imposeLinearField(ds, A, c, 2.0);
    run.start();
    const std::vector<double> norms = run.solve();
    ASSERT_LT(norms.back(), 1e-10);
    const auto& x = ds.nodeCoordinates[13];
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(run.u(13, i), A[3 * i] * x[0] + A[3 * i + 1] * x[1] + A[3 * i + 2] * x[2] + c[i], 1e-12);
    for (int cell = 0; cell < ds.cellCount; ++cell) {
      EXPECT_NEAR(run.solver->cellVolumetricStrain[cell], trace, 1e-12);
      EXPECT_NEAR(run.solver->cellMeanStress[cell], (kLambda + 2.0 * kShear / 3.0) * trace, 1e-12);
    }
  }
}

// A rigid motion (translation and small rotation) gives no strain and no stress.
TEST(GeomechanicsSolverPatch, RigidMotionIsStressFree) {
  const double W[9] = {0, -2e-3, 1e-3, 2e-3, 0, -5e-4, -1e-3, 5e-4, 0};
  const double c[3] = {0.1, 0.2, -0.3};
  MechanicsRun run;
  GeomechanicalDataSet& ds = run.build(distortedHexDeck());
  imposeLinearField(ds, W, c, 2.0);
  run.start();
  ASSERT_LT(run.solve().back(), 1e-10);
  for (int cell = 0; cell < ds.cellCount; ++cell) {
    EXPECT_NEAR(run.solver->cellVolumetricStrain[cell], 0.0, 1e-14);
    EXPECT_NEAR(run.solver->cellMeanStress[cell], 0.0, 1e-14);
  }
  for (size_t q = 0; q < run.solver->internalForce.size(); ++q)
    EXPECT_NEAR(run.solver->internalForce[q].val, 0.0, 1e-14) << q;
}

namespace {
// Column of nz unit hexahedra loaded on top by a normal traction q (in the
// deck's pressure unit): bottom held vertically; with confine every node is
// held laterally (oedometer), else only the x = 0 and y = 0 planes.
void loadColumn(MechanicsRun& run, int nz, double q, bool confine) {
  GeomechanicalDataSet& ds = run.build(meshdecks::hexMesh(1, 1, nz).deck());
  ds.dirichletRecords.clear();
  for (int n = 0; n < ds.nodeCount; ++n) {
    const auto& x = ds.nodeCoordinates[n];
    if (confine || x[0] == 0.0) ds.dirichletRecords.push_back({n, 0, 0.0, false});
    if (confine || x[1] == 0.0) ds.dirichletRecords.push_back({n, 1, 0.0, false});
    if (x[2] == 0.0) ds.dirichletRecords.push_back({n, 2, 0.0, false});
  }
  ds.dirichletCount = static_cast<int>(ds.dirichletRecords.size());
  ds.normalTractionRecords = {{nz, 0, q, true}};  // the top face (the z faces come first, bottom up)
  ds.normalTractionCount = 1;
  run.start();
}
}  // namespace

// Vertical strain -q/M, M = lambda + 2G, with q in the mechanics' unit (q / unitScale).
TEST(GeomechanicsSolverElastic, OedometerColumn) {
  MechanicsRun run;
  const double q = 5e3;  // Pa
  loadColumn(run, 4, q, true);
  ASSERT_LT(run.solve().back(), 1e-10);
  const double qm = q / run.g.geomechanicalDataSet->unitScale;
  const double strain = -qm / (kLambda + 2 * kShear);
  for (int n = 0; n < run.solver->nodeCount; ++n) {
    const double z = run.g.geomechanicalDataSet->nodeCoordinates[n][2];
    EXPECT_NEAR(run.u(n, 2), strain * z, 1e-12) << n;
  }
}

// Uniaxial stress: axial strain -q/E, lateral +nu q/E.
TEST(GeomechanicsSolverElastic, UniaxialStress) {
  MechanicsRun run;
  const double q = 2e4;
  loadColumn(run, 2, q, false);
  ASSERT_LT(run.solve().back(), 1e-10);
  const double qm = q / run.g.geomechanicalDataSet->unitScale;
  const auto& X = run.g.geomechanicalDataSet->nodeCoordinates;
  for (int n = 0; n < run.solver->nodeCount; ++n) {
    EXPECT_NEAR(run.u(n, 2), -qm / kE * X[n][2], 1e-12) << n;
    EXPECT_NEAR(run.u(n, 0), kNu * qm / kE * X[n][0], 1e-12) << n;
    EXPECT_NEAR(run.u(n, 1), kNu * qm / kE * X[n][1], 1e-12) << n;
  }
}

namespace {
void nodeRowsSet(GeomechanicsSolver& s, int node, double v) {
  for (int i = 0; i < 3; ++i) s.nodeRows[node][i].val = v;
}

// One Drucker-Prager cube squeezed by a prescribed top displacement, the base
// and the x = 0, y = 0 planes on rollers.
void squeezeCube(MechanicsRun& run, double top, int nz = 1, double hardening = 0.5, int nx = 1) {
  GeomechanicalDataSet& ds = run.build(meshdecks::hexMesh(nx, 1, nz).deck());
  mechfixture::Rock rock;
  rock.hardening = hardening;
  rock.cohesion = 0.01;
  mechfixture::setRock(ds, rock);
  ds.dirichletRecords.clear();
  for (int n = 0; n < ds.nodeCount; ++n) {
    const auto& x = ds.nodeCoordinates[n];
    if (x[0] == 0.0) ds.dirichletRecords.push_back({n, 0, 0.0, false});
    if (x[1] == 0.0) ds.dirichletRecords.push_back({n, 1, 0.0, false});
    if (x[2] == 0.0) ds.dirichletRecords.push_back({n, 2, 0.0, false});
    if (x[2] == nz && x[0] <= 1.0) ds.dirichletRecords.push_back({n, 2, top, true});  // a punch when nx > 1
  }
  ds.dirichletCount = static_cast<int>(ds.dirichletRecords.size());
  ds.stateRestored = true;  // plasticity on
  run.start();
}
}  // namespace

// The consistent tangent gives quadratic convergence once plastic flow sets in.
TEST(GeomechanicsSolverPlastic, NewtonConvergesQuadratically) {
  MechanicsRun run;
  squeezeCube(run, -0.15, 1, 0.2, 2);  // a punch on half the top: no uniform state
  const std::vector<double> norms = run.solve(1e-11, 12);
  ASSERT_LT(norms.back(), 1e-11);
  bool plastic = false;
  for (int c : run.solver->gpReturnCode.values()) plastic = plastic || c == 1;
  EXPECT_TRUE(plastic);
  // Order of convergence of the last iterations: log(e3/e2) / log(e2/e1) near 2
  // (a secant or frozen tangent would give 1.6 or less).
  ASSERT_GE(norms.size(), 4u);
  const size_t n = norms.size();
  const double order = std::log(norms[n - 1] / norms[n - 2]) / std::log(norms[n - 2] / norms[n - 3]);
  EXPECT_GT(order, 1.8);
}

// Save, restore into a new solver, and continue: the same as without the
// interruption, with hardening (the state held no hardening variables).
// Runs laid as zeros hold no storage until a value is stored: zeros (of
// either array) keep them so, anything else, a zero of negative sign too,
// lays them out with every other value zero.
TEST(GeomechanicsSolverState, ZeroRunsTakeStorageAtTheirFirstValue) {
  CellRuns<double> a, b;
  a.lay({2, 3}, 0.0);
  b.lay({2, 3}, 0.0);
  const double zeros[3] = {}, negative[1] = {-0.0};
  a.store(1, 0, zeros, 3);
  b.assignValues(a);
  EXPECT_FALSE(a.laidOut() || b.laidOut());
  EXPECT_EQ(std::vector<double>(a.read(1).begin(), a.read(1).end()), std::vector<double>(3, 0.0));
  std::vector<double> copy;
  a.copyTo(copy);
  EXPECT_EQ(copy, std::vector<double>(5, 0.0));
  a.store(1, 2, negative, 1);
  ASSERT_TRUE(a.laidOut());
  EXPECT_TRUE(std::signbit(a.read(1)[2]));
  EXPECT_FALSE(b.laidOut());
  b.assignValues(a);
  EXPECT_TRUE(b.laidOut() && a == b);
  EXPECT_EQ(b.values(), (platform::LargeVector<double>{0.0, 0.0, 0.0, 0.0, -0.0}));
  a.lay({2, 3}, 0.0);
  b.assignValues(a);
  EXPECT_EQ(b.values(), platform::LargeVector<double>(5, 0.0));
  EXPECT_FALSE(std::signbit(b.read(1)[2]));
}

TEST(GeomechanicsSolverState, RestartContinuesAsTheUninterruptedRun) {
  MechanicsRun straight, first, resumed;
  for (MechanicsRun* r : {&straight, &first}) {
    squeezeCube(*r, -0.1, 1, 0.5);
    ASSERT_LT(r->solve().back(), 1e-10);
    GeomechanicsState s;
    r->solver->saveState(s);
  }
  GeomechanicsState saved;
  first.solver->saveState(saved);
  EXPECT_EQ(saved.displacements.size(), 8u * 3);
  EXPECT_EQ(saved.cellValues.size(), 8u * 9);
  EXPECT_EQ(saved.plasticState.size(), 8u + 1u + 9u);  // Gauss points, centre, centre plastic strains

  squeezeCube(resumed, -0.1, 1, 0.5);
  resumed.solver->restoreState(saved);
  EXPECT_EQ(resumed.solver->gpPlasticStrainPrevious.values(), first.solver->gpPlasticStrainPrevious.values());
  EXPECT_EQ(resumed.solver->gpHardeningPrevious.values(), first.solver->gpHardeningPrevious.values());
  EXPECT_GT(resumed.solver->gpHardeningPrevious[0][0], 0.0);
  for (MechanicsRun* r : {&straight, &resumed}) {
    for (BoundaryRecord& b : r->g.geomechanicalDataSet->dirichletRecords)
      if (b.nonZero) b.value = -0.2;
    ASSERT_LT(r->solve().back(), 1e-10);
  }
  for (int n = 0; n < 8; ++n)
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(resumed.u(n, i), straight.u(n, i), 1e-13);
  EXPECT_EQ(resumed.solver->gpPlasticStrain.values(), straight.solver->gpPlasticStrain.values());
  EXPECT_EQ(resumed.solver->gpHardening.values(), straight.solver->gpHardening.values());
}

// An elastic state's plastic strains are saved as their count, written out
// as zeros, and set a run that went plastic back to zero.
TEST(GeomechanicsSolverState, ZeroPlasticStrainsAreSavedAsTheirCount) {
  MechanicsRun run;
  squeezeCube(run, -0.1, 1, 0.5);
  GeomechanicsState elastic;
  run.solver->saveState(elastic);  // before the squeeze
  EXPECT_TRUE(elastic.cellValues.empty());
  EXPECT_EQ(elastic.zeroCellValues, 8u * 9);
  EXPECT_EQ(elastic.cellValuesWritten(), std::vector<double>(8 * 9, 0.0));
  ASSERT_LT(run.solve().back(), 1e-10);
  GeomechanicsState plastic;
  run.solver->saveState(plastic);
  EXPECT_EQ(plastic.zeroCellValues, 0u);
  EXPECT_EQ(plastic.cellValuesWritten(), plastic.cellValues);
  EXPECT_NE(plastic.cellValues, elastic.cellValuesWritten());
  run.solver->restoreState(elastic);
  const auto& strains = run.solver->gpPlasticStrainPrevious.values();
  const std::vector<double> zeros(8 * 9, 0.0);
  EXPECT_TRUE(std::equal(strains.begin(), strains.end(), zeros.begin(), zeros.end()));
}

// Reference force: the largest load, 1 without loads, 1e20 past the iteration limit;
// a collapsed node that is also held keeps the Dirichlet equation.
namespace {
// A state with displacements off equilibrium: a punch part way through its
// solve (plastic points), or distorted hexahedra at small displacements.
void displacedState(MechanicsRun& run, bool plastic) {
  if (plastic) {
    squeezeCube(run, -0.15, 1, 0.2, 2);
    run.solve(1e-6, 3);  // part way: plastic points, not converged
    return;
  }
  run.build(distortedHexDeck());
  run.start();
  for (int n = 0; n < run.solver->nodeCount; ++n)
    for (int i = 0; i < 3; ++i) run.solver->nodeRows[n][i].val = 1e-3 * std::sin(1.0 + 3 * n + i);
}
}  // namespace

TEST(GeomechanicsSolverAssembly, ReferenceForceAndReplacedRows) {
  MechanicsRun run;
  loadColumn(run, 1, 1e3, true);
  GeomechanicsSolver& s = *run.solver;
  GeomechanicalDataSet& ds = *run.g.geomechanicalDataSet;
  Statistics::instance().newtonIterations = 0;
  run.assembleNorm();
  const double largest = run.scale[0];
  EXPECT_GT(largest, 1e-5);
  for (double v : run.scale) EXPECT_EQ(v, largest);
  ds.maxNewtonIterations = 10;
  Statistics::instance().newtonIterations = 12;
  run.assembleNorm();
  for (double v : run.scale) EXPECT_EQ(v, 1e20);
  Statistics::instance().newtonIterations = 11;
  ds.normalTractionRecords.clear();
  run.assembleNorm();
  for (double v : run.scale) EXPECT_EQ(v, 1.0);  // no loads

  // Top node 5 collapsed onto top node 4; its x is also held: the Dirichlet
  // equation wins there, z takes the collapse equation, the master keeps its balance.
  ds.collapseGroups[0] = {{4, 5}};
  nodeRowsSet(s, 5, 0.3);
  run.assembleNorm();
  EXPECT_EQ(run.residual[5 * 3 + 0].val, 0.3);  // u_x(5) - 0
  EXPECT_EQ(run.residual[5 * 3 + 2].val, 0.3);  // u_z(5) - u_z(4)
  const size_t q = 4 * 3 + 2;
  EXPECT_NE(run.residual[q].val, 0.0);
  EXPECT_EQ(run.residual[q].val,
            s.internalForce[q].val + s.tractionForce[q].val + s.contactForce[q].val + s.bodyForce[q].val);
  ds.collapseGroups[0].clear();
}

// The rows take the internal forces' lists: a second fill after one assembly
// gives the same rows, each the sum of its parts with their derivatives.
TEST(GeomechanicsSolverAssembly, FillTwiceAfterOneAssemblyGivesTheSameRows) {
  MechanicsRun run;
  run.build(distortedHexDeck());
  run.start();
  GeomechanicsSolver& s = *run.solver;
  for (int n = 0; n < s.nodeCount; ++n)
    for (int i = 0; i < 3; ++i) s.nodeRows[n][i].val = 1e-3 * std::cos(0.5 + 2 * n + i);
  s.assemble();
  const int nc = 3 * s.nodeCount;
  auto dense = [nc](const ADVector& rows, std::vector<double>& out) {
    out.assign(static_cast<size_t>(nc) * (nc + 1), 0.0);
    for (int q = 0; q < nc; ++q) {
      rows[q].derivs.scatterToRow(&out[static_cast<size_t>(q) * (nc + 1)], nc);
      out[static_cast<size_t>(q) * (nc + 1) + nc] = rows[q].val;
    }
  };
  ADVector parts(nc, ADScalar(0.0));
  for (int q = 0; q < nc; ++q) {
    parts[q] = s.internalForce[q];
    parts[q] += s.tractionForce[q];
    parts[q] += s.contactForce[q];
    parts[q] += s.bodyForce[q];
  }
  std::vector<double> expected, first, second;
  dense(parts, expected);
  s.fillGlobalSystem(nullptr, run.residual, run.scale, 1.0, nullptr);
  dense(run.residual, first);
  s.fillGlobalSystem(nullptr, run.residual, run.scale, 1.0, nullptr);
  dense(run.residual, second);
  // The second assembly reuses the kept stiffness: the same derivatives, and
  // values (its blocks times the displacements) to round-off.
  double largest = 0.0;
  for (int q = 0; q < nc; ++q) largest = std::max(largest, std::fabs(first[static_cast<size_t>(q) * (nc + 1) + nc]));
  EXPECT_GT(largest, 0.0);
  for (int q = 0; q < nc; ++q)
    for (int j = 0; j <= nc; ++j) {
      const size_t e = static_cast<size_t>(q) * (nc + 1) + j;
      if (j < nc)
        ASSERT_EQ(first[e], second[e]) << q << " " << j;
      else
        ASSERT_NEAR(first[e], second[e], 1e-13 * largest) << q;
    }
  std::vector<bool> held(nc, false);
  for (const BoundaryRecord& r : run.g.geomechanicalDataSet->dirichletRecords) held[r.index * 3 + r.component] = true;
  int compared = 0;
  for (int q = 0; q < nc; ++q) {
    if (held[q]) continue;
    ++compared;
    for (int j = 0; j <= nc; ++j)
      ASSERT_EQ(first[static_cast<size_t>(q) * (nc + 1) + j], expected[static_cast<size_t>(q) * (nc + 1) + j])
          << q << " " << j;
  }
  EXPECT_GT(compared, 0);
}

// The block linear system reads the node rows' dense blocks and the rows'
// lists beside them; joined, they are the rows the lists alone give, the
// rows that equations replace (held nodes, a collapsed node) included.
TEST(GeomechanicsSolverAssembly, DenseBlocksAndListsGiveOneJacobian) {
  for (const bool plastic : {false, true}) {
    MechanicsRun run;
    displacedState(run, plastic);
    GeomechanicsSolver& s = *run.solver;
    GeomechanicalDataSet& ds = *run.g.geomechanicalDataSet;
    ds.collapseGroups[0] = {{4, 5}};
    const int nc = 3 * s.nodeCount;
    auto rows = [&](bool blocks, std::vector<double>& out) {
      s.residualBlocks.requested = blocks;
      s.assemble();
      EXPECT_EQ(s.residualBlocks.active, blocks);
      s.fillGlobalSystem(nullptr, run.residual, run.scale, 1.0, nullptr);
      if (blocks) s.moveBlocksIntoRows(run.residual);
      out.assign(static_cast<size_t>(nc) * (nc + 1), 0.0);
      for (int q = 0; q < nc; ++q) {
        run.residual[q].derivs.scatterToRow(&out[static_cast<size_t>(q) * (nc + 1)], nc);
        out[static_cast<size_t>(q) * (nc + 1) + nc] = run.residual[q].val;
      }
    };
    std::vector<double> lists, dense;
    rows(false, lists);
    rows(true, dense);
    double largest = 0.0, worst = 0.0;
    for (size_t k = 0; k < lists.size(); ++k) {
      largest = std::max(largest, std::fabs(lists[k]));
      worst = std::max(worst, std::fabs(lists[k] - dense[k]));
    }
    EXPECT_GT(largest, 0.0);
    EXPECT_LE(worst, 1e-13 * largest) << (plastic ? "plastic" : "elastic");
    EXPECT_EQ(dense[(5 * 3 + 2) * static_cast<size_t>(nc + 1) + 5 * 3 + 2], 1.0);  // u_z(5) - u_z(4)
    ds.collapseGroups[0].clear();
  }
}

// With the block linear system reading them there, the node rows' terms
// over the flow cells' unknowns (pore pressure, and the density in the
// vertical rows) go straight into one block per (flow cell, node): put back
// into the rows, they are the rows the lists alone give, bit for bit, the
// rows that a held node's and a collapsed node's equations replace
// included. Terms the blocks cannot take (a pressure reaching a neighbour's
// unknowns, a temperature change) leave every coupling to the lists; with
// no terms at all (the flow frozen) the blocks are all zero, not laid out.
TEST(GeomechanicsSolverAssembly, FlowCouplingBlocksAndListsGiveOneJacobian) {
  struct Case {
    const char* name;
    bool terms, neighbour, thermal;
    bool written, zero;  // the blocks written, or all zero
  };
  for (const Case& k : {Case{"own unknowns", true, false, false, true, false},
                        Case{"a neighbour's unknown", true, true, false, false, false},
                        Case{"temperature", true, false, true, false, false},
                        Case{"no terms", false, false, false, false, true}}) {
    MechanicsRun run;
    GeomechanicalDataSet& ds = run.build(distortedHexDeck(), 8);
    // Two unknowns per flow cell after the nodes', from an odd place: a
    // derivative block holds two cells' unknowns, or one's and part of the next.
    const int nodes = ds.nodeCount, flowCells = 8;
    const int64_t flowFirst = 3 * static_cast<int64_t>(nodes) + 3;
    UnknownSet set;
    set.blocks.resize(1);
    UnknownBlock& b = set.blocks[0];
    b.blockCount = flowCells;
    b.status.assign(flowCells, 0);
    b.unknownCount = {2};
    for (int f = 0; f < flowCells; ++f) b.firstUnknown.push_back(static_cast<size_t>(flowFirst + 2 * f));
    run.solver = std::make_unique<GeomechanicsSolver>(run.g);
    GeomechanicsSolver& s = *run.solver;
    s.init(0, 0, &set, nullptr, nullptr);
    int counter = 0;
    s.assignUnknownOffsets(counter);
    ASSERT_EQ(s.couplingCells.size(), 64u);
    for (int n = 0; n < nodes; ++n)
      for (int i = 0; i < 3; ++i) s.nodeRows[n][i].val = 1e-3 * std::sin(1.0 + 3 * n + i);
    for (int c = 0; c < s.cellCount && k.terms; ++c) {
      const int64_t first = flowFirst + 2 * ds.cellToFlowCell[c];
      seedUnknown(s.cellPorePressure[c], first);
      s.cellPorePressure[c].val = 10.0 + c;
      if (k.neighbour && c == 3) s.cellPorePressure[c] += 0.5 * s.cellPorePressure[c - 1];
      ADScalar saturation, density;
      seedUnknown(saturation, first + 1);
      seedUnknown(density, first);
      s.cellBulkDensity[c] = 2000.0 + 800.0 * saturation * (0.3 + 1e-4 * c + density * 1e-3);
      if (k.thermal && c % 2 == 0) {
        seedUnknown(s.cellTemperatureChange[c], first + 1);
        ds.cells[c].thermalExpansion = 1e-5;
      }
    }
    ds.dirichletRecords = {{0, 2, 0.0, false}, {7, 0, 1e-4, true}};
    ds.dirichletCount = 2;
    ds.collapseGroups[0] = {{4, 5}};
    const int64_t columns = flowFirst + 2 * flowCells;
    auto rows = [&](bool blocks, std::vector<double>& out) {
      s.residualBlocks.requested = s.flowCouplings.requested = blocks;
      s.flowCouplings.readLayout = s.flowCouplings.layout;  // as the linear system takes the pairs
      s.assemble();
      EXPECT_EQ(s.flowCouplings.active, blocks && (k.written || k.zero)) << k.name;
      EXPECT_EQ(s.flowCouplings.active && s.flowCouplings.width == 0, blocks && k.zero) << k.name;
      s.fillGlobalSystem(nullptr, run.residual, run.scale, 1.0, nullptr);
      if (blocks) s.moveBlocksIntoRows(run.residual);
      EXPECT_FALSE(s.flowCouplings.active);
      out.assign(static_cast<size_t>(3 * nodes * columns), 0.0);
      for (int q = 0; q < 3 * nodes; ++q)
        run.residual[q].derivs.scatterToRow(&out[static_cast<size_t>(q * columns)], static_cast<size_t>(columns));
    };
    std::vector<double> lists, dense;
    rows(false, lists);
    rows(true, dense);
    EXPECT_EQ(lists, dense) << k.name;
    size_t flowEntries = 0;
    for (int q = 0; q < 3 * nodes; ++q)
      for (int64_t v = flowFirst; v < columns; ++v) flowEntries += lists[static_cast<size_t>(q * columns + v)] != 0.0;
    EXPECT_EQ(flowEntries > static_cast<size_t>(3 * nodes), k.terms) << k.name;
    EXPECT_EQ(s.flowCouplings.values.empty(), !k.written) << k.name;
    for (int64_t v = flowFirst; v < columns; ++v) {  // u_x(7) held, u_z(5) collapsed: no flow terms
      EXPECT_EQ(dense[static_cast<size_t>(7 * 3 * columns + v)], 0.0);
      EXPECT_EQ(dense[static_cast<size_t>((5 * 3 + 2) * columns + v)], 0.0);
    }
  }
}

// The block store keeps the elastic stiffness between assemblies while no
// cell's elastic matrix changes: the rows' derivatives then equal those of a
// fresh solver's first assembly at the same displacements, bit for bit, their
// values (the kept stiffness times the displacements) to round-off, and a
// changed modulus is seen. The stiffness stays in the blocks, the rows that
// a held node's and a collapsed node's equations replace put back; blocks
// written into between assemblies (as a contact term's columns make the
// linear system do) are formed again, and kept in a copy from then on.
TEST(GeomechanicsSolverAssembly, KeptStiffnessGivesTheFreshRows) {
  auto rows = [](MechanicsRun& run, double shift, double shear, std::vector<double>& out, std::vector<double>& values) {
    GeomechanicsSolver& s = *run.solver;
    run.g.geomechanicalDataSet->cells[3].shearModulus = shear;
    for (int n = 0; n < s.nodeCount; ++n)
      for (int i = 0; i < 3; ++i) s.nodeRows[n][i].val = 1e-3 * std::sin(shift + 3 * n + i);
    s.residualBlocks.requested = true;
    s.assemble();
    s.fillGlobalSystem(nullptr, run.residual, run.scale, 1.0, nullptr);
    s.moveBlocksIntoRows(run.residual);
    const int nc = 3 * s.nodeCount;
    out.assign(static_cast<size_t>(nc) * (nc + 1), 0.0);
    values.assign(static_cast<size_t>(nc), 0.0);
    for (int q = 0; q < nc; ++q) {
      run.residual[q].derivs.scatterToRow(&out[static_cast<size_t>(q) * (nc + 1)], nc);
      values[q] = run.residual[q].val;
    }
  };
  // Node 0 held in z, node 7 in x when held7; node 5 collapsed on node 4.
  auto hold = [](MechanicsRun& run, bool held7) {
    GeomechanicalDataSet& ds = *run.g.geomechanicalDataSet;
    ds.dirichletRecords = {{0, 2, 0.0, false}};
    if (held7) ds.dirichletRecords.push_back({7, 0, 1e-4, true});
    ds.dirichletCount = static_cast<int>(ds.dirichletRecords.size());
  };
  auto replacing = [&](MechanicsRun& run, bool held7) {
    displacedState(run, false);
    run.g.geomechanicalDataSet->collapseGroups[0] = {{4, 5}};
    hold(run, held7);
  };
  MechanicsRun kept;
  replacing(kept, true);
  const double shear = kept.g.geomechanicalDataSet->cells[3].shearModulus;
  struct Case {
    double shift, shear;
    bool written;  // the blocks written into before the assembly
    bool held7;    // node 7 held (its row replaced)
  };
  std::vector<double> again, fresh, againValues, freshValues;
  // The first assembly keeps the stiffness; the second reuses it at new
  // displacements with node 7 free again; the third finds the blocks written
  // into (the writer tells them), the fourth reuses the copy; the fifth changes one cell's modulus,
  // the sixth reuses that.
  for (const Case& c : {Case{1.0, shear, false, true}, Case{2.0, shear, false, false}, Case{3.0, shear, true, true},
                        Case{4.0, shear, false, false}, Case{5.0, 1.5 * shear, false, true},
                        Case{6.0, 1.5 * shear, true, false}}) {
    if (c.written) {
      // as the linear system writes into them: telling the blocks
      kept.solver->residualBlocks.offDiagonal(0)[4] += 1.0;
      kept.solver->residualBlocks.diagonal(2)[8] *= 2.0;
      kept.solver->residualBlocks.noteWritten();
    }
    hold(kept, c.held7);
    rows(kept, c.shift, c.shear, again, againValues);
    MechanicsRun once;
    replacing(once, c.held7);
    rows(once, c.shift, c.shear, fresh, freshValues);
    EXPECT_EQ(again, fresh) << c.shift;
    double largest = 0.0;
    for (double v : freshValues) largest = std::max(largest, std::fabs(v));
    EXPECT_GT(largest, 0.0);
    for (size_t q = 0; q < freshValues.size(); ++q)
      EXPECT_NEAR(againValues[q], freshValues[q], 1e-13 * largest) << c.shift << " row " << q;
  }
}

// With the stiffness kept, a cell's force takes the shares of its pore
// pressure, its temperature change and its previous plastic strain apart
// from the stiffness: the rows (their flow-term columns too) equal a fresh
// solver's first assembly at the same state, lists bit for bit and values to
// round-off, whether a cell's temperature change carries derivatives or not
// and whether a point holds plastic strain or none.
TEST(GeomechanicsSolverAssembly, KeptStiffnessKeepsTheFlowAndPlasticTerms) {
  auto state = [](MechanicsRun& run, double shift) {
    GeomechanicsSolver& s = *run.solver;
    const int64_t flowColumns = 3 * static_cast<int64_t>(s.nodeCount) + 4;
    for (int n = 0; n < s.nodeCount; ++n)
      for (int i = 0; i < 3; ++i) s.nodeRows[n][i].val = 1e-3 * std::sin(shift + 3 * n + i);
    for (int c = 0; c < s.cellCount; ++c) {
      seedUnknown(s.cellPorePressure[c], flowColumns + 4 * c);
      s.cellPorePressure[c].val = 10.0 + shift + c;
      if (c % 2 == 0) {
        seedUnknown(s.cellTemperatureChange[c], flowColumns + 4 * c + 1);
        s.cellTemperatureChange[c].val = 2.0 * shift - c;
      } else {
        s.cellTemperatureChange[c] = ADScalar(3.0 + c);
      }
    }
  };
  auto rows = [](MechanicsRun& run, std::vector<ADScalar>& out) {
    GeomechanicsSolver& s = *run.solver;
    s.assemble();
    s.fillGlobalSystem(nullptr, run.residual, run.scale, 1.0, nullptr);
    out.assign(run.residual.begin, run.residual.begin + 3 * s.nodeCount);
  };
  auto prepare = [](MechanicsRun& run) {
    displacedState(run, false);
    GeomechanicalDataSet& ds = *run.g.geomechanicalDataSet;
    for (MeshCell& cell : ds.cells) cell.thermalExpansion = 1e-5;
    GeomechanicsSolver& s = *run.solver;
    // Plastic strain left at one point of cell 1, none elsewhere.
    double* previous = &s.gpPlasticStrainPrevious[1][9 * 2];
    previous[0] = 2e-4;
    previous[1] = previous[3] = -1e-4;
    previous[8] = -3e-4;
  };
  MechanicsRun kept;
  prepare(kept);
  std::vector<ADScalar> again, fresh;
  for (const double shift : {1.0, 2.0, 3.0}) {
    state(kept, shift);
    rows(kept, again);
    MechanicsRun once;
    prepare(once);
    state(once, shift);
    rows(once, fresh);
    ASSERT_EQ(again.size(), fresh.size());
    double largest = 0.0;
    for (const ADScalar& r : fresh) largest = std::max(largest, std::fabs(r.val));
    EXPECT_GT(largest, 0.0);
    size_t flowEntries = 0;
    for (size_t q = 0; q < fresh.size(); ++q) {
      ASSERT_EQ(again[q].derivs.size(), fresh[q].derivs.size()) << shift << " row " << q;
      for (size_t k = 0; k < fresh[q].derivs.size(); ++k) {
        const DerivEntry &a = again[q].derivs[k], &b = fresh[q].derivs[k];
        ASSERT_EQ(a.block, b.block) << shift << " row " << q;
        for (int i = 0; i < 4; ++i) ASSERT_EQ(a.d[i], b.d[i]) << shift << " row " << q << " block " << b.block;
        flowEntries += b.block >= 3 * kept.solver->nodeCount / 4 + 1;
      }
      EXPECT_NEAR(again[q].val, fresh[q].val, 1e-13 * largest) << shift << " row " << q;
    }
    EXPECT_GT(flowEntries, 0u);
  }
}

// On a linear problem the residual along the Newton direction is (1 - m) R0:
// the objective is linear in |1 - m| and the search lands where it is smallest.
TEST(GeomechanicsSolverLineSearch, ObjectiveAndBracketOnALinearProblem) {
  MechanicsRun run;
  loadColumn(run, 2, 1e4, true);
  GeomechanicalDataSet& ds = *run.g.geomechanicalDataSet;
  GeomechanicsSolver& s = *run.solver;
  run.assembleNorm();
  ASSERT_TRUE(run.solveIncrement());
  const std::vector<double> assembled = s.referenceForce;
  auto f = [&](double m) {
    s.referenceForce = assembled;
    return s.lineSearchObjective(run.dx.data(), m);
  };
  const double f0 = f(0.0);
  EXPECT_GT(f0, 0.0);
  EXPECT_NEAR(f(0.5), 0.5 * f0, 1e-12 * f0);
  EXPECT_NEAR(f(1.0), 0.0, 1e-12 * f0);
  EXPECT_NEAR(f(1.5), 0.5 * f0, 1e-12 * f0);
  // The trial values are left in the plain rows; the unknowns are untouched.
  EXPECT_EQ(s.nodeRows[7][2].val, 0.0);

  struct Case {
    double left, right;
  };
  for (const Case& c : {Case{0.2, 0.6}, Case{0.9, 1.6}, Case{0.05, 0.1}}) {
    ds.lineSearchLeft = c.left;
    ds.lineSearchRight = c.right;
    s.referenceForce = assembled;
    const double m = s.lineSearch(run.dx.data());
    EXPECT_EQ(s.referenceForce, assembled) << "each evaluation starts from the assembly's reference";
    EXPECT_LE(f(m), std::min(f(c.left), f(c.right)) + 1e-12) << c.left << " " << c.right;
  }
}

// Without loads or constraints the objective is the plain residual norm.
TEST(GeomechanicsSolverLineSearch, NoLoadsGivesThePlainNorm) {
  MechanicsRun run;
  run.build(meshdecks::hexMesh(1, 1, 1).deck());
  run.g.geomechanicalDataSet->dirichletRecords = {{0, 0, 0.5, true}};
  run.g.geomechanicalDataSet->dirichletCount = 1;
  run.start();
  run.assembleNorm();
  std::vector<double> dx(24, 0.0);
  std::fill(run.solver->referenceForce.begin(), run.solver->referenceForce.end(), 0.0);
  EXPECT_DOUBLE_EQ(run.solver->lineSearchObjective(dx.data(), 1.0), 0.5);  // only the held row: 0 - 0.5
}

// The rows' derivatives against central differences of their values: elastic
// points (stiffness built per cell) and plastic points (consistent tangent).
TEST(GeomechanicsSolverAssembly, JacobianMatchesFiniteDifferences) {
  struct Case {
    const char* name;
    bool plastic;
  };
  for (const Case& c : {Case{"elastic, distorted hexahedra", false}, Case{"plastic punch", true}}) {
    MechanicsRun run;
    displacedState(run, c.plastic);
    GeomechanicsSolver& s = *run.solver;
    s.assemble();
    const int nc = 3 * s.nodeCount;
    std::vector<double> J(static_cast<size_t>(nc) * nc, 0.0);
    for (int q = 0; q < nc; ++q) {
      ADScalar r = s.internalForce[q];
      r += s.bodyForce[q];
      r.derivs.scatterToRow(&J[static_cast<size_t>(q) * nc], nc);
    }
    auto values = [&](std::vector<double>& out) {
      s.assemble();
      out.resize(nc);
      for (int q = 0; q < nc; ++q) out[q] = s.internalForce[q].val + s.bodyForce[q].val;
    };
    const double h = 1e-7;
    std::vector<double> plus, minus;
    double worst = 0.0, largest = 0.0;
    for (int col = 0; col < nc; ++col) {
      double& x = s.nodeRows[col / 3][col % 3].val;
      const double x0 = x;
      x = x0 + h;
      values(plus);
      x = x0 - h;
      values(minus);
      x = x0;
      for (int q = 0; q < nc; ++q) {
        const double fd = (plus[q] - minus[q]) / (2 * h);
        worst = std::max(worst, std::fabs(fd - J[static_cast<size_t>(q) * nc + col]));
        largest = std::max(largest, std::fabs(fd));
      }
    }
    EXPECT_LT(worst, 1e-6 * largest) << c.name;
    if (c.plastic) {
      bool anyPlastic = false;
      for (int code : s.gpReturnCode.values()) anyPlastic = anyPlastic || code == 1;
      EXPECT_TRUE(anyPlastic);
    }
  }
}

// A hexahedron's stiffness is formed in whole vectors, AVX2 where the CPU
// has it: both builds give the rows' derivatives and values bit for bit
// (elastic points only, and with plastic points left out of the stiffness),
// and so do the body forces and a second assembly, which takes the kept
// stiffness's product and the cells' shift terms instead.
TEST(GeomechanicsSolverAssembly, StiffnessBuildsGiveTheSameBits) {
  for (const bool plastic : {false, true}) {
    std::vector<double> rows[2];
    for (const bool avx2 : {true, false}) {
      kernelTarget::setAvx2(avx2);
      MechanicsRun run;
      displacedState(run, plastic);
      GeomechanicsSolver& s = *run.solver;
      const int nc = 3 * s.nodeCount;
      const size_t width = static_cast<size_t>(nc) + 1;
      std::vector<double>& out = rows[avx2 ? 0 : 1];
      out.assign(4 * static_cast<size_t>(nc) * width, 0.0);
      for (int pass = 0; pass < 2; ++pass) {
        s.assemble();
        for (int q = 0; q < nc; ++q)
          for (const ADVector* part : {&s.internalForce, &s.bodyForce}) {
            double* row = &out[((2 * pass + (part == &s.bodyForce)) * static_cast<size_t>(nc) + q) * width];
            (*part)[q].derivs.scatterToRow(row, nc);
            row[nc] = (*part)[q].val;
          }
      }
    }
    kernelTarget::setAvx2(true);
    EXPECT_GT(*std::max_element(rows[0].begin(), rows[0].end()), 0.0);
    EXPECT_EQ(rows[0], rows[1]) << (plastic ? "plastic" : "elastic");
  }
}

// Units of the self-weight: a 2,300 kg/m3 rock weighs 2300 x 9.8 Pa = 0.2254
// bar per metre of depth. The mechanics' stresses are pressures in bar over
// the unit scale (1e5 bar), so its body force is rho g / unitScale^2 per
// metre; the vertical stress of a confined column hung from z = 0 (z is depth)
// grows by that lithostatic gradient, and u_z = b (H z - z^2 / 2) / M at the
// nodes. (The square was suspected of making the weight 1e5 times too small.)
TEST(GeomechanicsSolverElastic, SelfWeightGivesTheLithostaticGradient) {
  MechanicsRun run;
  loadColumn(run, 4, 0.0, true);
  GeomechanicalDataSet& ds = *run.g.geomechanicalDataSet;
  ds.normalTractionRecords.clear();
  const double rho = 2300.0, H = 4.0;
  for (int c = 0; c < ds.cellCount; ++c) {
    run.solver->cellBulkDensity[c] = rho;
    run.solver->cellBulkDensityValue[c] = rho;
  }
  ASSERT_LT(run.solve().back(), 1e-10);
  const double M = kLambda + 2 * kShear;
  const double gradientBarPerMetre = rho * 9.8 / 1e5;  // Pa/m over Pa/bar
  const double b = gradientBarPerMetre / ds.unitScale;  // per metre, in the mechanics' unit
  for (int n = 0; n < run.solver->nodeCount; ++n) {
    const double z = ds.nodeCoordinates[n][2];
    EXPECT_NEAR(run.u(n, 2), b * (H * z - 0.5 * z * z) / M, 1e-12 * b * H * H / M) << n;
  }
  // The vertical stress M du/dz of each layer (node 0 at z = k, node 4 (k + 1)),
  // back in bar: it falls by the gradient per metre of depth.
  std::vector<double> stressBar;
  for (int k = 0; k < 4; ++k) stressBar.push_back(M * (run.u(4 * (k + 1), 2) - run.u(4 * k, 2)) * ds.unitScale);
  for (int k = 0; k + 1 < 4; ++k) EXPECT_NEAR(stressBar[k] - stressBar[k + 1], 0.2254, 1e-9) << k;
  EXPECT_NEAR(stressBar[0], 0.2254 * (H - 0.5), 1e-9);  // the hanging weight below the first layer's middle
}

// Fractures with 0 < LEFT < RIGHT and a collapse level outside 0 to 3: the
// run ends with a non-zero status and the message on standard output.
TEST(GeomechanicsSolverNewtonUpdateDeathTest, IncorrectCollapseLevelEndsTheRun) {
  MechanicsRun run;
  loadColumn(run, 1, 1e3, true);
  GeomechanicalDataSet& ds = *run.g.geomechanicalDataSet;
  ds.hasFractures = true;
  ds.lineSearchLeft = 0.1;
  ds.lineSearchRight = 1.0;
  run.solver->collapseLevel = 4;
  std::vector<double> dx(3 * run.solver->nodeCount, 0.0);
  EXPECT_EXIT(run.solver->applyNewtonUpdate(dx.data()), testing::ExitedWithCode(1), "");
  ds.hasFractures = false;
}

// Without fractures, or with the default brackets, the multiplier is 1.
TEST(GeomechanicsSolverNewtonUpdate, MultiplierOneWithoutFractures) {
  MechanicsRun run;
  loadColumn(run, 1, 1e3, true);
  run.g.geomechanicalDataSet->lineSearchLeft = 0.1;
  run.g.geomechanicalDataSet->lineSearchRight = 0.5;
  run.assembleNorm();
  EXPECT_EQ(run.newtonStep(), 0);
  EXPECT_EQ(run.solver->stepMultiplier, 1.0);
  EXPECT_EQ(run.solver->assemblyOk, true);
  run.solver->assemblyOk = false;  // a failed local solve in the last assembly
  const double before = run.u(7, 2);
  EXPECT_EQ(run.solver->applyNewtonUpdate(run.dx.data()), -1);
  EXPECT_EQ(run.u(7, 2), before);
}

namespace {
// The property layout of a one-phase run over the data set's flow cells, for
// the coupling tests; the earlier layout comes back at the end of the scope.
struct LayoutScope {
  PropertyLayout saved = propertyLayout();
  explicit LayoutScope(int flowCells) { computePropertyLayout(1, 1, flowCells, 0, 0, 0, 0, 0); }
  ~LayoutScope() { propertyLayout() = saved; }
};
// A started solver on an nx x 1 x 1 hexahedral mesh over four flow cells,
// under that layout.
struct CouplingRun {
  LayoutScope layout{4};
  MechanicsRun run;
  GeomechanicalDataSet& ds;
  GeomechanicsSolver& s;
  explicit CouplingRun(int nx)
      : ds(run.build(meshdecks::hexMesh(nx, 1, 1).deck(), 4)), s((run.start(), *run.solver)) {}
};
}  // namespace

// What the flow side reads: the harmonic connection multiplier, the coupling
// slots of a row (values only when sequential) and the permeability multiplier.
TEST(GeomechanicsSolverCoupling, HarmonicValueCouplingSlotsAndPermeabilityMultiplier) {
  CouplingRun coupled(1);
  auto& [layout, run, ds, s] = coupled;
  const PropertyLayout& L = propertyLayout();
  ASSERT_EQ(s.flowCouplingTerms.size(), 4u);

  struct Harmonic {
    double a, b, value, da, db;
  };
  for (const Harmonic& h : {Harmonic{1, 1, 1, 0.5, 0.5}, Harmonic{3, 3, 3, 0.5, 0.5}, Harmonic{2, 0, 0, 0, 2}}) {
    s.flowCouplingTerms[0] = h.a;
    s.flowCouplingTerms[1] = h.b;
    seedUnknown(s.flowCouplingTerms[0], 100);
    seedUnknown(s.flowCouplingTerms[1], 101);
    ADScalar out;
    s.harmonicConnectionValue(0, 1, out);
    std::vector<double> d(104, 0.0);
    out.derivs.scatterToRow(d.data(), d.size());
    EXPECT_DOUBLE_EQ(out.val, h.value);
    EXPECT_DOUBLE_EQ(d[100], h.da);
    EXPECT_DOUBLE_EQ(d[101], h.db);
  }

  // A stretched cube: the coupled slots carry the strain's derivatives, the
  // sequential ones the stored values alone.
  const double A[9] = {1e-3, 0, 0, 0, 2e-3, 0, 0, 0, -5e-4};
  for (int n = 0; n < s.nodeCount; ++n)
    for (int i = 0; i < 3; ++i) s.nodeRows[n][i].val = A[4 * i] * ds.nodeCoordinates[n][i];
  std::vector<ADScalar> row(static_cast<size_t>(L.total));
  run.g.sequentialGeomechanics = false;
  s.computeCouplingTerms(0, row.data());
  EXPECT_NEAR(row[L.VSTRAIN].val, 2.5e-3, 1e-15);
  EXPECT_FALSE(row[L.VSTRAIN].derivs.empty());
  EXPECT_NEAR(s.cellVolumetricStrain[0], 2.5e-3, 1e-15);
  run.g.sequentialGeomechanics = true;
  s.cellVolumetricStrain[0] = 0.01;
  s.computeCouplingTerms(0, row.data());
  EXPECT_EQ(row[L.VSTRAIN].val, 0.01);
  EXPECT_TRUE(row[L.VSTRAIN].derivs.empty());
  run.g.sequentialGeomechanics = false;

  // Permeability multiplier (phi / phi0)^k, k the exponent truncated: 0.7 gives 1.
  UnknownSet set;
  UnknownBlock& cells = set.blocks.emplace_back();
  cells.blockCount = 4;
  cells.width = L.total;
  cells.values.assign(4 * static_cast<size_t>(L.total), ADScalar(0.0));
  run.g.grid.porosity.assign(4, 0.2);
  run.g.coupledGeomechanics = true;
  ds.stateRestored = true;
  MeshCell& cell = ds.cells[0];
  cell.biotCoefficient = cell.biotFlowCoefficient = cell.plasticBeta = 1.0;  // N = 0
  cell.referenceVolumetricStress = 0.0;
  cells.values[L.VSTRAIN] = 0.02;  // phi = 0.2 + 0.02
  for (const auto& [exponent, expected] : {std::pair{0.7, 1.0}, std::pair{2.0, 1.1 * 1.1}, std::pair{0.0, 1.0}}) {
    cell.permPoroExponent = exponent;
    s.computePoroelasticTerms(set);
    EXPECT_NEAR(s.flowCouplingTerms[0].val, expected, 1e-14) << exponent;
  }
  run.g.coupledGeomechanics = false;
  ds.stateRestored = false;
}

// A cell that returns elastic at its centre gives the flow side the same
// coupling terms from its closed-form node slopes (no plastic model) as from
// the strain and stress with derivatives of a plastic model that stays elastic.
TEST(GeomechanicsSolverCoupling, ElasticCentreTermsMatchTheirDerivativeForm) {
  CouplingRun coupled(2);
  auto& [layout, run, ds, s] = coupled;
  const PropertyLayout& L = propertyLayout();
  for (int n = 0; n < s.nodeCount; ++n)
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(s.nodeRows[n][i].derivs.size(), 1u);  // unit seeds: the slopes serve
      s.nodeRows[n][i].val = 1e-3 * std::sin(1.0 + 3 * n + i);
    }
  s.cellPorePressure[0] = 2.5;
  seedUnknown(s.cellPorePressure[0], 200);
  s.cellTemperatureChange[0] = 1.5;
  seedUnknown(s.cellTemperatureChange[0], 201);
  const double previous[9] = {1e-4, 2e-5, 0, 2e-5, -3e-4, 1e-5, 0, 1e-5, 5e-5};
  std::copy_n(previous, 9, s.cellPlasticStrainPrevious[0].begin());
  MeshCell& cell = ds.cells[0];
  cell.lameLambda = 0.7;
  cell.shearModulus = 1.3;
  cell.biotCoefficient = 0.8;
  cell.thermalExpansion = 1e-3;
  cell.cohesion = 1e6;  // the plastic model never yields
  // An anisotropic stiffness: normal stresses feel the shear strains too.
  ds.cijDefined = true;
  ds.cij.assign(36 * static_cast<size_t>(std::max(1, ds.regionCount)), 0.0);
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 6; ++c) ds.cij[6 * r + c] = (r == c ? 2.0 : 0.0) + 0.1 * (r + 1) * (c + 1) / 7.0;
  for (size_t e = 36; e < ds.cij.size(); ++e) ds.cij[e] = ds.cij[e % 36];
  ds.stateRestored = true;
  run.g.sequentialGeomechanics = false;

  auto termsOf = [&](int modelType) {
    cell.modelType = modelType;
    std::vector<ADScalar> row(static_cast<size_t>(L.total));
    s.computeCouplingTerms(0, row.data());
    return row;
  };
  // The slopes are kept from one call to the next: the node unknowns
  // numbered anew (in reverse node order, then in order) must move them to
  // the new columns, outside a flow property pass and from one pass to the next.
  for (int numbering = 0; numbering < 4; ++numbering) {
    if (numbering > 0)
      for (int n = 0; n < s.nodeCount; ++n)
        for (int i = 0; i < 3; ++i)
          seedUnknown(s.nodeRows[n][i], 100 + 3 * (numbering % 2 ? s.nodeCount - 1 - n : n) + i);
    const bool pass = numbering >= 2;
    if (pass) s.openPropertyPass();
    const std::vector<ADScalar> slopes = termsOf(0), again = termsOf(0), derived = termsOf(1);
    if (pass) s.closePropertyPass();
    EXPECT_EQ(std::vector<double>(s.cellPlasticStrain[0].begin(), s.cellPlasticStrain[0].end()),
              std::vector<double>(9, 0.0));  // no plastic return
    for (int slot : {L.VSTRAIN, L.VSTRAINP, L.VSTRESS, L.COUPLING, L.COUPLING + 1}) {
      const double scale = std::max(1.0, std::fabs(derived[slot].val));
      EXPECT_NEAR(slopes[slot].val, derived[slot].val, 1e-14 * scale) << slot;
      std::vector<double> a(256, 0.0), b(256, 0.0), kept(256, 0.0);
      slopes[slot].derivs.scatterToRow(a.data(), a.size());
      again[slot].derivs.scatterToRow(kept.data(), kept.size());
      derived[slot].derivs.scatterToRow(b.data(), b.size());
      EXPECT_EQ(a, kept) << slot;
      for (size_t k = 0; k < a.size(); ++k)
        EXPECT_NEAR(a[k], b[k], 1e-13 * std::max(1.0, std::fabs(b[k]))) << numbering << " " << slot << " " << k;
    }
    EXPECT_FALSE(slopes[L.VSTRESS].derivs.empty());
  }
  ds.stateRestored = false;
}

// Without plastic strain the flow's coupling terms take the centre values of
// the last update while the nodes hold its displacements: a linear field
// gives trace(E) and the mean of D : E less b p exactly, and a field or a
// stiffness changed after the update must show in the next terms, as must a
// pore pressure changed since.
TEST(GeomechanicsSolverCoupling, CentreValuesFollowTheDisplacementsAndStiffness) {
  CouplingRun coupled(2);
  auto& [layout, run, ds, s] = coupled;
  const PropertyLayout& L = propertyLayout();
  ds.stateRestored = true;
  run.g.sequentialGeomechanics = false;
  MeshCell& cell = ds.cells[0];
  cell.biotCoefficient = 0.8;
  auto setField = [&](const double E[9]) {
    for (int n = 0; n < s.nodeCount; ++n)
      for (int i = 0; i < 3; ++i) {
        const auto& x = ds.nodeCoordinates[n];
        s.nodeRows[n][i].val = E[3 * i] * x[0] + E[3 * i + 1] * x[1] + E[3 * i + 2] * x[2];
      }
  };
  auto terms = [&]() {
    std::vector<ADScalar> row(static_cast<size_t>(L.total));
    s.computeCouplingTerms(0, row.data());
    return std::array<double, 2>{row[L.VSTRAIN].val, row[L.VSTRESS].val};
  };
  // Mean of D : E less b p for the isotropic stiffness (shears add no normal stress).
  auto expected = [&](const double E[9], double p) {
    const double tr = E[0] + E[4] + E[8];
    return std::array<double, 2>{tr, (3.0 * cell.lameLambda + 2.0 * cell.shearModulus) * tr / 3.0 - cell.biotCoefficient * p};
  };
  const double E1[9] = {1e-3, 2e-4, 0, 0, -5e-4, 1e-4, 3e-4, 0, 2e-4};
  const double E2[9] = {-2e-4, 0, 1e-4, 5e-5, 7e-4, 0, 0, 2e-4, -1e-4};
  ASSERT_FALSE(s.cellPlasticStrainPrevious.laidOut());
  setField(E1);
  s.cellPorePressure[0] = 0.0;
  s.updateMechanicalState();
  struct Case {
    const char* what;
    const double* field;
    double lambda, pressure;
  };
  const double lambda = cell.lameLambda;
  const Case cases[] = {{"as updated", E1, lambda, 0.0},
                        {"pressure changed", E1, lambda, 3.0},
                        {"stiffness changed", E1, 1.7 * lambda, 3.0},
                        {"field moved after the update", E2, lambda, 0.0}};
  for (const Case& k : cases) {
    setField(k.field);
    cell.lameLambda = k.lambda;
    s.cellPorePressure[0] = k.pressure;
    const std::array<double, 2> got = terms(), want = expected(k.field, k.pressure);
    EXPECT_NEAR(got[0], want[0], 1e-15) << k.what;
    EXPECT_NEAR(got[1], want[1], 1e-13) << k.what;
  }
  ds.stateRestored = false;
}

// Two cubes split by a fractured face: the contact object is wired in, and the
// step multiplier follows the bracket and the collapse level.
TEST(GeomechanicsSolverNewtonUpdate, FractureMultiplierRules) {
  MechanicsRun run;
  GeomechanicalDataSet& ds =
      run.build(meshdecks::hexMesh(1, 1, 2, 1).deck() + "GMBCFRACTURE\n2 1 /\n");
  mechfixture::setRock(ds, {.modelType = 0, .shear = 0.8, .lambda = 0.8});
  ASSERT_TRUE(ds.hasFractures);
  run.start();
  GeomechanicsSolver& s = *run.solver;
  EXPECT_EQ(s.contactPointCount, 4);
  EXPECT_EQ(s.contactFluidPressure.size(), 4u);
  run.assembleNorm();
  std::vector<double> dx(3 * s.nodeCount, 0.0);
  struct Case {
    double left, right;
    int level;
    double expected;
  };
  // Level 3 takes 1, capped by RIGHT; LEFT >= RIGHT halves until the tractions
  // change by at most LEFT (a zero step changes nothing: 1); LEFT <= 0 leaves 1.
  for (const Case& c : {Case{0.1, 0.5, 3, 0.5}, Case{0.1, 2.0, 3, 1.0}, Case{0.5, 0.5, 0, 1.0},
                        Case{-1.0, -1.0, 7, 1.0}}) {
    ds.lineSearchLeft = c.left;
    ds.lineSearchRight = c.right;
    s.collapseLevel = c.level;
    EXPECT_EQ(s.applyNewtonUpdate(dx.data()), 0);
    EXPECT_EQ(s.stepMultiplier, c.expected) << c.left << " " << c.right << " " << c.level;
  }
}

// The fixed-stress modulus of a cell held in some directions: the volume an
// effective-pressure rise opens with the held normal strains at zero and the
// other stresses fixed. Free: K; held sideways (oedometer): the constrained
// modulus lambda + 2G; held in one direction (plane strain): lambda + G;
// held in all: the volume does not move.
TEST(GeomechanicsSolverDrainedModulus, HeldDirectionsGiveTheConstrainedModuli) {
  const double lambda = 0.4, G = 0.4;
  double D[36] = {};
  for (int i = 0; i < 6; ++i) D[6 * i + i] = G;
  for (int i = 0; i < 3; ++i) {
    D[6 * i + i] += G;
    for (int j = 0; j < 3; ++j) D[6 * i + j] += lambda;
  }
  const double K = lambda + 2.0 * G / 3.0;
  const struct {
    unsigned held;
    double modulus;
  } cases[] = {{0u, K}, {3u, lambda + 2.0 * G}, {6u, lambda + 2.0 * G}, {1u, lambda + G}, {4u, lambda + G}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.held);
    EXPECT_NEAR(GeomechanicsSolver::drainedModulus(D, c.held, K), c.modulus, 1e-14);
  }
  EXPECT_TRUE(std::isinf(GeomechanicsSolver::drainedModulus(D, 7u, K)));
}
