// A one-dimensional water flood against the Buckley-Leverett solution: first
// the analytical solution itself, then whole runs of the real binary on three
// grids, whose error must fall as the grid is refined.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "BuckleyLeverett.h"
#include "support/test_support.h"

using namespace buckley;

// Equal viscosities and quadratic curves without residuals: the tangent
// point is 1/sqrt(2) and the shock moves at (1 + sqrt(2)) / 2.
TEST(BuckleyLeverett, WelgeTangentOfTheQuadraticCase) {
  Corey c;
  c.swc = c.sor = 0;
  const Front f = welgeTangent(c);
  EXPECT_NEAR(f.saturation, 1 / std::sqrt(2.0), 1e-7);
  EXPECT_NEAR(f.speed, (1 + std::sqrt(2.0)) / 2, 1e-7);
}

// The profile must hold exactly the injected water (the tangent construction
// is what makes it so), and be continuous behind the shock.
TEST(BuckleyLeverett, ProfileHoldsTheInjectedWater) {
  Corey c;
  c.nw = 3;
  c.no = 2;
  c.swc = 0.2;
  c.sor = 0.15;
  c.muo = 5;
  const Front f = welgeTangent(c);
  EXPECT_NEAR(f.speed, c.dfw(f.saturation), 1e-4 * f.speed);  // the chord is a tangent
  const double tD = 0.3;
  const int n = 200000;
  double water = 0;
  for (int i = 0; i < n; ++i) water += (saturation(c, f, (i + 0.5) / n, tD) - c.swc) / n;
  EXPECT_NEAR(water, tD, 2e-4);
  EXPECT_NEAR(saturation(c, f, f.speed * tD * (1 - 1e-9), tD), f.saturation, 1e-4);
  EXPECT_DOUBLE_EQ(saturation(c, f, f.speed * tD * 1.01, tD), c.swc);
}

namespace {
// The flood: 100 m x 10 m x 10 m, porosity 0.2 (pore volume 2000 m3), rigid
// rock, incompressible fluids with unit formation volume factors, water
// 1 cP, oil 5 cP, Corey exponents 2 with 0.2 connate water and residual oil;
// 20 m3/day of water in at the left end, the right end produces at 100 bar;
// after 25 days (a quarter pore volume) the shock is about 70 % of the way.
Corey floodFluid() {
  Corey c;
  c.muo = 5;
  return c;
}
constexpr double kLength = 100, kPoreVolume = 2000, kRate = 20, kDays = 25;

// The fully implicit model, and the sequential pair with its passes
// converged to 0.01 bar.
const char* const kFullyImplicit = "MODEL\nNATURAL DEADOIL ISOTHERMAL /\n";
const char* const kSequential = "MODEL\nDEAD_OIL DEADOIL ISOTHERMAL /\nSEQ\nFLOW TRANSPORT /\nSEQCONV\n10 0.01 0.01 /\n";
// The total-velocity formulations: the sequential pair, and both fully coupled forms.
const char* const kVelocityModels[] = {
    "MODEL\nTOTAL_VELOCITY DEADOIL ISOTHERMAL /\nSEQ\nFLOW TRANSPORT /\nSEQCONV\n10 0.01 0.01 /\n",
    "MODEL\nTOTAL_VELOCITY DEADOIL ISOTHERMAL /\n", "MODEL\nTOTAL_VELOCITY_FT DEADOIL ISOTHERMAL /\n"};

std::string floodDeck(int n, const char* model = kFullyImplicit) {
  const Corey c = floodFluid();
  std::ostringstream d;
  d << model << "LINEAR\nSUPERLU /\n/\nVERBOSE\nSILENT SILENT /\n";
  d << "DIMENS\n" << n << " 1 1 /\n";
  d << "DX\n" << n << "*" << kLength / n << " /\nDY\n" << n << "*10.0 /\nDZ\n" << n << "*10.0 /\n";
  d << "DEPTH\n" << n << "*1000.0 /\nPORO\n" << n << "*0.2 /\n";
  for (const char* k : {"PERMX", "PERMY", "PERMZ"}) d << k << "\n" << n << "*500.0 /\n";
  d << "ROCK\n100.0 0.0 /\nPRESSURE\n" << n << "*100.0 /\nSWAT\n" << n << "*" << c.swc << " /\n";
  d << "SWOF\n";
  const int rows = 201;
  for (int i = 0; i < rows; ++i) {
    const double s = c.swc + (1 - c.swc - c.sor) * i / (rows - 1);
    char line[96];
    std::snprintf(line, sizeof line, "%.6f %.10f %.10f 0.0\n", s, c.krw(s), c.kro(s));
    d << line;
  }
  d << "/\nPVDO\n50.0 1.0 " << c.muo << "\n400.0 1.0 " << c.muo << " /\n";
  d << "PVTW\n100.0 1.0 0.0 " << c.muw << " 0.0 /\nDENSITY\n800.0 1000.0 /\n";
  d << "WELSPECS\nINJ G 1 1 1000.0 /\nPROD G " << n << " 1 1000.0 /\n/\n";
  d << "COMPDAT\nINJ 1 1 1 1 OPEN /\nPROD " << n << " 1 1 1 OPEN /\n/\n";
  d << "WCONINJE\nINJ WATER OPEN RATE " << kRate << " 1000.0 * /\n/\nWELLSTRE\nINJ 1.0 0.0 /\n/\n";
  d << "WCONPROD\nPROD OPEN BHP * * * * * 100.0 /\n/\n";
  d << "OUTPUT\nASCII REPORT flood /\n";
  // Report intervals (and so the longest steps) shrink with the cells: the
  // shock moves about one cell per step on every grid.
  d << "TSTEP\n" << n << "*" << kDays / n << " /\nEND\n";
  return d.str();
}

// The water saturations (first phase of the dead-oil model) of the last
// block of a ".vars.txt" file.
std::vector<double> lastWaterSaturations(const std::string& vars) {
  std::vector<double> s;
  std::istringstream in(vars);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Time = ", 0) == 0) {
      s.clear();
      std::getline(in, line);  // column names
      continue;
    }
    std::istringstream row(line);
    double nb, p, t, sw;
    if (row >> nb >> p >> t >> sw) s.push_back(sw);
  }
  return s;
}

