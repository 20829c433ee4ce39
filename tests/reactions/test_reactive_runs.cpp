// Whole reactive runs of the real binary: a kinetic mineral in one closed
// cell against its rate law integrated apart, an equilibrium batch against
// the mass-action law solved apart, the elements of a closed column with
// both kinds of reaction conserved step by step, solids included, the
// natural and molar formulations on one column, and a restart mid-run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "output/h5_read.h"
#include "support/test_support.h"

using testsupport::makeTempDir;
using testsupport::readFile;
using testsupport::runPorosim;
using testsupport::writeFile;

namespace {
// Brine (CO2, H2O) of one liquid phase plus the deck's ions and minerals;
// `cells` cells of 10 m in a row, bulk volume 1000 m3 each, porosity 0.2.
std::string reactiveDeck(int cells, int ions, int solids, const std::string& cellData, const std::string& chemistry,
                         const std::string& tail) {
  std::ostringstream d;
  const std::string n = std::to_string(cells) + "*";
  d << "MODEL\nMOLAR COMPOSITIONAL ISOTHERMAL 2 2 " << ions << " " << solids << " /\n"
    << "LINEAR\nSUPERLU /\n/\nNONLINEAR\nAPPL 1e-10 30 3 /\nDIMENS\n" << cells << " 1 1 /\n"
    << "DX\n" << n << "10.0 /\nDY\n" << n << "10.0 /\nDZ\n" << n << "10.0 /\n"
    << "PERMX\n" << n << "100.0 /\nPERMY\n" << n << "100.0 /\nPERMZ\n" << n << "100.0 /\n"
    << "PORO\n" << n << "0.2 /\nDEPTH\n" << n << "1000.0 /\nTEMP\n" << n << "323.0 /\n"
    << cellData << "EOS\nPR /\nSGOF\n0.0 0.0 1.0 0.0\n0.5 0.3 0.1 0.0\n1.0 1.0 0.0 0.0 /\n"
    << "RXNMODEL\nGENERAL /\n" << chemistry << "RXNPARAMS\n0 0 0 0 0 1 1e-4 1e-4 0 /\n" << tail;
  return d.str();
}

// The FIPS table: one row per converged step, the day in column 1 and the
// region's component amounts (kmol) from column 3 on.
std::vector<std::vector<double>> fipsRows(const std::string& path) {
  std::istringstream in(readFile(path));
  std::string line;
  std::getline(in, line);
  std::vector<std::vector<double>> rows;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    std::vector<double> r;
    double v = 0.0;
    while (l >> v) r.push_back(v);
    if (!r.empty()) rows.push_back(r);
  }
  return rows;
}

struct DeckRun {
  std::string dir;
  std::vector<std::vector<double>> fips;
};

DeckRun run(const std::string& tag, const std::string& deck) {
  DeckRun r{makeTempDir(tag), {}};
  writeFile(r.dir + "/deck.txt", deck);
  const testsupport::RunResult res = runPorosim("deck.txt", r.dir);
  EXPECT_EQ(res.status, 0) << res.output;
  r.fips = fipsRows(r.dir + "/" + tag + ".FIPS.txt");
  return r;
}

constexpr double kPoreVolume = 200.0;  // m3 per cell
constexpr double kBulkVolume = 1000.0;

void replaceIn(std::string& d, const std::string& from, const std::string& to) {
  const size_t at = d.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  d.replace(at, from.size(), to);
}

// The deck under another formulation and, when thermal, with the rock's and
// the liquid's heat capacities (at one temperature everywhere).
std::string variant(std::string d, const std::string& formulation, bool thermal) {
  replaceIn(d, "MOLAR COMPOSITIONAL", formulation + " COMPOSITIONAL");
  if (thermal) {
    replaceIn(d, "ISOTHERMAL", "THERMAL");
    replaceIn(d, "EOS\n", "ROCK\n100.0 0.0 273.15 2000.0 1.0 /\nCPL1\n37.0 75.3 75.3 75.3 75.3 /\nEOS\n");
  }
  return d;
}

