// Component, equation-of-state, PVT and saturation keywords on tiny decks.
#include <gtest/gtest.h>

#include <functional>

#include "deck_test_util.h"
#include "input/InputSection.h"
#include "model/PhaseIndexes.h"
#include "support/test_support.h"

namespace {
// Reads the deck into one section prepared by setup (counts, critical data,
// grid size), since the keywords that would set them are read elsewhere.
std::unique_ptr<InputSection> readSection(const std::string& deck, const testsupport::SectionPrep& setup) {
  // Element access gives an lvalue and a unique_ptr cannot be copied, so the move hands ownership
  // of the deck's last section to the caller.
  return std::move(testsupport::readDeckText(deck, setup).back());
}

// Returns the fluid data by value: the section is a temporary that dies at the end of the
// statement, so a reference into it would dangle. Tests that pass no setup rely on the starting
// component count, which the expectations below show to be three.
FluidInputData readFluid(const std::string& deck, const std::function<void(InputSection&)>& setup = {}) {
  return readSection(deck, setup)->fluid;
}

// Two components shorten the decks: a viscosity row becomes a temperature plus 2 values, and
// MOLDENCMG takes 2 * 2 = 4 entries.
void nc2(InputSection& s) { s.fluid.nc = 2; }

// ZCRIT divides by the pressure and multiplies by the temperature of the same component, so both
// lists need three entries in matching order.
void critical3(InputSection& s) {
  s.fluid.eos.pc = {40.0, 50.0, 20.0};
  s.fluid.eos.tc = {190.0, 300.0, 600.0};
}

// Keeps a test's MODEL phase order out of the other tests.
struct GasPhase {
  // The initializer list runs before the body, so the old index is saved before the global is
  // overwritten. Swapping the two would make the destructor restore the test's own value.
  explicit GasPhase(int index) : saved(gasPhaseIndex) { gasPhaseIndex = index; }
  // Runs at scope exit, also when a failed assertion returns early, so the changed global does not
  // outlive the object.
  ~GasPhase() { gasPhaseIndex = saved; }
  int saved;
};
}  // namespace

TEST(ComponentKeywords, CompsNamesAreUpperCasedAndOneNameIsRepeated) {
  FluidInputData f = readFluid("COMPS\nc1 Co2 H2O /\n");
  EXPECT_EQ(f.componentNames, (std::vector<std::string>{"C1", "CO2", "H2O"}));
  // The equation-of-state record holds its own component count, apart from the fluid.nc that a
  // setup changes, so it is checked separately.
  EXPECT_EQ(f.eos.nc, 3);
  // One name stands for all three components. Two names, as in the fatal case below, are neither
  // one nor a full set and are refused rather than padded.
  EXPECT_EQ(readFluid("COMPS\nX /\n").componentNames, (std::vector<std::string>{"X", "X", "X"}));
  // More names than components only warns; the record keeps nc of them.
  EXPECT_EQ(readFluid("COMPS\nA B C /\n", nc2).componentNames, (std::vector<std::string>{"A", "B"}));
  EXPECT_FATAL(readFluid("COMPS\nA B /\n"), 1, "must be either 1 or 3");
}

