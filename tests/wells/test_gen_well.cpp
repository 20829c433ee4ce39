// Multisegment wells: the friction factor and drift-flux constants, and whole
// runs (in this process, where the node states are read at full precision,
// and through the program) of horizontal and vertical wells in small dead-oil
// reservoirs.
#include <gtest/gtest.h>
#include <iterator>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/Logger.h"
#include "input/GlobalData.h"
#include "input/InputSection.h"
#include "model/PhaseIndexes.h"
#include "simulation/FlowTransportModel.h"
#include "simulation/ModelSetup.h"
#include "model/PropertyLayout.h"
#include "simulation/Simulator.h"
#include "support/test_support.h"
#include "wells/GenWell.h"
#include "wells/GenWellNode.h"
#include "wells/SegmentFlowModel.h"

using testsupport::makeTempDir;
using testsupport::readFile;
using testsupport::replaceOnce;
using testsupport::runPorosim;
using testsupport::writeFile;

namespace {
// A row of nx cells (one layer, or two without vertical flow) of dead oil
// with water, and what the case adds: wells, TSTEP, END.
std::string deadOilDeck(int nx, int nz, const std::string& pressures, const std::string& swat,
                        const std::string& rest) {
  const int n = nx * nz;
  std::ostringstream d;
  d << "MODEL\nNATURAL DEADOIL ISOTHERMAL /\nLINEAR\nSUPERLU /\n/\nNONLINEAR\nAPPL 1.0e-9 /\n"
    << "VERBOSE\nSILENT SILENT /\nDIMENS\n" << nx << " 1 " << nz << " /\n"
    << "DX\n" << n << "*50.0 /\nDY\n" << n << "*50.0 /\nDZ\n" << n << "*5.0 /\n"
    << "PERMX\n" << n << "*200.0 /\nPERMY\n" << n << "*200.0 /\nPERMZ\n" << n << "*0.0 /\n"
    << "PORO\n" << n << "*0.2 /\nROCK\n200.0 4.0e-5 /\nDEPTH\n" << nx << "*1000.0";
  if (nz > 1) d << " " << nx << "*1005.0";
  d << " /\nPRESSURE\n" << pressures << " /\nSWAT\n" << swat << " /\n"
    << "SWOF\n0.2 0.0 1.0 0.0\n0.6 0.3 0.2 0.0\n1.0 1.0 0.0 0.0 /\n"
    << "PVDO\n100.0 1.02 1.0\n300.0 1.00 1.1 /\nPVTW\n200.0 1.0 4.5e-5 0.5 0.0 /\n"
    << "DENSITY\n800.0 1000.0 /\n" << rest << "END\n";
  return d.str();
}

// The model of the run, kept so that the test can read its rows; after every
// accepted step the total of every component and of the energy (cells and
// well nodes), and what left through the wells per day: a standard well's
// perforation rates, a multisegment well's outlet flux and the work its
// segments do against gravity.
struct KeptModel : FlowTransportModel {
  void updateForTime(double time) override {
    FlowTransportModel::updateForTime(time);
    const PropertyLayout& L = propertyLayout();
    const size_t nq = static_cast<size_t>(L.nc) + 1;
    std::vector<double> total(nq, 0.0), out(nq, 0.0);
    const UnknownBlock& b = unknownSet.blocks[0];
    for (size_t i = 0; i < b.blockCount; ++i) {
      for (int c = 0; c < L.nc; ++c) total[static_cast<size_t>(c)] += b.values[i * b.width + L.COMP_MOLES + c].val;
      if (L.holds(kOmitHeat)) total[nq - 1] += b.values[i * b.width + L.ENERGY_TOT].val;  // isothermal rows: none
    }
    for (const auto& w : getGlobalData().wellObjects) {
      const size_t q = static_cast<size_t>(L.nc + (w->thermal ? 1 : 0));
      if (const auto* g = dynamic_cast<const GenWell*>(w.get())) {
        for (const auto& s : g->segments)
          if (s->isOutlet())
            for (size_t k = 0; k < q * static_cast<size_t>(L.np); ++k) out[k % q] += s->componentFlux[k].val;
        if (w->thermal)
          for (const auto& n : g->nodes) out[nq - 1] += n->segmentEnergyTerm.val;
      } else {
        for (size_t k = 0; k < q * static_cast<size_t>(w->perforationCount()); ++k)
          out[k % q] += w->perforationComponentRates[k].val;
      }
    }
    times.push_back(time);
    totals.push_back(total);
    outflows.push_back(out);
  }
  std::vector<double> times;
  std::vector<std::vector<double>> totals, outflows;
};

// The deck run by the Simulator in this process, in a directory of its own.
struct InProcessRun {
  explicit InProcessRun(const std::string& deck) : dir(makeTempDir("gen_well_run")) {
    std::filesystem::current_path(dir);
    GlobalData& g = getGlobalData();
    g.inputSections = testsupport::readDeckText(deck);
    g.inputSections.pop_back();
    loadFirstInputSection(g);
    getLogger().consoleLevel = 0;
    sim = std::make_unique<Simulator>([this](int, int, Model*) {
      auto m = std::make_unique<KeptModel>();
      model = m.get();
      return m;
    });
    status = sim->run();
  }
  GenWell& well(const std::string& name) const {
    for (auto& w : getGlobalData().wellObjects)
      if (w->name() == name) return dynamic_cast<GenWell&>(*w);
    throw std::runtime_error("no well " + name);
  }
  std::string dir;
  KeptModel* model = nullptr;
  std::unique_ptr<Simulator> sim;
  int status = -1;
};

// A count of the run's closing summary ("Wasted Newton iterations : 3"); -1 when missing.
int summaryCount(const std::string& output, const std::string& label) {
  const size_t at = output.find(label);
  return at == std::string::npos ? -1 : std::stoi(output.substr(output.find(':', at) + 1));
}

double nodePressure(const GenWell& w, int i) { return w.nodes[static_cast<size_t>(i)]->row()[propertyLayout().PRES].val; }
}  // namespace