struct Variant {
  const char* formulation;
  bool thermal;
};
const Variant kVariants[] = {{"MOLAR", false}, {"NATURAL", false}, {"MOLAR", true}, {"NATURAL", true}};

std::string nameOf(const Variant& v) { return std::string(v.formulation) + (v.thermal ? " THERMAL" : " ISOTHERMAL"); }
}  // namespace

// Mineral M = A: R = k S_w area (1 - x_A / K) per pore volume. A wrong factor
// of the rate (units, pore volume, sign of the source) moves the whole curve.
TEST(ReactiveRuns, KineticMineralInAClosedCellFollowsItsRateLaw) {
  const double K = 1e-3, kDeck = 5.787037e-5, area = 1.0;
  const std::string chemistry =
      "IONMOLARWEIGHT\n50.0 /\nIONCHARGE\n0 /\nIONINITMOLALITY\n1e-6 /\nMINERALS\nM /\nMINMOLWEIGHT\n100.0 /\n"
      "MINMOLVOLUME\n40.0 /\nINITMINCONC\n5.0 /\nMINSPECAREA\n1.0 /\nNKINETICS\n1 /\n"
      "KINRXNDATA\n0 MINDISSPREC -3 5.787037e-5 0 0 0 0 -1 /\n"
      "REACTION_STOICHIOMETRIC_COEFF\n0 0 0  0 0 1  -1 /\n";
  const DeckRun r = run("kinetic", reactiveDeck(1, 1, 1, "PRESSURE\n100.0 /\nCOMPS\nCO2 H2O A /\nZI\n0.001 0.999 0.0 /\n",
                                            chemistry, "OUTPUT\nHDF5 REPORT kinetic /\nTSTEP\n80*0.25 /\nEND\n"));
  ASSERT_GT(r.fips.size(), 40u);
  const double N0 = r.fips[0][3] + r.fips[0][4] + r.fips[0][5], a0 = r.fips[0][5];
  // dn_A/dt = c (1 - n_A / (K N)), N = N0 - a0 + n_A, by RK4 in steps of 1e-3 day.
  const double c = kDeck * 86.4 * area * kPoreVolume;
  auto f = [&](double n) { return c * (1.0 - n / (K * (N0 - a0 + n))); };
  double n = a0, t = 0.0, worst = 0.0;
  for (const std::vector<double>& row : r.fips) {
    while (t < row[1] - 1e-12) {
      const double h = std::min(1e-3, row[1] - t);
      const double k1 = f(n), k2 = f(n + h / 2 * k1), k3 = f(n + h / 2 * k2), k4 = f(n + h * k3);
      n += h / 6 * (k1 + 2 * k2 + 2 * k3 + k4);
      t += h;
    }
    worst = std::max(worst, std::fabs(row[5] - n));
  }
  // Steps of 0.25 day against a time constant of about 9 days: the implicit
  // steps lag by well under 1 % of the equilibrium amount K N0.
  EXPECT_LT(worst, 0.01 * K * N0);
  EXPECT_NEAR(r.fips.back()[5], n, 0.01 * K * N0);
  EXPECT_GT(r.fips.back()[5], 0.8 * K * N0);  // well on its way to equilibrium
}

namespace {
// CO2 + H2O = H+ + HCO3- in equilibrium; CALCITE + H+ = CA++ + HCO3- kinetic.
const char* kCarbonate =
    "NELEMENTS\n4 /\nELEMS\nC H O CA /\nCOMPELEMMATRIX\n"
    "1 0 0 1 0 1\n0 2 1 1 0 0\n2 1 0 3 0 3\n0 0 0 0 1 1 /\n"
    "IONMOLARWEIGHT\n1.008 61.017 40.078 /\nIONCHARGE\n1 -1 2 /\n"
    "MINERALS\nCALCITE /\nMINMOLWEIGHT\n100.09 /\nMINMOLVOLUME\n36.93 /\nMINSPECAREA\n1.0 /\n"
    "NEQUILIBRIUM\n1 /\nEQUILRXNDATA\n-8.1 /\n";
const double kElements[4][6] = {{1, 0, 0, 1, 0, 1}, {0, 2, 1, 1, 0, 0}, {2, 1, 0, 3, 0, 3}, {0, 0, 0, 0, 1, 1}};
}  // namespace

