// The module under the flow model's Newton solver (facilities without wells):
// a closed column settles through the real Simulator and keeps its
// components; the trust-region update limits saturations and reports its
// gravity numbers.
#include <gtest/gtest.h>

#include "../simulation/fakes.h"
#include "module_fixture.h"
#include "simulation/FlowTransportModel.h"

using moduletest::CellSpec;
using moduletest::ModelRun;

namespace {
struct ModelWithoutWells : FlowTransportModel {
  std::unique_ptr<FacilityManager> createFacilityManager() override {
    auto f = std::make_unique<FakeFacilities>();
    f->reservoir = reservoir.get();
    return f;
  }
};

// A column of three cells with the given fluid, through the Simulator over the TSTEP list.
std::vector<CellSpec> columnCells(bool blackOil) {
  if (blackOil) return {{1000, 170, 0.3, 0.0}, {1010, 171, 0.3, 0.3}, {1020, 172, 0.6, 0.0}};
  return {{1000, 180, 0.5}, {1010, 180, 0.5}, {1020, 180, 0.5}};
}

// Component totals of the column's initial state, as the module makes it.
std::vector<double> initialTotals(bool blackOil) {
  ModelRun start(blackOil, columnCells(blackOil), {{0, 1}, {1, 2}}, 50.0);
  getGlobalData().grid.pbub.assign(3, 120.0);
  start.initialize();
  const PropertyLayout& L = propertyLayout();
  std::vector<double> m(static_cast<size_t>(L.nc), 0.0);
  for (int i = 0; i < 3; ++i)
    for (int c = 0; c < L.nc; ++c) m[c] += start.slot(i, L.COMP_MOLES + c);
  return m;
}

struct ColumnRun {
  ColumnRun(bool blackOil, const std::vector<double>& tstep, int linearSolver = 2) {
    resetRun({tstep});
    if (blackOil)
      fluidtest::installBlackOil(3);
    else
      fluidtest::installDeadOil(3);
    moduletest::installGrid(columnCells(blackOil), {{0, 1}, {1, 2}}, 50.0);
    GlobalData& g = getGlobalData();
    g.grid.actnum = {1, 1, 1};
    g.grid.pbub.assign(3, 120.0);
    g.fluid.nc = g.fluid.np = blackOil ? 3 : 2;
    g.control.LinearSolver = {linearSolver};
    g.control.formulation = 0;
    g.control.fluidModel = blackOil ? 1 : 2;
    g.control.dt_init = 1;
    g.control.dt_max = 100;
    g.control.dt_mult_max = 2;
    g.control.eps_RHS = 1e-10;  // converged rows leave no visible imbalance
  }
  int run() {
    const int console = getLogger().consoleLevel;
    getLogger().consoleLevel = 0;
    sim = std::make_unique<Simulator>([this](int, int, Model*) {
      auto m = std::make_unique<ModelWithoutWells>();
      model = m.get();
      return m;
    });
    const int result = sim->run();
    getLogger().consoleLevel = console;
    return result;
  }
  ModelWithoutWells* model = nullptr;
  std::unique_ptr<Simulator> sim;
};
}  // namespace

TEST(ReservoirModuleRuns, ClosedColumnsSettleThroughTheFlowModel) {
  for (bool blackOil : {false, true}) {
    SCOPED_TRACE(blackOil ? "black oil" : "dead oil");
    const std::vector<double> start = initialTotals(blackOil);
    ColumnRun run(blackOil, {1, 2, 4, 8});
    EXPECT_EQ(run.run(), 1);
    ASSERT_NE(run.model, nullptr);
    const PropertyLayout& L = propertyLayout();
    for (int c = 0; c < L.nc; ++c) {
      double now = 0.0;
      for (int i = 0; i < 3; ++i) now += run.model->reservoir->cellRow(i)[L.COMP_MOLES + c].val;
      // Each step conserves up to the converged residual.
      EXPECT_NEAR(now, start[c], 1e-9 * start[c]) << "component " << c;
    }
    const int water = waterPhaseIndex;
    EXPECT_LT(run.model->reservoir->cellRow(0)[L.SAT + water].val,
              run.model->reservoir->cellRow(2)[L.SAT + water].val);
  }
}