// The Fanning factor's worked values: the turbulent value at Re 4000 for a
// smooth pipe and the slope that joins it to the laminar 0.008 at Re 2000,
// continuous at both ends; the Kutateladze table at its ends and inside.
TEST(GenWellPhysics, FrictionFactorAndKutateladzeWorkedValues) {
  SegmentNode pipe;
  pipe.diameter = 0.1;
  const PipeGeometry g = pipeGeometry(pipe);
  EXPECT_NEAR(turbulentFanningAt4000(0.0, 0.1), 0.0101057, 5e-8);
  EXPECT_NEAR(g.transitionSlope, 1.0529e-6, 5e-11);
  EXPECT_NEAR(g.area, 0.25 * M_PI * 0.01, 1e-15);
  double d = 0.0;
  EXPECT_DOUBLE_EQ(fanningFactor(2000.0, 0.0, 0.1, g.transitionSlope, d), 0.008);
  EXPECT_NEAR(fanningFactor(1999.999999, 0.0, 0.1, g.transitionSlope, d), 0.008, 1e-11);
  EXPECT_NEAR(fanningFactor(4000.0, 0.0, 0.1, g.transitionSlope, d), fanningFactor(4000.0 + 1e-7, 0.0, 0.1, 0, d), 1e-11);
  // The turbulent slope against a difference quotient (rough pipe).
  const double f1 = fanningFactor(1e5 - 1.0, 1e-4, 0.1, 0, d), f2 = fanningFactor(1e5 + 1.0, 1e-4, 0.1, 0, d);
  fanningFactor(1e5, 1e-4, 0.1, 0, d);
  EXPECT_NEAR(d, 0.5 * (f2 - f1), 1e-6 * std::fabs(d));

  SegmentNode annulus = pipe;
  annulus.location = 1;
  annulus.outerDiameter = 0.15;
  EXPECT_NEAR(pipeGeometry(annulus).hydraulicDiameter, 0.05, 1e-15);

  const std::vector<double> x = {2, 4, 10, 14, 20, 28, 50}, y = {0, 1.0, 2.1, 2.5, 2.8, 3.0, 3.2};
  const struct {
    double Dt, Ku;
  } cases[] = {{1.0, 0.0}, {2.0, 0.0}, {12.0, 2.3}, {50.0, 3.2}, {80.0, 3.2}};
  for (const auto& c : cases) EXPECT_NEAR(kutateladzeNumber(x, y, c.Dt, d), c.Ku, 1e-12) << "Dt " << c.Dt;
}

// Surface tensions of the drift-flux model: the interpolation ends and the
// floor a very high pressure meets.
TEST(GenWellPhysics, SurfaceTensionEndsAndFloor) {
  ADScalar P(100.0), T68((68.0 + 459.67) / 1.8), T100((100.0 + 459.67) / 1.8), out;
  const double api = 141.5 / 0.7 - 131.5;
  const double factor = 1.0 - 0.024 * std::pow(1450.377, 0.45);
  gasOilSurfaceTension(P, T68, 600.0, out);  // below 700 counts as 700
  EXPECT_NEAR(out.val, (39.0 - 0.2571 * api) * 0.001 * factor, 1e-12);
  gasOilSurfaceTension(P, T100, 700.0, out);
  EXPECT_NEAR(out.val, (37.5 - 0.2571 * api) * 0.001 * factor, 1e-12);
  gasOilSurfaceTension(ADScalar(5000.0), T68, 700.0, out);
  EXPECT_EQ(out.val, 0.001);
}

