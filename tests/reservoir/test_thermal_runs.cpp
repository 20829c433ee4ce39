// Thermal runs of the natural formulation through the real binary, on a row
// of cells holding liquid water (one equation-of-state component, or two
// identical ones so that the injected water can be told from the resident
// water): energy and components conserved in a closed box, conduction against
// the analytical profile, and a hot-water front at the heat-balance speed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

constexpr double kRefT = 273.15;
constexpr double kWaterHeat = 75.3;  // kJ/(kmol K), every phase label of the test water

struct Row {
  int cells = 4;
  double dx = 10.0, area = 100.0, poro = 0.2, perm = 100.0;
  double rockHeat = 0.0, rockConductivity = 0.0, waterConductivity = 0.0;
  std::vector<double> temperatures;  // per cell
  int components = 1;                // 2: the injected water is a second, identical component
  std::string wells, tstep = "5*10.0", tuning;
  std::vector<int> regions;   // FIPNUM, one region when empty
  bool libraryWater = false;  // the library's water with a liquid heat capacity only
};

std::string repeat(int n, double v) {
  std::ostringstream s;
  s << n << "*" << v;
  return s.str();
}

std::string deck(const Row& r) {
  const int n = r.cells;
  const double side = std::sqrt(r.area);
  std::ostringstream s;
  s << "MODEL\nNATURAL COMPOSITIONAL THERMAL " << r.components << " /\n"
    << "NONLINEAR\nAPPL 1e-10 20 5 100.0 0.2 0.1 /\n";
  if (!r.tuning.empty()) s << "TUNING\n" << r.tuning << " /\n";
  s << "DIMENS\n"
    << n << " 1 1 /\nDX\n"
    << repeat(n, r.dx) << " /\nDY\n"
    << repeat(n, side) << " /\nDZ\n"
    << repeat(n, side) << " /\n";
  for (const char* k : {"PERMX", "PERMY", "PERMZ"}) s << k << "\n" << repeat(n, r.perm) << " /\n";
  s << "PORO\n"
    << repeat(n, r.poro) << " /\nROCK\n100.0 0.0 " << kRefT << " " << r.rockHeat << " 1.0 /\n"
    << "DEPTH\n"
    << repeat(n, 1000.0) << " /\nPRESSURE\n"
    << repeat(n, 100.0) << " /\nTEMP\n";
  for (double t : r.temperatures) s << t << " ";
  s << "/\nFIPNUM\n";
  if (r.regions.empty()) s << n << "*1";
  for (int g : r.regions) s << g << " ";
  s << " /\n";
  if (r.rockConductivity > 0.0)
    s << "THCROCK\n"
      << repeat(n, r.rockConductivity) << " /\nTHCOIL\n"
      << repeat(n, r.waterConductivity) << " /\nTHCGAS\n"
      << repeat(n, r.waterConductivity) << " /\n";
  auto each = [&](double v) {
    std::ostringstream o;
    o << v;
    if (r.components == 2) o << " " << v;
    return o.str();
  };
  s << "COMPS\nH2O" << (r.components == 2 ? " W2" : "") << " /\n";
  if (r.libraryWater)
    s << "CPL1\n" << kWaterHeat << " /\n";
  else
    s << "PCRIT\n"
      << each(220.4832) << " /\nTCRIT\n"
      << each(647.3) << " /\nACF\n"
      << each(0.344) << " /\nMW\n"
      << each(18.015) << " /\nVCRIT\n"
      << each(0.056) << " /\n"
      << "CPL1\n"
      << each(kWaterHeat) << " /\nCPG1\n"
      << each(kWaterHeat) << " /\n"
      << "CPG2\n"
      << each(0.0) << " /\nCPG3\n"
      << each(0.0) << " /\nCPG4\n"
      << each(0.0) << " /\n";
  s << "EOS\nPR /\nZI\n"
    << (r.components == 2 ? "1.0 0.0" : "1.0") << " /\n"
    << "SGOF\n0.0 0.0 1.0 0.0\n1.0 1.0 0.0 0.0 /\n"
    << r.wells << "OUTPUT\nASCII REPORT run /\nTSTEP\n"
    << r.tstep << " /\nEND\n";
  return s.str();
}

std::vector<std::vector<double>> numberRows(const std::string& text) {
  std::vector<std::vector<double>> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<double> row;
    double v;
    while (words >> v) row.push_back(v);
    if (!row.empty() && words.eof()) rows.push_back(row);
  }
  return rows;
}

struct Report {
  double time;
  std::vector<double> temperature;  // per cell
  std::vector<int> status;          // per cell
};

struct RunOutcome {
  testsupport::RunResult result;
  std::vector<std::vector<double>> fips;  // TS, Day, Newton, then per region the moles and the fluid energy
  std::vector<Report> reports;
  std::vector<std::vector<double>> rates;  // TS, Day, Newton, then per well its columns (run with wells)
};

