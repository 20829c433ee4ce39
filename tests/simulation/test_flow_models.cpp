// The flow models with stand-in physics: the formulation choice, the set-up
// and initialisation through the real Simulator, the growth limit of the next
// step, step cuts down to the smallest step, and the sequential state hand-over.
#include <gtest/gtest.h>

#include "core/Logger.h"
#include "fakes.h"
#include "model/OutputSettings.h"
#include "simulation/FlowTransportModel.h"
#include "model/PropertyLayout.h"
#include "support/test_support.h"

namespace {
// A flow model of the given class whose physics are the stand-ins.
template <class Base>
struct StubbedModel : Base {
  std::unique_ptr<NonlinearFormulation> createFormulation(const FormulationChoice& c) override {
    chosen = c.className;
    PropertyLayout& L = propertyLayout();
    L.statusCount = 4;
    L.conservationRowCount = 2;
    L.cellRowCount = 2;
    return std::make_unique<FakeFormulation>();
  }
  std::unique_ptr<ReservoirModule> createReservoirModule() override {
    auto r = std::make_unique<FakeReservoir>();
    r->blockCount = processCellCount();
    r->valuesPerBlock = propertyLayout().cellRowCount;
    r->cellTerms = cellTerms;
    r->newtonUpdate = newtonUpdate;
    r->initialStatus = initialStatus;
    r->maxSaturationChange = saturationChange;
    return r;
  }
  std::unique_ptr<FacilityManager> createFacilityManager() override {
    auto f = std::make_unique<FakeFacilities>();
    f->reservoir = this->reservoir.get();
    return f;
  }
  FakeReservoir& fakeReservoir() { return static_cast<FakeReservoir&>(*this->reservoir); }
  std::string chosen;
  std::function<void(ADVector&, std::vector<double>&)> cellTerms;
  double saturationChange = 0.0;  // reported after every step
  std::function<void(const double*)> newtonUpdate;
  int initialStatus = -1;
};

// Two active cells, SUPERLU, the given TSTEP list.
void tinyRun(const std::vector<double>& tstep) {
  resetRun({tstep});
  GlobalData& g = getGlobalData();
  g.grid = GridInputData();
  g.grid.nb = 2;
  g.grid.volume = {1, 1};
  g.grid.porosity = {0.2, 0.2};
  g.grid.actnum = {1, 1};
  g.fluid.nc = 2;
  g.fluid.np = 2;
  g.control.LinearSolver = {2};
  g.control.formulation = 0;
  g.control.dt_init = 1;
  g.control.dt_max = 100;
  g.control.dt_mult_max = 2;
  computePropertyLayout(propertyLayout(), 2, 2, 2, 0, 0, 0, 0, 0);
}

struct Quiet {
  int console = getLogger().consoleLevel;
  Quiet() { getLogger().consoleLevel = 0; }
  ~Quiet() { getLogger().consoleLevel = console; }
};

// Runs the simulator over one stubbed FLOW_TRANSPORT model.
struct StubbedRun {
  StubbedModel<FlowTransportModel>* model = nullptr;
  std::function<void(StubbedModel<FlowTransportModel>&)> prepare;
  std::unique_ptr<Simulator> sim;  // keeps the model after the run
  int result = -1;
  void run() {
    Quiet quiet;
    sim = std::make_unique<Simulator>([this](int, int, Model*) {
      auto m = std::make_unique<StubbedModel<FlowTransportModel>>();
      model = m.get();
      if (prepare) prepare(*m);
      return m;
    });
    result = sim->run();
  }
};
}  // namespace

