// Pseudo-well keywords.
#include "input/Keywords.h"

#include "input/InputSection.h"

void Keywords::PSEUDOWELLSKeyword() { keywordNotBuilt("PSEUDOWELLS"); }
void Keywords::PWELLSKeyword() { keywordNotBuilt("PWELLS"); }
