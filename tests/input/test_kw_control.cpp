/*
 * Reads short decks with the run control keywords and checks what they leave in the control,
 * fluid, reaction and well data of the resulting sections. The cases cover defaults, items skipped
 * with "*", the effect of keyword order, and the messages for refused values. Several keywords
 * also write state shared by the whole program: the logger levels, the output settings, the list
 * of sequential models and the phase indexes. Tests that depend on such state save it and put it
 * back, or reset it at the end, so that later tests do not inherit it.
 */
#include <gtest/gtest.h>

#include "core/Logger.h"
#include "deck_test_util.h"
#include "input/GlobalData.h"
#include "deck_sections.h"
#include "model/OutputSettings.h"

using testsupport::readDeckText;

namespace {
// Returns a reference into the first section, so the vector of sections must outlive it. Callers
// that keep the reference therefore hold the vector in a named variable first.
const ControlInputData& control0(const std::vector<std::unique_ptr<InputSection>>& s) { return s[0]->control; }
}  // namespace

// Sections: each TSTEP closes one and opens the next, which inherits the
// counts and the wells (given flags cleared) and nothing else.
TEST(KwControl, SeveralTstepsMakeSectionsWithInheritance) {
  // Prepares the first section only, so whatever later sections hold must have been inherited. The
  // flags and the injection composition are filled in precisely to see them cleared.
  auto prepare = [](InputSection& s) {
    s.grid.nx = 10, s.grid.ny = 5, s.grid.nz = 2, s.grid.nb = 100;
    WellSpec w;
    w.name = "P1";
    w.controlsGiven = w.perforationsGiven = true;
    w.bhp = 50.0;
    w.Z_inj = {1.0};
    s.wells.wellSpecs["P1"] = w;
  };
  auto sections = readDeckWith(prepare,
                               "MODEL\nNATURAL COMPOSITIONAL ISOTHERMAL 4 /\nPORO\n0.2 /\nTUNING\n1 50 /\n"
                               "TSTEP\n10*30 /\nTUNING\n0.1 10 /\nTSTEP\n5 /\nNONLINEAR\nAPPL 0.001 /\nTSTEP\n1 2 /\nPORO\n0.4 /\n");
  // Three TSTEPs close three sections and leave a fourth open.
  ASSERT_EQ(sections.size(), 4u);
  // The repeat count 10*30 stands for ten steps of 30, which add up to 300.
  EXPECT_EQ(sections[0]->control.tstep, std::vector<double>(10, 30.0));
  EXPECT_DOUBLE_EQ(sections[0]->control.tstepSum, 300.0);
  for (size_t i = 1; i < sections.size(); ++i) {
    const InputSection& s = *sections[i];
    EXPECT_EQ(s.grid.nb, 100);
    EXPECT_EQ(s.grid.nx, 10);
    EXPECT_EQ(s.grid.nz, 2);
    // The component and phase counts come from MODEL in section 0, not from the preparation, and
    // are passed on as well.
    EXPECT_EQ(s.fluid.nc, 4);
    EXPECT_EQ(s.fluid.np, 2);
    ASSERT_EQ(s.wells.wellSpecs.count("P1"), 1u);
    const WellSpec& w = s.wells.wellSpecs.at("P1");
    // The flags tell what the deck gave within the section itself, so they start cleared, while a
    // control value such as the pressure of 50 carries over.
    EXPECT_FALSE(w.controlsGiven || w.perforationsGiven);
    EXPECT_TRUE(w.Z_inj.empty());
    EXPECT_DOUBLE_EQ(w.bhp, 50.0);
    // MODEL set 0 (COMPOSITIONAL) in section 0; the 1 seen here is the default of a new section.
    EXPECT_EQ(s.control.fluidModel, 1) << "run control is not inherited";
  }
  // The later TUNING starts from the defaults, not from section 0.
  const ControlInputData& c1 = sections[1]->control;
  // Section 0 had 1 and 50. The multiplier, given in neither TUNING, is at its default of 2.
  EXPECT_DOUBLE_EQ(c1.dt_init, 0.1);
  EXPECT_DOUBLE_EQ(c1.dt_max, 10.0);
  EXPECT_DOUBLE_EQ(c1.dt_mult_max, 2.0);
  EXPECT_TRUE(c1.tuningGiven);
  EXPECT_TRUE(sections[1]->grid.porosity.empty());
  EXPECT_DOUBLE_EQ(sections[2]->control.eps_RHS, 0.001);
  EXPECT_DOUBLE_EQ(sections[2]->control.tstepSum, 3.0);
  // The section left open by the last TSTEP is still read.
  EXPECT_EQ(sections[3]->grid.porosity, std::vector<double>(100, 0.4));
}

