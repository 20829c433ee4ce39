// Well and perforation keywords.
#include "input/Keywords.h"

#include "input/InputSection.h"

void Keywords::COMPDATKeyword() { keywordNotBuilt("COMPDAT"); }
void Keywords::WELSPECSKeyword() { keywordNotBuilt("WELSPECS"); }
