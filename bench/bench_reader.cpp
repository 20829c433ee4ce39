/*
 * Writes a deck to a temporary directory once, then times a fresh reader opening and parsing it on
 * each iteration. The fixed generator seed repeats the same values from run to run. The deck is a
 * static built before the timed loop, so writing it is not counted, and its directory goes at
 * exit. Each pass checks the array lengths, and throughput is counted in file bytes.
 */
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "input/InputReader.h"
#include "input/Tokenizer.h"

// Reading a deck of three per-cell arrays of one million values each: two
// written plainly, one with repeat counts.
namespace {
constexpr int kCells = 1000000;

class ArrayReader : public InputReader {
 public:
  bool processKeyword(const std::string& word) override {
    if (word != "PORO" && word != "PERMX" && word != "SWAT") return false;
    readDoubles(*currentStream, arrays[word == "PORO" ? 0 : word == "PERMX" ? 1 : 2]);
    return true;
  }
  std::vector<double> arrays[3];
};

struct Deck {
  std::filesystem::path dir;
  std::string path;
  size_t bytes = 0;
  Deck() {
    // The process id keeps concurrent runs out of each other's directory.
    dir = std::filesystem::temp_directory_path() / ("porosim_bench_reader_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    path = (dir / "deck.txt").string();
    std::ofstream out(path);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    char buf[64];
    out << "-- generated\nPORO\n";
    for (int i = 0; i < kCells; ++i) {
      std::snprintf(buf, sizeof buf, "%.6f%c", u(rng), i % 10 == 9 ? '\n' : ' ');
      out << buf;
    }
    out << "/\n\nPERMX\n";
    for (int i = 0; i < kCells; ++i) {
      std::snprintf(buf, sizeof buf, "%.4e%c", 1000.0 * u(rng), i % 8 == 7 ? '\n' : '\t');
      out << buf;
    }
    out << "/\n\nSWAT\n";
    for (int i = 0; i < kCells;) {
      int n = 1 + static_cast<int>(u(rng) * 20);
      // Clips the last run so that the counts add up to kCells: with 5 values left and n = 12, it
      // writes 5.
      if (n > kCells - i) n = kCells - i;
      std::snprintf(buf, sizeof buf, "%d*%.3f\n", n, u(rng));
      out << buf;
      i += n;
    }
    out << "/\nEND\n";
    // Closing flushes the buffered tail, without which file_size could come out short.
    out.close();
    bytes = std::filesystem::file_size(path);
  }
  ~Deck() { std::filesystem::remove_all(dir); }
};

void BM_ReadDeck(benchmark::State& state) {
  static Deck deck;
  for (auto _ : state) {
    // A new reader per pass, so its arrays start empty.
    ArrayReader reader;
    reader.openFile(deck.path);
    reader.readInput();
    if (reader.arrays[0].size() != kCells || reader.arrays[1].size() != kCells || reader.arrays[2].size() != kCells)
      state.SkipWithError("wrong number of values");
    benchmark::DoNotOptimize(reader.arrays[2].data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(deck.bytes));
  state.counters["deck_MB"] = static_cast<double>(deck.bytes) / 1e6;
}
}  // namespace

BENCHMARK(BM_ReadDeck)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
