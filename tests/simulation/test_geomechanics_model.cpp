// The sequential "GEOMECHANICS" model end to end on an oedometer column: the
// model's parts, the sub-problem's Newton solve through the compressed-row
// system, and its state series written, read back and restored.
#include <gtest/gtest.h>

#include <cmath>

#include "core/Logger.h"
#include "core/Statistics.h"
#include "geomechanics/model/GeomechanicalDataSet.h"
#include "geomechanics/model/mesh_decks.h"
#include "input/GlobalData.h"
#include "output/GeomechanicsDumper.h"
#include "model/OutputSettings.h"
#include "simulation/GeomechanicsModel.h"
#include "simulation/GeomechanicsProblem.h"
#include "support/test_support.h"

namespace {
constexpr double kE = 2.0, kNu = 0.25;

// A column of nz unit cubes, held laterally and at its base, loaded on top by q.
void buildColumn(GlobalData& g, int nz, double q) {
  delete g.geomechanicalDataSet;
  g.geomechanicalDataSet = meshdecks::buildDataSet(g, meshdecks::hexMesh(1, 1, nz).deck(), 8).release();
  GeomechanicalDataSet& ds = *g.geomechanicalDataSet;
  ds.dirichletRecords.clear();
  for (int n = 0; n < ds.nodeCount; ++n) {
    ds.dirichletRecords.push_back({n, 0, 0.0, false});
    ds.dirichletRecords.push_back({n, 1, 0.0, false});
    if (ds.nodeCoordinates[n][2] == 0.0) ds.dirichletRecords.push_back({n, 2, 0.0, false});
  }
  ds.dirichletCount = static_cast<int>(ds.dirichletRecords.size());
  ds.normalTractionRecords = {{nz, 0, q, true}};
  ds.normalTractionCount = 1;
}

struct ModelRun {
  std::unique_ptr<GeomechanicsModel> model;
  ModelRun() {
    GlobalData& g = getGlobalData();
    g.control.eps_well = 1e-10;
    g.control.maxNewtonIterations = 8;
    g.control.LinearSolver = {2, 2};
    model = std::make_unique<GeomechanicsModel>(nullptr, geomechanicsParts());
    model->setup(1);
    model->initialize(0);
  }
  double u(int node, int c) const { return model->solver->nodeRows[node][c].val; }
};
}  // namespace

TEST(GeomechanicsModel, SequentialModelSolvesTheOedometerColumn) {
  GlobalData& g = getGlobalData();
  const double q = 4e3;
  buildColumn(g, 3, q);
  ModelRun run;
  Statistics::instance().sequentialPasses = 0;
  ASSERT_TRUE(run.model->solve(1.0));
  const double M = kNu * kE / ((1 + kNu) * (1 - 2 * kNu)) + kE / (1 + kNu);
  const double strain = -q / g.geomechanicalDataSet->unitScale / M;
  for (int n = 0; n < run.model->solver->nodeCount; ++n)
    EXPECT_NEAR(run.u(n, 2), strain * g.geomechanicalDataSet->nodeCoordinates[n][2], 1e-12) << n;
  // The unknown set holds the node rows the solver updates.
  EXPECT_EQ(run.model->unknownSet.blocks[1].values[3 * 7 + 2].val, run.u(7, 2));
}

// A failed local update is reported by the sub-problem and fails the step.
TEST(GeomechanicsModel, FailedUpdateFailsTheStep) {
  GlobalData& g = getGlobalData();
  buildColumn(g, 1, 1e3);
  ModelRun run;
  Statistics::instance().sequentialPasses = 0;
  run.model->solver->assemblyOk = false;
  auto* problem = static_cast<GeomechanicsProblem*>(run.model->subProblem.get());
  problem->checkConvergence(1.0);
  run.model->solver->assemblyOk = false;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(problem->solveAndUpdate(1.0));
  testing::internal::GetCapturedStdout();
}

// The state series: written at a report, read back as element k, restored into
// a new solver that continues with the same displacements and plastic strains.
TEST(GeomechanicsModel, StateSeriesRoundTripRestoresTheSolver) {
  GlobalData& g = getGlobalData();
  const std::string dir = testsupport::makeTempDir("geostate");
  buildColumn(g, 2, 3e3);
  OutputSettings& out = getOutputSettings();
  const int oldFormat = out.format;
  out.format = 1;
  ModelRun run;
  Statistics::instance().sequentialPasses = 0;
  ASSERT_TRUE(run.model->solve(1.0));
  GeomechanicsSolver& s = *run.model->solver;
  s.gpPlasticStrain[1][9 * 3 + 4] = -2.5e-4;  // a plastic strain to carry through the file
  s.gpHardening[1][3] = 0.125;                  // and a hardening variable beside it
  run.model->dumper->initializeHdf5(dir + "/col");
  run.model->dumper->prepareHdf5(out.hdf5FileName);
  run.model->writeReportOutput(0);
  run.model->writeReportOutput(1);
  ASSERT_EQ(run.model->geomechanicsState->cellValues.size(), 2u * 8 * 9);

  ModelRun again;
  GeomechanicsState read;
  again.model->geomechanicsDumper->readState(out.hdf5FileName, 1, read);
  EXPECT_EQ(read.displacements, run.model->geomechanicsState->displacements);
  EXPECT_EQ(read.cellValues, run.model->geomechanicsState->cellValues);
  again.model->solver->restoreState(read);
  for (int n = 0; n < s.nodeCount; ++n) EXPECT_EQ(again.u(n, 2), run.u(n, 2));
  EXPECT_EQ(again.model->solver->gpPlasticStrainPrevious[1][9 * 3 + 4], -2.5e-4);
  EXPECT_EQ(read.plasticState, run.model->geomechanicsState->plasticState);
  EXPECT_EQ(again.model->solver->gpHardeningPrevious[1][3], 0.125);
  // A series that is absent leaves the record as it was.
  GeomechanicsState untouched{{1.0}, {}, {}};
  again.model->geomechanicsDumper->name = "NOT_THERE";
  again.model->geomechanicsDumper->readState(out.hdf5FileName, 0, untouched);
  EXPECT_EQ(untouched.displacements, std::vector<double>{1.0});
  out.format = oldFormat;
  g.geomechanicalDataSet->stateRestored = false;
}

// Text mode keeps the rates file another writer of the run created.
TEST(GeomechanicsModel, TextModeLeavesExistingFiles) {
  const std::string dir = testsupport::makeTempDir("geotext");
  testsupport::writeFile(dir + "/run.rates.txt", "header\n");
  GeomechanicsDumper d;
  EXPECT_EQ(d.initializeAscii(dir + "/run"), 0);
  EXPECT_EQ(testsupport::readFile(dir + "/run.rates.txt"), "header\n");
  EXPECT_TRUE(testsupport::fileExists(dir + "/run.vars.txt"));
  EXPECT_EQ(d.initializeAscii(dir + "/missing/run"), -1);
}
