// Thermal, limit, pseudo-well and multisegment well keywords on tiny decks.
#include <gtest/gtest.h>

#include <cmath>

#include "deck_test_util.h"
#include "deck_sections.h"

namespace {
// A 5 x 5 x 3 grid, producer P1 perforated in layers 1 to 3 of column (1, 1),
// injector I1 declared at 2000 without perforations.
const std::string kWellxWells =
    "DIMENS\n5 5 3 /\n"
    "WELSPECS\nP1 G 1 1 * /\nI1 G 5 5 2000 /\n/\n"
    "COMPDAT\nP1 1 1 1 3 /\n/\n";

// Returns a copy, since the section does not outlive this statement. A name that was not declared
// makes at() throw, which fails the test.
WellSpec wellAfter(const std::string& deck, const std::string& name = "P1") {
  return readDeck(kWellxWells + deck)->wells.wellSpecs.at(name);
}

// Two components and cell depths 1000 + cell number, as MODEL and DEPTH would give.
std::unique_ptr<InputSection> readWithDepths(const std::string& deck) {
  // The function sets what these decks leave out: two components, which fix the length of a
  // PSEUDOWELLS record, and one depth for each of the 5 * 5 * 3 = 75 cells, which WELSEGS falls
  // back on when a well has no reference depth.
  return readPrepared(kWellxWells + deck, [](InputSection& s) {
    s.fluid.nc = 2;
    for (int c = 0; c < 75; ++c) s.grid.depth.push_back(1000.0 + c);
  });
}

// Nodes are numbered from 0 here and from 1 in the deck; the deck's node 0 appears as -1.
std::vector<std::pair<int, int>> pairsOf(const WellSpec& w) {
  std::vector<std::pair<int, int>> out;
  for (const SegmentConnection& c : w.connections) out.emplace_back(c.node0, c.node1);
  return out;
}

struct FatalCase {
  const char* deck;
  const char* message;
};

// Goes through readWithDepths, so a case cannot fail merely because component count or depths are
// absent.
void expectAllFatal(const std::vector<FatalCase>& cases) {
  for (const FatalCase& c : cases) {
    SCOPED_TRACE(c.deck);
    EXPECT_FATAL(readWithDepths(c.deck), 1, literal(c.message));
  }
}
}  // namespace

// The items after the name are quality, temperature, pressure and enthalpy. A "*" stands for the
// reset value, not for what an earlier record set.
TEST(ThermalWellKeywords, StarsLeaveTheResetValues) {
  WellSpec w = wellAfter("WINJTEMP\nP1 * 200 * 1000 /\n/\n");
  EXPECT_DOUBLE_EQ(w.winjQuality, -1.0);
  EXPECT_DOUBLE_EQ(w.winjTemperature, 200.0);
  EXPECT_DOUBLE_EQ(w.winjPressure, -1.0);
  EXPECT_DOUBLE_EQ(w.winjEnthalpy, 1000.0);
  EXPECT_TRUE(w.thermalGiven);
  EXPECT_FALSE(w.heaterOn);

  // HEATER resets the injection state but keeps its own values on "*";
  // a later WINJTEMP keeps the heater on.
  w = wellAfter("WINJTEMP\nP1 0.8 200 10 1000 /\n/\nHEATER\nP1 300 5 /\nP1 * 7 /\n/\n");
  // The 200 from WINJTEMP is gone, and the stored temperature is now the heater set point of 300
  // with its sign reversed.
  EXPECT_DOUBLE_EQ(w.winjTemperature, -300.0);
  EXPECT_DOUBLE_EQ(w.winjQuality, -1.0);
  EXPECT_DOUBLE_EQ(w.winjEnthalpy, -1.0);
  EXPECT_DOUBLE_EQ(w.heaterSetPoint, 300.0);
  EXPECT_DOUBLE_EQ(w.heaterCoefficient, 7.0);
  EXPECT_TRUE(w.heaterOn && w.thermalGiven);
  // The opposite order: WINJTEMP leaves the heater alone. The quality of 0 is a given value and
  // must not be mistaken for the -1 of a "*".
  w = wellAfter("HEATER\nP1 300 0 /\n/\nWINJTEMP\nP1 0 * * * /\n/\n");
  EXPECT_TRUE(w.heaterOn);
  EXPECT_DOUBLE_EQ(w.winjQuality, 0.0);

  // An empty list changes nothing.
  w = wellAfter("WINJTEMP\n/\nHEATER\n/\n");
  EXPECT_DOUBLE_EQ(w.winjTemperature, -1.0);
  // An untouched well has enthalpy 0, while the reset made by HEATER gives -1, so this shows that
  // no reset took place.
  EXPECT_DOUBLE_EQ(w.winjEnthalpy, 0.0);
  EXPECT_FALSE(w.thermalGiven || w.heaterOn);
}

