#include <benchmark/benchmark.h>

#include <cstdint>

#include "core/MV_Vector.h"
#include "core/Statistics.h"

// One start/stop pair of a registered named timer, as every timed section does.
static void BM_TimerStartStop(benchmark::State& state) {
  int64_t counter = 0;
  Statistics::instance().registerTimer(&counter, "Properties");
  for (auto _ : state) {
    startTimer(counter);
    stopTimer(counter);
    benchmark::DoNotOptimize(counter);
  }
  Statistics::instance().timerRegistry.clear();
}
BENCHMARK(BM_TimerStartStop);

// The OpenMP copy and sum of the solver vectors, short and long.
static void BM_VectorAssignAdd(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  MV_Vector_double a(n), b(n);
  for (int i = 0; i < n; ++i) a[i] = i;
  for (auto _ : state) {
    b = a;
    b += a;
    benchmark::DoNotOptimize(b.data);
  }
  state.SetBytesProcessed(state.iterations() * int64_t(n) * 5 * sizeof(double));
}
BENCHMARK(BM_VectorAssignAdd)->Arg(1000)->Arg(100000)->Arg(2000000);
BENCHMARK_MAIN();