TEST(KwControl, TstepErrors) {
  EXPECT_FATAL(readDeckText("TSTEP\n/\n"), 1, literal("TSTEP keyword: time step array is empty. Exit...\n"));
  // The bad porosity stands after a TSTEP, which shows that values in the section left open are
  // checked too.
  EXPECT_FATAL(readDeckOnGrid(2, "TSTEP\n1 /\nPORO\n-1 /\n"), 1, literal("must be greater than zero"));
}

TEST(KwControl, NonlinearAndFacility) {
  // Only the tolerance and the iteration count are given. With no FACILITY in the deck, the well
  // tolerance follows the 0.01 of NONLINEAR and the facility limits follow the Newton limits.
  auto a = readDeckText("NONLINEAR\nSTD 0.01 20 /\n");
  const ControlInputData& ca = control0(a);
  EXPECT_EQ(ca.nonlinearUpdate, -1);
  EXPECT_DOUBLE_EQ(ca.eps_RHS, 0.01);
  EXPECT_EQ(ca.maxNewtonIterations, 20);
  EXPECT_EQ(ca.maxStationaryIterations, 3);
  EXPECT_DOUBLE_EQ(ca.ds_max, 0.005);
  EXPECT_DOUBLE_EQ(ca.eps_well, 0.01);
  EXPECT_DOUBLE_EQ(ca.facility_ds_max, 0.005);
  EXPECT_TRUE(ca.nonlinearGiven);

  // "*" keeps the default; the word is upper-cased.
  EXPECT_FATAL(readDeckText("NONLINEAR\nAPPLE 1 /\n"), 1, "You should not enter APPLE");
  auto c = readDeckText("NONLINEAR\nappl 1* 20.7 /\n");
  // The skipped item stays at its default of 1e-4, and 20.7 is cut to 20 iterations.
  EXPECT_DOUBLE_EQ(control0(c).eps_RHS, 1e-4);
  EXPECT_EQ(control0(c).maxNewtonIterations, 20);
  // Tolerances no residual meets, or that take any state as converged.
  for (const char* bad : {"0", "1e-30", "1e6"})
    EXPECT_FATAL(readDeckText(std::string("NONLINEAR\nAPPL ") + bad + " /\n"), 1,
                 literal("NONLINEAR keyword: residual tolerance must be in [1e-12, 1]; item 2 is "));
  // Items are counted with the leading word: APPL is item 1, so the 2 given as saturation change
  // is item 6.
  EXPECT_FATAL(readDeckText("NONLINEAR\nAPPL 1e-4 12 3 0 2 /\n"), 1,
               literal("NONLINEAR keyword: largest saturation change must be in [0, 1]; item 6 is 2. Exit..."));
  // Here the upper bound is excluded, unlike the NONLINEAR tolerance, which may be 1.
  EXPECT_FATAL(readDeckText("LINEAR\nGMRES_BILU0 2 /\n/\n"), 1,
               literal("LINEAR keyword: linear solver tolerance must be in [1e-15, 1); item 2 is 2. Exit..."));
  // FACILITY has no leading word, so its tolerance is item 1. The message prints the parsed
  // number, 1000, not the text 1e3.
  EXPECT_FATAL(readDeckText("FACILITY\n1e3 /\n"), 1,
               literal("FACILITY keyword: residual tolerance must be in [1e-12, 1]; item 1 is 1000. Exit..."));

  // FACILITY first leaves -1 in the limits it was not given; NONLINEAR fills only those.
  auto d = readDeckText("FACILITY\n0.5 3 0.2 /\nNONLINEAR\nTRUSTREGION 0.001 12 3 10 0.2 0.05 /\n");
  const ControlInputData& cd = control0(d);
  // Stays at 0.5 although the later NONLINEAR gives 0.001, because FACILITY had set it. The
  // pressure limit 10 and the composition limit 0.05 below come from NONLINEAR.
  EXPECT_DOUBLE_EQ(cd.eps_well, 0.5);
  EXPECT_EQ(cd.maxFacilitySolverIterations, 3);
  EXPECT_DOUBLE_EQ(cd.epsToUseFacilitySolver, 0.2);
  EXPECT_DOUBLE_EQ(cd.facility_dp_max, 10.0);
  EXPECT_DOUBLE_EQ(cd.facility_dx_max, 0.05);
  EXPECT_TRUE(cd.facilityGiven);
  auto e = readDeckText("FACILITY\n0.5 /\n");
  // With no NONLINEAR to fill it, the marker -1 is still there after the read.
  EXPECT_DOUBLE_EQ(control0(e).facility_dp_max, -1.0);
  // FACILITY after NONLINEAR starts from the Newton limits.
  auto f = readDeckText("NONLINEAR\nAPPL 0.002 12 3 7 /\nFACILITY\n0.002 4 /\n");
  EXPECT_DOUBLE_EQ(control0(f).facility_dp_max, 7.0);
  EXPECT_EQ(control0(f).maxFacilitySolverIterations, 4);
  // 1e20 does not fit an int, so it has to be refused before it is converted.
  EXPECT_FATAL(readDeckText("NONLINEAR\nAPPL 1 1e20 /\n"), 1,
               literal("NONLINEAR keyword: an iteration count is out of range. Exit...\n"));
}

