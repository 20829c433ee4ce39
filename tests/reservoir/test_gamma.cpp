// Gamma-variable formulation: its unknowns per status; the update limits,
// clamps and corrections on single rows; and, through the reservoir module
// over the gamma fluid (n-butane, methane, n-decane) with the tie-line tables
// filled as the cells ask, residual derivatives against differences and
// every component kept per step in a closed column.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "../compositional_space/TabulationTestFluids.h"
#include "../fluid/compositional_fixture.h"
#include "compositional_space/CSPInterpolation.h"
#include "console_capture.h"
#include "fluid/GammaFluid.h"
#include "module_fixture.h"
#include "reservoir/GammaVariableFormulation.h"
#include "support/test_support.h"

using moduletest::ModelRun;

namespace {

constexpr int kGammaFlashModel = 8;

// n-butane, methane, n-decane (the gamma formulation's order: smallest
// acentric factor last but one, largest last) and two-phase CSAT settings
// over 20..300 bar in 10-bar steps at 350 K.
void installGammaInput(int nb) {
  fluidtest::installCompositional(kGammaFlashModel, nb);
  FluidInputData& f = getGlobalData().fluid;
  f.componentNames = {"NC4", "C1", "C10"};
  f.eosTolerance = 1e-10;
  f.ssiTolerance = 1e-6;
  f.isCSAT = true;
  f.csatSettings = tabtest::twoPhaseSettings(350.0);
  f.acspSimplexes.clear();
}

// The interpolator writes "points.txt" into the working directory.
class InTempDir {
 public:
  InTempDir() {
    char buffer[4096];
    home_ = getcwd(buffer, sizeof buffer);
    EXPECT_EQ(chdir(testsupport::makeTempDir("gamma_formulation").c_str()), 0);
  }
  ~InTempDir() { EXPECT_EQ(chdir(home_.c_str()), 0); }

 private:
  std::string home_;
};

struct Formulation : InTempDir {
  Formulation() {
    initScratchPools();
    installGammaInput(1);
    getGlobalData().statusSet = StatusSet();
    f = std::make_unique<GammaVariableFormulation>();
    row.assign(static_cast<size_t>(propertyLayout().totalWorking), ADScalar(0.0));
  }
  std::unique_ptr<GammaVariableFormulation> f;
  ADVector row;
};

const PropertyLayout& L() { return propertyLayout(); }

TEST(GammaVariableFormulation, UnknownsOfTheGammaAndMolarStatuses) {
  Formulation t;
  EXPECT_EQ(L().statusCount, 6);
  EXPECT_EQ(L().cellRowCount, 3);
  EXPECT_EQ(getGlobalData().statusSet.statusPhases,
            (std::vector<std::vector<int>>{{0}, {1}, {0, 1}, {0}, {1}}));
  std::vector<int> table(static_cast<size_t>(L().statusCount) * L().totalWorking, -1);
  t.f->fillStatusTable(table);
  auto unknown = [&](int s, int slot) { return table[static_cast<size_t>(s) * L().totalWorking + slot]; };
  for (int s = 0; s < 3; ++s) {
    EXPECT_EQ(unknown(s, L().PRES), 0);
    EXPECT_EQ(unknown(s, L().NU), 1);
    EXPECT_EQ(unknown(s, L().GAMMA), 2);
    EXPECT_EQ(unknown(s, L().ZC), -1);
  }
  for (int s = 3; s < 5; ++s) {
    EXPECT_EQ(unknown(s, L().PRES), 0);
    EXPECT_EQ(unknown(s, L().ZC), 1);
    EXPECT_EQ(unknown(s, L().ZC + 1), 2);
    EXPECT_EQ(unknown(s, L().NU), -1);
  }
}

// The pressure is clamped to the tables' grid (20..300 here); a negative or
// non-finite one fails the check.
TEST(GammaVariableFormulation, VariableCheckClampsThePressureToTheTables) {
  Formulation t;
  struct Case {
    double P;
    int result;
    double after;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {{350.0, 0, 300.0}, {5.0, 0, 20.0}, {120.0, 0, 120.0}, {-1.0, -1, -1.0}, {nan, -1, nan}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.P);
    t.row[L().PRES] = c.P;
    t.row[L().ZC] = 0.3;
    t.row[L().ZC + 1] = 0.3;
    t.row[L().GAMMA] = 0.4;
    EXPECT_EQ(t.f->checkVariables(t.row.begin), c.result);
    if (c.result == 0) {
      EXPECT_EQ(t.row[L().PRES].val, c.after);
    }
  }
}

// The gas fraction step of a gamma cell: two-phase cells stop just past the
// phase boundary, and no update moves it by more than 0.2.
TEST(GammaVariableFormulation, GasFractionStepIsLimited) {
  Formulation t;
  struct Case {
    double old, proposed, result;
  };
  const Case cases[] = {{0.3, 0.8, 0.5}, {0.9, 1.3, 1.00000001}, {0.2, -0.5, 0.0}, {1.2, 1.5, 1.4}, {0.5, 0.6, 0.6}};
  ADVector old(t.row.size(), ADScalar(0.0));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.old) + " -> " + std::to_string(c.proposed));
    old[L().NU] = c.old;
    t.row[L().NU] = c.proposed;
    old[L().GAMMA] = t.row[L().GAMMA] = 0.3;
    t.f->chopNewtonUpdate(t.row.begin, old.begin, 2);
    EXPECT_NEAR(t.row[L().NU].val, c.result, 1e-15);
  }
}

