/*
 * Fixes the exact text that the input records echo to the console at a given log level. Each test
 * fills or default-constructs a record, prints it through echoAt and compares the whole output, so
 * order, spacing and defaults are all part of the check. A changed default value in a record will
 * show up here.
 */
#include <gtest/gtest.h>

#include "core/Logger.h"
#include "input/GlobalData.h"

namespace {
// Runs an echo with the console at the given level and returns what it printed.
template <class F>
std::string echoAt(int consoleLevel, F&& echo) {
  // Both levels belong to the shared logger, so they are saved here and restored after the echo to
  // keep tests independent.
  Logger& log = getLogger();
  const int file = log.fileLevel, console = log.consoleLevel;
  log.fileLevel = 0;
  log.consoleLevel = consoleLevel;
  testing::internal::CaptureStdout();
  echo();
  std::string out = testing::internal::GetCapturedStdout();
  log.fileLevel = file;
  log.consoleLevel = console;
  return out;
}
}  // namespace

TEST(RecordsEcho, FluidSummarySplitsLevels) {
  FluidInputData f;
  // Level 1 shows only the two counts. Level 2 adds the other values around them, with isCSAT
  // ahead of nc.
  EXPECT_EQ(echoAt(1, [&] { printFluidSummary(f); }), "nc = 3\nnp = 3\n");
  EXPECT_EQ(echoAt(2, [&] { printFluidSummary(f); }),
            "isCSAT = 0\nnc = 3\nnp = 3\nwater_flag = 0\ngrav = 9.80665e-05\npres_sc = 1\ntemp_sc = 288\n");
}

TEST(RecordsEcho, SolverSettingsPrintOneBlockPerModel) {
  ControlInputData c;
  // Two entries give two printed blocks, and block i takes entry i of each list below. The lists
  // must therefore be equally long; the zeros of the second block are printed too.
  c.LinearSolver = {5, 3};
  c.toleranceForLinearSolver = {1e-4, 0};
  c.maxIterationsForLinearSolver = {100, 0};
  c.restartIterationsForLinearSolver = {100, 0};
  EXPECT_EQ(echoAt(2, [&] { printSolverSettings(c); }),
            "dp_max     = 0\n"
            "ds_max     = 0.005\n"
            "dx_max     = 0.001\n"
            "eps_RHS    = 0.0001\n"
            "eps_well   = 0.0001\n"
            "LinearSolver index = 0\n"
            "\tmaxIterationsForLinearSolver     = 100\n"
            "\trestartIterationsForLinearSolver = 100\n"
            "\ttoleranceForLinearSolver         = 0.0001\n"
            "LinearSolver index = 1\n"
            "\tmaxIterationsForLinearSolver     = 0\n"
            "\trestartIterationsForLinearSolver = 0\n"
            "\ttoleranceForLinearSolver         = 0\n"
            "maxFacilitySolverIterations      = 0\n"
            "epsToUseFacilitySolver           = 0.1\n"
            "IMPVARS       = 1\n"
            "CFL_LIMIT_MIN = 1\n"
            "CFL_LIMIT_MAX = 1\n"
            "CFL_LIMIT_INC = 0\n"
            "FIM_PORTION   = 1\n"
            "EXTENDED_IMP   = 0\n");
  EXPECT_EQ(echoAt(1, [&] { printSolverSettings(c); }), "");
}

TEST(RecordsEcho, GridWellsAndReactions) {
  GridInputData g;
  WellInputData w;
  ReactionData r;
  r.nkr = 2;
  // One capture covers three records, so their order and the absence of any text between them are
  // checked as well.
  EXPECT_EQ(echoAt(2,
                   [&] {
                     g.print();
                     printWellSettings(w);
                     r.print();
                   }),
            "nx = 1\nny = 1\nnz = 1\nnb = 1\nnconns = 0\ndepth_in = 0\n"
            "wellRateUseSTC = 1\n"
            "nElems = 0\nns     = 0\nnkr    = 2\nneqr   = 0\n");
}