TEST(KwControl, TuningTerminationSeqconv) {
  EXPECT_FATAL(readDeckText("TUNING\n1 -2 /\n"), 1, literal("must be greater than zero"));
  testing::internal::CaptureStdout();
  // An unreadable second item of TERMINATION only prints a message: the first item is kept, and
  // the read goes on to SEQCONV.
  auto a = readDeckText("TERMINATION\n0.001 abc /\nSEQCONV\n6 /\n");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Conversion to Numerical type error\n"), std::string::npos);
  EXPECT_DOUBLE_EQ(control0(a).dt_min_tolerable, 0.001);
  EXPECT_EQ(control0(a).maxSeqIterations, 6);
  EXPECT_TRUE(control0(a).seqTolerances.empty());
  EXPECT_FATAL(readDeckText("TERMINATION\n0.1 /\n"), 1, "TERMINATION keyword: At least 2 parameters");

  // The first item is the number of passes, here left at its default of 4. The values after it are
  // tolerances, one per property, in deck order.
  auto b = readDeckText("SEQCONV\n* 0.01 0.02 /\n");
  EXPECT_EQ(control0(b).maxSeqIterations, 4);
  EXPECT_EQ(control0(b).seqTolerances, (std::vector<double>{0.01, 0.02}));
  // The pass count has a default, but a tolerance has none, so "*" is refused there. Two messages
  // are expected in turn, joined by ".*"; properties are numbered from 0.
  EXPECT_FATAL(readDeckText("SEQCONV\n4 * /\n"), 1,
               literal("No default value is available\n") + ".*" +
                   literal("SEQCONV keyword:  Maximum allowed change in specified property between two internal seq "
                           "iterations, property #0*' is specified incorrectly. Exit...\n"));
  // A zero tolerance is never met: the passes would run out at every step.
  EXPECT_FATAL(readDeckText("SEQCONV\n4 0.01 -0 /\n"), 1,
               literal("SEQCONV keyword:  Maximum allowed change in specified property between two internal seq "
                       "iterations, property #1-0' is specified incorrectly. Exit...\n"));
  EXPECT_FATAL(readDeckText("SEQCONV\n-3 /\n"), 1,
               literal("SEQCONV keyword:  Maximum allowed number iterations of big loop for SEQ scheme '-3' is "
                       "specified incorrectly. Exit...\n"));
  EXPECT_FATAL(readDeckText("SEQCONV\n/\n"), 1, "SEQCONV keyword: At least 1 parameters");
}

