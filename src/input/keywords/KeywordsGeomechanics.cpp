// Geomechanics keywords: mesh, boundary conditions, rock mechanics, fracture
// and contact data and the mechanical solver settings of the section.
#include <array>
#include <climits>
#include <limits>
#include <algorithm>
#include <string_view>
#include <utility>

#include "core/Fatal.h"
#include "input/InputSection.h"
#include "input/Keywords.h"
#include "input/Tokenizer.h"
#include "input/ValueChecks.h"

namespace {
using Handler = void (Keywords::*)();

// The reference reaches into the section currently being read, so writes through it change that
// section's data and nothing has to be copied back. currentSection must point to a section before
// any handler runs.
GeomechanicsInputData& gm(Keywords& k) { return k.currentSection->geomechanics; }

// Empties the array, then reads the keyword's values into it.
void readReplace(Keywords& k, int kind) {
  // A reference, not a copy: the values read below land directly in the stored array.
  std::vector<double>& a = gm(k).raw(kind);
  // readDoubles reads over what the array already holds. Without the clear, a first list of five
  // values followed by a list of three would leave the last two of the old list at the end.
  a.clear();
  readDoubles(*k.currentStream, a);
}

// Reads over the first entries; later entries keep their values.
void readOverwrite(Keywords& k, int kind) { readDoubles(*k.currentStream, gm(k).raw(kind)); }

// Per-cell arrays need the mechanical cell count of GMDIMS / GMDIMENS.
void expandToCells(Keywords& k, int kind) {
  // Called after the values are read, since it resizes what is already stored under this kind. The
  // dimensions therefore have to be in the deck before the per-cell keyword itself.
  GeomechanicsInputData& g = gm(k);
  // Entry 0 is the node count and entry 1 the cell count. GMDIMENS swaps its values to match this
  // order.
  const std::vector<double>& dims = g.raw(GM_DIMENSIONS);
  if (dims.empty()) fatalErrorStdout(1, "cells amount must be defined before geometry\n");
  // The range test is written as a negation so that a NaN, for which both comparisons are false,
  // is refused too. The upper limit keeps the cast to int below defined; a fraction is cut off
  // there, so 10.7 counts as 10 cells.
  if (dims.size() < 2 || !(dims[1] >= 0.0 && dims[1] <= INT_MAX))
    fatalError(1, currentKeyword() + " keyword: GMDIMS must give the node count and a valid cell count first. Exit...\n");
  // One value stands for every cell: with GMDIMS 12 4, a single 0.8 becomes four entries of 0.8.
  expandOneOrN(g.raw(kind), static_cast<int>(dims[1]));
}

// A repeated keyword starts from an empty array, so a single value given the second time again
// applies to every cell.
void readPerCell(Keywords& k, int kind) {
  readReplace(k, kind);
  expandToCells(k, kind);
}

// Unlike readPerCell, a repeated keyword changes only the leading cells. With four cells, a first
// list "1" is expanded to 1 1 1 1; a second list "2" then gives 2 1 1 1, because the array already
// has its full length.
void readPerCellOverwrite(Keywords& k, int kind) {
  readOverwrite(k, kind);
  expandToCells(k, kind);
}

// Each occurrence appends its value count and its values.
void readCounted(Keywords& k, int countKind, std::vector<double>& values) {
  // A fresh list, so that its size is the count of this occurrence alone and not of everything
  // read so far.
  std::vector<double> read;
  readDoubles(*k.currentStream, read);
  // The counts are the only record of where one occurrence ends and the next begins. Lists of
  // three and then two values give the counts 3 2 and five values in a row, the second list
  // starting at index 3. An empty list would add a count of 0.
  gm(k).raw(countKind).push_back(static_cast<double>(read.size()));
  values.insert(values.end(), read.begin(), read.end());
}
}  // namespace

