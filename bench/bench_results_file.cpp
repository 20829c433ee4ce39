// One report of a 1,000,000-cell model into the HDF5 results file ("PTZ",
// "STATUS_PTZ" and the "AIM" rows: one hyperslab each) against a plain fwrite
// of the same bytes. Both report MB/s. Beside them, the run's own restart
// record, which every report ends with.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "input/GlobalData.h"
#include "output/Hdf5Utils.h"
#include "model/OutputSettings.h"
#include "output/RestartDumper.h"
#include "output/ResultsDumper.h"
#include "model/PropertyLayout.h"

namespace {
constexpr int kCells = 1000000;
constexpr int kComponents = 4;
constexpr int kPhases = 3;

struct Report {
  Report() {
    GlobalData& g = getGlobalData();
    g.grid.nb = kCells;
    g.control.outputFormat = 1;
    computePropertyLayout(kComponents, kPhases, kCells, 0, 0, 0, 0, 0);
    const PropertyLayout& L = propertyLayout();
    // Only the slots the report reads, so the rows stay small.
    stride = static_cast<size_t>(std::max({L.PRES, L.TEMP, L.ZC + kComponents - 1}) + 1);
    values.assign(stride * kCells, 0.0);
    for (size_t i = 0; i < values.size(); ++i) values[i] = 1.0 + 1e-6 * static_cast<double>(i);
    statuses.assign(kCells, 3);
    rows.plain = values.data();
    rows.statuses = statuses.data();
    rows.rows = kCells;
    rows.stride = stride;
    aim.levels.assign(kCells, 2);
    aim.cfl.assign(kCells, 0.5);
    aim.perNodeCount = 2 * (kComponents + kPhases);
    aim.perNode.assign(static_cast<size_t>(aim.perNodeCount) * kCells, 0.25);
    OutputSettings& s = getOutputSettings();
    s.format = 1;
    s.hdf5FileName = "/tmp/bench_results_" + std::to_string(getpid()) + ".vars.h5";
    {
      H5Id file = createResultsFile(s.hdf5FileName);
      H5Id group = createGroup(file, "/RESTART");
      createSeries(group, "TIMES", H5T_NATIVE_DOUBLE);
      appendDouble(0.0, group, "TIMES");  // every report rewrites record 0
    }
    dumper.prepareHdf5(s.hdf5FileName);
    bytes = static_cast<int64_t>(kCells) * static_cast<int64_t>((kComponents + 2) * sizeof(double) + sizeof(int) +
                                                                (2 * (kComponents + kPhases) + 2) * sizeof(double));
  }
  ~Report() { std::remove(getOutputSettings().hdf5FileName.c_str()); }

  size_t stride = 0;
  std::vector<double> values;
  std::vector<int> statuses;
  StateRows rows;
  AimState aim;
  ResultsDumper dumper{"FLOW_TRANSPORT", nullptr};
  int64_t bytes = 0;
};

Report& report() {
  static Report r;
  return r;
}

void BM_ReportToResultsFile(benchmark::State& state) {
  Report& r = report();
  for (auto _ : state) {
    r.dumper.writeStateHdf5(r.rows);
    r.dumper.writeAimRecords(getOutputSettings().hdf5FileName, 1.0, r.aim);
  }
  state.SetBytesProcessed(state.iterations() * r.bytes);
}
BENCHMARK(BM_ReportToResultsFile)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_StateOnly(benchmark::State& state) {
  Report& r = report();
  for (auto _ : state) r.dumper.writeStateHdf5(r.rows);
}
BENCHMARK(BM_StateOnly)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same bytes with fwrite: the floor a results file can reach.
void BM_PlainFwrite(benchmark::State& state) {
  Report& r = report();
  const std::string name = "/tmp/bench_fwrite_" + std::to_string(getpid()) + ".bin";
  std::vector<char> bytes(static_cast<size_t>(r.bytes), 1);
  std::fclose(std::fopen(name.c_str(), "wb"));
  for (auto _ : state) {
    // Rewritten in place, as the report rewrites its record.
    std::FILE* f = std::fopen(name.c_str(), "r+b");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  std::remove(name.c_str());
  state.SetBytesProcessed(state.iterations() * r.bytes);
}
BENCHMARK(BM_PlainFwrite)->Unit(benchmark::kMillisecond)->Iterations(5);
// The "/RESTART" record of one report: its own open and close of the file,
// six appends, the other five series flushed before "TIMES" grows.
struct NoModels : RestartSource {
  std::vector<ModelOutput*> outputModels() override { return {}; }
};

void BM_RestartRecord(benchmark::State& state) {
  OutputSettings& s = getOutputSettings();
  const std::string reportFile = s.hdf5FileName;
  s.format = 1;
  s.hdf5FileName = "/tmp/bench_restart_" + std::to_string(getpid()) + ".vars.h5";
  NoModels run;
  RestartDumper dumper(&run);
  dumper.createRestartGroup();
  for (auto _ : state) dumper.writeRestartRecord();
  std::remove(s.hdf5FileName.c_str());
  s.hdf5FileName = reportFile;
}
BENCHMARK(BM_RestartRecord)->Unit(benchmark::kMicrosecond)->Iterations(2000);
}  // namespace

BENCHMARK_MAIN();
