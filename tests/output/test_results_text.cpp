// The text results files: exact headers, widths, notations and precisions.
#include <gtest/gtest.h>

#include <sstream>

#include "core/DenseBlockBuffer.h"
#include "core/Statistics.h"
#include "model/PhaseIndexes.h"
#include "results_fixture.h"
#include "support/test_support.h"

using testsupport::makeTempDir;
using testsupport::readFile;

namespace {
std::string pad(const std::string& s, size_t w) { return std::string(w > s.size() ? w - s.size() : 0, ' ') + s; }

// Plain property rows of three cells for the fluid in place and the vars rows.
class TextSource : public FakeSource {
 public:
  TextSource() {
    const PropertyLayout& L = propertyLayout();
    values.assign(3 * static_cast<size_t>(L.total), 0.0);
    for (size_t i = 0; i < 3; ++i) {
      double* r = &values[i * static_cast<size_t>(L.total)];
      r[L.PRES] = 100;
      r[L.TEMP] = 350;
      r[L.PV] = 2;
      r[L.ENERGY_TOT] = 7;
      for (int c = 0; c < 2; ++c) {
        r[L.COMP_MOLES + c] = static_cast<double>((c + 1) * (i + 1));
        r[L.ZC + c] = 0.5;
      }
      for (int j = 0; j < 2; ++j) {
        r[L.DENSITY + j] = 10;
        r[L.SAT + j] = 0.5;
        r[L.ENTHALPY + j] = 3;
      }
    }
    statuses = {1, 2, 3};
    WellStateRecord w;
    w.vPressures = {200};
    w.vTemperatures = {360};
    w.vPhaseRatesAtSC = {-10, -1, 5};
    states = {w, w};
  }
  StateRows fluidInPlaceRows() override {
    StateRows r;
    r.plain = values.data();
    r.statuses = statuses.data();
    r.rows = 3;
    r.stride = static_cast<size_t>(propertyLayout().total);
    return r;
  }
  std::vector<double> values;
  std::vector<int> statuses;
};

void setCounters(int steps, int newton, double time) {
  Statistics::instance().stepsPerformed = steps;
  Statistics::instance().stepNewtonIterations = newton;
  simulationClock().currentTime = time;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}
}  // namespace

// Rates: a well without perforations keeps its columns as zeros; a thermal
// run adds TEMP and HEAT.
TEST(ResultsText, RatesFile) {
  struct Case {
    bool thermal;
    std::string header;
    std::string row;
  } cases[] = {
      {false,
       pad("TS", 8) + pad("Day", 14) + pad("Newton", 9) + pad("P1:BHP", 16) + pad("P1:OPR", 16) + pad("P1:GPR", 16) +
           pad("P2:BHP", 16) + pad("P2:OPR", 16) + pad("P2:GPR", 16),
       pad("3", 8) + pad("1.5000", 14) + pad("2", 9) + pad("2.00000e+02", 16) + pad("-1.00000e+01", 16) +
           pad("-1.00000e+00", 16) + pad("0.00000e+00", 16) + pad("0.00000e+00", 16) + pad("0.00000e+00", 16)},
      {true,
       pad("TS", 8) + pad("Day", 14) + pad("Newton", 9) + pad("P1:BHP", 16) + pad("P1:TEMP", 16) +
           pad("P1:OPR", 16) + pad("P1:GPR", 16) + pad("P1:HEAT", 16) + pad("P2:BHP", 16) + pad("P2:TEMP", 16) +
           pad("P2:OPR", 16) + pad("P2:GPR", 16) + pad("P2:HEAT", 16),
       pad("3", 8) + pad("1.5000", 14) + pad("2", 9) + pad("2.00000e+02", 16) + pad("3.60000e+02", 16) +
           pad("-1.00000e+01", 16) + pad("-1.00000e+00", 16) + pad("5.00000e+00", 16) +
           pad("0.00000e+00", 16) + pad("0.00000e+00", 16) + pad("0.00000e+00", 16) +
           pad("0.00000e+00", 16) + pad("0.00000e+00", 16)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.thermal);
    resetResultsRun({1}, 0);
    getGlobalData().control.thermal = c.thermal;
    oilPhaseIndex = 0;
    gasPhaseIndex = 1;
    const std::string prefix = makeTempDir("rates") + "/r";
    TextSource src;
    ResultsDumper d("FLOW", nullptr, &src);
    ASSERT_EQ(d.initialize(prefix), 0);
    setCounters(3, 2, 1.5);
    d.dumpAscii();
    EXPECT_EQ(readFile(prefix + ".rates.txt"), c.header + "\n" + c.row + "\n");
  }
  oilPhaseIndex = gasPhaseIndex = -1;
}

