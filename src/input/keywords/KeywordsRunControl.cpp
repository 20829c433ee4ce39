// Run-control keywords.
#include "input/Keywords.h"

#include <cctype>
#include <cmath>
#include <istream>
#include <memory>
#include <string>

#include "core/Fatal.h"
#include "core/Logger.h"
#include "input/DeckLocation.h"
#include "input/GlobalData.h"
#include "input/InputSection.h"
#include "input/ItemLayouts.h"
#include "input/OptionParsers.h"
#include "model/PhaseIndexes.h"
#include "input/Tokenizer.h"
#include "input/ValueChecks.h"
#include "model/OutputSettings.h"

namespace {
// Scaled residuals: below 1e-12 round-off decides, above 1 nothing is solved.
constexpr ValueRange kResidualTolerance{"residual tolerance", 1e-12, 1.0};
// Longest report interval taken, in days (some 2,700 years): a longer one is
// a typing slip, most often a time in seconds (a year is 31,536,000 s), that
// kept the run stepping for hours without a word.
constexpr double kMaxReportInterval = 1e6;
// Most time steps a schedule may take: a run of more would go on for days
// and fill the disk with its tables.
constexpr double kMaxScheduledSteps = 1e7;

// A count written out in full while it fits a 64-bit integer.
std::string formatCount(double v) {
  return v < 9e18 ? std::to_string(static_cast<long long>(v)) : messageNumber(v);
}

// Words of a keyword as written: file names keep their case; option words
// are upper-cased where they are matched.
void readWordsAsWritten(std::istream& in, std::vector<std::string>& values) {
  skipCommentsAndBlanks(in);
  std::string text;
  readDataBlock(in, text);
  splitAndExpand(text, values);
}

std::string upper(std::string word) {
  upperCase(word);
  return word;
}

void requireCount(const std::vector<std::string>& items, const char* keyword, int n) {
  if (!checkParameterCount(items, keyword, n)) fatalExit(1);
}

// Truncation toward zero; a value no int can hold is refused instead of cast.
int truncated(double value, const char* keyword) {
  if (!(std::fabs(value) < 2147483648.0))
    fatalError(1, std::string(keyword) + " keyword: an iteration count is out of range. Exit...\n");
  return static_cast<int>(value);
}

void setPhaseIndexes(int gas, int oil, int water) {
  gasPhaseIndex = gas;
  oilPhaseIndex = oil;
  waterPhaseIndex = water;
}

// Counts of MODEL: a refused value logs its message and stays stored.
void modelCount(const std::string& item, int& target) { parseValueOrDefault(item, target, true, true); }

[[noreturn]] void modelParameterCountError(int n) {
  logMsg(0) << keywordLocation() << "At least " << n << " parameters are needed for the MODEL keyword ():\n"
            << "\t Formulation\n"
            << "\tFlash Type\n"
            << "\t Thermal option\n"
            << "\t Number of components\n";
  if (n == 5) logMsg(0) << "\t Number of phases\n" << "\tExit...\n";
  fatalExit(1);
}

// Every fluid model that reads its component count builds the equation of
// state, whose work storage holds 32 components; at fixed pressure and
// temperature such a fluid has at most as many phases. Ions and solid species
// have no such store: their bound is far beyond any chemistry and keeps every
// size the counts multiply into within int.
constexpr int kMaxComponents = 32;
constexpr int kMaxPhases = kMaxComponents;
constexpr int kMaxSpecies = 1000;

void requireComponents(int nc) {
  if (nc < 1) fatalError(1, "NC must be greater than zero. Exit...\n");
  if (nc > kMaxComponents)
    fatalError(1, "MODEL keyword: NC must be at most " + std::to_string(kMaxComponents) +
                      ", the components that the equation of state holds. Exit...\n");
}

// The phase indexes of these models need at least two phases.
void requirePhases(int np) {
  if (np < 1) fatalError(1, "NP must be greater than zero. Exit...\n");
  if (np < 2) fatalError(1, "NP must be greater than one for this fluid model. Exit...\n");
  if (np > kMaxPhases) fatalError(1, "MODEL keyword: NP must be at most " + std::to_string(kMaxPhases) + ". Exit...\n");
}

// Lists the models cannot run: a model twice, a flow half without the
// other, the halves beside the fully coupled model.
void checkModelList(const std::vector<int>& types) {
  static const char* const names[] = {"FLOW_TRANSPORT", "GEOMECHANICS", "FLOW", "TRANSPORT"};
  int count[4] = {0, 0, 0, 0};
  for (int t : types)
    if (t >= 0 && t < 4) ++count[t];
  std::string why;
  for (int t = 0; t < 4 && why.empty(); ++t)
    if (count[t] > 1) why = std::string(names[t]) + " is listed more than once";
  if (why.empty() && count[2] != count[3]) why = "FLOW and TRANSPORT come as a pair";
  if (why.empty() && count[2] > 0 && count[0] > 0) why = "FLOW and TRANSPORT cannot run beside FLOW_TRANSPORT";
  if (!why.empty()) fatalError(1, keywordLocation() + "SEQ keyword: " + why + ". Exit...\n");
}
}  // namespace

