// Whole runs of the program with rock mechanics over one flow cell at 200
// bar, fully coupled and sequential: the displacements of the last VTK file
// and the pore volume of the FIPS table against their analytical values.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "geomechanics/model/mesh_decks.h"
#include "support/test_support.h"

using testsupport::makeTempDir;
using testsupport::readFile;
using testsupport::runPorosim;
using testsupport::writeFile;

namespace {
constexpr double kE = 2.0, kNu = 0.25;  // the mesh decks' rock, in 1e5 bar
constexpr double kUnit = 1e5;           // flow pressure per mechanics pressure
const double kShear = kE / (2 * (1 + kNu));
const double kM = kNu * kE / ((1 + kNu) * (1 - 2 * kNu)) + 2 * kShear;  // oedometric modulus
constexpr double kPressure = 200.0, kPorosity = 0.2;

// One dead-oil cell of 2 x 1 x h, no wells: its pressure stays where it starts.
std::string flowDeck(double h) {
  std::ostringstream d;
  d << "MODEL\nNATURAL DEADOIL ISOTHERMAL /\nLINEAR\nSUPERLU /\n/\nVERBOSE\nALL BRIEF /\n"
    << "DIMENS\n1 1 1 /\nDX\n2.0 /\nDY\n1.0 /\nDZ\n" << h << " /\nPERMX\n100.0 /\nPERMY\n100.0 /\n"
    << "PERMZ\n10.0 /\nPORO\n" << kPorosity << " /\nROCK\n200.0 4.0e-5 /\nDEPTH\n1000.0 /\nPRESSURE\n"
    << kPressure << " /\nSWAT\n0.2 /\nSWOF\n0.2 0.0 1.0 0.0\n0.5 0.2 0.3 0.0\n0.8 0.6 0.0 0.0 /\n"
    << "PVDO\n100.0 1.02 1.0\n300.0 1.00 1.1 /\nPVTW\n200.0 1.0 4.5e-5 0.5 0.0 /\nDENSITY\n800.0 1000.0 /\n"
    << "OUTPUT\nASCII REPORT run /\n";
  return d.str();
}

// The mesh in flow cell 1, held at its base and on every side face normal to
// x (at x = 0 and nx) and to y (everywhere), loaded by q on its top faces.
std::string mechanics(meshdecks::HexMesh m, double q) {
  m.flowCell = 1;
  std::ostringstream d;
  d << m.deck();
  const char* keys[3] = {"GMNODE_BCDISPX", "GMNODE_BCDISPY", "GMNODE_BCDISPZ"};
  for (int a = 0; a < 3; ++a) {
    d << keys[a] << "\n";
    for (std::size_t n = 0; n < m.nodes.size(); ++n) {
      const double x = m.nodes[n][0], z = m.nodes[n][2];
      if (a == 1 || z == 0.0 || (a == 0 && (x == 0.0 || x == m.nx))) d << n + 1 << " 0.0 ";
    }
    d << "/\n";
  }
  d << "GMFACE_TRACTION_N\n";
  for (std::size_t f = 0; f < m.faces.size(); ++f) {
    bool top = true;
    for (int n : m.faces[f].nodes) top = top && m.nodes[n - 1][2] == m.nz;
    if (top) d << f + 1 << " " << q << " ";
  }
  d << "/\n";
  if (!m.fracturedFaces.empty()) {
    d << "GMBCFRACTURE\n";
    for (int f : m.fracturedFaces) d << f << " 1 ";
    d << "/\n";
  }
  return d.str();
}

struct DeckRun {
  testsupport::RunResult result;
  std::string dir;
};

// The deck in a fresh folder; `output` replaces the ASCII output of the flow deck.
DeckRun runDeck(const std::string& coupling, const meshdecks::HexMesh& m, double q, const char* tag,
                const std::string& output = "", const std::string& restartFile = "") {
  DeckRun r{{}, makeTempDir(tag)};
  std::string flow = flowDeck(m.nz);
  if (!output.empty()) flow.replace(flow.find("OUTPUT\n"), std::string::npos, output);
  if (!restartFile.empty()) std::filesystem::copy_file(restartFile, r.dir + "/first.vars.h5");
  writeFile(r.dir + "/deck.txt", flow + coupling + mechanics(m, q) + "TSTEP\n2*10.0 /\nEND\n");
  r.result = runPorosim("./deck.txt", r.dir);
  return r;
}

// The z displacement of every node in the last mesh file (scalar val2).
std::vector<double> lastVerticalDisplacements(const std::string& dir) {
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir + "/vtk_output"))
    if (e.path().filename().string().rfind("disp.", 0) == 0) files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  std::vector<double> u;
  if (files.empty()) return u;
  std::istringstream in(readFile(files.back()));
  std::string line;
  while (std::getline(in, line) && line.rfind("SCALARS\tval2", 0) != 0) {
  }
  std::getline(in, line);  // LOOKUP_TABLE
  while (std::getline(in, line) && !line.empty()) u.push_back(std::stod(line));
  return u;
}

// First and last oil moles in place of the FIPS table.
std::pair<double, double> oilInPlace(const std::string& dir, const std::string& name = "run") {
  std::istringstream in(readFile(dir + "/" + name + ".FIPS.txt"));
  std::string line;
  std::getline(in, line);
  std::vector<double> moles;
  while (std::getline(in, line)) {
    std::istringstream row(line);
    double v = 0.0;
    for (int k = 0; k < 4; ++k) row >> v;  // TS, Day, Newton, R1:MOL1
    if (row) moles.push_back(v);
  }
  if (moles.empty()) return {0.0, 0.0};
  return {moles.front(), moles.back()};
}
}  // namespace

