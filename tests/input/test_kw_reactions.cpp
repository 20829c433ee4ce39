/*
 * Checks the chemical reaction keywords, from single records to the consistency of a whole deck.
 * readRxn puts the species, mineral and cell counts into a section before the deck is read,
 * because the keywords size and check their lists by them. The tests then compare the stored
 * reaction data, whose units, order or layout can differ from the deck's. Errors are tested at two
 * stages: those found while a keyword is read, and those that show when
 * Keywords::checkReactionInput compares the keywords with each other.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "deck_test_util.h"
#include "input/GlobalData.h"
#include "input/Keywords.h"
#include "deck_sections.h"

namespace {
using Values = std::vector<double>;
using Bits = std::vector<bool>;

// The tests fill this by position, as in {2, 2, 2, 1, 3}, so changing the order of the fields
// would silently change what they mean. Fields left out keep the defaults given here.
struct Counts {
  int nc = 2, np = 2, ions = 0, minerals = 0, cells = 1;
};

// The counts must be in place before parsing starts, so they are set in the callback and not on
// the returned section. The callback holds its own copy of n.
std::unique_ptr<InputSection> readRxn(const Counts& n, const std::string& deck) {
  return readIntoSection(
      [n](InputSection& s) {
        s.fluid.nc = n.nc;
        s.fluid.np = n.np;
        s.reactions.ionCount = n.ions;
        s.reactions.ns = n.minerals;
        s.grid.nb = n.cells;
      },
      deck);
}
}  // namespace

// Model and species names are matched and stored without regard to case: co2_seq gives model 2 and
// "Ca c" is kept as CA and C. Zero kinetic reactions is a valid count.
TEST(KwReactions, CountsModelAndNames) {
  auto s = readRxn({}, "RXNMODEL\nco2_seq /\nNELEMENTS\n2 /\nNKINETICS\n0 /\nNEQUILIBRIUM\n3 /\n"
                       "ELEMS\nCa c /\nMINERALS\ncalcite /\n");
  const ReactionData& r = s->reactions;
  EXPECT_EQ(r.rxnModel, 2);
  EXPECT_EQ(r.nElems, 2);
  EXPECT_EQ(r.nkr, 0);
  EXPECT_EQ(r.neqr, 3);
  EXPECT_EQ(r.elementNames, (std::vector<std::string>{"CA", "C"}));
  EXPECT_EQ(r.mineralNames, (std::vector<std::string>{"CALCITE"}));
  // Exact names only: a longer word is no keyword, and the read stops there.
  EXPECT_FATAL(readRxn({}, "RXNMODELS\nGENERAL /\n"), 1, "RXNMODELS at line 1 of .*did you mean RXNMODEL\\?");
}

// Covers the lists whose length depends on the counts, most of them with some scaling or
// reordering between deck and storage.
TEST(KwReactions, SpeciesData) {
  // Two components plus two ions make 4 fluid species, and one mineral brings the total to 5.
  // There are 3 cells.
  const Counts n{2, 2, 2, 1, 3};
  auto s = readRxn(n, "NELEMENTS\n2 /\nCOMPELEMMATRIX\n1 2 3 4 5 6 7 8 9 10 /\n"
                      "IONMOLARWEIGHT\n40 60 /\nMINMOLWEIGHT\n100 /\nMINMOLVOLUME\n36.9 /\n"
                      "IONCHARGE\n2 -1 /\nIONELECTROLYTESIZE\n3 4 /\nMINSPECAREA\n0.5 /\nKINETICRATECUTOFF\n5*1e-3 /\n"
                      "IONINITMOLALITY\n1 2 /\nINITMINCONC\n1 2 3 /\n"
                      "NEQUILIBRIUM\n2 /\nEQUILRXNDATA\n1 -2 /\n");
  // COMPELEMMATRIX is typed as one row of 5 per element but stored transposed: entry (element e,
  // species s) goes to s * 2 + e. The 6 that starts the second row therefore lands at index 1.
  const ReactionData& r = s->reactions;
  // Element rows of nc + ions + minerals = 5, stored component-major.
  EXPECT_EQ(r.elementComposition, (Values{1, 6, 2, 7, 3, 8, 4, 9, 5, 10}));
  // Molar weights are divided by 1000 on reading, so 40 becomes 0.04; the mineral weight and molar
  // volume below are scaled the same way.
  EXPECT_EQ(r.ionMolarWeights, (Values{0.04, 0.06}));
  EXPECT_EQ(r.mineralMolarWeights, (Values{0.1}));
  EXPECT_DOUBLE_EQ(r.mineralMolarVolumes[0], 0.0369);
  EXPECT_EQ(r.ionCharges, (Values{2, -1}));
  EXPECT_EQ(r.ionElectrolyteSizes, (Values{3, 4}));
  EXPECT_EQ(r.mineralSpecificAreas, (Values{0.5}));
  // The cut-off list covers fluid species and solids together, 4 + 1 = 5 values.
  EXPECT_EQ(r.kineticRateCutoff, (Values(5, 1e-3)));
  // Two values for two ions are repeated over the 3 cells, one block per ion. The mineral list
  // below already has 1 x 3 values and is stored as given.
  EXPECT_EQ(r.ionInitialMolalities, (Values{1, 1, 1, 2, 2, 2}));
  EXPECT_EQ(r.mineralInitialConcentrations, (Values{1, 2, 3}));
  // The deck gives base-10 logarithms and storage holds natural ones, so 1 becomes ln 10 =
  // 2.302585 and -2 becomes twice that, negated.
  EXPECT_NEAR(r.equilibriumLogK[0], 2.302585, 1e-6);
  EXPECT_NEAR(r.equilibriumLogK[1], -4.605170, 1e-6);
}

// Each KINRXNDATA adds one reaction. Its type code goes to kineticTypes in deck order, while its
// numbers go to a list kept per type, which is why the second, third and fourth records are all
// found at index 0 of their own lists.
TEST(KwReactions, KineticRecordsAppend) {
  auto s = readRxn({}, "KINRXNDATA\n1 ELEMENTARYRATELAW 1e-9 50 /\n"
                       "KINRXNDATA\n2 MINDISSPREC 1 2 3 4 5 6 7 /\n"
                       "KINRXNDATA\n3 mindissanorthite 1 2 3 4 5 6 7 /\n"
                       "KINRXNDATA\n4 ANORTHVARSURFACE xyz 5 /\n");
  const ReactionData& r = s->reactions;
  EXPECT_EQ(r.kineticTypes, (std::vector<int>{2, 0, 1, 3}));
  // Stops the test if the record is absent, before element 0 is read.
  ASSERT_EQ(r.elementaryRateData.size(), 1u);
  EXPECT_EQ(r.elementaryRateData[0].tag, 1);
  // The rate constant is multiplied by 86400, so 1e-9 becomes 8.64e-5.
  EXPECT_DOUBLE_EQ(r.elementaryRateData[0].k, 8.64e-5);
  EXPECT_EQ(r.elementaryRateData[0].Ea, 50.0);
  // The record "2 MINDISSPREC 1 2 3 4 5 6 7" maps in order to solid, logarithm of K, k, Ea, H+
  // exponent and three modes. The logarithm is turned from base 10 to natural, and k is scaled by
  // 86.4, a thousandth of the factor used for the elementary law.
  const MineralRateRecord& m = r.mineralDissolutionData.at(0);
  EXPECT_EQ(m.solid, 2);
  EXPECT_DOUBLE_EQ(m.lnK, std::log(10.0));
  EXPECT_DOUBLE_EQ(m.k, 2 * 86.4);
  EXPECT_EQ(std::vector<double>({m.Ea, m.hPlusExponent}), (Values{3, 4}));
  EXPECT_EQ(std::vector<int>({m.areaMode, m.direction, m.saturationMode}), (std::vector<int>{5, 6, 7}));
  // Here the leading number is a tag and the solid comes last, unlike in the record above. The
  // distinct values 1 to 7 would show up any swapped pair of fields. The type word was written in
  // lower case and must still be recognised.
  const AnorthiteRateRecord& a = r.anorthiteDissolutionData.at(0);
  EXPECT_EQ(std::vector<double>({a.exponent, a.c1, a.c2, a.Ea}), (Values{1, 3, 4, 5}));
  EXPECT_DOUBLE_EQ(a.k, 2 * 86.4);
  EXPECT_EQ(std::vector<int>({a.tag, a.species, a.solid}), (std::vector<int>{3, 6, 7}));
  // A word that does not convert is reported and leaves 0.
  EXPECT_EQ(r.anorthiteSurfaceData.at(0).k, 0.0);
  EXPECT_EQ(r.anorthiteSurfaceData.at(0).Ea, 5.0);
}

// The number of values decides the form. One equilibrium and one kinetic reaction make 2 rows, so
// 14 values are the full form and 12 the compact one. A compact row leaves out the third entry,
// which is filled with 0: 1 2 3 4 5 6 becomes 1 2 0 3 4 5 6.
TEST(KwReactions, StoichiometryFullAndCompactForms) {
  // nc = 3, np = 2, one mineral: rows of 7 entries, compact rows of 6 numbers.
  const Counts n{3, 2, 0, 1, 1};
  // Both counts have to precede the matrix, since their sum is its number of rows.
  const std::string counts = "NEQUILIBRIUM\n1 /\nNKINETICS\n1 /\n";
  auto full = readRxn(n, counts + "REACTION_STOICHIOMETRIC_COEFF\n1 2 3 4 5 6 7 8 9 10 11 12 13 0 /\n");
  EXPECT_EQ(full->reactions.stoichiometricMatrix,
            (std::vector<Values>{{1, 2, 3, 4, 5, 6, 7}, {8, 9, 10, 11, 12, 13, 0}}));
  // Equilibrium rows come first, so the single flag belongs to the second row. Its mineral entry
  // is 0 here, hence false; in the compact deck that entry is 12, hence true.
  EXPECT_EQ(full->reactions.kineticMinerals, (Bits{false}));
  auto compact = readRxn(n, counts + "REACTION_STOICHIOMETRIC_COEFF\n1 2 3 4 5 6 7 8 9 10 11 12 /\n");
  EXPECT_EQ(compact->reactions.stoichiometricMatrix, (std::vector<Values>{{1, 2, 0, 3, 4, 5, 6}, {7, 8, 0, 9, 10, 11, 12}}));
  EXPECT_EQ(compact->reactions.kineticMinerals, (Bits{true}));
}

// The nine RXNPARAMS numbers are spread over switches, one parameter and two tolerances, the
// tolerances going to the control data. The component table goes to global data instead of the
// section, and is stored by component and then by phase, the reverse of the deck order.
TEST(KwReactions, SwitchesAndTables) {
  const Counts n{2, 2, 1, 0, 4};
  auto s = readRxn(n, "RXNPARAMS\n0 1 1 0 0.5 0 1e-6 1e-8 1 /\nCOMPONENTTABLE\n1 0 1 1 1 0 /\n"
                      "MODELRXNINBLOCK\n1 0 2 0 /\nLOGXCPTABLE\n1 0 1 /\n");
  const ReactionData& r = s->reactions;
  EXPECT_EQ(Bits({r.rxnMode1, r.rxnMode2, r.solidPoreVolume, r.ionicStrengthLaw, r.rxnSwitch3, r.rxnSwitch4}),
            (Bits{false, true, true, false, false, true}));
  EXPECT_EQ(r.rxnParameter, 0.5);
  EXPECT_EQ(s->control.rxnTolerance1, 1e-6);
  EXPECT_EQ(s->control.rxnTolerance2, 1e-8);
  // Components listed phase by phase: phase 0 gets 1 0 1, phase 1 gets 1 1 0.
  EXPECT_EQ(getGlobalData().statusSet.componentPhaseMask, (std::vector<Bits>{{true, true}, {false, true}, {true, false}}));
  // A nonzero entry switches a cell on, so 2 counts the same as 1.
  EXPECT_EQ(r.reactionCells, (Bits{true, false, true, false}));
  EXPECT_EQ(r.logXcp, (Bits{true, false, true}));
  // A single value is spread over the 4 cells.
  EXPECT_EQ(readRxn(n, "MODELRXNINBLOCK\n1 /\n")->reactions.reactionCells, (Bits(4, true)));
  EXPECT_TRUE(readRxn(n, "RXNPARAMS\n1 0 0 0 0 0 0 0 0 /\n")->reactions.rxnMode1);
}

// Each deck must stop during reading. With these counts there are 4 fluid species, 1 mineral and 3
// cells, which gives the sizes in the messages: 2 or 2 x 3 = 6 ion molalities, 4 + 1 = 5 matrix
// entries per element, and 2 x 4 = 8 component table values. For 2000000000 elements the product
// of 1e10 does not fit an int and is reported as 2147483647.
TEST(KwReactions, BadInputEndsRun) {
  const Counts n{2, 2, 2, 1, 3};
  struct Case {
    const char* deck;
    std::string message;
  } cases[] = {
      {"NELEMENTS\n0 /\n",
       "NELEMENTS keyword should be followed by a positive number, if not using element balance rxn do not use this "
       "keyword.  \n"},
      {"NKINETICS\n-1 /\n", "NKINETICS keyword should be followed by a non-negative number.\n"},
      {"NKINETICS\n/\n", "NKINETICS keyword should be followed by a non-negative number.\n"},
      {"NEQUILIBRIUM\n-2 /\n", "NEQUILIBRIUM keyword should be followed by a non-negative number.\n"},
      {"NEQUILIBRIUM\n2 /\nEQUILRXNDATA\n1 /\n",
       "EQUILRXNDATA keyword should be followed by the proper number of equilibrium constants.\n"},
      {"KINRXNDATA\n1 ELEMENTARYRATELAW 1 /\n",
       "KINRXNDATA keyword should be followed by five parameters. You have specified 3 parameters. Exit..."},
      {"KINRXNDATA\n1 MINDISSPREC 1 2 3 /\n",
       "KINRXNDATA keyword: MINDISSPREC needs 9 parameters. You have specified 5 parameters. Exit..."},
      {"IONINITMOLALITY\n1 2 3 /\n",
       "IONINITMOLALITY keyword: Either 2 or 6 parameters have to be specified for this keyword. You have specified 3 "
       "parameters. Exit...\n"},
      {"INITMINCONC\n1 2 /\n",
       "INITMINCONC keyword: Either 1 or 3 parameters have to be specified for this keyword. You have specified 2 "
       "parameters. Exit...\n"},
      {"IONMOLARWEIGHT\n40 /\n", "IONMOLARWEIGHT keyword: At least 2 parameters"},
      // Weights kept from an earlier keyword do not count (they are scaled already).
      {"IONMOLARWEIGHT\n40 60 /\nIONMOLARWEIGHT\n50 /\n", "IONMOLARWEIGHT keyword: At least 2 parameters"},
      {"NELEMENTS\n1 /\nCOMPELEMMATRIX\n1 2 /\n", "COMPELEMMATRIX keyword: At least 5 parameters"},
      {"REACTION_STOICHIOMETRIC_COEFF\n1 /\n", "The stoichiometric matrix is specified incorrectly. Exit"},
      // Counts that the data do not back are refused before anything is sized by them.
      {"NKINETICS\n2000000000 /\nNEQUILIBRIUM\n2000000000 /\nREACTION_STOICHIOMETRIC_COEFF\n1 /\n",
       "The stoichiometric matrix is specified incorrectly. Exit"},
      {"NELEMENTS\n2000000000 /\nCOMPELEMMATRIX\n1 2 /\n", "COMPELEMMATRIX keyword: At least 2147483647 parameters"},
      {"COMPONENTTABLE\n1 0 1 /\n",
       "COMPONENTTABLE keyword should be followed by np x nc = 8 values. You have specified 3 parameters. Exit..."},
      {"LOGXCPTABLE\n1 /\n",
       "LOGXCPTABLE keyword should be followed by nc = 4 values. You have specified 1 parameters. Exit..."},
      {"RXNPARAMS\n1 0 /\n", "RXNPARAMS keyword: nine numbers have to be specified for this keyword. Exit...\n"},
      {"MODELRXNINBLOCK\n-1 /\n", "Input data for the current keyword must be greater than zero. Exit...\n"},
      {"MODELRXNINBLOCK\n1 1 /\n", "Number of elements for the current keyword must be either 1 or 3. Exit..."},
      {"MINSPECAREA\n-0.5 /\n", "Input data for the current keyword must be greater than zero. Exit...\n"},
      {"RXNMODEL\nSIMPLE /\n", "You should not enter SIMPLEfor reaction model type."},
      {"KINRXNDATA\n1 FAST 1 2 /\n", "You should not enter FASTfor kinetic reaction type."},
      // Lists indexed by species: charges from the third fluid species on,
      // cut-offs of the fluid species then the solids, areas of the solids.
      {"IONCHARGE\n1 /\n", "IONCHARGE keyword: At least 2 parameters"},
      {"KINETICRATECUTOFF\n1 2 3 4 /\n", "KINETICRATECUTOFF keyword: At least 5 parameters"},
      {"MINSPECAREA\n/\n", "MINSPECAREA keyword: At least 1 parameters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deck);
    // The messages hold dots and brackets that must match as themselves, so they are passed
    // through literal.
    EXPECT_FATAL(readRxn(n, c.deck), 1, literal(c.message));
  }
  // The compact form cannot hold its tail in a one-phase row.
  const std::string oneRow = "NKINETICS\n1 /\nREACTION_STOICHIOMETRIC_COEFF\n1 2 3 4 /\n";
  // With 2 components, 1 phase and no mineral a full row has 2 entries, so the four values fit
  // neither form.
  EXPECT_FATAL(readRxn({2, 1, 0, 0, 1}, oneRow), 1, literal("The stoichiometric matrix is specified incorrectly. Exit"));
}

// Once the deck is read: what the reaction keywords say of each other. Each
// of these decks would index past a list in the reaction system.
TEST(KwReactions, InconsistentReactionInputIsRefused) {
  // A full row is 4 species x 2 phases + 1 mineral = 9 entries, which is why the decks below write
  // 9*0 to supply a matrix that passes.
  const Counts n{2, 2, 2, 1, 3};
  // Indices count from 0, so with one mineral solid 1 is out of range. The anorthite record names
  // species 3 but the rate also reads the one after it, and 4 is past the last of 4 species. In
  // the balance case just species 0, holding one C, changes by -1 with nothing to offset it.
  struct Case {
    const char* deck;
    std::string message;
  } cases[] = {
      {"NKINETICS\n2 /\nKINRXNDATA\n1 ELEMENTARYRATELAW 1 2 /\n",
       "NKINETICS gives 2 kinetic reactions but KINRXNDATA describes 1. Exit...\n"},
      {"NKINETICS\n1 /\nKINRXNDATA\n1 ELEMENTARYRATELAW 1 2 /\n",
       "REACTION_STOICHIOMETRIC_COEFF keyword should give 1 rows of 9 coefficients"},
      {"NEQUILIBRIUM\n1 /\n", "EQUILRXNDATA keyword should be followed by the proper number of equilibrium constants."},
      {"NKINETICS\n1 /\nREACTION_STOICHIOMETRIC_COEFF\n9*0 /\nKINRXNDATA\n0 MINDISSPREC 1 2 3 4 0 0 0 /\n",
       "KINRXNDATA: kinetic reaction 1 (MINDISSPREC) has an H+ exponent, but no fluid species is named H+."},
      {"NKINETICS\n1 /\nREACTION_STOICHIOMETRIC_COEFF\n9*0 /\nKINRXNDATA\n1 MINDISSPREC 1 2 3 0 0 0 0 /\n",
       "KINRXNDATA: kinetic reaction 1 names solid 1, but MODEL gives 1 solids (numbered from 0)."},
      {"NKINETICS\n1 /\nREACTION_STOICHIOMETRIC_COEFF\n9*0 /\nKINRXNDATA\n1 MINDISSANORTHITE 1 2 3 4 5 3 0 /\n",
       "reads the activity of fluid species 4, but there are 4 fluid species"},
      // The equilibrium rows are recombined by element: an element made from nothing is refused.
      {"NELEMENTS\n1 /\nELEMS\nC /\nCOMPELEMMATRIX\n1 0 1 0 1 /\nNEQUILIBRIUM\n1 /\nEQUILRXNDATA\n1 /\n"
       "REACTION_STOICHIOMETRIC_COEFF\n0 0 0 0  -1 0 0 0  0 /\n",
       "REACTION_STOICHIOMETRIC_COEFF: equilibrium reaction 1 is not element-balanced by COMPELEMMATRIX: element C "
       "changes by -1."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deck);
    // Reading has to succeed, since each keyword is valid taken alone. Keeping it outside
    // EXPECT_FATAL shows that the refusal comes from the check that follows.
    auto s = readRxn(n, c.deck);
    EXPECT_FATAL(Keywords::checkReactionInput(*s), 1, literal(c.message));
  }
  // A balanced reaction passes: -1 of species 0 gives +1 of species 2, both one C.
  Keywords::checkReactionInput(*readRxn(n, "NELEMENTS\n1 /\nELEMS\nC /\nCOMPELEMMATRIX\n1 0 1 0 1 /\n"
                                           "NEQUILIBRIUM\n1 /\nEQUILRXNDATA\n1 /\n"
                                           "REACTION_STOICHIOMETRIC_COEFF\n0 0 0 0  -1 0 1 0  0 /\n"));
  // An H+ species lets the exponent through.
  auto s = readRxn(n, "NKINETICS\n1 /\nREACTION_STOICHIOMETRIC_COEFF\n9*0 /\nKINRXNDATA\n0 MINDISSPREC 1 2 3 4 0 0 0 /\n");
  // The names are set by hand after reading, one for each of the 4 fluid species. The same
  // MINDISSPREC record was refused above for want of a species called H+.
  s->fluid.componentNames = {"H2O", "CO2", "H+", "CL-"};
  // No expectation is needed: a refusal would end the process, so returning from the call is the
  // passing result.
  Keywords::checkReactionInput(*s);
}