void Keywords::SEQKeyword() {
  std::vector<std::string> items;
  readStrings(*currentStream, items);
  requireCount(items, "SEQ", 1);
  GlobalData& g = getGlobalData();
  g.modelTypes.resize(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    parseModelType(items[i], g.modelTypes[i]);
    if (g.modelTypes[i] == 1) g.sequentialGeomechanics = true;
  }
  g.seqPlace = locationOf(currentKeywordPlace());
  checkModelList(g.modelTypes);
}

void Keywords::MODELKeyword() {
  std::vector<std::string> items;
  readStrings(*currentStream, items);
  requireCount(items, "MODEL", 2);
  const size_t n = items.size();
  // A word given twice is one slip: the second may land where nothing reads it.
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 1; j < n; ++j) {
      std::string a = items[i], b = items[j];
      upperCase(a);
      upperCase(b);
      if (a == b && !a.empty() && !std::isdigit(static_cast<unsigned char>(a[0])) && a != "*")
        fatalError(1, keywordLocation() + "MODEL keyword: " + a + " is given twice (items " + std::to_string(i + 1) +
                          " and " + std::to_string(j + 1) + "). Exit...\n");
    }
  FluidInputData& fluid = currentSection->fluid;
  ControlInputData& control = currentSection->control;
  fluid.componentNames.clear();

  getGlobalData().modelPlace = locationOf(currentKeywordPlace());
  int F = 0, G = 0;
  parseFormulation(items[0], F);
  parseFluidModel(items[1], G);
  logMsg(0) << "FORMULATION:\t" << items[0] << "\nFLASH:\t\t" << items[1] << "\n";
  bool T3 = false, T2 = false;
  if (n >= 3) {
    control.thermal = parseThermalMode(items[2]);
    if (control.thermal) {
      logMsg(0) << "THERMAL mode is chosen\n";
      if (F == 0) F = 1;
    } else {
      logMsg(0) << "ISOTHERMAL mode is chosen\n";
    }
  }

  if (G == 1) {
    fluid.nc = 3, fluid.np = 3;
    fluid.componentNames = {"GAS", "OIL", "WATER"};
    setPhaseIndexes(0, 1, 2);
    logMsg(0) << "Number of phases = 3\tNumber of components = 3\n";
  } else if (G == 2) {
    fluid.nc = 2, fluid.np = 2;
    fluid.componentNames = {"WATER", "OIL"};
    setPhaseIndexes(-1, 1, 0);
    logMsg(0) << "Number of phases = 2\tNumber of components = 2\n";
  } else if (G == 3) {
    if (n < 5) modelParameterCountError(5);
    modelCount(items[3], fluid.nc);
    modelCount(items[4], fluid.np);
    requireComponents(fluid.nc);
    requirePhases(fluid.np);
    if (fluid.np > 2) {
      setPhaseIndexes(1, 2, 0);
      T3 = true;
      logMsg(0) << "Number of phases = 3\n";
    } else {
      setPhaseIndexes(0, 1, -1);
      T2 = true;
      logMsg(0) << "Number of phases = 2\n";
    }
  } else if (G == 6 || G == 7) {
    T3 = true;
    if (F == 0) F = 1;
    if (n < 5) modelParameterCountError(5);
    modelCount(items[3], fluid.nc);
    modelCount(items[4], fluid.np);
    requirePhases(fluid.np);
    requireComponents(fluid.nc);
    if (fluid.np == 2)
      setPhaseIndexes(1, 0, -1);
    else
      setPhaseIndexes(1, 2, 0);
  } else {
    T2 = true;
    logMsg(0) << "Two-Phase compositional model is chosen\n";
    if (F == 3) {
      logMsg(0) << "GAMMA Formulation/Flash will be used\n";
      G = 8;
    }
    if (n < 4) modelParameterCountError(4);
    fluid.np = 2;
    setPhaseIndexes(0, 1, -1);
    modelCount(items[3], fluid.nc);
    requireComponents(fluid.nc);
    if (n >= 5) {
      modelCount(items[4], fluid.np);
      if (fluid.np != 2) fatalError(1, "NP must be equal to 2 for compositional model. Exit...\n");
    }
    logMsg(0) << "Number of phases = 2\n";
    if (G == 5) {
      fluid.rfFlash = true;
      logMsg(0) << "RF flash is chosen\n";
      if (n >= 6) modelCount(items[5], fluid.rfFlashOption);
    }
    if (G == 4 || G == 5) {
      logMsg(0) << "Bypass is chosen\n";
      fluid.flashBypass = true;
    }
    if (n >= 6) {
      ReactionData& r = currentSection->reactions;
      modelCount(items[5], r.ionCount);
      if (n >= 7) modelCount(items[6], r.ns);
      if (r.ionCount < 0 || r.ns < 0) fatalError(1, "nAq and ns must be non-negative. Exit...\n");
      if (r.ionCount > kMaxSpecies || r.ns > kMaxSpecies)
        fatalError(1, "MODEL keyword: nAq and ns must be at most " + std::to_string(kMaxSpecies) + ". Exit...\n");
    }
  }

  control.formulation = F;
  control.fluidModel = G;
  control.threePhaseFlash = T3;
  control.twoPhaseFlash = T2;
}