struct FloodError {
  double l1;     // mean absolute saturation error over the cells
  double front;  // where the simulated profile crosses mid-shock, minus the exact shock position (m)
};

// Runs the flood on n cells; false (with the reason) when the run cannot be made.
bool runFlood(int n, FloodError& e, std::string& why, const char* model = kFullyImplicit) {
  using namespace testsupport;
  const std::string dir = makeTempDir("buckley_" + std::to_string(n));
  writeFile(dir + "/deck.txt", floodDeck(n, model));
  const RunResult r = runPorosim("deck.txt", dir);
  if (r.output.find("not part of this build") != std::string::npos) {
    why = "the flow model is not part of this build yet";
    return false;
  }
  if (r.status != 0) {
    why = "porosim ended with status " + std::to_string(r.status) + ":\n" + r.output;
    return false;
  }
  const std::vector<double> s = lastWaterSaturations(readFile(dir + "/flood.vars.txt"));
  if (static_cast<int>(s.size()) != n) {
    why = "flood.vars.txt holds " + std::to_string(s.size()) + " cells in its last block";
    return false;
  }
  const Corey c = floodFluid();
  const Front f = welgeTangent(c);
  const double tD = kRate * kDays / kPoreVolume, dx = kLength / n;
  e.l1 = 0;
  for (int i = 0; i < n; ++i) e.l1 += std::fabs(s[i] - saturation(c, f, (i + 0.5) / n, tD)) / n;
  const double mid = (f.saturation + c.swc) / 2;
  double crossing = kLength;
  for (int i = 0; i + 1 < n; ++i)
    if (s[i] >= mid && s[i + 1] < mid) {
      crossing = (i + 0.5 + (s[i] - mid) / (s[i] - s[i + 1])) * dx;
      break;
    }
  e.front = crossing - f.speed * tD * kLength;
  return true;
}
}  // namespace

// Implicit upwind smears the shock over a few cells, its foot reaching ahead
// of the exact shock, so the midpoint of the simulated shock runs ahead by a
// few cells and the mean error is dominated by that smear. Both shrink with
// the cells, a little slower than the cell size (first-order upwind on a
// self-sharpening shock: about dx^0.7 here): each halving of the cells must
// cut them by a quarter at least. On the finest grid the shock is within 5 %
// of the length and the mean error below 0.02.
TEST(BuckleyLeverett, WaterFloodConvergesToTheAnalyticalSolution) {
  const int grids[] = {25, 50, 100};
  std::vector<FloodError> errors;
  for (int n : grids) {
    FloodError e{};
    std::string why;
    if (!runFlood(n, e, why)) {
      if (why.find("not part of this build") != std::string::npos) GTEST_SKIP() << why;
      FAIL() << why;
    }
    std::printf("%d cells: mid-shock %+.3f m off, mean saturation error %.5f\n", n, e.front, e.l1);
    errors.push_back(e);
  }
  for (size_t i = 1; i < errors.size(); ++i) {
    SCOPED_TRACE(grids[i]);
    EXPECT_LT(std::fabs(errors[i].front), 0.75 * std::fabs(errors[i - 1].front));
    EXPECT_LT(errors[i].l1, 0.75 * errors[i - 1].l1);
  }
  EXPECT_LT(std::fabs(errors.back().front), 0.05 * kLength);
  EXPECT_LT(errors.back().l1, 0.02);
}

