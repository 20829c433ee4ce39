// Connection-list keywords.
#include "input/Keywords.h"

#include "input/InputSection.h"

void Keywords::TPFACONNSKeyword() { keywordNotBuilt("TPFACONNS"); }
void Keywords::NTPFAACONNSKeyword() { keywordNotBuilt("NTPFAACONNS"); }
void Keywords::NTPFABCONNSKeyword() { keywordNotBuilt("NTPFABCONNS"); }
void Keywords::NTPFACCONNSKeyword() { keywordNotBuilt("NTPFACCONNS"); }
void Keywords::NMPFABCONNSKeyword() { keywordNotBuilt("NMPFABCONNS"); }
void Keywords::NMPFAACONNSKeyword() { keywordNotBuilt("NMPFAACONNS"); }
void Keywords::TPFACONNSNKeyword() { keywordNotBuilt("TPFACONNSN"); }
void Keywords::MPFACONNSKeyword() { keywordNotBuilt("MPFACONNS"); }
