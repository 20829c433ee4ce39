// Memory that reading a 1,000,000-cell deck of three sections takes: peak
// resident size of the process while Keywords reads it, per cell.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "input/InputSection.h"
#include "input/Keywords.h"

namespace {
// Must equal nx * ny * nz as set in BM_DeckMemory (100 * 100 * 100), because each array holds one
// value per cell.
constexpr int kCells = 1000000;

// Linux gives this peak in kilobytes. It never falls while the process lives, so the difference of
// two readings shows only growth beyond the earlier peak.
long maxRssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// One per-cell array written value by value, as a grid generator would.
void writeArray(std::ofstream& out, const char* keyword, double base, double step) {
  out << keyword << "\n";
  char buf[32];
  for (int i = 0; i < kCells; ++i) {
    // Values repeat every 1000 cells: DX runs from 10 to 10.999. The last index, 999999, is 7
    // modulo 8, so the final value ends its line and the closing slash starts a new one.
    int n = std::snprintf(buf, sizeof buf, "%.6g%c", base + step * (i % 1000), (i % 8 == 7) ? '\n' : ' ');
    out.write(buf, n);
  }
  out << "/\n";
}

// Writes ten arrays, eight in the first section and one in each later one; as doubles their values
// alone take 80 bytes per cell. The stream closes on return, so the file is complete before it is
// read.
std::string writeDeck(const std::string& dir) {
  std::string path = dir + "/deck.txt";
  std::ofstream out(path);
  out << "MODEL\nNATURAL BLACKOIL ISOTHERMAL /\nTUNING\n0.1 30 /\n";
  writeArray(out, "DX", 10.0, 0.001);
  writeArray(out, "DY", 10.0, 0.002);
  writeArray(out, "DZ", 2.0, 0.001);
  writeArray(out, "DEPTH", 2000.0, 0.01);
  writeArray(out, "PORO", 0.2, 0.0001);
  writeArray(out, "PRESSURE", 200.0, 0.01);
  writeArray(out, "SWAT", 0.2, 0.0001);
  writeArray(out, "SGAS", 0.0, 0.0001);
  out << "TSTEP\n10*30 /\n";
  writeArray(out, "PRESSURE", 180.0, 0.01);
  out << "TSTEP\n5*60 /\n";
  writeArray(out, "SWAT", 0.3, 0.0001);
  out << "TSTEP\n1 /\n";
  return path;
}

void BM_DeckMemory(benchmark::State& state) {
  auto dir = std::filesystem::temp_directory_path() / ("porosim_bench_deck_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = writeDeck(dir.string());
  // Taken after the deck is written, so that the writer's memory belongs to the baseline.
  const long before = maxRssKb();
  long after = before;
  for (auto _ : state) {
    std::vector<std::unique_ptr<InputSection>> sections;
    Keywords reader(sections);
    sections.push_back(std::make_unique<InputSection>());
    // The grid dimensions as the DIMENS keyword leaves them.
    GridInputData& grid = sections.back()->grid;
    grid.nx = 100, grid.ny = 100, grid.nz = 100, grid.nb = kCells;
    grid.finalize();
    // Stays valid when the vector grows, since only the unique_ptr moves and not the section.
    reader.currentSection = sections.back().get();
    reader.openFile(path);
    reader.readInput();
    after = maxRssKb();
    benchmark::DoNotOptimize(sections.size());
  }
  std::filesystem::remove_all(dir);
  // Kilobytes to bytes: a growth of 97,656 kB comes to about 100 bytes per cell.
  const double bytes = double(after - before) * 1024.0;
  state.counters["peak_rss_MB"] = double(after) / 1024.0;
  state.counters["read_MB"] = bytes / (1024.0 * 1024.0);
  state.counters["bytes_per_cell"] = bytes / kCells;
}
}  // namespace

// One pass only, as a second could add no more than its excess over the first peak.
BENCHMARK(BM_DeckMemory)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