TEST(FlowModels, FormulationChoiceByModelFormulationAndReactions) {
  struct Case {
    int kind, code, rxn;
    const char* expected;
    bool natural;
  };
  const Case cases[] = {
      {0, 0, 0, "NaturalVariableFormulation", true},
      {0, 0, 2, "NaturalVariableRxnFormulation", true},
      {0, 0, 1, "NaturalVariableRxnFormulationT", true},
      {0, 1, 2, "NaturalVariableFormulationT", true},
      {0, 2, 0, "MolarVariableFormulation", false},
      {0, 2, 1, "MolarVariableRxnFormulationT", false},
      {0, 2, 2, "MolarVariableRxnFormulation", false},
      {0, 3, 1, "GammaVariableFormulation", false},
      {0, 5, 0, "NaturalVariableFormulationTotalVelocity", false},
      {0, 6, 0, "TotalVelocityFormulationFT", false},
      {2, 4, 0, "DeadOilFormulationFlow", false},
      {3, 4, 0, "DeadOilFormulationTransport", false},
      {2, 5, 0, "TotalVelocityFormulationFlow", false},
      {3, 5, 0, "TotalVelocityFormulationTransport", false},
  };
  for (const Case& c : cases) {
    const FormulationChoice f = chooseFormulation(c.kind, c.code, c.rxn);
    EXPECT_EQ(f.className, c.expected) << c.kind << " " << c.code << " " << c.rxn;
    EXPECT_EQ(f.naturalController, c.natural) << c.kind << " " << c.code << " " << c.rxn;
  }
  // DEAD_OIL is served only by the sequential variants.
  EXPECT_FATAL(chooseFormulation(0, 4, 0), 1, "Wrong nonlinear formulation selected! Exit...");
  EXPECT_FATAL(chooseFormulation(0, 7, 0), 1, "Wrong nonlinear formulation selected! Exit...");
  EXPECT_FATAL(chooseFormulation(2, 0, 0), 1,
               "Only DeadOil Formulation currently allowed for FLOW or TRANSPORT sequential scheme. Exit...");
}

// MODEL DEAD_OIL with the one FLOW_TRANSPORT model stops at set-up, before
// any physics is built.
TEST(FlowModels, FullyCoupledModelRefusesDeadOil) {
  tinyRun({1});
  getGlobalData().control.formulation = 4;
  FlowTransportModel m;
  EXPECT_FATAL(m.setup(0), 1, "Wrong nonlinear formulation selected! Exit...");
}

// Steps that converge at once grow by the TUNING factor; large saturation
// changes hold the step (candidate 10000 / dS = 1).
TEST(FlowModels, GrowthOfTheNextStepThroughTheModel) {
  tinyRun({15});
  StubbedRun grow;
  grow.run();
  EXPECT_EQ(grow.result, 1);
  EXPECT_DOUBLE_EQ(simulationClock().currentTime, 15.0);
  EXPECT_EQ(Statistics::instance().stepsPerformed, 4);  // 1, 2, 4, 8

  tinyRun({4});
  StubbedRun hold;
  hold.prepare = [](auto& m) { m.saturationChange = 10000; };
  hold.run();
  EXPECT_EQ(Statistics::instance().stepsPerformed, 4);  // 1, 1, 1, 1
}

TEST(FlowModels, ChangeRuleCandidates) {
  tinyRun({1});
  processCellCount() = 2;
  Quiet quiet;
  ControlInputData& c = getGlobalData().control;
  StubbedModel<FlowTransportModel> m;
  m.setup(0);
  FakeReservoir& r = m.fakeReservoir();
  r.maxSaturationChange = 10000;
  EXPECT_DOUBLE_EQ(m.timeStepMultiplier(1.0, 2.0), 1.0);  // defaults: targets 10000, omega 0
  EXPECT_DOUBLE_EQ(m.timeStepMultiplier(1.0, 3.0), 3.0);  // a multiplier above the factor is not changed
  c.omega = 1;
  c.target_change[2] = 0.2;
  r.maxSaturationChange = 0.2;
  EXPECT_DOUBLE_EQ(m.timeStepMultiplier(1.0, 2.0), 1.0);
  r.maxSaturationChange = 0.1;
  EXPECT_NEAR(m.timeStepMultiplier(1.0, 2.0), 4.0 / 3.0, 1e-12);
  // The pressure half reads only the pressure, the transport half S and x.
  c.formulation = 4;
  c.fluidModel = 2;  // DEADOIL, the pair's fluid
  StubbedModel<FlowModel> flow;
  flow.setup(0);
  flow.fakeReservoir().maxSaturationChange = 0.1;
  EXPECT_DOUBLE_EQ(flow.timeStepMultiplier(1.0, 2.0), 2.0);
  StubbedModel<TransportModel> transport;
  transport.setup(0);
  transport.fakeReservoir().maxCompositionChange = 1e6;
  EXPECT_LT(transport.timeStepMultiplier(1.0, 2.0), 1.0);
}

