// Tabulation keywords.
#include "input/Keywords.h"

#include "input/InputSection.h"

void Keywords::CSATKeyword() { keywordNotBuilt("CSAT"); }
void Keywords::GASLIQKVKeyword() { keywordNotBuilt("GASLIQKV"); }
void Keywords::LIQLIQKVKeyword() { keywordNotBuilt("LIQLIQKV"); }
void Keywords::KVTABLIMKeyword() { keywordNotBuilt("KVTABLIM"); }
void Keywords::GENKVALUEKeyword() { keywordNotBuilt("GENKVALUE"); }
