// Growth of the time step after a cut: the step that converged after the cut
// sets targets toward the failed step's changes (halfway after an easy retry,
// none of the way after a hard one), so the run does not go straight back to
// the size that failed (a cut every other step).
#include <gtest/gtest.h>

#include <algorithm>

#include "simulation/StepGrowth.h"

namespace {
constexpr double kHuge = 1e299;
// Pressure, temperature, saturation and composition changes of a step.
struct Changes {
  double d[4];
};
}  // namespace

TEST(StepGrowthAfterCuts, GrowsBackHalfwayToTheFailedSize) {
  StepGrowthAfterCuts s;
  const Changes retried{{4.0, 0.0, 0.1, 0.03}};
  // No cut yet: no limit.
  EXPECT_GT(s.limit(5.0, retried.d, 0, 3, 1, 0.0, 2.0, 7, 12), kHuge);
  // A step of 10 failed, its retry at 5 converged easily: targets 1.5 x its
  // changes, the temperature (at rest) none.
  s.stepFailed(10.0);
  EXPECT_DOUBLE_EQ(s.limit(5.0, retried.d, 0, 3, 1, 0.0, 2.0, 4, 12), 1.5);
  EXPECT_DOUBLE_EQ(s.target[0], 6.0);
  EXPECT_DOUBLE_EQ(s.target[1], 0.0);
  EXPECT_DOUBLE_EQ(s.target[2], 0.15);
  // A step that needed most of the iteration limit does not grow.
  const Changes small{{1.0, 0.0, 0.05, 0.01}};
  EXPECT_DOUBLE_EQ(s.limit(7.5, small.d, 0, 3, 1, 0.0, 2.0, 9, 12), 1.0);
  // The next step made the changes the targets allow with two thirds of the
  // limit: it holds its size (and leaves the targets).
  const Changes atTarget{{3.0, 0.0, 0.15, 0.03}};
  EXPECT_DOUBLE_EQ(s.limit(7.5, atTarget.d, 0, 3, 1, 0.0, 2.0, 8, 12), 1.0);
  // The saturation half of a sequential run looks at its quantities only.
  EXPECT_DOUBLE_EQ(s.limit(7.5, atTarget.d, 0, 0, 1, 0.0, 2.0, 8, 12), 2.0);
  // With the rule's weight 1: 2 x 0.15 / (0.15 + 0.075).
  const Changes half{{3.0, 0.0, 0.075, 0.03}};
  EXPECT_DOUBLE_EQ(s.limit(7.5, half.d, 2, 2, 1, 1.0, 2.0, 8, 12), 2.0 * 0.15 / 0.225);
  // Changes far beyond the targets hold a step that Newton followed, and
  // shrink one that needed most of the limit, no more than a cut would.
  const Changes jump{{3.0, 0.0, 0.9, 0.03}};
  EXPECT_DOUBLE_EQ(s.limit(7.5, jump.d, 0, 3, 1, 0.0, 2.0, 8, 12), 1.0);
  EXPECT_DOUBLE_EQ(s.limit(7.5, jump.d, 0, 3, 1, 0.0, 2.0, 9, 12), 0.5);
}

// The refined black-oil deck: every step needs about half the iteration
// limit, the retry after the cut too, and the largest saturation change is
// the same at every size (the front crosses a cell whatever the step). The
// step must grow back toward the failed size, not stay at the retried one.
TEST(StepGrowthAfterCuts, StepsThatNeedHalfTheLimitGrowBack) {
  StepGrowthAfterCuts s;
  const Changes d{{10.0, 0.0, 0.3, 0.05}};
  s.stepFailed(20.0);
  double dt = 10.0, m = s.limit(dt, d.d, 0, 3, 1, 0.0, 2.0, 6, 12);
  EXPECT_DOUBLE_EQ(m, 1.0);  // a retry at half the limit holds its size
  double expected = 1.0;
  for (int k = 0; k < 3; ++k) {
    dt *= m;
    m = s.limit(dt, d.d, 0, 3, 1, 0.0, 2.0, 6, 12);
    expected *= 1.25;
    EXPECT_DOUBLE_EQ(m, expected);
  }
  EXPECT_GT(dt * m, 20.0);
}

