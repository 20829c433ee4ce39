#include <gtest/gtest.h>

#include "fakes.h"
#include "simulation/FlowTransportModel.h"
#include "simulation/GeomechanicsModel.h"
#include "support/test_support.h"

namespace {
struct FakeRun {
  std::vector<FakeModel*> made;
  std::unique_ptr<Simulator> sim;
  int result = -1;
  // Scripts are given before the run through this hook.
  void start(const std::function<void(FakeModel&)>& script = {}) {
    sim = std::make_unique<Simulator>([this, script](int t, int i, Model* f) {
      auto m = FakeFactory{&made}(t, i, f);
      if (script) script(*made.back());
      return m;
    });
    result = sim->run();
  }
};

ControlInputData& control() { return getGlobalData().control; }
}  // namespace

TEST(Simulator, GrowthClippingAtReportTimesAndTheNextSection) {
  resetRun({{10, 10}, {5}});
  control().dt_init = 1;
  control().dt_max = 30;
  control().dt_mult_max = 2;
  control().outputFormat = 0;
  FakeRun r;
  r.start();
  ASSERT_EQ(r.made.size(), 1u);  // no SEQ: one model
  const std::vector<double> expected = {1, 2, 4, 3, 8, 2, 5};
  EXPECT_EQ(r.made[0]->accepted, expected);
  EXPECT_EQ(r.result, 1);
  EXPECT_DOUBLE_EQ(simulationClock().currentTime, 25.0);
  // The initial record, then one per report time (10, 20, 25).
  EXPECT_EQ(r.made[0]->reports, (std::vector<int>{0, 4, 6, 7}));
  EXPECT_EQ(r.made[0]->stepOutputs, 8);  // the initial state and every step
  EXPECT_EQ(r.made[0]->sectionsApplied, 1);
}

TEST(Simulator, EveryStepReportsWithOutputFrequencyOne) {
  resetRun({{4}});
  control().dt_init = 1;
  control().outputFormat = 0;
  control().outputFrequency = 1;
  FakeRun r;
  r.start();
  EXPECT_EQ(r.made[0]->reports, (std::vector<int>{0, 1, 2, 3}));
}

TEST(Simulator, FailedStepIsCutAndRetried) {
  resetRun({{3}});
  control().dt_init = 1;
  control().dt_max = 1;
  FakeRun r;
  r.start([](FakeModel& m) { m.outcomes = {true, false}; });
  // The failed attempt of 1 is retried with 0.5 (growth factor 2); then the
  // step grows back to the first step of TUNING, which is also the minimum.
  EXPECT_EQ(r.made[0]->attempted, (std::vector<double>{1, 1, 0.5, 1, 0.5}));
  EXPECT_EQ(Statistics::instance().stepsWasted, 1);
  EXPECT_EQ(Statistics::instance().stepsPerformed, 4);
}

TEST(Simulator, CutBelowTheSmallestStepEndsTheRun) {
  resetRun({{3}});
  control().dt_init = 1e-9;
  control().dt_mult_max = 10;
  for (bool& given : getGlobalData().fluid.densityGiven) given = true;  // nothing in the input to suspect
  FakeRun r;
  EXPECT_FATAL(r.start([](FakeModel& m) { m.outcomes = std::deque<bool>(10, false); }), 1,
               "Not converged! Cut time step = [^\n]*\n(.|\n)*Time step is too small[^\n]*\n"
               "The run stops at day 0, where its last step that converged ended\\.\n$");
}

TEST(Simulator, MinimumStepRuleStopsWithoutFinalReports) {
  resetRun({{3}});
  control().dt_init = 0.004;
  control().dt_min_tolerable = 0.01;
  control().maxMinStepHits = 2;
  FakeRun r;
  r.start([](FakeModel& m) { m.outcomes = std::deque<bool>(10, false); });
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(control().minStepHits, 2);
  EXPECT_EQ(r.made[0]->attempted.size(), 2u);
  // The run's clocks are stopped, so the total is not negative.
  EXPECT_GE(r.sim->totalTicks, 0);
}

TEST(Simulator, ZeroLengthSectionIsSkipped) {
  resetRun({{2}, {}, {1}});
  control().dt_init = 1;
  FakeRun r;
  r.start();
  EXPECT_EQ(r.made[0]->accepted, (std::vector<double>{1, 1, 1}));
  EXPECT_EQ(getGlobalData().currentSectionIndex, 2);
}

TEST(Simulator, SequentialPassesUntilEveryChangeIsBelowItsTolerance) {
  resetRun({{1}});
  control().dt_init = 1;
  control().seqTolerances = {0.001};
  getGlobalData().modelTypes = {2, 3};
  FakeRun r;
  r.start([](FakeModel& m) { m.changes = {0.001, 0.0009}; });
  // The first pass does not converge (0.001 is not below 0.001).
  EXPECT_EQ(r.made[0]->attempted.size(), 2u);
  EXPECT_EQ(r.made[1]->attempted.size(), 2u);
  EXPECT_EQ(control().seqTolerances, (std::vector<double>{0.001, 0.001}));
  EXPECT_EQ(r.result, 1);
}

TEST(Simulator, SequentialPassLimitFailsTheStep) {
  resetRun({{1}});
  control().dt_init = 1;
  control().maxSeqIterations = 2;
  getGlobalData().modelTypes = {2, 3};
  FakeRun r;
  // Changes of 1 for four solves (two passes), then converged passes.
  r.start([](FakeModel& m) { m.changes = {1, 1}; });
  EXPECT_EQ(Statistics::instance().stepsWasted, 1);
  EXPECT_EQ(r.made[0]->accepted, (std::vector<double>{1, 1, 0.5, 0.5}));
}

TEST(Simulator, FirstModelFailingEndsThePassBeforeTheOthers) {
  resetRun({{1}});
  control().dt_init = 1;
  getGlobalData().modelTypes = {2, 3};
  FakeRun r;
  int n = 0;
  r.start([&n](FakeModel& m) {
    if (n++ == 0) m.outcomes = {false};
  });
  EXPECT_EQ(r.made[0]->attempted, (std::vector<double>{1, 0.5, 0.5}));
  EXPECT_EQ(r.made[1]->attempted, (std::vector<double>{0.5, 0.5}));
}

// The program makes a model of every type of the model list.
TEST(Simulator, ProgramFactoryMakesTheModels) {
  resetRun({{1}});
  EXPECT_NE(dynamic_cast<FlowTransportModel*>(createModelOfType(0, 0, nullptr).get()), nullptr);
  EXPECT_NE(dynamic_cast<GeomechanicsModel*>(createModelOfType(1, 0, nullptr).get()), nullptr);
  EXPECT_FATAL(createModelOfType(7, 0, nullptr), 1, "Other types are not support yet");
}
