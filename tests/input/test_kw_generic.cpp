/*
 * Reads small decks and checks that values reach the right array, switch or short list of a
 * section. Per-cell and per-component arrays share one rule: a single value is spread over all
 * entries, otherwise the count must match exactly. The cell count must therefore be in place
 * before the deck is read, through readDeckOnGrid or the setup given to readDeckWith. One switch
 * lives in global data outside the section, so the test that turns it on also turns it off.
 */
#include <gtest/gtest.h>

#include "deck_test_util.h"
#include "input/GlobalData.h"
#include "deck_sections.h"

namespace {
using CellArray = std::vector<double>& (*)(InputSection&);
struct CellCase {
  const char* keyword;
  // A plain function pointer suffices because the lambdas capture nothing. They spell out the
  // reference return type, since a deduced one would be a copy and would not convert to this type.
  CellArray array;
};
}  // namespace

// Every per-cell keyword lands in its own array, expanded from one value.
TEST(KwGeneric, CellArraysExpandOneValueToEveryCell) {
  const CellCase cases[] = {
      {"DEPTH", [](InputSection& s) -> std::vector<double>& { return s.grid.depth; }},
      {"PORO", [](InputSection& s) -> std::vector<double>& { return s.grid.porosity; }},
      {"PRESSURE", [](InputSection& s) -> std::vector<double>& { return s.grid.pressure; }},
      {"PBUB", [](InputSection& s) -> std::vector<double>& { return s.grid.pbub; }},
      {"RS", [](InputSection& s) -> std::vector<double>& { return s.grid.rs; }},
      {"SWAT", [](InputSection& s) -> std::vector<double>& { return s.grid.swat; }},
      {"SGAS", [](InputSection& s) -> std::vector<double>& { return s.grid.sgas; }},
      {"THCROCK", [](InputSection& s) -> std::vector<double>& { return s.grid.thcRock; }},
      {"THCOIL", [](InputSection& s) -> std::vector<double>& { return s.grid.thcOil; }},
      {"THCGAS", [](InputSection& s) -> std::vector<double>& { return s.grid.thcGas; }},
      {"DX", [](InputSection& s) -> std::vector<double>& { return s.geometry.DX; }},
      {"DY", [](InputSection& s) -> std::vector<double>& { return s.geometry.DY; }},
      {"DZ", [](InputSection& s) -> std::vector<double>& { return s.geometry.DZ; }},
  };
  for (const CellCase& c : cases) {
    // A fresh deck per keyword keeps one array's values from hiding a mistake in another.
    auto sections = readDeckOnGrid(100, std::string(c.keyword) + "\n0.25 /\n");
    EXPECT_EQ(c.array(*sections[0]), std::vector<double>(100, 0.25)) << c.keyword;
  }
}

// Given again with one value, an array is that value in every cell.
TEST(KwGeneric, RepeatedArrayOfOneValueFillsEveryCellAndPressureDropsEquilibrium) {
  // Equilibrium starts as true so that the change made by PRESSURE is visible. The count form
  // 2*100 2*200 expands to 100, 100, 200, 200.
  auto sections = readDeckWith([](InputSection& s) { s.grid.nb = 4, s.grid.equilibrium = true; },
                               "PORO\n0.1 0.2 0.3 0.4 /\nPORO\n0.9 /\nPRESSURE\n2*100 2*200 /\n");
  const GridInputData& g = sections[0]->grid;
  EXPECT_EQ(g.porosity, (std::vector<double>{0.9, 0.9, 0.9, 0.9}));
  EXPECT_EQ(g.pressure, (std::vector<double>{100, 100, 200, 200}));
  EXPECT_FALSE(g.equilibrium);
}

TEST(KwGeneric, CellArrayCountAndSignErrors) {
  // 99 values are one short of the grid's 100 and are not filled up.
  std::string poro = "PORO\n99*0.2 /\n";
  EXPECT_FATAL(readDeckOnGrid(100, poro), 1,
               literal("Number of elements for the current keyword must be either 1 or 100. Exit..."));
  EXPECT_FATAL(readDeckOnGrid(2, "DEPTH\n-1 /\n"), 1,
               literal("Input data for the current keyword must be greater than zero. Exit...\n"));
}

