// Well, perforation and well-control keywords on tiny decks.
#include <gtest/gtest.h>

#include "deck_test_util.h"
#include "input/InputSection.h"
#include "support/test_support.h"

namespace {
// Reads the deck into one section on a 10 x 10 x 5 grid with nc components.
WellInputData readWells(const std::string& deck, int nc = 3) {
  // The location and perforation range checks are made against these sizes, and nc sets how many
  // fractions WELLSTRE takes. Keep nb equal to nx * ny * nz.
  auto grid = [nc](InputSection& s) {
    s.grid.nx = 10;
    s.grid.ny = 10;
    s.grid.nz = 5;
    s.grid.nb = 500;
    s.fluid.nc = nc;
  };
  // Returns a copy, because the sections read here are gone when the function ends.
  return testsupport::readDeckText(deck, grid).back()->wells;
}

// P1 leaves its reference depth open and I1 sets it, so tests can tell a default from a given
// value. A slash ends each record, and a slash alone ends the list.
const char* kWells = "WELSPECS\nP1 G1 10 10 * /\nI1 G1 1 1 2000 /\n/\n";

std::vector<int> cellIndexes(const WellSpec& w) {
  std::vector<int> out;
  for (const Perforation& p : w.perforations) out.push_back(p.cellIndex);
  return out;
}
}  // namespace

// A second WELSPECS adds P2 and leaves P1 and I1 in place. Words are accepted in either case: item
// 9 is the shut instruction (0 when left out, 1 for HALT, 2 for STOP) and item 10 the crossflow
// switch.
TEST(WellKeywords, WelspecsDeclaresWells) {
  WellInputData d = readWells(std::string(kWells) + "WELSPECS\nP2 G 3 4 0 1* 1* 1* stop no /\n/\n");
  const WellSpec& p1 = d.wellSpecs.at("P1");
  EXPECT_EQ(p1.name, "P1");
  EXPECT_EQ(p1.secondName, "G1");
  EXPECT_EQ(p1.location, (std::vector<int>{10, 10}));
  // A depth of -1 marks "not given", which keeps it apart from the explicit 0 of P2 below.
  EXPECT_DOUBLE_EQ(p1.refDepth, -1.0);
  EXPECT_TRUE(p1.crossflow);
  EXPECT_EQ(p1.shutInstruction, 0);
  EXPECT_DOUBLE_EQ(d.wellSpecs.at("I1").refDepth, 2000.0);
  const WellSpec& p2 = d.wellSpecs.at("P2");
  EXPECT_DOUBLE_EQ(p2.refDepth, 0.0);
  EXPECT_EQ(p2.shutInstruction, 2);
  EXPECT_FALSE(p2.crossflow);
  EXPECT_EQ(readWells("WELSPECS\nW G 1 1 * * * * HALT /\n/\n").wellSpecs.at("W").shutInstruction, 1);
}

// Declaring a well again starts it from scratch: the perforation and the oil rate of 10 given
// before are lost, so a deck has to repeat COMPDAT and the controls after it.
TEST(WellKeywords, WelspecsAgainResetsTheWell) {
  WellInputData d = readWells(std::string(kWells) +
                              "COMPDAT\nP1 1 1 1 1 /\n/\nWCONPROD\nP1 OPEN ORAT 10 5* /\n/\n"
                              "WELSPECS\nP1 G2 2 2 * /\n/\n");
  const WellSpec& p1 = d.wellSpecs.at("P1");
  EXPECT_TRUE(p1.perforations.empty());
  EXPECT_FALSE(p1.perforationsGiven);
  EXPECT_FALSE(p1.controlsGiven);
  EXPECT_DOUBLE_EQ(p1.oilRate, 0.0);
  EXPECT_EQ(p1.secondName, "G2");
}

