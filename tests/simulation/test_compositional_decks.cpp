// Whole runs of compositional decks (methane, n-butane, n-decane on the
// Peng-Robinson equation): every component kept per step in a closed box
// and only the injected one added by an injector, the natural and the molar
// formulations on the same deck, and the CSAT and by-pass runs against the
// flash-only run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "model/PropertyLayout.h"
#include "output/Hdf5Utils.h"
#include "support/test_support.h"

using namespace testsupport;

namespace {

// A 3 x 1 x 3 box of a two-phase mixture at 60 bar, denser oil below.
// `model` is the MODEL line's formulation and fluid words; `extra` goes
// before OUTPUT. Newton converges to 1e-8 of each cell's content, so that a
// step's imbalance is round-off (the default tolerance leaves up to 1e-5
// per step in the molar formulation, which takes one iteration a step here).
std::string box(const std::string& model, const std::string& extra, const std::string& tstep = "5*20.0 /") {
  return "MODEL\n" + model + " ISOTHERMAL 3 /\nLINEAR\nSUPERLU /\n/\n"
         "DIMENS\n3 1 3 /\nDX\n9*20.0 /\nDY\n9*20.0 /\nDZ\n9*5.0 /\n"
         "PERMX\n9*100.0 /\nPERMY\n9*100.0 /\nPERMZ\n9*50.0 /\nPORO\n9*0.2 /\nROCK\n60.0 4.0e-5 /\n"
         "DEPTH\n3*1000.0 3*1005.0 3*1010.0 /\nFIPNUM\n9*1 /\nPRESSURE\n9*60.0 /\nTEMP\n9*350.0 /\n"
         "COMPS\nC1 NC4 C10 /\nEOS\nPR /\nZI\n0.5 0.2 0.3 /\n"
         "SGOF\n0.0 0.0 1.0 0.0\n0.2 0.05 0.5 0.0\n0.5 0.3 0.1 0.0\n0.8 0.8 0.0 0.0 /\nNONLINEAR\nSTD 1.0e-8 20 /\n" +
         extra + "OUTPUT\nASCII REPORT box /\nTSTEP\n" + tstep + "\nEND\n";
}

const std::string kInjector =
    "WELSPECS\nINJ G 1 1 1000.0 /\n/\nCOMPDAT\nINJ 1 1 1 1 OPEN /\n/\n"
    "WCONINJE\nINJ GAS OPEN RATE 500.0 300.0 * /\n/\nWELLSTRE\nINJ 1.0 0.0 0.0 /\n/\n";
const std::string kProducer =
    "WELSPECS\nPROD G 3 1 1010.0 /\n/\nCOMPDAT\nPROD 3 1 3 3 OPEN /\n/\n"
    "WCONPROD\nPROD OPEN BHP * * * * * 45.0 /\n/\n";

// A table file: its header's column names and its rows.
struct Table {
  std::vector<std::string> names;
  std::vector<std::vector<double>> rows;
  const std::vector<double> column(const std::string& name) const {
    const auto at = std::find(names.begin(), names.end(), name);
    EXPECT_NE(at, names.end()) << "no column " << name;
    std::vector<double> out;
    if (at == names.end()) return out;
    const size_t k = static_cast<size_t>(at - names.begin());
    for (const auto& r : rows) out.push_back(r.at(k));
    return out;
  }
};

Table readTable(const std::string& path) {
  Table t;
  std::istringstream in(readFile(path));
  std::string line;
  std::getline(in, line);
  std::istringstream h(line);
  for (std::string w; h >> w;) t.names.push_back(w);
  while (std::getline(in, line)) {
    std::istringstream l(line);
    std::vector<double> row;
    for (double v; l >> v;) row.push_back(v);
    if (!row.empty()) t.rows.push_back(row);
  }
  return t;
}

struct DeckRun {
  RunResult result;
  Table rates, fips;
};

DeckRun run(const std::string& tag, const std::string& deck) {
  const std::string dir = makeTempDir(tag);
  writeFile(dir + "/deck.txt", deck);
  DeckRun r;
  r.result = runPorosim(dir + "/deck.txt", dir);
  r.fips = readTable(dir + "/box.FIPS.txt");
  if (fileExists(dir + "/box.rates.txt")) r.rates = readTable(dir + "/box.rates.txt");
  return r;
}

// Every value of two tables' shared columns within rel of the larger, or abs.
void expectSameTables(const Table& a, const Table& b, double rel, double abs, const char* what) {
  ASSERT_EQ(a.rows.size(), b.rows.size()) << what;
  for (size_t k = 0; k < a.names.size(); ++k) {
    const std::string& n = a.names[k];
    if (n == "TS" || n == "Newton") continue;
    const std::vector<double> x = a.column(n), y = b.column(n);
    for (size_t r = 0; r < x.size() && r < y.size(); ++r)
      EXPECT_NEAR(x[r], y[r], std::max(abs, rel * std::max(std::fabs(x[r]), std::fabs(y[r]))))
          << what << " column " << n << " row " << r;
  }
}

const char* const kFormulations[] = {"NATURAL COMPOSITIONAL", "MOLAR COMPOSITIONAL"};

}  // namespace