TEST(KwGeneric, CompositionCountsComponentsAndIons) {
  // The composition needs cells times components: 10 * 3 = 30. An ion counts as one more
  // component, so the next deck yields 10 * (3 + 1) = 40 entries.
  auto sections = readDeckOnGrid(10, "ZMF\n30*0.3 /\n");
  EXPECT_EQ(sections[0]->grid.composition.size(), 30u);
  auto withIons = readDeckWith([](InputSection& s) { s.grid.nb = 10, s.reactions.ionCount = 1; }, "ZMF\n0.25 /\n");
  EXPECT_EQ(withIons[0]->grid.composition, std::vector<double>(40, 0.25));
  EXPECT_FATAL(readDeckOnGrid(10, "ZMF\n29*0.3 /\n"), 1, literal("must be either 1 or 30. Exit..."));
}

TEST(KwGeneric, ConductivitiesStartTheEffectiveArrayOnce) {
  auto sections = readDeckOnGrid(5, "THCGAS\n2 /\nTHCOIL\n5*3 /\n");
  const GridInputData& g = sections[0]->grid;
  // Two conductivity keywords were read, yet the array must have 5 zeros, not 10: the second must
  // not extend it again.
  EXPECT_EQ(g.effectiveConductivity, std::vector<double>(5, 0.0));
  EXPECT_EQ(g.thcOil, std::vector<double>(5, 3.0));
}

TEST(KwGeneric, ComponentArraysTakeAnySignAndSetTheCount) {
  // The negative acentric factor is accepted here, whereas DEPTH refuses a negative value.
  auto sections = testsupport::readDeckText("ACF\n-0.05 300 400 /\nMW\n16 /\nSSHIFT\n0.1 /\nCPL4\n1 2 3 /\nCOMPID\n7 /\n");
  const CubicEos& eos = sections[0]->fluid.eos;
  EXPECT_EQ(eos.acentric, (std::vector<double>{-0.05, 300, 400}));
  EXPECT_EQ(eos.mw, std::vector<double>(3, 16.0));
  EXPECT_EQ(eos.shiftFactor, std::vector<double>(3, 0.1));
  EXPECT_EQ(eos.cpl4, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(eos.compId, std::vector<int>(3, 7));
  EXPECT_EQ(eos.nc, 3);
  EXPECT_FATAL(testsupport::readDeckText("PCRIT\n1 2 /\n"), 1, literal("must be either 1 or 3. Exit..."));
}

TEST(KwGeneric, SwitchesAndSmallLists) {
  auto sections = testsupport::readDeckText(
      "STONEII\nALPHALBC\nGASVISCCMG\nDEBUG_JACOBIAN\nWITHGEOMECHANICS /\n"
      "CONNSBASE\n1 /\nGRIDNUM\n1 2 3 /\nDIFFUSE\n0.1 0.2 /\nSTREAMLINES\n4 9 /\n"
      "SWOF\n0.2 0 1 0\n1 1 0 0 /\n");
  const InputSection& s = *sections[0];
  EXPECT_FALSE(s.fluid.defaultOilKrRule);
  EXPECT_DOUBLE_EQ(s.fluid.eos.lbcAlpha, 1.0);
  EXPECT_EQ(s.fluid.eos.nc, 3);
  EXPECT_TRUE(s.fluid.gasViscosityCmg);
  EXPECT_EQ(s.control.debugJacobian, 0);
  EXPECT_TRUE(getGlobalData().coupledGeomechanics);
  // The global outlives this test's sections, so it is reset by hand; otherwise later tests in the
  // same process would start with it on.
  getGlobalData().coupledGeomechanics = false;
  EXPECT_EQ(s.grid.connsBase, 1);
  EXPECT_EQ(s.grid.gridnum, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(s.control.diffusion);
  EXPECT_EQ(s.fluid.diffusionCoefficients, (std::vector<double>{0.1, 0.2}));
  // Of the two values given, 4 and 9, the first is the one stored.
  EXPECT_EQ(s.control.streamlines, 4);
  EXPECT_EQ(s.fluid.waterOilTable.rowCount, 2);
  EXPECT_EQ(s.fluid.waterOilTable.saturation, (std::vector<double>{0.2, 1}));
}

TEST(KwGeneric, EmptyStreamlinesKeepsTheSetting) {
  // An empty record is no error here, unlike for BYPASS; the setting stays at 0.
  auto sections = testsupport::readDeckText("STREAMLINES\n/\n");
  EXPECT_EQ(sections[0]->control.streamlines, 0);
  EXPECT_FATAL(testsupport::readDeckText("STREAMLINES\n-2 /\n"), 1, literal("must be greater than zero"));
}

TEST(KwGeneric, BadConnsBaseIsRefused) {
  // A word in place of the number must stop the run and not be read as index base 0.
  EXPECT_FATAL(testsupport::readDeckText("CONNSBASE\nabc /\n"), 1,
               literal("CONNSBASE keyword: the index base is not an integer. Exit...\n"));
}

