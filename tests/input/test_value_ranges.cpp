// Physical ranges of the keywords that feed the properties: one row per
// keyword and bound. Each value once reached the run and ended in a crash, an
// endless run, or NaN in the results behind status 0.
#include <gtest/gtest.h>

#include "deck_test_util.h"
#include "input/InputSection.h"
#include "support/test_support.h"

namespace {
// One deck fragment with a single value or row that breaks a rule, and the text that the reader
// must print for it.
struct RangeCase {
  // Carries whatever the tested keyword depends on. WELLSTRE, for example, needs the well that
  // WELSPECS defines, and the tables and properties given per component follow a MODEL record.
  // Those leading keywords must be valid themselves, or the run would end on them with another
  // message.
  const char* data;  // after "DIMENS 2 1 1"
  // May stop short of the full message, since it is searched for within the output. "value N"
  // counts from 1 within the quantity being checked, not always within the record: in "EQUIL 1000
  // 0" the pressure is value 1 although it is the second number, and in "GENKVALUE 2 2 10 100 300
  // -1" the -1 is value 2 of the temperatures. "row N" counts the rows of a table, so with four
  // columns in PVTO the fifth number opens row 2.
  const char* message;
};

void readTwoCells(const std::string& data) { testsupport::readDeckText("DIMENS\n2 1 1 /\n" + data); }
}  // namespace