// Gravity sorts the phases in a closed box; the fluxes cancel in pairs, so
// every step keeps each component's amount (to the table's six digits).
TEST(CompositionalDecks, ClosedBoxKeepsEveryComponent) {
  for (const char* model : kFormulations) {
    SCOPED_TRACE(model);
    const DeckRun r = run("comp_box", box(model, ""));
    ASSERT_EQ(r.result.status, 0) << r.result.output;
    ASSERT_GE(r.fips.rows.size(), 6u);
    for (const char* c : {"R1:MOL1", "R1:MOL2", "R1:MOL3"}) {
      const std::vector<double> m = r.fips.column(c);
      for (size_t k = 1; k < m.size(); ++k) EXPECT_NEAR(m[k] / m[0], 1.0, 2e-6) << c << " row " << k;
    }
  }
}

// A methane injector alone: butane and decane keep their amounts, and every
// step adds methane in proportion to dt x the surface rate, by one factor:
// the surface molar density of methane (near the ideal gas's 0.04176 kmol/m3
// at 1 bar and 288 K).
TEST(CompositionalDecks, InjectorAddsOnlyWhatItInjects) {
  for (const char* model : kFormulations) {
    SCOPED_TRACE(model);
    const DeckRun r = run("comp_inj", box(model, kInjector));
    ASSERT_EQ(r.result.status, 0) << r.result.output;
    const std::vector<double> day = r.fips.column("Day"), c1 = r.fips.column("R1:MOL1");
    const std::vector<double> rate = r.rates.column("INJ:GIR");
    ASSERT_EQ(rate.size(), day.size());
    ASSERT_GE(day.size(), 6u);
    for (const char* c : {"R1:MOL2", "R1:MOL3"}) {
      const std::vector<double> m = r.fips.column(c);
      for (size_t k = 1; k < m.size(); ++k) EXPECT_NEAR(m[k] / m[0], 1.0, 2e-6) << c << " row " << k;
    }
    double volume = 0.0;  // sm3 injected
    for (size_t k = 1; k < day.size(); ++k) volume += (day[k] - day[k - 1]) * std::fabs(rate[k]);
    const double density = (c1.back() - c1.front()) / volume;
    EXPECT_NEAR(density, 0.04176, 0.04176 * 0.01);
    // Each step by the same factor, to the six digits of the tables.
    for (size_t k = 1; k < day.size(); ++k)
      EXPECT_NEAR(c1[k] - c1[k - 1], density * (day[k] - day[k - 1]) * std::fabs(rate[k]), 2e-6 * c1[k])
          << "row " << k;
  }
}