// A horizontal pipe that takes its inflow at the toe only: between the two
// nodes behind the toe the pressure falls by the friction of the flowing
// water rate, nothing else.
TEST(GenWellRuns, HorizontalPipeFrictionMatchesTheFormula) {
  const std::string wells =
      "WELSPECS\nI G 1 1 1000.0 /\nP G 5 1 1000.0 /\n/\nCOMPDAT\nI 1 1 1 1 OPEN /\nP 5 1 1 1 OPEN * * * * * * Z 3 /\n/\n"
      "WELSEGS\nP * * * * HF HO NOACCU /\n1 3 100.0 1000.0 0.0 0.05 1.0e-4 /\n/\n/\n"
      "WCONINJE\nI WATER OPEN RATE 100.0 400.0 * /\n/\nWELLSTRE\nI 1.0 0.0 /\n/\n"
      "WCONPROD\nP OPEN BHP * * * * * 195.0 /\n/\nTSTEP\n2*1.0 /\n";
  InProcessRun run(deadOilDeck(5, 1, "5*200.0", "5*1.0", wells));
  ASSERT_EQ(run.status, 1);
  const GenWell& w = run.well("P");
  // Segment j joins nodes j - 1 and j; its upstream node is j (the toe side).
  for (int j : {1, 2}) {
    SCOPED_TRACE(j);
    const GenWellNode& up = *w.nodes[static_cast<size_t>(j)];
    const double QM = w.segmentRow(j)[0].val;
    const double rho = up.mixtureDensity.val, mu = up.mixtureViscosity.val;
    const double D = 0.05, A = M_PI * D * D / 4.0, eps = 1.0e-4;
    const double Re = 1000.0 * rho * QM * D / (mu * A * 86400.0);
    ASSERT_GT(Re, 4000.0);
    const double B = -3.6 * std::log10(6.9 / Re + std::pow(eps / (3.7 * D), 10.0 / 9.0));
    const double f = 1.0 / (B * B);
    const double drop = 2.0 * f * 100.0 * rho * QM * QM / (A * A * D * 86400.0 * 86400.0 * 1e5);
    EXPECT_GT(drop, 0.05);
    // The run's Newton iteration, not the formula, sets the last digits: its
    // momentum tolerance is 1e-6 of the node pressure, 2e-4 bar here.
    EXPECT_NEAR(nodePressure(w, j) - nodePressure(w, j - 1), drop, 1e-5 * drop);
  }
}

// A vertical well shut at surface across two layers at different pressures
// (no vertical flow in the rock): the layers exchange fluid through the
// wellbore, the column between the nodes is hydrostatic, nothing leaves the
// well, and every component is conserved step by step with the well's own
// storage counted.
TEST(GenWellRuns, ShutVerticalWellCrossFlowBalances) {
  const std::string wells =
      "WELSPECS\nP G 1 1 1000.0 /\n/\nCOMPDAT\nP 1 1 1 1 OPEN * * * * * * Z 1 /\nP 1 1 2 2 OPEN * * * * * * Z 2 /\n/\n"
      "WELSEGS\nP * * * * H HO ACCU /\n1 2 5.0 1000.0 5.0 0.1 0.0 /\n/\n/\n"
      "WCONPROD\nP SHUT BHP * * * * * 100.0 /\n/\nTSTEP\n5*2.0 /\n";
  InProcessRun run(deadOilDeck(1, 2, "200.0 230.0", "0.3 0.5", wells));
  ASSERT_EQ(run.status, 1);
  const GenWell& w = run.well("P");
  const PropertyLayout& L = propertyLayout();
  EXPECT_NEAR(w.segmentRow(0)[0].val, 0.0, 1e-8);  // the outlet carries nothing
  // The layers have settled through the wellbore: each perforated cell at its
  // node's pressure, the upper one far above where it began.
  const double top = w.cellRow(0)[L.PRES].val, bottom = w.cellRow(1)[L.PRES].val;
  EXPECT_GT(top, 210.0);
  EXPECT_NEAR(top, nodePressure(w, 0), 1e-6);
  EXPECT_NEAR(bottom, nodePressure(w, 1), 1e-6);
  const double head = 5.0 * w.fluid->grav * 0.5 * (w.nodes[0]->mixtureDensity.val + w.nodes[1]->mixtureDensity.val);
  EXPECT_NEAR(nodePressure(w, 1) - nodePressure(w, 0), head, 1e-8);
  ASSERT_GT(run.model->totals.size(), 5u);
  for (size_t k = 1; k < run.model->totals.size(); ++k)
    for (int c = 0; c < L.nc; ++c) {
      const double before = run.model->totals[0][static_cast<size_t>(c)];
      EXPECT_NEAR(run.model->totals[k][static_cast<size_t>(c)], before, 1e-8 * before) << "step " << k << " c " << c;
    }
}

