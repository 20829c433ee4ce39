/*
 * Runs small decks of K-value keywords through the reader and compares the resulting section
 * values, or the fatal message, with what is expected. A setup function fills in component count,
 * phase count and names beforehand, because table length and the shape of a combined row depend on
 * them. Within a deck the axes come first: tables take their size from them, and a table without
 * axes ends the run. Gas-liquid and liquid-liquid values are stored apart and then joined into
 * combined rows, which stay empty until a gas-liquid table exists.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "deck_test_util.h"
#include "deck_sections.h"

namespace {
using Values = std::vector<double>;

// nc components named as given, np phases.
std::function<void(InputSection&)> fluid(int nc, int np, std::vector<std::string> names = {}) {
  // Captures by copy, so the returned function stays valid after the arguments of this call are
  // gone.
  return [=](InputSection& s) {
    s.fluid.nc = nc;
    s.fluid.np = np;
    s.fluid.componentNames = names;
  };
}

// One pressure and one temperature, so a table that follows needs just nc numbers.
const char* kAxes = "KVTABLIM\n1 1 10 10 300 300 /\n";
}  // namespace

// Counts come first, pressure before temperature, then the two ranges. Three pressures over 10 to
// 30 step by (30 - 10) / (3 - 1) = 10; a count of 1 keeps the lower end alone, so 350 to 360 gives
// {350}.
TEST(KwTabulation, KvTableLimitsGiveEvenAxes) {
  struct Case {
    const char* deck;
    Values pressures, temperatures;
  } cases[] = {
      {"KVTABLIM\n3 2 10 30 300 400 /\n", {10, 20, 30}, {300, 400}},
      {"KVTABLIM\n1 3 10 30 300 400 /\n", {10}, {300, 350, 400}},
      {"GENKVALUE\n2 1 5 6 350 360 0.4 0.6 /\n", {5, 6}, {350}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deck);
    auto s = readIntoSection(fluid(2, 2), c.deck);
    EXPECT_EQ(s->fluid.kValueData.pressureAxis, c.pressures);
    EXPECT_EQ(s->fluid.kValueData.temperatureAxis, c.temperatures);
  }
}

TEST(KwTabulation, GenKValueSetsGenerationAndCsat) {
  auto s = readIntoSection(fluid(2, 2), "GENKVALUE\n2 1 5 6 350 360 0.4 0.6 /\n");
  const FluidInputData& f = s->fluid;
  EXPECT_TRUE(f.kValueGeneration && f.isCSAT);
  EXPECT_FALSE(f.kValueTablesGiven);
  EXPECT_EQ(f.kValueGenerationComposition, (Values{0.4, 0.6}));
  // The deck gives both counts first, while this list is regrouped as count, low, high for
  // pressure and then for temperature. The 0.02 is not in the deck; it is the preset tolerance.
  EXPECT_EQ(Values(f.csatValues.begin(), f.csatValues.begin() + 7), (Values{2, 5, 6, 1, 350, 360, 0.02}));
  EXPECT_EQ(f.csatSettings.csatPressureCount, 2);
  EXPECT_EQ(f.csatSettings.csatTemperatureCount, 1);
  EXPECT_EQ(f.csatSettings.csatTemperatureMax, 360.0);
  EXPECT_EQ(f.csatSettings.csatTolerance, 0.02);
}

// In these records 5* skips items 5 to 9, so 20 is item 10, the pressure shift, and item 11 is the
// grid count, 10 when left out. With a lowest pressure of 15 the shift of 20 comes back as 14, one
// below that pressure.
TEST(KwTabulation, CsatSettingsFromTheList) {
  auto withTemp = [](int np) {
    return [np](InputSection& s) {
      s.fluid.np = np;
      s.grid.temperature = {350.0};
    };
  };
  struct Case {
    int np;
    const char* deck;
    double shift;
    int grid;
  } cases[] = {
      {2, "CSAT\n5 50 100 2 5* 20 /\n", 20, 10},
      {2, "CSAT\n5 15 100 2 5* 20 7 /\n", 14, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deck);
    auto s = readIntoSection(withTemp(c.np), c.deck);
    const CsatSettings& cs = s->fluid.csatSettings;
    EXPECT_TRUE(s->fluid.isCSAT);
    EXPECT_EQ(cs.csatPressureCount, 5);
    EXPECT_EQ(cs.csatTemperatureCount, 2);
    // "*" keeps the preset temperature items.
    EXPECT_EQ(cs.csatTemperatureMin, 350.0);
    EXPECT_EQ(cs.csatPressureShift, c.shift);
    EXPECT_EQ(cs.csatGridCount, c.grid);
  }
  auto s = readIntoSection(withTemp(2), "CSAT\n5 50 100 2 /\n");
  EXPECT_EQ(s->fluid.csatSettings.csatTemperatureMin, 350.0);
  EXPECT_EQ(s->fluid.csatSettings.csatTemperatureMax, 350.0);
  // The last item, 4.5, is stored as the whole number 4.
  s = readIntoSection(withTemp(3), "CSAT\n5 50 100 2 350 360 0.1 0.1 1 20 10 1 4.5 /\n");
  EXPECT_EQ(s->fluid.csatSettings.csatOddCount, 4);
  EXPECT_EQ(s->fluid.csatSettings.csatOption, 1);
  EXPECT_EQ(s->fluid.csatSettings.csatTolerance2, 0.0);  // two-phase fields untouched
}

// The deck runs through pressure fastest, then temperature, then component, but storage is
// [pressure][temperature][component]. Entry [0][1][1] is at offset 1*6 + 1*3 + 0 = 9, the tenth
// number. Each number equals its position except the first, and the thirteenth is surplus and does
// no harm.
TEST(KwTabulation, TablesFollowTheComponentTemperaturePressureLayout) {
  // nc = 2, NT = 2, NP = 3: component 1 starts at the seventh number.
  auto s = readIntoSection(fluid(2, 2), "KVTABLIM\n3 2 10 30 300 400 /\nGASLIQKV\n0 2 3 4 5 6 7 8 9 10 11 12 13 /\n");
  const KValueData& kv = s->fluid.kValueData;
  EXPECT_EQ(kv.gasLiquidTable[0][0][1], 7.0);
  EXPECT_EQ(kv.gasLiquidTable[0][1][1], 10.0);
  EXPECT_EQ(kv.gasLiquidTable[2][1][0], 6.0);
  EXPECT_EQ(kv.gasLiquidTable[0][0][0], 1e-50);  // clamped
  // Without LIQLIQKV the liquid-liquid table still has its full shape, filled with -1.
  EXPECT_EQ(kv.liquidLiquidTable[1][1][1], -1.0);
  EXPECT_EQ(kv.combinedTable[2][1], (Values{6, 12}));
  EXPECT_TRUE(s->fluid.kValueTablesGiven);

  // kv refers into the section that this assignment replaces, so the checks below go through s
  // again.
  s = readIntoSection(fluid(1, 2), std::string(kAxes) + "LIQLIQKV\n1e9 /\n");
  EXPECT_EQ(s->fluid.kValueData.liquidLiquidTable[0][0][0], 1e6);
  EXPECT_TRUE(s->fluid.kValueData.combinedTable.empty());  // no gas-liquid table yet
}

TEST(KwTabulation, ThreePhaseCombinedRows) {
  // Equals 0.001 / 0.999, or 1/999. Without liquid-liquid values the expected row scales the first
  // two gas-liquid values by it, 0.5 * ratio for the second, and multiplies the third by 999 after
  // capping it at 0.99.
  const double ratio = ((1.0 - 0.999) / 2) / (0.999 / 2);
  struct Case {
    const char* name;
    const char* deck;
    Values row;
  } cases[] = {
      {"no liquid-liquid table", "GASLIQKV\n2 0.5 0.1 /\n",
       {2, 0.5, 999 * 0.1, 0.5 * ratio, 1.5 * ratio, 999}},
      {"water above one", "GASLIQKV\n2 0.5 3 /\n", {2, 0.5, 999 * 0.99, 0.5 * ratio, 1.5 * ratio, 999}},
      {"given liquid-liquid values kept", "GASLIQKV\n2 0.5 0.1 /\nLIQLIQKV\n0.3 0.4 1 /\n",
       {2, 0.5, 0.1, 0.3, 0.4, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = readIntoSection(fluid(3, 3, {"C1", "C2", "C3"}), std::string(kAxes) + c.deck);
    const Values& row = s->fluid.kValueData.combinedTable[0][0];
    // Stops here on a wrong length, because the loop indexes both rows with one counter.
    ASSERT_EQ(row.size(), c.row.size());
    for (size_t i = 0; i < row.size(); ++i) EXPECT_NEAR(row[i], c.row[i], 1e-12) << "entry " << i;
  }
  // With H2O as third component the last entry is the inverse of its liquid-liquid value, 1/2 =
  // 0.5, and its gas-liquid value is scaled by that: 0.1 * 0.5 = 0.05.
  auto s = readIntoSection(fluid(3, 3, {"C1", "C2", "H2O"}), std::string(kAxes) + "GASLIQKV\n2 0.5 0.1 /\nLIQLIQKV\n0.3 0.4 2 /\n");
  EXPECT_DOUBLE_EQ(s->fluid.kValueData.combinedTable[0][0][5], 0.5);
  EXPECT_DOUBLE_EQ(s->fluid.kValueData.combinedTable[0][0][2], 0.05);
}

TEST(KwTabulation, GeneratedFileReadsBackThroughInclude) {
  // The generator's form: tab-separated rows, comment headings per component.
  const int nc = 2, nt = 2, np = 3;
  std::ostringstream file;
  file << "KVTABLIM \n" << np << "\t" << nt << "\t10\t30\t300\t400\n/\n";
  for (const char* keyword : {"GASLIQKV", "LIQLIQKV"}) {
    file << keyword << " \n";
    for (int c = 0; c < nc; ++c) {
      // Both heading styles must be skipped as comments; otherwise the component number would be
      // read as a K-value and shift the table.
      file << (keyword[0] == 'G' ? "# Comp #\t" : "#Comp #\t") << c + 1 << "\n";
      for (int t = 0; t < nt; ++t) {
        // Multiples of 0.25 survive the trip through text exactly, so the checks can use plain
        // equality. Each cell also has its own value, such as 28.25 for c = 1, t = 1, p = 2, which
        // exposes swapped indexes.
        for (int p = 0; p < np; ++p) file << 0.25 * (1 + c * 100 + t * 10 + p) << "\t";
        file << "\n";
      }
    }
    file << "/\n";
  }
  auto s = readIntoSection(fluid(nc, 2), "INCLUDE\nKvalsGenerated.dat\n/\n", {{"KvalsGenerated.dat", file.str()}});
  const KValueData& kv = s->fluid.kValueData;
  EXPECT_EQ(kv.pressureAxis, (Values{10, 20, 30}));
  EXPECT_EQ(kv.temperatureAxis, (Values{300, 400}));
  for (int c = 0; c < nc; ++c)
    for (int t = 0; t < nt; ++t)
      for (int p = 0; p < np; ++p) {
        const double v = 0.25 * (1 + c * 100 + t * 10 + p);
        EXPECT_EQ(kv.gasLiquidTable[p][t][c], v);
        EXPECT_EQ(kv.liquidLiquidTable[p][t][c], v);
      }
}

// Sizes follow from nc = 2: three pressures and one temperature need 2*1*3 = 6 values, so 5*1 is
// one short, and GENKVALUE needs two fractions after its six limits. Errors in the GENKVALUE
// counts are reported under the name KVTABLIM.
TEST(KwTabulation, BadInputEndsRun) {
  struct Case {
    const char* deck;
    std::string message;
  } cases[] = {
      {"GASLIQKV\n1 2 /\n", "KVTABLIM is not specified. Exit...\n"},
      {"LIQLIQKV\n1 2 /\n", "KVTABLIM is not specified. Exit...\n"},
      {"KVTABLIM\n3 2 10 30 300 /\n", "KVTABLIM is specified incorrectly. Exit...\n"},
      {"KVTABLIM\n0 2 10 30 300 400 /\n", "KVTABLIM is specified incorrectly. Exit...\n"},
      {"GENKVALUE\n3 2 10 30 300 400 0.5 /\n", "KVTABLIM is specified incorrectly. Exit...\n"},
      {"KVTABLIM\n3 1 10 30 300 400 /\nGASLIQKV\n5*1 /\n", "GASLIQKV is specified incorrectly. Exit...\n"},
      {"KVTABLIM\n3 1 10 30 300 400 /\nLIQLIQKV\n5*1 /\n", "LIQLIQKV is specified incorrectly. Exit...\n"},
      {"CSAT\n5 50 100 /\n",
       "CSAT keyword: At least 4 parameters have to be specified for this keyword. You have specified 3 parameters. "
       "Exit...\n"},
      {"CSAT\n5 50 100 2 /\n", "Input data for the current keyword must be greater than zero. Exit...\n"},
      {"KVTABLIM\n1 1 10 10 300 300 /\nGASLIQKV\n1 1 /\nKVTABLIM\n2 1 10 20 300 300 /\nLIQLIQKV\n1 1 1 1 /\n",
       "LIQLIQKV keyword: the GASLIQKV and LIQLIQKV tables were read with different KVTABLIM axes"},
      // Axes the look-ups cannot bracket, and K-values below 0.
      {"KVTABLIM\n2 1 30 10 300 300 /\n", "KVTABLIM keyword: the pressure range must run from low to high; it is 30 to 10"},
      {"KVTABLIM\n2 2 10 30 300 300 /\n",
       "KVTABLIM keyword: the temperature range must run from low to high; it is 300 to 300"},
      {"GENKVALUE\n2 2 10 30 50 80 0.5 0.5 /\n", "GENKVALUE keyword: temperatures are in kelvin and must be at least 200 K"},
      {"KVTABLIM\n2 1 10 30 300 300 /\nGASLIQKV\n1 2 3 -4 /\n",
       "GASLIQKV keyword: K-values must be finite and at least 0; component 2, row 1 (temperature 300 K), value 2 "
       "(pressure 30 bar) is -4. Exit..."},
      {"KVTABLIM\n1 1 10 10 300 300 /\nLIQLIQKV\n-1 1 /\n",
       "LIQLIQKV keyword: K-values must be finite and at least 0; component 1, row 1 (temperature 300 K), value 1 "
       "(pressure 10 bar) is -1. Exit..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deck);
    EXPECT_FATAL(readIntoSection(fluid(2, 2), c.deck), 1, literal(c.message));
  }
  EXPECT_FATAL(readIntoSection(fluid(2, 3), std::string(kAxes) + "GASLIQKV\n1 1 /\n"), 1,
               literal("Processing kvalues failed. For 3-phase simulation, components names have to specified before "
                       "the kvalue table. Exit...\n"));
}
