// Whole runs of the real binary with the sequential pairs (SEQ FLOW
// TRANSPORT, dead-oil and total-velocity): the water flood against the fully
// implicit run at two step sizes, mass per step in a closed box, and the SEQ
// lists refused before the first step; the fully coupled total-velocity
// formulations against the natural one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/step_balances.h"
#include "support/test_support.h"

using namespace testsupport;

namespace {

// The example's quarter five-spot with the given model lines and reports.
std::string flood(const std::string& model, const std::string& tstep) {
  std::string d = readFile(sourceDir() + "/examples/waterflood_sequential.txt");
  d = model + d.substr(d.find("\nVERBOSE"));
  const size_t t = d.find("TSTEP\n");
  d.replace(t, d.find("END") - t, "TSTEP\n" + tstep + "\n");
  return d;
}
const std::string kSequential = "MODEL\nDEAD_OIL DEADOIL ISOTHERMAL /\nSEQ\nFLOW TRANSPORT /\nSEQCONV\n10 0.01 0.01 /\n";
const std::string kSequentialVelocity =
    "MODEL\nTOTAL_VELOCITY DEADOIL ISOTHERMAL /\nSEQ\nFLOW TRANSPORT /\nSEQCONV\n10 0.01 0.01 /\n"
    "LINEAR\nSUPERLU /\n/\n";
const std::string kFullyImplicit = "MODEL\nNATURAL DEADOIL ISOTHERMAL /\n";


// Producer oil and water rates (the last two columns) by day.
std::map<double, std::pair<double, double>> producerRates(const std::string& dir, const std::string& prefix) {
  std::map<double, std::pair<double, double>> r;
  for (const auto& row : tableRows(readFile(dir + "/" + prefix + ".rates.txt")))
    r[std::round(row.at(1) * 1e4) / 1e4] = {row[row.size() - 2], row.back()};
  return r;
}

std::map<double, std::pair<double, double>> runFlood(const std::string& name, const std::string& model,
                                                     const std::string& tstep) {
  const std::string dir = makeTempDir(name);
  writeFile(dir + "/deck.txt", flood(model, tstep));
  const RunResult r = runPorosim("deck.txt", dir);
  EXPECT_EQ(r.status, 0) << r.output;
  return producerRates(dir, "waterflood_sequential");
}

// Largest difference of the producer's oil and water rates at the report
// days, relative to its liquid rate (the same through the flood).
double rateDifference(const std::map<double, std::pair<double, double>>& a,
                      const std::map<double, std::pair<double, double>>& b, const std::vector<double>& days) {
  const double scale = b.rbegin()->second.first + b.rbegin()->second.second;
  double d = 0.0;
  for (double day : days) {
    const auto i = a.find(day), j = b.find(day);
    EXPECT_TRUE(i != a.end() && j != b.end()) << "no row at day " << day;
    if (i == a.end() || j == b.end()) continue;
    d = std::max({d, std::fabs(i->second.first - j->second.first) / scale,
                  std::fabs(i->second.second - j->second.second) / scale});
  }
  return d;
}

}  // namespace

// The flood's first four months: the sequential rates follow the fully
// implicit ones within a few percent at the example's monthly reports, and
// closer with steps half as long.
TEST(SequentialRuns, WaterFloodConvergesToTheFullyImplicitRun) {
  const std::string months = "4*30.4 /", halves = "8*15.2 /";
  std::vector<double> days;
  for (int k = 1; k <= 4; ++k) days.push_back(std::round(k * 30.4 * 1e4) / 1e4);
  const auto implicitCoarse = runFlood("fi_coarse", kFullyImplicit, months);
  const auto implicitFine = runFlood("fi_fine", kFullyImplicit, halves);
  for (const std::string& model : {kSequential, kSequentialVelocity}) {
    SCOPED_TRACE(model);
    const double coarse = rateDifference(runFlood("seq_coarse", model, months), implicitCoarse, days);
    const double fine = rateDifference(runFlood("seq_fine", model, halves), implicitFine, days);
    std::printf("largest rate difference: %.4f (monthly), %.4f (half-monthly)\n", coarse, fine);
    EXPECT_LT(coarse, 0.05);
    EXPECT_LT(fine, 0.75 * coarse);
  }
}

