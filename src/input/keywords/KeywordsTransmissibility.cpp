// Cartesian transmissibility and multiplier keywords.
#include "input/Keywords.h"

#include "input/InputSection.h"

void Keywords::TRANXKeyword() { keywordNotBuilt("TRANX"); }
void Keywords::TRANYKeyword() { keywordNotBuilt("TRANY"); }
void Keywords::TRANZKeyword() { keywordNotBuilt("TRANZ"); }
void Keywords::MULTXKeyword() { keywordNotBuilt("MULTX"); }
void Keywords::MULTYKeyword() { keywordNotBuilt("MULTY"); }
void Keywords::MULTZKeyword() { keywordNotBuilt("MULTZ"); }
void Keywords::MULTXYZKeyword() { keywordNotBuilt("MULTXYZ"); }
