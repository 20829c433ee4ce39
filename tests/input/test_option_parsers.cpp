/*
 * Checks that the deck option parsers turn each accepted word into the integer code the rest of
 * the program expects. One table drives the parsers with a single result; those giving two
 * results, or a result that depends on a phase, have their own test. Wrong words fall into two
 * groups: a few parsers print the accepted words and return false, while the others end the run,
 * which takes a death test. The phase indexes and the logger are process-wide state, so the tests
 * that change them must contain the change.
 */
#include <gtest/gtest.h>

#include <functional>

#include "core/Logger.h"
#include "deck_test_util.h"
#include "input/OptionParsers.h"
#include "model/PhaseIndexes.h"
#include "support/test_support.h"

namespace {
using Parser = std::function<void(const std::string&, int&)>;
// One parser with its accepted words and codes. The name is there only for the failure text, since
// all rows fail at the same EXPECT_EQ.
struct Case {
  const char* name;
  Parser parse;
  std::vector<std::pair<std::string, int>> words;
};
}  // namespace

TEST(OptionParsers, EveryWordGivesItsCode) {
  // The phase name codes are these indexes, not fixed numbers. An order other than 0, 1, 2 shows
  // it: WATER must give 2, GAS 0 and OIL 1.
  waterPhaseIndex = 2, gasPhaseIndex = 0, oilPhaseIndex = 1;
  // Parser returns void, and std::function would silently drop a returned value. Parsers that
  // return success or the code itself are therefore wrapped in lambdas that check the flag or
  // store the code in the out argument.
  const Case cases[] = {
      {"well control", parseWellControl, {{"BHP", 0}, {"GRAT", 1}, {"ORAT", 2}, {"WRAT", 3}, {"LRAT", 4}, {"RESV", 5}}},
      {"injected phase", parseInjectedPhase, {{"WATER", 0}, {"GAS", 1}, {"STEAM-GAS", 2}, {"OIL", 3}}},
      {"phase name", parsePhaseName, {{"WATER", 2}, {"GAS", 0}, {"OIL", 1}}},
      {"open shut", parseOpenShut, {{"OPEN", 0}, {"SHUT", -1}}},
      {"direction", parseDirection, {{"X", 0}, {"Y", 1}, {"Z", 2}}},
      {"output format", parseOutputFormat, {{"ASCII", 0}, {"HDF5", 1}, {"NO", 2}}},
      {"active window", parseActiveWindowMode, {{"AUTO", 2}, {"MANUAL", 1}}},
      {"verbosity", parseVerbosity, {{"SILENT", 0}, {"BRIEF", 1}, {"ALL", 2}, {"DEBUG", 3}}},
      {"output frequency", parseOutputFrequency, {{"TIME", 1}, {"REPORT", 2}, {"NEWTON", 3}}},
      {"linear solver",
       parseLinearSolver,
       {{"PARDISO", 0},           {"PARDISO_TRANSPOSE", 1},     {"SUPERLU", 2},           {"SUPERLU_TRANSPOSE", 3},
        {"GMRES_BILU0", 4},       {"GMRES_CPR0", 5},            {"GMRES_CPRS0", 6},       {"GMRES_BILU1", 7},
        {"GMRES_CPR1", 8},        {"GMRES_CPRS1", 9},           {"GMRES_CPRNF", 10},      {"GMRES_CPRCNF", 11},
        {"GMRES_GEO_SLU_SLU", 101}, {"GMRES_GEO_CPR0_SLU", 102}, {"GMRES_GEO_CPR1_SLU", 103},
        {"GMRES_GEO_CPR0_AMG", 104}, {"GMRES_GEO_CPR1_AMG", 105}, {"GMRES_GEO_CPR0_SAMG", 106},
        {"GMRES_GEO_CPR1_SAMG", 107}, {"GMRES_GEO_CPRS0_SAMG", 108}, {"GMRES_GEO_CPRS1_SAMG", 109},
        {"GMRES_GEO_BILU0_SLU", 110}, {"GMRES_GEO_BILU1_SLU", 111}, {"GMRES_GEO_BILU0_AMG", 112},
        {"GMRES_GEO_BILU1_AMG", 113}, {"GMRES_GEO_BILU0_SAMG", 114}, {"GMRES_GEO_BILU1_SAMG", 115}}},
      {"nonlinear update", parseNonlinearUpdate, {{"APPL", 0}, {"TRUSTREGION", 1}, {"STD", -1}}},
      {"segment flow", parseSegmentFlowModel, {{"HO", 0}, {"DF", 1}}},
      {"accumulation", parseSegmentAccumulation, {{"NOACCU", 0}, {"ACCU", 1}}},
      {"formulation",
       parseFormulation,
       {{"NATURAL", 0}, {"MOLAR", 2}, {"GAMMA", 3}, {"DEAD_OIL", 4}, {"TOTAL_VELOCITY", 5}, {"TOTAL_VELOCITY_FT", 6}}},
      {"fluid model",
       parseFluidModel,
       {{"COMPOSITIONAL", 0}, {"BLACKOIL", 1}, {"DEADOIL", 2}, {"KVALUE", 3}, {"CVFLASH", 4}, {"RVFLASH", 5},
        {"MFLASH", 6}, {"GHCFLASH", 7}, {"GAMMAFLASH", 8}}},
      {"model type", parseModelType, {{"FLOW_TRANSPORT", 0}, {"GEOMECHANICS", 1}, {"FLOW", 2}, {"TRANSPORT", 3}}},
      {"kinetic", parseKineticReactionType,
       {{"MINDISSPREC", 0}, {"MINDISSANORTHITE", 1}, {"ELEMENTARYRATELAW", 2}, {"ANORTHVARSURFACE", 3}}},
      {"reaction model", parseReactionModel, {{"CO2_SEQ", 2}, {"GENERAL", 1}}},
      {"segment location", [](const std::string& w, int& o) { EXPECT_TRUE(parseSegmentLocation(w, o)); },
       {{"TUBING", 0}, {"ANNULUS", 1}}},
      {"cfl flow", [](const std::string& w, int& o) { EXPECT_TRUE(parseCflFlowType(w, o)); },
       {{"INFLOW", 0}, {"OUTFLOW", 1}, {"MAXFLOW", 2}}},
      {"thermal", [](const std::string& w, int& o) { o = parseThermalMode(w); }, {{"THERMAL", 1}, {"ISOTHERMAL", 0}}},
      {"conditions", [](const std::string& w, int& o) { o = parseConditions(w); },
       {{"STC", 1}, {"STANDARD_CONDITIONS", 1}, {"RC", 0}, {"RESERVOIR_CONDITIONS", 0}}},
  };
  for (const Case& c : cases) {
    for (const auto& [word, code] : c.words) {
      // No row expects -99, so a parser that leaves its output unwritten fails. A start value of
      // -1 would hide that for SHUT and STD, and 0 for many others.
      int out = -99;
      c.parse(word, out);
      EXPECT_EQ(out, code) << c.name << " " << word;
    }
  }
  // Later tests in this process must not inherit the phase order chosen above.
  waterPhaseIndex = gasPhaseIndex = oilPhaseIndex = -1;
}