namespace {

// A water injector at one end of a row of six cells and a horizontal
// producer in the other four, as a standard or a multisegment well.
std::string horizontalPair(const std::string& producer) {
  return deadOilDeck(6, 1, "6*200.0", "6*0.3",
                     "WELSPECS\nI G 1 1 1000.0 /\nP G 3 1 1000.0 /\n/\nCOMPDAT\nI 1 1 1 1 OPEN /\n"
                     "P 3 1 1 1 OPEN * * * * * * Z 1 /\nP 4 1 1 1 OPEN * * * * * * Z 2 /\n"
                     "P 5 1 1 1 OPEN * * * * * * Z 3 /\nP 6 1 1 1 OPEN * * * * * * Z 4 /\n/\n" +
                         producer +
                         "WCONINJE\nI WATER OPEN RATE 80.0 400.0 * /\n/\nWELLSTRE\nI 1.0 0.0 /\n/\n"
                         "WCONPROD\nP OPEN ORAT 60.0 * * * * 100.0 /\n/\nOUTPUT\nASCII REPORT run WELLS /\n"
                         "TSTEP\n6*5.0 /\n");
}
}  // namespace

// Without friction every node of a horizontal well sits at the BHP: the
// multisegment well gives the standard well's rates.
TEST(GenWellRuns, WithoutFrictionAHorizontalWellGivesTheStandardWellRates) {
  std::vector<std::vector<double>> rows[2];
  for (int k = 0; k < 2; ++k) {
    const std::string dir = makeTempDir(k == 0 ? "std_horizontal" : "msw_horizontal");
    writeFile(dir + "/run.txt", horizontalPair(k == 0 ? "" : "WELSEGS\nP * * * * H HO NOACCU /\n1 4 50.0 1000.0 0.0 0.1 0.0 /\n/\n/\n"));
    const auto r = runPorosim(dir + "/run.txt", dir);
    ASSERT_EQ(r.status, 0) << r.output;
    rows[k] = testsupport::tableRows(readFile(dir + "/run.rates.txt"));
    if (k == 1) {
      // The well file: node and segment tables before the perforations.
      const std::string file = readFile(dir + "/run.WELLS.GenWell_P.txt");
      // One name per column: a node row holds pressure and temperature.
      const std::string header = "  NODE           p           T          S0          S1          Z0          Z1  STAT\n";
      const std::size_t at = file.find(header);
      ASSERT_NE(at, std::string::npos) << file;
      const std::string row = file.substr(at + header.size(), file.find('\n', at + header.size()) - at - header.size());
      std::istringstream fields(row);
      EXPECT_EQ(std::distance(std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>()), 8) << row;
      EXPECT_NE(file.find(" NODE0 NODE1          QM         QP0         QP1\n     0     1"), std::string::npos) << file;
    }
  }
  ASSERT_EQ(rows[0].size(), rows[1].size());
  for (size_t i = 1; i < rows[0].size(); ++i)
    for (size_t j = 3; j < rows[0][i].size(); ++j)
      EXPECT_NEAR(rows[1][i][j], rows[0][i][j], 2e-5 * std::max(1.0, std::fabs(rows[0][i][j])))
          << "row " << i << " column " << j;
}

// Bad segment input stops before the first step with status 1, naming the
// keyword and where it stands in the deck.
TEST(GenWellRuns, BadSegmentInputStopsBeforeTheFirstStep) {
  const std::string segments = "WELSEGS\nP * * * * HF HO ACCU /\n1 4 50.0 1000.0 0.0 0.1 0.0 /\n/\n/\n";
  const struct {
    const char* name;
    std::string from, to, message;
  } cases[] = {
      {"zero length", "1 4 50.0", "1 4 0.0", "WELSEGS: node 1 of well P has a length that is not positive"},
      {"zero diameter", "0.0 0.1 0.0 /", "0.0 0.0 0.0 /", "WELSEGS: node 1 of well P has a diameter that is not positive"},
      {"no outlet", "/\n/\n/\n", "/\n/\n1 2 /\n2 3 /\n3 4 /\n/\n", "WELSEGS: well P has no segment that leaves the well"},
      {"segment beyond the nodes", "Z 4 /", "Z 5 /", "is greater than total number of segments"},
      {"perforation outside the grid", "P 6 1 1 1 OPEN", "P 7 1 1 1 OPEN", "COMPDAT keyword: I for well P"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string deck = horizontalPair(segments);
    const size_t at = c.from == "/\n/\n/\n" ? deck.find(c.from, deck.find("WELSEGS")) : deck.find(c.from);
    ASSERT_NE(at, std::string::npos);
    deck.replace(at, c.from.size(), c.to);
    const std::string dir = makeTempDir("msw_bad_input");
    writeFile(dir + "/run.txt", deck);
    const auto r = runPorosim(dir + "/run.txt", dir);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(" line "), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("TS = "), std::string::npos) << r.output;
  }
}