// The sequential pair is isothermal and the dead-oil pair takes the dead-oil
// fluid only: refused at set-up, naming MODEL.
TEST(FlowModels, SequentialPairRefusesOtherFluids) {
  tinyRun({1});
  processCellCount() = 2;
  Quiet quiet;
  ControlInputData& c = getGlobalData().control;
  c.formulation = 4;
  c.fluidModel = 1;  // BLACKOIL
  StubbedModel<FlowModel> flow;
  EXPECT_FATAL(flow.setup(0), 1, "MODEL keyword: the sequential DEAD_OIL formulation takes the DEADOIL fluid only");
  c.fluidModel = 2;
  c.thermal = true;
  StubbedModel<TransportModel> transport;
  EXPECT_FATAL(transport.setup(0), 1, "MODEL keyword: the sequential FLOW and TRANSPORT models are isothermal");
  c.thermal = false;
}

// A Newton solve that never converges is cut until the step is too small.
TEST(FlowModels, NeverConvergingNewtonEndsWithTimeStepTooSmall) {
  tinyRun({1});
  StubbedRun stuck;
  stuck.prepare = [](auto& m) {
    m.cellTerms = [](ADVector& r, std::vector<double>& s) {
      r[0].val = 1.0;
      s[0] = 1.0;
    };
  };
  EXPECT_FATAL(stuck.run(), 1, "Time step is too small");
}

TEST(FlowModels, SequentialHalvesHandOverSaturationsAndPressure) {
  tinyRun({1});
  processCellCount() = 2;
  Quiet quiet;
  getGlobalData().control.formulation = 4;
  getGlobalData().control.fluidModel = 2;  // DEADOIL, the pair's fluid
  StubbedModel<FlowModel> flow;
  StubbedModel<TransportModel> transport;
  for (FlowTransportModel* m : std::initializer_list<FlowTransportModel*>{&flow, &transport}) {
    m->setup(0);
    m->initialize(1);
  }
  const PropertyLayout& L = propertyLayout();
  auto value = [&](Model& m, int cell, int slot) -> double& {
    return m.unknownSet.blocks[0].values[static_cast<size_t>(cell * L.total + slot)].val;
  };
  value(flow, 1, L.PRES) = 5.0;
  flow.stepStartValues.save(flow.unknownSet);
  value(flow, 1, L.PRES) = 7.0;
  value(transport, 1, L.SAT) = 0.3;
  value(transport, 1, L.SAT + 1) = 0.7;
  flow.takeStateFrom(transport);
  EXPECT_EQ(value(flow, 1, L.SAT), 0.3);
  EXPECT_EQ(value(flow, 1, L.SAT + 1), 0.7);
  EXPECT_EQ(value(flow, 1, L.PRES), 7.0);  // goes on from its last pass
  value(transport, 1, L.SAT) = 0.4;
  flow.takeStateFrom(flow);  // only from the transport half
  EXPECT_EQ(value(flow, 1, L.SAT), 0.3);
  transport.stepStartValues.save(transport.unknownSet);
  value(transport, 1, L.SAT) = 0.9;
  value(flow, 1, L.PRES) = 8.0;
  transport.takeStateFrom(flow);
  EXPECT_EQ(value(transport, 1, L.PRES), 8.0);
  EXPECT_NEAR(value(transport, 1, L.SAT), 0.9, 1e-12);  // goes on from its last pass
}

