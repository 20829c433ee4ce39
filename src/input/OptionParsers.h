#pragma once
// Parsers of the option words inside keywords. Matching is exact and
// case-sensitive; a wrong word is reported with the accepted words at level 0
// and ends the run with status 1 unless the parser returns bool.
#include <string>

void parseWellControl(const std::string& word, int& control);                      // BHP 0 GRAT 1 ORAT 2 WRAT 3 LRAT 4 RESV 5
void parseInjectorControl(const std::string& word, int injectedPhase, int& control);  // BHP 0; RATE by phase
void parseInjectedPhase(const std::string& word, int& phase);                      // WATER 0 GAS 1 STEAM-GAS 2 OIL 3
void parsePhaseName(const std::string& word, int& phaseIndex);                      // WATER/GAS/OIL -> run's phase index
void parseOpenShut(const std::string& word, int& status);                           // OPEN 0 SHUT -1
void parseDirection(const std::string& word, int& direction);                       // X 0 Y 1 Z 2
void parseImplicitScheme(const std::string& word, int n, int& scheme, int& level);
void parseOutputFormat(const std::string& word, int& format);          // ASCII 0 HDF5 1 NO 2
void parseActiveWindowMode(const std::string& word, int& mode);        // AUTO 2 MANUAL 1
void parseVerbosity(const std::string& word, int& level);              // SILENT 0 BRIEF 1 ALL 2 DEBUG 3
void parseOutputFrequency(const std::string& word, int& frequency);    // TIME 1 REPORT 2 NEWTON 3
void parseLinearSolver(const std::string& word, int& solver);          // 0..11, 101..115
void parseNonlinearUpdate(const std::string& word, int& update);       // APPL 0 TRUSTREGION 1 STD -1
void parseSegmentFlowModel(const std::string& word, int& model);       // HO 0 DF 1
void parseSegmentAccumulation(const std::string& word, int& accu);     // NOACCU 0 ACCU 1
void parsePressureDropTerms(const std::string& word, int& terms, int& friction);
void parseFormulation(const std::string& word, int& formulation);      // NATURAL 0 MOLAR 2 GAMMA 3 DEAD_OIL 4 TOTAL_VELOCITY 5 TOTAL_VELOCITY_FT 6
void parseFluidModel(const std::string& word, int& model);             // COMPOSITIONAL 0 .. GAMMAFLASH 8
bool parseSegmentLocation(const std::string& word, int& location);     // TUBING 0 ANNULUS 1; false on a wrong word
bool parseCflFlowType(const std::string& word, int& flowType);         // INFLOW 0 OUTFLOW 1 MAXFLOW 2; false on a wrong word
bool parseThermalMode(const std::string& word);                        // THERMAL true, ISOTHERMAL false
bool parseConditions(const std::string& word);                         // STC/STANDARD_CONDITIONS true, RC/RESERVOIR_CONDITIONS false
void parseModelType(const std::string& word, int& modelType);          // FLOW_TRANSPORT 0 GEOMECHANICS 1 FLOW 2 TRANSPORT 3
// These two report on standard output only.
void parseKineticReactionType(std::string word, int& type);            // MINDISSPREC 0 MINDISSANORTHITE 1 ELEMENTARYRATELAW 2 ANORTHVARSURFACE 3
void parseReactionModel(std::string word, int& model);                 // CO2_SEQ 2 GENERAL 1
