// PVT and saturation keywords.
#include "input/Keywords.h"

#include "input/InputSection.h"

void Keywords::COREYKeyword() { keywordNotBuilt("COREY"); }
void Keywords::JFUNCKeyword() { keywordNotBuilt("JFUNC"); }
void Keywords::SGOFKeyword() { keywordNotBuilt("SGOF"); }
void Keywords::PVDOKeyword() { keywordNotBuilt("PVDO"); }
void Keywords::PVTOKeyword() { keywordNotBuilt("PVTO"); }
void Keywords::PVTGKeyword() { keywordNotBuilt("PVTG"); }
void Keywords::PVDGKeyword() { keywordNotBuilt("PVDG"); }
void Keywords::PVTWKeyword() { keywordNotBuilt("PVTW"); }
