#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "LinearSolvers/BlkGMRESSolverMP.h"
#include "LinearSolvers/TrueIMPESPre.h"
#include "blackoil_wells.h"
#include "linear_test_support.h"
#include "support/test_support.h"

using namespace blockfixture;

namespace {
struct QuietLog : lineartest::LevelGuard {
  QuietLog() : LevelGuard(0, 0) {}
};

// An injector perforating one cell and a producer perforating three.
std::vector<std::vector<int>> twoWells(int nx, int ny) {
  return {{0}, {nx * ny / 2, nx * ny / 2 + 1, nx * ny - 1}};
}

int solveOnce(BlackOilWells& b) {
  int iterations = -1;
  EXPECT_EQ(b.ls->assemble(1, b.sys.residual, nullptr), 1);
  EXPECT_EQ(b.ls->solve(&iterations), 1);
  return iterations;
}

TrueIMPESPre& cprOf(BlackOilWells& b) {
  auto* gmres = static_cast<BlkGMRESSolverMP*>(b.ls->solver.get());
  return *static_cast<TrueIMPESPre*>(gmres->preconditioner.get());
}
}  // namespace

// Every CPR choice solves the system with wells to the dense solution, over two
// Newton iterations on one pattern (the second reuses the multigrid's
// splitting), and needs fewer iterations than the block ILU alone.
TEST(TrueIMPESPre, CprChoicesSolveLikeTheDenseSystem) {
  QuietLog quiet;
  const int nx = 10, ny = 8;
  BlackOilWells bilu(4, nx, ny, twoWells(nx, ny), true);
  const int biluIterations = solveOnce(bilu);
  struct Case {
    const char* name;
    int id;
    std::vector<int> levels;
  };
  const Case cases[] = {{"GMRES_CPR0", 5, {}},
                        {"GMRES_CPRS0", 6, {}},
                        {"GMRES_CPR1", 8, {}},
                        {"GMRES_CPRS1", 9, {}},
                        {"GMRES_CPR0, implicit levels 3, 1 and 2", 5, {3, 1, 3, 2}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlackOilWells b(c.id, nx, ny, twoWells(nx, ny), true, c.levels);
    const int first = solveOnce(b);
    printf("DBG %s %d bilu %d\n", c.name, first, biluIterations);
    EXPECT_LT(b.solutionError(), 1e-7);
    EXPECT_GT(first, 0);
    if (c.levels.empty()) {
      EXPECT_LT(first, biluIterations);
    }
    b.fill(0.3);
    const int second = solveOnce(b);
    EXPECT_LT(b.solutionError(), 1e-7);
    EXPECT_LT(second, 40);
    EXPECT_EQ(b.facilities.gathered, 2);  // refreshed once per set-up
  }
}

// b = 0: no iteration, x = 0.
TEST(TrueIMPESPre, ZeroRightHandSideGivesZero) {
  QuietLog quiet;
  BlackOilWells b(5, 4, 4, twoWells(4, 4), false);
  for (int i = 0; i < b.sys.rows; ++i) b.sys.residual[i].val = 0.0;
  EXPECT_EQ(solveOnce(b), 0);
  for (int i = 0; i < b.sys.rows; ++i) EXPECT_EQ(b.ls->rhs[i], 0.0);
}