// A 100 x 1 x 1 grid in AUTO mode: the window starts at trunc(30 / 1.3) = 23.
// With the front far behind it the grid is lumped beyond 23 as it stands;
// the front near it opens the full grid; a pressure change (beyond a
// thousandth of the largest) sets the front as a saturation does, and the
// window grows past it; once the lumped cells change (their boundary cell
// did) the full grid opens at once. The state of the cells outside the
// window is kept in the full-grid copy.
TEST(FlowModels, ActiveWindowLumpsOnlyWhatTheRunHasNotChanged) {
  tinyRun({1});
  GlobalData& g = getGlobalData();
  g.grid.nx = 100;
  g.grid.nb = 100;
  g.grid.volume.assign(100, 1.0);
  g.grid.porosity.assign(100, 0.2);
  g.grid.actnum.assign(100, 1);
  ControlInputData& c = g.control;
  c.activeWindow = true;
  c.aw_mode = 2;
  g.setupGrid = g.grid;
  processCellCount() = 100;
  getOutputSettings().format = 2;  // no files: a report with no file opened stops the run
  Quiet quiet;
  StubbedModel<FlowTransportModel> m;
  m.setup(0);
  m.initialize(1);
  m.startActiveWindow();
  EXPECT_EQ(c.aw_i_last, 23);
  EXPECT_EQ(c.aw_k_last, 1);
  const PropertyLayout& L = propertyLayout();
  auto at = [&](int cell, int slot) -> double& {
    return m.unknownSet.blocks[0].values[static_cast<size_t>(cell * L.total + slot)].val;
  };
  auto sat = [&](int cell) -> double& { return at(cell, L.SAT); };
  sat(5) = 0.5;
  EXPECT_FALSE(m.updateActiveWindow());  // the delay has not passed
  c.aw_delay = -1;
  m.moveActiveWindow();  // the front at 5 is far from 23: lump beyond 23
  EXPECT_EQ(c.aw_i_last, 23);
  EXPECT_EQ(c.aw_state, -1);
  EXPECT_EQ(g.grid.nb, 24);
  EXPECT_EQ(processCellCount(), 24);
  EXPECT_EQ(m.unknownSet.blocks[0].blockCount, 24u);
  EXPECT_EQ(sat(5), 0.5);  // the state before the first move survives it (it was lost without a cell map)
  sat(20) = 0.5;
  m.moveActiveWindow();  // the front at 21 is near 23: the full part
  EXPECT_EQ(g.grid.nb, 100);
  EXPECT_EQ(c.aw_state, 1);
  EXPECT_EQ(c.aw_delay, c.aw_delay_after_full);
  EXPECT_EQ(sat(20), 0.5);
  c.aw_delay = -1;
  const double p90 = at(90, L.PRES);
  at(50, L.PRES) += 1.0;
  at(90, L.PRES) += 1e-4;  // below a thousandth of the largest change: lumped
  m.moveActiveWindow();    // grows from 51, past the pressure front
  EXPECT_EQ(c.aw_i_last, 66);
  EXPECT_EQ(g.grid.nb, 67);
  EXPECT_EQ(c.aw_state, -1);
  sat(66) = 0.4;  // the boundary cell: the cells it lumps have changed
  c.aw_delay = 10.0;
  m.moveActiveWindow();  // the full grid at once, whatever the delay
  EXPECT_EQ(g.grid.nb, 100);
  EXPECT_EQ(c.aw_state, 1);
  EXPECT_EQ(c.aw_i_last, 66);  // the next growth starts from the front the full grid shows
  // Cells 66 to 99 were lumped into cell 66 and share its state: the water
  // that reached it stays in the reservoir.
  EXPECT_EQ(sat(90), 0.4);
  EXPECT_EQ(sat(99), sat(90));
  EXPECT_NEAR(at(90, L.PRES), p90, 1e-4);
}