// The sequential pairs and the total-velocity formulations on the finest
// grid: the shock and the mean error of the fully implicit run, within the
// same bounds.
TEST(BuckleyLeverett, SequentialAndVelocityFloodsMatchTheFullyImplicitAccuracy) {
  FloodError implicit{};
  std::string why;
  ASSERT_TRUE(runFlood(100, implicit, why)) << why;
  std::vector<const char*> models = {kSequential};
  models.insert(models.end(), std::begin(kVelocityModels), std::end(kVelocityModels));
  for (const char* model : models) {
    SCOPED_TRACE(model);
    FloodError e{};
    ASSERT_TRUE(runFlood(100, e, why, model)) << why;
    std::printf("mid-shock %+.3f m off, mean saturation error %.5f\n", e.front, e.l1);
    EXPECT_LT(std::fabs(e.front), 0.05 * kLength);
    EXPECT_LT(e.l1, 0.02);
    EXPECT_NEAR(e.front, implicit.front, 0.01 * kLength);
    EXPECT_NEAR(e.l1, implicit.l1, 0.002);
  }
}

namespace {
// Puts LD_LIBRARY_PATH for the runs started while it lives.
class LibraryPath {
 public:
  explicit LibraryPath(const std::string& path) {
    if (const char* p = std::getenv("LD_LIBRARY_PATH")) saved_ = p;
    setenv("LD_LIBRARY_PATH", path.c_str(), 1);
  }
  ~LibraryPath() {
    if (saved_.empty())
      unsetenv("LD_LIBRARY_PATH");
    else
      setenv("LD_LIBRARY_PATH", saved_.c_str(), 1);
  }

 private:
  std::string saved_;
};

std::string commandOutput(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}
}  // namespace

// The 25-cell flood on both direct solvers, on the BLAS the build links and
// on the reference BLAS and LAPACK (put first by LD_LIBRARY_PATH): all four
// runs must converge to the same saturations. The producer starts at its BHP
// limit with no drawdown; shut there, it left the incompressible model
// without a pressure level and the first Newton system singular, solved
// through one BLAS's round-off and refused as a zero pivot by another.
TEST(BuckleyLeverett, DirectSolversAgreeOnTheReferenceBlas) {
  using namespace testsupport;
  const std::string refPath = REFERENCE_BLAS_PATH;
  const std::string refBlas = refPath.substr(0, refPath.find(':')) + "/libblas.so.3";
  const std::string refLapack = refPath.substr(refPath.find(':') + 1) + "/liblapack.so.3";
  ASSERT_TRUE(fileExists(refBlas) && fileExists(refLapack))
      << "no reference BLAS and LAPACK (" << refPath << "): install libblas3 and liblapack3 (tools/install-deps.sh)";
  if (!std::getenv("LD_LIBRARY_PATH")) {
    // Left to itself, the binary loads what it was linked with, not the
    // libblas.so.3 of the system's search (which another BLAS may take over).
    const std::string libs = commandOutput("ldd '" + binaryPath() + "' 2>&1");
    EXPECT_NE(libs.find(std::string("libblas.so.3 => ") + LINKED_BLAS), std::string::npos) << libs;
    EXPECT_NE(libs.find(std::string("liblapack.so.3 => ") + LINKED_LAPACK), std::string::npos) << libs;
  }
  {
    // The runs below must really load the reference ones.
    LibraryPath path(refPath);
    const std::string libs = commandOutput("ldd '" + binaryPath() + "' 2>&1");
    ASSERT_NE(libs.find(refBlas), std::string::npos) << libs;
    ASSERT_NE(libs.find(refLapack), std::string::npos) << libs;
  }
  const int n = 25;
  std::vector<double> first;
  for (const char* solver : {"SUPERLU", "PARDISO"})
    for (bool reference : {false, true}) {
      SCOPED_TRACE(std::string(solver) + (reference ? " on the reference BLAS" : " on the linked BLAS"));
      std::string deck = floodDeck(n);
      deck.replace(deck.find("SUPERLU /"), 7, solver);
      deck.replace(deck.find("SILENT SILENT"), 13, "SILENT ALL");  // the well switches on the screen
      const std::string dir = makeTempDir(std::string("blas_") + solver);
      writeFile(dir + "/deck.txt", deck);
      RunResult r;
      if (reference) {
        LibraryPath path(refPath);
        r = runPorosim("deck.txt", dir);
      } else {
        r = runPorosim("deck.txt", dir);
      }
      if (r.output.find("not part of this build") != std::string::npos) GTEST_SKIP() << "flow model not built";
      ASSERT_EQ(r.status, 0) << r.output;
      EXPECT_EQ(r.output.find("shut-down mode"), std::string::npos) << r.output;
      const std::vector<double> s = lastWaterSaturations(readFile(dir + "/flood.vars.txt"));
      ASSERT_EQ(static_cast<int>(s.size()), n);
      if (first.empty()) first = s;
      for (int i = 0; i < n; ++i) EXPECT_NEAR(s[i], first[i], 1e-6) << "cell " << i;
    }
}
