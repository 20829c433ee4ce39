// Keyword dispatch: the six table groups; geomechanics and reactions keep their own group functions.
#include "input/Keywords.h"

#include "input/InputSection.h"

#include <algorithm>
#include <string_view>
#include <vector>
#include <unordered_map>

namespace {
using Handler = void (Keywords::*)();
using HandlerTable = std::unordered_map<std::string_view, Handler>;

// An unknown word reaches runHandler as a null handler, and the answer of runHandler becomes that
// of the group function. The lookup matches the exact spelling, including case, and the view made
// from the word is used only during the search.
bool dispatch(Keywords& k, const HandlerTable& table, const std::string& word) {
  auto it = table.find(word);
  return k.runHandler(it == table.end() ? nullptr : it->second);
}
}  // namespace

// Built on the first call, so it does not depend on the order in which static objects of different
// files are set up. The keys are views of string literals, which live as long as the program. One
// entry here is enough for a keyword to be run, recognised by isKeywordName and offered by
// keywordMeant. Two names may share a handler, as TEMP and RTEMP do, but a name repeated within
// one table keeps only one of its handlers.
static const HandlerTable& gridTable() {
  static const HandlerTable table = {
      {"DIMENS", &Keywords::DIMENSKeyword},
      {"DEPTH", &Keywords::genericDEPTH},
      {"SEQ", &Keywords::SEQKeyword},
      {"ROCK", &Keywords::ROCKKeyword},
      {"EQUIL", &Keywords::EQUILKeyword},
      {"PORO", &Keywords::genericPORO},
      {"VOLUME", &Keywords::VOLUMEKeyword},
      {"ACTNUM", &Keywords::ACTNUMKeyword},
      {"ACTNUMBOX", &Keywords::ACTNUMBOXKeyword},
      {"PRESSURE", &Keywords::genericPRESSURE},
      {"PBUB", &Keywords::genericPBUB},
      {"RS", &Keywords::genericRS},
      {"CONNSBASE", &Keywords::genericCONNSBASE},
      {"SWAT", &Keywords::genericSWAT},
      {"SGAS", &Keywords::genericSGAS},
      {"TRANX", &Keywords::TRANXKeyword},
      {"TRANY", &Keywords::TRANYKeyword},
      {"TRANZ", &Keywords::TRANZKeyword},
      {"MULTX", &Keywords::MULTXKeyword},
      {"MULTY", &Keywords::MULTYKeyword},
      {"MULTZ", &Keywords::MULTZKeyword},
      {"MULTXYZ", &Keywords::MULTXYZKeyword},
      {"TPFACONNS", &Keywords::TPFACONNSKeyword},
      {"NTPFAACONNS", &Keywords::NTPFAACONNSKeyword},
      {"NTPFABCONNS", &Keywords::NTPFABCONNSKeyword},
      {"NTPFACCONNS", &Keywords::NTPFACCONNSKeyword},
      {"NMPFABCONNS", &Keywords::NMPFABCONNSKeyword},
      {"NMPFAACONNS", &Keywords::NMPFAACONNSKeyword},
      {"TPFACONNSN", &Keywords::TPFACONNSNKeyword},
      {"MPFACONNS", &Keywords::MPFACONNSKeyword},
      {"ZI", &Keywords::ZIKeyword},
      {"ZMF", &Keywords::genericZMF},
      {"TEMP", &Keywords::TEMPKeyword},
      {"RTEMP", &Keywords::TEMPKeyword},
      {"MINPV", &Keywords::MINPVKeyword},
      {"PARTITION", &Keywords::PARTITIONKeyword},
      {"WITHGEOMECHANICS", &Keywords::genericWITHGEOMECHANICS},
      {"FIPNUM", &Keywords::FIPNUMKeyword},
      {"GRIDNUM", &Keywords::genericGRIDNUM},
      {"THCROCK", &Keywords::genericTHCROCK},
      {"THCOIL", &Keywords::genericTHCOIL},
      {"THCGAS", &Keywords::genericTHCGAS},
      {"THCWATER", &Keywords::THCWATERKeyword},
  };
  return table;
}

