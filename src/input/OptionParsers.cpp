/*
 * Turns option words of the deck into the integer codes the rest of the input code stores. Most
 * parsers hand parseOrExit a word table, an output and the help lines; lookup writes the code on a
 * match, and otherwise the deck location, the word and the help lines are logged and the run ends.
 * Parsers that return a found flag use the same lookup and report but leave the decision to the
 * caller, while the two reaction parsers build their own message for fatalErrorStdout. Table and
 * help lines are separate lists, so a new word has to be entered in both.
 */
#include "input/OptionParsers.h"

#include <initializer_list>
#include <iostream>
#include <utility>

#include "core/Fatal.h"
#include "core/Logger.h"
#include "input/DeckLocation.h"
#include "model/PhaseIndexes.h"

namespace {
using Words = std::initializer_list<std::pair<const char*, int>>;
using Lines = std::initializer_list<const char*>;

// Both headers start with a space because they are streamed straight after the rejected word.
constexpr const char* kColon = " but one of the following:\n";
constexpr const char* kNoColon = " but one of the following\n";

// Scans the table in order and takes the first exact match. On a miss code is left untouched, so a
// caller that continues still has its earlier value.
bool lookup(const std::string& word, Words words, int& code) {
  for (const auto& [text, value] : words) {
    if (word == text) {
      code = value;
      return true;
    }
  }
  return false;
}

// Writes the message in pieces to the level 0 log: location, lead, word, header, then the lines
// exactly as given, so each line has to bring its own tab and newline. GRATE as a well control
// gives "You should not enter GRATE but one of the following:" and the six choices below it.
void reportWrongWord(const std::string& word, const char* header, Lines lines, const char* lead = "You should not enter ") {
  LogTee& log = logMsg(0);
  log << keywordLocation() << lead << word << header;
  for (const char* line : lines) log << line;
}

[[noreturn]] void wrongWordExit(const std::string& word, const char* header, Lines lines) {
  reportWrongWord(word, header, lines);
  fatalExit(1);
}

// The common case: a table of words and codes; a wrong word ends the run.
void parseOrExit(const std::string& word, Words words, int& out, const char* header, Lines lines) {
  if (!lookup(word, words, out)) wrongWordExit(word, header, lines);
}
}  // namespace

void parseWellControl(const std::string& word, int& control) {
  parseOrExit(word, {{"BHP", 0}, {"GRAT", 1}, {"ORAT", 2}, {"WRAT", 3}, {"LRAT", 4}, {"RESV", 5}}, control, kColon,
              {"\tBHP\n", "\tGRAT\n", "\tORAT\n", "\tWRAT\n", "\tLRAT\n", "\tRESV\n"});
}

// The meaning of RATE depends on injectedPhase, coded as parseInjectedPhase returns it, so the
// phase has to be parsed before the control.
void parseInjectorControl(const std::string& word, int injectedPhase, int& control) {
  if (word == "BHP") {
    control = 0;
  } else if (word == "RATE") {
    // RATE becomes the surface rate code that parseWellControl uses for the same phase: water (0)
    // gives 3 like WRAT, gas (1) and steam-gas (2) give 1 like GRAT, oil (3) gives 2 like ORAT.
    if (injectedPhase == 0)
      control = 3;
    else if (injectedPhase == 1 || injectedPhase == 2)
      control = 1;
    else if (injectedPhase == 3)
      control = 2;
  } else {
    wrongWordExit(word, kColon, {"\tBHP\n", "\tRATE\n"});
  }
}

void parseInjectedPhase(const std::string& word, int& phase) {
  parseOrExit(word, {{"WATER", 0}, {"GAS", 1}, {"STEAM-GAS", 2}, {"OIL", 3}}, phase, kColon,
              {"\tWATER\n", "\tGAS\n", "\tSTEAM-GAS\n", "\tOIL\n"});
}

void parsePhaseName(const std::string& word, int& phaseIndex) {
  // The table is built from the phase indexes at the moment of the call, so the result is right
  // only after MODEL has set them. A phase the model lacks is still accepted and yields -1, which
  // the caller must check before indexing with it.
  parseOrExit(word, {{"WATER", waterPhaseIndex}, {"GAS", gasPhaseIndex}, {"OIL", oilPhaseIndex}}, phaseIndex, kColon,
              {"\tWATER\n", "\tGAS\n", "\tOIL\n"});
}

void parseOpenShut(const std::string& word, int& status) {
  parseOrExit(word, {{"OPEN", 0}, {"SHUT", -1}}, status, kColon, {"OPEN\n", "SHUT\n"});
}

void parseDirection(const std::string& word, int& direction) {
  parseOrExit(word, {{"X", 0}, {"Y", 1}, {"Z", 2}}, direction, kColon, {"\tX\n", "\tY\n", "\tZ\n"});
}

