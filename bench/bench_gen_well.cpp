// The multisegment producer of examples/horizontal_producer.txt (ten nodes,
// ten segments, black oil) beside its reservoir (108 cells): the cost of one
// Newton iteration's well work (node property evaluations, perforation
// rates, segment models, assembly, the Newton update with its status
// decision per node) and of the reservoir's property update and assembly.
// The run is set up through the Simulator and advanced a month so that the
// nodes hold oil, water and dissolved gas; the heap allocations of the
// measured loops are counted (none are wanted in steady state).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "allocation_counter.h"
#include "core/Logger.h"
#include "input/GlobalData.h"
#include "input/InputSection.h"
#include "input/Keywords.h"
#include "reservoir/ReservoirModule.h"
#include "simulation/FlowTransportModel.h"
#include "simulation/ModelSetup.h"
#include "simulation/Simulator.h"
#include "simulation/SubProblem.h"
#include "model/UnknownSet.h"
#include "wells/GenWell.h"

namespace {
struct Run {
  Run() {
    const std::string dir = (std::filesystem::temp_directory_path() / ("bench_gen_well_" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(dir);
    std::ifstream in(std::string(POROSIM_SOURCE_DIR) + "/examples/horizontal_producer.txt");
    std::stringstream text;
    text << in.rdbuf();
    std::string deck = text.str();
    deck.replace(deck.find("36*30.0"), 7, "1*30.0");
    deck.replace(deck.find("BRIEF BRIEF"), 11, "SILENT SILENT");
    std::ofstream(dir + "/deck.txt") << deck;
    std::filesystem::current_path(dir);
    GlobalData& g = getGlobalData();
    Keywords reader(g.inputSections);
    g.inputSections.push_back(std::make_unique<InputSection>());
    reader.currentSection = g.inputSections.back().get();
    reader.openFile(dir + "/deck.txt");
    reader.InputReader::readInput();
    g.inputSections.pop_back();
    loadFirstInputSection(g);
    getLogger().consoleLevel = 0;
    sim = std::make_unique<Simulator>([this](int, int, Model*) {
      auto m = std::make_unique<FlowTransportModel>();
      model = m.get();
      return m;
    });
    sim->run();
    for (auto& w : g.wellObjects)
      if (auto* gw = dynamic_cast<GenWell*>(w.get())) well = gw;
    SubProblem& p = *model->subProblem;
    residual.assign(p.residual.size(), ADScalar(0.0));
    scale.assign(p.scale.size(), 0.0);
    solution.assign(p.residual.size(), 0.0);
  }
  std::unique_ptr<Simulator> sim;
  FlowTransportModel* model = nullptr;
  GenWell* well = nullptr;
  ADVector residual;
  std::vector<double> scale, solution;
};

Run& run() {
  static Run r;
  return r;
}

void BM_GenWellIteration(benchmark::State& state) {
  Run& r = run();
  GenWell& w = *r.well;
  auto once = [&] {
    w.updateProperties();
    w.assemble(r.residual, r.scale, 1.0);
    benchmark::DoNotOptimize(w.applyNewtonUpdate(r.solution.data()));
  };
  once();
  const long long before = alloccount::allocations.load();
  for (auto _ : state) once();
  state.counters["allocations"] = static_cast<double>(alloccount::allocations.load() - before);
  state.counters["nodes"] = w.nodeCount();
}

void BM_ReservoirIteration(benchmark::State& state) {
  Run& r = run();
  ReservoirModule& m = *r.model->reservoir;
  auto once = [&] {
    m.updateProperties(nullptr, m.blockCount);
    m.assembleCellTerms(r.residual, r.scale);
    m.assembleConnectionFluxes(r.residual, r.scale, 1.0);
  };
  once();
  const long long before = alloccount::allocations.load();
  for (auto _ : state) once();
  state.counters["allocations"] = static_cast<double>(alloccount::allocations.load() - before);
  state.counters["cells"] = m.blockCount;
}
}  // namespace

BENCHMARK(BM_GenWellIteration)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReservoirIteration)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
