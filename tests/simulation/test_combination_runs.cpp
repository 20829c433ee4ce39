// Features in combination, whole runs of the real binary: the coupled
// poroelastic regression deck with a second feature added (a two-node
// multisegment producer, sequential mechanics, heat), and a total-velocity
// run of a fluid other than the dead oil. Each runs to its end without a
// signal and agrees with its twin without the added feature where the
// physics is the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "output/Hdf5Utils.h"
#include "support/test_support.h"

using namespace testsupport;

namespace {

std::string poroelasticDeck() { return readFile(sourceDir() + "/tests/regression/poroelastic_cpr/deck.txt"); }

struct ComboRun {
  RunResult result;
  std::vector<std::string> names;
  std::vector<std::vector<double>> rates;
};

ComboRun runIn(const std::string& tag, const std::string& deck, const std::string& prefix) {
  ComboRun r;
  const std::string dir = makeTempDir(tag);
  writeFile(dir + "/deck.txt", deck);
  r.result = runPorosim("deck.txt", dir);
  if (fileExists(dir + "/" + prefix + ".rates.txt"))
    r.rates = tableRows(readFile(dir + "/" + prefix + ".rates.txt"), &r.names);
  return r;
}

// Every shared column of the rows after fromDay within rel of the larger
// value (or of rel times the column's largest, near zero), day by day where
// both runs reported the day.
void expectCloseRates(const ComboRun& a, const ComboRun& b, double rel, const std::string& what, double fromDay = 0.0) {
  ASSERT_FALSE(a.rates.empty()) << what;
  ASSERT_FALSE(b.rates.empty()) << what;
  for (size_t k = 3; k < a.names.size(); ++k) {
    const auto it = std::find(b.names.begin(), b.names.end(), a.names[k]);
    if (it == b.names.end()) continue;
    const size_t m = static_cast<size_t>(it - b.names.begin());
    double largest = 0.0;
    for (const auto& row : a.rates) largest = std::max(largest, std::fabs(row[k]));
    for (const auto& row : a.rates) {
      if (row[1] <= fromDay) continue;
      for (const auto& other : b.rates) {
        if (std::fabs(other[1] - row[1]) > 1e-9) continue;
        EXPECT_NEAR(row[k], other[m], rel * std::max({std::fabs(row[k]), std::fabs(other[m]), 1e-2 * largest}))
            << what << ", " << a.names[k] << " on day " << row[1];
      }
    }
  }
}

constexpr const char* kStandardProducer = "PROD 4 3 1 2 OPEN /\n/\n";
constexpr const char* kTwoNodeProducer =
    "PROD 4 3 1 1 OPEN * * * * * * Z 1 /\nPROD 4 3 2 2 OPEN * * * * * * Z 2 /\n/\n"
    "WELSEGS\nPROD * * * * HF HO ACCU /\n1 2 5.0 1000.0 5.0 0.1 1.0e-4 /\n/\n/\n";

}  // namespace

// A two-node multisegment producer beside the mechanics: the segments' rate
// unknowns shared the mechanics nodes' block kind and took three unknowns
// each, and the well's set-up wrote derivatives into the seeds of its
// segment rows; the numbering shift that followed wrote past a derivative
// list ("free(): invalid next size", status 134, before the first step), on
// every solver and with sequential mechanics too. Each now runs; the coupled
// runs follow the standard producer's.
TEST(CombinationRuns, MultisegmentProducerWithMechanics) {
  const std::string base = poroelasticDeck();
  std::string msw = base;
  replaceOnce(msw, kStandardProducer, kTwoNodeProducer);
  const ComboRun twin = runIn("combo_msw_twin", base, "poroelastic_cpr");
  ASSERT_EQ(twin.result.status, 0) << twin.result.output;
  struct Variant {
    const char* tag;
    std::string from, to;
  } variants[] = {{"combo_msw_default", "", ""},
                  {"combo_msw_superlu", "WITHGEOMECHANICS\n", "LINEAR\nSUPERLU /\n/\nWITHGEOMECHANICS\n"},
                  {"combo_msw_sequential", "WITHGEOMECHANICS\n", "SEQ\nFLOW_TRANSPORT GEOMECHANICS /\n"}};
  for (const Variant& v : variants) {
    std::string deck = msw;
    if (!v.from.empty()) replaceOnce(deck, v.from, v.to);
    const ComboRun r = runIn(v.tag, deck, "poroelastic_cpr");
    ASSERT_EQ(r.result.status, 0) << v.tag << "\n" << r.result.output;
    ASSERT_FALSE(r.rates.empty()) << v.tag;
    EXPECT_EQ(r.rates.back()[1], 150.0) << v.tag;
    // After the first days, in which the wellbore's own volume fills.
    if (std::string(v.tag) != "combo_msw_sequential") expectCloseRates(r, twin, 2e-3, v.tag, 5.0);
  }
}

