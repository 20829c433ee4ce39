#pragma once
// The deck reader of the run: hands each keyword to eight groups in a fixed
// order; handlers fill the current input section.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "input/InputReader.h"

class InputSection;

class Keywords : public InputReader {
 public:
  explicit Keywords(std::vector<std::unique_ptr<InputSection>>& sectionList);
  ~Keywords() override;

  bool processKeyword(const std::string& word) override;
  // The base read loop, then the section opened by the last TSTEP is deleted:
  // keywords after the last TSTEP have no effect.
  void readInput() override;

  bool gridKeywords(const std::string& word);
  bool permKeywords(const std::string& word);
  bool fluidKeywords(const std::string& word);
  bool wellKeywords(const std::string& word);
  bool controlKeywords(const std::string& word);
  bool thermalKeywords(const std::string& word);
  // Whether the upper-cased word is a keyword of the deck (INCLUDE and END
  // too), without handling it.
  static bool isKeywordName(const std::string& word);
  static bool isGeomechanicsKeywordName(const std::string& word);
  static bool isReactionKeywordName(const std::string& word);
  // The names each group accepts, groups in the order they are tried (the
  // reference documentation is checked against these).
  struct KeywordGroup {
    std::string_view title;
    std::vector<std::string_view> names;
  };
  static std::vector<KeywordGroup> keywordGroups();
  static std::vector<std::string_view> geomechanicsKeywordNames();
  static std::vector<std::string_view> reactionKeywordNames();
  // The keyword name nearest to a word that is none (fewest letters changed,
  // added, dropped or swapped); empty when none is near enough to be meant.
  std::string keywordMeant(const std::string& word) const override;
  // Calls the handler a group found; false when it found none.
  using Handler = void (Keywords::*)();
  bool runHandler(Handler handler);

  // A later input section (after the first TSTEP) applies only some
  // keywords; the others are refused when the TSTEP that closes it is read,
  // and after the last TSTEP (where nothing has effect) they are listed.
  static bool appliesInLaterSection(const std::string& word);
  // After a handler ran: notes a keyword a later section cannot apply.
  void noteLaterSectionKeyword(const std::string& word);
  // At the TSTEP that closes a later section: ends the read at the first
  // keyword of it the section cannot apply.
  void refuseLaterSectionKeywords();
  // After the read: one warning listing the keywords after the last TSTEP.
  void reportKeywordsAfterLastTstep();
  struct LaterKeyword {
    std::string name, place, advice;
  };
  std::vector<LaterKeyword> laterKeywords;  // of the section being read
  std::vector<std::string> keywordsRead;    // names and places since the last TSTEP

  InputSection* currentSection = nullptr;
  std::vector<std::unique_ptr<InputSection>>* sections = nullptr;
  // The schedule read so far: the fewest time steps its report intervals take
  // at the largest step of the TUNING in force (0 until a TSTEP sets it).
  double scheduledSteps = 0.0;
  double largestStepInForce = 0.0;

  // Handlers: each group of declarations belongs to the source file it names.

  // ---- Grid and rock keywords (KeywordsGridRock.cpp) ----
  void DIMENSKeyword();
  void ROCKKeyword();
  void EQUILKeyword();
  void VOLUMEKeyword();
  void ACTNUMKeyword();
  void ACTNUMBOXKeyword();
  void ZIKeyword();
  void TEMPKeyword();
  void MINPVKeyword();
  void FIPNUMKeyword();
  void THCWATERKeyword();

  // ---- Connection-list keywords (KeywordsConnections.cpp) ----
  void TPFACONNSKeyword();
  void NTPFAACONNSKeyword();
  void NTPFABCONNSKeyword();
  void NTPFACCONNSKeyword();
  void NMPFABCONNSKeyword();
  void NMPFAACONNSKeyword();
  void TPFACONNSNKeyword();
  void MPFACONNSKeyword();

  // ---- Permeability, partition and simplex keywords (KeywordsPermeability.cpp) ----
  void PARTITIONKeyword();
  void PERMXKeyword();
  void PERMYKeyword();
  void PERMZKeyword();
  void MULTPERMKeyword();
  void ACSP_SIMPLEXESKeyword();

  // ---- Cartesian transmissibility and multiplier keywords (KeywordsTransmissibility.cpp) ----
  void TRANXKeyword();
  void TRANYKeyword();
  void TRANZKeyword();
  void MULTXKeyword();
  void MULTYKeyword();
  void MULTZKeyword();
  void MULTXYZKeyword();

