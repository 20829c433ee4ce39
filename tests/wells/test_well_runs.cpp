// Whole runs of the program with an injector and a producer: the dead-oil
// example and a small black-oil case, with rate and BHP controls, switching,
// an economic limit and the well files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "output/Hdf5Utils.h"
#include "output/h5_read.h"
#include "support/deck_tables.h"
#include "support/test_support.h"
#include "wells/WellStateRecord.h"

using testsupport::fileExists;
using testsupport::makeTempDir;
using testsupport::readFile;
using testsupport::runPorosim;
using testsupport::writeFile;

namespace {
// The example with its OUTPUT given and its TSTEP list replaced.
std::string exampleWith(const std::string& output, const std::string& tstep) {
  std::string deck = readFile(testsupport::sourceDir() + "/examples/tiny.txt");
  const size_t out = deck.find("OUTPUT\n");
  const size_t end = deck.find("END");
  return deck.substr(0, out) + output + "TSTEP\n" + tstep + "\n" + deck.substr(end);
}

std::vector<std::vector<double>> ratesRows(const std::string& text, std::vector<std::string>& header) {
  return testsupport::tableRows(text, &header);
}

size_t column(const std::vector<std::string>& header, const std::string& name) {
  for (size_t k = 0; k < header.size(); ++k)
    if (header[k] == name) return k;
  ADD_FAILURE() << "no column " << name;
  return 0;
}

const std::string kBlackOil = R"(
MODEL
NATURAL BLACKOIL ISOTHERMAL /
LINEAR
SUPERLU /
/
VERBOSE
ALL BRIEF /
DIMENS
3 3 2 /
DX
18*50.0 /
DY
18*50.0 /
DZ
18*5.0 /
DEPTH
9*2000.0 9*2005.0 /
PORO
18*0.3 /
PERMX
18*200.0 /
PERMY
18*200.0 /
PERMZ
18*20.0 /
ROCK
1.0135 4.35e-5 /
PRESSURE
18*300.0 /
SWAT
18*0.15 /
SGAS
18*0.0 /
PBUB
18*276.8 /
)" + std::string(testdecks::kBlackOilTables) + R"(WELSPECS
INJ G 1 1 2000.0 /
PROD G 3 3 2000.0 /
/
COMPDAT
INJ 1 1 1 2 OPEN /
PROD 3 3 1 2 OPEN /
/
WCONINJE
INJ WATER OPEN RATE 200.0 400.0 * /
/
WELLSTRE
INJ 0.0 0.0 1.0 /
/
WCONPROD
PROD OPEN ORAT 400.0 * * * * 200.0 /
/
OUTPUT
ASCII REPORT bo WELLS /
TSTEP
10*10.0 /
END
)";
}  // namespace

// Dead oil: the injector holds its water rate, the producer its BHP, and at
// the end of the run the producer takes what the injector puts in.
TEST(WellRuns, DeadOilInjectorAndProducer) {
  const std::string dir = makeTempDir("deadoil_wells");
  writeFile(dir + "/tiny.txt", exampleWith("OUTPUT\nASCII REPORT tiny WELLS /\n", "10*20.0 /"));
  const auto r = runPorosim(dir + "/tiny.txt", dir);
  ASSERT_EQ(r.status, 0) << r.output;
  std::vector<std::string> h;
  const auto rows = ratesRows(readFile(dir + "/tiny.rates.txt"), h);
  ASSERT_GT(rows.size(), 5u);
  const size_t wir = column(h, "INJ:WIR"), bhp = column(h, "PROD:BHP");
  const size_t wpr = column(h, "PROD:WPR"), opr = column(h, "PROD:OPR");
  for (size_t k = 1; k < rows.size(); ++k) {
    EXPECT_NEAR(rows[k][wir], -50.0, 1e-3) << "row " << k;
    EXPECT_NEAR(rows[k][bhp], 150.0, 1e-9);
  }
  const std::vector<double>& last = rows.back();
  EXPECT_NEAR(last[wpr] + last[opr], 50.0, 2.5);  // voidage replaced (formation volume factors near 1)
  // One well file per well, a block per accepted step.
  const std::string file = readFile(dir + "/tiny.WELLS.StdWell_INJ.txt");
  EXPECT_EQ(file.rfind("Time = ", 0), 0u) << file;
  EXPECT_NE(file.find(" PERF_NB     RATE_C0     RATE_C1     RATE_P0     RATE_P1\n"), std::string::npos);
  EXPECT_TRUE(fileExists(dir + "/tiny.WELLS.StdWell_PROD.txt"));
}

