#pragma once
// A reporting stand-in for a flow model: fake Newton steps (from the simulation
// tests) with a ResultsDumper fed from a small unknown set whose values are a
// function of the clock, two wells (the second without perforations).
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "input/GlobalData.h"
#include "model/OutputSettings.h"
#include "output/ResultsDumper.h"
#include "model/PropertyLayout.h"
#include "model/SimulationClock.h"
#include "simulation/fakes.h"
#include "wells/Well.h"

// The run's wells: P1 (perforated) and P2 (not). The Simulator builds the
// well list from the (empty) wells input first, so the models put them back.
inline void installFakeWells() {
  GlobalData& g = getGlobalData();
  g.wellObjects.clear();
  g.wellObjects.push_back(std::make_unique<FakeWell>("P1", -1, true));
  g.wellObjects.push_back(std::make_unique<FakeWell>("P2", -1, false));
}

// Three cells and one well node; nc 2, np 2.
class FakeSource : public ResultsSource {
 public:
  LargestChanges largestChanges() const override { return changes; }
  void restoreLargestChanges(const LargestChanges& c) override { changes = c; }
  const std::vector<WellStateRecord>& wellStates() const override { return states; }
  const WellStateRecord* geomechanicsState() const override { return withGeo ? &geo : nullptr; }
  const std::vector<Streamline>& streamlines() const override { return lines; }

  LargestChanges changes;
  std::vector<WellStateRecord> states;
  bool withGeo = false;
  WellStateRecord geo;
  std::vector<Streamline> lines;
};

class ReportingModel : public FakeModel {
 public:
  void setup(int index) override {
    FakeModel::setup(index);
    modelName = "FLOW_TRANSPORT";
    installFakeWells();
    const PropertyLayout& L = propertyLayout();
    firstKindCount = 4;
    unknownSet.blocks.resize(1);
    UnknownBlock& b = unknownSet.blocks[0];
    b.width = L.total;
    b.blockCount = 4;
    b.values.assign(4 * static_cast<size_t>(L.total), ADScalar(0.0));
    b.status = {0, 1, 2, 5};
    results = std::make_unique<ResultsDumper>(modelName, this, &source);
    if (onSetup) onSetup(*this);
    dumper = results.get();
    fillState();
  }
  // The state of the fake physics at the current time.
  void fillState() {
    const PropertyLayout& L = propertyLayout();
    const double t = simulationClock().currentTime;
    UnknownBlock& b = unknownSet.blocks[0];
    for (size_t r = 0; r < 4; ++r) {
      ADScalar* row = &b.values[r * static_cast<size_t>(L.total)];
      row[L.PRES].val = 100.0 + t + 0.5 * static_cast<double>(r);
      row[L.TEMP].val = 300.0 + static_cast<double>(r);
      row[L.ZC].val = 0.25;
      row[L.ZC + 1].val = 0.75;
    }
    source.changes = {t, 0.01 * t, 0.001 * t};
    WellStateRecord w;
    w.vPressures = {200.0 + t};
    w.vPhaseRatesAtSC = {-10.0 * t, -1.0};
    w.vIntData = {-1, 0, 0, 1};
    source.states = {w, w};
    aim.levels = {2, 1, 2};
    aim.cfl = {0.5, 0.25, 1.0};
    aim.perNodeCount = 2;
    aim.perNode = {1, 2, 3, 4, 5, 6};
    aim.cflLimit = 1.5;
    aim.maxCfl = 1.0;
    source.geo.vDoubleData = {t, 2 * t};
    source.geo.vIntData = {static_cast<int>(t)};
    source.lines = {Streamline{{0, 1, 2}, {{0, 0, 0}, {1, 0, t}}}, Streamline{{2}, {}}};
  }
  // A flow model that starts from a restart record counts it as a performed
  // step, so that the first step control moves on from the record's interval.
  void initialize(int flag) override {
    FakeModel::initialize(flag);
    if (getGlobalData().control.restartMode == 2) Statistics::instance().stepsPerformed = 1;
  }
  void writeReportOutput(int n) override {
    FakeModel::writeReportOutput(n);
    fillState();
    const AimView view(aim);
    results->writeReport(n, stateRowsOf(unknownSet.blocks[0]), &view, simulationClock().timeStep);
  }
  void writeStepOutput() override { Model::writeStepOutput(); }

  // Test hook: changes the source before the output is opened.
  static inline std::function<void(ReportingModel&)> onSetup;

  FakeSource source;
  AimState aim;
  std::unique_ptr<ResultsDumper> results;
};

// One section with the given TSTEP list, three cells, nc 2, np 2, two wells, the
// output format and prefix; the wells are P1 (perforated) and P2 (not).
inline void resetResultsRun(const std::vector<double>& tstep, int format) {
  resetRun({tstep});
  GlobalData& g = getGlobalData();
  g.control.outputFormat = format;
  g.control.dt_init = 1;
  g.control.dt_max = 30;
  g.control.dt_mult_max = 2;
  g.fluid.nc = 2;
  g.fluid.np = 2;
  g.grid = GridInputData();
  g.grid.nb = 3;
  g.grid.volume = {1, 1, 1};
  g.grid.porosity = {0.2, 0.2, 0.2};
  g.grid.fipnum = {1, 2, 1};
  g.grid.fipRegionCount = 2;
  installFakeWells();
  processCellCount() = 3;
  computePropertyLayout(2, 2, 3, 0, 0, 0, 0, 0);
  getOutputSettings() = OutputSettings();
  getOutputSettings().format = format;
}

using ReportingFactory = KeepingFactory<ReportingModel>;