// Each bound is tried from the deck text down, so a row covers the reading, the expansion and the
// check together. Rules that join two keywords need both in the fragment: SWAT 0.6 fills both
// cells, SGAS 0.3 0.5 brings the sums to 0.9 and 1.1, and so cell 2 is named although each
// saturation alone is within [0, 1].
TEST(ValueRanges, OutOfRangeValuesEndTheRunNamingKeywordAndPlace) {
  // Expected numbers follow the default stream format with six significant digits: 1e5 prints as
  // 100000, but 1e6 as 1e+06. The smallest DX value prints as 9.99989e-321 and not as 1e-320,
  // because doubles that small are whole multiples of about 4.94066e-324, and the nearest one is
  // 2024 times that step. A new row has to spell its numbers in this form to match.
  const RangeCase cases[] = {
      {"PORO\n0.2 1.5 /\n", "PORO keyword: porosity must be in [0, 1]; value 2 is 1.5. Exit..."},
      {"SWAT\n1.2 /\n", "SWAT keyword: saturation must be in [0, 1]; value 1 is 1.2. Exit..."},
      {"SGAS\n2*1.01 /\n", "SGAS keyword: saturation must be in [0, 1]; value 1 is 1.01. Exit..."},
      {"SWAT\n0.6 /\nSGAS\n0.3 0.5 /\n", "SGAS keyword: SWAT + SGAS must be at most 1; in cell 2 it is 1.1"},
      {"PRESSURE\n0 /\n", "PRESSURE keyword: pressure must be in (0, 1e+06]; value 1 is 0. Exit..."},
      {"PRESSURE\n200 1e300 /\n", "PRESSURE keyword: pressure must be in (0, 1e+06]; value 2 is 1e+300. Exit..."},
      {"PBUB\n1e7 /\n", "PBUB keyword: bubble-point pressure must be in [0, 1e+06]; value 1 is 1e+07"},
      {"RS\n1e7 /\n", "RS keyword: dissolved gas-oil ratio must be in [0, 1e+06]; value 1 is 1e+07"},
      {"DEPTH\n1e6 /\n", "DEPTH keyword: depth must be in [0, 100000]; value 1 is 1e+06. Exit..."},
      {"DX\n10 0 /\n", "DX keyword: cell size must be in (0, 1e+06]; value 2 is 0. Exit..."},
      {"DY\n0 /\n", "DY keyword: cell size must be in (0, 1e+06]; value 1 is 0. Exit..."},
      {"DZ\n2e6 /\n", "DZ keyword: cell size must be in (0, 1e+06]; value 1 is 2e+06. Exit..."},
      // Above 0, yet every volume made from it underflows to 0.
      {"DX\n10 1e-320 /\n", "DX keyword: cell size must be in (0, 1e+06]; value 2 is 9.99989e-321, too small to "
                             "compute with. Exit..."},
      {"PERMX\n1e10 /\n", "PERMX keyword: permeability must be in [0, 1e+09]; value 1 is 1e+10. Exit..."},
      {"PERMZ\n1 1e12 /\n", "PERMZ keyword: permeability must be in [0, 1e+09]; value 2 is 1e+12. Exit..."},
      {"TEMP\n0 /\n", "TEMP keyword: temperature must be in (0, 10000]; value 1 is 0. Exit..."},
      {"ZI\n0.5 1.5 0.1 /\n", "ZI keyword: mole fraction must be in [0, 1]; value 2 is 1.5. Exit..."},
      {"ZMF\n2 /\n", "ZMF keyword: mole fraction must be in [0, 1]; value 1 is 2. Exit..."},
      {"ROCK\n1e7 1e-5 /\n", "ROCK keyword: reference pressure must be in [0, 1e+06]; value 1 is 1e+07"},
      {"ROCK\n200 2 /\n", "ROCK keyword: compressibility must be in [0, 1]; value 1 is 2. Exit..."},
      {"ROCK\n100 0 2* 2200 1 /\n", "ROCK keyword: at most five values (reference pressure, compressibility, "
                                    "reference temperature, heat capacity, pore-volume multiplier); 6 given"},
      {"EQUIL\n1e6 200 /\n", "EQUIL keyword: datum depth must be in [0, 100000]; value 1 is 1e+06"},
      {"EQUIL\n1000 0 /\n", "EQUIL keyword: datum pressure must be in (0, 1e+06]; value 1 is 0"},
      {"DENSITY\n0 1000 1 /\n", "DENSITY keyword: surface density must be in [0.01, 20000]; value 1 is 0. Exit..."},
      {"DENSITY\n800 1000 1e20 /\n", "DENSITY keyword: surface density must be in [0.01, 20000]; value 3 is 1e+20"},
      // Lighter than any gas: the masses of a phase this light came out NaN.
      {"DENSITY\n1e-16 1000 1 /\n", "DENSITY keyword: surface density must be in [0.01, 20000]; value 1 is 1e-16"},
      {"DENSITY\n800 1000 1 1e5 /\n", "DENSITY keyword: linear density must be in [-20000, 20000]; value 1 is 100000"},
      {"PVDO\n0 1.05 2 /\n", "PVDO keyword: pressure must be in (0, 1e+06]; row 1 is 0. Exit..."},
      {"PVDO\n100 1.05 2\n300 0 2.1 /\n", "PVDO keyword: formation volume factor must be in [1e-05, 10000]; row 2 is 0"},
      {"PVDO\n100 1.05 -2 /\n", "PVDO keyword: viscosity must be in [1e-06, 1e+06]; row 1 is -2. Exit..."},
      {"PVDG\n100 0.01 0.01\n200 100 0.02 /\n",
       "PVDG keyword: formation volume factors must not increase with pressure; row 2 is above the row before it"},
      {"PVDG\n100 1e5 0.01 /\n", "PVDG keyword: formation volume factor must be in [1e-05, 10000]; row 1 is 100000"},
      {"PVTO\n10 100 1.1 1\n20 200 -1.2 0.9 /\n",
       "PVTO keyword: formation volume factor must be in [1e-05, 10000]; row 2 is -1.2"},
      {"PVTO\n10 100 1.1 1\n20 1e300 1.2 0.9 /\n", "PVTO keyword: pressure must be in (0, 1e+06]; row 2 is 1e+300"},
      {"PVTO\n20 100 1.1 1\n10 200 1.2 0.9 /\n", "PVTO keyword: Rs must not decrease; row 2 is below the row before it"},
      // The undersaturated row 3 may fall below row 2; the saturated row 4 may not.
      {"PVTO\n10 100 1.1 1\n20 200 1.3 0.9\n20 300 1.25 1.0\n30 300 1.2 0.8 /\n",
       "PVTO keyword: the saturated formation volume factor must not fall as Rs grows; row 4 is below row 2"},
      {"PVTG\n100 -1 0.01 0.02 /\n", "PVTG keyword: dissolved ratio must be in [0, 1e+06]; row 1 is -1. Exit..."},
      {"PVTG\n100 0 0.01 0 /\n", "PVTG keyword: viscosity must be in [1e-06, 1e+06]; row 1 is 0. Exit..."},
      {"PVTW\n1e300 1.01 4.5e-5 1 0 /\n", "PVTW keyword: pressure must be in (0, 1e+06]; row 1 is 1e+300. Exit..."},
      {"PVTW\n200 0 4.5e-5 1 0 /\n", "PVTW keyword: formation volume factor must be in [1e-05, 10000]; row 1 is 0"},
      {"PVTW\n200 1.01 2 1 0 /\n", "PVTW keyword: compressibility must be in [0, 1]; row 1 is 2. Exit..."},
      {"PVTW\n200 1.01 4.5e-5 0 0 /\n", "PVTW keyword: viscosity must be in [1e-06, 1e+06]; row 1 is 0. Exit..."},
      {"PVTW\n200 1.01 4.5e-5 1 5 /\n", "PVTW keyword: viscosibility must be in [-1, 1]; row 1 is 5. Exit..."},
      {"SWOF\n0.2 0 1 0\n1.2 1 0 0 /\n", "SWOF keyword: saturation must be in [0, 1]; row 2 is 1.2. Exit..."},
      {"SWOF\n0.2 0 1 0\n0.8 1.5 0 0 /\n", "SWOF keyword: relative permeability must be in [0, 1]; row 2 is 1.5"},
      {"SWOF\n0.2 0 -0.1 0\n0.8 1 0 0 /\n", "SWOF keyword: relative permeability must be in [0, 1]; row 1 is -0.1"},
      {"SWOF\n0.2 0 1 1e5\n0.8 1 0 0 /\n", "SWOF keyword: capillary pressure must be in [-10000, 10000]; row 1 is 100000"},
      {"SWOF\n0.2 0 1 2\n0.5 0.1 0.06 100\n0.8 1 0 0 /\n",
       "SWOF keyword: the capillary pressure must not rise as the water saturation grows; row 2 breaks it"},
      {"SGOF\n0 0 1 0\n0.5 0.3 0.1 2\n0.8 1 0 1 /\n",
       "SGOF keyword: the capillary pressure must not fall as the gas saturation grows; row 3 breaks it"},
      {"SWOF\n0.2 0 1 0\n0.4 0.044 0.25 0\n0.5 1e-301 0.06 0\n0.8 1 0 0 /\n",
       "SWOF keyword: the water relative permeability must not fall as the water saturation grows; row 3 breaks it"},
      {"SGOF\n0 0 1 0\n0.5 0.3 0.1 0\n0.8 1 0.2 0 /\n",
       "SGOF keyword: the oil relative permeability must not rise as the gas saturation grows; row 3 breaks it"},
      {"SGOF\n-0.1 0 1 0\n0.8 1 0 0 /\n", "SGOF keyword: saturation must be in [0, 1]; row 1 is -0.1. Exit..."},
      {"SGOF\n0 0 1 0\n0.8 2 0 0 /\n", "SGOF keyword: relative permeability must be in [0, 1]; row 2 is 2. Exit..."},
      {"WELSPECS\nI G 1 1 * /\n/\nWELLSTRE\nI 1e9 0 0 /\n/\n",
       "WELLSTRE keyword: injection mole fraction must be in [0, 1]; value 1 is 1e+09. Exit..."},
      // A head to 1e10 m swamped every drawdown: the run crawled through cut after cut.
      {"WELSPECS\nP G 1 1 1e10 /\n/\n",
       "WELSPECS keyword: Well P reference BHP depth must be in [0, 100000]; 1e+10 is given. Exit..."},
      {"FIPNUM\n1 3 /\n", "FIPNUM keyword: Region numbers must be at most the cell count 2; 3 is given. Exit..."},
      // K-value tables are interpolated in 1/P and 1/T.
      {"KVTABLIM\n2 2 10 100 0 400 /\n", "KVTABLIM keyword: temperature (K) must be in (0, 10000]; value 1 is 0"},
      {"KVTABLIM\n2 2 0 100 300 400 /\n", "KVTABLIM keyword: pressure (bar) must be in (0, 1e+06]; value 1 is 0"},
      {"MODEL\nNATURAL MFLASH ISOTHERMAL 2 3 /\nGENKVALUE\n2 2 10 100 300 -1 0.5 0.5 /\n",
       "GENKVALUE keyword: temperature (K) must be in (0, 10000]; value 2 is -1"},
      {"MODEL\nNATURAL MFLASH ISOTHERMAL 2 3 /\nCSAT\n3 10 100 2 0 0 /\n",
       "CSAT keyword: temperature (K) must be in (0, 10000]; value 1 is 0"},
      {"MODEL\nNATURAL MFLASH ISOTHERMAL 2 3 /\nTCRIT\n190.6 0 /\n",
       "TCRIT keyword: critical temperature (K) must be in (0, 10000]; value 2 is 0"},
      {"MODEL\nNATURAL MFLASH THERMAL 2 3 /\nCPL1\n-1 2 /\n",
       "CPL1 keyword: liquid heat capacity must be in (0, 1e+06]; value 1 is -1"},
  };
  for (const RangeCase& c : cases) {
    // All rows share one assertion, so without the trace a failure would not tell which deck
    // fragment caused it.
    SCOPED_TRACE(c.data);
    // The expected text is a pattern, and these messages are full of characters with a special
    // meaning there. Unescaped, [0, 1] would match a single character and the plus sign in 1e+06
    // would be a repetition; literal() makes them stand for themselves.
    EXPECT_FATAL(readTwoCells(c.data), 1, literal(c.message));
  }
}