// Splits one word into a scheme and a level, where n supplies the level for FIM and FAIM. The code
// in s only selects the case below and is not what the caller receives.
void parseImplicitScheme(const std::string& word, int n, int& scheme, int& level) {
  int s = 0;
  parseOrExit(word, {{"FIM", 2}, {"AIM", 0}, {"IMPES", 1}, {"IMPSAT", -1}, {"FAIM", 3}}, s, kColon,
              {"\tFIM\n", "\tAIM\n", "\tIMPES\n", "\tIMPSAT\n", "\tFAIM\n"});
  // With n = 4, FIM gives scheme 2 and level 4, and FAIM gives scheme 3 and level 3. IMPES and
  // IMPSAT share scheme 1 and differ only in level, 1 against 2, so the scheme alone does not tell
  // them apart.
  switch (s) {
    case 2: scheme = 2, level = n; break;
    case 0: scheme = 0, level = 1; break;
    case 1: scheme = 1, level = 1; break;
    case -1: scheme = 1, level = 2; break;
    default: scheme = 3, level = n - 1; break;
  }
}

void parseOutputFormat(const std::string& word, int& format) {
  parseOrExit(word, {{"ASCII", 0}, {"HDF5", 1}, {"NO", 2}}, format, kColon, {"\tASCII\n", "\tHDF5\n", "\tNO\n"});
}

void parseActiveWindowMode(const std::string& word, int& mode) {
  parseOrExit(word, {{"AUTO", 2}, {"MANUAL", 1}}, mode, kNoColon, {"AUTO\n", "MANUAL\n"});
}

void parseVerbosity(const std::string& word, int& level) {
  parseOrExit(word, {{"SILENT", 0}, {"BRIEF", 1}, {"ALL", 2}, {"DEBUG", 3}}, level, kColon,
              {"\tSILENT\n", "\tBRIEF\n", "\tALL\n", "\tDEBUG\n"});
}

void parseOutputFrequency(const std::string& word, int& frequency) {
  parseOrExit(word, {{"TIME", 1}, {"REPORT", 2}, {"NEWTON", 3}}, frequency, kColon,
              {"\tTIME\n", "\tREPORT\n", "\tNEWTON\n"});
}

// Codes fall in two ranges, 0 to 11 and, for the GMRES_GEO names, 101 to 115. The help lines fold
// the names into patterns; the table alone decides what is accepted.
void parseLinearSolver(const std::string& word, int& solver) {
  parseOrExit(word,
              {{"PARDISO", 0},
               {"PARDISO_TRANSPOSE", 1},
               {"SUPERLU", 2},
               {"SUPERLU_TRANSPOSE", 3},
               {"GMRES_BILU0", 4},
               {"GMRES_CPR0", 5},
               {"GMRES_CPRS0", 6},
               {"GMRES_BILU1", 7},
               {"GMRES_CPR1", 8},
               {"GMRES_CPRS1", 9},
               {"GMRES_CPRNF", 10},
               {"GMRES_CPRCNF", 11},
               {"GMRES_GEO_SLU_SLU", 101},
               {"GMRES_GEO_CPR0_SLU", 102},
               {"GMRES_GEO_CPR1_SLU", 103},
               {"GMRES_GEO_CPR0_AMG", 104},
               {"GMRES_GEO_CPR1_AMG", 105},
               {"GMRES_GEO_CPR0_SAMG", 106},
               {"GMRES_GEO_CPR1_SAMG", 107},
               {"GMRES_GEO_CPRS0_SAMG", 108},
               {"GMRES_GEO_CPRS1_SAMG", 109},
               {"GMRES_GEO_BILU0_SLU", 110},
               {"GMRES_GEO_BILU1_SLU", 111},
               {"GMRES_GEO_BILU0_AMG", 112},
               {"GMRES_GEO_BILU1_AMG", 113},
               {"GMRES_GEO_BILU0_SAMG", 114},
               {"GMRES_GEO_BILU1_SAMG", 115}},
              solver, kColon,
              {"\tPARDISO(_TRANSPOSE)\n", "\tSUPERLU(_TRANSPOSE)\n", "\tGMRES(_BILU#/CPR#/CPRS#/CPRNF/CPRCNF)\n",
               "\tGMRES_GEO_(SLU/BILU#/CPR#/CPRS#)_(SLU/AMG/SAMG)\n"});
}

void parseNonlinearUpdate(const std::string& word, int& update) {
  parseOrExit(word, {{"APPL", 0}, {"TRUSTREGION", 1}, {"STD", -1}}, update, kColon,
              {"\tAPPL\n", "\tTRUSTREGION\n", "\tSTD\n"});
}

void parseSegmentFlowModel(const std::string& word, int& model) {
  parseOrExit(word, {{"HO", 0}, {"DF", 1}}, model, kNoColon, {"\tHO\n", "\tDF\n"});
}

void parseSegmentAccumulation(const std::string& word, int& accu) {
  parseOrExit(word, {{"NOACCU", 0}, {"ACCU", 1}}, accu, kNoColon, {"\tNOACCU\n", "\tACCU\n"});
}

