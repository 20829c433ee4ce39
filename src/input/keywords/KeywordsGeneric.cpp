// Generic array and switch keywords read by the groups themselves.
#include "input/Keywords.h"

#include "input/InputSection.h"

void Keywords::genericDEPTH() { keywordNotBuilt("DEPTH"); }
void Keywords::genericPORO() { keywordNotBuilt("PORO"); }
void Keywords::genericPRESSURE() { keywordNotBuilt("PRESSURE"); }
void Keywords::genericPBUB() { keywordNotBuilt("PBUB"); }
void Keywords::genericRS() { keywordNotBuilt("RS"); }
void Keywords::genericCONNSBASE() { keywordNotBuilt("CONNSBASE"); }
void Keywords::genericSWAT() { keywordNotBuilt("SWAT"); }
void Keywords::genericSGAS() { keywordNotBuilt("SGAS"); }
void Keywords::genericZMF() { keywordNotBuilt("ZMF"); }
void Keywords::genericWITHGEOMECHANICS() { keywordNotBuilt("WITHGEOMECHANICS"); }
void Keywords::genericGRIDNUM() { keywordNotBuilt("GRIDNUM"); }
void Keywords::genericTHCROCK() { keywordNotBuilt("THCROCK"); }
void Keywords::genericTHCOIL() { keywordNotBuilt("THCOIL"); }
void Keywords::genericTHCGAS() { keywordNotBuilt("THCGAS"); }
void Keywords::genericDX() { keywordNotBuilt("DX"); }
void Keywords::genericDY() { keywordNotBuilt("DY"); }
void Keywords::genericDZ() { keywordNotBuilt("DZ"); }
void Keywords::genericCOMPID() { keywordNotBuilt("COMPID"); }
void Keywords::genericSTONEII() { keywordNotBuilt("STONEII"); }
void Keywords::genericSWOF() { keywordNotBuilt("SWOF"); }
void Keywords::genericPCRIT() { keywordNotBuilt("PCRIT"); }
void Keywords::genericTCRIT() { keywordNotBuilt("TCRIT"); }
void Keywords::genericACF() { keywordNotBuilt("ACF"); }
void Keywords::genericMW() { keywordNotBuilt("MW"); }
void Keywords::genericVCRIT() { keywordNotBuilt("VCRIT"); }
void Keywords::genericVO() { keywordNotBuilt("VO"); }
void Keywords::genericALPHALBC() { keywordNotBuilt("ALPHALBC"); }
void Keywords::genericDIFFUSE() { keywordNotBuilt("DIFFUSE"); }
void Keywords::genericSSHIFT() { keywordNotBuilt("SSHIFT"); }
void Keywords::genericHFORM() { keywordNotBuilt("HFORM"); }
void Keywords::genericGFORM() { keywordNotBuilt("GFORM"); }
void Keywords::genericTM() { keywordNotBuilt("TM"); }
void Keywords::genericGASVISCCMG() { keywordNotBuilt("GASVISCCMG"); }
void Keywords::genericSTREAMLINES() { keywordNotBuilt("STREAMLINES"); }
void Keywords::genericDEBUG_JACOBIAN() { keywordNotBuilt("DEBUG_JACOBIAN"); }
void Keywords::genericENTHA() { keywordNotBuilt("ENTHA"); }
void Keywords::genericENTHB() { keywordNotBuilt("ENTHB"); }
void Keywords::genericENTHC() { keywordNotBuilt("ENTHC"); }
void Keywords::genericENTHD() { keywordNotBuilt("ENTHD"); }
void Keywords::genericENTHE() { keywordNotBuilt("ENTHE"); }
void Keywords::genericENTHF() { keywordNotBuilt("ENTHF"); }
void Keywords::genericHVR() { keywordNotBuilt("HVR"); }
void Keywords::genericEV() { keywordNotBuilt("EV"); }
void Keywords::genericCPG1() { keywordNotBuilt("CPG1"); }
void Keywords::genericCPG2() { keywordNotBuilt("CPG2"); }
void Keywords::genericCPG3() { keywordNotBuilt("CPG3"); }
void Keywords::genericCPG4() { keywordNotBuilt("CPG4"); }
void Keywords::genericCPL1() { keywordNotBuilt("CPL1"); }
void Keywords::genericCPL2() { keywordNotBuilt("CPL2"); }
void Keywords::genericCPL3() { keywordNotBuilt("CPL3"); }
void Keywords::genericCPL4() { keywordNotBuilt("CPL4"); }
void Keywords::genericHVAPR() { keywordNotBuilt("HVAPR"); }
void Keywords::genericTB() { keywordNotBuilt("TB"); }