// The message points at the keyword's data in the deck.
TEST(ValueRanges, MessageNamesTheLine) {
  EXPECT_FATAL(readTwoCells("-- rock\nPORO\n2*0.2\n/\nSWAT\n0.1 -0 1.5 /\n"), 1,
               literal("In the data of keyword SWAT, from line 8 of ") + ".*" +
                   literal("SWAT keyword: saturation must be in [0, 1]; value 3 is 1.5. Exit..."));
}

// An array given before DIMENS was sized for another grid: read past its end.
TEST(ValueRanges, DimensAfterACellArrayIsRefused) {
  // EQUIL counts as a cell array here because it sets the pressure, which is why the message names
  // it together with PRESSURE.
  EXPECT_FATAL(testsupport::readDeckText("EQUIL\n1000 200 /\nDIMENS\n3 1 1 /\n"), 1,
               literal("DIMENS keyword: it must come before the per-cell arrays, but PRESSURE or EQUIL is given "
                       "before it. Exit..."));
  // Repeated with the same size, it changes nothing.
  EXPECT_NO_FATAL_FAILURE(testsupport::readDeckText("DIMENS\n2 1 1 /\nPORO\n0.2 /\nDIMENS\n2 1 1 /\n"));
  // After a TSTEP: a grid of 2^31 cells filled memory for minutes; the same grid again is harmless.
  EXPECT_FATAL(testsupport::readDeckText("DIMENS\n2 1 1 /\nTSTEP\n1 /\nDIMENS\n2147483647 1 1 /\n"), 1,
               literal("DIMENS keyword: a later input section cannot change the grid of 2 x 1 x 1 cells. Exit..."));
  // TSTEP closes the first section, and the next one starts with the inherited sizes. A repeated
  // DIMENS is therefore compared with 2 x 1 x 1 and passes only when it is equal. This deck is
  // read in the test process itself, so a refusal would end the whole test program and not just
  // fail this line.
  EXPECT_NO_FATAL_FAILURE(testsupport::readDeckText("DIMENS\n2 1 1 /\nTSTEP\n1 /\nDIMENS\n2 1 1 /\n"));
}