namespace {
// Several handlers appear under two names, such as GMDENSITY and GMCELL_DENSITY, which fill the
// same array. GMDIMS and GMDIMENS are not such a pair: their value order differs, so each has its
// own handler. The array size must follow the number of rows: a larger size would leave rows with
// an empty name and a null handler.
constexpr std::array<std::pair<std::string_view, Handler>, 75> kGeomechanicsTable{{
      {"GMNONLINEAR", &Keywords::GMNONLINEARKeyword},
      {"GMTUNING", &Keywords::GMTUNINGKeyword},
      {"GMUPDATETRANS", &Keywords::GMTRAN_UPDATE2Keyword},
      {"GMTRAN_UPDATE2", &Keywords::GMTRAN_UPDATE2Keyword},
      {"GMEQCONSTRAINT", &Keywords::GMEQCONSTRAINTKeyword},
      {"GMDIMENS", &Keywords::GMDIMENSKeyword},
      {"GMCOLLAPSEVRTX", &Keywords::GMNODE_COLLAPSEKeyword},
      {"GMELEMENTS", &Keywords::GMELEMENTSKeyword},
      {"GMFACES", &Keywords::GMFACESKeyword},
      {"GMATOMS", &Keywords::GMATOMSKeyword},
      {"GMCOORDINATES", &Keywords::GMNODE_COORDSKeyword},
      {"GMDIMS", &Keywords::GMDIMSKeyword},
      {"GMNODE_COLLAPSE", &Keywords::GMNODE_COLLAPSEKeyword},
      {"GMNODE_COORDS", &Keywords::GMNODE_COORDSKeyword},
      {"GMCELL_NODES", &Keywords::GMCELL_NODESKeyword},
      {"GMCELL_TYPE", &Keywords::GMCELL_TYPEKeyword},
      {"GMCELL_TO_FLOWCELLS", &Keywords::GMCELL_TO_FLOWCELLSKeyword},
      {"GMFACE_NODES", &Keywords::GMFACE_NODESKeyword},
      {"GMFACE_TYPE", &Keywords::GMFACE_TYPEKeyword},
      {"GMFACE_GMCELLS", &Keywords::GMFACE_GMCELLSKeyword},
      {"GMMODEL", &Keywords::GMCELL_MODELKeyword},
      {"GMCELL_MODEL", &Keywords::GMCELL_MODELKeyword},
      {"GMREGION", &Keywords::GMCELL_REGIONKeyword},
      {"GMCIJ", &Keywords::GMREGION_CIJKeyword},
      {"GMCELL_REGION", &Keywords::GMCELL_REGIONKeyword},
      {"GMREGION_CIJ", &Keywords::GMREGION_CIJKeyword},
      {"GMBCFORCEFACES", &Keywords::GMFACE_TRACTION_NKeyword},
      {"GMFACE_TRACTION_N", &Keywords::GMFACE_TRACTION_NKeyword},
      {"GMFACE_TRACTION_TXYZ", &Keywords::GMFACE_TRACTION_TXYZKeyword},
      {"GMBCNODESX", &Keywords::GMNODE_BCDISPXKeyword},
      {"GMBCNODESY", &Keywords::GMNODE_BCDISPYKeyword},
      {"GMBCNODESZ", &Keywords::GMNODE_BCDISPZKeyword},
      {"GMNODE_BCDISPX", &Keywords::GMNODE_BCDISPXKeyword},
      {"GMNODE_BCDISPY", &Keywords::GMNODE_BCDISPYKeyword},
      {"GMNODE_BCDISPZ", &Keywords::GMNODE_BCDISPZKeyword},
      {"GMDENSITY", &Keywords::GMCELL_DENSITYKeyword},
      {"GMBIOTC", &Keywords::GMCELL_BIOTKeyword},
      {"GMBIOTFLOW", &Keywords::GMCELL_BIOT_FLOWKeyword},
      {"GMYOUNGMOD", &Keywords::GMCELL_YOUNGKeyword},
      {"GMPOISSONR", &Keywords::GMCELL_POISSONKeyword},
      {"GMCOHESION", &Keywords::GMCELL_COHESIONKeyword},
      {"GMFRICTION", &Keywords::GMCELL_FRICTIONKeyword},
      {"GMTHERMAL_EXPANSION", &Keywords::GMCELL_THERMAL_EXPANSIONKeyword},
      {"GMCELL_DENSITY", &Keywords::GMCELL_DENSITYKeyword},
      {"GMCELL_PLASTIC_BETA", &Keywords::GMCELL_PLASTIC_BETAKeyword},
      {"GMCELL_BIOT", &Keywords::GMCELL_BIOTKeyword},
      {"GMCELL_BIOT_FLOW", &Keywords::GMCELL_BIOT_FLOWKeyword},
      {"GMCELL_YOUNG", &Keywords::GMCELL_YOUNGKeyword},
      {"GMCELL_POISSON", &Keywords::GMCELL_POISSONKeyword},
      {"GMCELL_COHESION", &Keywords::GMCELL_COHESIONKeyword},
      {"GMCELL_FRICTION", &Keywords::GMCELL_FRICTIONKeyword},
      {"GMCELL_DILATION", &Keywords::GMCELL_DILATIONKeyword},
      {"GMCELL_PERM_PORO_POW_N", &Keywords::GMCELL_PERM_PORO_POW_NKeyword},
      {"GMCELL_THERMAL_EXPANSION", &Keywords::GMCELL_THERMAL_EXPANSIONKeyword},
      {"GMCELL_PORE_THERMAL_EXPANSION", &Keywords::GMCELL_PORE_THERMAL_EXPANSIONKeyword},
      {"GMCELL_ISO_HARD_MODULUS", &Keywords::GMCELL_ISO_HARD_MODULUSKeyword},
      {"GMREF_PRESSURE", &Keywords::GMREF_PRESSUREKeyword},
      {"GMREF_VOLSTRESS", &Keywords::GMREF_VOLSTRESSKeyword},
      {"GMREF_TEMPERATURE", &Keywords::GMREF_TEMPERATUREKeyword},
      {"GMBCFRACTURE", &Keywords::GMBCFRACTUREKeyword},
      {"GMFRACTURESHEARPROPS", &Keywords::GMCONTACT_TANGENT_PROPSKeyword},
      {"GMBCFRACTURETABLE", &Keywords::GMCONTACT_TANGENT_PROPS4Keyword},
      {"GM_FRAC_NORMAL_DEFORMATION", &Keywords::GMCONTACT_TANGENT_PROPS5Keyword},
      {"GMCONTACTMODEL", &Keywords::GMCONTACT_MODELKeyword},
      {"GMFACE_FRACTURE", &Keywords::GMFACE_FRACTUREKeyword},
      {"GMCONTACT_TANGENT_PROPS", &Keywords::GMCONTACT_TANGENT_PROPSKeyword},
      {"GMCONTACT_TANGENT_PROPS4", &Keywords::GMCONTACT_TANGENT_PROPS4Keyword},
      {"GMCONTACT_TANGENT_PROPS5", &Keywords::GMCONTACT_TANGENT_PROPS5Keyword},
      {"GMCONTACT_MODEL", &Keywords::GMCONTACT_MODELKeyword},
      {"GMINITDISP", &Keywords::GMNODE_INITDISPKeyword},
      {"GMNODE_INITDISP", &Keywords::GMNODE_INITDISPKeyword},
      {"GMBCDISPFACES", &Keywords::GMBCDISPFACESKeyword},
      {"GMBCSTRESSFACES", &Keywords::GMBCSTRESSFACESKeyword},
      {"GMBCDISPNODES", &Keywords::GMBCDISPNODESKeyword},
      {"GMREFSTRESS", &Keywords::GMREFSTRESSKeyword},
}};

// Finds the handler by an exact, case-sensitive comparison and returns null for a word outside the
// table. A new name has to start with "GM", or the prefix test hides it from the scan.
Handler geomechanicsHandler(const std::string& word) {
  // Every name starts with "GM"; other words skip the scan.
  if (word.size() < 2 || word[0] != 'G' || word[1] != 'M') return nullptr;
  for (const auto& [name, handler] : kGeomechanicsTable)
    if (name == word) return handler;
  return nullptr;
}
}  // namespace