RunOutcome run(const std::string& text) {
  const std::string dir = testsupport::makeTempDir("thermal_run");
  testsupport::writeFile(dir + "/deck.txt", text);
  RunOutcome out{testsupport::runPorosim("deck.txt", dir), {}, {}, {}};
  if (out.result.status != 0) return out;
  out.fips = numberRows(testsupport::readFile(dir + "/run.FIPS.txt"));
  out.rates = numberRows(testsupport::readFile(dir + "/run.rates.txt"));
  const std::string vars = testsupport::readFile(dir + "/run.vars.txt");
  for (size_t at = vars.find("Time = "); at != std::string::npos; at = vars.find("Time = ", at + 1)) {
    Report rep{std::stod(vars.substr(at + 7)), {}, {}};
    const size_t end = vars.find("Time = ", at + 1);
    for (const std::vector<double>& row : numberRows(vars.substr(at, end == std::string::npos ? end : end - at)))
      if (row.size() > 2) {
        rep.temperature.push_back(row[2]);
        rep.status.push_back(static_cast<int>(row.back()));
      }
    out.reports.push_back(rep);
  }
  return out;
}

const std::vector<double>& fipsAt(const RunOutcome& r, double day) {
  for (const std::vector<double>& row : r.fips)
    if (std::fabs(row[1] - day) < 1e-9) return row;
  ADD_FAILURE() << "no FIPS row at day " << day;
  return r.fips.front();
}

// Totals of a box of two regions at a report: the nc components, then the
// energy of fluid and rock (rockHeat: rock volume x heat capacity per cell).
std::vector<double> boxTotals(const RunOutcome& r, const Report& rep, int nc, double rockHeat) {
  const std::vector<double>& f = fipsAt(r, rep.time);
  const size_t n = static_cast<size_t>(nc) + 1;
  std::vector<double> t(n, 0.0);
  for (size_t i = 0; i < n; ++i) t[i] = f[3 + i] + f[3 + n + i];
  for (double T : rep.temperature) t[n - 1] += rockHeat * (T - kRefT);
  return t;
}

// Every component and the energy of a two-region box at every report as at
// the first. Temperatures are printed to 1e-3 K: the rock energy is known to
// 1e-5.
void expectBoxConserved(const RunOutcome& r, int nc, double rockHeat) {
  const std::vector<double> start = boxTotals(r, r.reports[0], nc, rockHeat);
  for (const Report& rep : r.reports) {
    SCOPED_TRACE(rep.time);
    const std::vector<double> now = boxTotals(r, rep, nc, rockHeat);
    for (size_t i = 0; i < start.size(); ++i)
      EXPECT_NEAR(now[i], start[i], (i + 1 < start.size() ? 2e-6 : 1e-5) * std::fabs(start[i])) << i;
  }
}

// Conduction between a hot and a cold half of a closed box, with flow from
// the thermal expansion: rock plus fluid energy and the water stay what they
// were at every report, while a large share of the heat changes halves. A
// rock or fluid term missing from the energy row, or a P/density term in
// other units than the enthalpy, shows here.
TEST(ThermalRuns, ClosedHotAndColdBoxConservesEnergyAndWater) {
  Row box;
  box.dx = 5.0;
  box.temperatures = {400.0, 400.0, 300.0, 300.0};
  box.regions = {1, 1, 2, 2};
  box.rockHeat = 2000.0;
  box.rockConductivity = 200.0;
  box.waterConductivity = 50.0;
  const RunOutcome r = run(deck(box));
  ASSERT_EQ(r.result.status, 0) << r.result.output;
  ASSERT_EQ(r.reports.size(), 6u);
  const double cellVolume = box.dx * box.area, rockVolume = (1.0 - box.poro) * cellVolume;
  auto total = [&](const Report& rep, int column) {
    const std::vector<double>& f = fipsAt(r, rep.time);
    double sum = f[column] + f[column + 2];
    if (column == 4)
      for (double T : rep.temperature) sum += rockVolume * box.rockHeat * (T - kRefT);
    return sum;
  };
  const double water0 = total(r.reports[0], 3), energy0 = total(r.reports[0], 4);
  for (const Report& rep : r.reports) {
    SCOPED_TRACE(rep.time);
    EXPECT_NEAR(total(rep, 3), water0, 2e-6 * water0);
    // Temperatures are printed to 1e-3 K: the rock energy is known to 1e-6.
    EXPECT_NEAR(total(rep, 4), energy0, 3e-6 * energy0);
  }
  const Report& last = r.reports.back();
  // The cells at the contact exchange about 10 K each way.
  EXPECT_LT(last.temperature[1], 392.0);
  EXPECT_GT(last.temperature[2], 306.0);
  EXPECT_GT(last.temperature[1], last.temperature[2]);
}

