// The flow Newton solver against stand-ins of the reservoir, the wells and
// the linear system: the facility Newton, the convergence decision, damping
// and the step start of the three problem classes.
#include <gtest/gtest.h>

#include "LinearSolvers/LinearSystem.h"
#include "fakes.h"
#include "flow_fixture.h"
#include "simulation/AimController.h"
#include "simulation/FlowTransportProblem.h"
#include "model/StateSnapshot.h"

namespace {
// Stands in for the linear solver. No call solves anything: each answers with a status and leaves
// a zero right-hand side of the residual's length, so tests choose the outcome through the two
// block statuses alone.
struct ScriptedSystem : LinearSystem {
  // A block system: only those solve the facility block on its own.
  ScriptedSystem() : LinearSystem(1, 0, 0, 0) {}
  void setup(ReservoirRows*, FacilityRows*, MechanicsRows*, ImplicitLevels*, UnknownSet&) override {}
  int assembleBlock(int, const ADVector& r) override {
    rhs.assign(r.size(), 0.0);
    return blockAssembly;
  }
  int assemble(int, const ADVector& r, const double*) override {
    rhs.assign(r.size(), 0.0);
    return 1;
  }
  int solveBlock(int, int* iterations) override {
    *iterations = 1;
    return blockSolve;
  }
  int solve(int* iterations) override {
    *iterations = 1;
    return 1;
  }
  // A status of 1 means success. With blockAssembly at 0 the facility Newton reports a set-up
  // error instead of iterating.
  int blockAssembly = 1, blockSolve = 1;
};

// Two cells of three rows and one well of two rows after them.
template <class Problem>
struct Rig {
  FakeModel model;
  UnknownSet set = FlowLayoutFixture::cells(2, 2);
  StateSnapshot start;
  std::vector<std::vector<int>> statuses{{0, 0}, {}};
  FakeFormulation formulation;
  FakeReservoir reservoir;
  FakeFacilities facilities;
  FakeWell well;
  std::unique_ptr<AimController> aim;
  // Declared after what it points to: members are destroyed in reverse order, so the problem goes
  // before the controller, the snapshot and the fakes.
  std::unique_ptr<Problem> problem;
  // Not owned. The problem's linearSystem holds the object, so this pointer is good only as long
  // as the problem keeps that system.
  ScriptedSystem* system = nullptr;
  Rig() {
    resetRun({{1}});
    processCellCount() = 2;
    const PropertyLayout& L = propertyLayout();
    for (size_t i = 0; i < 2; ++i) {
      FlowLayoutFixture::slot(set, i, L.PV) = ADScalar(100.0);
      FlowLayoutFixture::slot(set, i, L.DENSITY_TOT) = ADScalar(10.0);
    }
    set.addBlockKind(StatusTable{0, 1, 3, {-1, -1, -1}, {0}});
    set.addRange(0, 0, 2);
    set.finalizeLayout(statuses);
    start.allocate(set);
    reservoir.blockCount = 2;
    reservoir.valuesPerBlock = 3;
    facilities.reservoir = &reservoir;
    facilities.rows = 2;
    // The well's rows follow the cells': 2 cells x 3 rows take 0 to 5, leaving 6 and 7 for the
    // well.
    well.firstEquation = 6;
    well.equationCount = 2;
    facilities.wells = {&well};
    aim = std::make_unique<AimController>(&set, &start, &formulation);
    aim->setup(2);
    problem = std::make_unique<Problem>(&model, 0, &statuses, &set, &start, &formulation, &reservoir, &facilities,
                                        nullptr, nullptr, aim.get());
    auto sys = std::make_unique<ScriptedSystem>();
    // Taken before the move, which empties sys.
    system = sys.get();
    problem->linearSystem = std::move(sys);
    problem->setupSystem();
    // Unit scales leave a residual of 1.0 at 1.0 after scaling, so the tests can write residuals
    // directly.
    for (double& s : problem->scale) s = 1.0;
  }
  // The well's first row keeps failing its limit.
  void wellOff() { problem->residual[6].val = 1.0; }
};

using FlowProblemTest = FlowLayoutFixture;
}  // namespace

