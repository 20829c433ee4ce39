// Well control keywords.
#include "input/Keywords.h"

#include "input/InputSection.h"

void Keywords::WCONPRODKeyword() { keywordNotBuilt("WCONPROD"); }
void Keywords::WCONINJEKeyword() { keywordNotBuilt("WCONINJE"); }
void Keywords::WELLSTREKeyword() { keywordNotBuilt("WELLSTRE"); }
void Keywords::WELL_RATES_ATKeyword() { keywordNotBuilt("WELL_RATES_AT"); }