// A rod of rock with a hot and a cold half and next to no flow: the
// temperatures follow T = (T1 + T2)/2 - (T1 - T2)/2 erf(x / (2 sqrt(a t))),
// within the discretisation error, which falls as cells and steps shrink.
TEST(ThermalRuns, ConductionInARodFollowsTheErrorFunction) {
  const double length = 20.0, days = 20.0, hot = 400.0, cold = 300.0;
  Row rod;
  rod.poro = 0.001;
  rod.perm = 1e-4;
  rod.rockHeat = 2000.0;
  rod.rockConductivity = 200.0;
  rod.waterConductivity = 50.0;
  rod.tstep = "20.0";
  // Fluid share of the heat capacity: water at about 50 kmol/m3.
  const double heat = (1.0 - rod.poro) * rod.rockHeat + rod.poro * 50.0 * kWaterHeat;
  const double conductivity = (1.0 - rod.poro) * rod.rockConductivity + rod.poro * rod.waterConductivity;
  const double a = conductivity / heat;
  std::vector<double> error;
  for (int n : {20, 40}) {
    rod.cells = n;
    rod.dx = length / n;
    rod.temperatures.assign(static_cast<size_t>(n), cold);
    for (int i = 0; i < n / 2; ++i) rod.temperatures[static_cast<size_t>(i)] = hot;
    // Steps shrink with the square of the cell size.
    const double step = 0.4 * (20.0 / n) * (20.0 / n);
    rod.tuning = std::to_string(step) + " " + std::to_string(step) + " " + std::to_string(step) + " 2.0";
    const RunOutcome r = run(deck(rod));
    ASSERT_EQ(r.result.status, 0) << r.result.output;
    const Report& last = r.reports.back();
    ASSERT_NEAR(last.time, days, 1e-9);
    ASSERT_EQ(last.temperature.size(), static_cast<size_t>(n));
    double worst = 0.0;
    for (int i = 0; i < n; ++i) {
      const double x = (i + 0.5) * rod.dx - 0.5 * length;
      const double exact = 0.5 * (hot + cold) - 0.5 * (hot - cold) * std::erf(x / (2.0 * std::sqrt(a * days)));
      worst = std::max(worst, std::fabs(last.temperature[static_cast<size_t>(i)] - exact));
    }
    error.push_back(worst);
  }
  EXPECT_LT(error[0], 2.0);
  EXPECT_LT(error[1], 0.6 * error[0]) << error[0] << " " << error[1];
}

// Water at 420 K into the first cell of a row of 40, produced from the last.
const char* const kDoublet =
    "WELSPECS\nINJ G 1 1 1000.0 /\nPROD G 40 1 1000.0 /\n/\n"
    "COMPDAT\nINJ 1 1 1 1 OPEN /\nPROD 40 1 1 1 OPEN /\n/\n"
    "WCONINJE\nINJ OIL OPEN BHP * 110.0 * 420.0 /\n/\n"
    "WELLSTRE\nINJ 0.0 1.0 /\n/\n"
    "WCONPROD\nPROD OPEN BHP * * * * * 100.0 /\n/\n";

// Hot water into cold water: the temperature front (halfway between the two
// temperatures) lags the injected water by the heat-capacity balance,
//   x_T = injected kmol * c / (A ((1 - phi) C_r + phi rho c)),
// within 5 % of the row's length at every report.
TEST(ThermalRuns, HotWaterFrontMovesAtTheHeatBalanceSpeed) {
  const double cold = 320.0, hot = 420.0;
  Row row;
  row.wells = kDoublet;
  row.cells = 40;
  row.dx = 2.5;
  row.poro = 0.25;
  row.rockHeat = 2000.0;
  row.components = 2;
  row.temperatures.assign(40, cold);
  const RunOutcome r = run(deck(row));
  ASSERT_EQ(r.result.status, 0) << r.result.output;
  const double length = row.cells * row.dx;
  int fronts = 0;
  for (const Report& rep : r.reports) {
    if (rep.time <= 0.0) continue;
    SCOPED_TRACE(rep.time);
    const std::vector<double>& f = fipsAt(r, rep.time);
    const double resident = f[3], injected = f[4];
    const double rho = (resident + injected) / (length * row.area * row.poro);
    const double expected =
        injected * kWaterHeat / (row.area * ((1.0 - row.poro) * row.rockHeat + row.poro * rho * kWaterHeat));
    const double mid = 0.5 * (hot + cold);
    const std::vector<double>& T = rep.temperature;
    double front = -1.0;
    for (size_t i = 0; i + 1 < T.size() && front < 0.0; ++i)
      if ((T[i] - mid) * (T[i + 1] - mid) <= 0.0 && T[i] != T[i + 1])
        front = (i + 0.5) * row.dx + row.dx * (T[i] - mid) / (T[i] - T[i + 1]);
    ASSERT_GT(front, 0.0);
    EXPECT_NEAR(front, expected, 0.05 * length);
    // The injected water is ahead of the heat: no breakthrough yet.
    EXPECT_LT(injected / (resident + injected), 0.9);
    ++fronts;
  }
  EXPECT_EQ(fronts, 5);
}

}  // namespace

// The injected stream used to start its flash from the gas label, which a
// stable single phase keeps: hot liquid water went in with the ideal-gas
// enthalpy of the library's water (the first cell stayed near 340 K).
TEST(ThermalRuns, InjectedHotWaterCarriesTheLiquidEnthalpy) {
  Row row;
  row.wells = kDoublet;
  std::string& w = row.wells;
  w.replace(w.find("INJ 0.0 1.0"), 11, "INJ 1.0");
  row.cells = 40;
  row.dx = 2.5;
  row.poro = 0.25;
  row.rockHeat = 2000.0;
  row.libraryWater = true;
  row.temperatures.assign(40, 320.0);
  const RunOutcome r = run(deck(row));
  ASSERT_EQ(r.result.status, 0) << r.result.output;
  const std::vector<double>& T = r.reports.back().temperature;
  EXPECT_GT(T[0], 418.0);
  EXPECT_LT(T[0], 420.0 + 1e-6);
}

