// Permeability, partition and simplex keywords.
#include "input/Keywords.h"

#include "input/InputSection.h"

void Keywords::PARTITIONKeyword() { keywordNotBuilt("PARTITION"); }
void Keywords::PERMXKeyword() { keywordNotBuilt("PERMX"); }
void Keywords::PERMYKeyword() { keywordNotBuilt("PERMY"); }
void Keywords::PERMZKeyword() { keywordNotBuilt("PERMZ"); }
void Keywords::MULTPERMKeyword() { keywordNotBuilt("MULTPERM"); }
void Keywords::ACSP_SIMPLEXESKeyword() { keywordNotBuilt("ACSP_SIMPLEXES"); }