namespace {
// The wells' tolerance and change limits take the Newton ones: all of them, or
// only those FACILITY left unset (-1).
void followNewtonLimits(ControlInputData& c, bool all) {
  const double own[4] = {c.eps_RHS, c.dp_max, c.ds_max, c.dx_max};
  double* well[4] = {&c.eps_well, &c.facility_dp_max, &c.facility_ds_max, &c.facility_dx_max};
  for (int i = 0; i < 4; ++i)
    if (all || *well[i] < 0) *well[i] = own[i];
}
}  // namespace

void Keywords::NONLINEARKeyword() {
  ControlInputData& c = currentSection->control;
  // The update word is a plain stream word: it must follow the keyword directly.
  std::string word;
  readWord(*currentStream, word);
  upperCase(word);
  parseNonlinearUpdate(word, c.nonlinearUpdate);

  std::vector<double> v = {c.eps_RHS, double(c.maxNewtonIterations), double(c.maxStationaryIterations),
                           c.dp_max,  c.ds_max,                      c.dx_max};
  readDoubles(*currentStream, v);
  checkUnreadValues(v.size() + 1, "NONLINEAR");  // the update word is item 1
  c.eps_RHS = v[0];
  c.maxNewtonIterations = truncated(v[1], "NONLINEAR");
  c.maxStationaryIterations = truncated(v[2], "NONLINEAR");
  c.dp_max = v[3];
  c.ds_max = v[4];
  c.dx_max = v[5];
  c.nonlinearGiven = true;
  // A residual no step reaches in double precision, or one that takes any
  // state as converged (1e6 ran with garbage behind status 0).
  checkItemRange(c.eps_RHS, "NONLINEAR", 2, kResidualTolerance);
  checkItemRange(c.maxNewtonIterations, "NONLINEAR", 3, {"Newton iteration limit", 0.0, 1e4});
  checkItemRange(c.maxStationaryIterations, "NONLINEAR", 4, {"stationary iteration limit", 0.0, 1e4});
  checkItemRange(c.dp_max, "NONLINEAR", 5, {"largest pressure change (bar)", 0.0, 1e6});
  checkItemRange(c.ds_max, "NONLINEAR", 6, {"largest saturation change", 0.0, 1.0});
  checkItemRange(c.dx_max, "NONLINEAR", 7, {"largest mole fraction change", 0.0, 1.0});

  // Well limits follow the reservoir ones unless FACILITY gave its own.
  followNewtonLimits(c, !c.facilityGiven);
}