// A closed box of four cells, hot half and cold half, on one of the
// multiphase fluids: `fluid` names the MODEL's fluid and its counts, the
// rest of the deck after TEMP comes in `tail`.
std::string multiphaseBox(const std::string& fluid, double pressure, double hot, double cold,
                          const std::string& tail) {
  std::ostringstream s;
  s << "MODEL\nNATURAL " << fluid << " /\nNONLINEAR\nAPPL 1e-10 20 5 100.0 0.2 0.1 /\n"
    << "DIMENS\n4 1 1 /\nDX\n4*10.0 /\nDY\n4*10.0 /\nDZ\n4*10.0 /\nPERMX\n4*100.0 /\nPERMY\n4*100.0 /\n"
    << "PERMZ\n4*100.0 /\nPORO\n4*0.2 /\nROCK\n" << pressure << " 0.0 273.15 2000.0 1.0 /\nDEPTH\n4*1000.0 /\n"
    << "FIPNUM\n1 1 2 2 /\nPRESSURE\n4*" << pressure << " /\nTEMP\n"
    << hot << " " << hot << " " << cold << " " << cold << " /\n"
    << "THCROCK\n4*200.0 /\nTHCOIL\n4*50.0 /\nTHCGAS\n4*5.0 /\nTHCWATER\n4*50.0 /\n"
    << tail << "SWOF\n0.0 0.0 1.0 0.0\n1.0 1.0 0.0 0.0 /\nSGOF\n0.0 0.0 1.0 0.0\n1.0 1.0 0.0 0.0 /\n"
    << "OUTPUT\nASCII REPORT run /\nTSTEP\n5*10.0 /\nEND\n";
  return s.str();
}

// The K-value tables of the three-phase example (methane, n-decane, water).
std::string exampleKValueTables() {
  const std::string text = testsupport::readFile(testsupport::sourceDir() + "/examples/three_phase_kvalue.txt");
  const size_t from = text.find("\nKVTABLIM"), to = text.find("\nSGOF", from);
  return text.substr(from + 1, to - from);
}

struct MultiphaseBox {
  const char* name;
  std::string deck;
  int components;
  double hot, cold;
  std::vector<int> first, last;  // the cells' statuses at the first and the last report
};

// Three phases of the multiphase fluids (water, oil, gas; hydrocarbons and
// water) in a closed box with a hot and a cold half: energy (rock and fluid)
// and every component kept at every report. The equation-of-state flashes
// on four components with water and oil (status 4) at 100 bar, and at 60 bar
// with gas in the hot half (status 8: three phases, the water's composition
// held), which appears in the warming cell of the cold half; the K-value
// tables with gas only in the hot half.
TEST(ThermalRuns, MultiphaseFluidBoxesConserveEnergyAndComponents) {
  const std::string eos = "COMPS\nC1 NC4 C10 H2O /\nPROPERTIESDVE\n0 0 0 0 0 0 0 0 0 /\nEOS\nPR /\nZI\n0.1 0.1 0.3 0.5 /\n";
  const std::string kvalue =
      "COMPS\nC1 NC10 H2O /\nZI\n0.08 0.32 0.6 /\nPROPERTIESDVE\n0 0 0 0 0 0 0 0 0 /\n" + exampleKValueTables();
  const MultiphaseBox boxes[] = {
      {"MFLASH, water and oil", multiphaseBox("MFLASH THERMAL 4 3", 100.0, 400.0, 350.0, eos), 4, 400.0, 350.0,
       {4, 4, 4, 4}, {4, 4, 4, 4}},
      {"GHCFLASH, water and oil", multiphaseBox("GHCFLASH THERMAL 4 3", 100.0, 400.0, 350.0, eos), 4, 400.0, 350.0,
       {4, 4, 4, 4}, {4, 4, 4, 4}},
      {"GHCFLASH, gas appears", multiphaseBox("GHCFLASH THERMAL 4 3", 60.0, 420.0, 340.0, eos), 4, 420.0, 340.0,
       {8, 8, 4, 4}, {8, 8, 8, 4}},
      {"KVALUE, gas in the hot half", multiphaseBox("KVALUE THERMAL 3 3", 50.0, 365.0, 335.0, kvalue), 3, 365.0,
       335.0, {8, 8, 4, 4}, {8, 8, 4, 4}},
  };
  for (const MultiphaseBox& box : boxes) {
    SCOPED_TRACE(box.name);
    const RunOutcome r = run(box.deck);
    ASSERT_EQ(r.result.status, 0) << r.result.output;
    ASSERT_EQ(r.reports.size(), 6u);
    const double rock = 0.8 * 1000.0 * 2000.0;  // rock volume x heat capacity of a cell
    expectBoxConserved(r, box.components, rock);
    // Heat crossed the contact.
    const std::vector<double>& T = r.reports.back().temperature;
    EXPECT_LT(T[1], box.hot - 1.0);
    EXPECT_GT(T[2], box.cold + 1.0);
    EXPECT_EQ(r.reports.front().status, box.first);
    EXPECT_EQ(r.reports.back().status, box.last);
  }
}

