#pragma once
// Run-control record of an input section: model choice, Newton and facility
// settings, time-step tuning, linear solvers per model, adaptive-implicit
// settings, output, log levels, restart and active window.
#include <string>
#include <vector>

// MODEL's fluid-model codes (ControlInputData::fluidModel).
namespace FluidModel {
inline constexpr int kCompositional = 0, kBlackOil = 1, kDeadOil = 2, kKValue = 3, kCvFlash = 4, kRvFlash = 5,
                     kMFlash = 6, kGhcFlash = 7, kGammaFlash = 8;
}  // namespace FluidModel

class ControlInputData {
 public:
  ControlInputData();

  int formulation;
  int fluidModel;
  bool threePhaseFlash;
  bool twoPhaseFlash;
  bool thermal;
  int nonlinearUpdate;
  double eps_RHS;
  int maxNewtonIterations;
  int maxStationaryIterations;
  double dp_max;
  double ds_max;
  double dx_max;
  double rxnTolerance1;
  double rxnTolerance2;
  int maxSeqIterations;
  std::vector<double> seqTolerances;
  double eps_well;
  int maxFacilitySolverIterations;
  double epsToUseFacilitySolver;
  double facility_dp_max;
  double facility_ds_max;
  double facility_dx_max;
  double dt_init;
  double dt_max;
  double tstepSum;
  double dt_mult_max;
  double target_change[4];
  double omega;
  double dt_min_tolerable;
  int minStepHits;
  int maxMinStepHits;
  double dt_init_section;
  std::vector<double> tstep;
  std::vector<int> LinearSolver;
  std::vector<double> toleranceForLinearSolver;
  std::vector<int> maxIterationsForLinearSolver;
  std::vector<int> restartIterationsForLinearSolver;
  int implicitScheme;
  std::string implicitWord;  // the IMPLICIT scheme as the deck wrote it, for messages
  int IMPVARS;
  double CFL_LIMIT_MIN;
  double CFL_LIMIT_MAX;
  double CFL_LIMIT_INC;
  double FIM_PORTION;
  int EXTENDED_IMP;
  int cflFlowType;
  int outputFrequency;
  int outputFormat;
  std::string outputPrefix;
  int streamlines;
  int debugJacobian;
  int consoleLevel;
  int fileLevel;
  int restartMode;
  std::string restartFile;
  double restartTime;
  int restartIndex;
  bool diffusion;
  bool activeWindow;
  int aw_i_first, aw_i_last, aw_k_first, aw_k_last;
  double aw_delay;
  double aw_delay_after_full;
  int aw_mode;
  int aw_state;
  double aw_ratio_limit;
  double aw_growth;
  // Which keyword groups this section gave; the section switch takes only these.
  bool nonlinearGiven;
  bool linearGiven;  // LINEAR held a record
  bool facilityGiven;
  bool tuningGiven;
  bool implicitGiven;
  bool outputGiven;
  bool verboseGiven;
};

// Writes every default; the log levels are the logger's current ones.
void setControlDefaults(ControlInputData& c);

// Level-2 echo of the Newton, linear-solver and adaptive-implicit settings.
void printSolverSettings(const ControlInputData& c);