TEST_F(FlowProblemTest, FacilityNewtonRunsOnlyBelowTheThresholdAndCountsItsLimit) {
  Rig<FlowTransportProblem> r;
  ControlInputData& c = getGlobalData().control;
  // The measure compared with the threshold. At 0.0 it lies below 0.1, so the facility Newton may
  // run, but not below a threshold of 0.0, because the comparison is strict.
  Statistics::instance().residualTR = 0.0;
  FlowTransportProblem& p = *r.problem;
  p.facilitySolverThreshold = 0.1;
  // One call of facilitySolver. The expected result is 1 both when the solver converges and when
  // it does not run, so the assembly count and the log marker tell these apart.
  struct Case {
    int limit;
    bool failing;
    double threshold;
    int expected;
    int assemblies;
    const char* marker;
  };
  const Case cases[] = {
      {0, true, 0.1, 1, 0, nullptr},      // off
      {2, false, 0.1, 1, 1, nullptr},     // converged at the first test: no marker
      {2, true, 0.0, 1, 0, nullptr},      // threshold equal to the measure: not run
      {2, true, 0.1, -1, 2, "[F: 2] "},   // limit reached
      {-1, true, 0.1, -1, 0, nullptr},    // a negative limit gives -1 at every call
  };
  for (const Case& k : cases) {
    c.maxFacilitySolverIterations = k.limit;
    p.facilitySolverThreshold = k.threshold;
    // The fake's counter accumulates over calls, so it starts again for each case.
    r.facilities.assemblies = 0;
    p.residual[6].val = k.failing ? 1.0 : 0.0;
    int result = 0;
    const std::string log = captured([&] { result = p.facilitySolver(1.0); });
    EXPECT_EQ(result, k.expected) << k.limit;
    EXPECT_EQ(r.facilities.assemblies, k.assemblies) << k.limit;
    EXPECT_EQ(log.find("[F: ") != std::string::npos, k.marker != nullptr) << log;
    if (k.marker) {
      EXPECT_NE(log.find(k.marker), std::string::npos) << log;
    }
  }
}

TEST_F(FlowProblemTest, FacilityErrorsTightenTheThresholdAndFiveLimitsSwitchDampingOn) {
  Rig<FlowTransportProblem> r;
  ControlInputData& c = getGlobalData().control;
  FlowTransportProblem& p = *r.problem;
  Statistics::instance().residualTR = 0.0;
  c.maxFacilitySolverIterations = 3;
  p.facilitySolverThreshold = 0.1;
  // A failed set-up divides the threshold by ten: 0.1 becomes 0.01 after the first check and 0.001
  // after the second.
  r.system->blockAssembly = 0;
  std::string log = captured([&] {
    r.wellOff();
    p.checkConvergence(1.0);
  });
  EXPECT_NE(log.find("Error in Facility solver setup!"), std::string::npos) << log;
  EXPECT_DOUBLE_EQ(p.facilitySolverThreshold, 0.01);
  r.wellOff();
  captured([&] { p.checkConvergence(1.0); });
  EXPECT_DOUBLE_EQ(p.facilitySolverThreshold, 0.001);

  r.system->blockAssembly = 1;
  p.facilitySolverThreshold = 0.1;
  log = captured([&] {
    // Each pass uses up the limit of 3 iterations and counts as one failure; the fifth switches
    // damping on and sets the count back to 0. Had the two set-up errors above counted too, the
    // third pass would have done so and left a count of 2.
    for (int i = 0; i < 5; ++i) {
      r.wellOff();
      p.checkConvergence(1.0);
    }
  });
  // Equal first and last positions mean at most one marker. They are also equal when there is
  // none, which the next check excludes.
  EXPECT_EQ(log.find("[C]"), log.rfind("[C]"));
  EXPECT_NE(log.find("[C]"), std::string::npos) << log;
  EXPECT_TRUE(r.formulation.dampingOn);
  EXPECT_EQ(p.facilityFailureCount, 0);
}

TEST_F(FlowProblemTest, ConvergenceNeedsResidualsChangesAndWells) {
  Rig<FlowTransportProblem> r;
  FlowTransportProblem& p = *r.problem;
  // Switches the facility Newton off, so the decision rests on the residuals, the changes and the
  // wells' own answer.
  getGlobalData().control.maxFacilitySolverIterations = 0;
  EXPECT_TRUE(p.checkConvergence(1.0));
  // The explicit update belongs to an accepted step: the count is 1 here and still 1 after the two
  // refusals below.
  EXPECT_EQ(r.reservoir.explicitUpdates, 1);
  // Residuals converged but a pressure change beyond its limit.
  const PropertyLayout& L = propertyLayout();
  std::vector<ADScalar> before(static_cast<size_t>(L.total), ADScalar(0.0)), after = before;
  before[L.PRES].val = 100;
  after[L.PRES].val = 150;
  r.reservoir.changeTracker.setLimits(0.1, 1, 1);
  // The change from 100 to 150 exceeds the limit of 0.1 whether taken as 50 or as the fraction
  // 0.5.
  r.reservoir.changeTracker.trackCell(after.data(), before.data(), 1);
  bool ok = true;
  std::string log = captured([&] { ok = p.checkConvergence(1.0); });
  EXPECT_FALSE(ok);
  EXPECT_NE(log.find("Change in p = "), std::string::npos) << log;
  // Clears the pressure change, so that the wells alone cause the next refusal.
  r.reservoir.changeTracker.reset();
  r.facilities.converged = false;
  EXPECT_FALSE(p.checkConvergence(1.0));
  EXPECT_EQ(r.reservoir.explicitUpdates, 1);
}

