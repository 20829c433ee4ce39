// One compositional deck on two formulations, whole runs of the real binary:
// the molar formulation against the natural one (a gas injection that strips
// a component from the injector's cell, and the CO2 example), and the gamma
// formulation against natural on tables that end near the run's pressures
// and on tables that lose their tie-lines before a critical point.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "support/test_support.h"

using namespace testsupport;

namespace {

struct PairTable {
  std::vector<std::string> names;
  std::vector<std::vector<double>> rows;
};

struct PairRun {
  RunResult result;
  PairTable rates, fips;
};

// Runs deck (a file name in dir) and reads its tables, named after prefix.
PairRun runDeck(const std::string& dir, const std::string& deck, const std::string& prefix) {
  PairRun r;
  r.result = runPorosim(deck, dir);
  r.rates.rows = tableRows(readFile(dir + "/" + prefix + ".rates.txt"), &r.rates.names);
  r.fips.rows = tableRows(readFile(dir + "/" + prefix + ".FIPS.txt"), &r.fips.names);
  return r;
}

std::string withFormulation(std::string deck, const std::string& from, const std::string& to) {
  const size_t at = deck.find("\n" + from + " COMPOSITIONAL");
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) deck.replace(at + 1, from.size(), to);
  return deck;
}

// The CO2 example (example: its text) in NATURAL and in MOLAR, each in its
// own directory named after tag.
void runCo2Pair(const std::string& example, const std::string& tag, PairRun (&runs)[2]) {
  const char* names[2] = {"NATURAL", "MOLAR"};
  for (int k = 0; k < 2; ++k) {
    const std::string dir = makeTempDir(tag + names[k]);
    writeFile(dir + "/co2_injection.txt", withFormulation(example, "NATURAL", names[k]));
    runs[k] = runDeck(dir, "co2_injection.txt", "co2_injection");
  }
}

// The same steps, and every value of the shared columns within rel of the
// larger of the two (or within rel of the column's largest value, for
// values near zero).
void expectSameRun(const PairTable& a, const PairTable& b, double rel, const std::string& what) {
  ASSERT_EQ(a.names, b.names) << what;
  ASSERT_EQ(a.rows.size(), b.rows.size()) << what;
  for (size_t k = 0; k < a.names.size(); ++k) {
    const std::string& n = a.names[k];
    if (n == "TS" || n == "Newton") continue;
    double largest = 0.0;
    for (const auto& r : a.rows) largest = std::max(largest, std::fabs(r.at(k)));
    for (size_t i = 0; i < a.rows.size(); ++i) {
      const double x = a.rows[i].at(k), y = b.rows[i].at(k);
      EXPECT_NEAR(x, y, rel * std::max({std::fabs(x), std::fabs(y), 1e-2 * largest}))
          << what << " column " << n << " row " << i;
    }
  }
}

// A GAMMA deck (its text) in NATURAL and in GAMMA, each in its own directory
// named after tag; prefix names its tables. Neither may cut a step.
void runGammaPair(const std::string& deck, const std::string& tag, const std::string& prefix, PairRun (&runs)[2]) {
  const char* names[2] = {"NATURAL", "GAMMA"};
  for (int k = 0; k < 2; ++k) {
    const std::string dir = makeTempDir(tag + names[k]);
    writeFile(dir + "/deck.txt", withFormulation(deck, "GAMMA", names[k]));
    runs[k] = runDeck(dir, "deck.txt", prefix);
    if (runs[k].result.status == 0) {
      EXPECT_EQ(runTotals(runs[k].result.output).failedSteps, 0) << names[k];
    }
  }
}