// The handler passed on is null when the word is not in the table.
bool Keywords::geomechanicsKeywords(const std::string& word) { return runHandler(geomechanicsHandler(word)); }

// Shares the look-up with geomechanicsKeywords, so both agree on which words belong here. Nothing
// is read from the stream.
bool Keywords::isGeomechanicsKeywordName(const std::string& word) { return geomechanicsHandler(word) != nullptr; }

// Gives both names where a handler has two, in table order. The views point at string literals and
// stay valid after the returned vector is gone.
std::vector<std::string_view> Keywords::geomechanicsKeywordNames() {
  std::vector<std::string_view> names;
  for (const auto& entry : kGeomechanicsTable) names.push_back(entry.first);
  return names;
}

// Settings in kind-1 order; the keyword's values are read over the current ones.
void Keywords::GMTUNINGKeyword() {
  GeomechanicsInputData& g = gm(*this);
  // Starting from the current settings lets a short list keep the rest: three values change the
  // first three settings and leave the other five.
  std::vector<double> list(g.solverSettings.begin(), g.solverSettings.end());
  readDoubles(*currentStream, list);
  // The seeded list holds at least as many entries as there are settings, so the copy cannot run
  // past its end. Values beyond the eighth are dropped.
  std::copy_n(list.begin(), g.solverSettings.size(), g.solverSettings.begin());
  g.solverSettingsGiven = true;
}