// Gamma coordinates summing to 1 or more go back to a sum of 0.9999999999
// along the step; just below 1 they are left alone.
TEST(GammaVariableFormulation, GammaSumIsKeptBelowOne) {
  Formulation t;
  ADScalar next[2], old[2];
  old[0] = 0.3;
  old[1] = 0.3;
  next[0] = 0.6;
  next[1] = 0.4;
  std::string log = consoleCapture(1, [&] { t.f->limitGammaSum(next, old, 2); });
  EXPECT_NEAR(next[0].val + next[1].val, 0.9999999999, 1e-15);
  EXPECT_NEAR((next[0].val - 0.3) / (next[1].val - 0.3), 3.0, 1e-9);  // along the step
  EXPECT_NE(log.find("Correct gamma sum"), std::string::npos);
  next[0] = 0.5;
  next[1] = 0.49999999995;
  t.f->limitGammaSum(next, old, 2);
  EXPECT_EQ(next[1].val, 0.49999999995);
  // An old point no nearer to the plane than the new one: scaled, no division by 0.
  old[0] = 0.5;
  old[1] = 0.5;
  next[0] = 0.5;
  next[1] = 0.5;
  t.f->limitGammaSum(next, old, 2);
  EXPECT_NEAR(next[0].val + next[1].val, 0.9999999999, 1e-15);
}

// A negative mole fraction is replaced and the row rescaled; a row inside
// [0, 1] that sums to 0.9 is reported but left as it is.
TEST(GammaVariableFormulation, OverallCompositionCorrections) {
  Formulation t;
  ADScalar z[3];
  z[0] = -0.1;
  z[1] = 0.5;
  z[2] = 0.6;
  std::string log = consoleCapture(3, [&] { t.f->correctOverallComposition(0.0, 1.0, 1e-13, z); });
  EXPECT_NEAR(z[0].val, 1e-13 / 1.1, 1e-20);
  EXPECT_NEAR(z[0].val + z[1].val + z[2].val, 1.0, 1e-15);
  EXPECT_NE(log.find("Zc correction"), std::string::npos);
  EXPECT_EQ(log.find("Incorrect Zc representation"), std::string::npos);  // the sum was 1
  z[0] = 0.2;
  z[1] = 0.3;
  z[2] = 0.4;
  log = consoleCapture(1, [&] { t.f->correctOverallComposition(0.0, 1.0, 1e-13, z); });
  EXPECT_EQ(z[2].val, 0.4);
  EXPECT_NE(log.find("==========Incorrect Zc representation=== = "), std::string::npos);
}