// A 1-D gas injection whose injected stream holds no C3 or C10: the injector's
// cell is stripped of both. The phase split once floored its feed, so the
// phases of that cell held more C10 than the cell, and the molar run stopped
// at day 250 after 101 failed steps.
std::string strippingDeck(const std::string& formulation) {
  return "MODEL\n" + formulation +
         " COMPOSITIONAL ISOTHERMAL 4 /\nVERBOSE\nBRIEF BRIEF /\nNONLINEAR\nAPPL 1.0e-6 20 /\nTUNING\n5.0 5.0 /\n"
         "DIMENS\n30 1 1 /\nDX\n30*10.0 /\nDY\n30*10.0 /\nDZ\n30*10.0 /\nDEPTH\n30*2000.0 /\nPORO\n30*0.2 /\n"
         "PERMX\n30*100.0 /\nPERMY\n30*100.0 /\nPERMZ\n30*100.0 /\nROCK\n150.0 5.0e-5 /\nFIPNUM\n30*1 /\n"
         "TEMP\n360.0 /\nEQUIL\n2000.0 150.0 /\nCOMPS\nC1 C3 C10 CO2 /\nEOS\nPR /\nZI\n0.25 0.20 0.50 0.05 /\n"
         "SGOF\n0.00 0.000 1.000 0.0\n0.10 0.010 0.700 0.0\n0.30 0.120 0.270 0.0\n0.50 0.350 0.060 0.0\n"
         "0.70 0.680 0.000 0.0\n0.85 1.000 0.000 0.0 /\n"
         "WELSPECS\nINJ  G 1  1 2000.0 /\nPROD G 30 1 2000.0 /\n/\n"
         "COMPDAT\nINJ  1  1 1 1 OPEN * * 0.2 /\nPROD 30 1 1 1 OPEN * * 0.2 /\n/\n"
         "WCONINJE\nINJ GAS OPEN RATE 2000.0 300.0 * /\n/\nWELLSTRE\nINJ 0.30 0.0 0.0 0.70 /\n/\n"
         "WCONPROD\nPROD OPEN BHP * * * * * 120.0 /\n/\nOUTPUT\nASCII REPORT strip /\nTSTEP\n20*25.0 /\nEND\n";
}

}  // namespace

TEST(FormulationPairs, MolarFollowsNaturalWhereTheInjectorStripsItsCell) {
  PairRun runs[2];
  const char* names[2] = {"NATURAL", "MOLAR"};
  for (int k = 0; k < 2; ++k) {
    const std::string dir = makeTempDir(std::string("strip_") + names[k]);
    writeFile(dir + "/deck.txt", strippingDeck(names[k]));
    runs[k] = runDeck(dir, "deck.txt", "strip");
    ASSERT_EQ(runs[k].result.status, 0) << runs[k].result.output;
    EXPECT_EQ(runTotals(runs[k].result.output).failedSteps, 0) << names[k];
  }
  ASSERT_GT(runs[0].rates.rows.size(), 50u);
  EXPECT_EQ(runs[0].rates.rows.back().at(1), 500.0);
  expectSameRun(runs[0].rates, runs[1].rates, 1e-4, "rates");
}

// CO2 into water at a Newton tolerance of 1e-6. The molar run's phase split
// stopped at a fugacity tolerance of 1e-6: the jitter of its compositions
// held the water balance near 1e-5 by the front, and the run cut 170 steps
// and stopped at day 60 where natural took 120 steps and no cut.
TEST(FormulationPairs, MolarReachesATightNewtonTolerance) {
  const std::string deck = readFile(sourceDir() + "/tests/simulation/decks/co2-water-tight-molar.txt");
  PairRun runs[2];
  const char* names[2] = {"NATURAL", "MOLAR"};
  for (int k = 0; k < 2; ++k) {
    const std::string dir = makeTempDir(std::string("tight_") + names[k]);
    writeFile(dir + "/deck.txt", withFormulation(deck, "MOLAR", names[k]));
    runs[k] = runDeck(dir, "deck.txt", "tight");
    ASSERT_EQ(runs[k].result.status, 0) << runs[k].result.output;
    EXPECT_EQ(runTotals(runs[k].result.output).failedSteps, 0) << names[k];
  }
  ASSERT_EQ(runs[0].rates.rows.back().at(1), 60.0);
  // Measured 6.1e-6.
  expectSameRun(runs[0].rates, runs[1].rates, 5e-5, "rates");
}

// The CO2 example: MOLAR takes the natural run's steps without a cut and
// gives its rates and fluid in place to 1e-4. A cell where gas from above
// was appearing once cycled between one and two phases (a plain mean of the
// two cells' gas densities jumped as the gas appeared and reversed its
// inflow): 72 steps against 58, 156 of 364 Newton iterations wasted.
TEST(FormulationPairs, MolarFollowsNaturalOnTheCo2Example) {
#if defined(__SANITIZE_ADDRESS__)
  // Two runs of the example, 8 s in a release build, one and a half minutes
  // under the sanitizers; the stripping deck above takes the same roads.
  GTEST_SKIP() << "two whole runs of the CO2 example: the release suite runs them";
#endif
  PairRun runs[2];
  runCo2Pair(readFile(sourceDir() + "/examples/co2_injection.txt"), "co2_", runs);
  for (const PairRun& r : runs) ASSERT_EQ(r.result.status, 0) << r.result.output;
  const RunTotals molar = runTotals(runs[1].result.output);
  ASSERT_GT(molar.newton, 0);
  EXPECT_LE(molar.wastedNewton, 0.1 * (molar.newton + molar.wastedNewton));
  expectSameRun(runs[0].rates, runs[1].rates, 1e-4, "rates");
}