// Ten values, five of them used; the line-search brackets are always reset.
void Keywords::GMNONLINEARKeyword() {
  GeomechanicsInputData& g = gm(*this);
  std::array<double, 8>& s = g.solverSettings;
  // The zeros hold the places of the unused items 3, 4, 6, 9 and 10. The used items start from the
  // current settings, so a list that stops after item 5 changes s[0], s[1] and s[2] and leaves
  // s[3] and s[4] as they were.
  std::vector<double> list = {s[0], s[1], 0.0, 0.0, s[2], 0.0, s[3], s[4], 0.0, 0.0};
  readDoubles(*currentStream, list);
  s[0] = list[0];
  s[1] = list[1];
  s[2] = list[4];
  s[3] = list[6];
  s[4] = list[7];
  // This discards a sixth or seventh value set by an earlier GMTUNING; to take effect, such values
  // have to be given after this keyword. The eighth setting is not touched.
  s[5] = -1.0;
  s[6] = -1.0;
  g.solverSettingsGiven = true;
}

// Stored as given, node count first. The number and range of the values are tested only when a
// per-cell keyword needs them, in expandToCells.
void Keywords::GMDIMSKeyword() { readReplace(*this, GM_DIMENSIONS); }

// The older name gives the cell count first.
void Keywords::GMDIMENSKeyword() {
  readReplace(*this, GM_DIMENSIONS);
  std::vector<double>& dims = gm(*this).raw(GM_DIMENSIONS);
  // Both entries must exist before they are swapped.
  if (!checkParameterCount(dims, "GMDIMENS", 2)) fatalExit(1);
  // A deck line "4 12", meaning 4 cells and 12 nodes, is stored as 12 4, the order expandToCells
  // relies on. The array was replaced just above, so an earlier pair is never swapped back.
  std::swap(dims[0], dims[1]);
}

void Keywords::GMNODE_COLLAPSEKeyword() {
  std::vector<double> values;
  readDoubles(*currentStream, values);
  // Two names lead to this handler, so the message takes the one the deck used.
  if (!checkParameterCount(values, currentKeyword(), 1)) fatalExit(1);
  // Keeps the first value only, and a repeated keyword replaces it.
  gm(*this).raw(GM_COLLAPSE).assign(1, values[0]);
}