// Each group function searches its own table alone, so a false answer does not mean that the word
// is unknown to the other groups.
bool Keywords::gridKeywords(const std::string& word) { return dispatch(*this, gridTable(), word); }

static const HandlerTable& permTable() {
  static const HandlerTable table = {
      {"DX", &Keywords::genericDX},
      {"DY", &Keywords::genericDY},
      {"DZ", &Keywords::genericDZ},
      {"PERMX", &Keywords::PERMXKeyword},
      {"PERMY", &Keywords::PERMYKeyword},
      {"PERMZ", &Keywords::PERMZKeyword},
      {"MULTPERM", &Keywords::MULTPERMKeyword},
  };
  return table;
}

bool Keywords::permKeywords(const std::string& word) { return dispatch(*this, permTable(), word); }

// The order of entries here has no effect, but the order of keywords in the deck does, since
// handlers use what earlier ones stored. ZCRIT stops unless PCRIT and TCRIT have already given a
// value per component, while COMPS, BIC and the viscosity tables take their expected sizes from
// the component count at that moment. WOSYS sets that count to 2, so it has to come before
// keywords that rely on it.
static const HandlerTable& fluidTable() {
  static const HandlerTable table = {
      {"COMPS", &Keywords::COMPSKeyword},
      {"PROPERTIESDVE", &Keywords::PROPERTIESDVEKeyword},
      {"COMPID", &Keywords::genericCOMPID},
      {"COREY", &Keywords::COREYKeyword},
      {"JFUNC", &Keywords::JFUNCKeyword},
      {"WOSYS", &Keywords::WOSYSKeyword},
      {"DENSITY", &Keywords::DENSITYKeyword},
      {"ENTPVT", &Keywords::ENTPVTKeyword},
      {"STONEII", &Keywords::genericSTONEII},
      {"SGOF", &Keywords::SGOFKeyword},
      {"SWOF", &Keywords::genericSWOF},
      {"PVDO", &Keywords::PVDOKeyword},
      {"PVTO", &Keywords::PVTOKeyword},
      {"PVTG", &Keywords::PVTGKeyword},
      {"PVDG", &Keywords::PVDGKeyword},
      {"PVTW", &Keywords::PVTWKeyword},
      {"SCOND", &Keywords::SCONDKeyword},
      {"CSAT", &Keywords::CSATKeyword},
      {"ACSP_SIMPLEXES", &Keywords::ACSP_SIMPLEXESKeyword},
      {"GASLIQKV", &Keywords::GASLIQKVKeyword},
      {"LIQLIQKV", &Keywords::LIQLIQKVKeyword},
      {"KVTABLIM", &Keywords::KVTABLIMKeyword},
      {"GENKVALUE", &Keywords::GENKVALUEKeyword},
      {"EOS", &Keywords::EOSKeyword},
      {"PCRIT", &Keywords::genericPCRIT},
      {"TCRIT", &Keywords::genericTCRIT},
      {"ACF", &Keywords::genericACF},
      {"MW", &Keywords::genericMW},
      {"ZCRIT", &Keywords::ZCRITKeyword},
      {"VCRIT", &Keywords::genericVCRIT},
      {"BIC", &Keywords::BICKeyword},
      {"VO", &Keywords::genericVO},
      {"ALPHALBC", &Keywords::genericALPHALBC},
      {"DIFFUSE", &Keywords::genericDIFFUSE},
      {"SSHIFT", &Keywords::genericSSHIFT},
      {"HFORM", &Keywords::genericHFORM},
      {"GFORM", &Keywords::genericGFORM},
      {"TM", &Keywords::genericTM},
      {"OILVISC", &Keywords::OILVISCKeyword},
      {"GASVISC", &Keywords::GASVISCKeyword},
      {"WATERVISC", &Keywords::WATERVISCKeyword},
      {"GASVISCCMG", &Keywords::genericGASVISCCMG},
      {"MOLDENCMG", &Keywords::MOLDENCMGKeyword},
      {"BYPASS", &Keywords::BYPASSKeyword},
  };
  return table;
}

bool Keywords::fluidKeywords(const std::string& word) { return dispatch(*this, fluidTable(), word); }