// The poles of the Rachford-Rice function bound the gas fraction; a K-value
// within 1e-8 of 1, or a component absent from the oil, leaves it finite.
TEST(GammaVariableFormulation, PhaseFractionStaysBetweenThePoles) {
  Formulation t;
  ADScalar x[6], nu[2];
  const double gas[3] = {0.8, 0.15, 0.05}, oil[3] = {0.2, 0.3, 0.5};
  for (int c = 0; c < 3; ++c) {
    x[c] = gas[c];
    x[3 + c] = oil[c];
  }
  nu[0] = 3.0;
  t.f->limitPhaseFraction(x, nu);
  const double upper = 1.0 / (1.0 - 0.1);  // Kmin = 0.05 / 0.5
  EXPECT_NEAR(nu[0].val, upper - 1e-8, 1e-15);
  EXPECT_NEAR(nu[1].val, 1.0 - nu[0].val, 1e-15);
  x[4] = x[1] = 0.25;  // K = 1 for component 1
  nu[0] = 3.0;
  t.f->limitPhaseFraction(x, nu);
  EXPECT_EQ(nu[0].val, 3.0);
  x[1] = 0.15;
  x[4] = 0.0;  // absent from the oil: K infinite, its pole at 0
  nu[0] = -2.0;
  t.f->limitPhaseFraction(x, nu);
  EXPECT_TRUE(std::isfinite(nu[0].val));
  EXPECT_NEAR(nu[0].val, 1e-8, 1e-15);
  // An interpolated trace just below zero in the oil is absent, not a
  // negative K whose pole inside [0, 1] pinned a two-phase cell at nu ~ 0
  // (the CO2 front stalled on it).
  x[4] = -1e-6;
  nu[0] = 0.6;
  t.f->limitPhaseFraction(x, nu);
  EXPECT_EQ(nu[0].val, 0.6);
}

// A molar cell whose reverse mapping failed at 100 bar is retried only once
// its pressure falls below 99.9 or its composition moves by more than 0.01.
TEST(GammaVariableFormulation, FailedReverseMappingIsRetriedOnlyAwayFromIt) {
  Formulation t;
  t.f->failedPressure[0] = 100.0;
  const double z[3] = {0.3, 0.3, 0.4};
  for (int c = 0; c < 3; ++c) {
    t.f->failedComposition[static_cast<size_t>(c)] = z[c];
    t.row[L().ZC + c] = z[c];
  }
  struct Case {
    double P, dz;
    bool near;
  };
  const Case cases[] = {{100.0, 0.0, true}, {99.9, 0.0, true}, {99.89, 0.0, false}, {120.0, 0.011, false}};
  for (const Case& c : cases) {
    t.row[L().PRES] = c.P;
    t.row[L().ZC] = z[0] + c.dz;
    EXPECT_EQ(t.f->isNearFailedState(t.row.begin, 0), c.near) << c.P << " " << c.dz;
  }
}

// A molar cell that is not retried (its reverse mapping failed here) takes
// the flash's single-phase label: 4 becomes 3 for a gas-like mixture, 3
// stays 3 whatever the label; while damping is on nothing changes.
TEST(GammaVariableFormulation, MolarCellsFollowTheSinglePhaseLabel) {
  Formulation t;
  GammaFluid fluid;
  CellFlashState state(-fluid.kValueResetThreshold, 3, 2);
  struct Case {
    double z0, z1;
    int before, after;
    bool damping;
  };
  // n-butane, methane; n-decane closes.
  const Case cases[] = {{0.05, 0.9, 4, 3, false}, {0.1, 0.05, 3, 3, false}, {0.1, 0.05, 4, 4, false},
                        {0.05, 0.9, 4, 4, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.before) + " -> " + std::to_string(c.after));
    t.row[L().PRES] = 100.0;
    t.row[L().TEMP] = 350.0;
    const double z[3] = {c.z0, c.z1, 1.0 - c.z0 - c.z1};
    for (int k = 0; k < 3; ++k) {
      t.f->failedComposition[static_cast<size_t>(k)] = z[k];
      t.row[L().ZC + k] = z[k];
    }
    t.row[L().NU] = 0.3;
    t.f->reverseMapFailed[0] = true;
    t.f->failedPressure[0] = 100.0;
    t.f->dampingOn = c.damping;
    int status = c.before;
    EXPECT_EQ(t.f->defineStatus(t.row.begin, state, 0, status, fluid), 0.0);
    EXPECT_EQ(status, c.after);
    EXPECT_EQ(t.row[L().NU].val, c.damping ? 0.3 : (c.after == 3 ? 1.0 : 0.0));
  }
}

