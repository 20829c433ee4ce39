/*
 * Checks how a solver id selects the kind of linear system, which output receives the selection
 * message, and what the solver base classes do when a derived class overrides little. Small stubs
 * implement just the required methods, so the results of set-up and parameter calls come from the
 * bases. The selection test goes through the shared logger, whose console and file levels are set
 * separately.
 */
#include <gtest/gtest.h>

#include <vector>

#include "LinearSolvers/BlockMatrix.h"
#include "LinearSolvers/LinearSolver.h"
#include "LinearSolvers/LinearSystem.h"
#include "core/Logger.h"
#include "linear_test_support.h"
#include "support/test_support.h"

namespace {
using lineartest::LevelGuard;

class NoSetup : public LinearSolver {
 public:
  int apply(const MV_Vector_double&, MV_Vector_double&) override { return 0; }
};
// Records the flags it receives, which shows what the base's setupMatrix passes on.
class CountingSetup : public LinearSolver {
 public:
  int apply(const MV_Vector_double&, MV_Vector_double&) override { return 0; }
  int setup(BlockMatrix&, const std::vector<bool>& flags) override {
    seen = flags;
    return 0;
  }
  std::vector<bool> seen;
};
class Pre : public Preconditioner {
 public:
  int apply(const MV_Vector_double&, MV_Vector_double&) override { return 0; }
};
class Dummy : public BlockMatrix {
 public:
  Dummy() : BlockMatrix(SUBCOO) {}
  void multiply(const MV_Vector_double&, MV_Vector_double&) override {}
};
class Krylov : public BlockSolver {
 public:
  Krylov() : BlockSolver(2, 1e-4, 100) {}
  int apply(const MV_Vector_double&, MV_Vector_double&) override { return 0; }
};
}  // namespace

TEST(LinearSystemSelection, KindsOfTheSolverIds) {
  struct Case {
    int id, kind;
  };
  // The ids sit at the edges of the ranges: the kind changes between 3 and 4, and ids are refused
  // from 12, at 99 and from 151.
  for (Case c : {Case{0, 0}, {3, 0}, {4, 1}, {11, 1}, {12, -1}, {100, 1}, {115, 1}, {150, 1},
                 {151, -1}, {99, -1}, {-1, -1}})
    EXPECT_EQ(linearSystemKindOf(c.id), c.kind) << c.id;
  EXPECT_EQ(static_cast<int>(LinearSolverId::GMRES_GEO_BILU1_SAMG), 115);
}

TEST(LinearSystemSelection, SelectionMessagesFollowTheirOwnLevels) {
  LevelGuard guard;
  Logger& lg = getLogger();
  const std::string dir = testsupport::makeTempDir("select");
  lg.tee.openFile(dir + "/log.txt", false);
  lg.consoleLevel = 1;
  lg.fileLevel = 1;
  testing::internal::CaptureStdout();
  // Id 2 is of kind 0 and so selects the CSR system; id 4 below is the first of the block kind.
  createLinearSystem(2, 1e-4, 100, 100, "", nullptr);
  // The missing parameter file is reported after the selection.
  EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("CSR Linear System is selected!\n", 0), 0u);
  // The levels now swap roles: the console must stay silent while the file receives the message.
  lg.fileLevel = 2;
  lg.consoleLevel = 0;
  testing::internal::CaptureStdout();
  createLinearSystem(4, 1e-4, 100, 100, "", nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  lg.tee.closeFile();
  const std::string log = testsupport::readFile(dir + "/log.txt");
  // The first selection ran at file level 1, too low for the file although level 1 was enough for
  // the console.
  EXPECT_EQ(log.find("CSR Linear System"), std::string::npos);
  EXPECT_NE(log.find("Block Linear System is selected!\n"), std::string::npos);
  EXPECT_FATAL(createLinearSystem(151, 1e-4, 100, 100, "", nullptr), -1,
               "Incorrect Linear System selection!");
}

TEST(SolverBases, SetupDefaultsAndParameters) {
  Dummy A;
  EXPECT_EQ(A.getMatType(), SUBCOO);
  NoSetup none;
  EXPECT_NE(none.setupMatrix(A), 0);  // neither set-up overridden: refused, no endless recursion
  EXPECT_NE(none.setup(A, {true, false, true}), 0);
  CountingSetup counting;
  EXPECT_EQ(counting.setupMatrix(A), 0);
  // setupMatrix calls setup with three flags, all true.
  EXPECT_EQ(counting.seen, (std::vector<bool>{true, true, true}));
  Pre pre;
  // Unlike a plain solver, a preconditioner without its own set-up succeeds, even with no flags.
  EXPECT_EQ(pre.setup(A, {}), 0);
  EXPECT_EQ(pre.setupMatrix(A), 0);
  Krylov k;
  // The constructor's 1e-4 and 100 land in the parameter table; changing one entry leaves the
  // other alone.
  EXPECT_EQ(k.getReal(PARAM_TOLERANCE), 1e-4);
  EXPECT_EQ(k.getInt(PARAM_MAX_ITERATIONS), 100);
  k.setInt(PARAM_MAX_ITERATIONS, 7);
  EXPECT_EQ(k.getInt(PARAM_MAX_ITERATIONS), 7);
  EXPECT_EQ(k.getReal(PARAM_TOLERANCE), 1e-4);
  EXPECT_EQ(k.getNumIterations(), 0);
  EXPECT_EQ(pre.getReal(PARAM_TOLERANCE), 0.0);
  pre.setFlag(PARAM_DETECT_MATRIX_TYPE, true);
  // A flag is kept apart from the integer value of the same parameter, which stays 0.
  EXPECT_EQ(pre.parameters[PARAM_DETECT_MATRIX_TYPE].intValue, 0);
  EXPECT_TRUE(pre.getFlag(PARAM_DETECT_MATRIX_TYPE));
  k.preconditioner.reset(new Pre);  // deleted by the solver
}