TEST(WellLimitKeywords, StarsKeepEarlierLimits) {
  WellInputData d = readDeck(kWellxWells + "WECON\nP1 10 * 0.9 * * /\n/\nWECON\nP1 * * * * 50 /\n/\n"
                                      "WECONINJ\nI1 50 /\n/\n")->wells;
  const WellSpec& p = d.wellSpecs.at("P1");
  EXPECT_DOUBLE_EQ(p.minOilRate, 10.0);
  // Limits not given sit at the far end of the number range, -1e308 for a minimum and 1e308 for a
  // maximum, so that ordinary rates stay within them.
  EXPECT_DOUBLE_EQ(p.minGasRate, -1e308);
  EXPECT_DOUBLE_EQ(p.maxWaterCut, 0.9);
  EXPECT_DOUBLE_EQ(p.maxWaterRate, 1e308);
  EXPECT_DOUBLE_EQ(p.maxLiquidRate, 50.0);
  EXPECT_TRUE(p.limitsGiven);
  // The single number of WECONINJ is kept in the same field as the gas limit of WECON.
  EXPECT_DOUBLE_EQ(d.wellSpecs.at("I1").minGasRate, 50.0);
  EXPECT_TRUE(d.wellSpecs.at("I1").limitsGiven);
}

// Item counts include the well name, so WINJTEMP needs five and WECON six, even where the values
// are stars. The suggested temperature is 147 + 273.15 = 420.15 K.
TEST(ThermalAndLimitKeywords, BadRecordsEndTheRun) {
  expectAllFatal({
      {"WINJTEMP\nP9 * 200 * 1000 /\n/\n", "WINJTEMP keyword: Well P9 has not been specified in WELSPECS. Exit...\n"},
      {"WINJTEMP\nP1 * 200 * /\n/\n", "WINJTEMP keyword: At least 5 parameters have to be specified for this keyword. "
                                      "You have specified 4 parameters. Exit...\n"},
      {"WINJTEMP\nP1 0.8 147 * 1 /\n/\n",
       "WINJTEMP keyword: temperatures are in kelvin and must be at least 200 K; value 1 is 147 K. Degrees Celsius "
       "meant? 147 C is 420.15 K. Exit...\n"},
      {"WINJTEMP\nP1 * x * 1 /\n/\n",
       "Conversion to Numerical type error\nWINJTEMP keyword: temperature for well P1 is specified incorrectly. Exit...\n"},
      {"HEATER\nP1 300 -5 /\n/\n",
       "Parameter is negative\nHEATER keyword: heat transfer coefficient for well P1 is specified incorrectly. Exit...\n"},
      {"HEATER\nX 300 /\n/\n", "HEATER keyword: At least 3 parameters"},
      {"WECON\nP1 1 2 3 4 /\n/\n", "WECON keyword: At least 6 parameters have to be specified for this keyword. "
                                   "You have specified 5 parameters. Exit...\n"},
      {"WECON\nQ 1 2 3 4 5 /\n/\n", "WECON keyword: Well Q has not been specified in WELSPECS. Exit...\n"},
      {"WECON\nP1 1 2 3 -4 5 /\n/\n",
       "Parameter is negative\nWECON keyword: Maximum water rate for well P1 is specified incorrectly. Exit...\n"},
      {"WECONINJ\nI1 5x /\n/\n",
       "Conversion to Numerical type error\nWECONINJ keyword: Minimum oil rate for well I1 is specified incorrectly. "
       "Exit...\n"},
  });
}