void Keywords::GMREGION_CIJKeyword() {
  std::vector<double> values;
  readDoubles(*currentStream, values);
  // An exact count keeps the stored blocks aligned: the matrix of the third occurrence starts at
  // index 72, which one short block before it would shift.
  if (values.size() != 36) fatalError(1, "CIJKL matrix is specified incorrectly: 36 values MUST be entered\n");
  std::vector<double>& a = gm(*this).raw(GM_REGION_CIJ);
  // Appends, so the order of the keywords in the deck decides which matrix is which.
  a.insert(a.end(), values.begin(), values.end());
}

void Keywords::GMBCFRACTUREKeyword() { readCounted(*this, GM_BCFRACTURE_COUNTS, gm(*this).raw(GM_BCFRACTURE_VALUES)); }
void Keywords::GMCONTACT_TANGENT_PROPSKeyword() {
  readCounted(*this, GM_TANGENT_PROPS_COUNTS, gm(*this).raw(GM_TANGENT_PROPS_VALUES));
}
void Keywords::GMCONTACT_TANGENT_PROPS4Keyword() {
  // The counts go to the same list as those of GMCONTACT_TANGENT_PROPS5, in deck order, while the
  // values go to a separate array. An offset summed over all the counts would fit neither array
  // once both keywords are used.
  readCounted(*this, GM_CONTACT_PROPS_COUNTS, gm(*this).fourValueRows);
}
void Keywords::GMCONTACT_TANGENT_PROPS5Keyword() {
  readCounted(*this, GM_CONTACT_PROPS_COUNTS, gm(*this).raw(GM_CONTACT_PROPS_VALUES));
}

// Replace family.
void Keywords::GMNODE_COORDSKeyword() { readReplace(*this, GM_NODE_COORDS); }
// This family does not consult the mechanical dimensions, so its keywords can come before or after
// GMDIMS.
void Keywords::GMCELL_NODESKeyword() { readReplace(*this, GM_CELL_NODES); }
void Keywords::GMCELL_TYPEKeyword() { readReplace(*this, GM_CELL_TYPE); }
void Keywords::GMCELL_TO_FLOWCELLSKeyword() { readReplace(*this, GM_CELL_TO_FLOWCELLS); }
void Keywords::GMFACE_NODESKeyword() { readReplace(*this, GM_FACE_NODES); }
void Keywords::GMFACE_TYPEKeyword() { readReplace(*this, GM_FACE_TYPE); }
void Keywords::GMFACE_GMCELLSKeyword() { readReplace(*this, GM_FACE_GMCELLS); }
void Keywords::GMFACE_TRACTION_NKeyword() { readReplace(*this, GM_FACE_TRACTION_N); }
void Keywords::GMFACE_TRACTION_TXYZKeyword() { readReplace(*this, GM_FACE_TRACTION_TXYZ); }
void Keywords::GMNODE_BCDISPXKeyword() { readReplace(*this, GM_NODE_BCDISPX); }
void Keywords::GMNODE_BCDISPYKeyword() { readReplace(*this, GM_NODE_BCDISPY); }
void Keywords::GMNODE_BCDISPZKeyword() { readReplace(*this, GM_NODE_BCDISPZ); }
void Keywords::GMFACE_FRACTUREKeyword() { readReplace(*this, GM_FACE_FRACTURE); }
void Keywords::GMEQCONSTRAINTKeyword() { readReplace(*this, GM_EQCONSTRAINT); }
void Keywords::GMBCSTRESSFACESKeyword() { readReplace(*this, GM_BCSTRESSFACES); }
void Keywords::GMBCDISPNODESKeyword() { readReplace(*this, GM_BCDISPNODES); }
void Keywords::GMBCDISPFACESKeyword() { readReplace(*this, GM_BCDISPFACES); }