TEST(KwControl, LinearPerModelAndEcho) {
  // Each record describes one solver, and its items go to the same index in parallel arrays. The
  // second record names only the solver, so its tolerance and counts stay 0.
  auto a = readDeckText("LINEAR\nGMRES_CPR0 1e-5 50 30 /\nSUPERLU /\n/\n");
  const ControlInputData& c = control0(a);
  ASSERT_EQ(c.LinearSolver.size(), 2u);
  EXPECT_DOUBLE_EQ(c.toleranceForLinearSolver[0], 1e-5);
  EXPECT_EQ(c.maxIterationsForLinearSolver[0], 50);
  EXPECT_EQ(c.restartIterationsForLinearSolver[0], 30);
  EXPECT_DOUBLE_EQ(c.toleranceForLinearSolver[1], 0.0);
  EXPECT_EQ(c.maxIterationsForLinearSolver[1], 0);
  EXPECT_EQ(c.restartIterationsForLinearSolver[1], 0);
  // A restart length of 0 is refused for GMRES but accepted for SUPERLU, a direct solver that
  // never restarts.
  EXPECT_FATAL(readDeckText("LINEAR\nGMRES_BILU0 1e-5 50 0 /\n/\n"), 1,
               literal("LINEAR keyword: the GMRES restart length must be at least 1. Exit...\n"));
  EXPECT_EQ(control0(readDeckText("LINEAR\nSUPERLU 1e-5 50 0 /\n/\n")).restartIterationsForLinearSolver[0], 0);
  auto empty = readDeckText("LINEAR\n/\n");
  // A keyword without records still leaves one solver in the list, so later code finds an entry at
  // index 0.
  EXPECT_EQ(control0(empty).LinearSolver, std::vector<int>{5});

  Logger& log = getLogger();
  const int console = log.consoleLevel;
  // The settings reach standard output only if the console level lets them through. The level is
  // put back before the checks, so a failing check cannot leave it changed.
  log.consoleLevel = 2;
  testing::internal::CaptureStdout();
  printSolverSettings(c);
  std::string out = testing::internal::GetCapturedStdout();
  log.consoleLevel = console;
  // The deck gave only LINEAR, so the limits and tolerances printed before the solver entries are
  // defaults. Spacing and order are part of the check.
  EXPECT_NE(out.find("dp_max     = 0\nds_max     = 0.005\ndx_max     = 0.001\neps_RHS    = 0.0001\n"
                     "eps_well   = 0.0001\nLinearSolver index = 0\n"
                     "\tmaxIterationsForLinearSolver     = 50\n\trestartIterationsForLinearSolver = 30\n"
                     "\ttoleranceForLinearSolver         = 1e-05\nLinearSolver index = 1\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("maxFacilitySolverIterations      = 0\nepsToUseFacilitySolver           = 0.1\n"
                     "IMPVARS       = 1\nCFL_LIMIT_MIN = 1\nCFL_LIMIT_MAX = 1\nCFL_LIMIT_INC = 0\n"
                     "FIM_PORTION   = 1\nEXTENDED_IMP   = 0\n"),
            std::string::npos)
      << out;
}

TEST(KwControl, ImplicitSchemesAndItems) {
  auto a = readDeckText("MODEL\nNATURAL BLACKOIL THERMAL /\nIMPLICIT\nFIM /\n");
  EXPECT_EQ(control0(a).implicitScheme, 2);
  // No count follows FIM here, so it is derived from the model: 4 matches the three black-oil
  // components plus one for THERMAL.
  EXPECT_EQ(control0(a).IMPVARS, 4);
  EXPECT_TRUE(control0(a).implicitGiven);
  // All items are given, in the order of the checks below; the closing word INFLOW is stored as 0.
  auto b = readDeckText("IMPLICIT\nFIM 2 0.5 3 0.1 0.8 1 INFLOW /\n");
  const ControlInputData& c = control0(b);
  EXPECT_EQ(c.IMPVARS, 2);
  EXPECT_DOUBLE_EQ(c.CFL_LIMIT_MIN, 0.5);
  EXPECT_DOUBLE_EQ(c.CFL_LIMIT_MAX, 3.0);
  EXPECT_DOUBLE_EQ(c.CFL_LIMIT_INC, 0.1);
  EXPECT_DOUBLE_EQ(c.FIM_PORTION, 0.8);
  EXPECT_EQ(c.EXTENDED_IMP, 1);
  EXPECT_EQ(c.cflFlowType, 0);
  // A skipped item without a default, an unknown flow word and a word in place of a number all end
  // in the same message.
  const char* bad[] = {"AIM 1 1.0 2.0 0.1 *", "FAIM 1 1 1 1 1 1 SIDEWAYS", "AIM x"};
  for (const char* items : bad)
    EXPECT_FATAL(readDeckText(std::string("IMPLICIT\n") + items + " /\n"), 1,
                 literal("IMPLICIT keyword: String to numerical conversion problem. Exit...\n"))
        << items;
}