namespace {
// No step of the run's log out of passes, more than minSteps steps, and a
// median of at most four passes.
void expectFewPasses(const std::string& output, size_t minSteps) {
  EXPECT_EQ(output.find("Max number of SEQ-global iterations reached!"), std::string::npos) << output;
  std::vector<int> passes;
  const std::string key = "SEQ-global iterations performed = ";
  for (size_t at = output.find(key); at != std::string::npos; at = output.find(key, at + 1))
    passes.push_back(std::stoi(output.substr(at + key.size())));
  ASSERT_GT(passes.size(), minSteps);
  std::sort(passes.begin(), passes.end());
  EXPECT_LE(passes[(passes.size() - 1) / 2], 4);
}

// The "Totals" line counts the Newton and linear iterations of every solve of
// both halves in every pass (it counted the last solve's alone): those of the
// converged steps are the sums of the solves' summary lines, which steps that
// failed may add to; with no step wasted the two agree exactly.
void expectTotalsOfEverySolve(const std::string& output) {
  long newton = 0, linear = 0;
  const std::string key = "%% T = ";
  for (size_t at = output.find(key); at != std::string::npos; at = output.find(key, at + 1)) {
    int ni = 0, li = 0;
    ASSERT_EQ(std::sscanf(output.c_str() + output.find(", NI = ", at), ", NI = %d, LI = %d", &ni, &li), 2);
    newton += ni;
    linear += li;
  }
  const size_t at = output.rfind("Totals: ");
  ASSERT_NE(at, std::string::npos);
  double seconds = 0;
  int steps = 0, wastedSteps = 0, totalNewton = 0, wastedNewton = 0, totalLinear = 0, wastedLinear = 0;
  ASSERT_EQ(std::sscanf(output.c_str() + at, "Totals: %lf, %d(%d), %d(%d), %d(%d)", &seconds, &steps, &wastedSteps,
                        &totalNewton, &wastedNewton, &totalLinear, &wastedLinear),
            7);
  EXPECT_LE(totalNewton, newton);
  EXPECT_LE(newton, totalNewton + wastedNewton);
  EXPECT_LE(totalLinear, linear);
  EXPECT_LE(linear, totalLinear + wastedLinear);
  if (wastedSteps == 0) {
    EXPECT_EQ(totalNewton, newton);
    EXPECT_EQ(totalLinear, linear);
  }
}

// The example's flood with its producer made a 10-node multisegment well
// along the last row (perforations in nodes 2 to 11) on a liquid rate,
// reports every day for five days unless told otherwise.
std::string multisegmentFlood(const std::string& model, const std::string& steps = "5*1.0 /") {
  std::string d = flood(model, steps);
  const size_t c = d.find("COMPDAT");
  const size_t end = d.find("WCONINJE");
  std::string wells = "COMPDAT\nINJ  1  1  1 1 OPEN /\n";
  for (int i = 11; i <= 20; ++i)
    wells += "PROD " + std::to_string(i) + " 20 1 1 OPEN * * 0.062 * 0.0 * X " + std::to_string(i - 9) + " /\n";
  wells += "/\n\nWELSEGS\nPROD 1500.0 0.0 * * HF HO NOACCU /\n1 1 5.0 1500.0 0.0 0.062 1.0e-4 TUBING /\n"
           "2 11 10.0 1500.0 0.0 0.062 1.0e-4 TUBING /\n/\n/\n\n";
  d.replace(c, end - c, wells);
  d.replace(d.find("PROD G 20 20"), 12, "PROD G 11 20");
  d.replace(d.find("PROD OPEN BHP * * * * * 150.0 /"), 31, "PROD OPEN LRAT * * * 100.0 * 100.0 /");
  return d;
}
}  // namespace