TEST(OptionParsers, WordsWithTwoResults) {
  // The level depends on n for two of the schemes: FIM gives n itself and FAIM gives n - 1, so n =
  // 4 yields 4 and 3. AIM and IMPES give 1 and IMPSAT gives 2, checked with n = 4 only.
  struct Scheme {
    const char* word;
    int n, scheme, level;
  };
  for (Scheme s : {Scheme{"FIM", 3, 2, 3}, Scheme{"FAIM", 3, 3, 2}, Scheme{"FIM", 4, 2, 4}, Scheme{"FAIM", 4, 3, 3},
                   Scheme{"AIM", 4, 0, 1}, Scheme{"IMPES", 4, 1, 1}, Scheme{"IMPSAT", 4, 1, 2}}) {
    int scheme = -9, level = -9;
    parseImplicitScheme(s.word, s.n, scheme, level);
    EXPECT_EQ(scheme, s.scheme) << s.word;
    EXPECT_EQ(level, s.level) << s.word;
  }
  // The letters after HF add up: A counts 1 and V counts 2, so HFAV gives terms 3. F sets the
  // separate friction flag, and H alone leaves both at 0.
  struct Drop {
    const char* word;
    int terms, friction;
  };
  for (Drop d : {Drop{"H", 0, 0}, Drop{"HF", 0, 1}, Drop{"HFA", 1, 1}, Drop{"HFV", 2, 1}, Drop{"HFAV", 3, 1}}) {
    int terms = -9, friction = -9;
    parsePressureDropTerms(d.word, terms, friction);
    EXPECT_EQ(terms, d.terms) << d.word;
    EXPECT_EQ(friction, d.friction) << d.word;
  }
  int c = 0;
  // For RATE the code follows the injected phase: 0 gives 3, 1 and 2 both give 1, and 3 gives 2.
  // Phase 7 has no code and must leave the output untouched.
  for (auto [phase, code] : {std::pair{0, 3}, {1, 1}, {2, 1}, {3, 2}, {7, 42}}) {
    // Set anew in each round, otherwise phase 7 would show the 2 left by phase 3 and not prove
    // that nothing was written.
    c = 42;
    parseInjectorControl("RATE", phase, c);
    EXPECT_EQ(c, code) << phase;
  }
  // BHP does not look at the phase, so even 7, which RATE ignores, gives a code.
  parseInjectorControl("BHP", 7, c);
  EXPECT_EQ(c, 0);
}