// One deck, two formulations: the same rates and fluid in place, to the
// Newton tolerance.
TEST(CompositionalDecks, NaturalAndMolarGiveTheSameRun) {
  const std::string wells = kInjector + kProducer;
  const DeckRun natural = run("comp_nat", box("NATURAL COMPOSITIONAL", wells));
  const DeckRun molar = run("comp_mol", box("MOLAR COMPOSITIONAL", wells));
  ASSERT_EQ(natural.result.status, 0) << natural.result.output;
  ASSERT_EQ(molar.result.status, 0) << molar.result.output;
  EXPECT_NE(natural.result.output.find("NaturalVariableFormulation is selected!"), std::string::npos);
  EXPECT_NE(molar.result.output.find("MolarVariableFormulation is selected!"), std::string::npos);
  expectSameTables(natural.rates, molar.rates, 1e-5, 1e-6, "rates");
  expectSameTables(natural.fips, molar.fips, 1e-5, 1e-6, "FIPS");
}

// The CSAT tables and the flash by-pass skip flashes; their runs stay within
// the tables' tolerance of the flash-only run, and the by-pass prints its
// statistics at the end.
TEST(CompositionalDecks, CsatAndBypassRunsMatchTheFlashOnlyRun) {
  const std::string wells = kInjector + kProducer;
  const DeckRun flash = run("comp_flash", box("NATURAL COMPOSITIONAL", wells));
  ASSERT_EQ(flash.result.status, 0) << flash.result.output;
  const std::string csatDeck =
      box("NATURAL COMPOSITIONAL", "CSAT\n29 20.0 300.0 1 350.0 350.0 0.002 0.001 1.0 10.0 5 0 0.05 /\n" + wells);
  const DeckRun csat = run("comp_csat", csatDeck);
  ASSERT_EQ(csat.result.status, 0) << csat.result.output;
  EXPECT_NE(csat.result.output.find("Number of CSAT Tie-Lines: "), std::string::npos) << csat.result.output;
  expectSameTables(flash.rates, csat.rates, 1e-2, 1e-3, "CSAT rates");
  expectSameTables(flash.fips, csat.fips, 1e-3, 1e-3, "CSAT FIPS");
  // Ten temperatures on a range of width 0 are one: the lookups divided by
  // their spacing of 0 and read far outside the tables.
  const std::string tenTemperatures = "29 20.0 300.0 10 350.0 350.0";
  const DeckRun csat10 = run("comp_csat10", std::string(csatDeck).replace(csatDeck.find("29 20.0 300.0 1 350.0 350.0"),
                                                                           27, tenTemperatures));
  ASSERT_EQ(csat10.result.status, 0) << csat10.result.output;
  expectSameTables(csat.rates, csat10.rates, 0.0, 0.0, "CSAT rates, ten temperatures");
  const DeckRun bypass = run("comp_bypass", box("NATURAL CVFLASH", wells));
  ASSERT_EQ(bypass.result.status, 0) << bypass.result.output;
  EXPECT_NE(bypass.result.output.find("statistics for by-pass:"), std::string::npos) << bypass.result.output;
  EXPECT_NE(bypass.result.output.find("Number of bypassed total stability: "), std::string::npos);
  expectSameTables(flash.rates, bypass.rates, 1e-2, 1e-3, "by-pass rates");
  expectSameTables(flash.fips, bypass.fips, 1e-3, 1e-3, "by-pass FIPS");
}