// Sequential mechanics without a LINEAR record: the mechanics model took the
// flow's block solver, which cannot be set up without flow rows, and the run
// was refused at set-up. It now solves its rows directly. Its outer loop took
// the drained bulk modulus for the pore volume a pressure change gives, where
// this column held sideways answers by its constrained modulus: each pass
// shrank the change by 0.4 only, the pass limit cut 73 of 92 steps and 662 of
// 717 Newton iterations were wasted. It now takes the coupled run's steps,
// none cut, and follows its rates.
TEST(CombinationRuns, SequentialMechanicsWithoutLinearRecord) {
  const std::string base = poroelasticDeck();
  std::string sequential = base;
  replaceOnce(sequential, "WITHGEOMECHANICS\n", "SEQ\nFLOW_TRANSPORT GEOMECHANICS /\n");
  replaceOnce(sequential, "SILENT SILENT /", "BRIEF BRIEF /");  // for the totals
  const ComboRun coupled = runIn("combo_seq_coupled", base, "poroelastic_cpr");
  const ComboRun r = runIn("combo_seq_nolinear", sequential, "poroelastic_cpr");
  ASSERT_EQ(coupled.result.status, 0) << coupled.result.output;
  ASSERT_EQ(r.result.status, 0) << r.result.output;
  ASSERT_FALSE(r.rates.empty());
  EXPECT_EQ(r.rates.back()[1], 150.0);
  const RunTotals t = runTotals(r.result.output);
  EXPECT_EQ(t.failedSteps, 0) << r.result.output;
  EXPECT_LE(t.wastedNewton, 0.1 * (t.newton + t.wastedNewton)) << r.result.output;
  EXPECT_EQ(r.rates.size(), coupled.rates.size());
  // The same physics split in two, its passes converged to 0.001 bar (the
  // small water rate within 1 %, past its first day).
  expectCloseRates(r, coupled, 1e-2, "sequential against coupled", 1.0);
}

// Heat with coupled mechanics and a rock that cannot change temperature:
// the rock energy was counted on the bulk less the pore volume, which the
// strain and pressure move, so the ROCK reference temperature's datum went
// into the temperature (the producer at 344.5 K for 350 with a datum of
// 1 K, 348.8 K with 273.15 K). Every cell now keeps 350 K whatever the datum.
TEST(CombinationRuns, FrozenRockWithMechanicsKeepsItsTemperature) {
  for (const char* datum : {"1.0", "273.15"}) {
    std::string deck = poroelasticDeck();
    replaceOnce(deck, "NATURAL DEADOIL ISOTHERMAL", "NATURAL DEADOIL THERMAL");
    replaceOnce(deck, "200.0 4.0e-5 /", std::string("200.0 4.0e-5 ") + datum + " 2.2e12 1.0 /\nTEMP\n24*350.0 /");
    replaceOnce(deck, "DENSITY\n", "ENTPVT\n273.15 2.0 0.0 4.18 /\nDENSITY\n");
    replaceOnce(deck, "ASCII REPORT poroelastic_cpr", "HDF5 REPORT poroelastic_cpr");
    const std::string dir = makeTempDir(std::string("combo_frozen_") + datum);
    writeFile(dir + "/deck.txt", deck);
    const RunResult r = runPorosim("deck.txt", dir);
    ASSERT_EQ(r.status, 0) << r.output;
    H5Id f = openFile(dir + "/poroelastic_cpr.vars.h5", false);
    ASSERT_TRUE(f.valid());
    std::vector<double> times;
    ASSERT_TRUE(readDoubleSeries(f, "/RESTART/TIMES", times));
    ASSERT_EQ(times.back(), 150.0);
    for (hsize_t k = 0; k < times.size(); ++k) {
      std::vector<double> ptz;
      hsize_t rows = 0, width = 0;
      ASSERT_TRUE(readCellRecord(f, "/FLOW_TRANSPORT/PTZ", k, ptz, rows, width));
      ASSERT_EQ(rows, 24u);
      for (hsize_t c = 0; c < rows; ++c)
        EXPECT_NEAR(ptz[c * width + 1], 350.0, 1e-6) << "datum " << datum << ", cell " << c << ", day " << times[k];
    }
  }
}

// TOTAL_VELOCITY with a black oil and with an equation-of-state fluid on
// the default block solver: the elimination of the velocities read the
// cells' rows as their unknowns, which only the dead oil's are ("could not
// be set up (code 16)", status 1 at day 0). Both formulation words now run
// on the block solver, within round-off of the Newton tolerance of NATURAL
// and, for TOTAL_VELOCITY, of the same deck on SUPERLU.
TEST(CombinationRuns, TotalVelocityBeyondDeadOil) {
  struct Example {
    const char* name;
    const char* tstep;
    const char* shorter;
  } examples[] = {{"gas_injection", "40*91.25", "4*91.25"}, {"co2_injection", "24*30.4", "4*30.4"}};
  constexpr double kRel = 2e-5;
  for (const Example& e : examples) {
    std::string natural = readFile(sourceDir() + "/examples/" + e.name + ".txt");
    replaceOnce(natural, e.tstep, e.shorter);
    const ComboRun twin = runIn(std::string("combo_tv_natural_") + e.name, natural, e.name);
    ASSERT_EQ(twin.result.status, 0) << twin.result.output;
    for (const char* word : {"TOTAL_VELOCITY", "TOTAL_VELOCITY_FT"}) {
      std::string tv = natural;
      replaceOnce(tv, "\nNATURAL ", std::string("\n") + word + " ");
      const std::string what = std::string(e.name) + " " + word;
      const ComboRun block = runIn(std::string("combo_tv_block_") + e.name + word, tv, e.name);
      ASSERT_EQ(block.result.status, 0) << what << block.result.output;
      EXPECT_NE(block.result.output.find("Block Linear System is selected"), std::string::npos) << what;
      EXPECT_EQ(block.rates.size(), twin.rates.size()) << what;
      expectCloseRates(block, twin, kRel, what + ": block against NATURAL");
      if (std::string(word) != "TOTAL_VELOCITY") continue;
      std::string direct = tv;
      replaceOnce(direct, "\nVERBOSE", "\nLINEAR\nSUPERLU /\n/\nVERBOSE");
      const ComboRun slu = runIn(std::string("combo_tv_slu_") + e.name, direct, e.name);
      ASSERT_EQ(slu.result.status, 0) << what << slu.result.output;
      expectCloseRates(block, slu, kRel, what + ": block against SUPERLU");
    }
  }
}
