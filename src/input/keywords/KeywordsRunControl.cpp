// Run-control keywords.
#include "input/Keywords.h"

#include "input/InputSection.h"

void Keywords::SEQKeyword() { keywordNotBuilt("SEQ"); }
void Keywords::MODELKeyword() { keywordNotBuilt("MODEL"); }
void Keywords::TUNINGKeyword() { keywordNotBuilt("TUNING"); }
void Keywords::LINEARKeyword() { keywordNotBuilt("LINEAR"); }
void Keywords::NONLINEARKeyword() { keywordNotBuilt("NONLINEAR"); }
void Keywords::SEQCONVKeyword() { keywordNotBuilt("SEQCONV"); }
void Keywords::IMPLICITKeyword() { keywordNotBuilt("IMPLICIT"); }
void Keywords::TSTEPKeyword() { keywordNotBuilt("TSTEP"); }
void Keywords::OUTPUTKeyword() { keywordNotBuilt("OUTPUT"); }
void Keywords::VERBOSEKeyword() { keywordNotBuilt("VERBOSE"); }
void Keywords::ACTIVEWINDOWKeyword() { keywordNotBuilt("ACTIVEWINDOW"); }
void Keywords::RESTARTKeyword() { keywordNotBuilt("RESTART"); }
void Keywords::FACILITYKeyword() { keywordNotBuilt("FACILITY"); }
void Keywords::TERMINATIONKeyword() { keywordNotBuilt("TERMINATION"); }