// The equilibrium row alone: the speciation must satisfy the mass-action
// law, and the extent must be the one solved here from the start amounts;
// in every formulation, isothermal and thermal.
TEST(ReactiveRuns, EquilibriumBatchReachesTheMassActionSpeciation) {
  const std::string chemistry = std::string(kCarbonate) +
                                "IONINITMOLALITY\n1e-5 1e-5 1e-5 /\nINITMINCONC\n0.0 /\nNKINETICS\n0 /\n"
                                "REACTION_STOICHIOMETRIC_COEFF\n0 0 0 0 0  -1 -1 1 1 0  0 /\n";
  const std::string deck = reactiveDeck(1, 3, 1,
                                        "PRESSURE\n200.0 /\nCOMPS\nCO2 H2O H+ HCO3- CA++ /\n"
                                        "ZI\n0.0002 0.9997 1.8e-7 1.8e-7 1.8e-7 /\n",
                                        chemistry, "OUTPUT\nHDF5 REPORT batch /\nTSTEP\n2*1.0 /\nEND\n");
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(nameOf(v));
    const DeckRun r = run("batch", variant(deck, v.formulation, v.thermal));
    ASSERT_GE(r.fips.size(), 2u);
    const std::vector<double>& s = r.fips[0];
    const std::vector<double>& e = r.fips.back();
    EXPECT_NEAR(e[1], 2.0, 1e-9);
    double N = 0.0;
    for (int k = 3; k < 8; ++k) N += e[k];
    const double Kx = std::pow(10.0, -8.1);
    const double x[5] = {e[3] / N, e[4] / N, e[5] / N, e[6] / N, e[7] / N};
    EXPECT_NEAR(std::log(x[2] * x[3] / (x[0] * x[1])), std::log(Kx), 1e-3);
    // Two moles become two: N stays; the extent xi solves
    // (h + xi)(b + xi) = Kx (c - xi)(w - xi) from the start amounts, by bisection.
    const double c0 = s[3], w0 = s[4], h0 = s[5], b0 = s[6];
    auto g = [&](double xi) { return (h0 + xi) * (b0 + xi) - Kx * (c0 - xi) * (w0 - xi); };
    double lo = -std::min(h0, b0), hi = c0;
    for (int i = 0; i < 200; ++i) {
      const double mid = 0.5 * (lo + hi);
      (g(mid) > 0.0 ? hi : lo) = mid;
    }
    const double xi = 0.5 * (lo + hi);
    EXPECT_NEAR(e[5], h0 + xi, 1e-4 * (h0 + xi));
    EXPECT_NEAR(e[6], b0 + xi, 1e-4 * (b0 + xi));
    EXPECT_NEAR(e[3], c0 - xi, 1e-6 * c0);
    // The reaction moves no charge: H+ and HCO3- come in pairs, the calcium stays.
    EXPECT_NEAR(e[5] - e[6] + 2.0 * e[7], s[5] - s[6] + 2.0 * s[7], 1e-5 * (s[5] + s[6] + 2.0 * s[7]));
  }
}