// The block system places the wells through their handlers: the same run
// with block GMRES and with the direct solver gives the same rates.
TEST(WellRuns, BlockSystemRunMatchesTheDirectSolver) {
  std::vector<std::vector<double>> results[2];
  for (int k = 0; k < 2; ++k) {
    const std::string dir = makeTempDir(k == 0 ? "wells_superlu" : "wells_gmres");
    std::string deck = exampleWith("OUTPUT\nASCII REPORT tiny /\n", "5*10.0 /");
    if (k == 1) deck.replace(deck.find("SUPERLU /"), 9, "GMRES_BILU0 1.0e-10 200 50 /");
    writeFile(dir + "/tiny.txt", deck);
    const auto r = runPorosim(dir + "/tiny.txt", dir);
    ASSERT_EQ(r.status, 0) << r.output;
    std::vector<std::string> h;
    results[k] = ratesRows(readFile(dir + "/tiny.rates.txt"), h);
  }
  ASSERT_EQ(results[0].size(), results[1].size());
  for (size_t i = 0; i < results[0].size(); ++i)
    for (size_t j = 3; j < results[0][i].size(); ++j)
      EXPECT_NEAR(results[1][i][j], results[0][i][j], 1e-5 * std::max(1.0, std::fabs(results[0][i][j])))
          << "row " << i << " column " << j;
}

// Black oil: the producer's oil rate falls off once the pressure reaches its
// BHP limit, and it switches to BHP control with the report.
TEST(WellRuns, BlackOilProducerSwitchesToItsBhpLimit) {
  const std::string dir = makeTempDir("blackoil_wells");
  writeFile(dir + "/bo.txt", kBlackOil);
  const auto r = runPorosim(dir + "/bo.txt", dir);
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string log = readFile(dir + "/bo.log.txt");
  EXPECT_NE(log.find("Well PROD switched to BHP at   200.0 (ORAT constraint at     400.0)\n"), std::string::npos)
      << log;
  std::vector<std::string> h;
  const auto rows = ratesRows(readFile(dir + "/bo.rates.txt"), h);
  const size_t opr = column(h, "PROD:OPR"), gpr = column(h, "PROD:GPR"), bhp = column(h, "PROD:BHP");
  EXPECT_NEAR(rows[1][opr], 400.0, 1e-3);
  EXPECT_GT(rows[1][gpr] / rows[1][opr], 200.0);  // the solution gas of undersaturated oil
  EXPECT_NEAR(rows.back()[bhp], 200.0, 1e-9);
  EXPECT_LT(rows.back()[opr], 400.0);
  EXPECT_TRUE(fileExists(dir + "/bo.WELLS.StdWell_PROD.txt"));
}

