// Grid and rock keywords.
#include "input/Keywords.h"

#include "input/InputSection.h"

void Keywords::DIMENSKeyword() { keywordNotBuilt("DIMENS"); }
void Keywords::ROCKKeyword() { keywordNotBuilt("ROCK"); }
void Keywords::EQUILKeyword() { keywordNotBuilt("EQUIL"); }
void Keywords::VOLUMEKeyword() { keywordNotBuilt("VOLUME"); }
void Keywords::ACTNUMKeyword() { keywordNotBuilt("ACTNUM"); }
void Keywords::ACTNUMBOXKeyword() { keywordNotBuilt("ACTNUMBOX"); }
void Keywords::ZIKeyword() { keywordNotBuilt("ZI"); }
void Keywords::TEMPKeyword() { keywordNotBuilt("TEMP"); }
void Keywords::MINPVKeyword() { keywordNotBuilt("MINPV"); }
void Keywords::FIPNUMKeyword() { keywordNotBuilt("FIPNUM"); }
void Keywords::THCWATERKeyword() { keywordNotBuilt("THCWATER"); }
