// Reading a large grid deck: 1,000,000 cells with per-cell arrays and
// 3,000,000 listed two-point connections. The deck is generated on first use.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "input/InputSection.h"
#include "input/Keywords.h"

namespace {
constexpr int kCells = 1000000;
constexpr int kConnections = 3000000;

std::string deckPath() {
  // The static initializer writes the file once per process, on the first call. The stream closes
  // as the lambda returns, so the deck is complete on disk before anyone gets the path.
  static const std::string path = [] {
    const auto dir = std::filesystem::temp_directory_path() / "porosim_bench_grid_deck";
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "deck.txt").string();
    std::ofstream out(file);
    out << "DIMENS\n100 100 100 /\nPERMX\n";
    char line[64];
    for (int i = 0; i < kCells; ++i) {
      std::snprintf(line, sizeof line, "%d.5%c", 100 + i % 50, i % 10 == 9 ? '\n' : ' ');
      out << line;
    }
    out << "/\nTPFACONNS\n" << kConnections << "\n";
    for (int i = 0; i < kConnections; ++i) {
      const int a = i % kCells;
      // Integer division comes first, so the offset grows with each pass over the cells: 1, then
      // 101, then 201. For i = 1000005, a is 5 and b is 106. The modulo wraps the last cells round
      // to the first ones, and a never equals b.
      const int b = (a + 1 + i / kCells * 100) % kCells;
      std::snprintf(line, sizeof line, "%d %d %.4f\n", a, b, 0.5 + (i % 7) * 0.125);
      out << line;
    }
    out << "/\n";
    return file;
  }();
  return path;
}

void BM_ReadGridDeck(benchmark::State& state) {
  // Taken before the loop so that generating the deck is not timed.
  const std::string path = deckPath();
  for (auto _ : state) {
    // Every pass parses into new, empty sections; their destruction at the end of the body is part
    // of the measured time.
    std::vector<std::unique_ptr<InputSection>> sections;
    sections.push_back(std::make_unique<InputSection>());
    Keywords reader(sections);
    reader.currentSection = sections.back().get();
    reader.openFile(path);
    reader.readInput();
    benchmark::DoNotOptimize(sections.back()->grid.connections.data());
  }
  state.counters["connections"] = kConnections;
}
}  // namespace

BENCHMARK(BM_ReadGridDeck)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_MAIN();