// Overwrite family.
void Keywords::GMATOMSKeyword() { readOverwrite(*this, GM_ATOMS); }
void Keywords::GMTRAN_UPDATE2Keyword() { readOverwrite(*this, GM_TRAN_UPDATE); }
void Keywords::GMELEMENTSKeyword() { readOverwrite(*this, GM_ELEMENTS); }
void Keywords::GMFACESKeyword() { readOverwrite(*this, GM_FACES); }
void Keywords::GMREFSTRESSKeyword() { readOverwrite(*this, GM_REFSTRESS); }
void Keywords::GMNODE_INITDISPKeyword() { readOverwrite(*this, GM_NODE_INITDISP); }
void Keywords::GMCONTACT_MODELKeyword() { readOverwrite(*this, GM_CONTACT_MODEL); }

// Per-cell families.
void Keywords::GMCELL_MODELKeyword() { readPerCellOverwrite(*this, GM_CELL_MODEL); }
void Keywords::GMCELL_REGIONKeyword() { readPerCellOverwrite(*this, GM_CELL_REGION); }
// The Lame constants divide by 1 + nu and 1 - 2 nu, and a rock without
// stiffness (or with a negative one) leaves the mechanics without a solution.
void Keywords::GMCELL_YOUNGKeyword() {
  readReplace(*this, GM_CELL_YOUNG);
  // Checked before the expansion, so only the values actually given are tested. The lower limit
  // itself is refused, and the largest finite double as upper limit leaves any finite stiffness
  // above zero allowed.
  checkRange(gm(*this).raw(GM_CELL_YOUNG), currentKeyword(),
             {"Young's modulus", 0.0, std::numeric_limits<double>::max(), true});
  expandToCells(*this, GM_CELL_YOUNG);
}
void Keywords::GMCELL_POISSONKeyword() {
  readReplace(*this, GM_CELL_POISSON);
  // Both limits are excluded: at -1 the term 1 + nu is zero, and at 0.5 the term 1 - 2 nu is.
  checkRange(gm(*this).raw(GM_CELL_POISSON), currentKeyword(), {"Poisson's ratio", -1.0, 0.5, true, true});
  expandToCells(*this, GM_CELL_POISSON);
}
// The array is sized with the cell count known at this moment; a later GMDIMS does not resize it.
// The same holds for the other readPerCell keywords below.
void Keywords::GMCELL_BIOTKeyword() { readPerCell(*this, GM_CELL_BIOT); }
// Kept apart from GMCELL_BIOT: giving one of the two leaves the other's array unchanged.
void Keywords::GMCELL_BIOT_FLOWKeyword() { readPerCell(*this, GM_CELL_BIOT_FLOW); }
void Keywords::GMCELL_PLASTIC_BETAKeyword() { readPerCell(*this, GM_CELL_PLASTIC_BETA); }
void Keywords::GMCELL_DENSITYKeyword() { readPerCell(*this, GM_CELL_DENSITY); }
void Keywords::GMCELL_COHESIONKeyword() { readPerCell(*this, GM_CELL_COHESION); }
void Keywords::GMCELL_FRICTIONKeyword() { readPerCell(*this, GM_CELL_FRICTION); }
void Keywords::GMCELL_DILATIONKeyword() { readPerCell(*this, GM_CELL_DILATION); }
void Keywords::GMCELL_THERMAL_EXPANSIONKeyword() { readPerCell(*this, GM_CELL_THERMAL_EXPANSION); }
void Keywords::GMCELL_PORE_THERMAL_EXPANSIONKeyword() { readPerCell(*this, GM_CELL_PORE_THERMAL_EXPANSION); }
void Keywords::GMCELL_ISO_HARD_MODULUSKeyword() { readPerCell(*this, GM_CELL_ISO_HARD_MODULUS); }
void Keywords::GMREF_PRESSUREKeyword() { readPerCell(*this, GM_REF_PRESSURE); }
void Keywords::GMREF_TEMPERATUREKeyword() { readPerCell(*this, GM_REF_TEMPERATURE); }
void Keywords::GMREF_VOLSTRESSKeyword() { readPerCell(*this, GM_REF_VOLSTRESS); }
void Keywords::GMCELL_PERM_PORO_POW_NKeyword() { readPerCell(*this, GM_CELL_PERM_PORO_POW_N); }