TEST(KwControl, ActiveWindowAndRestart) {
  auto a = readDeckText("ACTIVEWINDOW\nAUTO 1.5 /\n");
  EXPECT_TRUE(control0(a).activeWindow);
  EXPECT_EQ(control0(a).aw_mode, 2);
  // The limit is 1.3 even though 1.5 follows AUTO, so that number does not end up here.
  EXPECT_DOUBLE_EQ(control0(a).aw_ratio_limit, 1.3);
  auto b = readDeckText("ACTIVEWINDOW\nMANUAL 1.1 1.2 * 40 /\n");
  EXPECT_DOUBLE_EQ(control0(b).aw_growth, 1.2);
  // The skipped fourth item keeps its default of 70000, while the 40 after it is stored as the
  // delay after full.
  EXPECT_DOUBLE_EQ(control0(b).aw_delay, 70000.0);
  EXPECT_DOUBLE_EQ(control0(b).aw_delay_after_full, 40.0);
  // The fifth item is parsed in AUTO mode as well, so a word there is refused.
  EXPECT_FATAL(readDeckText("ACTIVEWINDOW\nAUTO 1 1 1 x /\n"), 1,
               literal("ACTIVEWINDOW keyword: String to numerical conversion problem. Exit...\n"));

  // The file name keeps its case; a bare name is not looked for here.
  auto r = readDeckText("RESTART\nRun1.vars.h5 12.5 /\n");
  EXPECT_EQ(control0(r).restartFile, "Run1.vars.h5");
  EXPECT_DOUBLE_EQ(control0(r).restartTime, 12.5);
  EXPECT_EQ(control0(r).restartMode, 2);
  EXPECT_FATAL(readDeckText("RESTART\nrun.h5 /\n"), 1, "Error, number of parameters in RESTART keyword must be 2$");
  // A path with a directory is looked up while the keyword is read. It is quoted because a bare
  // slash would end the data.
  EXPECT_FATAL(readDeckText("RESTART\n\"/no/such/Dir/run.h5\" 1 /\n"), 1,
               literal("RESTART file: /no/such/Dir/run.h5 does not exist. Exit...\n"));
  EXPECT_FATAL(readDeckText("RESTART\nrun.h5 -1 /\n"), 1,
               literal("Parameter is negative\n") + ".*" +
                   literal("RESTART keyword: restart time '-1' is specified incorrectly. Exit...\n"));
}