// PWELLS is one flat list in groups of six: I, J, K, diameter, length and transmissibility.
// PSEUDOWELLS has one record for each column, with a K range, pressure, temperature, phase and
// then nc fractions.
TEST(PseudoWellKeywords, CellsAreAppended) {
  auto s = readWithDepths(
      "PWELLS\n2.9 1 1 0.2 10 5   5 5 3 0.3 20 6   1 1 1 1 1 /\n"
      "PSEUDOWELLS\n5 5 1 3 200 350 WATER 0.5 0.5 /\n2 2 2 1 1 1 GAS 0 1 /\n/\n");
  const auto& pw = s->wells.pwellCells;
  ASSERT_EQ(pw.size(), 2u);  // the last incomplete group is dropped
  EXPECT_EQ(pw[0].cellIndex, 1);
  EXPECT_DOUBLE_EQ(pw[0].diameter, 0.2);
  EXPECT_DOUBLE_EQ(pw[0].length, 10.0);
  EXPECT_DOUBLE_EQ(pw[0].transmissibility, 5.0);
  // The last cell of the grid: 4 + 4 * 5 + 2 * 25 = 74.
  EXPECT_EQ(pw[1].cellIndex, 74);

  const auto& ps = s->wells.pseudoWellCells;
  ASSERT_EQ(ps.size(), 3u);  // K1 > K2 adds nothing
  for (int k = 0; k < 3; ++k) {
    // Column (5, 5) starts at 4 + 4 * 5 = 24, and each layer adds 5 * 5 = 25.
    EXPECT_EQ(ps[k].cellIndex, 24 + 25 * k);
    EXPECT_DOUBLE_EQ(ps[k].pressure, 200.0);
    EXPECT_DOUBLE_EQ(ps[k].temperature, 350.0);
    EXPECT_EQ(ps[k].composition, (std::vector<double>{0.5, 0.5}));
  }
}

// Nine parameters are seven fixed items plus two fractions. A K range is checked layer by layer,
// so 2 to 4 is reported at layer 4, the first one outside. In PWELLS 0.5 is cut to 0, which lies
// below the first cell.
TEST(PseudoWellKeywords, BadRecordsEndTheRun) {
  expectAllFatal({
      {"PSEUDOWELLS\n5 5 1 3 200 350 WATER 0.5 /\n/\n",
       "PSEUDOWELLS keyword: At least 9 parameters have to be specified for this keyword. You have specified 8 "
       "parameters. Exit...\n"},
      {"PSEUDOWELLS\n5 5 1 3 200 * WATER 0.5 0.5 /\n/\n",
       "No default value is available\nPSEUDOWELLS keyword: BHP is specified incorrectly. Exit...\n"},
      {"PSEUDOWELLS\n5 -5 1 3 200 1 WATER 0.5 0.5 /\n/\n",
       "Parameter is negative\nPSEUDOWELLS keyword: J is specified incorrectly. Exit...\n"},
      {"PSEUDOWELLS\n5 5 1 3 200 1 WATER 0.5 a /\n/\n",
       "PSEUDOWELLS keyword: Cell Composition is specified incorrectly. Exit...\n"},
      {"PSEUDOWELLS\n5 5 1 3 200 1 STEAM 0.5 0.5 /\n/\n", "You should not enter STEAM but one of the following"},
      {"PSEUDOWELLS\n5 5 2 4 200 1 OIL 0.5 0.5 /\n/\n",
       "PSEUDOWELLS keyword: Cell 5 5 4 is outside the grid 5 x 5 x 3. Exit...\n"},
      {"PWELLS\n6 1 1 0.2 10 5 /\n", "PWELLS keyword: Cell 6 1 1 is outside the grid 5 x 5 x 3. Exit...\n"},
      {"PWELLS\n0.5 1 1 0.2 10 5 /\n", "PWELLS keyword: Cell 0 1 1 is outside the grid"},
  });
}