// "DF" on a vertical producer below its bubble point: the segments between
// nodes take the drift-flux model, the outlet segment the homogeneous one,
// and gas rises faster than the mixture (its share of the segment rate is
// above its share of the lower node's volume).
TEST(GenWellRuns, DriftFluxLetsGasSlipUpAVerticalWell) {
  std::string deck = readFile(testsupport::sourceDir() + "/examples/horizontal_producer.txt");
  deck.replace(deck.find("108*180.0 /"), 11, "108*245.0 /");
  const size_t from = deck.find("WELSPECS"), to = deck.find("OUTPUT");
  deck.replace(from, to - from,
               "WELSPECS\nPROD G 6 2 2000.0 /\nINJ G 12 2 2010.0 /\n/\nCOMPDAT\n"
               "PROD 6 2 1 1 OPEN * * * * * * Z 1 /\nPROD 6 2 2 2 OPEN * * * * * * Z 2 /\n"
               "PROD 6 2 3 3 OPEN * * * * * * Z 3 /\nINJ 12 2 3 3 OPEN /\n/\n"
               "WELSEGS\nPROD * * * * HFA DF ACCU /\n1 3 5.0 2000.0 5.0 0.1 1.0e-4 /\n/\n/\n"
               "WCONPROD\nPROD OPEN ORAT 300.0 * * * * 200.0 /\n/\nWCONINJE\nINJ WATER OPEN RATE 300.0 320.0 * /\n/\n"
               "WELLSTRE\nINJ 0.0 0.0 1.0 /\n/\n");
  deck.replace(deck.find("36*30.0"), 7, "4*30.0");
  deck.replace(deck.find("ASCII REPORT horizontal_producer WELLS"), 38, "ASCII REPORT df");
  InProcessRun run(deck);
  ASSERT_EQ(run.status, 1);
  const GenWell& w = run.well("PROD");
  ASSERT_EQ(w.segments.size(), 3u);
  EXPECT_EQ(dynamic_cast<const DriftFluxSegmentFlowModel*>(w.segments[0].get()), nullptr);
  for (size_t j : {1u, 2u}) EXPECT_NE(dynamic_cast<const DriftFluxSegmentFlowModel*>(w.segments[j].get()), nullptr);
  const PropertyLayout& L = propertyLayout();
  const ADScalar* s = w.segmentRow(1);
  const double gasShare = s[1 + gasPhaseIndex].val / s[0].val;
  const double gasSaturation = w.nodes[1]->row()[L.SAT + gasPhaseIndex].val;
  ASSERT_GT(gasSaturation, 1e-3);
  EXPECT_GT(s[0].val, 0.0);
  EXPECT_GT(gasShare, gasSaturation);
  double sum = 0.0;
  for (int p = 0; p < L.np; ++p) sum += s[1 + p].val;
  EXPECT_NEAR(sum, s[0].val, 1e-9 * s[0].val);  // the phases share the mixture rate
}

namespace {
// Every conserved quantity changes over each step by what the wells took out
// at the step's end rates (the steps are fully implicit); `nq` quantities,
// the energy last. Returns the largest mismatch relative to the amount in
// place: a step's throughput is 1e-5 to 1e-2 of it, the Newton tolerance
// leaves up to a few 1e-8.
double worstStepImbalance(const KeptModel& m, size_t nq) {
  double worst = 0.0;
  for (size_t k = 1; k < m.totals.size(); ++k) {
    const double dt = m.times[k] - m.times[k - 1];
    for (size_t j = 0; j < nq; ++j) {
      const size_t at = j + 1 == nq ? m.totals[k].size() - 1 : j;
      const double change = m.totals[k][at] - m.totals[k - 1][at], through = dt * m.outflows[k][at];
      worst = std::max(worst, std::fabs(change + through) / std::fabs(m.totals[k][at]));
    }
  }
  return worst;
}

// The hot-water example (water at 420 K into an aquifer at 320 K) for 60 days,
// with its injector and producer as two-node vertical multisegment wells
// (one node per layer) or as standard wells.
std::string hotWaterDoublet(bool multisegment) {
  std::string deck = readFile(testsupport::sourceDir() + "/examples/hot_water.txt");
  deck.replace(deck.find("VERBOSE\nBRIEF BRIEF"), 20, "VERBOSE\nSILENT SILENT");
  deck.replace(deck.find("12*30.0"), 7, "4*15.0");
  deck.replace(deck.find("HDF5 REPORT hot_water"), 21, "ASCII REPORT run");
  if (!multisegment) return deck;
  const size_t from = deck.find("COMPDAT"), to = deck.find("-- Bottom-hole");
  deck.replace(from, to - from,
               "COMPDAT\nINJ 1 1 1 1 OPEN * * 0.1524 * * * Z 1 /\nINJ 1 1 2 2 OPEN * * 0.1524 * * * Z 2 /\n"
               "PROD 15 15 1 1 OPEN * * 0.1524 * * * Z 1 /\nPROD 15 15 2 2 OPEN * * 0.1524 * * * Z 2 /\n/\n"
               "WELSEGS\nINJ * * * * HF HO ACCU /\n1 2 10.0 1005.0 10.0 0.1 1.0e-4 /\n/\n/\n"
               "WELSEGS\nPROD * * * * HF HO ACCU /\n1 2 10.0 1005.0 10.0 0.1 1.0e-4 /\n/\n/\n");
  return deck;
}
}  // namespace