  // ---- Component and equation-of-state keywords (KeywordsComponents.cpp) ----
  void COMPSKeyword();
  void PROPERTIESDVEKeyword();
  void WOSYSKeyword();
  void DENSITYKeyword();
  void ENTPVTKeyword();
  void SCONDKeyword();
  void EOSKeyword();
  void ZCRITKeyword();
  void BICKeyword();
  void OILVISCKeyword();
  void GASVISCKeyword();
  void WATERVISCKeyword();
  void MOLDENCMGKeyword();
  void BYPASSKeyword();
  void TEMRKeyword();

  // ---- PVT and saturation keywords (KeywordsPvtSaturation.cpp) ----
  void COREYKeyword();
  void JFUNCKeyword();
  void SGOFKeyword();
  void PVDOKeyword();
  void PVTOKeyword();
  void PVTGKeyword();
  void PVDGKeyword();
  void PVTWKeyword();

  // ---- Tabulation keywords (KeywordsTabulation.cpp) ----
  void CSATKeyword();
  void GASLIQKVKeyword();
  void LIQLIQKVKeyword();
  void KVTABLIMKeyword();
  void GENKVALUEKeyword();
  // Combines the gas-liquid and liquid-liquid tables into the per-node rows.
  void processKValueTables();

  // ---- Thermal well keywords (KeywordsThermalWells.cpp) ----
  void WINJTEMPKeyword();
  void HEATERKeyword();

  // ---- Well and perforation keywords (KeywordsWells.cpp) ----
  void COMPDATKeyword();
  void WELSPECSKeyword();
  // The current section's well of that name; a well not declared by WELSPECS
  // ends the run with "<keyword> keyword: Well <name> has not been specified in WELSPECS.".
  class WellSpec& declaredWell(const std::string& keyword, const std::string& name);

  // ---- Well control keywords (KeywordsWellControls.cpp) ----
  void WCONPRODKeyword();
  void WCONINJEKeyword();
  void WELLSTREKeyword();
  void WELL_RATES_ATKeyword();

  // ---- Well limit keywords (KeywordsWellLimits.cpp) ----
  void WECONKeyword();
  void WECONINJKeyword();
  // One double item of a well's record ("*" keeps the field); a bad item ends
  // the run with itemMessage, the well name and " is specified incorrectly".
  void readWellValue(const std::string& token, double& field, const char* itemMessage, const std::string& wellName);

  // ---- Pseudo-well keywords (KeywordsPseudoWells.cpp) ----
  void PSEUDOWELLSKeyword();
  void PWELLSKeyword();

  // ---- Multisegment well keyword (KeywordsMultisegmentWells.cpp) ----
  void WELSEGSKeyword();

  // ---- Run-control keywords (KeywordsRunControl.cpp) ----
  void SEQKeyword();
  void MODELKeyword();
  void TUNINGKeyword();
  void LINEARKeyword();
  void NONLINEARKeyword();
  void SEQCONVKeyword();
  void IMPLICITKeyword();
  void TSTEPKeyword();
  void OUTPUTKeyword();
  void VERBOSEKeyword();
  void ACTIVEWINDOWKeyword();
  void RESTARTKeyword();
  void FACILITYKeyword();
  void TERMINATIONKeyword();