// A WELSEGS entry has three parts: a header, a list of nodes and a list of connections, each list
// closed by its own slash. Here both lists are empty, so the defaults apply.
TEST(MultisegmentWellKeyword, HeaderOnlyGivesOneHorizontalNode) {
  // The summary line goes to standard output, so capture has to start before the deck is read and
  // be collected before the checks.
  testing::internal::CaptureStdout();
  auto s = readWithDepths("WELSEGS\nP1 /\n/\n/\nWELSPECS\nP2 G 2 2 1500 /\n/\nCOMPDAT\nP2 2 2 2 2 /\n/\n"
                          "WELSEGS\nP2 1* 1* 1* 1* HF DF NOACCU /\n/\n/\n");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("-- Well P1 has 1 nodes and 1 connections\n"), std::string::npos);
  for (const char* name : {"P1", "P2"}) {
    const WellSpec& w = s->wells.wellSpecs.at(name);
    ASSERT_EQ(w.nodes.size(), 1u);
    EXPECT_TRUE(w.multisegment);
    EXPECT_DOUBLE_EQ(w.nodes[0].length, 0.001);
    EXPECT_DOUBLE_EQ(w.nodes[0].diameter, 0.004);
    EXPECT_DOUBLE_EQ(w.nodes[0].outerTemperature, 273.15);
    // The angle is measured from the vertical, so a quarter turn means a horizontal node.
    EXPECT_DOUBLE_EQ(w.nodes[0].inclination, M_PI / 2);
    EXPECT_EQ(pairsOf(w), (std::vector<std::pair<int, int>>{{-1, 0}}));
  }
  // P1 has no reference depth: its first perforated cell's depth.
  EXPECT_DOUBLE_EQ(s->wells.wellSpecs.at("P1").nodes[0].depth, 1000.0);
  const WellSpec& p2 = s->wells.wellSpecs.at("P2");
  // P2 was declared with a reference depth of 1500, which takes precedence over the depth of its
  // perforated cell.
  EXPECT_DOUBLE_EQ(p2.nodes[0].depth, 1500.0);
  EXPECT_EQ(p2.pressureDropTerms, 0);
  EXPECT_EQ(p2.frictionTerm, 1);
  EXPECT_EQ(p2.segmentFlowModel, 1);
  EXPECT_EQ(p2.segmentAccumulation, 0);
}

// A node record gives first and last node, length, depth, depth change per node, diameter and
// roughness, with four optional items after them. The second record covers nodes 2 to 5, with
// depths 1000, 1010, 1020 and 1030.
TEST(MultisegmentWellKeyword, NodeRecordsDescribeRanges) {
  WellSpec w = wellAfter(
      "WELSEGS\nP1 /\n"
      "1 1 5 992.5 0 0.1 0.001 ANNULUS 0.2 300 4 /\n"
      "2 5 10 1000 10 * * /\n"
      "/\n/\n");
  ASSERT_EQ(w.nodes.size(), 5u);
  EXPECT_EQ(w.nodes[0].location, 1);
  EXPECT_DOUBLE_EQ(w.nodes[0].outerDiameter, 0.2);
  EXPECT_DOUBLE_EQ(w.nodes[0].outerTemperature, 300.0);
  EXPECT_DOUBLE_EQ(w.nodes[0].heatTransferCoefficient, 4.0);
  // The inclination is the arc cosine of depth change over length: 0 / 5 gives a quarter turn
  // here, and 10 / 10 gives 0 for the nodes below.
  EXPECT_DOUBLE_EQ(w.nodes[0].inclination, M_PI / 2);
  for (int i = 1; i < 5; ++i) {
    EXPECT_DOUBLE_EQ(w.nodes[i].depth, 1000.0 + 10 * (i - 1));
    EXPECT_DOUBLE_EQ(w.nodes[i].diameter, 0.1);  // "*" repeats the previous record
    EXPECT_DOUBLE_EQ(w.nodes[i].roughness, 0.001);
    EXPECT_EQ(w.nodes[i].location, 0);  // items 8 to 11 start over
    EXPECT_DOUBLE_EQ(w.nodes[i].outerTemperature, 273.15);
    EXPECT_DOUBLE_EQ(w.nodes[i].inclination, 0.0);
  }
  // With no connection records the nodes form one chain in order, starting from -1.
  EXPECT_EQ(pairsOf(w), (std::vector<std::pair<int, int>>{{-1, 0}, {0, 1}, {1, 2}, {2, 3}, {3, 4}}));

  // A zero length caps the ratio at 1: vertical.
  w = wellAfter("WELSEGS\nP1 /\n1 1 0 1000 5 0.1 0 /\n/\n/\n");
  EXPECT_DOUBLE_EQ(w.nodes[0].inclination, 0.0);
}

// A record holds start, end and an optional step. Without a step it gives a single pair; with one
// it walks from start towards end, so "0 5 2" joins 0-2 and 2-4 and stops because 6 lies past 5. A
// step of -1 on a rising range gives nothing. Given records replace the default chain, so no pair
// is added for node 1.
TEST(MultisegmentWellKeyword, ConnectionRecordsGiveChains) {
  struct Case {
    const char* records;
    std::vector<std::pair<int, int>> expected;
  };
  const Case cases[] = {
      {"1 5 /", {{0, 4}}},
      {"1 5 1 /", {{0, 1}, {1, 2}, {2, 3}, {3, 4}}},
      {"1 5 -1 /", {}},
      {"5 1 /\n0 1 /", {{4, 0}, {-1, 0}}},
      {"0 5 2 /\n* 2 /", {{-1, 1}, {1, 3}, {-1, 1}}},  // "*" repeats the previous start
      {"3 3 1 /", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.records);
    WellSpec w = wellAfter(std::string("WELSEGS\nP1 /\n1 5 1 1000 0 0.1 0 /\n/\n") + c.records + "\n/\n");
    EXPECT_EQ(pairsOf(w), c.expected);
  }
}

