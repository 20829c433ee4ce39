// Whole runs of the real binary, one per LINEAR choice, on a dead-oil and a
// black-oil deck with an injector and a producer: every choice must give the
// direct solver's rates. Pins faults in the block path (assembly, Schur
// reduction, recovery of the secondaries, well blocks, preconditioners,
// restart) that only show up once Newton runs on the result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "support/deck_tables.h"
#include "support/test_support.h"

using testsupport::makeTempDir;
using testsupport::readFile;
using testsupport::runPorosim;
using testsupport::writeFile;

namespace {
// Dead oil, water injector at a fixed rate, producer on BHP. 8 x 8 x 2 so
// that the pressure stage's multigrid has more than one level.
const std::string kDeadOil = R"(MODEL
NATURAL DEADOIL ISOTHERMAL /
@LINEAR@
VERBOSE
ALL BRIEF /
DIMENS
8 8 2 /
DX
128*20.0 /
DY
128*20.0 /
DZ
128*5.0 /
PERMX
128*100.0 /
PERMY
128*100.0 /
PERMZ
128*10.0 /
PORO
128*0.2 /
ROCK
200.0 4.0e-5 /
DEPTH
64*1000.0 64*1005.0 /
PRESSURE
128*200.0 /
SWAT
128*0.2 /
)" + std::string(testdecks::kDeadOilTables) + R"(WELSPECS
INJ G 1 1 1000.0 /
PROD G 8 8 1000.0 /
/
COMPDAT
INJ 1 1 1 2 OPEN /
PROD 8 8 1 2 OPEN /
/
WCONINJE
INJ WATER OPEN RATE 150.0 400.0 * /
/
WELLSTRE
INJ 1.0 0.0 /
/
WCONPROD
PROD OPEN BHP * * * * * 150.0 /
/
OUTPUT
ASCII REPORT run /
TSTEP
10*10.0 /
END
)";

// Black oil, undersaturated at the start; the producer's BHP takes every
// cell below its bubble point (secondary unknowns switch) while the gas
// injector fills the pore space with free gas.
const std::string kBlackOil = R"(MODEL
NATURAL BLACKOIL ISOTHERMAL /
@LINEAR@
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
18*250.0 /
SWAT
18*0.15 /
SGAS
18*0.0 /
PBUB
18*240.0 /
)" + std::string(testdecks::kBlackOilTables) + R"(WELSPECS
INJ G 1 1 2000.0 /
PROD G 3 3 2000.0 /
/
COMPDAT
INJ 1 1 1 2 OPEN /
PROD 3 3 1 2 OPEN /
/
WCONINJE
INJ GAS OPEN RATE 20000.0 400.0 * /
/
WELLSTRE
INJ 1.0 0.0 0.0 /
/
WCONPROD
PROD OPEN BHP * * * * * 200.0 /
/
OUTPUT
ASCII REPORT run /
TSTEP
5*10.0 /
END
)";

struct Rates {
  std::vector<std::string> header;
  std::vector<std::vector<double>> rows;
};

Rates parseRates(const std::string& text) {
  Rates r;
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  std::istringstream h(line);
  for (std::string w; h >> w;) r.header.push_back(w);
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::vector<double> row;
    for (double v; s >> v;) row.push_back(v);
    if (!row.empty()) r.rows.push_back(row);
  }
  return r;
}

// Runs the deck with the LINEAR record (none: the keyword is left out) and
// returns its rates (and, when asked, its log file); the run must end with
// status 0 and every GMRES solve must have met its tolerance.
Rates runWith(const std::string& deck, const std::string& linear, bool block, std::string* log = nullptr) {
  std::string text = deck;
  const std::string keyword = linear.empty() ? "" : "LINEAR\n" + linear + "\n/\n";
  text.replace(text.find("@LINEAR@\n"), 9, keyword);
  const std::string dir = makeTempDir("solver_choice");
  writeFile(dir + "/deck.txt", text);
  // A deck path with its directory keeps the logs beside the deck.
  const auto run = runPorosim(dir + "/deck.txt", dir);
  EXPECT_EQ(run.status, 0) << run.output;
  const char* selected = block ? "Block Linear System is selected!" : "CSR Linear System is selected!";
  EXPECT_NE(run.output.find(selected), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("GMRES not converged"), std::string::npos) << run.output;
  if (log) *log = readFile(dir + "/deck.log.txt");
  return parseRates(readFile(dir + "/run.rates.txt"));
}

// The linear tolerance of every run (the LINEAR default).
constexpr double kLinearTolerance = 1e-4;