TEST(KwControl, OutputAndVerbose) {
  testing::internal::CaptureStdout();
  auto a = readDeckText("OUTPUT\nno * Run1 /\n");
  std::string quiet = testing::internal::GetCapturedStdout();
  // Format NO is accepted in lower case and stored as 2. The prefix is recorded, but no line
  // announces it.
  EXPECT_EQ(control0(a).outputFormat, 2);
  EXPECT_EQ(control0(a).outputPrefix, "Run1");
  EXPECT_TRUE(control0(a).outputGiven);
  EXPECT_EQ(quiet.find("Output files prefix"), std::string::npos);

  OutputSettings& o = getOutputSettings();
  // The option words of OUTPUT switch flags in settings shared by the whole program, so a copy is
  // taken before the read and restored after the checks.
  const OutputSettings saved = o;
  testing::internal::CaptureStdout();
  // The quotes let the prefix contain a slash, and let "/" stand as an item without ending the
  // data. Frequency and option words are accepted in either case.
  auto b = readDeckText("OUTPUT\nHDF5 time \"OutDir/Case\" \"/\" wells CO2 /\n");
  std::string out = testing::internal::GetCapturedStdout();
  const ControlInputData& c = control0(b);
  EXPECT_EQ(c.outputFormat, 1);
  EXPECT_EQ(c.outputFrequency, 1);
  EXPECT_EQ(c.outputPrefix, "OutDir/Case");
  EXPECT_NE(out.find("-- Output files prefix: OutDir/Case\n"), std::string::npos);
  EXPECT_TRUE(o.wells && o.co2);
  EXPECT_FALSE(o.withMaxRhs);
  o = saved;
  EXPECT_FATAL(readDeckText("OUTPUT\nHDF5 SOMETIMES /\n"), 1, "You should not enter SOMETIMES");
  // A near miss of WELLS is refused rather than ignored, so a misspelled option cannot go
  // unnoticed.
  EXPECT_FATAL(readDeckText("OUTPUT\nHDF5 TIME run WELL /\n"), 1, "\"WELL\" is no output option");
  EXPECT_FATAL(readDeckText("OUTPUT\n/\n"), 1, "OUTPUT keyword: At least 1 parameters");

  // VERBOSE in section 0 applies at once; in a later section it only records.
  Logger& log = getLogger();
  const int file = log.fileLevel, console = log.consoleLevel;
  auto v = readDeckText("VERBOSE\nSILENT ALL /\nTSTEP\n1 /\nVERBOSE\nDEBUG /\n");
  // The file level is still 0 after the whole deck: DEBUG in the second section is recorded there
  // as 3 but not applied to the logger.
  EXPECT_EQ(log.fileLevel, 0);
  EXPECT_EQ(log.consoleLevel, 2);
  EXPECT_EQ(v[1]->control.fileLevel, 3);
  EXPECT_EQ(v[1]->control.consoleLevel, 2) << "a new section starts with the logger's levels";
  EXPECT_TRUE(v[1]->control.verboseGiven);
  log.fileLevel = file;
  log.consoleLevel = console;
}

TEST(KwControl, SeqWritesTheModelList) {
  GlobalData& g = getGlobalData();
  readDeckText("SEQ\nFLOW TRANSPORT GEOMECHANICS /\n");
  // The models are listed in deck order, not by number: FLOW is 2, TRANSPORT 3 and GEOMECHANICS 1.
  EXPECT_EQ(g.modelTypes, (std::vector<int>{2, 3, 1}));
  EXPECT_TRUE(g.sequentialGeomechanics);
  // The list lives in the program-wide data and would otherwise still be there for the tests that
  // follow.
  g.modelTypes.clear();
  g.sequentialGeomechanics = false;
  EXPECT_FATAL(readDeckText("SEQ\nFLOW OTHER /\n"), 1, "You should not enter OTHER");
}

namespace {
// The items of a MODEL line and what they must produce. The columns gas, oil and water are phase
// indexes, with -1 for a phase the model does not have.
struct ModelCase {
  const char* items;
  int formulation, fluidModel, nc, np, gas, oil, water;
  bool three, two;
};
}  // namespace