// Growing halfway back after a retry that needed half the iteration limit
// failed again on the refined black-oil deck (two cuts for one event): a hard
// retry holds its size, and the factor falls linearly in between. A failure
// with another cause (a well switching) must not hold the step down for good:
// every later step loosens the targets, by the halfway factor after an easy
// one, by less the more iterations it needed, not after a hard one, which
// holds its size whatever the targets.
TEST(StepGrowthAfterCuts, IterationsSetHowFarTheStepGrowsBack) {
  const struct {
    int n;
    double retry, loosening, later;
  } cases[] = {{1, 1.5, 1.5, 2.25},   {4, 1.5, 1.5, 2.25},     {5, 1.25, 1.375, 2.0625}, {6, 1.0, 1.25, 1.875},
               {7, 1.0, 1.125, 1.6875}, {8, 1.0, 1.0, 1.5}, {11, 1.0, 1.0, 1.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_NEAR(StepGrowthAfterCuts::retryFactor(2.0, c.n, 12), c.retry, 1e-12);
    EXPECT_NEAR(StepGrowthAfterCuts::loosening(2.0, c.n, 12), c.loosening, 1e-12);
    const Changes d{{2.0, 0.0, 0.1, 0.0}};
    StepGrowthAfterCuts s;
    s.stepFailed(2.0);
    EXPECT_NEAR(s.limit(1.0, d.d, 0, 3, 1, 0.0, 2.0, c.n, 12), c.retry, 1e-12);
    StepGrowthAfterCuts t;  // an easy retry, then a step of n iterations
    t.stepFailed(2.0);
    EXPECT_DOUBLE_EQ(t.limit(1.0, d.d, 0, 3, 1, 0.0, 2.0, 4, 12), 1.5);
    EXPECT_NEAR(t.limit(1.5, d.d, 0, 3, 1, 0.0, 2.0, c.n, 12), c.later, 1e-12);
    EXPECT_NEAR(t.target[2], 0.15 * c.loosening, 1e-12);
  }
}

// The refined black-oil deck: a step that converged only at the iteration
// limit was doubled, and the doubled step and its halved retry both failed;
// held at its size, the next step failed too. Such a step is followed by one
// of the size a cut gives and its changes become the targets, before or
// after a cut. Before any cut a step that needed more than three quarters of
// the limit holds its size (doubled, such a step failed on the refined
// decks), and one that needed three quarters still grows.
TEST(StepGrowthAfterCuts, AStepThatNeededTheWholeLimitIsFollowedByAHalfStep) {
  const Changes d{{20.0, 0.0, 0.4, 0.05}};
  StepGrowthAfterCuts s;
  EXPECT_GT(s.limit(10.0, d.d, 0, 3, 1, 0.0, 2.0, 9, 12), kHuge);
  EXPECT_DOUBLE_EQ(s.limit(10.0, d.d, 0, 3, 1, 0.0, 2.0, 10, 12), 1.0);
  EXPECT_DOUBLE_EQ(s.limit(10.0, d.d, 0, 3, 1, 0.0, 2.0, 11, 12), 1.0);
  EXPECT_FALSE(s.anyTarget(0, 3, 1));  // holding learns nothing
  EXPECT_DOUBLE_EQ(s.limit(10.0, d.d, 0, 3, 1, 0.0, 2.0, 12, 12), 0.5);
  EXPECT_DOUBLE_EQ(s.target[0], 20.0);
  EXPECT_DOUBLE_EQ(s.target[1], 0.0);  // at rest: nothing learned
  EXPECT_DOUBLE_EQ(s.target[2], 0.4);
  // The half step: a hard one whose changes did not halve holds its size, ...
  const Changes most{{16.0, 0.0, 0.4, 0.04}};
  EXPECT_DOUBLE_EQ(s.limit(5.0, most.d, 0, 3, 1, 0.0, 2.0, 11, 12), 1.0);
  // ... an easy one grows as far as the loosened targets allow.
  EXPECT_DOUBLE_EQ(s.limit(5.0, most.d, 0, 3, 1, 0.0, 2.0, 4, 12), 1.5);
  // A hard step with changes beyond the loosened targets shrinks.
  const Changes larger{{37.5, 0.0, 0.6, 0.05}};
  EXPECT_DOUBLE_EQ(s.limit(7.5, larger.d, 0, 3, 1, 0.0, 2.0, 9, 12), 0.8);
  // A retry after a cut that needed the whole limit is no different.
  StepGrowthAfterCuts r;
  r.stepFailed(20.0);
  EXPECT_DOUBLE_EQ(r.limit(10.0, d.d, 0, 3, 1, 0.0, 2.0, 12, 12), 0.5);
  EXPECT_DOUBLE_EQ(r.target[2], 0.4);

  // Changes too small to learn from still shrink a step at the limit; with a
  // limit of one or two iterations every step reaches it, and steps grow.
  const Changes still{{0.1, 0.0, 0.001, 0.001}};
  const struct {
    int n, maxNewton;
    bool shrinks;
  } cases[] = {{12, 12, true}, {3, 3, true}, {2, 2, false}, {1, 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maxNewton);
    StepGrowthAfterCuts t;
    const double m = t.limit(10.0, still.d, 0, 3, 1, 0.0, 2.0, c.n, c.maxNewton);
    if (c.shrinks)
      EXPECT_DOUBLE_EQ(m, 0.5);
    else
      EXPECT_GT(m, kHuge);
    EXPECT_FALSE(t.anyTarget(0, 3, 1));
  }
}