// Step count, day and Newton count stay apart however large they grow: at
// 1000 steps and day 10000 the old fields ran together ("103030000.0000").
TEST(ResultsText, LeadingColumnsStayApart) {
  resetResultsRun({1}, 1);
  getGlobalData().control.restartFile.clear();
  const std::string dir = makeTempDir("widths");
  TextSource src;
  ResultsDumper d("FLOW", nullptr, &src);
  ASSERT_EQ(d.initialize(dir + "/w"), 0);
  const struct {
    int steps;
    double day;
    int newton;
  } rows[] = {{999, 9999.0, 7}, {1000, 10000.0, 12}, {99999999, 123456789.0, 123456789}};
  for (const auto& r : rows) {
    setCounters(r.steps, r.newton, r.day);
    d.dumpAscii();
  }
  for (const std::string table : {".rates.txt", ".FIPS.txt"}) {
    SCOPED_TRACE(table);
    const std::vector<std::string> l = lines(readFile(dir + "/w" + table));
    ASSERT_EQ(l.size(), 4u);
    for (size_t i = 0; i < 3; ++i) {
      std::istringstream in(l[i + 1]);
      int steps = 0, newton = 0;
      double day = 0.0;
      in >> steps >> day >> newton;
      EXPECT_EQ(steps, rows[i].steps);
      EXPECT_DOUBLE_EQ(day, rows[i].day);
      EXPECT_EQ(newton, rows[i].newton);
    }
    // Titles and values of the three columns end in the same place.
    EXPECT_EQ(l[0].find("Newton") + 6, l[2].find(" 12 ") + 3);
  }
}

TEST(ResultsText, NoWellsLeavesTheRatesFileEmpty) {
  resetResultsRun({1}, 0);
  getGlobalData().wellObjects.clear();
  const std::string prefix = makeTempDir("nowells") + "/r";
  TextSource src;
  ResultsDumper d("FLOW", nullptr, &src);
  ASSERT_EQ(d.initialize(prefix), 0);
  d.dumpAscii();
  EXPECT_EQ(readFile(prefix + ".rates.txt"), "");
  EXPECT_EQ(readFile(prefix + ".vars.txt"), "");  // created empty
}

// FIPS: per region the component moles and the fluid energy
// sum(rho S PV (h - p / |rho|)) of its cells.
TEST(ResultsText, FipsFile) {
  resetResultsRun({1}, 1);
  const std::string dir = makeTempDir("fips");
  getGlobalData().control.restartFile.clear();
  TextSource src;
  ResultsDumper d("FLOW", nullptr, &src);
  ASSERT_EQ(d.initialize(dir + "/f"), 0);  // HDF5 runs keep the rates and FIPS files too
  setCounters(4, 3, 2.25);
  d.dumpAscii();
  std::string header = pad("TS", 8) + pad("Day", 14) + pad("Newton", 9);
  for (int r = 1; r <= 2; ++r)
    header += pad("R", 12) + std::to_string(r) + ":MOL1" + pad("R", 12) + std::to_string(r) + ":MOL2" + pad("R", 10) +
              std::to_string(r) + ":ENRG_F";
  // Cells 0 and 2 in region 1, cell 1 in region 2; each cell's energy is
  // 2 phases x 10 x 0.5 x 2 x (3 - 100 / 10) = -140.
  const std::string row = pad("4", 8) + pad("2.2500", 14) + pad("3", 9) + pad("4.000000e+00", 18) +
                          pad("8.000000e+00", 18) + pad("-2.800000e+02", 18) + pad("2.000000e+00", 18) +
                          pad("4.000000e+00", 18) + pad("-1.400000e+02", 18);
  EXPECT_EQ(readFile(dir + "/f.FIPS.txt"), header + "\n" + row + "\n");
  EXPECT_FALSE(testsupport::fileExists(dir + "/f.vars.txt"));
}

// Vars rows: two phases and two components give the titles NB p T S1 S2 Z1 Z2
// X11 X21 X12 X22 E1 E2 and 14 columns per row, the status last.
TEST(ResultsText, VarsRows) {
  resetResultsRun({1}, 0);
  const std::string prefix = makeTempDir("vars") + "/v";
  TextSource src;
  ResultsDumper d("FLOW", nullptr, &src);
  ASSERT_EQ(d.initialize(prefix), 0);
  setCounters(0, 0, 5);
  getGlobalData().control.outputFrequency = 3;
  d.dumpState(0, src.fluidInPlaceRows());
  // The full-grid copy of the active window gives the same rows.
  DenseBlockBuffer full(3, propertyLayout().total);
  std::copy(src.values.begin(), src.values.end(), full.values.data);
  std::copy(src.statuses.begin(), src.statuses.end(), full.ints.data);
  d.dumpState(4, stateRowsOf(full));
  getGlobalData().control.restartMode = 2;  // a restart being positioned writes nothing
  d.dumpState(5, src.fluidInPlaceRows());
  const std::vector<std::string> l = lines(readFile(prefix + ".vars.txt"));
  ASSERT_EQ(l.size(), 12u);
  EXPECT_EQ(l[0], "Time = 5");
  EXPECT_EQ(l[6], "Time = 5, Newt = 4");
  EXPECT_EQ(l[1], pad("NB", 8) + pad("p", 14) + pad("T", 14) + pad("S", 11) + "1" + pad("S", 11) + "2" + pad("Z", 11) +
                      "1" + pad("Z", 11) + "2" + pad("X", 10) + "11" + pad("X", 10) + "21" + pad("X", 10) + "12" +
                      pad("X", 10) + "22" + pad("E", 11) + "1" + pad("E", 11) + "2");
  EXPECT_EQ(l[2].substr(0, 8 + 14 + 14 + 12), pad("0", 8) + pad("100", 14) + pad("350", 14) + pad("0.5", 12));
  std::istringstream row(l[4]);
  std::vector<std::string> tokens;
  for (std::string t; row >> t;) tokens.push_back(t);
  ASSERT_EQ(tokens.size(), 14u);
  EXPECT_EQ(tokens.back(), "3");
  EXPECT_EQ(l[5], "");
  EXPECT_TRUE(std::equal(l.begin() + 1, l.begin() + 6, l.begin() + 7));  // the full-grid rows alike
}