// A producer below its minimum oil rate: with STOP it takes its shut control
// at once; without, the run shuts its perforations from the next time point on.
TEST(WellRuns, EconomicLimitShutsTheProducer) {
  for (const bool stop : {true, false}) {
    SCOPED_TRACE(stop ? "STOP" : "no instruction");
    const std::string dir = makeTempDir("wecon_wells");
    std::string deck = exampleWith("OUTPUT\nASCII REPORT tiny /\n", "2*2.0 /");
    const std::string spec = "PROD G 5 5 1000.0 /";
    if (stop) deck.replace(deck.find(spec), spec.size(), "PROD G 5 5 1000.0 * * * STOP /");
    deck.insert(deck.find("OUTPUT"), "WECON\nPROD 1000.0 * * * * /\n/\n");
    writeFile(dir + "/tiny.txt", deck);
    const auto r = runPorosim(dir + "/tiny.txt", dir);
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string log = readFile(dir + "/tiny.log.txt");
    EXPECT_NE(log.find("WECON: Minimum oil rate in well PROD = "), std::string::npos) << log;
    const bool shutControl =
        log.find("Well PROD switched to shut-down mode since no proper control can be used\n") != std::string::npos;
    EXPECT_EQ(shutControl, stop);
    std::vector<std::string> h;
    const auto rows = ratesRows(readFile(dir + "/tiny.rates.txt"), h);
    EXPECT_NEAR(rows.back()[column(h, "PROD:OPR")], 0.0, 1e-6);
  }
}

// A STOP producer shut by its minimum oil rate while the injector keeps
// filling the reservoir. The shut well's net rate jumped with the mixture
// density of a perforation whose cross-flow reversed, so no BHP solved its
// equation and the steps stayed near the first one for thousands of steps.
// Now the run reaches its end in few steps, the shut well has no net rate,
// and the water injected shows up in the totals.
TEST(WellRuns, ShutProducerDoesNotStallTheRun) {
  const std::string dir = makeTempDir("shut_stall");
  std::string deck = exampleWith("OUTPUT\nASCII REPORT tiny /\n", "10*10.0 /");
  const std::string spec = "PROD G 5 5 1000.0 /";
  deck.replace(deck.find(spec), spec.size(), "PROD G 5 5 1000.0 * * * STOP /");
  deck.insert(deck.find("OUTPUT"), "WECON\nPROD 1000.0 * * * * /\n/\n");
  writeFile(dir + "/tiny.txt", deck);
  const auto r = runPorosim(dir + "/tiny.txt", dir);
  ASSERT_EQ(r.status, 0) << r.output.substr(0, 4000);
  std::vector<std::string> h, fh;
  const auto rows = ratesRows(readFile(dir + "/tiny.rates.txt"), h);
  const auto fips = ratesRows(readFile(dir + "/tiny.FIPS.txt"), fh);
  ASSERT_EQ(rows.size(), fips.size());
  EXPECT_LT(rows.size(), 60u);
  EXPECT_NEAR(rows.back()[column(h, "Day")], 100.0, 1e-9);
  const size_t day = column(h, "Day"), wir = column(h, "INJ:WIR");
  const size_t wpr = column(h, "PROD:WPR"), opr = column(h, "PROD:OPR");
  const size_t water = column(fh, "R1:MOL1"), oil = column(fh, "R1:MOL2");
  const double perM3 = 1000.0;  // moles of the water component per surface m3 injected
  double injected = 0.0;
  for (size_t k = 1; k < rows.size(); ++k) {
    EXPECT_NEAR(rows[k][wpr], 0.0, 1e-6) << "row " << k;
    EXPECT_NEAR(rows[k][opr], 0.0, 1e-6) << "row " << k;
    injected += -rows[k][wir] * (rows[k][day] - rows[k - 1][day]) * perM3;
    // Every step receives what the injector reports, within the Newton
    // tolerance and the printed digits (the totals to 10 moles).
    const double gained = fips[k][water] + fips[k][oil] - fips[k - 1][water] - fips[k - 1][oil];
    const double reported = -rows[k][wir] * (rows[k][day] - rows[k - 1][day]) * perM3;
    EXPECT_NEAR(gained, reported, 25.0 + 2e-4 * reported) << "row " << k;
  }
  EXPECT_GT(injected, 3e5);
  EXPECT_NEAR(fips.back()[water] + fips.back()[oil] - fips[0][water] - fips[0][oil], injected, 50.0 + 1e-4 * injected);
}

