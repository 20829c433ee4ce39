/*
 * Checks how geomechanics keywords in a deck end up in the stored input data. Decks are built as
 * text; those expected to read well go through readGm, and what was stored is compared with a
 * written-out list. Per-cell keywords need the cell count from GMDIMS, so it comes first in decks
 * that use them. One test also calls update() and looks at the converted rows, and the last feeds
 * decks that must end the run with status 1 and a given message.
 */
#include <gtest/gtest.h>

#include "deck_test_util.h"
#include "input/InputSection.h"
#include "support/test_support.h"

namespace {
using Values = std::vector<double>;

// Takes the geomechanics data of the last section and returns it by value, so it outlives the
// local section list. The list must not be empty; the empty deck in SolverSettings relies on a
// section being there even when no keyword is read.
GeomechanicsInputData readGm(const std::string& deck) {
  auto sections = testsupport::readDeckText(deck);
  return sections.back()->geomechanics;
}

// Pairs a keyword spelling with the kind its values are stored under. Several spellings may share
// a kind: GMREGION and GMCELL_REGION both map to GM_CELL_REGION.
struct NameKind {
  const char* name;
  int kind;
};

// Every name of the replace, overwrite and per-cell families, older and newer.
const NameKind kSimpleNames[] = {
    {"GMUPDATETRANS", GM_TRAN_UPDATE}, {"GMTRAN_UPDATE2", GM_TRAN_UPDATE}, {"GMEQCONSTRAINT", GM_EQCONSTRAINT},
    {"GMELEMENTS", GM_ELEMENTS}, {"GMFACES", GM_FACES}, {"GMATOMS", GM_ATOMS}, {"GMCOORDINATES", GM_NODE_COORDS},
    {"GMNODE_COORDS", GM_NODE_COORDS}, {"GMCELL_NODES", GM_CELL_NODES}, {"GMCELL_TYPE", GM_CELL_TYPE},
    {"GMCELL_TO_FLOWCELLS", GM_CELL_TO_FLOWCELLS}, {"GMFACE_NODES", GM_FACE_NODES}, {"GMFACE_TYPE", GM_FACE_TYPE},
    {"GMFACE_GMCELLS", GM_FACE_GMCELLS}, {"GMMODEL", GM_CELL_MODEL}, {"GMCELL_MODEL", GM_CELL_MODEL},
    {"GMREGION", GM_CELL_REGION}, {"GMCELL_REGION", GM_CELL_REGION}, {"GMBCFORCEFACES", GM_FACE_TRACTION_N},
    {"GMFACE_TRACTION_N", GM_FACE_TRACTION_N}, {"GMFACE_TRACTION_TXYZ", GM_FACE_TRACTION_TXYZ},
    {"GMBCNODESX", GM_NODE_BCDISPX}, {"GMBCNODESY", GM_NODE_BCDISPY}, {"GMBCNODESZ", GM_NODE_BCDISPZ},
    {"GMNODE_BCDISPX", GM_NODE_BCDISPX}, {"GMNODE_BCDISPY", GM_NODE_BCDISPY}, {"GMNODE_BCDISPZ", GM_NODE_BCDISPZ},
    {"GMDENSITY", GM_CELL_DENSITY}, {"GMBIOTC", GM_CELL_BIOT}, {"GMBIOTFLOW", GM_CELL_BIOT_FLOW},
    {"GMYOUNGMOD", GM_CELL_YOUNG}, {"GMPOISSONR", GM_CELL_POISSON}, {"GMCOHESION", GM_CELL_COHESION},
    {"GMFRICTION", GM_CELL_FRICTION}, {"GMTHERMAL_EXPANSION", GM_CELL_THERMAL_EXPANSION},
    {"GMCELL_DENSITY", GM_CELL_DENSITY}, {"GMCELL_PLASTIC_BETA", GM_CELL_PLASTIC_BETA}, {"GMCELL_BIOT", GM_CELL_BIOT},
    {"GMCELL_BIOT_FLOW", GM_CELL_BIOT_FLOW}, {"GMCELL_YOUNG", GM_CELL_YOUNG}, {"GMCELL_POISSON", GM_CELL_POISSON},
    {"GMCELL_COHESION", GM_CELL_COHESION}, {"GMCELL_FRICTION", GM_CELL_FRICTION},
    {"GMCELL_DILATION", GM_CELL_DILATION}, {"GMCELL_PERM_PORO_POW_N", GM_CELL_PERM_PORO_POW_N},
    {"GMCELL_THERMAL_EXPANSION", GM_CELL_THERMAL_EXPANSION},
    {"GMCELL_PORE_THERMAL_EXPANSION", GM_CELL_PORE_THERMAL_EXPANSION},
    {"GMCELL_ISO_HARD_MODULUS", GM_CELL_ISO_HARD_MODULUS}, {"GMREF_PRESSURE", GM_REF_PRESSURE},
    {"GMREF_VOLSTRESS", GM_REF_VOLSTRESS}, {"GMREF_TEMPERATURE", GM_REF_TEMPERATURE},
    {"GMCONTACTMODEL", GM_CONTACT_MODEL}, {"GMCONTACT_MODEL", GM_CONTACT_MODEL}, {"GMFACE_FRACTURE", GM_FACE_FRACTURE},
    {"GMINITDISP", GM_NODE_INITDISP}, {"GMNODE_INITDISP", GM_NODE_INITDISP}, {"GMBCDISPFACES", GM_BCDISPFACES},
    {"GMBCSTRESSFACES", GM_BCSTRESSFACES}, {"GMBCDISPNODES", GM_BCDISPNODES}, {"GMREFSTRESS", GM_REFSTRESS},
};
}  // namespace