void Keywords::FACILITYKeyword() {
  ControlInputData& c = currentSection->control;
  std::vector<double> v(6, -1.0);
  v[1] = c.maxFacilitySolverIterations;
  v[2] = c.epsToUseFacilitySolver;
  if (c.nonlinearGiven) {
    v[0] = c.eps_RHS;
    v[3] = c.dp_max;
    v[4] = c.ds_max;
    v[5] = c.dx_max;
  }
  readDoubles(*currentStream, v);
  checkUnreadValues(v.size(), "FACILITY");
  c.eps_well = v[0];
  c.maxFacilitySolverIterations = truncated(v[1], "FACILITY");
  c.epsToUseFacilitySolver = v[2];
  c.facility_dp_max = v[3];
  c.facility_ds_max = v[4];
  c.facility_dx_max = v[5];
  c.facilityGiven = true;
  // -1: not given, the Newton tolerance is taken.
  if (c.eps_well != -1.0) checkItemRange(c.eps_well, "FACILITY", 1, kResidualTolerance);
}

void Keywords::TUNINGKeyword() {
  ControlInputData& c = currentSection->control;
  std::vector<double> v = {c.dt_init,          c.dt_max,           c.dt_init_section,  c.dt_mult_max, c.target_change[0],
                           c.target_change[1], c.target_change[2], c.target_change[3], c.omega};
  readDoubles(*currentStream, v);
  checkUnreadValues(v.size(), "TUNING");
  checkPositive(v);
  c.dt_init = v[0];
  c.dt_max = v[1];
  c.dt_init_section = v[2];
  c.dt_mult_max = v[3];
  for (int i = 0; i < 4; ++i) c.target_change[i] = v[4 + i];
  c.omega = v[8];
  c.tuningGiven = true;
}

void Keywords::TERMINATIONKeyword() {
  std::vector<std::string> items;
  readStrings(*currentStream, items);
  requireCount(items, "TERMINATION", 2);
  checkUnreadValues(items.size(), "TERMINATION");
  ControlInputData& c = currentSection->control;
  // A refused number is only reported; the run goes on.
  parseValueOrDefault(items[0], c.dt_min_tolerable, true);
  parseValueOrDefault(items[1], c.maxMinStepHits, true, true);
}

void Keywords::SEQCONVKeyword() {
  std::vector<std::string> items;
  readStrings(*currentStream, items);
  requireCount(items, "SEQCONV", 1);
  ControlInputData& c = currentSection->control;
  if (!parseValueOrDefault(items[0], c.maxSeqIterations, true, true)) {
    logMsg(0) << keywordLocation() << "SEQCONV keyword:  Maximum allowed number iterations of big loop for SEQ scheme '" << items[0]
              << "' is specified incorrectly. Exit...\n";
    fatalExit(1);
  }
  c.seqTolerances.resize(items.size() - 1);
  for (size_t k = 0; k + 1 < items.size(); ++k) {
    // A change is converged when below its tolerance: a zero one never is.
    if (parseValueOrDefault(items[k + 1], c.seqTolerances[k], false) && c.seqTolerances[k] > 0.0) continue;
    logMsg(0) << keywordLocation() << "SEQCONV keyword:  Maximum allowed change in specified property between two internal seq iterations, property #"
              << k << items[k + 1] << "' is specified incorrectly. Exit...\n";
    fatalExit(1);
  }
}

void Keywords::LINEARKeyword() {
  std::vector<std::vector<std::string>> records;
  readRecords(*currentStream, records);
  checkUnreadItems(records, "LINEAR");
  // Without records there is nothing to apply: the per-model lists stay as they are.
  if (records.empty()) return;
  ControlInputData& c = currentSection->control;
  c.linearGiven = true;
  const size_t n = records.size();
  c.LinearSolver.resize(n);
  c.toleranceForLinearSolver.resize(n);
  c.maxIterationsForLinearSolver.resize(n);
  c.restartIterationsForLinearSolver.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const std::vector<std::string>& r = records[i];
    // A refused number is only reported, as in TERMINATION.
    if (r.size() >= 1) parseLinearSolver(r[0], c.LinearSolver[i]);
    // A relative residual of 1 or more asks for no reduction at all.
    if (r.size() >= 2 && parseValueOrDefault(r[1], c.toleranceForLinearSolver[i], true) && r[1] != "*")
      checkItemRange(c.toleranceForLinearSolver[i], "LINEAR", 2, {"linear solver tolerance", 1e-15, 1.0, false, true});
    if (r.size() >= 3) parseValueOrDefault(r[2], c.maxIterationsForLinearSolver[i], true, true);
    if (r.size() >= 4) parseValueOrDefault(r[3], c.restartIterationsForLinearSolver[i], true, true);
    // GMRES cannot run without at least one step between restarts.
    const int id = c.LinearSolver[i];
    const bool gmres = (id >= 4 && id <= 11) || id >= 100;
    if (r.size() >= 4 && gmres && c.restartIterationsForLinearSolver[i] < 1)
      fatalError(1, "LINEAR keyword: the GMRES restart length must be at least 1. Exit...\n");
  }
}