// Gravity sorts a closed column of eight cells at the default Newton
// tolerance, in each formulation. The molar and gamma steps are often taken
// after one Newton iteration, whose converged residual holds the second-order
// remainder of the accumulation: each cell carries it into the next step's
// balance, so every component's content (the cells' and what they owe) holds
// to round-off from step to step.
TEST(CompositionalDecks, ClosedColumnsConserveEachStepToRoundOff) {
  for (const char* formulation : {"natural", "molar", "gamma"}) {
    SCOPED_TRACE(formulation);
    std::string deck = readFile(sourceDir() + "/tests/simulation/decks/closed-box-" + formulation + ".txt");
    const size_t at = deck.find("ASCII REPORT box");
    ASSERT_NE(at, std::string::npos);
    deck.replace(at, 16, "HDF5 TIME box");
    const std::string dir = makeTempDir(std::string("closed_box_") + formulation);
    writeFile(dir + "/deck.txt", deck);
    const RunResult r = runPorosim(dir + "/deck.txt", dir);
    ASSERT_EQ(r.status, 0) << r.output;
    PropertyLayout L;
    computePropertyLayout(L, 3, 2, 8, 0, 0, 0, 0, 0);
    H5Id file = openFile(dir + "/box.vars.h5", false);
    ASSERT_TRUE(file.valid());
    const std::string rows = "/FLOW_TRANSPORT/STATE_ROWS";
    const std::vector<hsize_t> extent = datasetExtent(file, rows);
    ASSERT_EQ(extent.size(), 3u);
    ASSERT_GE(extent.back(), 30u);  // a record per step
    std::vector<double> last;
    for (hsize_t k = 0; k < extent.back(); ++k) {
      std::vector<double> v;
      hsize_t n = 0, w = 0;
      ASSERT_TRUE(readCellRecord(file, rows, k, v, n, w));
      ASSERT_EQ(w, static_cast<hsize_t>(L.totalWorking));
      std::vector<double> total(3, 0.0);
      for (hsize_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) total[c] += v[i * w + L.COMP_MOLES + c] + v[i * w + L.CARRIED + c];
      for (int c = 0; c < 3 && !last.empty(); ++c)
        EXPECT_NEAR(total[c] / last[c], 1.0, 1e-10) << "component " << c << ", record " << k;
      last = total;
    }
  }
}

// A failed step's restore from the narrowed step-start copy (the slots the
// step reads and the restore cannot make again) against the whole rows, kept
// here because a later section asks for adaptive-implicit cells: on the
// twelve-layer deck with steps cut, the first section's tables are the same
// to the last digit, the narrowed copy the smaller.
TEST(CompositionalDecks, NarrowedStepStartCopyRestoresAsWholeRows) {
  std::string deck = readFile(sourceDir() + "/tests/regression/compositional_12_layers/deck.txt");
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"\nWELSPECS", "\nNONLINEAR\nAPPL 1.0e-4 3 /\nWELSPECS"},
                                 {"VERBOSE\nBRIEF BRIEF /", "VERBOSE\nALL BRIEF /"}}) {
    ASSERT_NE(deck.find(from), std::string::npos) << from;
    deck.replace(deck.find(from), from.size(), to);
  }
  std::string later = deck;
  later.insert(later.rfind("\nEND"), "\nIMPLICIT\nAIM /\nTSTEP\n1.0 /");
  struct Run {
    std::string rates, fips, log;
  };
  std::vector<Run> runs;
  for (const std::string* d : {&deck, &later}) {
    const std::string dir = makeTempDir("comp_narrow");
    writeFile(dir + "/deck.txt", *d);
    const auto r = runPorosim(dir + "/deck.txt", dir);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Number of timesteps wasted     :       6"), std::string::npos) << r.output;
    runs.push_back({readFile(dir + "/compositional_12_layers.rates.txt"),
                    readFile(dir + "/compositional_12_layers.FIPS.txt"), readFile(dir + "/deck.log.txt")});
  }
  // The later run's tables go on by its last section's row.
  for (auto member : {&Run::rates, &Run::fips}) {
    const std::string& a = runs[0].*member;
    const std::string& b = runs[1].*member;
    ASSERT_GT(b.size(), a.size());
    EXPECT_EQ(b.substr(0, a.size()), a);
  }
  auto startCopy = [](const std::string& log) {
    const size_t at = log.find("step-start copy ");
    EXPECT_NE(at, std::string::npos) << log;
    return at == std::string::npos ? 0.0 : std::stod(log.substr(at + 16));
  };
  EXPECT_LT(startCopy(runs[0].log), startCopy(runs[1].log));
}