// Thermal multisegment wells: the kinetic energy of the segments was taken in
// m3/day units, a node's stored energy jumped with its rate and the first
// step left the producer's nodes 16 K below the rock. Now water and energy
// balance every step through the outlets, the injector's nodes hold the
// injection temperature and the wells give the standard wells' rates (the
// nodes differ only by the work against gravity over 10 m, a few 0.01 K).
TEST(GenWellRuns, ThermalWellsBalanceAndFollowTheStandardWells) {
  {
    InProcessRun run(hotWaterDoublet(true));
    ASSERT_EQ(run.status, 1);
    EXPECT_LT(worstStepImbalance(*run.model, 2), 1e-7);  // Newton tolerance
    for (const auto& n : run.well("INJ").nodes) EXPECT_NEAR(n->row()[propertyLayout().TEMP].val, 420.0, 0.02);
  }
  std::vector<std::vector<double>> rows[2];
  for (int k = 0; k < 2; ++k) {
    const std::string dir = makeTempDir(k == 0 ? "std_hot_water" : "msw_hot_water");
    writeFile(dir + "/run.txt", hotWaterDoublet(k == 1));
    const auto r = runPorosim(dir + "/run.txt", dir);
    ASSERT_EQ(r.status, 0) << r.output;
    rows[k] = testsupport::tableRows(readFile(dir + "/run.rates.txt"));
  }
  ASSERT_EQ(rows[0].size(), rows[1].size());
  // Columns: TS, Day, Newton, then per well BHP, TEMP, GIR/GPR, OIR/OPR, HEAT.
  for (size_t i = 1; i < rows[0].size(); ++i) {
    EXPECT_EQ(rows[1][i][1], rows[0][i][1]);
    for (size_t j : {4u, 9u}) EXPECT_NEAR(rows[1][i][j], rows[0][i][j], 0.05) << "row " << i << " column " << j;
    for (size_t j : {6u, 7u, 11u, 12u})
      EXPECT_NEAR(rows[1][i][j], rows[0][i][j], 2e-3 * std::fabs(rows[0][i][j])) << "row " << i << " column " << j;
  }
}

namespace {
// The three-phase K-value example (methane injected into water, gas and oil
// at 50 bar) made thermal: the rock and the fluid at 340 K, the methane
// injected at 365 K, heat conduction.
std::string thermalKValueRow() {
  std::string deck = readFile(testsupport::sourceDir() + "/examples/three_phase_kvalue.txt");
  auto swap = [&deck](const std::string& from, const std::string& to) { replaceOnce(deck, from, to); };
  swap("NATURAL KVALUE ISOTHERMAL", "NATURAL KVALUE THERMAL");
  swap("ROCK\n50.0 5.0e-5 /",
       "ROCK\n50.0 5.0e-5 273.15 2000.0 1.0 /\nTHCROCK\n12*200.0 /\nTHCOIL\n12*50.0 /\nTHCGAS\n12*5.0 /\n"
       "THCWATER\n12*50.0 /");
  swap("TEMP\n12*350.0 /", "TEMP\n12*340.0 /");
  swap("RATE 20000.0 65.0 * /", "RATE 20000.0 65.0 * 365.0 /");
  swap("ASCII REPORT three_phase_kvalue", "ASCII REPORT run");
  swap("TSTEP\n12*5.0 /", "TSTEP\n6*5.0 /");
  return deck;
}
}  // namespace