// --- Through the reservoir module ---

using Cell = moduletest::CompositionCell;  // n-butane and methane; n-decane closes

struct GammaRun : InTempDir, ModelRun {
  GammaRun(const std::vector<Cell>& cells, const std::vector<std::pair<int, int>>& pairs, double T) {
    initScratchPools();
    const int nb = static_cast<int>(cells.size());
    installGammaInput(nb);
    moduletest::installCompositionColumn(cells, pairs, T);
    build(nb, std::make_unique<GammaVariableFormulation>());
    initialize();
  }
};

// Three two-phase cells, one above the other. The tie-lines are linear in
// pressure between the tables' 10-bar nodes: the pressures keep off them, so
// that differences do not straddle a kink.
const std::vector<Cell> kGammaColumn = {
    {1000.0, 61.0, 0.2, 0.5}, {1010.0, 63.0, 0.22, 0.45}, {1020.0, 65.0, 0.25, 0.4}};

TEST(GammaCells, ResidualDerivativesMatchDifferences) {
  GammaRun run(kGammaColumn, {{0, 1}, {1, 2}}, 5.0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(run.statuses[i], 2) << "cell " << i;
  const PropertyLayout& L = propertyLayout();
  run.expectDerivativesMatchDifferences({L.PRES, L.NU, L.GAMMA}, {1e-4, 1e-7, 1e-7}, 2.0,
                                        [&](int) { run.module->updateProperties(nullptr, 3); });
}

// Gravity moves gas up and oil down; the fluxes cancel in pairs, so every
// converged step keeps each component's total to round-off.
TEST(GammaCells, ClosedColumnKeepsEveryComponentPerStep) {
  GammaRun run(kGammaColumn, {{0, 1}, {1, 2}}, 5.0);
  double start[3];
  for (int c = 0; c < 3; ++c) start[c] = run.moles(c);
  for (int step = 0; step < 4; ++step) {
    ASSERT_GE(run.solveStep(5.0, 1e-9), 0) << "step " << step;
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(run.moles(c) / start[c], 1.0, 1e-11) << "component " << c;
    run.stepStart.save(run.unknowns);
  }
  EXPECT_GT(std::fabs(run.slot(0, propertyLayout().PRES) - 61.0), 1e-3);  // something moved
  auto* csp = static_cast<GammaVariableFormulation&>(*run.formulation).interpolator.get();
  EXPECT_GT(csp->pointSet.points.size(), 0u);
}


// --- Whole decks through the binary ---

std::string deck(const std::string& model, const std::string& csat, const std::string& comps,
                 const std::string& pressure) {
  return "MODEL\n" + model +
         " /\nLINEAR\nSUPERLU /\n/\nDIMENS\n3 1 1 /\nDX\n3*20.0 /\nDY\n3*20.0 /\nDZ\n3*5.0 /\n"
         "PERMX\n3*100.0 /\nPERMY\n3*100.0 /\nPERMZ\n3*10.0 /\nPORO\n3*0.2 /\nDEPTH\n3*1000.0 /\nPRESSURE\n3*" +
         pressure + " /\nTEMP\n3*350.0 /\n" + csat + "COMPS\n" + comps +
         " /\nZI\n0.3 0.2 0.5 /\nSGOF\n0.0 0.0 1.0 0.0\n0.8 0.8 0.0 0.0 /\n"
         "WELSPECS\nPROD G 3 1 1000.0 /\n/\nCOMPDAT\nPROD 3 1 1 1 OPEN /\n/\n"
         "WCONPROD\nPROD OPEN BHP * * * * * 40.0 /\n/\nTSTEP\n3*2.0 /\nEND\n";
}

// Decks the gamma formulation cannot run end with a message naming the
// cause and status 1; the same deck with sound input runs.
TEST(GammaDecks, BadInputEndsWithItsMessage) {
  const std::string model = "GAMMA COMPOSITIONAL ISOTHERMAL 3", comps = "C1 NC4 C10";
  const std::string csat = "CSAT\n29 20.0 300.0 1 350.0 350.0 2e-3 1e-3 1.0 10.0 5 0 0.05 /\n";
  struct Case {
    std::string deck;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {deck(model, "", comps, "150.0"), 1, "CSAT keyword: the GAMMA formulation needs the CSAT pressure grid"},
      // Above the tables' grid the interpolator has no tie-line to read.
      {deck(model, csat, comps, "400.0"), 1, "Incorrect Pressure/Temperature for CSPInterpolation, P= 400"},
      // Nitrogen, methane and ethane at 350 K never split in two phases.
      {deck(model, csat, "N2 C1 C2", "150.0"), 1, "COMPS keyword: the fluid has no two-phase tie-line"},
      {deck(model, "CSAT\n29 20.0 300.0 1 350.0 350.0 2e-3 1e-3 1.0 10.0 5 0 1e-12 /\n", comps, "150.0"), 1,
       "In the data of keyword CSAT, from line 29 of deck.txt:\nCSAT keyword: the octree precision (item 13) is 1e-12, "
       "finer than the finest octree cell"},
      // The cell properties carry no energy: a thermal run would lose it.
      {deck("GAMMA COMPOSITIONAL THERMAL 3", csat, comps, "150.0"), 1,
       "MODEL keyword: the GAMMA formulation runs isothermal only"},
      {deck(model, csat, comps, "150.0"), 0, "Number of POINTS = "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const std::string dir = testsupport::makeTempDir("gamma_deck");
    testsupport::writeFile(dir + "/deck.txt", c.deck);
    const testsupport::RunResult r = testsupport::runPorosim("deck.txt", dir);
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
  }
}

}  // namespace

namespace {

// CO2 into a six-component oil along a row of cells. The injector's cell
// turns CO2-rich and leaves the tables for molar variables as oil: such a
// cell once had no phase to flow, and the injector climbed to its 400 bar
// limit and stopped injecting.
const char* kCo2Row = R"(MODEL
GAMMA COMPOSITIONAL ISOTHERMAL 6 /
DIMENS
12 1 1 /
DX
12*30.0 /
DY
12*30.0 /
DZ
12*4.0 /
DEPTH
12*2002.0 /
PORO
12*0.2 /
PERMX
12*200.0 /
PERMY
12*200.0 /
PERMZ
12*200.0 /
ROCK
200.0 5.0e-5 /
PRESSURE
12*220.0 /
TEMP
12*360.0 /
CSAT
84 20.0 440.0 1 360.0 360.0 2e-3 1e-3 1.0 10.0 5 0 0.05 /
COMPS
CO2 C1 C3 C6 C10 C16 /
EOS
PR /
ZI
0.01 0.35 0.10 0.12 0.22 0.20 /
SGOF
0.00 0.000 1.000 0.0
0.05 0.000 0.880 0.0
0.20 0.080 0.500 0.0
0.40 0.300 0.150 0.0
0.60 0.600 0.020 0.0
0.80 0.900 0.000 0.0 /
WELSPECS
INJ  G 1  1  2002.0 /
PROD G 12 1 2002.0 /
/
COMPDAT
INJ  1  1  1 1 OPEN * * 0.1524 /
PROD 12 1 1 1 OPEN * * 0.1524 /
/
WCONINJE
INJ GAS OPEN RATE 5000.0 400.0 * /
/
WELLSTRE
INJ 1.0 0.0 0.0 0.0 0.0 0.0 /
/
WCONPROD
PROD OPEN BHP * * * * * 150.0 /
/
OUTPUT
ASCII REPORT row /
TSTEP
2*10 /
END
)";

TEST(GammaDecks, CarbonDioxideRowKeepsInjectingAndStartsFromTheDeckComposition) {
  const std::string dir = testsupport::makeTempDir("gamma_co2_row");
  testsupport::writeFile(dir + "/deck.txt", kCo2Row);
  const testsupport::RunResult r = testsupport::runPorosim("deck.txt", dir);
  ASSERT_EQ(r.status, 0) << r.output;
  std::vector<std::string> header;
  const auto rates = testsupport::tableRows(testsupport::readFile(dir + "/row.rates.txt"), &header);
  const auto column = [&](const std::string& name) {
    const auto at = std::find(header.begin(), header.end(), name);
    EXPECT_NE(at, header.end()) << name;
    return static_cast<std::size_t>(at - header.begin());
  };
  ASSERT_FALSE(rates.empty());
  // The natural formulation on this deck holds the injector near 156 bar.
  EXPECT_LT(rates.back()[column("INJ:BHP")], 200.0);
  EXPECT_NEAR(rates.back()[column("INJ:GIR")], -5000.0, 1e-6 * 5000.0);
  // The components are reordered for the tables (C1 before C16 at the end);
  // the fluid in place starts with the deck's fractions, not the tables'
  // first guess (7 % more CO2).
  const auto fips = testsupport::tableRows(testsupport::readFile(dir + "/row.FIPS.txt"));
  ASSERT_FALSE(fips.empty());
  const double z[6] = {0.01, 0.10, 0.12, 0.22, 0.35, 0.20};
  double total = 0.0;
  for (int c = 0; c < 6; ++c) total += fips[0][3 + c];
  for (int c = 0; c < 6; ++c) EXPECT_NEAR(fips[0][3 + c] / total, z[c], 1e-5) << "component " << c;
}

}  // namespace