// A thermal black-oil deck without energy data ran into ever smaller steps
// ("Time step is too small"): it is refused at set-up, naming the keywords.
TEST(ThermalRuns, TableFluidWithoutEnergyDataIsRefusedAtSetUp) {
  std::string text = testsupport::readFile(testsupport::sourceDir() + "/examples/gas_injection.txt");
  text.replace(text.find("NATURAL BLACKOIL ISOTHERMAL"), 27, "NATURAL BLACKOIL THERMAL");
  const RunOutcome r = run(text);
  EXPECT_EQ(r.result.status, 1);
  EXPECT_NE(r.result.output.find("THERMAL with the BLACKOIL fluid needs ENTPVT"), std::string::npos)
      << r.result.output;
  EXPECT_NE(r.result.output.find("ROCK item 4"), std::string::npos) << r.result.output;
}

// Hot water into a dead oil at its residual saturation (the oil stays, the
// water moves), on 100 cells of 1 m; energy in kJ per kg of phase (ENTPVT).
std::string hotWaterDeadOil(const std::string& formulation) {
  std::ostringstream s;
  s << "MODEL\n" << formulation << " DEADOIL THERMAL /\nTUNING\n1.0 2.0 1.0 2.0 /\n"
    << "DIMENS\n100 1 1 /\nDX\n100*1.0 /\nDY\n100*10.0 /\nDZ\n100*10.0 /\nDEPTH\n100*1500.0 /\n"
    << "PORO\n100*0.25 /\nPERMX\n100*500.0 /\nPERMY\n100*500.0 /\nPERMZ\n100*500.0 /\n"
    << "ROCK\n100.0 0.0 273.15 2400.0 /\nTHCROCK\n100*216.0 /\nTHCOIL\n100*11.2 /\nTHCWATER\n100*51.84 /\n"
    << "PRESSURE\n100*100.0 /\nSWAT\n100*0.8 /\nTEMP\n320.0 /\n"
    << "SWOF\n0.20 0.000 1.000 0.0\n0.80 0.400 0.000 0.0\n1.00 0.600 0.000 0.0 /\n"
    << "PVDO\n50.0 1.02 5.0\n200.0 1.01 5.2 /\nPVTW\n100.0 1.0 4.5e-5 0.5 0.0 /\nDENSITY\n850.0 1000.0 /\n"
    << "ENTPVT\n273.15 2.0 0.0 4.18 /\n"
    << "WELSPECS\nINJ G 1 1 1500.0 /\nPROD G 100 1 1500.0 /\n/\n"
    << "COMPDAT\nINJ 1 1 1 1 OPEN * * 0.2 /\nPROD 100 1 1 1 OPEN * * 0.2 /\n/\n"
    << "WCONINJE\nINJ WATER OPEN RATE 20.0 200.0 * 420.0 /\n/\nWELLSTRE\nINJ 1.0 0.0 /\n/\n"
    << "WCONPROD\nPROD OPEN BHP * * * * * 90.0 /\n/\nOUTPUT\nASCII REPORT run /\nTSTEP\n40*2.0 /\nEND\n";
  return s.str();
}