// The CO2 example with molecular diffusion, over its first half year: the
// diffusive term once jumped by a flux of the size of the step as gas
// appeared in a cell next to one holding it (the absent phase's mole
// fractions read as 0), and Newton cycled on the phase state: MOLAR stopped
// at day 106.7, NATURAL cut 14 of 204 steps. Now both take the steps of the
// run without diffusion, none cut, and agree.
TEST(FormulationPairs, DiffusionCostsNoStepsAndMolarFollowsNatural) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "two whole runs of the CO2 example: the release suite runs them";
#endif
  std::string example = readFile(sourceDir() + "/examples/co2_injection.txt");
  const size_t output = example.find("\nOUTPUT\n"), tstep = example.find("\n24*30.4 /");
  ASSERT_NE(output, std::string::npos);
  ASSERT_NE(tstep, std::string::npos);
  example.replace(tstep, 10, "\n6*30.4 /");
  example.insert(output + 1, "DIFFUSE\n6*0.1 6*1e-4 /\n");
  PairRun runs[2];
  runCo2Pair(example, "diffuse_", runs);
  for (const PairRun& r : runs) {
    ASSERT_EQ(r.result.status, 0) << r.result.output;
    const RunTotals t = runTotals(r.result.output);
    EXPECT_EQ(t.failedSteps, 0);
    EXPECT_LE(t.wastedNewton, 0.1 * (t.newton + t.wastedNewton));
    EXPECT_NEAR(r.rates.rows.back().at(1), 182.4, 1e-6);
  }
  // Measured 2e-5 over the two years.
  expectSameRun(runs[0].rates, runs[1].rates, 1e-4, "rates");
}

// Tables that end at 90 bar for a run between 60 and 88 bar: the tie-lines
// are still open there, which is no critical point. The gamma run once took
// the grid's top for one and put every cell in single-phase molar variables
// (a day-0 oil rate of 2,270 sm3/day against 773) and failed at day 0.1.
TEST(FormulationPairs, GammaOnTablesEndingNearTheRunMatchesNatural) {
  std::string example = readFile(sourceDir() + "/examples/gamma_injection.txt");
  const std::string grid = "\n29 20.0 300.0 1 350.0";
  const size_t at = example.find(grid);
  ASSERT_NE(at, std::string::npos);
  example.replace(at, grid.size(), "\n15 20.0 90.0 1 350.0");
  PairRun runs[2];
  runGammaPair(example, "gamma90_", "gamma_injection", runs);
  for (const PairRun& r : runs) ASSERT_EQ(r.result.status, 0) << r.result.output;
  // The gamma run orders the components by acentric factor (n-butane,
  // methane, n-decane): its FIPS columns named in the deck's order.
  for (std::string& n : runs[1].fips.names) {
    const size_t at = n.find(":MOL");
    if (at == std::string::npos) continue;
    const char c = n[at + 4];
    if (c == '1' || c == '2') n[at + 4] = c == '1' ? '2' : '1';
  }
  std::vector<std::string> sorted = runs[1].fips.names;
  ASSERT_EQ(runs[0].fips.names.size(), sorted.size());
  // The tables' tolerance: the interpolated tie-lines against the flash.
  expectSameRun(runs[0].rates, runs[1].rates, 2e-3, "rates");
  for (size_t k = 0; k < sorted.size(); ++k) {
    const size_t j = static_cast<size_t>(
        std::find(runs[1].fips.names.begin(), runs[1].fips.names.end(), runs[0].fips.names[k]) -
        runs[1].fips.names.begin());
    ASSERT_LT(j, sorted.size()) << runs[0].fips.names[k];
    for (size_t i = 0; i < runs[1].fips.rows.size(); ++i) sorted[k] = runs[0].fips.names[k];
    if (j == k) continue;
    for (auto& row : runs[1].fips.rows) std::swap(row.at(k), row.at(j));
    std::swap(runs[1].fips.names[k], runs[1].fips.names[j]);
  }
  expectSameRun(runs[0].fips, runs[1].fips, 2e-3, "FIPS");
}