TEST(ReservoirModuleRuns, TrustRegionUpdateConservesAndReportsGravityNumbers) {
  std::string closing;
  {
    ModelRun run(false, columnCells(false), {{0, 1}, {1, 2}}, 50.0);
    getGlobalData().control.nonlinearUpdate = 1;  // TRUSTREGION
    run.module.reset();
    run.module = std::make_unique<FlowReservoirModule>(&run.unknowns, &run.stepStart, run.formulation.get());
    run.module->statusArray = &run.statuses;
    run.module->setup();
    ASSERT_NE(run.module->trustRegion, nullptr);
    run.initialize();
    const PropertyLayout& L = propertyLayout();
    double before[2] = {0, 0};
    for (int i = 0; i < 3; ++i)
      for (int c = 0; c < 2; ++c) before[c] += run.slot(i, L.COMP_MOLES + c);
    ASSERT_GE(run.solveStep(5.0, 1e-7), 1);
    for (int c = 0; c < 2; ++c) {
      double now = 0.0;
      for (int i = 0; i < 3; ++i) now += run.slot(i, L.COMP_MOLES + c);
      EXPECT_NEAR(now, before[c], 1e-11 * before[c]);
    }
    const int width = 2 * L.nc + 2 * L.np;
    std::vector<double> record(static_cast<size_t>(3) * width);
    const std::string report = consoleCapture(2, [&] { run.module->reportInterfaceValues(record.data(), width, 5.0); });
    EXPECT_NE(report.find("CC interfaces = "), std::string::npos) << report;
    EXPECT_LT(run.module->sumMinGravityNumber, 1e10);
    Statistics::instance().stepsPerformed = 2;
    closing = consoleCapture(2, [&] { run.module.reset(); });
    getGlobalData().control.nonlinearUpdate = 0;
  }
  EXPECT_NE(closing.find("minimum Ng averaged by timestep = "), std::string::npos) << closing;
  EXPECT_NE(closing.find("maximum Ng averaged by timestep = "), std::string::npos) << closing;
  // Without the trust region the module closes silently.
  ModelRun plain(false, columnCells(false), {{0, 1}}, 50.0);
  EXPECT_EQ(consoleCapture(2, [&] { plain.module.reset(); }), "");
}

// The default solver (GMRES_CPR0, as in a deck without LINEAR) and the
// CPR with the SAMG stage settle the columns to the states SUPERLU gives.
// Steps of one day: the black-oil column is still moving at day 15, and a cut
// that one solver's Newton path meets and another's does not would compare
// two step sequences rather than two solvers.
TEST(ReservoirModuleRuns, DefaultCprSolverMatchesTheDirectSolver) {
  for (bool blackOil : {false, true}) {
    auto finalState = [&](int solver) {
      ColumnRun run(blackOil, {1, 2, 4, 8}, solver);
      getGlobalData().control.dt_max = 1.0;
      EXPECT_EQ(run.run(), 1);
      const PropertyLayout& L = propertyLayout();
      std::vector<double> state;
      for (int i = 0; i < 3; ++i) {
        state.push_back(run.model->reservoir->cellRow(i)[L.PRES].val);
        for (int p = 0; p < L.np; ++p) state.push_back(run.model->reservoir->cellRow(i)[L.SAT + p].val);
      }
      return state;
    };
    const std::vector<double> direct = finalState(2);
    for (int solver : {5, 6}) {
      SCOPED_TRACE(std::string(blackOil ? "black oil, " : "dead oil, ") + (solver == 5 ? "GMRES_CPR0" : "GMRES_CPRS0"));
      const std::vector<double> cpr = finalState(solver);
      ASSERT_EQ(cpr.size(), direct.size());
      for (size_t k = 0; k < cpr.size(); ++k) EXPECT_NEAR(cpr[k], direct[k], 1e-7 * std::max(1.0, std::fabs(direct[k])));
    }
  }
}