// The flood of a dead oil in NATURAL: water and energy (fluid and rock)
// change by what the wells carry in and out over every report interval, the
// temperature front (halfway between 320 and 420 K) moves at the
// heat-capacity balance speed,
//   v = q rho_w c_w / (A ((1 - phi) C_r + phi (S_w rho_w c_w + S_o rho_o c_o))),
// and the MOLAR formulation gives the same run.
TEST(ThermalRuns, HotWaterFloodOfADeadOilInNaturalAndMolar) {
  const double cells = 100, dx = 1.0, area = 100.0, poro = 0.25, rockHeat = 2400.0, cw = 4.18, co = 2.0;
  const double cold = 320.0, hot = 420.0, rate = 20.0 * 1000.0;  // kg of water a day
  const RunOutcome natural = run(hotWaterDeadOil("NATURAL"));
  const RunOutcome molar = run(hotWaterDeadOil("MOLAR"));
  ASSERT_EQ(natural.result.status, 0) << natural.result.output;
  ASSERT_EQ(molar.result.status, 0) << molar.result.output;
  ASSERT_EQ(natural.reports.size(), 41u);
  const double rockVolume = (1.0 - poro) * dx * area;
  auto energy = [&](const Report& rep) {
    double e = fipsAt(natural, rep.time)[5];
    for (double T : rep.temperature) e += rockVolume * rockHeat * (T - kRefT);
    return e;
  };
  std::vector<double> fronts;
  for (size_t k = 1; k < natural.reports.size(); ++k) {
    const Report& a = natural.reports[k - 1];
    const Report& b = natural.reports[k];
    SCOPED_TRACE(b.time);
    // Injected water and heat over the interval (rates of the rates table, per step).
    double water = 0.0, heat = 0.0, grossWater = 0.0, grossHeat = 0.0;
    for (const std::vector<double>& row : natural.rates)
      if (row[1] > a.time + 1e-9 && row[1] < b.time + 1e-9) {
        const double dt = row[1] - natural.rates[static_cast<size_t>(&row - natural.rates.data()) - 1][1];
        water -= dt * (row[5] + row[10]) * 1000.0;
        heat -= dt * (row[7] + row[12]);
        grossWater -= dt * row[5] * 1000.0;
        grossHeat -= dt * row[7];
      }
    const std::vector<double>& fa = fipsAt(natural, a.time);
    const std::vector<double>& fb = fipsAt(natural, b.time);
    // The tables print 6 to 7 digits: 1e-4 of what came in over the interval.
    EXPECT_NEAR(fb[3] - fa[3], water, 1e-4 * grossWater);
    EXPECT_NEAR(energy(b) - energy(a), heat, 1e-4 * grossHeat);
    const std::vector<double>& T = b.temperature;
    const double mid = 0.5 * (hot + cold);
    double front = -1.0;
    for (size_t i = 0; i + 1 < T.size() && front < 0.0; ++i)
      if ((T[i] - mid) * (T[i + 1] - mid) <= 0.0 && T[i] != T[i + 1])
        front = (i + 0.5) * dx + dx * (T[i] - mid) / (T[i] - T[i + 1]);
    fronts.push_back(front);
    // Natural and molar: the same temperatures.
    const Report& m = molar.reports[k];
    ASSERT_EQ(m.temperature.size(), T.size());
    for (size_t i = 0; i < T.size(); ++i) EXPECT_NEAR(m.temperature[i], T[i], 1e-3 * (hot - cold)) << i;
    EXPECT_NEAR(fipsAt(molar, b.time)[3], fb[3], 1e-3 * fb[3]);
  }
  const std::vector<double>& last = natural.fips.back();
  const double pore = cells * dx * area * poro;
  const double rhoW = last[3] / (0.8 * pore), rhoO = last[4] / (0.2 * pore);
  const double speed =
      rate * cw / (area * ((1.0 - poro) * rockHeat + poro * (0.8 * rhoW * cw + 0.2 * rhoO * co)));
  // From day 40 to day 80 the front moves at the balance speed; at day 80
  // it stands where the balance puts it, less the spread of the first cells.
  ASSERT_GT(fronts[19], 0.0);
  EXPECT_NEAR((fronts.back() - fronts[19]) / 40.0, speed, 0.02 * speed);
  EXPECT_NEAR(fronts.back(), speed * 80.0, 0.02 * speed * 80.0);
}

// Steam in a closed box: a hot half of water and steam with some methane
// (450 K) beside a cold half that also holds oil (320 K), at 20 bar. The hot
// cells hold water and gas with the water composition fixed (status 7); the
// cold ones all three phases with it fixed (status 8), and a hot cell takes
// oil in (7 to 8) as it cools. Energy (rock and fluid) and every component
// stay what they were at every report.
static std::string steamBox(const std::string& formulation) {
  return "MODEL\n" + formulation +
         " MFLASH THERMAL 3 3 /\nNONLINEAR\nAPPL 1e-10 20 5 100.0 0.2 0.1 /\n"
         "DIMENS\n4 1 1 /\nDX\n4*5.0 /\nDY\n4*10.0 /\nDZ\n4*10.0 /\nPERMX\n4*100.0 /\nPERMY\n4*100.0 /\n"
         "PERMZ\n4*100.0 /\nPORO\n4*0.2 /\nROCK\n20.0 0.0 273.15 2000.0 1.0 /\nDEPTH\n4*1000.0 /\n"
         "FIPNUM\n1 1 2 2 /\nPRESSURE\n4*20.0 /\nTEMP\n450.0 450.0 320.0 320.0 /\n"
         "THCROCK\n4*200.0 /\nTHCOIL\n4*10.0 /\nTHCGAS\n4*3.0 /\nTHCWATER\n4*50.0 /\n"
         "COMPS\nC1 NC10 H2O /\nCPL1\n60.0 300.0 75.3 /\nHVAPR\n0.0 0.0 40000.0 /\n"
         "PROPERTIESDVE\n0 0 0 0 0 0 0 0 0 /\nEOS\nPR /\n"
         "ZMF\n0.1 0.1 0.02 0.02 0.001 0.001 0.15 0.15 0.899 0.899 0.83 0.83 /\n"
         "SWOF\n0.0 0.0 1.0 0.0\n0.2 0.0 0.6 0.0\n0.8 0.6 0.0 0.0\n1.0 1.0 0.0 0.0 /\n"
         "SGOF\n0.0 0.0 1.0 0.0\n0.1 0.0 0.7 0.0\n1.0 0.8 0.0 0.0 /\n"
         "OUTPUT\nASCII REPORT run /\nTSTEP\n5*8.0 /\nEND\n";
}