namespace {
const double kCharges[6] = {0, 0, 1, -1, 2, 0};  // CO2, H2O, H+, HCO3-, CA++, calcite

// Element totals (C, H, O, CA), the charge, the solid (kmol) and the sum of
// the ions' charges over every report of a run whose results file holds its
// minerals (MINERALS).
std::vector<std::vector<double>> balances(const DeckRun& r, const std::string& results, size_t cells) {
  std::vector<std::vector<double>> totals;
  h5read::File f(results);
  EXPECT_GE(f.id, 0) << results;
  if (f.id < 0) return totals;
  const std::vector<double> times = h5read::all<double>(f, "/RESTART/TIMES");
  const std::vector<hsize_t> dims = h5read::dims(f, "/FLOW_TRANSPORT/MINERALS");
  EXPECT_EQ(dims.size(), 3u);
  if (dims.size() != 3) return totals;
  EXPECT_EQ(dims[0], cells);
  const std::vector<double> minerals = h5read::all<double>(f, "/FLOW_TRANSPORT/MINERALS");
  const size_t records = dims[2];
  EXPECT_EQ(records, times.size());
  for (size_t k = 0; k < records && k < times.size(); ++k) {
    const std::vector<double>* row = nullptr;
    for (const std::vector<double>& fr : r.fips)
      if (std::fabs(fr[1] - times[k]) < 1e-9) row = &fr;
    EXPECT_NE(row, nullptr) << "no FIPS row at day " << times[k];
    if (!row) break;
    double solid = 0.0;
    for (size_t cell = 0; cell < cells; ++cell) solid += minerals[cell * records + k] * kBulkVolume;
    std::vector<double> element(7, 0.0);  // C, H, O, CA, charge, calcite, the ions' charges
    for (int e = 0; e < 4; ++e) {
      for (int j = 0; j < 5; ++j) element[e] += kElements[e][j] * (*row)[3 + j];
      element[e] += kElements[e][5] * solid;
    }
    for (int j = 0; j < 5; ++j) element[4] += kCharges[j] * (*row)[3 + j];
    element[5] = solid;
    for (int j = 0; j < 5; ++j) element[6] += std::fabs(kCharges[j]) * (*row)[3 + j];
    totals.push_back(element);
  }
  return totals;
}
}  // namespace

// Five cells at different pressures and ion contents exchange fluid while
// calcite dissolves and the carbonate speciates: every element's total over
// the fluid and the solid, and the charge, stay what they were, report after
// report, in every formulation, isothermal and thermal.
TEST(ReactiveRuns, ColumnConservesEveryElementWithBothKindsOfReaction) {
  const std::string chemistry =
      std::string(kCarbonate) +
      "IONINITMOLALITY\n1e-5 2e-5 4e-5 8e-5 1e-4  1e-5 1e-5 2e-5 2e-5 3e-5  1e-5 1e-5 1e-5 1e-5 1e-5 /\n"
      "INITMINCONC\n5*1.0 /\nNKINETICS\n1 /\nKINRXNDATA\n0 MINDISSPREC 0.11 1e-3 0 0 0 0 -1 /\n"
      "REACTION_STOICHIOMETRIC_COEFF\n0 0 0 0 0  -1 -1 1 1 0  0\n0 0 0 0 0  0 0 -1 1 1  -1 /\n";
  const std::string deck = reactiveDeck(5, 3, 1,
                                        "PRESSURE\n100.0 105.0 110.0 115.0 120.0 /\n"
                                        "COMPS\nCO2 H2O H+ HCO3- CA++ /\nZI\n0.01 0.9899 1.8e-7 1.8e-7 1.8e-7 /\n",
                                        chemistry, "OUTPUT\nHDF5 REPORT column /\nTSTEP\n6*0.05 4*0.5 /\nEND\n");
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(nameOf(v));
    const DeckRun r = run("column", variant(deck, v.formulation, v.thermal));
    const std::vector<std::vector<double>> totals = balances(r, r.dir + "/column.vars.h5", 5);
    ASSERT_GE(totals.size(), 8u);
    EXPECT_GT(5 * kBulkVolume - totals.back()[5], 1.0);  // the calcite did react
    const char* names[5] = {"C", "H", "O", "CA", "charge"};
    // The table prints seven digits: the water's total is read to 5e-7, the
    // charge (ions of either sign) to as much of the ions' charges.
    for (size_t k = 1; k < totals.size(); ++k)
      for (int e = 0; e < 5; ++e)
        EXPECT_NEAR(totals[k][e], totals[0][e], 2e-6 * (e < 4 ? totals[0][e] : totals[k][6]))
            << names[e] << " at report " << k;
  }
}