namespace {
// The order of COMPS does not change the run: the CO2 row and a
// three-component oil with their components listed backwards (every
// per-component list with them) give the rates of the deck's order (the
// backward three-component order was refused for want of a tie-line). The
// tables take the lightest component next to last and the heaviest last
// whatever the order; the others keep theirs, so the tie-line coordinates
// differ at most in their order.
TEST(GammaDecks, ComponentOrderOfTheDeckDoesNotChangeTheRun) {
  using Swaps = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string deck, rates;
    Swaps swaps;
  };
  const std::string csat = "CSAT\n29 20.0 300.0 1 350.0 350.0 2e-3 1e-3 1.0 10.0 5 0 0.05 /\n";
  std::string oil = deck("GAMMA COMPOSITIONAL ISOTHERMAL 3", csat, "C1 NC4 C10", "150.0");
  oil.insert(oil.find("TSTEP"), "OUTPUT\nASCII REPORT deck /\n");
  const Case cases[] = {
      {kCo2Row,
       "row.rates.txt",
       {{"CO2 C1 C3 C6 C10 C16 /", "C16 C10 C6 C3 C1 CO2 /"},
        {"0.01 0.35 0.10 0.12 0.22 0.20 /", "0.20 0.22 0.12 0.10 0.35 0.01 /"},
        {"INJ 1.0 0.0 0.0 0.0 0.0 0.0 /", "INJ 0.0 0.0 0.0 0.0 0.0 1.0 /"}}},
      {oil,
       "deck.rates.txt",
       {{"C1 NC4 C10 /", "C10 NC4 C1 /"}, {"0.3 0.2 0.5 /", "0.5 0.2 0.3 /"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rates);
    std::string reversed = c.deck;
    for (const auto& [from, to] : c.swaps) {
      const std::size_t at = reversed.find(from);
      ASSERT_NE(at, std::string::npos) << from;
      reversed.replace(at, from.size(), to);
    }
    std::vector<std::vector<double>> rates[2];
    std::vector<std::string> header;
    for (int k = 0; k < 2; ++k) {
      const std::string dir = testsupport::makeTempDir("gamma_order");
      testsupport::writeFile(dir + "/deck.txt", k == 0 ? c.deck : reversed);
      const testsupport::RunResult r = testsupport::runPorosim("deck.txt", dir);
      ASSERT_EQ(r.status, 0) << r.output;
      rates[k] = testsupport::tableRows(testsupport::readFile(dir + "/" + c.rates), &header);
    }
    ASSERT_FALSE(rates[0].empty());
    ASSERT_EQ(rates[0].size(), rates[1].size());
    for (std::size_t i = 0; i < rates[0].size(); ++i) {
      const std::vector<double>&a = rates[0][i], &b = rates[1][i];
      ASSERT_EQ(a.size(), b.size());
      EXPECT_EQ(a[1], b[1]);
      for (std::size_t j = 3; j < a.size(); ++j)
        EXPECT_NEAR(a[j], b[j], 1e-4 * std::max(1.0, std::fabs(a[j]))) << header[j] << " on day " << a[1];
    }
  }
}
}  // namespace