TEST(ThermalRuns, SteamBoxReachesTheFixedWaterStatusesAndConserves) {
  const RunOutcome r = run(steamBox("NATURAL"));
  ASSERT_EQ(r.result.status, 0) << r.result.output;
  ASSERT_EQ(r.reports.size(), 6u);
  const std::vector<int> first = {7, 7, 8, 8};
  EXPECT_EQ(r.reports.front().status, first);
  EXPECT_EQ(r.reports.back().status[1], 8);
  const double rock = 0.8 * 500.0 * 2000.0;  // rock volume x heat capacity of a cell
  expectBoxConserved(r, 3, rock);
  EXPECT_LT(r.reports.back().temperature[1], 440.0);
  EXPECT_GT(r.reports.back().temperature[2], 330.0);
}

// The steam example on finer rows. Before the steam reaches the producer
// (40 cells of 2.5 m, 30 days): oil appeared at the trace saturation in the
// injector's cell, which the steam had swept of hydrocarbons; the cell gained
// them from nothing, lost the phase again at the next update and cut the
// step, 91 cuts of 300 steps. Past breakthrough (20 cells of 2.5 m, the steam
// at the producer from about day 15): the condensate in the producer's cell
// dipped below its critical saturation, where the three-phase rule gives the
// absent oil the gas-oil table's relative permeability, and the producer drew
// that oil, which the cell did not hold; every Newton iteration from there
// swung back, and the run stopped at day 19.5 (status 1). No step is cut now.
TEST(ThermalRuns, SteamOnFinerRowsCutsNoStep) {
  struct Row {
    int cells;
    const char* schedule;
    bool breakthrough;
  };
  for (const Row& row : {Row{40, "6*5.0", false}, Row{20, "5*5.0", true}}) {
    SCOPED_TRACE(row.cells);
    std::string deck = testsupport::readFile(testsupport::sourceDir() + "/examples/steam_injection.txt");
    const std::string n = std::to_string(row.cells);
    const auto swap = [&](const std::string& from, const std::string& to) {
      for (std::size_t at = deck.find(from); at != std::string::npos; at = deck.find(from, at + to.size()))
        deck.replace(at, from.size(), to);
    };
    swap("\n10 1 1 /", "\n" + n + " 1 1 /");
    swap("DX\n10*10.0 /", "DX\n" + n + "*2.5 /");
    swap("10*", n + "*");
    swap("PROD G 10 1", "PROD G " + n + " 1");
    swap("PROD 10 1 1 1", "PROD " + n + " 1 1 1");
    swap("TSTEP\n6*5.0 /", std::string("TSTEP\n") + row.schedule + " /");
    const std::string dir = testsupport::makeTempDir("steam_row" + n);
    testsupport::writeFile(dir + "/deck.txt", deck);
    const testsupport::RunResult r = testsupport::runPorosim("deck.txt", dir);
    ASSERT_EQ(r.status, 0) << r.output;
    const std::size_t at = r.output.rfind("Totals:");
    ASSERT_NE(at, std::string::npos);
    double time = 0.0;
    int steps = 0, cut = -1, newton = 0, wasted = -1;
    ASSERT_EQ(std::sscanf(r.output.c_str() + at, "Totals: %lf, %d(%d), %d(%d)", &time, &steps, &cut, &newton, &wasted),
              5);
    EXPECT_GT(steps, 0);
    EXPECT_EQ(cut, 0);
    EXPECT_EQ(wasted, 0);
    // The producer's temperature (column 11 of the rates) at the last step:
    // hot once the steam has reached it.
    const std::vector<std::vector<double>> rates = numberRows(testsupport::readFile(dir + "/steam_injection.rates.txt"));
    ASSERT_FALSE(rates.empty());
    ASSERT_GT(rates.back().size(), 10u);
    if (row.breakthrough)
      EXPECT_GT(rates.back()[10], 450.0);
    else
      EXPECT_LT(rates.back()[10], 330.0);
  }
}

// The same box in molar variables: closed, it converged and conserved, but
// with wells the molar multiphase runs failed or parted from the natural
// ones, so the combination is refused at set-up, before any step.
TEST(ThermalRuns, SteamBoxInMolarVariablesIsRefusedAtSetUp) {
  const RunOutcome r = run(steamBox("MOLAR"));
  EXPECT_EQ(r.result.status, 1) << r.result.output;
  EXPECT_NE(r.result.output.find("MODEL keyword: the MOLAR formulation does not run with the three-phase MFLASH fluid; "
                                 "use NATURAL. Exit..."),
            std::string::npos)
      << r.result.output;
  EXPECT_EQ(r.result.output.find("%% T ="), std::string::npos) << r.result.output;
}