namespace {
// The carbonate column of the conservation check, closed or with an
// injector of CO2 in cell 1 and a producer in cell 5, under the given
// formulation, reaction model and log switches (RXNPARAMS items 1 and 2).
std::string carbonateColumn(const std::string& formulation, const std::string& model, const std::string& logs,
                            bool wells, const std::string& tag) {
  const std::string chemistry =
      std::string(kCarbonate) +
      "IONINITMOLALITY\n1e-5 2e-5 4e-5 8e-5 1e-4  1e-5 1e-5 2e-5 2e-5 3e-5  1e-5 1e-5 1e-5 1e-5 1e-5 /\n"
      "INITMINCONC\n5*1.0 /\nNKINETICS\n1 /\nKINRXNDATA\n0 MINDISSPREC 0.11 1e-3 0 0 0 0 -1 /\n"
      "REACTION_STOICHIOMETRIC_COEFF\n0 0 0 0 0  -1 -1 1 1 0  0\n0 0 0 0 0  0 0 -1 1 1  -1 /\n";
  const std::string wellData =
      wells ? "WELSPECS\nINJ G 1 1 1000.0 /\nPROD G 5 1 1000.0 /\n/\nCOMPDAT\nINJ 1 1 1 1 OPEN * * 0.1524 /\n"
              "PROD 5 1 1 1 OPEN * * 0.1524 /\n/\nWCONINJE\nINJ GAS OPEN RATE 500.0 250.0 * /\n/\n"
              "WELLSTRE\nINJ 1.0 0.0 0.0 0.0 0.0 /\n/\nWCONPROD\nPROD OPEN BHP * * * * * 95.0 /\n/\n"
            : "";
  std::string d = reactiveDeck(5, 3, 1,
                               "PRESSURE\n100.0 105.0 110.0 115.0 120.0 /\n"
                               "COMPS\nCO2 H2O H+ HCO3- CA++ /\nZI\n0.01 0.9899 1.8e-7 1.8e-7 1.8e-7 /\n",
                               chemistry,
                               wellData + "OUTPUT\nHDF5 REPORT " + tag + " /\nTSTEP\n4*0.05 4*0.5 2*2.0 /\nEND\n");
  d = variant(d, formulation, false);
  replaceIn(d, "RXNMODEL\nGENERAL", "RXNMODEL\n" + model);
  replaceIn(d, "RXNPARAMS\n0 0", "RXNPARAMS\n" + logs);
  return d;
}

// The FIPS row at the given day (the last one there).
const std::vector<double>& rowAt(const DeckRun& r, double day) {
  const std::vector<double>* found = nullptr;
  for (const std::vector<double>& row : r.fips)
    if (std::fabs(row[1] - day) < 1e-9) found = &row;
  static const std::vector<double> none(8, 0.0);
  EXPECT_NE(found, nullptr) << "no FIPS row at day " << day;
  return found ? *found : none;
}
}  // namespace

// Calcite dissolving by its rate law alone (no equilibrium reaction) in a
// closed cell: the acid is spent within 1e-4 day, after which the activity
// product holds at the solubility K. The molar run stood still at its first
// step (H+ held at the 1e-12 floor of the overall mole fractions above the
// 1e-13 it needs), and both formulations took ions made from nothing as
// converged while the trace species' rows went unchecked. Both must keep
// every element and the charge, reach Q = K, and agree.
namespace {
// Calcite by its rate law alone in one closed cell of CO2 brine.
std::string kineticOnlyCell(const std::string& tail) {
  const std::string chemistry =
      "NELEMENTS\n4 /\nELEMS\nC H O CA /\nCOMPELEMMATRIX\n"
      "1 0 0 1 0 1\n0 2 1 1 0 0\n2 1 0 3 0 3\n0 0 0 0 1 1 /\n"
      "IONMOLARWEIGHT\n1.008 61.017 40.078 /\nIONCHARGE\n1 -1 2 /\nIONINITMOLALITY\n1e-5 1e-5 1e-5 /\n"
      "MINERALS\nCALCITE /\nMINMOLWEIGHT\n100.09 /\nMINMOLVOLUME\n36.93 /\nINITMINCONC\n1.0 /\n"
      "MINSPECAREA\n1.0 /\nNEQUILIBRIUM\n0 /\nNKINETICS\n1 /\n"
      "KINRXNDATA\n0 MINDISSPREC 0.11 1e-3 0 0 0 0 -1 /\n"
      "REACTION_STOICHIOMETRIC_COEFF\n0 0 0 0 0  0 0 -1 1 1  -1 /\n";
  return reactiveDeck(1, 3, 1,
                      "PRESSURE\n150.0 /\nCOMPS\nCO2 H2O H+ HCO3- CA++ /\nZI\n0.0002 0.9997 1.8e-7 1.8e-7 1.8e-7 /\n",
                      chemistry, tail);
}

// The run's total and wasted Newton iterations from its summary.
std::pair<int, int> newtonCounts(const std::string& output) {
  int counts[2] = {-1, -1};
  const char* labels[2] = {"Total Newton iterations", "Wasted Newton iterations"};
  for (int k = 0; k < 2; ++k) {
    const size_t at = output.find(labels[k]);
    if (at == std::string::npos) continue;
    const size_t colon = output.find(':', at);
    if (colon != std::string::npos) counts[k] = std::atoi(output.c_str() + colon + 1);
  }
  return {counts[0], counts[1]};
}
}  // namespace