void Keywords::IMPLICITKeyword() {
  std::vector<std::string> items;
  readStrings(*currentStream, items);
  requireCount(items, "IMPLICIT", 1);
  ControlInputData& c = currentSection->control;
  const int n = currentSection->fluid.nc + (c.thermal ? 1 : 0);
  parseImplicitScheme(items[0], n, c.implicitScheme, c.IMPVARS);
  c.implicitWord = items[0];
  upperCase(c.implicitWord);
  const size_t count = items.size();
  bool ok = true;
  if (ok && count > 1) ok = parseValueOrDefault(items[1], c.IMPVARS, true, true);
  if (ok && count > 2) ok = parseValueOrDefault(items[2], c.CFL_LIMIT_MIN, true);
  if (ok && count > 3) ok = parseValueOrDefault(items[3], c.CFL_LIMIT_MAX, true);
  if (ok && count > 4) ok = parseValueOrDefault(items[4], c.CFL_LIMIT_INC, true);
  if (ok && count > 5) ok = parseValueOrDefault(items[5], c.FIM_PORTION, false);
  if (ok && count > 6) ok = parseValueOrDefault(items[6], c.EXTENDED_IMP, false, true);
  if (ok && count > 7) ok = parseCflFlowType(items[7], c.cflFlowType);
  if (!ok) fatalError(1, "IMPLICIT keyword: String to numerical conversion problem. Exit...\n");
  c.implicitGiven = true;
}

void Keywords::TSTEPKeyword() {
  refuseLaterSectionKeywords();
  ControlInputData& c = currentSection->control;
  readDoubles(*currentStream, c.tstep);
  if (c.tstep.empty()) fatalError(1, "TSTEP keyword: time step array is empty. Exit...\n");
  c.tstepSum = 0.0;
  for (double dt : c.tstep) {
    // A negative or endless interval would run the clock backwards or for ever.
    if (!(dt >= 0.0) || !(dt <= kMaxReportInterval))
      fatalError(1, keywordLocation() + "TSTEP keyword: a report interval must lie between 0 and " +
                        messageNumber(kMaxReportInterval) + " days (some 2,700 years), not " + messageNumber(dt) +
                        (dt > kMaxReportInterval ? " (" + messageNumber(dt / 365.25) +
                                                       " years; report intervals are in days, not seconds)"
                                                 : std::string()) +
                        ". Exit...\n");
    c.tstepSum += dt;
  }
  // No step is longer than the TUNING maximum and each interval ends on its
  // report time, so the intervals bound the steps from below.
  if (c.tuningGiven || !(largestStepInForce > 0.0)) largestStepInForce = c.dt_max;
  for (double dt : c.tstep) scheduledSteps += std::ceil(dt / largestStepInForce);
  if (!(scheduledSteps <= kMaxScheduledSteps))
    fatalError(1, keywordLocation() + "TSTEP keyword: the schedule takes at least " + formatCount(scheduledSteps) +
                      " time steps of at most " + messageNumber(largestStepInForce) +
                      " days (the largest step of TUNING), more than the limit of " +
                      formatCount(kMaxScheduledSteps) + " steps. Exit...\n");

  // Items FACILITY left to follow NONLINEAR (left out or "*") that no
  // NONLINEAR of the section filled take the Newton limits in force.
  followNewtonLimits(c, false);

  auto next = std::make_unique<InputSection>();
  next->inheritFrom(*currentSection);
  currentSection = next.get();
  sections->push_back(std::move(next));
}