TEST_F(FlowProblemTest, DampingShrinksTheFactorToNoLessThanSixTenths) {
  Rig<FlowTransportProblem> r;
  FlowTransportProblem& p = *r.problem;
  Statistics::instance().residualTR = 0.0;
  r.formulation.dampingOn = true;
  ASSERT_TRUE(p.solveAndUpdate(1.0));
  EXPECT_DOUBLE_EQ(r.formulation.stepFactor, 0.95);
  ASSERT_TRUE(p.solveAndUpdate(1.0));
  EXPECT_DOUBLE_EQ(r.formulation.stepFactor, 0.9025);
  // Each solve multiplies the factor by 0.95. Twenty more would bring 0.9025 to about 0.32, so the
  // floor of 0.6 must hold it.
  for (int i = 0; i < 20; ++i) p.solveAndUpdate(1.0);
  EXPECT_DOUBLE_EQ(r.formulation.stepFactor, 0.6);
  // A facility update error does not fail the step; a reservoir failure does.
  r.facilities.updateResult = -1;
  EXPECT_TRUE(p.solveAndUpdate(1.0));
  r.reservoir.updateResult = -1;
  EXPECT_FALSE(p.solveAndUpdate(1.0));
  Statistics::instance().residualTR = std::numeric_limits<double>::quiet_NaN();
  const std::string log = captured([&] { EXPECT_FALSE(p.solveAndUpdate(1.0)); });
  // The reservoir still returns -1 here, so it is this message that shows the norm was the cause.
  EXPECT_NE(log.find("Infinite (abnormal) residual norm!"), std::string::npos);
  // Statistics is shared by the whole process; a NaN left in it would reach later tests.
  Statistics::instance().residualTR = 0.0;
}

// After a converged step only the fully coupled problem saves the step start;
// after a failed one all three restore it. The transport half keeps its
// count of facility failures across steps.
TEST_F(FlowProblemTest, StepStartOfTheThreeProblems) {
  const PropertyLayout& L = propertyLayout();
  // Generic because the three rigs are different types. The pressures 10 (saved), 20 (end of the
  // converged step) and 30 (failed attempt) differ, so a value shows which state it came from.
  auto run = [&](auto& r) {
    auto& p = *r.problem;
    FlowLayoutFixture::slot(r.set, 0, L.PRES).val = 10.0;
    r.start.save(r.set);
    FlowLayoutFixture::slot(r.set, 0, L.PRES).val = 20.0;
    p.facilityFailureCount = 3;
    r.formulation.dampingOn = true;
    r.formulation.stepFactor = 0.7;
    p.converged = true;
    p.beginStep();
    // Read between the two starts: 20 if the converged step was saved, 10 if the old snapshot was
    // kept.
    const double saved = r.start.buffers[0].values[L.PRES];
    EXPECT_FALSE(r.formulation.dampingOn);
    EXPECT_EQ(r.formulation.stepFactor, 1.0);
    FlowLayoutFixture::slot(r.set, 0, L.PRES).val = 30.0;
    p.converged = false;
    // Counted from here, so only the restore after the failed step is measured.
    const int restores = r.facilities.restores;
    p.beginStep();
    EXPECT_EQ(r.facilities.restores, restores + 1);
    return std::make_pair(saved, p.facilityFailureCount);
  };
  Rig<FlowTransportProblem> full;
  Rig<FlowProblem> flow;
  Rig<TransportProblem> transport;
  EXPECT_EQ(run(full), std::make_pair(20.0, 0));
  // The failed step's 30 is gone: the full problem returns to the 20 it saved, the two halves to
  // the earlier 10.
  EXPECT_EQ(FlowLayoutFixture::slot(full.set, 0, L.PRES).val, 20.0);
  EXPECT_EQ(run(flow), std::make_pair(10.0, 0));
  EXPECT_EQ(FlowLayoutFixture::slot(flow.set, 0, L.PRES).val, 10.0);
  EXPECT_EQ(run(transport), std::make_pair(10.0, 3));
}
