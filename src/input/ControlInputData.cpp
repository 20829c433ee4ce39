/*
 * Gives the run-control record its starting values and logs the solver-related part of it. The
 * constructor applies the defaults, and the same function can be called on a used record to reset
 * it, lists and flags included. The printing function only reads the record.
 */
#include "input/ControlInputData.h"

#include "core/Logger.h"

ControlInputData::ControlInputData() { setControlDefaults(*this); }

void setControlDefaults(ControlInputData& c) {
  c.formulation = 0;
  c.fluidModel = 1;
  c.threePhaseFlash = false;
  c.twoPhaseFlash = false;
  c.thermal = false;
  c.nonlinearUpdate = 0;
  c.eps_RHS = 1e-4;
  c.maxNewtonIterations = 12;
  c.maxStationaryIterations = 3;
  c.dp_max = 0.0;
  c.ds_max = 0.005;
  c.dx_max = 0.001;
  c.rxnTolerance1 = 1e-4;
  c.rxnTolerance2 = 1e-4;
  c.maxSeqIterations = 4;
  // assign leaves exactly one entry, whatever the list held before; the linear solver lists below
  // are reset the same way.
  c.seqTolerances.assign(1, 0.001);
  c.eps_well = 1e-4;
  c.maxFacilitySolverIterations = 0;
  c.epsToUseFacilitySolver = 0.1;
  c.facility_dp_max = 0.0;
  c.facility_ds_max = 0.005;
  c.facility_dx_max = 0.001;
  c.dt_init = 0.01;
  c.dt_max = 30.0;
  c.tstepSum = 0.0;
  c.dt_mult_max = 2.0;
  for (double& t : c.target_change) t = 10000.0;
  c.omega = 0.0;
  c.dt_min_tolerable = 0.0;
  c.minStepHits = 0;
  c.maxMinStepHits = 1;
  c.dt_init_section = 0.0;
  c.tstep.clear();
  // These four lists are parallel: entry i of each belongs to the same linear solver, so they
  // start with equal length.
  c.LinearSolver.assign(1, 5);
  c.toleranceForLinearSolver.assign(1, 1e-4);
  c.maxIterationsForLinearSolver.assign(1, 100);
  c.restartIterationsForLinearSolver.assign(1, 100);
  c.implicitScheme = 2;
  c.IMPVARS = 1;
  c.CFL_LIMIT_MIN = 1.0;
  c.CFL_LIMIT_MAX = 1.0;
  c.CFL_LIMIT_INC = 0.0;
  c.FIM_PORTION = 1.0;
  c.EXTENDED_IMP = 0;
  c.cflFlowType = 2;
  c.outputFrequency = 2;
  c.outputFormat = 2;
  c.outputPrefix.clear();
  c.streamlines = 0;
  c.debugJacobian = -1;
  // The levels are taken from the logger as it stands at this moment, so two records made before
  // and after a change of its levels differ here.
  c.consoleLevel = getLogger().consoleLevel;
  c.fileLevel = getLogger().fileLevel;
  c.restartMode = 1;
  c.restartFile.clear();
  c.restartTime = 0.0;
  c.restartIndex = 0;
  c.diffusion = false;
  c.activeWindow = false;
  c.aw_i_first = c.aw_i_last = c.aw_k_first = c.aw_k_last = 0;
  c.aw_delay = 70000.0;
  c.aw_delay_after_full = 50000.0;
  c.aw_mode = 1;
  c.aw_state = 1;
  c.aw_ratio_limit = 1.3;
  c.aw_growth = 1.3;
  // Cleared together with the values, so a reset record does not carry over flags set earlier.
  c.nonlinearGiven = false;
  c.linearGiven = false;
  c.facilityGiven = false;
  c.tuningGiven = false;
  c.implicitGiven = false;
  c.outputGiven = false;
  c.verboseGiven = false;
}

void printSolverSettings(const ControlInputData& c) {
  logMsg(2) << "dp_max     = " << c.dp_max << "\n";
  logMsg(2) << "ds_max     = " << c.ds_max << "\n";
  logMsg(2) << "dx_max     = " << c.dx_max << "\n";
  logMsg(2) << "eps_RHS    = " << c.eps_RHS << "\n";
  logMsg(2) << "eps_well   = " << c.eps_well << "\n";
  // LinearSolver's length sets the number of blocks printed. With two solvers and one tolerance,
  // index 1 appears without a tolerance line; surplus entries in the other lists are not shown.
  for (std::size_t i = 0; i < c.LinearSolver.size(); ++i) {
    logMsg(2) << "LinearSolver index = " << i << "\n";
    // A LINEAR keyword may leave the lists of unequal length; print what exists.
    if (i < c.maxIterationsForLinearSolver.size())
      logMsg(2) << "\tmaxIterationsForLinearSolver     = " << c.maxIterationsForLinearSolver[i] << "\n";
    if (i < c.restartIterationsForLinearSolver.size())
      logMsg(2) << "\trestartIterationsForLinearSolver = " << c.restartIterationsForLinearSolver[i] << "\n";
    if (i < c.toleranceForLinearSolver.size())
      logMsg(2) << "\ttoleranceForLinearSolver         = " << c.toleranceForLinearSolver[i] << "\n";
  }
  logMsg(2) << "maxFacilitySolverIterations      = " << c.maxFacilitySolverIterations << "\n";
  logMsg(2) << "epsToUseFacilitySolver           = " << c.epsToUseFacilitySolver << "\n";
  logMsg(2) << "IMPVARS       = " << c.IMPVARS << "\n";
  logMsg(2) << "CFL_LIMIT_MIN = " << c.CFL_LIMIT_MIN << "\n";
  logMsg(2) << "CFL_LIMIT_MAX = " << c.CFL_LIMIT_MAX << "\n";
  logMsg(2) << "CFL_LIMIT_INC = " << c.CFL_LIMIT_INC << "\n";
  logMsg(2) << "FIM_PORTION   = " << c.FIM_PORTION << "\n";
  // std::endl flushes the stream after the last line; the lines before it end in a plain newline.
  logMsg(2) << "EXTENDED_IMP   = " << c.EXTENDED_IMP << std::endl;
}