// A producer whose oil target jumps tenfold in a later section, beyond what
// the cells give at its BHP limit: the first iteration of the section steps
// past the limit and stops at 0.9 x limit, the cells drawn down with it. The
// next step, still under the rate, went to a negative BHP; the well's update
// failed ("Facility update error!"), it went back to the step's start while
// the cells kept their update, and the well switched back and forth (the
// field deck's producer stalled that way and the step was cut). It waits past
// its limit now, and the next control choice takes it to its BHP limit once.
TEST(WellRuns, ProducerPastItsLimitWaitsForItsBhpControl) {
  const std::string dir = makeTempDir("rate_jump");
  const std::string deck = R"(MODEL
NATURAL BLACKOIL ISOTHERMAL /
LINEAR
SUPERLU /
/
VERBOSE
ALL BRIEF /
TUNING
1.0 10.0 0 2.0 /
DIMENS
7 7 1 /
DX
49*400.0 /
DY
49*400.0 /
DZ
49*5.0 /
DEPTH
49*2000.0 /
PORO
49*0.3 /
PERMX
49*300.0 /
PERMY
49*300.0 /
PERMZ
49*20.0 /
ROCK
1.0135 4.35e-5 /
PRESSURE
49*300.0 /
SWAT
49*0.15 /
SGAS
49*0.0 /
PBUB
49*276.8 /
)" + std::string(testdecks::kBlackOilTables) + R"(WELSPECS
PROD G 7 7 2000.0 /
/
COMPDAT
PROD 7 7 1 1 OPEN /
/
WCONPROD
PROD OPEN ORAT 200.0 * * * * 100.0 /
/
TSTEP
10.0 /
WCONPROD
PROD OPEN ORAT 2000.0 * * * * 100.0 /
/
TSTEP
10.0 /
END
)";
  writeFile(dir + "/deck.txt", deck);
  const auto r = runPorosim("deck.txt", dir);
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string log = readFile(dir + "/deck.log.txt");
  EXPECT_EQ(log.find("Facility update error"), std::string::npos) << log;
  EXPECT_EQ(log.find("Cut time step"), std::string::npos) << log;
  EXPECT_NE(log.find("Well PROD controls in this step: ORAT -> BHP\n"), std::string::npos) << log;
}

// The two regression decks of cross-flow and control choice, checked for
// what they pin beyond their reference tables.
namespace {
struct CaseRun {
  std::vector<std::string> rh, fh;
  std::vector<std::vector<double>> rates, fips;
};
CaseRun runCase(const std::string& name) {
  const std::string dir = makeTempDir(name);
  writeFile(dir + "/deck.txt", readFile(testsupport::sourceDir() + "/tests/regression/" + name + "/deck.txt"));
  const auto r = runPorosim(dir + "/deck.txt", dir);
  EXPECT_EQ(r.status, 0) << r.output.substr(0, 4000);
  CaseRun c;
  c.rates = ratesRows(readFile(dir + "/" + name + ".rates.txt"), c.rh);
  c.fips = ratesRows(readFile(dir + "/" + name + ".FIPS.txt"), c.fh);
  return c;
}
}  // namespace

// A rate injector in a closed box injects its rate until its BHP limit and
// then holds the limit; it never takes its shut control.
TEST(WellRuns, InjectorKeepsInjectingUpToItsBhpLimit) {
  const CaseRun c = runCase("injector_bhp_limit");
  ASSERT_GT(c.rates.size(), 10u);
  const size_t day = column(c.rh, "Day"), bhp = column(c.rh, "INJ:BHP"), wir = column(c.rh, "INJ:WIR");
  bool limit = false;
  for (size_t k = 1; k < c.rates.size(); ++k) {
    const double b = c.rates[k][bhp], q = c.rates[k][wir];
    EXPECT_LE(b, 400.0 + 1e-6) << "day " << c.rates[k][day];
    if (!limit) limit = b > 400.0 - 1e-6;
    if (!limit) {
      EXPECT_NEAR(q, -50.0, 1e-3) << "day " << c.rates[k][day];
    }
  }
  EXPECT_TRUE(limit);
  EXPECT_NEAR(c.rates.back()[bhp], 400.0, 1e-6);
}