// Cells of two rows whose status numbers one unknown (the pressure): the
// compressed-row system pairs the two pressure unknowns with rows 0 and 2,
// and each cell reads its correction at its first row. One Newton update
// reaches p = (100, 200) and the step converges.
TEST(FlowModels, NewtonStepThroughTheCompressedRowSystem) {
  tinyRun({1});
  StubbedRun run;
  run.prepare = [](StubbedModel<FlowTransportModel>& m) {
    const int E = 2;
    m.initialStatus = 3;  // the pressure-only status
    m.cellTerms = [&m](ADVector& r, std::vector<double>& s) {
      const PropertyLayout& L = propertyLayout();
      for (int i = 0; i < 2; ++i) {
        const ADScalar& p = m.unknownSet.blocks[0].values[static_cast<size_t>(i * L.total + L.PRES)];
        r[static_cast<size_t>(i * E)] = p.expr() - 100.0 * (i + 1);
        s[static_cast<size_t>(i * E)] = 1.0;
        r[static_cast<size_t>(i * E + 1)] = 0.0;
        s[static_cast<size_t>(i * E + 1)] = 0.0;
      }
    };
    m.newtonUpdate = [&m](const double* dx) {
      const PropertyLayout& L = propertyLayout();
      for (int i = 0; i < 2; ++i)
        m.unknownSet.blocks[0].values[static_cast<size_t>(i * L.total + L.PRES)].val -= dx[i * E];
    };
  };
  run.run();
  EXPECT_EQ(run.result, 1);
  const PropertyLayout& L = propertyLayout();
  const ADVector& rows = run.model->unknownSet.blocks[0].values;
  EXPECT_NEAR(rows[static_cast<size_t>(L.PRES)].val, 100.0, 1e-9);
  EXPECT_NEAR(rows[static_cast<size_t>(L.total + L.PRES)].val, 200.0, 1e-9);
  EXPECT_EQ(Statistics::instance().totalNewtonIterations, 1);
}

// A run with HDF5 results, then a run restarted from its last record: the
// restarted model starts from the stored pressures and statuses.
TEST(FlowModels, RestartStartsFromTheStoredState) {
  const std::string dir = testsupport::makeTempDir("flowrestart");
  auto prepare = [](StubbedModel<FlowTransportModel>& m) {
    m.initialStatus = 3;
    m.cellTerms = [&m](ADVector&, std::vector<double>&) {
      const PropertyLayout& L = propertyLayout();
      for (int i = 0; i < 2; ++i)
        m.unknownSet.blocks[0].values[static_cast<size_t>(i * L.total + L.PRES)].val =
            100.0 * (i + 1) + simulationClock().currentTime;
    };
  };
  tinyRun({10, 10});
  getGlobalData().control.outputFormat = 1;
  getLogger().outputPrefix = dir + "/first";
  StubbedRun first;
  first.prepare = prepare;
  first.run();
  ASSERT_EQ(first.result, 1);
  const int steps = Statistics::instance().stepsPerformed;
  const PropertyLayout& L = propertyLayout();
  const double p1 = first.model->unknownSet.blocks[0].values[static_cast<size_t>(L.total + L.PRES)].val;
  EXPECT_GT(p1, 200.0);

  tinyRun({10, 10});
  ControlInputData& c = getGlobalData().control;
  c.outputFormat = 1;
  c.restartMode = 2;
  c.restartFile = dir + "/first.vars.h5";
  c.restartTime = 20;
  getLogger().outputPrefix = dir + "/second";
  StubbedRun second;
  second.prepare = prepare;
  second.run();
  EXPECT_EQ(second.result, 1);
  // The record's count of steps goes on; no step was taken.
  EXPECT_EQ(Statistics::instance().stepsPerformed, steps);
  EXPECT_DOUBLE_EQ(simulationClock().currentTime, 20.0);
  const UnknownBlock& b = second.model->unknownSet.blocks[0];
  EXPECT_EQ(b.values[static_cast<size_t>(L.total + L.PRES)].val, p1);
  EXPECT_EQ(b.status[1], 3);
  getLogger().outputPrefix.clear();
}