TEST(ReactiveRuns, KineticOnlyCellReachesItsSolubilityInBothFormulations) {
  const std::string deck = kineticOnlyCell("OUTPUT\nHDF5 REPORT kinetic /\nTSTEP\n10*0.1 /\nEND\n");
  const double K = std::pow(10.0, 0.11);
  const double kReports[] = {0.1, 0.2, 0.5, 1.0};
  std::vector<DeckRun> runs;
  for (const char* formulation : {"MOLAR", "NATURAL"}) {
    SCOPED_TRACE(formulation);
    runs.push_back(run("kinetic", variant(deck, formulation, false)));
    const DeckRun& r = runs.back();
    ASSERT_GE(r.fips.size(), 11u);
    EXPECT_NEAR(r.fips.back()[1], 1.0, 1e-9);
    const std::vector<std::vector<double>> totals = balances(r, r.dir + "/kinetic.vars.h5", 1);
    ASSERT_GE(totals.size(), 11u);
    for (size_t k = 1; k < totals.size(); ++k) {
      for (int e = 0; e < 4; ++e) EXPECT_NEAR(totals[k][e], totals[0][e], 2e-6 * totals[0][e]) << e;
      EXPECT_NEAR(totals[k][4], totals[0][4], 2e-6 * totals[k][6]) << "charge at report " << k;
    }
    // The calcite gave one calcium per H+ the brine had.
    const std::vector<double>& f0 = r.fips[0];
    EXPECT_NEAR(r.fips.back()[7] - f0[7], f0[5], 1e-3 * f0[5]);
    for (double day : kReports) {
      const std::vector<double>& f = rowAt(r, day);
      double N = 0.0;
      for (int j = 3; j < 8; ++j) N += f[j];
      EXPECT_NEAR(f[6] * f[7] / (f[5] * N) / K, 1.0, 2e-3) << "day " << day;
    }
  }
  ASSERT_EQ(runs.size(), 2u);
  for (int j = 5; j < 8; ++j) {
    const double largest = std::fabs(rowAt(runs[0], 1.0)[j] - runs[0].fips[0][j]);
    for (double day : kReports)
      EXPECT_NEAR(rowAt(runs[1], day)[j] - runs[1].fips[0][j], rowAt(runs[0], day)[j] - runs[0].fips[0][j],
                  1e-3 * largest)
          << "species " << j - 3 << " at day " << day;
  }
}