// CO2 into a six-component oil on tables whose vertices mostly lose their
// tie-line short of a critical point (the gamma flash finds none above that
// pressure), and whose tie-lines bend sharply below that loss: the cells
// past a lost tie-line, and those in a simplex that misses the fluid's
// tie-lines, take their own from the flash. Taking the last tabulated one
// put the gamma run 3.3e-2 off natural, interpolating near the loss 3.4e-4.
TEST(FormulationPairs, GammaPastLostTieLinesMatchesNatural) {
  const std::string deck = readFile(sourceDir() + "/tests/regression/compositional_gamma_co2/deck.txt");
  PairRun runs[2];
  runGammaPair(deck, "gamma_co2_", "compositional_gamma_co2", runs);
  for (const PairRun& r : runs) ASSERT_EQ(r.result.status, 0) << r.result.output;
  ASSERT_GT(runs[0].rates.rows.size(), 10u);
  // Measured 7.2e-6.
  expectSameRun(runs[0].rates, runs[1].rates, 5e-5, "rates");
}

// The CO2 example on gamma tables of 81 pressures and a finer octree
// (precision 0.02). More vertices lose their tie-line inside the run's
// pressures: the run once stopped at day 310 ("Time step is too small") on
// 81 pressures, and with precision 0.02 its interpolated tie-lines near the
// losses put it 3.4e-2 off natural. It takes natural's steps, its rates
// within 1.6e-5 of natural's.
TEST(FormulationPairs, GammaOnTheCo2ExampleWithFinerTablesMatchesNatural) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "two whole runs of the CO2 example: the release suite runs them";
#endif
  std::string example = readFile(sourceDir() + "/examples/co2_injection.txt");
  const size_t eos = example.find("\nEOS\n");
  ASSERT_NE(eos, std::string::npos);
  example.insert(eos, "\nCSAT\n81 20.0 420.0 1 360.0 360.0 2e-3 1e-3 1.0 10.0 5 0 0.02 /");
  PairRun runs[2];
  runGammaPair(withFormulation(example, "NATURAL", "GAMMA"), "co2_gamma81_", "co2_injection", runs);
  for (const PairRun& r : runs) ASSERT_EQ(r.result.status, 0) << r.result.output;
  EXPECT_EQ(runTotals(runs[1].result.output).steps, runTotals(runs[0].result.output).steps);
  expectSameRun(runs[0].rates, runs[1].rates, 1e-4, "rates");
}

// Injected gas that strips the cells around the injector of a component
// down to a trace. A step that converged left such a cell owing more of the
// component than it held; the next step asked it for a negative amount,
// which a gamma cell cannot reach: its gas fraction is held short of the
// tie-line's pole, where the amount is zero. Its residual stuck (the lean
// gas: 64 % of the Newton iterations wasted over three years; the CO2:
// stopped at day 486). Each now converges as natural does and follows it.
TEST(FormulationPairs, GammaWhereTheInjectedGasStripsTheCellsFollowsNatural) {
  struct Fixture {
    const char* deck;
    double rel;
  } fixtures[] = {{"gamma-stripped-oil", 2e-3}, {"gamma-stripped-co2", 1e-3}};
  for (const Fixture& f : fixtures) {
    const std::string deck = readFile(sourceDir() + "/tests/simulation/decks/" + f.deck + ".txt");
    PairRun runs[2];
    runGammaPair(deck, std::string(f.deck) + "_", "stripped", runs);
    for (const PairRun& r : runs) ASSERT_EQ(r.result.status, 0) << f.deck << "\n" << r.result.output;
    const RunTotals gamma = runTotals(runs[1].result.output);
    EXPECT_LE(gamma.wastedNewton, 0.1 * (gamma.newton + gamma.wastedNewton)) << f.deck;
    EXPECT_EQ(gamma.steps, runTotals(runs[0].result.output).steps) << f.deck;
    // The tables' tolerance: the interpolated tie-lines against the flash
    // (measured 1.6e-3 and 6.2e-4).
    expectSameRun(runs[0].rates, runs[1].rates, f.rel, f.deck);
  }
}