// The 16-cell CO2 injection made thermal with a rock whose heat capacity no
// flow can move: its rates are the isothermal run's. The rock volume used to
// grow as the pressure fell, and the energy it took from the temperature
// (counted from the ROCK reference temperature, here 0 K) cooled every cell
// by 0.3 K and moved the rates by up to 0.2 %. Its equation-of-state fluid
// without heat capacities runs on the library's, with a warning.
TEST(ThermalRuns, FrozenTemperatureGivesTheIsothermalRates) {
  const std::string base =
      testsupport::readFile(testsupport::sourceDir() + "/tests/simulation/decks/fluid-table-co2.txt");
  std::string frozen = base;
  frozen.replace(frozen.find("ISOTHERMAL 6"), 12, "THERMAL 6");
  frozen.replace(frozen.find("273.15 2000.0"), 13, "0.0 2.2e12");
  for (const char* key : {"CPL1\n", "CPG1\n"}) {
    const size_t at = frozen.find(key);
    frozen.erase(at, frozen.find('\n', frozen.find('\n', at) + 1) + 1 - at);
  }
  const RunOutcome a = run(base), b = run(frozen);
  ASSERT_EQ(a.result.status, 0) << a.result.output;
  ASSERT_EQ(b.result.status, 0) << b.result.output;
  EXPECT_NE(b.result.output.find("Warning: THERMAL with an equation-of-state fluid, no CPG1 to CPG4 or CPL1 to CPL4: "
                                 "the component library's ideal-gas heat capacities are used."),
            std::string::npos)
      << b.result.output;
  ASSERT_EQ(a.rates.size(), b.rates.size());
  // Isothermal: BHP, GIR, OIR per well; thermal adds TEMP after BHP and HEAT.
  const std::pair<int, int> columns[] = {{3, 3}, {4, 5}, {5, 6}, {6, 8}, {7, 10}, {8, 11}};
  for (size_t k = 0; k < a.rates.size(); ++k) {
    ASSERT_NEAR(b.rates[k][1], a.rates[k][1], 1e-9);
    for (auto [i, t] : columns)
      EXPECT_NEAR(b.rates[k][t], a.rates[k][i], 1e-5 * std::fabs(a.rates[k][i]) + 1e-9) << "day " << a.rates[k][1];
    EXPECT_NEAR(b.rates[k][9], 360.0, 1e-6) << "producer temperature, day " << a.rates[k][1];
  }
  for (const Report& r : b.reports)
    for (double T : r.temperature) EXPECT_NEAR(T, 360.0, 1e-6) << "day " << r.time;
}

// Thermal molar against thermal natural variables on a closed box of methane
// and n-decane in two phases, hot and cold halves: the same moles, energy
// and temperatures at every report (to the printed digits and the Newton
// tolerance), and the molar run conserves them. The molar cells used to
// count no phase enthalpy: the fluid energy was the pressure term alone and
// came out negative.
TEST(ThermalRuns, MolarBoxAgreesWithTheNaturalVariables) {
  auto box = [](const std::string& formulation) {
    return "MODEL\n" + formulation +
           " COMPOSITIONAL THERMAL 2 /\nNONLINEAR\nAPPL 1e-10 20 5 100.0 0.2 0.1 /\n"
           "DIMENS\n4 1 1 /\nDX\n4*10.0 /\nDY\n4*10.0 /\nDZ\n4*10.0 /\nPERMX\n4*100.0 /\nPERMY\n4*100.0 /\n"
           "PERMZ\n4*100.0 /\nPORO\n4*0.2 /\nROCK\n50.0 0.0 273.15 2000.0 1.0 /\nDEPTH\n4*1000.0 /\n"
           "FIPNUM\n1 1 2 2 /\nPRESSURE\n4*50.0 /\nTEMP\n450.0 450.0 320.0 320.0 /\n"
           "THCROCK\n4*200.0 /\nTHCOIL\n4*20.0 /\nTHCGAS\n4*5.0 /\n"
           "COMPS\nC1 NC10 /\nCPL1\n60.0 300.0 /\nEOS\nPR /\nZI\n0.4 0.6 /\n"
           "SGOF\n0.0 0.0 1.0 0.0\n1.0 1.0 0.0 0.0 /\n"
           "OUTPUT\nASCII REPORT run /\nTSTEP\n5*10.0 /\nEND\n";
  };
  const RunOutcome natural = run(box("NATURAL"));
  const RunOutcome molar = run(box("MOLAR"));
  ASSERT_EQ(natural.result.status, 0) << natural.result.output;
  ASSERT_EQ(molar.result.status, 0) << molar.result.output;
  ASSERT_EQ(molar.reports.size(), 6u);
  ASSERT_EQ(natural.reports.size(), molar.reports.size());
  for (size_t k = 0; k < molar.reports.size(); ++k) {
    const Report& a = natural.reports[k];
    const Report& b = molar.reports[k];
    SCOPED_TRACE(b.time);
    const std::vector<double>& fa = fipsAt(natural, a.time);
    const std::vector<double>& fb = fipsAt(molar, b.time);
    ASSERT_EQ(fa.size(), fb.size());
    for (size_t i = 3; i < fa.size(); ++i) EXPECT_NEAR(fb[i], fa[i], 2e-6 * std::fabs(fa[i])) << i;
    for (size_t c = 0; c < a.temperature.size(); ++c) EXPECT_NEAR(b.temperature[c], a.temperature[c], 2e-3) << c;
    EXPECT_EQ(b.status, a.status);
  }
  expectBoxConserved(molar, 2, 0.8 * 1000.0 * 2000.0);
  // Heat went from the hot half to the cold one.
  EXPECT_LT(molar.reports.back().temperature[1], 446.0);
  EXPECT_GT(molar.reports.back().temperature[2], 324.0);
}