// The same accepted steps (TS and Day exact; the Newton count may differ by
// an iteration) and each rate column within the linear tolerance of the
// direct solver's, normwise over the column as GMRES measures its residual:
// the injector's oil rate (1e-9, round-off) and a water rate before
// breakthrough have no relative accuracy of their own. The direct and GMRES
// runs stop Newton at slightly different iterates, a few 1e-6 of the
// column's size; a fault in the block path shows as O(1) errors or as a
// different step sequence.
double compareWithDirect(const Rates& got, const Rates& ref, const std::string& what) {
  EXPECT_EQ(got.header, ref.header) << what;
  EXPECT_EQ(got.rows.size(), ref.rows.size()) << what;
  const size_t rows = std::min(got.rows.size(), ref.rows.size());
  double worst = 0.0;
  for (size_t j = 0; j < ref.header.size(); ++j) {
    if (ref.header[j] == "Newton") continue;
    std::vector<double> a, b;
    for (size_t i = 0; i < rows; ++i) a.push_back(got.rows[i].at(j)), b.push_back(ref.rows[i].at(j));
    if (ref.header[j] == "TS" || ref.header[j] == "Day") {
      EXPECT_EQ(a, b) << what << " " << ref.header[j];
      continue;
    }
    double scale = 0.0, diff = 0.0;
    size_t at = 0;
    for (size_t i = 0; i < rows; ++i) {
      scale = std::max(scale, std::fabs(b[i]));
      if (std::fabs(a[i] - b[i]) > diff) diff = std::fabs(a[i] - b[i]), at = i;
    }
    EXPECT_LE(diff, kLinearTolerance * scale)
        << what << " " << ref.header[j] << " row " << at << ": " << a[at] << " against " << b[at];
    if (scale > 0.0) worst = std::max(worst, diff / scale);
  }
  return worst;
}

struct Choice {
  const char* name;
  const char* linear;  // the LINEAR record; empty: no LINEAR keyword
};
// Every block id that has its preconditioner (GMRES_CPRCNF is refused);
// the BILU ids run the block-Jacobi preconditioner over the reservoir
// block, GMRES_CPRNF the nested factorisation with the wells folded into
// the cells. A short restart takes GMRES through its restarts in a real run.
const Choice kChoices[] = {
    {"default (no LINEAR)", ""},
    {"GMRES_BILU0", "GMRES_BILU0 /"},
    {"GMRES_BILU1", "GMRES_BILU1 /"},
    {"GMRES_CPR0", "GMRES_CPR0 /"},
    {"GMRES_CPR1", "GMRES_CPR1 /"},
    {"GMRES_CPRS0", "GMRES_CPRS0 /"},
    {"GMRES_CPRS1", "GMRES_CPRS1 /"},
    {"GMRES_CPRNF", "GMRES_CPRNF /"},
    {"GMRES_BILU0, restart 5", "GMRES_BILU0 1.0e-4 100 5 /"},
    {"GMRES_CPR0, restart 2", "GMRES_CPR0 1.0e-4 100 2 /"},
};

// The other direct ids: the transposed ones used to solve with the
// Jacobian's transpose, so Newton never converged and the run stopped.
const char* const kOtherDirect[] = {"PARDISO /", "SUPERLU_TRANSPOSE /", "PARDISO_TRANSPOSE /"};

void checkEveryChoice(const char* deck) {
  const Rates direct = runWith(deck, "SUPERLU /", false);
  ASSERT_GT(direct.rows.size(), 5u);
  for (const char* linear : kOtherDirect) compareWithDirect(runWith(deck, linear, false), direct, linear);
  for (const Choice& c : kChoices) {
    const Rates got = runWith(deck, c.linear, true);
    const double worst = compareWithDirect(got, direct, c.name);
    std::ostringstream w;
    w << std::scientific << std::setprecision(1) << worst;
    testing::Test::RecordProperty(c.name, w.str());
  }
}
}  // namespace

TEST(SolverChoiceRuns, DeadOilEveryBlockChoiceGivesTheDirectSolversRates) { checkEveryChoice(kDeadOil.c_str()); }

TEST(SolverChoiceRuns, BlackOilEveryBlockChoiceGivesTheDirectSolversRates) { checkEveryChoice(kBlackOil.c_str()); }

namespace {
// Total linear iterations of a run's closing statistics.
int totalLinearIterations(const std::string& output) {
  const std::string key = "Total linear solver iterations :";
  const size_t at = output.find(key);
  return at == std::string::npos ? -1 : std::stoi(output.substr(at + key.size()));
}

// A deck of the source tree whose LINEAR record and OUTPUT name are put
// where runWith expects them.
std::string deckFrom(const std::string& path, const std::string& linear, const std::string& output) {
  std::string deck = readFile(testsupport::sourceDir() + path);
  const size_t at = deck.find(linear);
  const size_t name = deck.find(output);
  EXPECT_NE(at, std::string::npos);
  EXPECT_NE(name, std::string::npos);
  if (at == std::string::npos || name == std::string::npos) return deck;
  deck.replace(name, output.size(), "ASCII REPORT run /");
  deck.replace(at, linear.size(), "@LINEAR@\n");
  return deck;
}
}  // namespace