// Items are positional: type, tolerance, SSI tolerance, iteration limit, smallest tangent-plane
// distance. An item that is left out or given as * keeps its default of 1e-6, 1e-4, 100 or 1e-5.
// With "SRK * 1e-5" the first tolerance stays 1e-6 and the SSI tolerance becomes 1e-5. The type
// word may be in lower case, and a sixth item has no effect.
TEST(ComponentKeywords, EosWordsAndSettings) {
  struct Case {
    const char* data;
    int type;
    double eosTol, ssiTol;
    int iterations;
    double minTpd;
  } cases[] = {
      {"pr", 2, 1e-6, 1e-4, 100, 1e-5},
      {"RK", 0, 1e-6, 1e-4, 100, 1e-5},
      {"PRE 1e-8", 4, 1e-8, 1e-4, 100, 1e-5},
      {"SRK * 1e-5", 1, 1e-6, 1e-5, 100, 1e-5},
      {"SRK+ 1e-7 1e-3 50 1e-6 ignored", 10, 1e-7, 1e-3, 50, 1e-6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    FluidInputData f = readFluid(std::string("EOS\n") + c.data + " /\n");
    EXPECT_EQ(f.eos.eosType, c.type);
    EXPECT_EQ(f.eos.nc, 3);
    EXPECT_DOUBLE_EQ(f.eosTolerance, c.eosTol);
    EXPECT_DOUBLE_EQ(f.ssiTolerance, c.ssiTol);
    EXPECT_EQ(f.eosMaxIterations, c.iterations);
    EXPECT_DOUBLE_EQ(f.minTpd, c.minTpd);
  }
}

// Bad items fail in two ways. A value that cannot be parsed or is negative gives a line with the
// cause and then a line naming the setting. A value that parses but lies outside its range gives
// one line with the limits and the item number, where the type word counts as item 1, so the
// tolerance is item 2.
TEST(ComponentKeywordsDeath, EosErrors) {
  struct Case {
    const char* data;
    std::string message;
  } cases[] = {
      {"", "EOS keyword: At least 1 parameters have to be specified for this keyword. You have specified 0 parameters. Exit...\n"},
      {"PR2", "EOS type is specified incorrectly. Please use RK, SRK or PR.\n"},
      {"PRR", "EOS type is specified incorrectly. Please use RK, SRK or PR.\n"},
      // no coefficients exist for this type: refused rather than flashed with zeros
      {"GHCRK", "EOS type is specified incorrectly. Please use RK, SRK or PR.\n"},
      {"SRK -1", "Parameter is negative\nEOS tolerance is specified incorrectly. Exit...\n"},
      {"SRK * x", "Conversion to Numerical type error\nEOS SSI tolerance is specified incorrectly. Exit...\n"},
      {"SRK * * 2.5", "Conversion to Numerical type error\nEOS maximum iterations number is specified incorrectly. Exit...\n"},
      {"SRK * * * -1e-5", "Parameter is negative\nMin TPD for stability test is specified incorrectly. Exit...\n"},
      // Settings no flash can meet.
      {"PR 1e-16", "EOS keyword: tolerance must be in [1e-14, 0.1]; item 2 is 1e-16. Exit...\n"},
      {"PR * 0", "EOS keyword: SSI tolerance must be in [1e-12, 1]; item 3 is 0. Exit...\n"},
      {"PR * * 3", "EOS keyword: maximum iteration count must be in [10, 100000]; item 4 is 3. Exit...\n"},
      {"PR * * * 0.5", "EOS keyword: smallest tangent-plane distance must be in [0, 0.01]; item 5 is 0.5. Exit...\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    EXPECT_FATAL(readFluid(std::string("EOS\n") + c.data + " /\n"), 1, literal(c.message));
  }
}

TEST(ComponentKeywords, ZcritGivesCriticalVolumes) {
  FluidInputData f = readFluid("ZCRIT\n0.29 0.27 0.25 /\n", critical3);
  // ASSERT stops the test here on a wrong size, since the next lines index into the vector.
  ASSERT_EQ(f.eos.vc.size(), 3u);
  // The expected volume is Z * R * Tc / Pc. For the first component, 0.29 * 0.08314299886 * 190 /
  // 40 is about 0.1145; for the third, 0.25 * 0.08314299886 * 600 / 20 is about 0.6236.
  EXPECT_DOUBLE_EQ(f.eos.vc[0], 0.29 * 0.08314299886 * 190.0 / 40.0);
  EXPECT_DOUBLE_EQ(f.eos.vc[2], 0.25 * 0.08314299886 * 600.0 / 20.0);
  EXPECT_EQ(f.eos.nc, 3);
}

TEST(ComponentKeywordsDeath, ZcritNeedsCriticalDataAndOneValuePerComponent) {
  // Critical data that is absent and critical data that is too short give the same message. The
  // first deck has no pressures; the second has two entries in each list for three components,
  // which would leave the third volume without input.
  const std::string missing = literal("PCRIT and TCRIT keywords need to specified before ZCRIT. \n");
  EXPECT_FATAL(readFluid("ZCRIT\n0.29 0.27 0.25 /\n", [](InputSection& s) { s.fluid.eos.tc = {1, 2, 3}; }), 1,
               missing);
  EXPECT_FATAL(readFluid("ZCRIT\n0.29 0.27 0.25 /\n",
                         [](InputSection& s) { s.fluid.eos.tc = s.fluid.eos.pc = {1, 2}; }),
               1, missing);
  // With complete critical data the check on the number of Z values is reached: two values for
  // three components are too few, and a single value is not spread here as it is for COMPS.
  EXPECT_FATAL(readFluid("ZCRIT\n0.29 0.27 /\n", critical3), 1, "ZCRIT keyword: At least 3 parameters");
}

TEST(ComponentKeywords, BicFillsTheSymmetricMatrix) {
  FluidInputData f = readFluid("BIC\n0.1 0.2 0.3 /\n");
  // Three components have 3 * 2 / 2 = 3 distinct pairs, read in the order 1-2, 1-3, 2-3. Each
  // value is stored twice in the row-by-row 3 x 3 matrix: 0.1 at positions 1 and 3, 0.2 at 2 and
  // 6, 0.3 at 5 and 7. The diagonal stays 0.
  EXPECT_EQ(f.eos.bic, (std::vector<double>{0, 0.1, 0.2, 0.1, 0, 0.3, 0.2, 0.3, 0}));
  EXPECT_FATAL(readFluid("BIC\n0.1 0.2 0.3 0.4 /\n"), 1,
               literal("BIC is specified incorrectly. You need to identify 3entries.\n"));
}

TEST(ComponentKeywords, PropertiesdveStoresThreeCodesPerPhase) {
  FluidInputData f = readFluid("PROPERTIESDVE\n0 1 2  2 1 0  1 1 1 /\n");
  // Nine codes are cut into three groups of three in reading order. A code must be 0, 1 or 2, so
  // the 3 in the next deck is fatal although the count of nine is right.
  EXPECT_EQ(f.propertySelection, (std::vector<std::vector<int>>{{0, 1, 2}, {2, 1, 0}, {1, 1, 1}}));
  EXPECT_FATAL(readFluid("PROPERTIESDVE\n0 1 2 0 3 1 0 0 0 /\n"), 1,
               literal("PROPERTIESDVE keyword: parameters have to be between 0 and 2. Exit...\n"));
  // Two codes do not fill even one phase, so the message asks for 3, not for the 9 that three
  // phases need.
  EXPECT_FATAL(readFluid("PROPERTIESDVE\n0 1 /\n"), 1, "PROPERTIESDVE keyword: At least 3 parameters");
  // Three phases need nine codes; six must not be read past.
  EXPECT_FATAL(readFluid("PROPERTIESDVE\n0 1 2 0 1 2 /\n"), 1,
               "PROPERTIESDVE keyword: At least 9 parameters have to be specified for this keyword. You have specified 6");
}

TEST(ComponentKeywords, ViscosityTablesAndMolarDensities) {
  // With two components a row has 3 columns, so the six OILVISC values make two rows: 300 with {1,
  // 2} and 350 with {3, 4}. Temperatures and viscosities are kept in separate containers that
  // share the row index.
  FluidInputData f = readFluid("OILVISC\n300 1 2  350 3 4 /\nGASVISC\n300 0.1 0.2 /\nMOLDENCMG\n1 2 3 4 /\n", nc2);
  EXPECT_EQ(f.oilViscTemperatures, (std::vector<double>{300, 350}));
  EXPECT_EQ(f.oilViscTable, (std::vector<std::vector<double>>{{1, 2}, {3, 4}}));
  EXPECT_EQ(f.gasViscTable, (std::vector<std::vector<double>>{{0.1, 0.2}}));
  // WATERVISC is not in this deck, so its table must stay empty and not pick up rows from the oil
  // or gas keyword.
  EXPECT_TRUE(f.waterViscTemperatures.empty());
  // A value lost shifts every later one: refused, as are temperatures that
  // do not rise or read like Celsius, in all three tables alike.
  const struct {
    const char* data;
    const char* message;
  } refused[] = {
      {"OILVISC\n300 1 2  350 3 4  400 /\n", "OILVISC keyword: 7 values do not make whole rows of 3 columns. Exit..."},
      {"WATERVISC\n1 2 /\n", "WATERVISC keyword: At least 3 parameters have to be specified for this keyword."},
      {"GASVISC\n350 1 2  350 3 4 /\n",
       "GASVISC keyword: the temperature must rise from row to row; row 2 (350) is not above row 1 (350). Exit..."},
      {"WATERVISC\n40 1 2 /\n", "WATERVISC keyword: temperatures are in kelvin and must be at least 200 K; value 1 is 40 K"},
      {"OILVISC\n300 1 0 /\n", "OILVISC keyword: viscosity (cP) must be in [1e-06, 1e+06]; row 1 is 0. Exit..."},
  };
  for (const auto& c : refused) EXPECT_FATAL(readFluid(c.data, nc2), 1, literal(c.message));
  // The first nc entries of MOLDENCMG go to one list and the next nc to the other, so three values
  // cannot be split and are refused below.
  EXPECT_EQ(f.molarDensityFirst, (std::vector<double>{1, 2}));
  EXPECT_EQ(f.molarDensitySecond, (std::vector<double>{3, 4}));
  EXPECT_FATAL(readFluid("MOLDENCMG\n1 2 3 /\n", nc2), 1,
               literal("MOLDENCMG is specified incorrectly. You need to identify 4 entries.\n"));
}

// Lists prefilled with the current values: a short list changes only the leading ones.
TEST(ComponentKeywords, DensityEntpvtScondChangeOnlyGivenValues) {
  // DENSITY stops after two values, so the gas density keeps its starting 999.014 and the linear
  // terms stay 0. SCOND gives a pressure and leaves the temperature at 288. ENTPVT puts its first
  // value in all three phases, then fills the heat constants in the order oil, gas, water, so the
  // water constant stays 0.
  FluidInputData d = readFluid("DENSITY\n700 1000 /\nSCOND\n1.01325 /\nENTPVT\n300 1 2 /\n");
  EXPECT_DOUBLE_EQ(d.oilPvt.surfaceDensity, 700);
  EXPECT_DOUBLE_EQ(d.waterPvt.surfaceDensity, 1000);
  EXPECT_DOUBLE_EQ(d.gasPvt.surfaceDensity, 999.014);
  EXPECT_DOUBLE_EQ(d.oilPvt.linearDensity, 0.0);
  EXPECT_DOUBLE_EQ(d.pres_sc, 1.01325);
  EXPECT_DOUBLE_EQ(d.temp_sc, 288.0);
  EXPECT_DOUBLE_EQ(d.grav, 9.80665e-5);
  for (const PVTPhase* p : {&d.oilPvt, &d.gasPvt, &d.waterPvt}) EXPECT_DOUBLE_EQ(p->temperatureReference, 300);
  EXPECT_DOUBLE_EQ(d.oilPvt.heatConstant, 1);
  EXPECT_DOUBLE_EQ(d.gasPvt.heatConstant, 2);
  EXPECT_DOUBLE_EQ(d.waterPvt.heatConstant, 0);

  // The two halves of DENSITY differ in order: surface densities come as oil, water, gas, but
  // linear densities as oil, gas, water. Distinct numbers expose a swap: the gas gets 3 and 5, the
  // water's linear term is 6.
  FluidInputData all = readFluid("DENSITY\n1 2 3 4 5 6 /\n");
  EXPECT_DOUBLE_EQ(all.gasPvt.surfaceDensity, 3);
  EXPECT_DOUBLE_EQ(all.oilPvt.linearDensity, 4);
  EXPECT_DOUBLE_EQ(all.gasPvt.linearDensity, 5);
  EXPECT_DOUBLE_EQ(all.waterPvt.linearDensity, 6);
}

TEST(ComponentKeywords, WosysMakesATwoComponentSystem) {
  // The cell count has to be set first because the composition is sized from it: 4 cells times 2
  // components gives the 8 ones expected below.
  auto s = readSection("WOSYS\n/\n", [](InputSection& s) { s.grid.nb = 4; });
  EXPECT_EQ(s->fluid.nc, 2);
  EXPECT_EQ(s->fluid.np, 2);
  EXPECT_EQ(s->grid.composition, std::vector<double>(8, 1.0));
}

TEST(ComponentKeywords, BypassAndTemr) {
  // Starting from true lets the test tell a value that switches the bypass off from one that
  // leaves it alone. A 0 clears it, while a 2 keeps whatever was set, so 2 is tried from both
  // states.
  auto bypassOn = [](InputSection& s) { s.fluid.flashBypass = true; };
  EXPECT_TRUE(readFluid("BYPASS\n1 /\n").flashBypass);
  EXPECT_FALSE(readFluid("BYPASS\n0 /\n", bypassOn).flashBypass);
  EXPECT_TRUE(readFluid("BYPASS\n2 /\n", bypassOn).flashBypass);
  EXPECT_FALSE(readFluid("BYPASS\n2 /\n").flashBypass);
  EXPECT_FATAL(readFluid("BYPASS\n/\n"), 1, "BYPASS keyword: At least 1 parameters");

  EXPECT_DOUBLE_EQ(readFluid("TEMR\n0 /\n").referenceTemperature, 0.0);
  EXPECT_DOUBLE_EQ(readFluid("TEMR\n310.5 /\nBYPASS\n1 /\n").referenceTemperature, 310.5);
  EXPECT_FATAL(readFluid("TEMR\n-1 /\n"), 1, literal("TEMR must be more than zero. Exit...\n"));
  EXPECT_FATAL(readFluid("TEMR\nhot /\n"), 1, literal("TEMR keyword: reference temperature is specified incorrectly."));
}

TEST(PvtKeywords, TablesFillThePhaseRecords) {
  // The tables share one column layout although the keywords give different items. For PVDO, item
  // 1 goes to column 0, item 2 to column 3 and item 3 to column 2; column 1 takes the extra item
  // of the four-column tables, such as the 0.001 of PVTG. PVTW is a single row stored as scalars
  // instead.
  FluidInputData f = readFluid(
      "PVDO\n100 1.2 0.9\n200 1.1 1.0\n/\n"
      "PVTG\n100 0.001 0.01 0.02\n/\n"
      "PVTW\n200 1.02 4e-5 0.5 1e-6 /\n");
  EXPECT_TRUE(f.oilPvtGiven && f.gasPvtGiven && f.waterPvtGiven);
  EXPECT_EQ(f.oilPvt.rowCount, 2);
  EXPECT_EQ(f.oilPvt.columns[0], (std::vector<double>{100, 200}));
  EXPECT_EQ(f.oilPvt.columns[2], (std::vector<double>{0.9, 1.0}));
  EXPECT_EQ(f.oilPvt.columns[3], (std::vector<double>{1.2, 1.1}));
  EXPECT_EQ(f.gasPvt.columns[1], (std::vector<double>{0.001}));
  EXPECT_DOUBLE_EQ(f.waterPvt.pressureReference, 200);
  EXPECT_DOUBLE_EQ(f.waterPvt.compressibility, 4e-5);
  EXPECT_DOUBLE_EQ(f.waterPvt.viscosityReference, 0.5);
  EXPECT_DOUBLE_EQ(f.waterPvt.referenceVolumeFactor, 1.02);

  // PVTO starts its rows with the item for column 1 and has the pressure second, the reverse of
  // PVTG. The row 20 100 therefore puts 100 in column 0 and 20 in column 1.
  FluidInputData live = readFluid("PVTO\n20 100 1.2 0.9\n20 150 1.19 0.95\n/\nPVDG\n50 0.01 0.02 /\n");
  EXPECT_EQ(live.oilPvt.columns[0], (std::vector<double>{100, 150}));
  EXPECT_EQ(live.oilPvt.columns[1], (std::vector<double>{20, 20}));
  EXPECT_EQ(live.gasPvt.rowCount, 1);
  EXPECT_FALSE(live.waterPvtGiven);
}

TEST(PvtKeywordsDeath, TablesNeedOneFullRow) {
  // The minimum is one row, and its width depends on the keyword: 5 for PVTW, 3 for PVDO, 4 for
  // PVTO.
  EXPECT_FATAL(readFluid("PVTW\n200 1.02 4e-5 0.5 /\n"), 1,
               "PVTW keyword: At least 5 parameters have to be specified for this keyword. You have specified 4");
  EXPECT_FATAL(readFluid("PVDO\n100 1.2 /\n"), 1, "PVDO keyword: At least 3 parameters");
  EXPECT_FATAL(readFluid("PVTO\n/\n"), 1, "PVTO keyword: At least 4 parameters");
}

// A value lost or added in a table shifts every later row: every table
// keyword refuses a count that leaves its last row incomplete.
TEST(PvtKeywordsDeath, IncompleteRowsAreRefused) {
  // Seven values in 3 columns leave 1 over, and five values in 4 columns also leave 1. The empty
  // SWOF record has to be caught by the minimum count, because 0 is a multiple of 4 and would pass
  // a test for whole rows.
  const std::pair<const char*, const char*> cases[] = {
      {"PVDO\n100 1.2 0.9\n200 1.1 1.0\n300 /\n", "PVDO keyword: 7 values do not make whole rows of 3 columns"},
      {"PVTG\n100 0.001 0.01 0.02 200 /\n", "PVTG keyword: 5 values do not make whole rows of 4 columns"},
      {"SWOF\n0.2 0 1 0\n0.8 1 0 /\n", "SWOF keyword: 7 values do not make whole rows of 4 columns"},
      {"SGOF\n0 0 1 0 0.5 /\n", "SGOF keyword: 5 values do not make whole rows of 4 columns"},
      {"SWOF\n/\n", "SWOF keyword: At least 4 parameters"},
  };
  for (const auto& [deck, message] : cases) {
    SCOPED_TRACE(deck);
    EXPECT_FATAL(readFluid(deck), 1, literal(message));
  }
}

TEST(SaturationKeywords, SgofStoresNegatedCapillaryPressure) {
  FluidInputData f = readFluid("SGOF\n0 0 1 0\n0.2 0.1 0.5 3.0\n0.7 0.9 0 4.0\n/\n");
  EXPECT_EQ(f.gasOilTable.rowCount, 3);
  EXPECT_EQ(f.gasOilTable.saturation, (std::vector<double>{0, 0.2, 0.7}));
  // The fourth column changes sign on storage, so 3.0 becomes -3.0. The first entry may be either
  // zero, since -0.0 and 0.0 compare equal.
  EXPECT_EQ(f.gasOilTable.capillaryPressure, (std::vector<double>{-0.0, -3.0, -4.0}));
  EXPECT_EQ(f.gasOilTable.krOil, (std::vector<double>{1, 0.5, 0}));
  // Oil still mobile at the last row, or one row: no immobile oil state.
  EXPECT_FATAL(readFluid("SGOF\n0 0 1 0\n0.2 0.1 0.5 3.0\n/\n"), 1,
               literal("SGOF keyword: the oil relative permeability must fall to 0 at the last row (oil immobile at the "
                       "largest gas saturation); row 2 has 0.5. Exit..."));
  // The single row has an oil permeability of 0, so it meets the rule on the last row and fails on
  // the row count alone.
  EXPECT_FATAL(readFluid("SGOF\n0 0 0 0\n/\n"), 1,
               literal("SGOF keyword: a saturation table needs at least 2 rows; 1 is given. Exit..."));
}

TEST(SaturationKeywords, CoreyBuildsTablesByPhaseModel) {
  {
    // The scope ends before the next GasPhase is made, so that one saves the original index and
    // not this -1.
    GasPhase none(-1);  // no gas phase: one group, for the water-oil table
    // A group is two exponents, critical saturation, residual oil saturation, oil end point and
    // row count. Here 5 rows run from 0.1 to 1 - 0.2 = 0.8, and the oil permeability starts at the
    // end point 0.8. The second group builds no table without a gas phase, yet all 12 values are
    // kept.
    FluidInputData f = readFluid("COREY\n2 3 0.1 0.2 0.8 5 4 4 0 0 1 7 /\n");
    EXPECT_EQ(f.waterOilTable.rowCount, 5);
    EXPECT_DOUBLE_EQ(f.waterOilTable.saturation[0], 0.1);
    EXPECT_DOUBLE_EQ(f.waterOilTable.saturation[4], 0.8);
    EXPECT_DOUBLE_EQ(f.waterOilTable.krOil[0], 0.8);
    EXPECT_EQ(f.gasOilTable.rowCount, 0);
    EXPECT_EQ(f.coreyValues.size(), 12u);
  }
  GasPhase gas(0);
  // With a gas phase the first group describes the gas-oil table and the second the water-oil
  // table. The row count, item 6, is left out and falls back to 11.
  FluidInputData five = readFluid("COREY\n2 2 0 0 1 /\n");
  EXPECT_EQ(five.gasOilTable.rowCount, 11);
  EXPECT_DOUBLE_EQ(five.gasOilTable.krOil[0], 1.0);
  EXPECT_EQ(five.waterOilTable.rowCount, 0);  // item 7 is 0 by default

  FluidInputData both = readFluid("COREY\n2 2 0 0 1 3  2 2 0.2 0.1 0.9 4 /\n");
  EXPECT_EQ(both.gasOilTable.rowCount, 3);
  EXPECT_EQ(both.waterOilTable.rowCount, 4);
  EXPECT_DOUBLE_EQ(both.waterOilTable.saturation[0], 0.2);
  EXPECT_DOUBLE_EQ(both.waterOilTable.krOil[0], 0.9);

  // A 0 as item 7 switches the water-oil table off even though the rest of its group is filled in.
  FluidInputData gasOnly = readFluid("COREY\n2 2 0 0 1 3 0 2 0.2 0.1 0.9 4 /\n");
  EXPECT_EQ(gasOnly.waterOilTable.rowCount, 0);

  EXPECT_FATAL(readFluid("COREY\n2 2 0 0 /\n"), 1,
               literal("COREY keyword: At least 5 parameters have to be specified for this keyword. You have "
                       "specified 4 parameters. Exit...\n"));
  EXPECT_FATAL(readFluid("COREY\n2 2 -0.1 0 1 /\n"), 1, "must be greater than zero");
  // 1.5e10 does not fit a 32-bit integer, so the limit has to be applied before any narrowing; the
  // message must show the number as given.
  EXPECT_FATAL(readFluid("COREY\n2 2 0 0 1 1.5e10 /\n"), 1,
               literal("COREY keyword: number of table rows must be in [2, 100000]; row 1 is 1.5e+10. Exit...\n"));
  // End points that leave no mobile range (the rows' saturations would fall).
  EXPECT_FATAL(readFluid("COREY\n2 2 0 0 1 3  2 2 0.6 0.5 0.9 4 /\n"), 1,
               literal("COREY keyword: the critical saturation plus the residual oil saturation must be below 1; row 2 "
                       "gives 0.6 + 0.5 = 1.1. Exit...\n"));
  // Here the sum 1 + 0 would also fail the rule on the mobile range, but the message must come
  // from the check on the critical saturation itself.
  EXPECT_FATAL(readFluid("COREY\n2 2 1 0 1 /\n"), 1,
               literal("COREY keyword: critical saturation must be in [0, 1); row 1 gives 1. Exit...\n"));
  EXPECT_FATAL(readFluid("COREY\n2 2 0 0 1.5 /\n"), 1,
               literal("COREY keyword: oil end-point relative permeability must be in [0, 1]; value 1 is 1.5"));
}

TEST(SaturationKeywords, JfuncParametersAndPowers) {
  auto grid100 = [](InputSection& s) { s.grid.nb = 100; };
  // JFUNC is a series of records: the phase word, one scaling record per chosen phase, an optional
  // record of powers and direction, then a lone slash. One scaling value is spread over all 100
  // cells, and the phase not chosen keeps an empty array.
  FluidInputData w = readFluid("JFUNC\nWATER /\n0.5 /\n/\n", grid100);
  EXPECT_TRUE(w.jfuncOn);
  EXPECT_EQ(w.jfuncFlag, "WATER");
  EXPECT_EQ(w.jfuncWaterOil, std::vector<double>(100, 0.5));
  EXPECT_TRUE(w.jfuncGasOil.empty());

  auto grid2 = [](InputSection& s) { s.grid.nb = 2; };
  // A * as phase word means BOTH, so two scaling records follow, water-oil first. In the power
  // record * keeps the porosity power at 0.5, and the direction is stored in upper case.
  FluidInputData b = readFluid("JFUNC\n* /\n1 2 /\n3 /\n* 0.3 xz /\n/\n", grid2);
  EXPECT_EQ(b.jfuncFlag, "BOTH");
  EXPECT_EQ(b.jfuncWaterOil, (std::vector<double>{1, 2}));
  EXPECT_EQ(b.jfuncGasOil, (std::vector<double>{3, 3}));
  EXPECT_DOUBLE_EQ(b.jfuncPorosityPower, 0.5);
  EXPECT_DOUBLE_EQ(b.jfuncPermeabilityPower, 0.3);
  EXPECT_EQ(b.jfuncDirection, "XZ");

  // With GAS the first scaling record belongs to the gas-oil array. The * now sits on the
  // permeability power, which also defaults to 0.5.
  FluidInputData g = readFluid("JFUNC\nGAS /\n2 /\n0.7 * XY /\n/\n", grid2);
  EXPECT_EQ(g.jfuncGasOil, (std::vector<double>{2, 2}));
  EXPECT_DOUBLE_EQ(g.jfuncPorosityPower, 0.7);
  EXPECT_DOUBLE_EQ(g.jfuncPermeabilityPower, 0.5);
  EXPECT_EQ(g.jfuncDirection, "XY");
}

TEST(SaturationKeywordsDeath, JfuncErrors) {
  const std::string first =
      "The first input of JFUNC keyword should be either WATER, GAS, or BOTH, terminated by a slash(/) !\n";
  struct Case {
    const char* data;
    std::string message;
  } cases[] = {
      {"WATER /\n/\n", "Input JFUNC keyword error!\n"},
      {"WATER GAS /\n1 /\n/\n", first},
      {"OIL /\n1 /\n/\n", first},
      {"BOTH /\n1 /\n/\n", "Input JFUNC keyword error!\n"},
      {"WATER /\n1 /\n1 1 /\n1 1 /\n/\n", "Input JFUNC keyword error!\n"},
      {"WATER /\n* /\n/\n", "No default value is available\nInput water-oil J-function scaling parameters error!\n"},
      {"WATER /\n-1 /\n/\n", "Parameter is negative\nInput water-oil J-function scaling parameters error!\n"},
      {"GAS /\n1 x /\n/\n", "Conversion to Numerical type error\nInput gas-oil J-function scaling parameters error!\n"},
      {"WATER /\n1 /\n-1 0.3 /\n/\n", "Parameter is negative\nInput the power of porosity term error!\n"},
      {"WATER /\n1 /\n0.5 a /\n/\n", "Conversion to Numerical type error\nInput the power of permeability term error!\n"},
      {"WATER /\n1 /\n0.5 /\n/\n", "Input the power of permeability term error!\n"},
      {"WATER /\n1 /\n0.5 0.5 Q /\n/\n", "Input the permeability direction error!\n"},
      {"WATER /\n1 /\n0.5 0.5 X Y /\n/\n", "Input JFUNC keywork error!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    EXPECT_FATAL(readFluid(std::string("JFUNC\n") + c.data), 1, literal(c.message));
  }
  // Three cells accept one or three scaling values; two would leave a cell without a value.
  EXPECT_FATAL(readFluid("JFUNC\nWATER /\n1 2 /\n/\n", [](InputSection& s) { s.grid.nb = 3; }), 1,
               "must be either 1 or 3");
}
