// Multisegment well keyword.
#include "input/Keywords.h"

#include "input/InputSection.h"

void Keywords::WELSEGSKeyword() { keywordNotBuilt("WELSEGS"); }