// The layered cross-section (five layers of contrasting permeability, wells
// over the whole height) with the nested-factorisation pressure stage: the
// direct solver's rates, and the iteration counts of this build pinned so
// that a change in the factorisation or the colouring shows.
TEST(SolverChoiceRuns, NestedFactorisationOnTheLayeredSection) {
  std::string deck = deckFrom("/tests/regression/layered_gravity/deck.txt", "LINEAR\nSUPERLU /\n/\n",
                              "ASCII REPORT layered_gravity /");
  deck.replace(deck.find("SILENT SILENT"), 13, "ALL BRIEF");
  const Rates direct = runWith(deck, "SUPERLU /", false);
  deck.replace(deck.find("@LINEAR@\n"), 9, "LINEAR\nGMRES_CPRNF /\n/\n");
  const std::string dir = makeTempDir("solver_nf");
  writeFile(dir + "/deck.txt", deck);
  const auto run = runPorosim(dir + "/deck.txt", dir);
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output.find("GMRES not converged"), std::string::npos) << run.output;
  compareWithDirect(parseRates(readFile(dir + "/run.rates.txt")), direct, "GMRES_CPRNF");
  EXPECT_EQ(totalLinearIterations(run.output), 195) << run.output;
  const size_t nf = run.output.find("Total NF iterations = ");
  ASSERT_NE(nf, std::string::npos) << run.output;
  EXPECT_EQ(std::stoi(run.output.substr(nf + 22)), 647);
  EXPECT_NE(run.output.find("Total nested matrix copy time = "), std::string::npos);
}

namespace {
// Four components in two phases, gas injected: under FAIM the cells behind
// the front take levels between the phase count and the full level, with a
// component other than the first implicit, so that their implicit unknowns
// are reordered before the reduction.
const std::string kFourComponents = R"(MODEL
NATURAL COMPOSITIONAL ISOTHERMAL 4 /
@LINEAR@
VERBOSE
ALL BRIEF /
DIMENS
5 3 1 /
DX
15*25.0 /
DY
15*25.0 /
DZ
15*5.0 /
PERMX
15*150.0 /
PERMY
15*150.0 /
PERMZ
15*30.0 /
PORO
15*0.2 /
ROCK
80.0 4.0e-5 /
DEPTH
15*1500.0 /
PRESSURE
15*80.0 /
TEMP
15*350.0 /
COMPS
C1 C10 C3 NC5 /
EOS
PR /
ZI
0.30 0.40 0.15 0.15 /
IMPLICIT
FAIM * 0.05 0.2 0.05 /
SGOF
0.0 0.0 1.0 0.0
0.2 0.05 0.5 0.0
0.5 0.3 0.1 0.0
0.8 0.8 0.0 0.0 /
WELSPECS
INJ G 1 1 1500.0 /
PROD G 5 3 1500.0 /
/
COMPDAT
INJ 1 1 1 1 OPEN /
PROD 5 3 1 1 OPEN /
/
WCONINJE
INJ GAS OPEN RATE 3000.0 120.0 * /
/
WELLSTRE
INJ 0.9 0.0 0.1 0.0 /
/
WCONPROD
PROD OPEN BHP * * * * * 60.0 /
/
OUTPUT
ASCII REPORT run /
TSTEP
10*10.0 /
END
)";
}  // namespace

