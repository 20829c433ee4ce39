#include <gtest/gtest.h>

#include <sstream>

#include "core/Logger.h"
#include "fakes.h"

namespace {
// Never converges; counts a stationary iteration on every update.
struct StuckProblem : FakeProblem {
  using FakeProblem::FakeProblem;
  bool checkConvergence(double) override { return false; }
  bool solveAndUpdate(double) override {
    ++stationaryCount;
    ++updates;
    return true;
  }
  int updates = 0;
};
}  // namespace

TEST(SubProblem, NewtonLoopExits) {
  resetRun({{1}});
  FakeModel m;
  m.setup(0);
  // Iteration limit: false with the limit as the count.
  getGlobalData().control.maxStationaryIterations = 100;
  StuckProblem limit(&m, 0);
  EXPECT_FALSE(limit.newtonSolve(1.0));
  EXPECT_EQ(limit.updates, 12);
  EXPECT_EQ(Statistics::instance().newtonIterations, 12);
  // Stationary limit 3: stops when the fourth stationary iteration is counted.
  getGlobalData().control.maxStationaryIterations = 3;
  StuckProblem stuck(&m, 0);
  getLogger().consoleLevel = 2;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(stuck.newtonSolve(1.0));
  getLogger().consoleLevel = 1;
  EXPECT_NE(testing::internal::GetCapturedStdout().find("WARNING: Maximum number of stationary iterations exceeded!"),
            std::string::npos);
  EXPECT_EQ(stuck.updates, 4);
  // Converged at the first check: no update, no iterations, step accepted.
  EXPECT_TRUE(m.subProblem->newtonSolve(2.0));
  EXPECT_EQ(Statistics::instance().newtonIterations, 0);
  EXPECT_EQ(m.accepted, (std::vector<double>{2.0}));
}

TEST(SubProblem, JacobianRowsSkipConstantsAndShareOneWidth) {
  ADVector v(3, ADScalar(0.0));
  v[0].val = 1.5;
  seedUnknown(v[0], 5);
  v[2].val = -2;
  seedUnknown(v[2], 1);
  std::ostringstream os;
  writeJacobianRows(os, v);
  const std::string out = os.str();
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);
  // Width 6: every row has six numbers.
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    const std::string row = line.substr(line.find("]   [") + 5);
    std::istringstream nums(row);
    int count = 0;
    double x;
    while (nums >> x) ++count;
    EXPECT_EQ(count, 6) << line;
  }
}