TEST(OptionParsers, RecoverableWrongWords) {
  int out = 5;
  // One capture spans both calls, so the comparison below also fixes the order of the two messages
  // and that nothing else is printed.
  testing::internal::CaptureStdout();
  EXPECT_FALSE(parseCflFlowType("MAX", out));
  // Words are case sensitive: TUBING is accepted in the table above, its lower-case form is not.
  EXPECT_FALSE(parseSegmentLocation("tubing", out));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "You should not enter MAX but one of the following\n\tINFLOW\n\tOUTFLOW\n\tMAXFLOW\n"
            "You should not enter tubing but one of the following\n\tTUBING\n\tANNULUS\n");
  // Both failed calls must leave the caller's value as it was, so a caller can keep its default.
  EXPECT_EQ(out, 5);
}

TEST(OptionParsersDeath, WrongWordsListTheAcceptedOnes) {
  int o = 0;
  EXPECT_FATAL(parseWellControl("bhp", o), 1,
               literal("You should not enter bhp but one of the following:\n\tBHP\n\tGRAT\n\tORAT\n\tWRAT\n\tLRAT\n\tRESV\n"));
  // The trailing blank is part of the word. Parsers do not trim, and the message shows it as two
  // blanks before "but".
  EXPECT_FATAL(parseOpenShut("OPEN ", o), 1, literal("You should not enter OPEN  but one of the following:\nOPEN\nSHUT\n"));
  EXPECT_FATAL(parseActiveWindowMode("", o), 1, literal("You should not enter  but one of the following\nAUTO\nMANUAL\n"));
  // GAMMA is accepted by parseFormulation but is no fluid model, so the two word sets must stay
  // separate.
  EXPECT_FATAL(parseFluidModel("GAMMA", o), 1,
               literal(" but one of the following:\n\tCOMPOSITIONAL\n\tBLACKOIL\n\tDEADOIL\n\tKVALUE\n\tCVFLASH\n\tRVFLASH\n"
                       "\tM_FLASH\n\tGHCFLASH\n"));
  // The expected text holds parentheses, which a regular expression would read as groups, hence
  // literal.
  EXPECT_FATAL(parseLinearSolver("GMRES", o), 1,
               literal("\tPARDISO(_TRANSPOSE)\n\tSUPERLU(_TRANSPOSE)\n\tGMRES(_BILU#/CPR#/CPRS#/CPRNF/CPRCNF)\n"
                       "\tGMRES_GEO_(SLU/BILU#/CPR#/CPRS#)_(SLU/AMG/SAMG)\n"));
  EXPECT_FATAL(parseThermalMode("HOT"), 1,
               literal("MODEL Keyword: You should not enter HOT but one of the following\n\tTHERMAL\n\tISOTHERMAL\n\tExit...\n"));
  EXPECT_FATAL(parseConditions("stc"), 1, literal("\tSTC or STANDARD_CONDITIONS\n\tRC or RESERVOIR_CONDITIONS\n"));
  EXPECT_FATAL(parseReactionModel("GENERAL_RXN_MODEL", o), 1,
               literal("You should not enter GENERAL_RXN_MODELfor reaction model type.The following are the supported "
                       "eaction model types:GENERAL_RXN_MODEL and CO2_SEQ \n\n"));
}

TEST(OptionParsersDeath, ReactionParsersWriteNothingToTheLog) {
  std::string dir = testsupport::makeTempDir("rxn");
  int o = 0;
  // The log is opened inside the statement because a death test runs it in a child process. The
  // logger of the test process stays as it was, and the file is read here after the child has
  // ended.
  EXPECT_FATAL(
      {
        getLogger().tee.openFile(dir + "/log.txt", false);
        parseKineticReactionType("X", o);
      },
      1,
      literal("You should not enter Xfor kinetic reaction type.The following are the supported kinetic "
              "reactions:MINDISSPREC  and  MINDISSANORTHITE \n\n"));
  EXPECT_EQ(testsupport::readFile(dir + "/log.txt"), "");
  // Counterpart to the case above: an ordinary parser does write its message to the log. The
  // pattern needs just the word, since the full text is compared through the file.
  EXPECT_FATAL(
      {
        getLogger().tee.openFile(dir + "/log2.txt", false);
        parseVerbosity("LOUD", o);
      },
      1, "LOUD");
  EXPECT_EQ(testsupport::readFile(dir + "/log2.txt"),
            "You should not enter LOUD but one of the following:\n\tSILENT\n\tBRIEF\n\tALL\n\tDEBUG\n");
}