// The adaptive-implicit schemes with the block solvers: the explicit
// unknowns are eliminated cell by cell before GMRES, which must change
// nothing against the direct solver on the whole system (the explicit
// derivatives are frozen alike). Each run must reach reduced levels.
TEST(SolverChoiceRuns, AdaptiveImplicitWithBlockSolversGivesTheDirectSolversRates) {
  std::string tiny = deckFrom("/examples/tiny.txt", "LINEAR\nSUPERLU /\n/\n", "ASCII REPORT tiny /");
  struct Scheme {
    const char* name;
    std::string deck;
    int fullyImplicitUnknowns;  // cells x full level
  };
  const Scheme schemes[] = {
      {"AIM", std::string(tiny).insert(tiny.find("OUTPUT\n"), "IMPLICIT\nAIM * 0.5 3.0 0.5 /\n"), 50 * 2},
      {"IMPES", std::string(tiny).insert(tiny.find("OUTPUT\n"), "IMPLICIT\nIMPES /\n"), 50 * 2},
      {"FAIM", kFourComponents, 15 * 4},
  };
  for (const Scheme& s : schemes) {
    SCOPED_TRACE(s.name);
    const Rates direct = runWith(s.deck, "SUPERLU /", false);
    for (const char* linear : {"GMRES_BILU0 1.0e-10 200 50 /", "GMRES_CPR0 1.0e-10 200 50 /"}) {
      SCOPED_TRACE(linear);
      std::string log;
      compareWithDirect(runWith(s.deck, linear, true, &log), direct, linear);
      // Some step solves fewer unknowns than the fully implicit cells have.
      int fewest = -1;
      std::istringstream in(log);
      for (std::string line; std::getline(in, line);)
        if (const size_t at = line.find("Imp(Vars) = "); at != std::string::npos) {
          const int vars = std::stoi(line.substr(at + 12));
          fewest = fewest < 0 ? vars : std::min(fewest, vars);
        }
      EXPECT_GE(fewest, 0) << log;
      EXPECT_LT(fewest, s.fullyImplicitUnknowns) << log;
    }
  }
}

// The poroelastic case (the mechanics rows in the block system, coupled to
// the cells both ways): the default solver, a flow id (its preconditioner on
// the flow part, the mechanics by the AMG stage) and every GMRES_GEO_ id give
// the direct solver's rates and fluid in place (the pore volumes follow the
// displacements) at the default linear tolerance, each through its own
// solvers: the total linear iterations of each run are reported. Pins the
// SAMG mechanics stage stopping after one cycle: GMRES then met a tolerance
// relative to a right-hand side the mechanics rows dominate before the flow
// rows had converged, and the rates drifted.
TEST(SolverChoiceRuns, PoroelasticEveryChoiceGivesTheDirectSolversRates) {
  std::string deck = deckFrom("/tests/regression/poroelastic_wells/deck.txt", "LINEAR\nSUPERLU /\n/\n",
                              "ASCII REPORT poroelastic_wells /");
  deck.replace(deck.find("SILENT SILENT"), 13, "ALL BRIEF");
  const std::string directDir = makeTempDir("solver_poroelastic_direct");
  {
    std::string text = deck;
    text.replace(text.find("@LINEAR@\n"), 9, "LINEAR\nSUPERLU /\n/\n");
    writeFile(directDir + "/deck.txt", text);
    ASSERT_EQ(runPorosim(directDir + "/deck.txt", directDir).status, 0);
  }
  const Rates direct = parseRates(readFile(directDir + "/run.rates.txt"));
  const Rates directFips = parseRates(readFile(directDir + "/run.FIPS.txt"));
  ASSERT_GT(direct.rows.size(), 5u);
  const char* const choices[] = {
      "",
      "GMRES_BILU0 /",
      "GMRES_CPR1 /",
      "GMRES_GEO_SLU_SLU /",
      "GMRES_GEO_CPR0_SLU /",
      "GMRES_GEO_CPR1_SLU /",
      "GMRES_GEO_CPR0_AMG /",
      "GMRES_GEO_CPR1_AMG /",
      "GMRES_GEO_CPR0_SAMG /",
      "GMRES_GEO_CPR1_SAMG /",
      "GMRES_GEO_CPRS0_SAMG /",
      "GMRES_GEO_CPRS1_SAMG /",
      "GMRES_GEO_BILU0_SLU /",
      "GMRES_GEO_BILU1_SLU /",
      "GMRES_GEO_BILU0_AMG /",
      "GMRES_GEO_BILU1_AMG /",
      "GMRES_GEO_BILU0_SAMG /",
      "GMRES_GEO_BILU1_SAMG /",
  };
  for (const char* linear : choices) {
    SCOPED_TRACE(linear);
    std::string text = deck;
    text.replace(text.find("@LINEAR@\n"), 9, *linear ? "LINEAR\n" + std::string(linear) + "\n/\n" : "");
    const std::string dir = makeTempDir("solver_poroelastic");
    writeFile(dir + "/deck.txt", text);
    const auto run = runPorosim(dir + "/deck.txt", dir);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Block Linear System is selected!"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("GMRES not converged"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("only valid with coupled geomechanics"), std::string::npos) << run.output;
    compareWithDirect(parseRates(readFile(dir + "/run.rates.txt")), direct, linear);
    compareWithDirect(parseRates(readFile(dir + "/run.FIPS.txt")), directFips, linear);
    testing::Test::RecordProperty(*linear ? linear : "default", totalLinearIterations(run.output));
  }
}