void Keywords::OUTPUTKeyword() {
  std::vector<std::string> items;
  readWordsAsWritten(*currentStream, items);
  requireCount(items, "OUTPUT", 1);
  // A "/" in the prefix ends the data: out/run1 would write out.* and read
  // run1 as a keyword.
  const std::string rest = readRestOfLine(*currentStream);
  if (!rest.empty())
    fatalError(1, "OUTPUT keyword: \"" + rest + "\" follows the \"/\" that ends the data on its line. A \"/\" ends the "
                  "data: give a prefix that holds a folder in double quotes, as in ASCII REPORT \"" +
                  (items.size() > 2 ? items.back() : std::string("out")) + "/" + rest.substr(0, rest.find_first_of(" \t/")) +
                  "\" /. Exit...\n");
  ControlInputData& c = currentSection->control;
  c.outputGiven = true;
  parseOutputFormat(upper(items[0]), c.outputFormat);
  if (c.outputFormat == 2) {
    if (items.size() > 2) c.outputPrefix = items[2];
    return;
  }
  auto present = [&](size_t i) { return i < items.size() && !items[i].empty() && items[i] != "/"; };
  if (present(1)) parseOutputFrequency(upper(items[1]), c.outputFrequency);
  if (present(2)) {
    c.outputPrefix = items[2];
    logMsg(1) << "-- Output files prefix: " << c.outputPrefix << "\n";
  }
  OutputSettings& out = getOutputSettings();
  for (size_t i = 3; i < items.size(); ++i) {
    const std::string word = upper(items[i]);
    if (word == "WITH_MAX_RHS") out.withMaxRhs = true;
    else if (word == "WELLS") out.wells = true;
    else if (word == "CO2") out.co2 = true;
    else if (present(i))
      fatalError(1, keywordLocation() + "OUTPUT keyword: \"" + items[i] +
                        "\" is no output option; the options are WELLS, WITH_MAX_RHS and CO2. Exit...\n");
  }
}

void Keywords::VERBOSEKeyword() {
  std::vector<std::string> items;
  readStrings(*currentStream, items);
  requireCount(items, "VERBOSE", 1);
  checkUnreadValues(items.size(), "VERBOSE");
  ControlInputData& c = currentSection->control;
  parseVerbosity(items[0], c.fileLevel);
  if (items.size() > 1) parseVerbosity(items[1], c.consoleLevel);
  c.verboseGiven = true;
  // In the first section the levels apply to the rest of the deck at once.
  if (sections->size() == 1) {
    getLogger().fileLevel = c.fileLevel;
    getLogger().consoleLevel = c.consoleLevel;
  }
}

void Keywords::ACTIVEWINDOWKeyword() {
  ControlInputData& c = currentSection->control;
  c.activeWindow = true;
  std::vector<std::string> items;
  readStrings(*currentStream, items);
  if (!items.empty()) parseActiveWindowMode(items[0], c.aw_mode);
  if (items.size() < 5) return;
  double* fields[4] = {&c.aw_ratio_limit, &c.aw_growth, &c.aw_delay, &c.aw_delay_after_full};
  for (int i = 0; i < 4; ++i)
    if (!parseValueOrDefault(items[1 + i], *fields[i], true))
      fatalError(1, "ACTIVEWINDOW keyword: String to numerical conversion problem. Exit...\n");
}

void Keywords::RESTARTKeyword() {
  std::vector<std::string> items;
  readWordsAsWritten(*currentStream, items);
  // As for OUTPUT: the "/" of an unquoted folder ends the data.
  const std::string rest = readRestOfLine(*currentStream);
  if (!rest.empty() && !items.empty())
    fatalError(1, "RESTART keyword: \"" + rest + "\" follows the \"/\" that ends the data on its line. A \"/\" ends "
                  "the data: give a file name that holds a folder in double quotes, as in RESTART \"" + items[0] + "/" +
                  rest.substr(0, rest.find_first_of(" \t/")) + "\" <time> /. Exit...\n");
  if (items.size() != 2) fatalError(1, "Error, number of parameters in RESTART keyword must be 2");
  ControlInputData& c = currentSection->control;
  const std::string& name = items[0];
  // A bare name is looked for next to the output files later on.
  if (!directoryOf(name).empty() && !fileExists(name))
    fatalError(1, "RESTART file: " + name + " does not exist. Exit...\n");
  c.restartFile = name;
  if (!parseValueOrDefault(items[1], c.restartTime, true))
    fatalError(1, "RESTART keyword: restart time '" + items[1] + "' is specified incorrectly. Exit...\n");
  c.restartMode = 2;
}