  // ---- Geomechanics keywords (KeywordsGeomechanics.cpp) ----
  bool geomechanicsKeywords(const std::string& word);
  void GMNONLINEARKeyword();
  void GMTUNINGKeyword();
  void GMTRAN_UPDATE2Keyword();
  void GMEQCONSTRAINTKeyword();
  void GMDIMENSKeyword();
  void GMNODE_COLLAPSEKeyword();
  void GMELEMENTSKeyword();
  void GMFACESKeyword();
  void GMATOMSKeyword();
  void GMDIMSKeyword();
  void GMNODE_COORDSKeyword();
  void GMCELL_NODESKeyword();
  void GMCELL_TYPEKeyword();
  void GMCELL_TO_FLOWCELLSKeyword();
  void GMFACE_NODESKeyword();
  void GMFACE_TYPEKeyword();
  void GMFACE_GMCELLSKeyword();
  void GMCELL_MODELKeyword();
  void GMCELL_REGIONKeyword();
  void GMREGION_CIJKeyword();
  void GMFACE_TRACTION_NKeyword();
  void GMFACE_TRACTION_TXYZKeyword();
  void GMNODE_BCDISPXKeyword();
  void GMNODE_BCDISPYKeyword();
  void GMNODE_BCDISPZKeyword();
  void GMCELL_DENSITYKeyword();
  void GMCELL_BIOTKeyword();
  void GMCELL_BIOT_FLOWKeyword();
  void GMCELL_YOUNGKeyword();
  void GMCELL_POISSONKeyword();
  void GMCELL_COHESIONKeyword();
  void GMCELL_FRICTIONKeyword();
  void GMCELL_THERMAL_EXPANSIONKeyword();
  void GMCELL_PLASTIC_BETAKeyword();
  void GMCELL_DILATIONKeyword();
  void GMCELL_PERM_PORO_POW_NKeyword();
  void GMCELL_PORE_THERMAL_EXPANSIONKeyword();
  void GMCELL_ISO_HARD_MODULUSKeyword();
  void GMREF_PRESSUREKeyword();
  void GMREF_VOLSTRESSKeyword();
  void GMREF_TEMPERATUREKeyword();
  void GMBCFRACTUREKeyword();
  void GMCONTACT_TANGENT_PROPSKeyword();
  void GMCONTACT_TANGENT_PROPS4Keyword();
  void GMCONTACT_TANGENT_PROPS5Keyword();
  void GMCONTACT_MODELKeyword();
  void GMFACE_FRACTUREKeyword();
  void GMNODE_INITDISPKeyword();
  void GMBCDISPFACESKeyword();
  void GMBCSTRESSFACESKeyword();
  void GMBCDISPNODESKeyword();
  void GMREFSTRESSKeyword();

  // ---- Reaction keywords (KeywordsReactions.cpp) ----
  bool reactionKeywords(const std::string& word);
  // The reaction input of the run's section, once the whole deck is read:
  // what one keyword alone cannot tell (counts, indices, species names).
  static void checkReactionInput(const InputSection& section);
  void RXNMODELKeyword();
  void NELEMENTSKeyword();
  void COMPELEMMATRIXKeyword();
  void IONMOLARWEIGHTKeyword();
  void IONINITMOLALITYKeyword();
  void NKINETICSKeyword();
  void KINRXNDATAKeyword();
  void NEQUILIBRIUMKeyword();
  void EQUILRXNDATAKeyword();
  void REACTION_STOICHIOMETRIC_COEFFKeyword();
  void MINMOLWEIGHTKeyword();
  void MINMOLVOLUMEKeyword();
  void INITMINCONCKeyword();
  void RXNPARAMSKeyword();
  void COMPONENTTABLEKeyword();
  void MODELRXNINBLOCKKeyword();
  void LOGXCPTABLEKeyword();
  void genericELEMS();
  void genericIONCHARGE();
  void genericIONELECTROLYTESIZE();
  void genericMINERALS();
  void genericMINSPECAREA();
  void genericKINETICRATECUTOFF();

  // ---- Generic keywords read by the groups themselves (KeywordsGeneric.cpp) ----
  void genericDEPTH();
  void genericPORO();
  void genericPRESSURE();
  void genericPBUB();
  void genericRS();
  void genericCONNSBASE();
  void genericSWAT();
  void genericSGAS();
  void genericZMF();
  void genericWITHGEOMECHANICS();
  void genericGRIDNUM();
  void genericTHCROCK();
  void genericTHCOIL();
  void genericTHCGAS();
  void genericDX();
  void genericDY();
  void genericDZ();
  void genericCOMPID();
  void genericSTONEII();
  void genericSWOF();
  void genericPCRIT();
  void genericTCRIT();
  void genericACF();
  void genericMW();
  void genericVCRIT();
  void genericVO();
  void genericALPHALBC();
  void genericDIFFUSE();
  void genericSSHIFT();
  void genericHFORM();
  void genericGFORM();
  void genericTM();
  void genericGASVISCCMG();
  void genericSTREAMLINES();
  void genericDEBUG_JACOBIAN();
  void genericENTHA();
  void genericENTHB();
  void genericENTHC();
  void genericENTHD();
  void genericENTHE();
  void genericENTHF();
  void genericHVR();
  void genericEV();
  void genericCPG1();
  void genericCPG2();
  void genericCPG3();
  void genericCPG4();
  void genericCPL1();
  void genericCPL2();
  void genericCPL3();
  void genericCPL4();
  void genericHVAPR();
  void genericTB();

};
