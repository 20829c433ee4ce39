#include <benchmark/benchmark.h>

#include "platform/PerformanceCounter.h"

// Cost of one counter read: every named timer start/stop takes one.
static void BM_PerformanceCounter(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(platform::queryPerformanceCounter());
}
BENCHMARK(BM_PerformanceCounter);
BENCHMARK_MAIN();
