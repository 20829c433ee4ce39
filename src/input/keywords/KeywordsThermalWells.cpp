// Thermal well keywords.
#include "input/Keywords.h"

#include "input/InputSection.h"

void Keywords::WINJTEMPKeyword() { keywordNotBuilt("WINJTEMP"); }
void Keywords::HEATERKeyword() { keywordNotBuilt("HEATER"); }
