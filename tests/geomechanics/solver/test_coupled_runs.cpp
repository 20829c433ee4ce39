// Whole runs of the program with rock mechanics over one flow cell at 200
// bar, fully coupled and sequential: the displacements of the last VTK file
// and the pore volume of the FIPS table against their analytical values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "geomechanics/model/mesh_decks.h"
#include "output/h5_read.h"
#include "support/step_balances.h"
#include "support/test_support.h"

using testsupport::makeTempDir;
using testsupport::readFile;
using testsupport::runPorosim;
using testsupport::writeFile;

namespace {
using meshdecks::kE, meshdecks::kNu, meshdecks::kShear;
constexpr double kUnit = 1e5;           // flow pressure per mechanics pressure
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
// mechanics). Both couplings end at the same state; hexahedra and wedges
// (two per hexahedron) settle alike.
TEST(CoupledRuns, OedometerColumnSettlesByLoadLessPorePressure) {
  const double q = 2600.0;
  const double strain = -(q - kPressure) / kUnit / kM;
  for (auto [coupling, wedges] : {std::pair{"WITHGEOMECHANICS\n", false}, {"SEQ\nFLOW_TRANSPORT GEOMECHANICS /\n", false},
                                  {"WITHGEOMECHANICS\n", true}}) {
    SCOPED_TRACE(::testing::Message() << coupling << (wedges ? " wedges" : " hexahedra"));
    const meshdecks::HexMesh m = meshdecks::hexMesh(1, 1, 3, -1, 1 << 20, wedges);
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

namespace {
// The cohesionless column of decks/plastic-apex-tension.txt, with a hardening
// modulus when it is positive, and the output and restart lines given.
DeckRun runApexColumn(double hardening, const char* tag, const std::string& output = "",
                      const std::string& restartFile = "") {
  DeckRun r{{}, makeTempDir(tag)};
  std::string deck = readFile(testsupport::sourceDir() + "/tests/geomechanics/solver/decks/plastic-apex-tension.txt");
  if (hardening > 0.0)
    deck.replace(deck.find("GMCELL_POISSON"), 0, "GMCELL_ISO_HARD_MODULUS\n" + std::to_string(hardening) + " /\n");
  if (!output.empty()) deck.replace(deck.find("OUTPUT\nHDF5 REPORT GEO /"), 24, output);
  if (!restartFile.empty()) std::filesystem::copy_file(restartFile, r.dir + "/first.vars.h5");
  writeFile(r.dir + "/deck.txt", deck);
  r.result = runPorosim("./deck.txt", r.dir);
  return r;
}

// Record k (-1: the last) of the plastic state beside "GEO_STATES":
// hardening of the 16 Gauss points, of the 2 cells, then the cells' plastic strains.
std::vector<double> plasticStateRecord(const std::string& file, int k = -1) {
  h5read::File f(file);
  const std::string path = "/FLOW_TRANSPORT/GEO_PLASTIC_STATE";
  const std::vector<hsize_t> d = h5read::dims(f.id, path);
  if (d.size() != 3 || d[2] == 0) return {};
  const std::vector<double> all = h5read::all<double>(f.id, path);
  const hsize_t r = k < 0 ? d[2] - 1 : static_cast<hsize_t>(k);
  std::vector<double> out;
  for (hsize_t i = 0; i < d[0]; ++i) out.push_back(all[i * d[2] + r]);
  return out;
}
}  // namespace

// The column pulled to the apex of its cone: the trial states beyond the
// apex ran the local Newton into its pass limit ("Geomechanics update error!"
// 34 times, then "Time step is too small"). Returned to the apex, the rock
// hardens until it carries the effective tension. Without hardening no state
// of the cohesionless rock carries tension (the pore pressure exceeds the
// load): the run cannot converge and stops, but no local solve fails.
TEST(CoupledRuns, ColumnPulledToTheApexHardensUntilItCarriesTheTension) {
  const DeckRun r = runApexColumn(0.01, "gmapex");
  ASSERT_EQ(r.result.status, 0) << r.result.output;
  EXPECT_EQ(r.result.output.find("Geomechanics update error!"), std::string::npos);
  EXPECT_EQ(r.result.output.find("Cut time step"), std::string::npos);
  const std::vector<double> pulled = plasticStateRecord(r.dir + "/GEO.vars.h5", 1);
  ASSERT_EQ(pulled.size(), 16u + 2u + 18u);
  for (int g = 0; g < 18; ++g) EXPECT_GT(pulled[g], 0.0) << g;

  const DeckRun none = runApexColumn(0.0, "gmapexnone");
  EXPECT_NE(none.result.status, 0);
  EXPECT_EQ(none.result.output.find("Geomechanics update error!"), std::string::npos) << none.result.output;
}

// A hardening run restarted at day 5 ends as the uninterrupted run: the
// hardening variables are stored beside the displacements and plastic
// strains (they were not, and the restarted run drifted). A file of an older
// run, without them, restarts as before, with a warning.
TEST(CoupledRuns, HardeningRunRestartedInTheMiddleEndsAsTheUninterruptedRun) {
  const DeckRun first = runApexColumn(0.01, "gmhfirst", "OUTPUT\nHDF5 REPORT first /");
  ASSERT_EQ(first.result.status, 0) << first.result.output;
  const std::string restart = "OUTPUT\nHDF5 REPORT second /\nRESTART\nfirst.vars.h5 5.0 /";
  const DeckRun second = runApexColumn(0.01, "gmhsecond", restart, first.dir + "/first.vars.h5");
  ASSERT_EQ(second.result.status, 0) << second.result.output;
  ASSERT_NE(second.result.output.find("Restart from t_n = 5"), std::string::npos) << second.result.output;
  const std::vector<double> straight = plasticStateRecord(first.dir + "/first.vars.h5");
  ASSERT_FALSE(straight.empty());
  EXPECT_GT(straight[0], 0.0);
  const std::vector<double> resumed = plasticStateRecord(second.dir + "/second.vars.h5");
  ASSERT_EQ(resumed.size(), straight.size());
  // Equal within the Newton tolerance (the steps after the restart differ a little).
  for (std::size_t i = 0; i < straight.size(); ++i) EXPECT_NEAR(resumed[i], straight[i], 1e-8) << i;
  EXPECT_EQ(lastVerticalDisplacements(second.dir), lastVerticalDisplacements(first.dir));
  EXPECT_EQ(second.result.output.find("Warning: the restart record holds no hardening"), std::string::npos);

  // The same restart from a file without the dataset.
  std::filesystem::copy_file(first.dir + "/first.vars.h5", first.dir + "/old.vars.h5");
  {
    h5read::File f(first.dir + "/old.vars.h5", true);
    ASSERT_GE(H5Ldelete(f.id, "/FLOW_TRANSPORT/GEO_PLASTIC_STATE", H5P_DEFAULT), 0);
  }
  const DeckRun old = runApexColumn(0.01, "gmhold", restart, first.dir + "/old.vars.h5");
  ASSERT_EQ(old.result.status, 0) << old.result.output;
  EXPECT_NE(old.result.output.find("Warning: the restart record holds no hardening variables of the mechanics"),
            std::string::npos)
      << old.result.output;
  // What the older files gave: the hardening restarts from zero and the run drifts.
  const std::vector<double> drifted = plasticStateRecord(old.dir + "/second.vars.h5");
  ASSERT_EQ(drifted.size(), straight.size());
  EXPECT_GT(std::fabs(drifted[0] - straight[0]), 1e-4);
}

namespace {
// decks/later-section-column.txt (its load raised at day 10, in a second
// section): elastic or hardening, fully coupled or sequential, with the
// output prefix, restart file and time, and record frequency given.
DeckRun runLaterSectionColumn(bool hardening, bool sequential, const char* tag, const std::string& prefix,
                              const std::string& restartFile = "", const std::string& records = "REPORT",
                              const std::string& restartTime = "15.0") {
  DeckRun r{{}, makeTempDir(tag)};
  std::string deck = readFile(testsupport::sourceDir() + "/tests/geomechanics/solver/decks/later-section-column.txt");
  const auto swap = [&deck](const std::string& from, const std::string& to) {
    ASSERT_NE(deck.find(from), std::string::npos) << from;
    deck.replace(deck.find(from), from.size(), to);
  };
  if (!hardening) {
    swap("GMCELL_MODEL\n1 /", "GMCELL_MODEL\n0 /");
    swap("1 100.0 /", "1 500.0 /");
    swap("1 5000.0 /", "1 1000.0 /");
  }
  if (sequential) {
    swap("WITHGEOMECHANICS", "SEQ\nFLOW_TRANSPORT GEOMECHANICS /");
    // A flow pass that meets its tolerance at the first check leaves the
    // mechanics' last move to the next step: a restarted run, whose first
    // pass starts from another guess, agrees with the uninterrupted one only
    // as closely as that tolerance allows (1e-6 leaves 3e-8 in the top's
    // settlement of the hardening column).
    swap("APPL 1e-6 20 3 /", "APPL 1e-10 20 3 /");
  }
  swap("HDF5 REPORT first /", "HDF5 " + records + " " + prefix + " /" +
                                  (restartFile.empty() ? "" : "\nRESTART\nfirst.vars.h5 " + restartTime + " /"));
  if (!restartFile.empty()) std::filesystem::copy_file(restartFile, r.dir + "/first.vars.h5");
  writeFile(r.dir + "/deck.txt", deck);
  r.result = runPorosim("./deck.txt", r.dir);
  return r;
}

// The last record of the mechanics state: the displacements (the first
// sequence of the state compound), then the hardening variables and plastic
// strains beside it.
std::vector<double> lastMechanicsRecord(const std::string& file, bool sequential) {
  h5read::File f(file);
  const std::string group = sequential ? "/GEOMECHANICS/" : "/FLOW_TRANSPORT/";
  const std::string state = group + (sequential ? "GEOMECHANICS_STATE" : "GEO_STATES");
  const std::string plastic = group + (sequential ? "GEOMECHANICS_PLASTIC_STATE" : "GEO_PLASTIC_STATE");
  std::vector<double> out;
  const hid_t d = H5Dopen2(f.id, state.c_str(), H5P_DEFAULT);
  if (d < 0) return out;
  const hid_t vlen = H5Tvlen_create(H5T_NATIVE_DOUBLE);
  const hid_t type = H5Tcreate(H5T_COMPOUND, sizeof(hvl_t));
  H5Tinsert(type, "vPressures", 0, vlen);
  const hid_t space = H5Dget_space(d);
  hsize_t n = 0;
  H5Sget_simple_extent_dims(space, &n, nullptr);
  hvl_t element{0, nullptr};
  if (n > 0) {
    const hsize_t last = n - 1, one = 1;
    H5Sselect_hyperslab(space, H5S_SELECT_SET, &last, nullptr, &one, nullptr);
    const hid_t mem = H5Screate_simple(1, &one, nullptr);
    if (H5Dread(d, type, mem, space, H5P_DEFAULT, &element) >= 0) {
      const double* v = static_cast<const double*>(element.p);
      out.assign(v, v + element.len);
      H5Dvlen_reclaim(type, mem, H5P_DEFAULT, &element);
    }
    H5Sclose(mem);
  }
  H5Sclose(space);
  H5Tclose(type);
  H5Tclose(vlen);
  H5Dclose(d);
  const std::vector<hsize_t> dims = h5read::dims(f.id, plastic);
  if (dims.size() != 3 || dims[2] == 0) return out;
  const std::vector<double> all = h5read::all<double>(f.id, plastic);
  for (hsize_t i = 0; i < dims[0]; ++i) out.push_back(all[i * dims[2] + dims[2] - 1]);
  return out;
}

// The fluid in place of the FIPS table's last row, as printed.
std::string lastFipsRow(const std::string& dir, const std::string& name) {
  std::istringstream in(readFile(dir + "/" + name + ".FIPS.txt"));
  std::string line, last;
  while (std::getline(in, line)) last = line;
  std::istringstream row(last);
  std::string word, out;
  for (int k = 0; row >> word; ++k)
    if (k >= 3) out += word + " ";  // past TS, Day and Newton
  return out;
}
}  // namespace

// A restart at day 15, inside the second section, ends as the uninterrupted
// run: the displacements, hardening and plastic strains of the record are
// restored under the load of the section in force. The replayed first section
// used to save its own (zero) mechanics state over the one read, and the
// sequential mechanics kept the first section's load. The restored plastic
// state evaluated at its own displacements moves by round-off, which the
// restart used to accept as a step: the hardening column's record of day 15
// came out 2.8e-6 (relative) off the one read. A restart from day 0 solves the
// mechanics' initialisation as the run did.
TEST(CoupledRuns, RestartInALaterSectionEndsAsTheUninterruptedRun) {
  for (const bool sequential : {false, true})
    for (const bool hardening : {false, true}) {
      SCOPED_TRACE(std::string(sequential ? "sequential" : "fully coupled") + (hardening ? ", hardening" : ""));
      const DeckRun first = runLaterSectionColumn(hardening, sequential, "gmlsfirst", "first");
      ASSERT_EQ(first.result.status, 0) << first.result.output;
      if (hardening && !sequential) {
        // Every record from the restart on holds the run's plastic state.
        const std::string path = "/FLOW_TRANSPORT/GEO_PLASTIC_STATE";
        h5read::File f(first.dir + "/first.vars.h5");
        const std::vector<double> run = h5read::all<double>(f.id, path);
        const std::vector<hsize_t> d = h5read::dims(f.id, path);
        ASSERT_EQ(d.size(), 3u);
        for (const char* time : {"0.0", "15.0"}) {
          SCOPED_TRACE(std::string("restart at day ") + time);
          const DeckRun again = runLaterSectionColumn(hardening, sequential, "gmlsagain", "again",
                                                      first.dir + "/first.vars.h5", "REPORT", time);
          ASSERT_EQ(again.result.status, 0) << again.result.output;
          h5read::File g(again.dir + "/again.vars.h5");
          const std::vector<double> restarted = h5read::all<double>(g.id, path);
          ASSERT_EQ(h5read::dims(g.id, path), d);
          double largest = 0.0;
          for (const double v : run) largest = std::max(largest, std::fabs(v));
          EXPECT_GT(largest, 0.0);
          for (std::size_t i = 0; i < run.size(); ++i)
            EXPECT_NEAR(restarted[i], run[i], 1e-8 * largest) << "value " << i / d[2] << ", record " << i % d[2];
        }
      }
      const DeckRun second =
          runLaterSectionColumn(hardening, sequential, "gmlssecond", "second", first.dir + "/first.vars.h5");
      ASSERT_EQ(second.result.status, 0) << second.result.output;
      ASSERT_NE(second.result.output.find("Restart from t_n = 15"), std::string::npos) << second.result.output;
      const std::vector<double> straight = lastMechanicsRecord(first.dir + "/first.vars.h5", sequential);
      const std::vector<double> resumed = lastMechanicsRecord(second.dir + "/second.vars.h5", sequential);
      ASSERT_EQ(resumed.size(), straight.size());
      ASSERT_GT(straight.size(), 36u);
      EXPECT_GT(std::fabs(straight[2]), 0.02);  // the top settles
      for (std::size_t i = 0; i < straight.size(); ++i) EXPECT_NEAR(resumed[i], straight[i], 1e-8) << i;
      // Fully coupled, the cells' pressures and compositions, and with them the
      // fluid in place. (Sequentially, the uninterrupted run's fluid in place
      // keeps the pore volume of its set-up after the load rises, while the
      // restarted run's takes that of the restored strain; left as it is.)
      if (sequential) continue;
      const auto ptz = [](const std::string& file) {
        h5read::File f(file);
        const std::vector<hsize_t> d = h5read::dims(f.id, "/FLOW_TRANSPORT/PTZ");
        std::vector<double> last;
        if (d.size() != 3 || d[2] == 0) return last;
        const std::vector<double> all = h5read::all<double>(f.id, "/FLOW_TRANSPORT/PTZ");
        for (std::size_t i = d[2] - 1; i < all.size(); i += d[2]) last.push_back(all[i]);
        return last;
      };
      const std::vector<double> p1 = ptz(first.dir + "/first.vars.h5"), p2 = ptz(second.dir + "/second.vars.h5");
      ASSERT_EQ(p2.size(), p1.size());
      for (std::size_t i = 0; i < p1.size(); ++i) EXPECT_NEAR(p2[i], p1[i], 1e-8 * std::max(1.0, std::fabs(p1[i])));
      EXPECT_EQ(lastFipsRow(second.dir, "second"), lastFipsRow(first.dir, "first"));
    }
}

namespace {
// The 4 x 3 x 2 poroelastic case of the regression decks (a water injector
// and a producer; one hexahedron per cell, loaded on its top) with the fluid,
// wells given and the mechanics solved apart from the flow.
std::string sequentialPoroelasticDeck(const std::string& fluid, const std::string& wells,
                                      const std::string& schedule = "TSTEP\n6*5.0 /\n") {
  const std::string deck = readFile(testsupport::sourceDir() + "/tests/regression/poroelastic_wells/deck.txt");
  const std::string grid = deck.substr(deck.find("DIMENS"), deck.find("PRESSURE") - deck.find("DIMENS"));
  const std::string mesh = deck.substr(deck.find("GMDIMS"), deck.find("WELSPECS") - deck.find("GMDIMS"));
  return fluid.substr(0, fluid.find("PRESSURE")) + "VERBOSE\nSILENT SILENT /\nSEQ\nFLOW_TRANSPORT GEOMECHANICS /\n" +
         grid + fluid.substr(fluid.find("PRESSURE")) + mesh + wells + "OUTPUT\nHDF5 TIME run /\n" + schedule + "END\n";
}

const char* const kRelativePermeabilities =
    "SWOF\n0.20 0.00 1.00 0.0\n0.35 0.05 0.50 0.0\n0.50 0.15 0.20 0.0\n0.65 0.35 0.05 0.0\n0.80 0.60 0.00 0.0 /\n";
// The injector's stream: the water component's fraction 1.
std::string waterFlood(const std::string& stream) {
  return "WELSPECS\nINJ G 1 1 1000.0 /\nPROD G 4 3 1000.0 /\n/\nCOMPDAT\nINJ 1 1 1 2 OPEN /\nPROD 4 3 1 2 OPEN /\n/\n"
         "WCONINJE\nINJ WATER OPEN RATE 80.0 400.0 * /\n/\nWELLSTRE\nINJ " + stream + " /\n/\n"
         "WCONPROD\nPROD OPEN ORAT 100.0 * * * * 120.0 /\n/\n";
}
}  // namespace

// With the mechanics solved apart, each step keeps every component to
// round-off: the cells' content plus what they owe changes by what the wells
// report. The flow's converged residual is carried at the pore volume its
// Newton solve used; a later pass that converges at once, on the pore volume
// the mechanics moved since, keeps the remainder of the solve before, and the
// mechanics' last move reaches the flow at the next step. Closed where the
// wells' component rates are not at hand. (Table fluids carried nothing:
// 1.6e-6 of the content per step.)
TEST(CoupledRuns, MechanicsSolvedApartConservesEveryComponentPerStep) {
  const std::string deadOil = std::string("MODEL\nNATURAL DEADOIL ISOTHERMAL /\nLINEAR\nSUPERLU /\n/\n") +
                              "PRESSURE\n24*200.0 /\nSWAT\n24*0.2 /\n" + kRelativePermeabilities +
                              "PVDO\n100.0 1.04 1.5\n300.0 1.02 1.7 /\nPVTW\n200.0 1.01 4.5e-5 0.6 0.0 /\n"
                              "DENSITY\n820.0 1010.0 /\n";
  // Oil a little above its bubble point: the producer frees gas.
  const std::string blackOil =
      std::string("MODEL\nNATURAL BLACKOIL ISOTHERMAL /\nLINEAR\nSUPERLU /\n/\n") +
      "PRESSURE\n24*200.0 /\nSWAT\n24*0.2 /\nSGAS\n24*0.0 /\nPBUB\n24*190.0 /\n" + kRelativePermeabilities +
      "DENSITY\n859.55 1033.03 0.85378 /\nPVTO\n0.1781 1.0135 1.0620 1.0400\n113.2764 138.9087 1.4350 0.6950\n"
      "165.6401 207.8563 1.5650 0.5940\n226.1967 276.8039 1.6950 0.5100\n226.1967 400.0 1.6500 0.5600 /\n"
      "PVDG\n1.0135 0.935760 0.0080\n138.9087 0.009062 0.0189\n207.8563 0.006064 0.0228\n"
      "276.8039 0.004553 0.0268\n400.0 0.003200 0.0330 /\nPVTW\n200.0 1.029 4.5397e-5 0.31 0.0 /\n"
      "SGOF\n0.0 0.0 1.0 0.0\n0.05 0.005 0.98 0.0\n0.2 0.075 0.35 0.0\n0.5 0.72 0.001 0.0\n0.8 0.98 0.0 0.0 /\n";
  const std::string compositional =
      "MODEL\nNATURAL COMPOSITIONAL ISOTHERMAL 3 /\nLINEAR\nSUPERLU /\n/\nPRESSURE\n24*200.0 /\nTEMP\n24*350.0 /\n"
      "COMPS\nC1 NC4 C10 /\nEOS\nPR /\nZI\n0.35 0.25 0.40 /\n"
      "SGOF\n0.0 0.0 1.0 0.0\n0.2 0.05 0.5 0.0\n0.5 0.3 0.1 0.0\n0.8 0.8 0.0 0.0 /\n";
  struct Case {
    const char* name;
    std::string fluid;
    std::string wells;
    int nc, np;
    std::vector<double> surfaceDensity;  // by component, from the phase of its index; empty: closed
    std::string schedule = "TSTEP\n6*5.0 /\n";
    bool cuts = false;
  };
  // Three Newton iterations at most and the injection raised fivefold at day
  // 10: steps fail and are taken again from their start. The split's passes
  // shrink the pressure change by about 0.4 each: more than the default four.
  const std::string cutting = "TSTEP\n2*5.0 /\nWCONINJE\nINJ WATER OPEN RATE 400.0 400.0 * /\n/\nTSTEP\n4*5.0 /\n";
  const Case cases[] = {
      {"dead oil", deadOil, waterFlood("1.0 0.0"), 2, 2, {1010.0, 820.0}},
      {"dead oil, cut steps", "NONLINEAR\nAPPL 1e-6 3 /\nSEQCONV\n12 /\n" + deadOil, waterFlood("1.0 0.0"), 2, 2,
       {1010.0, 820.0}, cutting, true},
      {"black oil", blackOil, waterFlood("0.0 0.0 1.0"), 3, 3, {0.85378, 859.55, 1033.03}},
      {"compositional, closed", compositional, "", 3, 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = makeTempDir("gmseqcons");
    writeFile(dir + "/deck.txt", sequentialPoroelasticDeck(c.fluid, c.wells, c.schedule));
    const testsupport::RunResult r = runPorosim("deck.txt", dir);
    ASSERT_EQ(r.status, 0) << r.output;
    if (c.cuts) {
      EXPECT_NE(r.output.find("Cut time step"), std::string::npos) << r.output;
    }
    const std::vector<testsupport::StepRecord> steps =
        testsupport::stepRecords(dir + "/run.vars.h5", "FLOW_TRANSPORT", 24, c.nc, c.np, c.surfaceDensity);
    ASSERT_GT(steps.size(), 6u);
    // The first record is written before the mechanics' initialisation moves the pore volumes.
    double worst = 0.0;
    for (size_t k = 2; k < steps.size(); ++k) {
      const double dt = steps[k].time - steps[k - 1].time;
      for (int i = 0; i < c.nc; ++i) {
        const double gap = steps[k].content[i] - steps[k - 1].content[i] + dt * steps[k].rate[i];
        const double scale = steps[k].content[i];
        worst = std::max(worst, std::fabs(gap) / scale);
        EXPECT_LT(std::fabs(gap), 1e-12 * scale) << "component " << i << ", step " << k;
      }
    }
    std::printf("%s: largest balance gap per step %.2e of the content\n", c.name, worst);
  }
}

// Mechanics solved apart: the plastic history moves on at every accepted
// step, so the state does not depend on how often records are written (it
// moved only when one was: with a record per step the top settled 0.86498
// against 0.86555 at the reports alone).
TEST(CoupledRuns, SequentialHardeningDoesNotDependOnTheRecords) {
  const DeckRun reports = runLaterSectionColumn(true, true, "gmrecreport", "first");
  ASSERT_EQ(reports.result.status, 0) << reports.result.output;
  const DeckRun steps = runLaterSectionColumn(true, true, "gmrectime", "first", "", "TIME");
  ASSERT_EQ(steps.result.status, 0) << steps.result.output;
  const std::vector<double> a = lastMechanicsRecord(reports.dir + "/first.vars.h5", true);
  const std::vector<double> b = lastMechanicsRecord(steps.dir + "/first.vars.h5", true);
  ASSERT_EQ(a.size(), b.size());
  ASSERT_GT(a.size(), 36u);
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(b[i], a[i], 1e-10 * std::max(1.0, std::fabs(a[i]))) << i;
}
