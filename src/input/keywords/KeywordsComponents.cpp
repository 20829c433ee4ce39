// Component and equation-of-state keywords.
#include "input/Keywords.h"

#include "input/InputSection.h"

void Keywords::COMPSKeyword() { keywordNotBuilt("COMPS"); }
void Keywords::PROPERTIESDVEKeyword() { keywordNotBuilt("PROPERTIESDVE"); }
void Keywords::WOSYSKeyword() { keywordNotBuilt("WOSYS"); }
void Keywords::DENSITYKeyword() { keywordNotBuilt("DENSITY"); }
void Keywords::ENTPVTKeyword() { keywordNotBuilt("ENTPVT"); }
void Keywords::SCONDKeyword() { keywordNotBuilt("SCOND"); }
void Keywords::EOSKeyword() { keywordNotBuilt("EOS"); }
void Keywords::ZCRITKeyword() { keywordNotBuilt("ZCRIT"); }
void Keywords::BICKeyword() { keywordNotBuilt("BIC"); }
void Keywords::OILVISCKeyword() { keywordNotBuilt("OILVISC"); }
void Keywords::GASVISCKeyword() { keywordNotBuilt("GASVISC"); }
void Keywords::WATERVISCKeyword() { keywordNotBuilt("WATERVISC"); }
void Keywords::MOLDENCMGKeyword() { keywordNotBuilt("MOLDENCMG"); }
void Keywords::BYPASSKeyword() { keywordNotBuilt("BYPASS"); }
void Keywords::TEMRKeyword() { keywordNotBuilt("TEMR"); }