// The same cell under the default Newton limit, in steps of 0.1 day: the acid
// must fall six decades in the first step, which it cannot at one decade an
// iteration, and every cut of the step (its equilibrium hardly depends on
// the step) spent the whole limit again: 84 wasted iterations for 45. Both
// formulations run without a cut and end alike.
TEST(ReactiveRuns, KineticOnlyCellWastesFewNewtonIterationsInBothFormulations) {
  std::string deck = kineticOnlyCell("OUTPUT\nASCII REPORT kinetic /\nTUNING\n0.1 0.1 /\nTSTEP\n10*0.1 /\nEND\n");
  replaceIn(deck, "NONLINEAR\nAPPL 1e-10 30 3 /\n", "");
  std::vector<std::vector<double>> last;
  for (const char* formulation : {"MOLAR", "NATURAL"}) {
    SCOPED_TRACE(formulation);
    const std::string dir = makeTempDir("kinetic_newton");
    writeFile(dir + "/deck.txt", variant(deck, formulation, false));
    const testsupport::RunResult res = runPorosim("deck.txt", dir);
    ASSERT_EQ(res.status, 0) << res.output;
    const auto [total, wasted] = newtonCounts(res.output);
    ASSERT_GT(total, 0) << res.output;
    ASSERT_GE(wasted, 0) << res.output;
    EXPECT_LE(wasted, 0.2 * (total + wasted));
    const std::vector<std::vector<double>> fips = fipsRows(dir + "/kinetic.FIPS.txt");
    ASSERT_FALSE(fips.empty());
    EXPECT_NEAR(fips.back()[1], 1.0, 1e-9);
    last.push_back(fips.back());
  }
  ASSERT_EQ(last.size(), 2u);
  for (size_t j = 3; j < 8 && j < last[0].size(); ++j)
    EXPECT_NEAR(last[1][j], last[0][j], 1e-3 * std::fabs(last[0][j])) << "component " << j - 3;
}

// The natural formulations (saturations and phase mole fractions) and the
// molar ones (overall mole fractions) solve the same equations: on the same
// column the amounts of every species change alike from report to report;
// with the species carried as logarithms (each formulation's own switch) too.
// The natural start differs from the molar one by the initial split's
// precision (5e-5), so changes from day 0 are compared, against the largest
// change of the column; the natural runs cut their first steps differently,
// which the kinetic extent at the first report feels (3e-4). The CO2_SEQ runs with wells pin the molar log
// species, whose unlimited Newton steps in the logarithm sent the brine's
// ions to half its moles in the first step and the injector's update to fail.
TEST(ReactiveRuns, NaturalAndMolarFormulationsAgreeOnTheColumn) {
  struct Case {
    const char* what;
    const char* model;
    const char* molarLogs;
    const char* naturalLogs;
    bool wells;
    double tolerance;  // of the largest change of a species column
  };
  const Case cases[] = {
      {"GENERAL, closed", "GENERAL", "0 0", "0 0", false, 1e-3},
      {"CO2_SEQ, closed", "CO2_SEQ", "0 0", "0 0", false, 1e-3},
      {"CO2_SEQ, log species, wells", "CO2_SEQ", "0 1", "1 0", true, 2e-3},
  };
  const double days[] = {0.2, 2.2, 6.2};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const DeckRun molar = run("molar", carbonateColumn("MOLAR", c.model, c.molarLogs, c.wells, "molar"));
    const DeckRun natural = run("natural", carbonateColumn("NATURAL", c.model, c.naturalLogs, c.wells, "natural"));
    ASSERT_FALSE(molar.fips.empty());
    ASSERT_FALSE(natural.fips.empty());
    EXPECT_NEAR(molar.fips.back()[1], 6.2, 1e-9);  // both reach the end
    EXPECT_NEAR(natural.fips.back()[1], 6.2, 1e-9);
    for (int k = 3; k < 8; ++k) {
      double largest = 0.0;
      for (double day : days) largest = std::max(largest, std::fabs(rowAt(molar, day)[k] - molar.fips[0][k]));
      if (k == 6) {
        EXPECT_GT(largest, 0.1);  // the carbonate did react
      }
      for (double day : days) {
        const double dm = rowAt(molar, day)[k] - molar.fips[0][k];
        const double dn = rowAt(natural, day)[k] - natural.fips[0][k];
        EXPECT_NEAR(dn, dm, c.tolerance * largest) << "species " << k - 3 << " at day " << day;
      }
    }
  }
}