static const HandlerTable& wellTable() {
  static const HandlerTable table = {
      {"COMPDAT", &Keywords::COMPDATKeyword},
      {"WELSPECS", &Keywords::WELSPECSKeyword},
      {"PSEUDOWELLS", &Keywords::PSEUDOWELLSKeyword},
      {"PWELLS", &Keywords::PWELLSKeyword},
      {"WCONPROD", &Keywords::WCONPRODKeyword},
      {"WCONINJE", &Keywords::WCONINJEKeyword},
      {"WELLSTRE", &Keywords::WELLSTREKeyword},
      {"WELL_RATES_AT", &Keywords::WELL_RATES_ATKeyword},
      {"WELSEGS", &Keywords::WELSEGSKeyword},
      {"WINJTEMP", &Keywords::WINJTEMPKeyword},
      {"HEATER", &Keywords::HEATERKeyword},
      {"WECON", &Keywords::WECONKeyword},
      {"WECONINJ", &Keywords::WECONINJKeyword},
  };
  return table;
}

bool Keywords::wellKeywords(const std::string& word) { return dispatch(*this, wellTable(), word); }

static const HandlerTable& controlTable() {
  static const HandlerTable table = {
      {"MODEL", &Keywords::MODELKeyword},
      {"TUNING", &Keywords::TUNINGKeyword},
      {"LINEAR", &Keywords::LINEARKeyword},
      {"NONLINEAR", &Keywords::NONLINEARKeyword},
      {"SEQCONV", &Keywords::SEQCONVKeyword},
      {"IMPLICIT", &Keywords::IMPLICITKeyword},
      {"TSTEP", &Keywords::TSTEPKeyword},
      {"OUTPUT", &Keywords::OUTPUTKeyword},
      {"VERBOSE", &Keywords::VERBOSEKeyword},
      {"ACTIVEWINDOW", &Keywords::ACTIVEWINDOWKeyword},
      {"RESTART", &Keywords::RESTARTKeyword},
      {"STREAMLINES", &Keywords::genericSTREAMLINES},
      {"FACILITY", &Keywords::FACILITYKeyword},
      {"DEBUG_JACOBIAN", &Keywords::genericDEBUG_JACOBIAN},
      {"TERMINATION", &Keywords::TERMINATIONKeyword},
  };
  return table;
}

bool Keywords::controlKeywords(const std::string& word) { return dispatch(*this, controlTable(), word); }

// TEMR is matched as a whole word, so it cannot be mistaken for TEMP of the grid table, one letter
// away.
static const HandlerTable& thermalTable() {
  static const HandlerTable table = {
      {"ENTHA", &Keywords::genericENTHA},
      {"ENTHB", &Keywords::genericENTHB},
      {"ENTHC", &Keywords::genericENTHC},
      {"ENTHD", &Keywords::genericENTHD},
      {"ENTHE", &Keywords::genericENTHE},
      {"ENTHF", &Keywords::genericENTHF},
      {"TEMR", &Keywords::TEMRKeyword},
      {"HVR", &Keywords::genericHVR},
      {"EV", &Keywords::genericEV},
      {"CPG1", &Keywords::genericCPG1},
      {"CPG2", &Keywords::genericCPG2},
      {"CPG3", &Keywords::genericCPG3},
      {"CPG4", &Keywords::genericCPG4},
      {"CPL1", &Keywords::genericCPL1},
      {"CPL2", &Keywords::genericCPL2},
      {"CPL3", &Keywords::genericCPL3},
      {"CPL4", &Keywords::genericCPL4},
      {"HVAPR", &Keywords::genericHVAPR},
      {"TB", &Keywords::genericTB},
  };
  return table;
}

bool Keywords::thermalKeywords(const std::string& word) { return dispatch(*this, thermalTable(), word); }

// Tells whether a word is a keyword without running anything. A new table has to be added both to
// this loop and to keywordGroups, or its words would run but not be recognised or suggested.
bool Keywords::isKeywordName(const std::string& word) {
  // These two have no entry in any of the six tables, so they are named here, and again in
  // keywordGroups.
  if (word == "INCLUDE" || word == "END") return true;
  for (const HandlerTable* t :
       {&gridTable(), &permTable(), &fluidTable(), &wellTable(), &controlTable(), &thermalTable()})
    if (t->count(word)) return true;
  return isGeomechanicsKeywordName(word) || isReactionKeywordName(word);
}