// Thermal three-phase K-value runs with wells: methane into three phases runs
// to its end, and every component and the energy balance each step with what
// the wells take.
TEST(GenWellRuns, ThermalKValueRowWithWellsBalances) {
  InProcessRun run(thermalKValueRow());
  ASSERT_EQ(run.status, 1);
  ASSERT_GT(run.model->times.size(), 4u);
  EXPECT_NEAR(run.model->times.back() - run.model->times.front(), 30.0, 1e-9);  // to its end
  EXPECT_LT(worstStepImbalance(*run.model, 4), 1e-7);  // Newton tolerance
}

namespace {
// The K-value row's producer as a two-node horizontal well: node 1 in cell 11
// (the heel, at the BHP), node 2 in cell 12.
std::string twoNodeProducer(std::string deck) {
  auto swap = [&deck](const std::string& from, const std::string& to) { replaceOnce(deck, from, to); };
  swap("PROD G 12 1 1500.0 /", "PROD G 11 1 1500.0 /");
  swap("PROD 12 1 1 1 OPEN /", "PROD 11 1 1 1 OPEN * * * * * * X 1 /\nPROD 12 1 1 1 OPEN * * * * * * X 2 /");
  swap("WCONPROD", "WELSEGS\nPROD * * * * HF HO ACCU /\n1 2 50.0 1500.0 0.0 0.1 1.0e-4 /\n/\n/\nWCONPROD");
  return deck;
}

std::string isothermalKValueRow() {
  std::string deck = readFile(testsupport::sourceDir() + "/examples/three_phase_kvalue.txt");
  replaceOnce(deck, "ASCII REPORT three_phase_kvalue", "ASCII REPORT run");
  return deck;
}
}  // namespace

// Multisegment wells with the three-phase K-value fluid: the nodes' flash
// states stayed fresh, so every status check re-flashed the nodes and put back
// the phase compositions the Newton update had moved, and the first step was
// cut to nothing. Now the runs reach their end, balance every component (and
// the energy) each step, and the producer's rates follow the standard well's
// once the extra perforation's early drainage of cell 11 is over.
TEST(GenWellRuns, KValueMultisegmentProducerConvergesAndFollowsTheStandardWell) {
  for (const bool thermal : {false, true}) {
    SCOPED_TRACE(thermal ? "thermal" : "isothermal");
    const std::string base = thermal ? thermalKValueRow() : isothermalKValueRow();
    const double end = thermal ? 30.0 : 60.0;
    {
      InProcessRun run(twoNodeProducer(base));
      ASSERT_EQ(run.status, 1);
      EXPECT_NEAR(run.model->times.back() - run.model->times.front(), end, 1e-9);
      EXPECT_LT(worstStepImbalance(*run.model, 4), 1e-7);  // Newton tolerance (three components, energy)
    }
    std::vector<std::vector<double>> rows[2];
    for (int k = 0; k < 2; ++k) {
      const std::string dir = makeTempDir(k == 0 ? "std_kvalue" : "msw_kvalue");
      writeFile(dir + "/run.txt", k == 0 ? base : twoNodeProducer(base));
      const auto r = runPorosim(dir + "/run.txt", dir);
      ASSERT_EQ(r.status, 0) << r.output;
      rows[k] = testsupport::tableRows(readFile(dir + "/run.rates.txt"));
    }
    ASSERT_FALSE(rows[0].empty());
    ASSERT_FALSE(rows[1].empty());
    const auto& a = rows[0].back();
    const auto& b = rows[1].back();
    EXPECT_EQ(b[1], a[1]);
    // The producer's last columns: BHP, then water, gas and oil rates.
    for (size_t j = a.size() - 3; j < a.size(); ++j) EXPECT_NEAR(b[j], a[j], 0.03 * std::fabs(a[j])) << "column " << j;
  }
}