// Most messages come in two parts, first what is wrong with the value and then which keyword, well
// and item it belongs to; the order is part of the check. Grid locations count from 1, so 0 passes
// the sign check and is caught by the range check instead.
TEST(WellKeywordsDeath, WelspecsErrors) {
  struct Case {
    // Holds the record without its slash; the loop adds the keyword and both closing slashes.
    const char* record;
    std::string message;
  } cases[] = {
      {"P1 G 1 1", "WELSPECS keyword: At least 5 parameters have to be specified for this keyword. You have specified 4 "
                   "parameters. Exit...\n"},
      {"P1 G * 1 *", "No default value is available\nWELSPECS keyword: Well P1 I location is specified incorrectly. Exit...\n"},
      {"P1 G 1 -2 *", "Parameter is negative\nWELSPECS keyword: Well P1 J location is specified incorrectly. Exit...\n"},
      {"P1 G 1 1 deep",
       "The value \"DEEP\" is not a number.\nConversion to Numerical type error\nWELSPECS keyword: Well P1 reference BHP depth is "
       "specified incorrectly. Exit...\n"},
      {"P1 G 1 1 -5", "The value -5 is below 0.\nParameter is negative\nWELSPECS keyword: Well P1 reference BHP depth is specified incorrectly."},
      // A head outside the 10 x 10 grid was taken in silence.
      {"P1 G 11 1 *", "WELSPECS keyword: Well P1 I location must be in [1, 10]; 11 is given. Exit...\n"},
      {"P1 G 0 1 *", "WELSPECS keyword: Well P1 I location must be in [1, 10]; 0 is given. Exit...\n"},
      {"P1 G 1 11 *", "WELSPECS keyword: Well P1 J location must be in [1, 10]; 11 is given. Exit...\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    EXPECT_FATAL(readWells(std::string("WELSPECS\n") + c.record + " /\n/\n"), 1, literal(c.message));
  }
}

TEST(WellKeywords, CompdatPerforatesOneCellPerLayer) {
  WellInputData d = readWells(std::string(kWells) + "COMPDAT\nP1 3 4 2 4 /\n/\n");
  const WellSpec& p1 = d.wellSpecs.at("P1");
  EXPECT_EQ(cellIndexes(p1), (std::vector<int>{132, 232, 332}));
  EXPECT_TRUE(p1.perforationsGiven);
  // The second of layers 2 to 4, hence K = 3. The cell keeps the deck's numbering from 1, unlike
  // cellIndex. For the well index and kh, -1 means that no value was given.
  const Perforation& p = p1.perforations[1];
  EXPECT_EQ(p.cell, (std::vector<int>{3, 4, 3}));
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.direction, 2);
  EXPECT_DOUBLE_EQ(p.wellIndex, -1.0);
  EXPECT_DOUBLE_EQ(p.diameter, 0.3048);
  EXPECT_DOUBLE_EQ(p.kh, -1.0);

  // A later record for the same cells overwrites in place; the list keeps its order.
  WellInputData again = readWells(std::string(kWells) +
                                  "COMPDAT\nP1 3 4 2 4 /\n/\nCOMPDAT\nP1 3 4 3 3 shut 1* 50 0.2 100 1.5 1* x /\n"
                                  "P1 3 4 5 5 /\n/\n");
  const WellSpec& w = again.wellSpecs.at("P1");
  EXPECT_EQ(cellIndexes(w), (std::vector<int>{132, 232, 332, 432}));
  // Layer 3 is still at position 1 although it was given again, while the new layer 5 went to the
  // end. Here "shut" is stored as -1 and direction "x" as 0, against the defaults 0 and 2.
  const Perforation& q = w.perforations[1];
  EXPECT_EQ(q.status, -1);
  EXPECT_DOUBLE_EQ(q.wellIndex, 50);
  EXPECT_DOUBLE_EQ(q.diameter, 0.2);
  EXPECT_DOUBLE_EQ(q.kh, 100);
  EXPECT_DOUBLE_EQ(q.skin, 1.5);
  EXPECT_EQ(q.direction, 0);
}

// Items 14 and 15 are the first segment and the increment. Segments count from 1 in the deck and
// from 0 in storage, so start 3 with increment 2 gives 2, 4, 6 over three layers.
TEST(WellKeywords, CompdatSegmentIncrementStaysInForceWithinTheKeyword) {
  WellInputData d = readWells(std::string(kWells) +
                              "COMPDAT\nP1 1 1 1 3 7* Z 3 2 /\nI1 1 1 1 2 7* Z 1 /\n/\n"
                              "COMPDAT\nI1 2 2 1 2 7* Z 1 /\n/\n");
  std::vector<int> segments;
  for (const Perforation& p : d.wellSpecs.at("P1").perforations) segments.push_back(p.segment);
  EXPECT_EQ(segments, (std::vector<int>{2, 4, 6}));
  const auto& i1 = d.wellSpecs.at("I1").perforations;
  // Two layers from each COMPDAT. The test must stop on any other size, since entry 3 is read
  // below.
  ASSERT_EQ(i1.size(), 4u);
  EXPECT_EQ(i1[1].segment, 2);  // the increment of the record before
  EXPECT_EQ(i1[3].segment, 0);  // a new keyword starts from 0
}