TEST(MultisegmentWellKeyword, BadInputEndsTheRun) {
  // Three valid nodes together with the slash that ends the node list, so what a case appends is
  // read as connections.
  const std::string nodes = "1 3 1 1000 1 0.1 0 /\n/\n";
  const std::string p1 = "WELSEGS\nP1 /\n";
  // Follows the more specific message in the node cases; the connection cases end with the text
  // below instead.
  const std::string segments = "Problems in WELLSEGS keyword for well P1: Segments not properly defined\n";
  const std::string connections = "Problems in WELLSEGS keyword for well P1: Connections not properly defined\n";
  // Each row is a deck and its message. The node count comes from the last node record: after 1 to
  // 4 and then 1 to 1 it is 1, so the first record is out of range. Perforation segments are
  // checked against that count too, so segment 4 fails with three nodes. "2 2" without a step is
  // an error, although "3 3 1" above simply gives no pair.
  const std::string cases[][2] = {
      {"WELSEGS\nI1 /\n/\n/\n", "WELSEGS: Keyword should be specified after COMPDAT keyword for well I1 . Exit...\n"},
      {"WELSEGS\nQ /\n/\n/\n", "WELSEGS keyword: Well Q has not been specified in WELSPECS. Exit...\n"},
      {"WELSEGS\n/\n/\n/\n", "WELSEGS keyword: At least 1 parameters"},
      {"WELSEGS\nP1 1* 1* 1* 1* HF XX /\n/\n/\n", "You should not enter XX but one of the following"},
      {"COMPDAT\nP1 1 1 3 3 7* Z 4 /\n/\n" + p1 + nodes + "/\n",
       "WELSEGS: Segment number for perforation 1 1 3 is greater than total number of segments. Exit...\n"},
      {"COMPDAT\nP1 1 1 2 2 7* Z 0 /\n/\n" + p1 + nodes + "/\n",
       "WELSEGS: Segment number for perforation 1 1 2 is not specified. Exit...\n"},
      {p1 + "1 * 1 1000 1 0.1 0 /\n/\n/\n", "No default value is available\n" + segments},
      {p1 + "* 1 1 1000 1 0.1 0 /\n/\n/\n", "No default value is available\n" + segments},
      {p1 + "1 1 1 1000 1 0.1 /\n/\n/\n", "WELSEGS keyword: At least 7 parameters"},
      {p1 + "1 1 1 1000 -1 0.1 0 /\n/\n/\n", "Parameter is negative\n" + segments},
      {p1 + "1 4 1 1000 1 0.1 0 /\n1 1 1 1000 1 0.1 0 /\n/\n/\n",
       "WELSEGS keyword: Nodes 1 to 4 do not lie within 1 to 1\n" + segments},
      {p1 + "0 1 1 1000 1 0.1 0 /\n/\n/\n", "WELSEGS keyword: Nodes 0 to 1 do not lie within 1 to 1\n" + segments},
      {p1 + nodes + "2 2 /\n/\n", "WELSEGS keyword: Connection 2 to 2 joins a node to itself\n" + connections},
      {p1 + nodes + "1 4 /\n/\n", "WELSEGS keyword: Connection 1 to 4 names a node beyond 3\n" + connections},
      {p1 + nodes + "* 2 /\n/\n", "No default value is available\n" + connections},
      {p1 + nodes + "1 2 x /\n/\n", "Conversion to Numerical type error\n" + connections},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0]);
    EXPECT_FATAL(readWithDepths(c[0]), 1, literal(c[1]));
  }
  // The option message of a wrong location word comes first.
  EXPECT_FATAL(readWithDepths(p1 + "1 1 1 1000 1 0.1 0 PIPE /\n/\n/\n"), 1,
               literal("You should not enter PIPE but one of the following") + "(.|\n)*" + literal(segments));
  // Without DEPTH values the default node has no depth to take.
  EXPECT_FATAL(readDeck(kWellxWells + "WELSEGS\nP1 /\n/\n/\n"), 1,
               literal("WELSEGS keyword: Depth of the first perforated cell of well P1 is not specified. Exit...\n"));
}