// Oedometer: the column settles by (q - b p) z / M with b = 1, and the pore
// volume of the flow cell follows phi0 + eps_v (the flow porosity reads the
// mechanics). Both couplings end at the same state.
TEST(CoupledRuns, OedometerColumnSettlesByLoadLessPorePressure) {
  const double q = 2600.0;
  const double strain = -(q - kPressure) / kUnit / kM;
  for (const char* coupling : {"WITHGEOMECHANICS\n", "SEQ\nFLOW_TRANSPORT GEOMECHANICS /\n"}) {
    SCOPED_TRACE(coupling);
    const meshdecks::HexMesh m = meshdecks::hexMesh(1, 1, 3);
    const DeckRun r = runDeck(coupling, m, q, "gmoedo");
    ASSERT_EQ(r.result.status, 0) << r.result.output;
    EXPECT_NE(r.result.output.find("GEOMECHANICAL INITIALIZATION DONE"), std::string::npos);
    const std::vector<double> u = lastVerticalDisplacements(r.dir);
    ASSERT_EQ(u.size(), m.nodes.size());
    for (std::size_t n = 0; n < u.size(); ++n) EXPECT_NEAR(u[n], strain * m.nodes[n][2], 1e-6) << n;
    const auto [first, last] = oilInPlace(r.dir);
    EXPECT_NEAR(last / first, (kPorosity + strain) / kPorosity, 1e-6);
  }
}

// A fracture through the column at z = 1, filled with the cell's fluid: its
// penalty contact carries the load less the fluid pressure, so the upper side
// sits (q - p) / (4 G) below the lower one (penalty 4 G / h, h = 1). The load
// is well above the pressure: with too little overburden the upper block is
// held by nothing once its contact points open, and the run cannot converge.
TEST(CoupledRuns, FracturedColumnCarriesLoadLessFluidPressureInContact) {
  const double q = 2000.0;
  const meshdecks::HexMesh m = meshdecks::hexMesh(2, 1, 2, 1);
  const DeckRun r = runDeck("WITHGEOMECHANICS\n", m, q, "gmfrac");
  ASSERT_EQ(r.result.status, 0) << r.result.output;
  const std::vector<double> u = lastVerticalDisplacements(r.dir);
  ASSERT_EQ(u.size(), m.nodes.size());
  const double block = -(q - kPressure) / kUnit / kM;         // per unit height
  const double closure = -(q - kPressure) / kUnit / (4 * kShear);  // penetration of the contact
  const std::size_t plain = static_cast<std::size_t>((m.nx + 1) * (m.ny + 1) * (m.nz + 1));
  for (std::size_t n = 0; n < u.size(); ++n) {
    const double z = m.nodes[n][2];
    // Nodes above the fracture (the copies and the top) also move by the closure.
    const double expected = z * block + (n >= plain || z > 1.0 ? closure : 0.0);
    EXPECT_NEAR(u[n], expected, 1e-6) << n;
  }
}

// Equal line-search brackets pick the traction rule; a bound that no
// multiplier meets once halved the step forever (the run hung).
TEST(CoupledRuns, TractionRuleWithAnUnreachableBoundEnds) {
  const meshdecks::HexMesh m = meshdecks::hexMesh(2, 1, 2, 1);
  const DeckRun r = runDeck("WITHGEOMECHANICS\nGMTUNING\n1 25 0 1 1 1e-300 1e-300 1 /\n", m, 2000.0, "gmtraction");
  EXPECT_NE(r.result.output.find("WARNING: normal tractions still change too much"), std::string::npos)
      << r.result.output;
}

// A restart from the record at day 10 ends as the uninterrupted run: the
// restored displacements and the pore volume that the flow reads from them
// (the flow used the deck's porosity after a restart before).
TEST(CoupledRuns, RestartEndsAsTheUninterruptedRun) {
  const double q = 2600.0;
  const double strain = -(q - kPressure) / kUnit / kM;
  const meshdecks::HexMesh m = meshdecks::hexMesh(1, 1, 3);
  for (const char* coupling : {"WITHGEOMECHANICS\n", "SEQ\nFLOW_TRANSPORT GEOMECHANICS /\n"}) {
    SCOPED_TRACE(coupling);
    const DeckRun first = runDeck(coupling, m, q, "gmfirst", "OUTPUT\nHDF5 REPORT first /\n");
    ASSERT_EQ(first.result.status, 0) << first.result.output;
    const DeckRun second = runDeck(coupling, m, q, "gmsecond", "OUTPUT\nHDF5 REPORT second /\nRESTART\nfirst.vars.h5 10.0 /\n",
                                   first.dir + "/first.vars.h5");
    ASSERT_EQ(second.result.status, 0) << second.result.output;
    ASSERT_NE(second.result.output.find("Restart from t_n = 10"), std::string::npos) << second.result.output;
    EXPECT_EQ(second.result.output.find("GEOMECHANICAL INITIALIZATION"), std::string::npos);
    const std::vector<double> u = lastVerticalDisplacements(second.dir);
    ASSERT_EQ(u.size(), m.nodes.size());
    EXPECT_EQ(u, lastVerticalDisplacements(first.dir));
    for (std::size_t n = 0; n < u.size(); ++n) EXPECT_NEAR(u[n], strain * m.nodes[n][2], 1e-6) << n;
    const double before = oilInPlace(first.dir, "first").first;
    const auto [restarted, last] = oilInPlace(second.dir, "second");
    EXPECT_NEAR(restarted / before, (kPorosity + strain) / kPorosity, 1e-6);
    EXPECT_NEAR(last / before, (kPorosity + strain) / kPorosity, 1e-6);
  }
}