// Each record fails at a single item, so the message shows which check caught it. The lower bound
// for K2 is K1 and not 1: with K1 = 4 the allowed range is [4, 5], which rejects both 6 and the
// reversed range 4 to 2.
TEST(WellKeywordsDeath, CompdatErrors) {
  struct Case {
    const char* record;
    std::string message;
  } cases[] = {
      {"P1 1 1 1", "COMPDAT keyword: At least 5 parameters have to be specified"},
      {"P9 1 1 1 1", "COMPDAT keyword: Well P9 has not been specified in WELSPECS. Exit...\n"},
      {"P1 * 1 1 1", "No default value is available\nCOMPDAT keyword: I for well P1 is specified incorrectly. Exit...\n"},
      {"P1 1 j 1 1", "Conversion to Numerical type error\nCOMPDAT keyword: J for well P1 is specified incorrectly."},
      {"P1 1 1 -1 1", "Parameter is negative\nCOMPDAT keyword: K1 for well P1 is specified incorrectly."},
      {"P1 1 1 1 *", "No default value is available\nCOMPDAT keyword: K2 for well P1 is specified incorrectly."},
      {"P1 1 1 1 1 OPEN 1* -1", "Parameter is negative\nCOMPDAT keyword: WI for well P1 is specified incorrectly."},
      {"P1 1 1 1 1 OPEN 1* 1 d", "Conversion to Numerical type error\nCOMPDAT keyword: Diameter for well P1 is specified"},
      {"P1 1 1 1 1 OPEN 1* 1 1 -1", "Parameter is negative\nCOMPDAT keyword: Kh for well P1 is specified"},
      {"P1 1 1 1 1 OPEN 1* 1 1 1 -1", "Parameter is negative\nCOMPDAT keyword: Skin for well P1 is specified incorrectly."},
      {"P1 1 1 1 1 OPEN 1* 1 1 1 1 1* *", "You should not enter * but one of the following"},
      {"P1 1 1 1 1 AJAR", "You should not enter AJAR but one of the following"},
      {"P1 1 1 1 1 7* Z *", "No default value is available\nCOMPDAT keyword: Segment No. for well P1 is specified"},
      {"P1 1 1 1 1 7* Z 1 -2", "Parameter is negative\nCOMPDAT keyword: Segment increment for well P1 is specified"},
      // Cells outside the 10 x 10 x 5 grid.
      {"P1 11 1 1 1", "COMPDAT keyword: I for well P1 must be in [1, 10]; 11 is given. Exit...\n"},
      {"P1 0 1 1 1", "COMPDAT keyword: I for well P1 must be in [1, 10]; 0 is given. Exit...\n"},
      {"P1 1 11 1 1", "COMPDAT keyword: J for well P1 must be in [1, 10]; 11 is given. Exit...\n"},
      {"P1 1 1 0 1", "COMPDAT keyword: K1 for well P1 must be in [1, 5]; 0 is given. Exit...\n"},
      {"P1 1 1 4 6", "COMPDAT keyword: K2 for well P1 must be in [4, 5]; 6 is given. Exit...\n"},
      // An empty range left the well without perforations, in silence.
      {"P1 3 4 4 2", "COMPDAT keyword: K2 for well P1 must be in [4, 5]; 2 is given. Exit...\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    EXPECT_FATAL(readWells(std::string(kWells) + "COMPDAT\n" + c.record + " /\n/\n"), 1, literal(c.message));
  }
}

// After status and control mode come the oil, water, gas, liquid and reservoir rates and then the
// BHP. In P1's record 5* leaves everything after the oil rate at its default, while I1 gives each
// item its own number so that a swapped field would show.
TEST(WellControlKeywords, WconprodSetsProducerControls) {
  WellInputData d = readWells(std::string(kWells) + "WCONPROD\nP1 OPEN ORAT 150 5* /\nI1 SHUT GRAT 1 2 3 4 5 60 /\n/\n");
  const WellSpec& p1 = d.wellSpecs.at("P1");
  EXPECT_EQ(p1.controlType, 2);
  EXPECT_EQ(p1.status, 0);
  EXPECT_DOUBLE_EQ(p1.oilRate, 150);
  // One sum covers the four rates that 5* left at 0.
  EXPECT_DOUBLE_EQ(p1.waterRate + p1.gasRate + p1.liquidRate + p1.reservoirRate, 0.0);
  EXPECT_DOUBLE_EQ(p1.bhp, 100.0);
  EXPECT_EQ(p1.wellSign, -1);
  EXPECT_TRUE(p1.controlsGiven);
  const WellSpec& i1 = d.wellSpecs.at("I1");
  EXPECT_EQ(i1.status, -1);
  // A shut well gets control type -1 whatever mode its record names; here GRAT is ignored.
  EXPECT_EQ(i1.controlType, -1);
  EXPECT_DOUBLE_EQ(i1.waterRate, 2);
  EXPECT_DOUBLE_EQ(i1.gasRate, 3);
  EXPECT_DOUBLE_EQ(i1.liquidRate, 4);
  EXPECT_DOUBLE_EQ(i1.reservoirRate, 5);
  EXPECT_DOUBLE_EQ(i1.bhp, 60);
}

// Under RATE the control type follows from the injected phase, so GAS and STEAM-GAS share type 1,
// and OIL has the same type 2 that ORAT gives a producer.
TEST(WellControlKeywords, WconinjeSetsInjectorControls) {
  struct Case {
    const char* phase;
    int injectedPhase, controlType;
  } cases[] = {{"WATER", 0, 3}, {"GAS", 1, 1}, {"STEAM-GAS", 2, 1}, {"OIL", 3, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phase);
    WellInputData d = readWells(std::string(kWells) + "WCONINJE\nI1 " + c.phase + " OPEN RATE 500 * 1* /\n/\n");
    const WellSpec& w = d.wellSpecs.at("I1");
    EXPECT_EQ(w.injectedPhase, c.injectedPhase);
    EXPECT_EQ(w.controlType, c.controlType);
    // Injection is stored with a negative sign: 500 in the deck becomes -500. The well sign goes
    // the other way, 1 for an injector and -1 for a producer.
    EXPECT_DOUBLE_EQ(w.injectionRate, -500);
    // The default BHP of an injector, far above the 100 that a producer gets.
    EXPECT_DOUBLE_EQ(w.bhp, 6895.0);
    EXPECT_EQ(w.wellSign, 1);
    // Item 8 is optional, and leaving it out gives -1. A "*" in its place is an error, as
    // ControlErrors shows.
    EXPECT_DOUBLE_EQ(w.injectionTemperature, -1.0);
    EXPECT_TRUE(w.controlsGiven);
  }
  // A producer turned injector keeps its liquid and reservoir rates.
  WellInputData d = readWells(std::string(kWells) +
                              "WCONPROD\nP1 OPEN LRAT 1 2 3 4 5 6 /\n/\nWCONINJE\nP1 GAS SHUT BHP * 300 1* 350 /\n/\n");
  // The rates 4 and 5 come from the earlier WCONPROD, while its oil rate of 1 is cleared and its
  // BHP of 6 is replaced by the new 300.
  const WellSpec& p1 = d.wellSpecs.at("P1");
  EXPECT_DOUBLE_EQ(p1.liquidRate, 4);
  EXPECT_DOUBLE_EQ(p1.reservoirRate, 5);
  EXPECT_DOUBLE_EQ(p1.oilRate, 0);
  EXPECT_EQ(p1.status, -1);
  EXPECT_EQ(p1.controlType, -1);
  EXPECT_DOUBLE_EQ(p1.bhp, 300);
  EXPECT_DOUBLE_EQ(p1.injectionTemperature, 350);
  EXPECT_EQ(p1.wellSign, 1);
}

// WELLSTRE takes the well name and then one fraction per component, three here. The closing slash
// of WELL_RATES_AT needs a blank or a line break before it, because "RC/" is read as one word and
// refused.
TEST(WellControlKeywords, WellstreAndRateConditions) {
  WellInputData d = readWells(std::string(kWells) + "WELLSTRE\nI1 0.9 0.1 0 /\n/\nWELL_RATES_AT\nrc /\n");
  EXPECT_EQ(d.wellSpecs.at("I1").Z_inj, (std::vector<double>{0.9, 0.1, 0}));
  EXPECT_FALSE(d.wellRateUseSTC);
  EXPECT_TRUE(readWells("WELL_RATES_AT\nSTANDARD_CONDITIONS\n/\n").wellRateUseSTC);
}

// Star groups count with their full length: in "P1 OPEN ORAT 150 5* x" the stars fill items 5 to 9
// and x becomes item 10, one too many. The temperature cases hit two separate limits, below 200 K,
// where the message offers 47 + 273.15 = 320.15 K, and above 10000 K.
TEST(WellControlKeywordsDeath, ControlErrors) {
  struct Case {
    const char* deck;
    std::string message;
  } cases[] = {
      {"WCONPROD\nP1 OPEN ORAT 1 1 1 1 1 /\n/\n", "WCONPROD keyword: At least 9 parameters have to be specified"},
      // A value past the items read is refused, not dropped.
      {"WCONPROD\nP1 OPEN ORAT 150 5* x /\n/\n", "WCONPROD keyword: item 10 holds X, but a record of WCONPROD has 9 items"},
      {"WELLSTRE\nI1 0.9 0.1 0 9 /\n/\n", "WELLSTRE keyword: item 5 holds 9, but a record of WELLSTRE has 4 items"},
      {"WCONPROD\nP9 OPEN ORAT 9* /\n/\n", "WCONPROD keyword: Well P9 has not been specified in WELSPECS. Exit...\n"},
      {"WCONPROD\nP1 * ORAT 6* /\n/\n", "You should not enter * but one of the following"},
      {"WCONPROD\nP1 OPEN ORAT -1 5* /\n/\n",
       "Parameter is negative\nWCONPROD keyword: Oil target rate for well P1 is specified incorrectly. Exit...\n"},
      {"WCONPROD\nP1 OPEN ORAT 4* x * /\n/\n",
       "Conversion to Numerical type error\nWCONPROD keyword: Reservoir fluid volume rate target rate for well P1 is "
       "specified incorrectly."},
      {"WCONPROD\nP1 OPEN BHP 5* -1 /\n/\n", "Parameter is negative\nWCONPROD keyword: Target BHP for well P1 is"},
      {"WCONINJE\nI1 WATER OPEN RATE 1 1 /\n/\n", "WCONINJE keyword: At least 7 parameters"},
      {"WCONINJE\nX1 WATER OPEN RATE 1 1 1 /\n/\n", "WCONINJE keyword: Well X1 has not been specified in WELSPECS. Exit...\n"},
      {"WCONINJE\nI1 WATER OPEN RATE -5 1 1 /\n/\n", "Parameter is negative\nWCONINJE keyword: Target rate for well I1 is"},
      {"WCONINJE\nI1 WATER OPEN RATE 5 b 1 /\n/\n",
       "Conversion to Numerical type error\nWCONINJE keyword: Target BHP for well I1 is specified incorrectly."},
      {"WCONINJE\nI1 WATER OPEN RATE 5 1 1 * /\n/\n",
       "No default value is available\nWCONINJE keyword: Injection temperature for well I1 is specified incorrectly. Exit...\n"},
      {"WCONINJE\nI1 WATER SHUT RATE 5 1 * 47 /\n/\n",
       "WCONINJE keyword: temperatures are in kelvin and must be at least 200 K; value 1 is 47 K. Degrees Celsius "
       "meant? 47 C is 320.15 K. Exit...\n"},
      {"WCONINJE\nI1 WATER SHUT RATE 5 1 * 2e4 /\n/\n",
       "WCONINJE keyword: injection temperature (K) must be in [0, 10000]; value 1 is 20000. Exit...\n"},
      {"WELLSTRE\nI1 1 0 /\n/\n",
       "WELLSTRE keyword: At least 4 parameters have to be specified for this keyword. You have specified 3 parameters."},
      {"WELLSTRE\nW9 1 0 0 /\n/\n", "WELLSTRE keyword: Well W9 has not been specified in WELSPECS. Exit...\n"},
      {"WELLSTRE\nI1 1 -0.5 0 /\n/\n", "Parameter is negative\nWELLSTRE keyword: Z_inj I1 is specified incorrectly. Exit...\n"},
      {"WELL_RATES_AT\nRC/\n", "You should not enter RC/ but one of the following"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deck);
    // The two wells are declared first, so unless a case names another well the failure comes from
    // the record under test.
    EXPECT_FATAL(readWells(std::string(kWells) + c.deck), 1, literal(c.message));
  }
}