void parsePressureDropTerms(const std::string& word, int& terms, int& friction) {
  int t = 0;
  parseOrExit(word, {{"H", -1}, {"HF", 0}, {"HFA", 1}, {"HFV", 2}, {"HFAV", 3}}, t, kNoColon,
              {"\tH\n", "\tHF\n", "\tHFA\n", "\tHFV\n", "\tHFAV\n"});
  // H and HF both give terms 0, and only friction separates them: H gives 0 and 0, HF gives 0 and
  // 1, HFAV gives 3 and 1. The -1 for H stays inside this function.
  terms = t < 0 ? 0 : t;
  friction = t < 0 ? 0 : 1;
}

// No word maps to 1, so the codes are not consecutive and cannot serve as positions in the list of
// names.
void parseFormulation(const std::string& word, int& formulation) {
  parseOrExit(word,
              {{"NATURAL", 0}, {"MOLAR", 2}, {"GAMMA", 3}, {"DEAD_OIL", 4}, {"TOTAL_VELOCITY", 5}, {"TOTAL_VELOCITY_FT", 6}},
              formulation, kColon,
              {"\tNATURAL\n", "\tMOLAR\n", "\tGAMMA\n", "\tDEAD_OIL\n", "\tTOTAL_VELOCITY\n", "\tTOTAL_VELOCITY_FT\n"});
}

void parseFluidModel(const std::string& word, int& model) {
  parseOrExit(word,
              {{"COMPOSITIONAL", 0},
               {"BLACKOIL", 1},
               {"DEADOIL", 2},
               {"KVALUE", 3},
               {"CVFLASH", 4},
               {"RVFLASH", 5},
               {"MFLASH", 6},
               {"GHCFLASH", 7},
               {"GAMMAFLASH", 8}},
              model, kColon,
              {"\tCOMPOSITIONAL\n", "\tBLACKOIL\n", "\tDEADOIL\n", "\tKVALUE\n", "\tCVFLASH\n", "\tRVFLASH\n", "\tM_FLASH\n",
               "\tGHCFLASH\n"});
}

// A wrong word is already reported when this returns false, and location keeps its old value; the
// caller decides whether the run goes on.
bool parseSegmentLocation(const std::string& word, int& location) {
  if (lookup(word, {{"TUBING", 0}, {"ANNULUS", 1}}, location)) return true;
  reportWrongWord(word, kNoColon, {"\tTUBING\n", "\tANNULUS\n"});
  return false;
}

// Same contract as parseSegmentLocation: false means reported, with flowType unchanged.
bool parseCflFlowType(const std::string& word, int& flowType) {
  if (lookup(word, {{"INFLOW", 0}, {"OUTFLOW", 1}, {"MAXFLOW", 2}}, flowType)) return true;
  reportWrongWord(word, kNoColon, {"\tINFLOW\n", "\tOUTFLOW\n", "\tMAXFLOW\n"});
  return false;
}

// Here false is a valid answer, ISOTHERMAL, so a wrong word cannot be signalled through the result
// and ends the run instead. The message gets its own lead to name the MODEL keyword.
bool parseThermalMode(const std::string& word) {
  if (word == "THERMAL") return true;
  if (word == "ISOTHERMAL") return false;
  reportWrongWord(word, kNoColon, {"\tTHERMAL\n", "\tISOTHERMAL\n", "\tExit...\n"}, "MODEL Keyword: You should not enter ");
  fatalExit(1);
}

bool parseConditions(const std::string& word) {
  int c = 0;
  // Each condition has a short and a long spelling with the same code, so the comparison below
  // sees only 1 for standard and 0 for reservoir conditions.
  parseOrExit(word, {{"STC", 1}, {"STANDARD_CONDITIONS", 1}, {"RC", 0}, {"RESERVOIR_CONDITIONS", 0}}, c, kNoColon,
              {"\tSTC or STANDARD_CONDITIONS\n", "\tRC or RESERVOIR_CONDITIONS\n"});
  return c == 1;
}

void parseModelType(const std::string& word, int& modelType) {
  parseOrExit(word, {{"FLOW_TRANSPORT", 0}, {"GEOMECHANICS", 1}, {"FLOW", 2}, {"TRANSPORT", 3}}, modelType, kColon,
              {"\tFLOW_TRANSPORT\n", "\tGEOMECHANICS\n", "\tFLOW\n", "\tTRANSPORT\n"});
}

void parseKineticReactionType(std::string word, int& type) {
  // The return on a match is what keeps a valid word from reaching the fatal error below.
  if (lookup(word, {{"MINDISSPREC", 0}, {"MINDISSANORTHITE", 1}, {"ELEMENTARYRATELAW", 2}, {"ANORTHVARSURFACE", 3}}, type))
    return;
  fatalErrorStdout(1, keywordLocation() + "You should not enter " + word + "for kinetic reaction type." +
                          "The following are the supported kinetic reactions:" + "MINDISSPREC  and  MINDISSANORTHITE \n\n");
}

void parseReactionModel(std::string word, int& model) {
  // Like the kinetic type, a match returns early and any other word ends the run with status 1.
  if (lookup(word, {{"CO2_SEQ", 2}, {"GENERAL", 1}}, model)) return;
  fatalErrorStdout(1, keywordLocation() + "You should not enter " + word + "for reaction model type." +
                          "The following are the supported eaction model types:" + "GENERAL_RXN_MODEL and CO2_SEQ \n\n");
}
