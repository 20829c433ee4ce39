// Well limit keywords.
#include "input/Keywords.h"

#include "input/InputSection.h"

void Keywords::WECONKeyword() { keywordNotBuilt("WECON"); }
void Keywords::WECONINJKeyword() { keywordNotBuilt("WECONINJ"); }