// GMDIMS gives 4 nodes and 2 cells, so the two values written after the keyword are one per cell
// for the per-cell names and are stored without expansion. The other names keep them as a plain
// list, which lets one expectation serve the whole table.
TEST(KwGeomech, EveryNameFillsItsKind) {
  for (const NameKind& c : kSimpleNames) {
    SCOPED_TRACE(c.name);
    // Poisson's ratios lie below 0.5.
    const bool ratio = c.kind == GM_CELL_POISSON;
    // A fresh deck per name keeps values of one spelling from leaking into the next one that
    // shares its kind.
    GeomechanicsInputData g = readGm(std::string("GMDIMS\n4 2 /\n") + c.name + (ratio ? "\n0.125 0.25 /\n" : "\n7 8 /\n"));
    EXPECT_EQ(g.raw(c.kind), ratio ? (Values{0.125, 0.25}) : (Values{7, 8}));
  }
}

// The cases differ in what a second record does. For GMCELL_YOUNG with 3 cells a lone 5 becomes 5
// 5 5 and replaces the earlier list, whereas a lone 7 for GMCELL_REGION changes just the first of
// ten values, and GMATOMS 1 2 3 followed by 4 gives 4 2 3. GMBCFRACTURE appends, keeping record
// lengths 3 and 5 beside the eight values. GMDIMENS lists its two numbers in the opposite order to
// GMDIMS, so 1 8 is stored as 8 1.
TEST(KwGeomech, FamiliesReadAsDocumented) {
  struct Case {
    const char* deck;
    int kind;
    Values expected;
  } cases[] = {
      {"GMDIMS\n8 1 /\nGMCELL_YOUNG\n1e9 /\n", GM_CELL_YOUNG, {1e9}},
      {"GMDIMENS\n1 8 /\n", GM_DIMENSIONS, {8, 1}},
      {"GMDIMS\n8 3 /\nGMYOUNGMOD\n1 2 3 /\nGMCELL_YOUNG\n5 /\n", GM_CELL_YOUNG, {5, 5, 5}},
      {"GMDIMS\n8 3 /\nGMCELL_POISSON\n0.2 0.3 0.25 0.1 /\n", GM_CELL_POISSON, {0.2, 0.3, 0.25, 0.1}},  // warns only
      {"GMDIMS\n20 10 /\nGMCELL_REGION\n1 2 3 4 5 6 7 8 9 10 /\nGMCELL_REGION\n7 /\n", GM_CELL_REGION,
       {7, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"GMNODE_COORDS\n1 2 3 /\nGMCOORDINATES\n4 /\n", GM_NODE_COORDS, {4}},
      {"GMATOMS\n1 2 3 /\nGMATOMS\n4 /\n", GM_ATOMS, {4, 2, 3}},
      {"GMCIJ\n36*1 /\nGMREGION_CIJ\n36*2 /\n", GM_REGION_CIJ, [] {
         // resize fills just the newly added places, so this gives 36 ones followed by 36 twos:
         // the second matrix is appended to the first.
         Values v(36, 1.0);
         v.resize(72, 2.0);
         return v;
       }()},
      {"GMBCFRACTURE\n1 2 3 /\nGMBCFRACTURE\n4 5 6 7 8 /\n", GM_BCFRACTURE_COUNTS, {3, 5}},
      {"GMBCFRACTURE\n1 2 3 /\nGMBCFRACTURE\n4 5 6 7 8 /\n", GM_BCFRACTURE_VALUES, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"GMFRACTURESHEARPROPS\n1 2 /\nGMCONTACT_TANGENT_PROPS\n3 /\n", GM_TANGENT_PROPS_COUNTS, {2, 1}},
      {"GMFRACTURESHEARPROPS\n1 2 /\nGMCONTACT_TANGENT_PROPS\n3 /\n", GM_TANGENT_PROPS_VALUES, {1, 2, 3}},
      {"GM_FRAC_NORMAL_DEFORMATION\n1 2 3 4 5 /\nGMCONTACT_TANGENT_PROPS5\n6 /\n", GM_CONTACT_PROPS_VALUES,
       {1, 2, 3, 4, 5, 6}},
      {"GMNODE_COLLAPSE\n2 /\n", GM_COLLAPSE, {2}},
      {"GMCOLLAPSEVRTX\n3 9 /\n", GM_COLLAPSE, {3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deck);
    EXPECT_EQ(readGm(c.deck).raw(c.kind), c.expected);
  }
}

// Eight values are two rows of four. update() repeats the fourth value of each row to make a
// fifth, so 1 2 3 4 becomes 1 2 3 4 4 and 5 6 7 8 becomes 5 6 7 8 8.
TEST(KwGeomech, FourValueRowsBecomeFiveValueRowsAtUpdate) {
  GeomechanicsInputData g = readGm("GMBCFRACTURETABLE\n1 2 3 4 5 6 7 8 /\n");
  EXPECT_EQ(g.raw(GM_CONTACT_PROPS_COUNTS), (Values{8}));
  g.update();
  // A span does not own its elements, so they are copied into a vector to be compared as a list.
  std::span<const double> v = g.data(GM_CONTACT_PROPS_VALUES);
  EXPECT_EQ(Values(v.begin(), v.end()), (Values{1, 2, 3, 4, 4, 5, 6, 7, 8, 8}));
  // The record length has to follow the conversion: 8 / 4 rows times 5 values is 10.
  EXPECT_DOUBLE_EQ(g.data(GM_CONTACT_PROPS_COUNTS)[0], 10.0);
}

// GMTUNING fills the eight slots in order. GMNONLINEAR uses its values 1, 2, 5, 7 and 8 for slots
// 0 to 4; the 9s in the third case mark the positions it ignores. In the last case GMNONLINEAR
// comes second: it replaces slot 0, puts slots 5 and 6 back to -1 and leaves the rest as GMTUNING
// set them.
TEST(KwGeomech, SolverSettings) {
  struct Case {
    const char* deck;
    Values settings;
  } cases[] = {
      {"", {1, 25, 0, 1, 1e24, -1, -1, 1}},
      {"GMNONLINEAR\n2 30 /\n", {2, 30, 0, 1, 1e24, -1, -1, 1}},
      {"GMNONLINEAR\n2 30 9 9 3 9 0.5 1e20 9 9 /\n", {2, 30, 3, 0.5, 1e20, -1, -1, 1}},
      {"GMTUNING\n3 40 1 2 5 0.1 0.9 /\n", {3, 40, 1, 2, 5, 0.1, 0.9, 1}},
      {"GMTUNING\n/\n", {1, 25, 0, 1, 1e24, -1, -1, 1}},
      {"GMTUNING\n3 40 1 2 5 0.1 0.9 7 /\nGMNONLINEAR\n4 /\n", {4, 40, 1, 2, 5, -1, -1, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deck);
    GeomechanicsInputData g = readGm(c.deck);
    EXPECT_EQ(Values(g.solverSettings.begin(), g.solverSettings.end()), c.settings);
    // An empty GMTUNING record still counts as given although the numbers stay at their defaults;
    // the flag is false for the empty deck alone.
    EXPECT_EQ(g.solverSettingsGiven, std::string(c.deck).size() > 0);
  }
}

TEST(KwGeomech, BadInputEndsRun) {
  // Without GMDIMS there is no cell count to check or expand the values against.
  EXPECT_FATAL(testsupport::readDeckText("GMCELL_POISSON\n0.3 /\n"), 1,
               literal("cells amount must be defined before geometry\n"));
  EXPECT_FATAL(testsupport::readDeckText("GMDIMS\n8 4 /\nGMCELL_YOUNG\n1 2 /\n"), 1,
               literal("Number of elements for the current keyword must be either 1 or 4. Exit..."));
  // A rock without stiffness, and the Poisson's ratios where the Lame constants divide by zero.
  EXPECT_FATAL(testsupport::readDeckText("GMDIMS\n8 2 /\nGMYOUNGMOD\n1 0 /\n"), 1,
               literal("GMYOUNGMOD keyword: Young's modulus must be above 0; value 2 is 0. Exit...\n"));
  // The permitted interval is open, so its lower end -1 is itself refused. The message counts
  // values from 1.
  EXPECT_FATAL(testsupport::readDeckText("GMDIMS\n8 2 /\nGMCELL_POISSON\n-1 /\n"), 1,
               literal("GMCELL_POISSON keyword: Poisson's ratio must be in (-1, 0.5); value 1 is -1. Exit...\n"));
  // One value short of the 36 that a matrix takes.
  EXPECT_FATAL(testsupport::readDeckText("GMCIJ\n35*1 /\n"), 1,
               literal("CIJKL matrix is specified incorrectly: 36 values MUST be entered\n"));
  // Left open by the deck format: no cell count to expand to, nothing to swap, no value.
  EXPECT_FATAL(testsupport::readDeckText("GMDIMS\n8 /\nGMREGION\n1 /\n"), 1,
               literal("GMREGION keyword: GMDIMS must give the node count and a valid cell count first. Exit...\n"));
  // A negative cell count must meet the same guard as an absent one, before it is used as a size.
  EXPECT_FATAL(testsupport::readDeckText("GMDIMS\n8 -2 /\nGMREGION\n1 /\n"), 1, "GMREGION keyword: GMDIMS must give");
  EXPECT_FATAL(testsupport::readDeckText("GMDIMENS\n8 /\n"), 1,
               literal("GMDIMENS keyword: At least 2 parameters have to be specified for this keyword. You have "
                       "specified 1 parameters. Exit...\n"));
  EXPECT_FATAL(testsupport::readDeckText("GMNODE_COLLAPSE\n/\n"), 1, "GMNODE_COLLAPSE keyword: At least 1 parameters");
}