// After the producer is shut, no component leaves or enters through it: the
// oil in place (the injector injects water only) stays put to the printed
// digits, where it fell by about 40 in 40 days.
TEST(WellRuns, ShutProducerCrossflowKeepsTheOil) {
  const CaseRun c = runCase("shut_producer_crossflow");
  const size_t day = column(c.fh, "Day"), oil1 = column(c.fh, "R1:MOL2"), oil2 = column(c.fh, "R2:MOL2");
  std::vector<double> oil;
  for (const auto& row : c.fips)
    if (row[day] >= 60.0 - 1e-9) oil.push_back(row[oil1] + row[oil2]);
  ASSERT_GE(oil.size(), 3u);
  for (double o : oil) EXPECT_NEAR(o, oil.front(), 15.0);  // two columns printed to 7 digits
  const size_t opr = column(c.rh, "PROD:OPR");
  EXPECT_NEAR(c.rates.back()[opr], 0.0, 1e-6);
}

// A water injector given RATE 0.0 in a later section injects nothing from the
// first step of that section on: the zero rate used to be taken for a phase
// that had vanished, and the well injected 46.7 sm3/day at its 400 bar limit
// in that step.
TEST(WellRuns, ZeroRateInjectorInjectsNothingFromTheSectionOn) {
  const std::string dir = makeTempDir("rate0");
  writeFile(dir + "/deck.txt",
            testdecks::deadOilLine("OUTPUT\nASCII REPORT zn /\nTSTEP\n5 /\nTSTEP\n5 /\n"
                                   "WCONINJE\nINJ WATER OPEN RATE 0.0 400.0 * /\n/\nTSTEP\n5 /\n",
                                   "VERBOSE\nBRIEF BRIEF /\n"));
  const auto r = runPorosim("deck.txt", dir);
  ASSERT_EQ(r.status, 0) << r.output;
  std::vector<std::string> h;
  const auto rows = ratesRows(readFile(dir + "/zn.rates.txt"), h);
  const size_t day = column(h, "Day"), wir = column(h, "INJ:WIR");
  int zero = 0;
  for (size_t k = 1; k < rows.size(); ++k) {
    if (rows[k][day] > 10.0 + 1e-9) {
      EXPECT_NEAR(rows[k][wir], 0.0, 1e-9) << "day " << rows[k][day];  // a shut well's net rate
      ++zero;
    } else {
      EXPECT_NEAR(rows[k][wir], -5.0, 1e-6) << "day " << rows[k][day];
    }
  }
  EXPECT_GT(zero, 0);
}

// Peng-Robinson mass density (kg/m3) of pure CO2 at p bar and T kelvin, worked
// out here from its critical data: the smallest Z root is the dense one.
namespace {
double co2Density(double p, double T) {
  const double R = 8.314462618e-5, Tc = 304.2, Pc = 73.76, w = 0.225, M = 44.01;
  const double k = 0.37464 + 1.54226 * w - 0.26992 * w * w;
  const double s = 1.0 + k * (1.0 - std::sqrt(T / Tc));
  const double A = 0.45724 * R * R * Tc * Tc / Pc * s * s * p / (R * T * R * T);
  const double B = 0.07780 * R * Tc / Pc * p / (R * T);
  double Z = B;  // from below: a dense fluid's root
  for (int it = 0; it < 100; ++it) {
    const double f = ((Z - (1.0 - B)) * Z + (A - 3.0 * B * B - 2.0 * B)) * Z - (A * B - B * B - B * B * B);
    const double df = (3.0 * Z - 2.0 * (1.0 - B)) * Z + (A - 3.0 * B * B - 2.0 * B);
    Z -= f / df;
  }
  return p * M / 1000.0 / (Z * R * T);
}
}  // namespace