// The example's producer drawn below the bubble point (ORAT 1500 down to
// 120 bar, nodes stepping 1 m down): gas comes out in the cells and the
// wellbore, and the cell above the heel held oil at connate water whose
// three-phase kr switched between the gas-oil table's value and zero from one
// iterate to the next. Both segment models stopped near day 1015-1035 with
// hundreds of cuts; each must reach day 1080. In 0.02 m tubing (ORAT 150 down
// to 50 bar) the oil runs out of the toe nodes: held at its floor there, it
// still flowed towards the heel, and the first node with oil of its own could
// not balance what the node beyond it could only have given from below the
// floor (day 487, a hundred cuts). At most a tenth of the Newton iterations
// may go to failed steps: the wide producer converged at its rate below the
// BHP limit, and Newton could not get from that drawn-down state to the
// limit with every perforation reversed (16.5 % and 22.5 % wasted).
TEST(GenWellRuns, ProducerBelowTheBubblePointReachesTheEnd) {
  const std::string example = readFile(testsupport::sourceDir() + "/examples/horizontal_producer.txt");
  struct Case {
    const char* name;
    const char* nodes;
    const char* control;
    const char* model;
  };
  const Case cases[] = {
      {"HO", "1 10 50.0 2000.0 1.0 0.1 1.0e-4 /", "PROD OPEN ORAT 1500.0 * * * * 120.0 /", "HO"},
      {"DF", "1 10 50.0 2000.0 1.0 0.1 1.0e-4 /", "PROD OPEN ORAT 1500.0 * * * * 120.0 /", "DF"},
      {"narrow", "1 10 50.0 2005.0 0.0 0.02 1.0e-4 /", "PROD OPEN ORAT 150.0 * * * * 50.0 /", "HO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string d = example;
    auto replace = [&d](const std::string& from, const std::string& to) {
      const size_t at = d.find(from);
      ASSERT_NE(at, std::string::npos) << from;
      d.replace(at, from.size(), to);
    };
    replace("1 10 50.0 2005.0 0.0 0.1 1.0e-4 /", c.nodes);
    replace("PROD OPEN ORAT 400.0 * * * * 200.0 /", c.control);
    replace("ASCII REPORT horizontal_producer WELLS /", "ASCII REPORT run /");
    replace("HF HO ACCU", std::string("HF ") + c.model + " ACCU");
    const std::string dir = makeTempDir(std::string("msw_below_bubble_") + c.name);
    writeFile(dir + "/run.txt", d);
    const auto r = runPorosim(dir + "/run.txt", dir);
    ASSERT_EQ(r.status, 0) << r.output.substr(r.output.size() > 2000 ? r.output.size() - 2000 : 0);
    const auto rows = testsupport::tableRows(readFile(dir + "/run.rates.txt"));
    ASSERT_FALSE(rows.empty());
    EXPECT_NEAR(rows.back()[1], 1080.0, 1e-6);
    const int newton = summaryCount(r.output, "Total Newton iterations");
    const int wasted = summaryCount(r.output, "Wasted Newton iterations");
    ASSERT_GT(newton, 0);
    ASSERT_GE(wasted, 0);
    EXPECT_LE(wasted, 0.1 * newton) << wasted << " of " << newton << " Newton iterations wasted";
  }
}

// The vertical producer of the msw_wells case leaves its oil rate for its
// BHP limit near day 100, comes back, and a converged state at the rate sends
// it to the limit again. The residuals after that second switch repeat those
// after the first (the same switch from nearly the same state); taken for a
// stall, they turned damping on, and the shrinking step factor left the step
// converging linearly into three cuts (36 of 88 Newton iterations wasted).
// The same deck with a standard well, which never cut a step, must give the
// same rates: a wellbore of 5 m adds little friction.
TEST(GenWellRuns, ProducerSwitchingBackToItsLimitConvergesLikeTheStandardWell) {
  const std::string deck = readFile(testsupport::sourceDir() + "/tests/regression/msw_wells/deck.txt");
  std::vector<std::vector<double>> rows[2];
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k == 0 ? "standard" : "multisegment");
    std::string d = deck;
    auto replace = [&d](const std::string& from, const std::string& to) {
      const size_t at = d.find(from);
      ASSERT_NE(at, std::string::npos) << from;
      d.replace(at, from.size(), to);
    };
    replace("SILENT SILENT", "SILENT BRIEF");
    replace("HDF5 REPORT msw_wells", "ASCII REPORT run");
    if (k == 0) replace("WELSEGS\nPROD * * * * HF HO ACCU /\n1 2 5.0 1000.0 5.0 0.1 1.0e-4 /\n/\n/\n", "");
    const std::string dir = makeTempDir(k == 0 ? "std_switch_back" : "msw_switch_back");
    writeFile(dir + "/run.txt", d);
    const auto r = runPorosim(dir + "/run.txt", dir);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(summaryCount(r.output, "Wasted Newton iterations"), 0);
    rows[k] = testsupport::tableRows(readFile(dir + "/run.rates.txt"));
    // Columns: step, day, Newton, the injector's three, the producer's BHP, water and oil.
    ASSERT_GT(rows[k].size(), 2u);
    EXPECT_NEAR(rows[k][1][8], 60.0, 1e-6);           // at its oil rate first
    EXPECT_NEAR(rows[k].back()[6], 160.0, 1e-6);      // at its limit in the end
  }
  ASSERT_EQ(rows[0].size(), rows[1].size());
  for (size_t i = 1; i < rows[0].size(); ++i)
    for (size_t j = 3; j < rows[0][i].size(); ++j)
      EXPECT_NEAR(rows[1][i][j], rows[0][i][j], 5e-4 * std::max(1.0, std::fabs(rows[0][i][j])))
          << "row " << i << " column " << j;
}