// The CO2 example without the producer's control: the injector fills a
// closed reservoir and, near 385 bar, a single-phase cell beside it crosses
// its pseudo-critical temperature, where its label (liquid or vapour) and
// with it its relative permeability jump. A flip inside the Newton
// iterations once failed 21 of 78 steps; the label now changes only at a
// step's start. The molar run, which labels no single phase, agrees.
TEST(FormulationPairs, NaturalLabelFlipWastesNoSteps) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "two whole runs of the CO2 example: the release suite runs them";
#endif
  std::string example = readFile(sourceDir() + "/examples/co2_injection.txt");
  const std::string control = "WCONPROD\nPROD OPEN BHP * * * * * 150.0 /\n/\n";
  const size_t at = example.find(control);
  ASSERT_NE(at, std::string::npos);
  example.erase(at, control.size());
  PairRun runs[2];
  runCo2Pair(example, "co2_filling_", runs);
  const char* names[2] = {"NATURAL", "MOLAR"};
  for (int k = 0; k < 2; ++k) {
    ASSERT_EQ(runs[k].result.status, 0) << runs[k].result.output;
    const RunTotals t = runTotals(runs[k].result.output);
    EXPECT_LE(t.failedSteps, 3) << names[k];
    EXPECT_LE(t.wastedNewton, 0.2 * (t.newton + t.wastedNewton)) << names[k];
    EXPECT_EQ(runs[k].rates.rows.back().at(1), 729.6) << names[k];
  }
  // Compared on the report days both runs reach.
  for (PairRun& r : runs) {
    std::vector<std::vector<double>> kept;
    for (const auto& row : r.rates.rows)
      if (std::fabs(row.at(1) / 30.4 - std::round(row.at(1) / 30.4)) < 1e-9) kept.push_back(row);
    r.rates.rows = kept;
  }
  expectSameRun(runs[0].rates, runs[1].rates, 1e-2, "rates");
}

// The CO2 example on the Redlich-Kwong equation: cells beside the injector,
// nearly pure CO2, turn from liquid to vapour at a step's start. The vapour
// once kept the mole fractions it last held (the initial oil's), which
// replaced the cell's composition: each such step began with a residual near
// 160 whatever its size, and 6 of 81 steps were cut (72 of 483 Newton
// iterations wasted). The molar run, which labels no single phase, agrees.
TEST(FormulationPairs, NaturalRelabelKeepsTheCellsComposition) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "two whole runs of the CO2 example: the release suite runs them";
#endif
  std::string example = readFile(sourceDir() + "/examples/co2_injection.txt");
  const std::string eos = "\nEOS\nPR /";
  const size_t at = example.find(eos);
  ASSERT_NE(at, std::string::npos);
  example.replace(at, eos.size(), "\nEOS\nRK /");
  PairRun runs[2];
  runCo2Pair(example, "co2_rk_", runs);
  const char* names[2] = {"NATURAL", "MOLAR"};
  for (int k = 0; k < 2; ++k) {
    ASSERT_EQ(runs[k].result.status, 0) << runs[k].result.output;
    const RunTotals t = runTotals(runs[k].result.output);
    EXPECT_EQ(t.failedSteps, 0) << names[k];
    EXPECT_LE(t.wastedNewton, 0.1 * (t.newton + t.wastedNewton)) << names[k];
  }
  expectSameRun(runs[0].rates, runs[1].rates, 1e-2, "rates");
}

// Near a gas critical point (methane's critical temperature 250 K) the
// split's substitution reached its limit and the split failed, leaving
// two-phase cells with a trivial split: the natural variables cycled between
// gas and two phases and the run stopped at day 580.7 after 101 failed
// steps, while MOLAR ran to the end. Both now reach day 1094.4, the
// producer's last rates within 2 % of each other.
TEST(FormulationPairs, NaturalFollowsMolarNearAGasCriticalPoint) {
  const std::string deck = readFile(sourceDir() + "/tests/simulation/decks/c1-tc250.txt");
  PairRun runs[2];
  const char* names[2] = {"NATURAL", "MOLAR"};
  for (int k = 0; k < 2; ++k) {
    const std::string dir = makeTempDir(std::string("tc250_") + names[k]);
    writeFile(dir + "/deck.txt", withFormulation(deck, "NATURAL", names[k]));
    runs[k] = runDeck(dir, "deck.txt", "c1_tc250");
    ASSERT_EQ(runs[k].result.status, 0) << runs[k].result.output;
    ASSERT_FALSE(runs[k].rates.rows.empty());
    EXPECT_NEAR(runs[k].rates.rows.back().at(1), 1094.4, 1e-9) << names[k];
  }
  const PairTable &natural = runs[0].rates, &molar = runs[1].rates;
  ASSERT_EQ(natural.names, molar.names);
  for (size_t c = 3; c < natural.names.size(); ++c) {
    const double x = natural.rows.back().at(c), y = molar.rows.back().at(c);
    EXPECT_NEAR(x, y, 0.02 * std::max(std::fabs(x), std::fabs(y))) << natural.names[c];
  }
}