// The CO2 injector of the twelve-layer case injects its target rate at every
// step while the oil enters it at a deep perforation (cross-flow). Its
// perforation pressures lie below the BHP by the head of the wellbore fluid
// between them, and that fluid is the injected gas: the head is that of CO2
// worked out by hand, some 40 % lighter than the reservoir's oil.
TEST(WellRuns, InjectorThroughTwelveLayersHoldsItsRateUnderAGasHead) {
  const std::string name = "compositional_12_layers", dir = makeTempDir("twelve_layers");
  std::string deck = readFile(testsupport::sourceDir() + "/tests/regression/" + name + "/deck.txt");
  const std::string ascii = "ASCII REPORT " + name + " /";
  ASSERT_NE(deck.find(ascii), std::string::npos);
  deck.replace(deck.find(ascii), ascii.size(), "HDF5 REPORT " + name + " /");
  writeFile(dir + "/deck.txt", deck);
  const auto r = runPorosim(dir + "/deck.txt", dir);
  ASSERT_EQ(r.status, 0) << r.output.substr(0, 4000);

  std::vector<std::string> h;
  const auto rows = ratesRows(readFile(dir + "/" + name + ".rates.txt"), h);
  ASSERT_GT(rows.size(), 5u);
  EXPECT_NEAR(rows.back()[column(h, "Day")], 30.4, 1e-9);
  for (size_t k = 1; k < rows.size(); ++k) EXPECT_NEAR(rows[k][column(h, "INJ:GIR")], -50000.0, 0.5) << "row " << k;

  h5read::File f(dir + "/" + name + ".vars.h5");
  ASSERT_GE(f.id, 0);
  const hid_t group = H5Gopen2(f, "FLOW_TRANSPORT", H5P_DEFAULT);
  ASSERT_GE(group, 0);
  const std::vector<hsize_t> dims = h5read::dims(group, "WELL_STATES");
  ASSERT_EQ(dims.size(), 2u);
  const hid_t type = createWellStateType();
  std::vector<WellStateRecord> wells;
  const bool read = readWellStateRows(group, type, dims[1] - 1, wells);
  H5Tclose(type);
  H5Gclose(group);
  ASSERT_TRUE(read);
  ASSERT_EQ(wells.size(), 2u);
  const WellStateRecord& inj = wells[0];  // wells in name order: INJ, PROD
  ASSERT_EQ(inj.vIntData.at(0), 1);
  const std::vector<double>& p = inj.vPressures;  // BHP, then the twelve perforations
  const std::vector<double>& rho = inj.vAverageDensity;
  ASSERT_EQ(p.size(), 13u);
  ASSERT_EQ(rho.size(), 12u);

  // Layer centres of 4, 6 and 8 m layers from 2000 m; the BHP is taken at 2002 m.
  std::vector<double> depth;
  double top = 2000.0;
  for (int k = 0; k < 12; ++k) {
    const double thickness = 4.0 + 2.0 * (k % 3);
    depth.push_back(top + 0.5 * thickness);
    top += thickness;
  }
  const double grav = 9.80665e-5;
  EXPECT_NEAR(p[1], p[0], 1e-3);  // the first perforation lies at the BHP's depth
  double handHead = 0.0;
  for (size_t i = 0; i + 1 < 12; ++i) {
    const double dz = depth[i + 1] - depth[i];
    // Each interval carries the density of its end nearer the BHP's depth.
    EXPECT_NEAR(p[i + 2] - p[i + 1], rho[i] * dz * grav, 1e-8) << "interval " << i;
    handHead += co2Density(0.5 * (p[i + 1] + p[i + 2]), 360.0) * dz * grav;
  }
  EXPECT_NEAR(p[12] - p[0], handHead, 0.02 * handHead);
  // Some perforation takes oil in: the column held against it is still gas.
  bool inflow = false;
  for (size_t k = 0; k < inj.vPhaseRates.size(); ++k) inflow = inflow || inj.vPhaseRates[k] > 0.0;
  EXPECT_TRUE(inflow);
}