// A restart from the middle of the column's run carries on as the run did:
// the same amounts at the last report, and the same calcite left in every
// cell (the restart record's minerals, not the deck's initial ones).
TEST(ReactiveRuns, RestartInTheMiddleReproducesTheRun) {
  const DeckRun whole = run("whole", carbonateColumn("MOLAR", "GENERAL", "0 0", false, "whole"));
  std::string deck = carbonateColumn("MOLAR", "GENERAL", "0 0", false, "part");
  deck.insert(deck.find("OUTPUT\n"), "RESTART\nwhole.vars.h5 2.2 /\n");
  DeckRun part{makeTempDir("part"), {}};
  std::filesystem::copy_file(whole.dir + "/whole.vars.h5", part.dir + "/whole.vars.h5");
  writeFile(part.dir + "/deck.txt", deck);
  const testsupport::RunResult res = runPorosim("deck.txt", part.dir);
  ASSERT_EQ(res.status, 0) << res.output;
  part.fips = fipsRows(part.dir + "/part.FIPS.txt");
  ASSERT_FALSE(part.fips.empty());
  EXPECT_NEAR(part.fips.front()[1], 2.2, 1e-9);
  const std::vector<double>& a = rowAt(whole, 6.2);
  const std::vector<double>& b = rowAt(part, 6.2);
  for (int k = 3; k < 8; ++k) EXPECT_NEAR(b[k], a[k], 1e-6 * std::fabs(a[k])) << "species " << k - 3;
  auto lastMinerals = [](const std::string& path) {
    h5read::File f(path);
    EXPECT_GE(f.id, 0) << path;
    const std::vector<hsize_t> dims = h5read::dims(f, "/FLOW_TRANSPORT/MINERALS");
    const std::vector<double> all = h5read::all<double>(f, "/FLOW_TRANSPORT/MINERALS");
    std::vector<double> last;
    if (dims.size() != 3) return last;
    for (size_t cell = 0; cell < dims[0]; ++cell) last.push_back(all[(cell + 1) * dims[2] - 1]);
    return last;
  };
  const std::vector<double> m = lastMinerals(whole.dir + "/whole.vars.h5");
  const std::vector<double> n = lastMinerals(part.dir + "/part.vars.h5");
  ASSERT_EQ(m.size(), 5u);
  ASSERT_EQ(n.size(), m.size());
  for (size_t cell = 0; cell < m.size(); ++cell) {
    EXPECT_LT(m[cell], 1.0 - 1e-6) << "the calcite of cell " << cell << " did not react";
    EXPECT_NEAR(n[cell], m[cell], 1e-9) << "cell " << cell;
  }
}

// THERMAL at one temperature everywhere barely changes a closed column (the
// flow down its pressure steps moves the temperature by the expansion only):
// the reactive thermal formulations (the natural one, formerly replaced by
// the plain thermal formulation without chemistry, and the molar one, which
// stopped at its first calcite row) give the isothermal runs' amounts of
// every species at every report to 1e-3, the energy row riding along beside
// the solid's row. Without the chemistry the calcium would stay at its first
// 2e-3 kmol instead of reaching 4.4.
TEST(ReactiveRuns, ThermalColumnAtOneTemperatureMatchesTheIsothermalOne) {
  for (const char* formulation : {"NATURAL", "MOLAR"}) {
    SCOPED_TRACE(formulation);
    const DeckRun plain = run("plain", carbonateColumn(formulation, "GENERAL", "0 0", false, "plain"));
    std::string deck = carbonateColumn(formulation, "GENERAL", "0 0", false, "thermal");
    deck.replace(deck.find("ISOTHERMAL"), 10, "THERMAL");
    deck.insert(deck.find("EOS\n"), "ROCK\n100.0 0.0 273.15 2000.0 1.0 /\nCPL1\n37.0 75.3 75.3 75.3 75.3 /\n");
    const DeckRun thermal = run("thermal", deck);
    ASSERT_FALSE(plain.fips.empty());
    ASSERT_FALSE(thermal.fips.empty());
    EXPECT_NEAR(thermal.fips.back()[1], 6.2, 1e-9);
    for (double day : {0.2, 2.2, 6.2}) {
      const std::vector<double>& a = rowAt(plain, day);
      const std::vector<double>& b = rowAt(thermal, day);
      for (int k = 3; k < 8; ++k) EXPECT_NEAR(b[k], a[k], 1e-3 * std::fabs(a[k])) << "species " << k - 3;
    }
  }
}