namespace {
// Letters changed, added, dropped or two neighbours swapped.
std::size_t editDistance(std::string_view a, std::string_view b) {
  // Three rows of the distance table are enough: row is for the first i letters of a, last for i -
  // 1 and before for i - 2. Column j stands for the first j letters of b.
  std::vector<std::size_t> before(b.size() + 1), last(b.size() + 1), row(b.size() + 1);
  // Building the first j letters of b from nothing takes j additions.
  for (std::size_t j = 0; j <= b.size(); ++j) last[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // Dropping all i letters of a leaves the empty word.
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t change = last[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      // In order: drop a letter of a, add a letter of b, or keep or change the current one.
      row[j] = std::min({last[j] + 1, row[j - 1] + 1, change});
      // A swap of neighbours costs one step on top of the distance before both letters, two rows
      // up and two columns back. For PROO against PORO, i = j = 3 finds RO against OR and takes
      // before[1] + 1 = 0 + 1 = 1, where two changes would cost 2. The tests on i and j keep both
      // indexes in range and before from being read until it holds a real row.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) row[j] = std::min(row[j], before[j - 2] + 1);
    }
    // After both swaps, before holds the old last, last holds the row just finished, and row is a
    // spare that the next pass overwrites completely.
    std::swap(before, last);
    std::swap(last, row);
  }
  // The finished row has been swapped into last. For an empty a the loop never runs, and the
  // starting row gives the length of b.
  return last[b.size()];
}
}  // namespace

// Finds the known name closest to a misspelt word and returns an empty string if none is close
// enough. It only suggests; no handler is run.
std::string Keywords::keywordMeant(const std::string& word) const {
  // The comparison costs the product of both lengths for every name, so an overlong word is turned
  // away first.
  if (word.size() > 64) return std::string();  // no name is this long
  std::vector<std::string_view> names;
  // The names are copied out as views because the groups themselves are gone after this loop;
  // those from the tables here point to string literals and stay valid.
  for (const KeywordGroup& group : keywordGroups()) names.insert(names.end(), group.names.begin(), group.names.end());
  std::sort(names.begin(), names.end());  // ties go to the first name in order
  // A third of the word's letters may be wrong, and at most three.
  const std::size_t allowed = std::min<std::size_t>(3, std::max<std::size_t>(1, word.size() / 3));
  std::string_view best;
  // Starting one above the allowance lets the strict comparison below do two jobs: it rejects
  // names that are too far off and keeps the first of equals. PERMQ has five letters, so one may
  // be wrong and this starts at 2; PERMX, PERMY and PERMZ are all at distance 1, and PERMX wins as
  // the first in order. A word of four letters is allowed one error, seven letters two, and nine
  // or more three.
  std::size_t bestDistance = allowed + 1;
  for (std::string_view name : names) {
    const std::size_t d = editDistance(word, name);
    if (d < bestDistance) {
      best = name;
      bestDistance = d;
    }
  }
  return std::string(best);
}

// Lists every group's names under a heading, and is the source keywordMeant searches. It builds
// new vectors on each call.
std::vector<Keywords::KeywordGroup> Keywords::keywordGroups() {
  const auto names = [](const HandlerTable& t) {
    std::vector<std::string_view> v;
    for (const auto& entry : t) v.push_back(entry.first);
    // A hash table has no fixed order, so the names are sorted to give the same list every time.
    std::sort(v.begin(), v.end());
    return v;
  };
  // The last two groups come from their own functions and are not sorted here.
  return {{"Deck structure", {"END", "INCLUDE"}},
          {"Grid and rock", names(gridTable())},
          {"Cell sizes and permeability", names(permTable())},
          {"Fluid", names(fluidTable())},
          {"Wells", names(wellTable())},
          {"Run control", names(controlTable())},
          {"Thermal", names(thermalTable())},
          {"Geomechanics", geomechanicsKeywordNames()},
          {"Reactions", reactionKeywordNames()}};
}