// The dead-oil pair's outer loop at the tolerance 0.001 bar: the transport
// step splits the flow step's total velocities (and an injector's layers
// keep the flow step's rates), and the pressure equation sums phase volumes,
// so no step runs out of passes and half of them need at most four (holding
// the pressures, with the plain sum of moles, 117 of 128 steps were cut).
// The two-layer case puts the injector into both layers of a doubled grid.
TEST(SequentialRuns, OuterLoopConvergesInFewPasses) {
  struct Case {
    const char* name;
    std::string model;
    bool layers;
  };
  const std::string seqconv = "SEQ\nFLOW TRANSPORT /\nSEQCONV\n10 0.001 0.001 /\n";
  const Case cases[] = {
      {"dead-oil pair", "MODEL\nDEAD_OIL DEADOIL ISOTHERMAL /\n" + seqconv, false},
      {"dead-oil pair, two layers", "MODEL\nDEAD_OIL DEADOIL ISOTHERMAL /\n" + seqconv, true},
      {"total-velocity pair", "MODEL\nTOTAL_VELOCITY DEADOIL ISOTHERMAL /\n" + seqconv, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string d = flood(c.model, "3*30.4 /");
    if (c.layers) {
      d.replace(d.find("20 20 1 /"), 9, "20 20 2 /");
      for (size_t at = d.find("400*"); at != std::string::npos; at = d.find("400*", at)) d.replace(at, 4, "800*");
      d.replace(d.find("800*1500.0"), 10, "400*1495.0 400*1505.0");
      d.replace(d.find("INJ  1  1  1 1 OPEN"), 19, "INJ  1  1  1 2 OPEN");
      d.replace(d.find("PROD 20 20 1 1 OPEN"), 19, "PROD 20 20 1 2 OPEN");
    }
    const std::string dir = makeTempDir("seq_passes");
    writeFile(dir + "/deck.txt", d);
    const RunResult r = runPorosim("deck.txt", dir);
    ASSERT_EQ(r.status, 0) << r.output;
    expectFewPasses(r.output, 5);
    expectTotalsOfEverySolve(r.output);
  }
}

// The total-velocity formulations solve the natural formulation's equations
// with the connections' velocities as further unknowns: the same rates
// within the Newton tolerance.
TEST(SequentialRuns, FullyCoupledTotalVelocityMatchesTheNaturalRun) {
  const std::string linear = "LINEAR\nSUPERLU /\n/\n";
  const std::string months = "2*30.4 /";
  const std::vector<double> days = {30.4, 60.8};
  const auto natural = runFlood("natural", kFullyImplicit + linear, months);
  for (const char* word : {"TOTAL_VELOCITY", "TOTAL_VELOCITY_FT"}) {
    SCOPED_TRACE(word);
    const auto velocity = runFlood("velocity", "MODEL\n" + std::string(word) + " DEADOIL ISOTHERMAL /\n" + linear, months);
    EXPECT_LT(rateDifference(velocity, natural, days), 1e-4);
  }
}

// The velocities have no rows in the block systems: each connection's
// equation is substituted into its cells' rows and its correction follows
// after the solve. The default solver then gives the direct solver's run.
TEST(SequentialRuns, TotalVelocityRunsAgreeOnBothSolvers) {
  const std::string months = "2*30.4 /";
  const std::vector<double> days = {30.4, 60.8};
  const std::string words[] = {"TOTAL_VELOCITY DEADOIL ISOTHERMAL /\n",
                               "TOTAL_VELOCITY_FT DEADOIL ISOTHERMAL /\n",
                               "TOTAL_VELOCITY DEADOIL ISOTHERMAL /\nSEQ\nFLOW TRANSPORT /\nSEQCONV\n10 0.01 0.01 /\n"};
  for (const std::string& word : words) {
    SCOPED_TRACE(word);
    const auto direct = runFlood("direct", "MODEL\n" + word + "LINEAR\nSUPERLU /\nSUPERLU /\n/\n", months);
    const auto block = runFlood("block", "MODEL\n" + word, months);
    EXPECT_EQ(block.size(), direct.size());
    EXPECT_LT(rateDifference(block, direct, days), 1e-4);
  }
}

// The black-oil gas injection of the examples over its first year (cells
// change phase status as the gas arrives, gravity separates three phases):
// the total-velocity run's table is the natural run's within the Newton
// tolerance.
TEST(SequentialRuns, BlackOilTotalVelocityMatchesTheNaturalRun) {
  std::vector<std::vector<std::vector<double>>> tables;
  for (const char* word : {"NATURAL", "TOTAL_VELOCITY"}) {
    std::string d = readFile(sourceDir() + "/examples/gas_injection.txt");
    d.replace(d.find("NATURAL BLACKOIL"), 7, word);
    d.replace(d.find("40*91.25"), 8, "4*91.25");
    d.replace(d.find("HDF5 REPORT"), 4, "ASCII");
    d = "LINEAR\nSUPERLU /\n/\n" + d;
    const std::string dir = makeTempDir("blackoil_velocity");
    writeFile(dir + "/deck.txt", d);
    const RunResult r = runPorosim("deck.txt", dir);
    ASSERT_EQ(r.status, 0) << r.output;
    tables.push_back(tableRows(readFile(dir + "/gas_injection.rates.txt")));
  }
  ASSERT_EQ(tables[0].size(), tables[1].size());
  ASSERT_GT(tables[0].size(), 8u);
  for (size_t c = 3; c < tables[0][0].size(); ++c) {
    double largest = 0.0;
    for (const auto& row : tables[0]) largest = std::max(largest, std::fabs(row.at(c)));
    for (size_t k = 0; k < tables[0].size(); ++k)
      EXPECT_NEAR(tables[1][k].at(c), tables[0][k].at(c), 1e-4 * largest) << "row " << k << ", column " << c;
  }
}

// A closed box with water over oil: gravity moves both phases, no mass enters
// or leaves. The transport step balances one component, the flow step the
// total: with the passes converged both hold per step. On total velocities
// the water still sinks where they are about 0 (the split keeps the phases'
// gravity difference; a split by mobilities alone barely moved it here).
TEST(SequentialRuns, ClosedBoxConservesMassPerStep) {
  for (const char* word : {"DEAD_OIL", "TOTAL_VELOCITY"}) {
    SCOPED_TRACE(word);
    const std::string deck =
        "MODEL\n" + std::string(word) + " DEADOIL ISOTHERMAL /\nSEQ\nFLOW TRANSPORT /\nSEQCONV\n20 1e-7 1e-7 /\n"
        "LINEAR\nSUPERLU /\n/\n"
        "DIMENS\n3 1 3 /\nDX\n9*20.0 /\nDY\n9*20.0 /\nDZ\n9*5.0 /\n"
        "PERMX\n9*100.0 /\nPERMY\n9*100.0 /\nPERMZ\n9*50.0 /\nPORO\n9*0.2 /\nROCK\n200.0 4.0e-5 /\n"
        "DEPTH\n3*1000.0 3*1005.0 3*1010.0 /\nPRESSURE\n9*200.0 /\nSWAT\n3*0.7 3*0.4 3*0.2 /\n"
        "SWOF\n0.2 0.0 1.0 0.0\n0.5 0.2 0.3 0.0\n0.8 0.6 0.0 0.0 /\n"
        "PVDO\n100.0 1.02 1.0\n300.0 1.00 1.1 /\nPVTW\n200.0 1.0 4.5e-5 0.5 0.0 /\nDENSITY\n800.0 1000.0 /\n"
        "OUTPUT\nASCII REPORT box /\nTSTEP\n5*20.0 /\nEND\n";
    const std::string dir = makeTempDir("seq_box");
    writeFile(dir + "/deck.txt", deck);
    const RunResult r = runPorosim("deck.txt", dir);
    ASSERT_EQ(r.status, 0) << r.output;
    const auto rows = tableRows(readFile(dir + "/box.FIPS.txt"));
    ASSERT_GT(rows.size(), 5u);
    EXPECT_NEAR(rows.back().at(1), 100.0, 1e-9);
    const double water = rows[0].at(3), oil = rows[0].at(4);
    for (size_t k = 1; k < rows.size(); ++k) {
      EXPECT_NEAR(rows[k].at(3) / water, 1.0, 2e-6) << "step " << k;
      EXPECT_NEAR(rows[k].at(4) / oil, 1.0, 2e-6) << "step " << k;
    }
    // Something moved: the top layer lost water.
    const std::string vars = readFile(dir + "/box.vars.txt");
    std::istringstream last(vars.substr(vars.rfind("Time = ")));
    std::string line;
    std::getline(last, line);
    std::getline(last, line);
    double nb, p, T, sw;
    ASSERT_TRUE(static_cast<bool>(last >> nb >> p >> T >> sw));
    EXPECT_LT(sw, 0.7 - 1e-3);
  }
}


// The dead-oil pair with the multisegment producer over the flood's two
// years at 1e-4 bar: the producer's perforations move in the transport step
// what the flow step moved through them, split by the cells' mobilities
// (with their own totals: a median of 7 passes, five steps out of passes).
TEST(SequentialRuns, MultisegmentProducerOuterLoopConvergesInFewPasses) {
  const std::string dir = makeTempDir("seq_msw_passes");
  writeFile(dir + "/deck.txt", multisegmentFlood("MODEL\nDEAD_OIL DEADOIL ISOTHERMAL /\nSEQ\nFLOW TRANSPORT /\n"
                                                 "SEQCONV\n20 1e-4 1e-4 /\n",
                                                 "24*30.4 /"));
  const RunResult r = runPorosim("deck.txt", dir);
  ASSERT_EQ(r.status, 0) << r.output;
  expectFewPasses(r.output, 20);
}

// A multisegment producer in both halves of both sequential pairs (the
// dead-oil pair failed every step, the total-velocity pair crashed), on the
// same one-day steps as the fully implicit run: the producer's rates follow
// it within 1 %, and at the loose outer tolerance 0.01 bar each pair keeps
// both components to round-off per step (in-place change against what the
// wells report, at full precision): the transport's split fluxes settle the
// component it does not solve, and each cell owes its next step what its
// balances left, the pressure step's mismatch among it. The fully implicit
// run carries its converged residuals the same way.
TEST(SequentialRuns, MultisegmentProducerMatchesTheFullyImplicitRunAndConserves) {
  const std::string loose = "SEQCONV\n10 0.01 0.01 /\n";
  struct Run {
    const char* name;
    std::string model;
    const char* group;
    double allowed;  // of the step's injected mass
  };
  const Run runs[] = {
      {"fully implicit", kFullyImplicit, "FLOW_TRANSPORT", 1e-9},
      {"dead-oil pair", "MODEL\nDEAD_OIL DEADOIL ISOTHERMAL /\nSEQ\nFLOW TRANSPORT /\n" + loose, "TRANSPORT", 1e-9},
      {"total-velocity pair", "MODEL\nTOTAL_VELOCITY DEADOIL ISOTHERMAL /\nSEQ\nFLOW TRANSPORT /\n" + loose,
       "TRANSPORT", 1e-9},
  };
  std::vector<std::map<double, std::vector<double>>> byDay;
  for (const Run& run : runs) {
    SCOPED_TRACE(run.name);
    const std::string dir = makeTempDir("seq_msw");
    std::string deck = multisegmentFlood(run.model);
    deck.replace(deck.find("TSTEP\n"), 5, "TUNING\n1.0 1.0 /\n\nTSTEP");
    deck.replace(deck.find("ASCII REPORT"), 12, "HDF5 TIME");
    writeFile(dir + "/deck.txt", deck);
    const RunResult r = runPorosim("deck.txt", dir);
    ASSERT_EQ(r.status, 0) << r.output;
    const std::vector<StepRecord> steps = stepRecords(dir + "/waterflood_sequential.vars.h5", run.group, 400, 2, 2, {1020.0, 850.0});
    ASSERT_EQ(steps.size(), 6u);  // the initial state and five one-day steps
    double worst = 0.0;
    for (size_t k = 1; k < steps.size(); ++k) {
      const double dt = steps[k].time - steps[k - 1].time;
      EXPECT_NEAR(dt, 1.0, 1e-12) << "step " << k;
      const double injected = -dt * (steps[k].rate[0] + steps[k].rate[1]);
      ASSERT_GT(injected, 0.0);
      for (int c = 0; c < 2; ++c) {
        const double gap = steps[k].content[c] - steps[k - 1].content[c] + dt * steps[k].rate[c];
        worst = std::max(worst, std::fabs(gap) / injected);
        EXPECT_LT(std::fabs(gap), run.allowed * injected) << "component " << c << ", step " << k;
      }
    }
    std::printf("%s: largest balance gap per step %.2e of the step's injected mass\n", run.name, worst);
    // Rates: TS Day Newton, INJ BHP WIR OIR, PROD BHP WPR OPR (sm3/day).
    std::map<double, std::vector<double>> days;
    for (const std::vector<double>& q : tableRows(readFile(dir + "/waterflood_sequential.rates.txt")))
      days[std::round(q[1] * 1e4) / 1e4] = q;
    byDay.push_back(days);
  }
  for (size_t run = 1; run < byDay.size(); ++run) {
    SCOPED_TRACE(runs[run].name);
    for (double day = 1.0; day <= 5.0; day += 1.0) {
      ASSERT_TRUE(byDay[0].count(day) && byDay[run].count(day)) << "no row at day " << day;
      const std::vector<double>& a = byDay[0].at(day);
      const std::vector<double>& b = byDay[run].at(day);
      for (size_t c : {7u, 8u}) EXPECT_NEAR(b[c], a[c], 0.01 * (a[7] + a[8])) << "day " << day << ", column " << c;
    }
  }
}

// A multisegment producer whose water cannot move at first (every
// perforated cell at connate water, every node at its floor) takes up its
// first trace of water within the first step: both sequential pairs follow
// the fully implicit run's water rate within 1 % from step 1 (the
// total-velocity pair's outlet node kept its water at the floor, 1.7e-9
// sm3/day against 5.7e-5, while its perforations took water from the cells),
// and keep both components to round-off per step. The Newton tolerance is
// tight so that the fully implicit run, too, converges the trace it checks
// against no scale of its own. The rates file's Newton column holds every
// solve of a step (it read the closing transport solve alone: 0), so that it
// sums to the run's total.
TEST(SequentialRuns, MultisegmentProducerTakesUpTraceWaterFromTheFirstStep) {
  const std::string grid =
      "NONLINEAR\nAPPL 1e-6 30 10 100.0 0.2 0.1 /\nVERBOSE\nBRIEF BRIEF /\n"
      "DIMENS\n5 5 1 /\nDX\n25*20.0 /\nDY\n25*20.0 /\nDZ\n25*10.0 /\nDEPTH\n25*1500.0 /\nPORO\n25*0.2 /\n"
      "PERMX\n25*300.0 /\nPERMY\n25*300.0 /\nPERMZ\n25*30.0 /\nROCK\n200.0 5.0e-5 /\nPRESSURE\n25*200.0 /\n"
      "SWAT\n25*0.2 /\nSWOF\n0.2 0.0 1.0 0.0\n0.4 0.044 0.25 0.0\n0.6 0.178 0.016 0.0\n0.8 0.4 0.0 0.0 /\n"
      "PVDO\n100.0 1.05 2.0\n300.0 1.03 2.1 /\nPVTW\n200.0 1.01 4.5e-5 1.0 0.0 /\nDENSITY\n850.0 1020.0 /\n"
      "WELSPECS\nINJ G 1 1 1500.0 /\nPROD G 3 5 1500.0 /\n/\n"
      "COMPDAT\nINJ 1 1 1 1 OPEN /\nPROD 3 5 1 1 OPEN * * 0.062 * 0.0 * X 2 /\n"
      "PROD 4 5 1 1 OPEN * * 0.062 * 0.0 * X 3 /\nPROD 5 5 1 1 OPEN * * 0.062 * 0.0 * X 4 /\n/\n"
      "WELSEGS\nPROD 1500.0 0.0 * * HF HO NOACCU /\n1 1 5.0 1500.0 0.0 0.062 1.0e-4 TUBING /\n"
      "2 4 20.0 1500.0 0.0 0.062 1.0e-4 TUBING /\n/\n/\n"
      "WCONINJE\nINJ WATER OPEN RATE 20.0 400.0 * /\n/\nWELLSTRE\nINJ 1.0 0.0 /\n/\n"
      "WCONPROD\nPROD OPEN LRAT * * * 20.0 * 100.0 /\n/\n"
      "OUTPUT\nHDF5 TIME trace /\nTUNING\n0.02 0.02 /\nTSTEP\n0.1 /\nEND\n";
  const std::string loose = "SEQ\nFLOW TRANSPORT /\nSEQCONV\n10 0.01 0.01 /\nLINEAR\nSUPERLU /\n/\n";
  struct Run {
    const char* name;
    std::string model;
    const char* group;
  };
  const Run runs[] = {
      {"fully implicit", kFullyImplicit, "FLOW_TRANSPORT"},
      {"dead-oil pair", "MODEL\nDEAD_OIL DEADOIL ISOTHERMAL /\n" + loose, "TRANSPORT"},
      {"total-velocity pair", "MODEL\nTOTAL_VELOCITY DEADOIL ISOTHERMAL /\n" + loose, "TRANSPORT"},
  };
  std::vector<std::vector<std::vector<double>>> rates;
  for (const Run& run : runs) {
    SCOPED_TRACE(run.name);
    const std::string dir = makeTempDir("seq_msw_trace");
    writeFile(dir + "/deck.txt", run.model + grid);
    const RunResult r = runPorosim("deck.txt", dir);
    ASSERT_EQ(r.status, 0) << r.output;
    const std::vector<StepRecord> steps = stepRecords(dir + "/trace.vars.h5", run.group, 25, 2, 2, {1020.0, 850.0});
    ASSERT_EQ(steps.size(), 6u);  // the initial state and five steps
    for (size_t k = 1; k < steps.size(); ++k) {
      const double dt = steps[k].time - steps[k - 1].time;
      const double injected = -dt * (steps[k].rate[0] + steps[k].rate[1]);
      ASSERT_GT(injected, 0.0);
      for (int c = 0; c < 2; ++c) {
        const double gap = steps[k].content[c] - steps[k - 1].content[c] + dt * steps[k].rate[c];
        EXPECT_LT(std::fabs(gap), 1e-9 * injected) << "component " << c << ", step " << k;
      }
    }
    // Rates: TS Day Newton, INJ BHP WIR OIR, PROD BHP WPR OPR (sm3/day).
    rates.push_back(tableRows(readFile(dir + "/trace.rates.txt")));
    ASSERT_EQ(rates.back().size(), 6u);
    int newton = 0;
    for (const std::vector<double>& q : rates.back()) newton += static_cast<int>(q.at(2));
    const size_t at = r.output.rfind("Totals: ");
    ASSERT_NE(at, std::string::npos) << r.output;
    double seconds = 0.0;
    int accepted = 0, wasted = 0, total = -1;
    ASSERT_EQ(std::sscanf(r.output.c_str() + at, "Totals: %lf, %d(%d), %d", &seconds, &accepted, &wasted, &total), 4);
    EXPECT_EQ(newton, total);
  }
  for (size_t run = 1; run < rates.size(); ++run) {
    SCOPED_TRACE(runs[run].name);
    for (size_t k = 1; k < rates[0].size(); ++k) {
      const std::vector<double>& a = rates[0][k];
      const std::vector<double>& b = rates[run][k];
      ASSERT_NEAR(b.at(1), a.at(1), 1e-9) << "step " << k;
      ASSERT_GT(a.at(7), 1e-5) << "step " << k;
      EXPECT_NEAR(b.at(7), a.at(7), 0.01 * a.at(7)) << "step " << k;
    }
  }
}

// A list the models cannot run ends before the first step with the keyword
// and its line (the doubled fully coupled model failed every step with
// "Linear system failed!" and no reason).
TEST(SequentialRuns, RefusedListsNameTheirKeyword) {
  struct Case {
    const char* model;
    const char* message;
  };
  const Case cases[] = {
      {"MODEL\nNATURAL DEADOIL ISOTHERMAL /\nSEQ\nFLOW_TRANSPORT FLOW_TRANSPORT /\n",
       "In the data of keyword SEQ, from line 4 of deck.txt:\nSEQ keyword: FLOW_TRANSPORT is listed more than once"},
      {"MODEL\nDEAD_OIL DEADOIL ISOTHERMAL /\nSEQ\nFLOW /\n",
       "In the data of keyword SEQ, from line 4 of deck.txt:\nSEQ keyword: FLOW and TRANSPORT come as a pair"},
      {"MODEL\nDEAD_OIL DEADOIL ISOTHERMAL /\nSEQ\nFLOW_TRANSPORT FLOW TRANSPORT /\n",
       "SEQ keyword: FLOW and TRANSPORT cannot run beside FLOW_TRANSPORT"},
      {"MODEL\nTOTAL_VELOCITY_FT DEADOIL THERMAL /\nLINEAR\nSUPERLU /\n/\n",
       "MODEL keyword: the total-velocity formulations are isothermal"},
      // Listed first, the mechanics were set up as the flow; beside the
      // halves no half read them, and the run went on without them.
      {"MODEL\nNATURAL DEADOIL ISOTHERMAL /\nSEQ\nGEOMECHANICS FLOW_TRANSPORT /\n",
       "ERROR! SEQ (line 4 of deck.txt) lists GEOMECHANICS after FLOW_TRANSPORT only"},
      {"MODEL\nDEAD_OIL DEADOIL ISOTHERMAL /\nSEQ\nFLOW TRANSPORT GEOMECHANICS /\n",
       "ERROR! SEQ (line 4 of deck.txt) lists GEOMECHANICS after FLOW_TRANSPORT only"},
      // Stopped after the first step with status 255 and no keyword.
      {"MODEL\nDEAD_OIL DEADOIL ISOTHERMAL /\nSEQ\nFLOW TRANSPORT /\nIMPLICIT\nAIM /\n",
       "In the data of keyword SEQ, from line 4 of deck.txt:\nIMPLICIT keyword: the sequential FLOW and TRANSPORT "
       "models solve every cell implicitly; only FIM is accepted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    const std::string dir = makeTempDir("seq_refused");
    writeFile(dir + "/deck.txt", flood(c.model, "2*30.4 /"));
    const RunResult r = runPorosim("deck.txt", dir);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Block name"), std::string::npos) << "a step was taken";
  }
}