TEST(KwControl, ModelSetsCountsFlagsAndPhaseIndexes) {
  // BLACKOIL and DEADOIL fix their own counts; the other models read the number of components, and
  // some the number of phases too. The phase order depends on both: KVALUE with three phases puts
  // water at 0, gas at 1 and oil at 2, while with two phases gas is 0 and oil 1.
  const ModelCase cases[] = {
      {"NATURAL BLACKOIL THERMAL", 1, 1, 3, 3, 0, 1, 2, false, false},
      {"NATURAL DEADOIL", 0, 2, 2, 2, -1, 1, 0, false, false},
      {"NATURAL COMPOSITIONAL ISOTHERMAL 4", 0, 0, 4, 2, 0, 1, -1, false, true},
      {"GAMMA CVFLASH ISOTHERMAL 2", 3, 8, 2, 2, 0, 1, -1, false, true},
      {"MOLAR KVALUE ISOTHERMAL 5 3", 2, 3, 5, 3, 1, 2, 0, true, false},
      {"MOLAR KVALUE ISOTHERMAL 5 2", 2, 3, 5, 2, 0, 1, -1, false, true},
      {"NATURAL MFLASH ISOTHERMAL 4 2", 1, 6, 4, 2, 1, 0, -1, true, false},
      {"NATURAL GHCFLASH ISOTHERMAL 4 3", 1, 7, 4, 3, 1, 2, 0, true, false},
  };
  for (const ModelCase& m : cases) {
    auto s = readDeckText(std::string("MODEL\n") + m.items + " /\n");
    const ControlInputData& c = s[0]->control;
    const FluidInputData& f = s[0]->fluid;
    EXPECT_EQ(c.formulation, m.formulation) << m.items;
    EXPECT_EQ(c.fluidModel, m.fluidModel) << m.items;
    EXPECT_EQ(f.nc, m.nc) << m.items;
    EXPECT_EQ(f.np, m.np) << m.items;
    // The phase indexes are globals that the next MODEL overwrites, so they are checked before
    // another deck is read.
    EXPECT_EQ(gasPhaseIndex, m.gas) << m.items;
    EXPECT_EQ(oilPhaseIndex, m.oil) << m.items;
    EXPECT_EQ(waterPhaseIndex, m.water) << m.items;
    EXPECT_EQ(c.threePhaseFlash, m.three) << m.items;
    EXPECT_EQ(c.twoPhaseFlash, m.two) << m.items;
    EXPECT_FALSE(f.flashBypass) << m.items;
  }
  auto bo = readDeckText("MODEL\nNATURAL BLACKOIL /\n");
  EXPECT_EQ(bo[0]->fluid.componentNames, (std::vector<std::string>{"GAS", "OIL", "WATER"}));
  // The four numbers are components, phases, ions and the count stored in ns. Unlike BLACKOIL,
  // this model does not name its components.
  auto rv = readDeckText("MODEL\nNATURAL RVFLASH ISOTHERMAL 3 2 1 2 /\n");
  const FluidInputData& f = rv[0]->fluid;
  EXPECT_TRUE(f.rfFlash && f.flashBypass);
  EXPECT_EQ(f.rfFlashOption, 1);
  EXPECT_EQ(rv[0]->reactions.ionCount, 1);
  EXPECT_EQ(rv[0]->reactions.ns, 2);
  EXPECT_TRUE(rv[0]->fluid.componentNames.empty());
  // Resets the globals to "no phase", so that the last model read here does not affect later
  // tests.
  gasPhaseIndex = oilPhaseIndex = waterPhaseIndex = -1;
}

TEST(KwControl, ModelErrors) {
  // Shared by KVALUE and MFLASH, which need the number of phases as a fifth item. COMPOSITIONAL
  // has its own text, as four items are enough there.
  const std::string five =
      "At least 5 parameters are needed for the MODEL keyword ():\n\t Formulation\n\tFlash Type\n\t Thermal option\n"
      "\t Number of components\n\t Number of phases\n\tExit...\n";
  struct {
    const char* items;
    std::string message;
  } cases[] = {
      {"NATURAL", "MODEL keyword: At least 2 parameters"},
      {"NATURAL KVALUE ISOTHERMAL 3", literal(five)},
      {"NATURAL MFLASH ISOTHERMAL 3", literal(five)},
      {"NATURAL COMPOSITIONAL ISOTHERMAL",
       literal("At least 4 parameters are needed for the MODEL keyword ():\n\t Formulation\n\tFlash Type\n"
               "\t Thermal option\n\t Number of components\n") + "$"},
      {"NATURAL COMPOSITIONAL ISOTHERMAL 0", literal("NC must be greater than zero. Exit...\n")},
      {"NATURAL COMPOSITIONAL ISOTHERMAL 3 3", literal("NP must be equal to 2 for compositional model. Exit...\n")},
      {"NATURAL MFLASH ISOTHERMAL 3 0", literal("NP must be greater than zero. Exit...\n")},
      {"NATURAL COMPOSITIONAL ISOTHERMAL 3 2 -1", literal("nAq and ns must be non-negative. Exit...\n")},
      {"NATURAL KVALUE ISOTHERMAL 0 3", literal("NC must be greater than zero. Exit...\n")},
      {"NATURAL KVALUE ISOTHERMAL 3 1", literal("NP must be greater than one for this fluid model. Exit...\n")},
      {"NATURAL BLACKOIL WARM", "You should not enter WARM"},
  };
  // The messages are passed on unescaped, because the table entries already use literal() where
  // needed and one ends in a "$" that must keep its meaning.
  for (const auto& c : cases)
    EXPECT_FATAL(readDeckText(std::string("MODEL\n") + c.items + " /\n"), 1, c.message) << c.items;
}
