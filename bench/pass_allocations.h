#pragma once
// Timing of passes with their heap allocations, so that a benchmark can show
// none after warm-up. Include in one source file per program.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "allocation_counter.h"

// Times pass over the benchmark's iterations, each a pass over cells items,
// and reports the allocations per pass; pass has run once as warm-up.
template <class Pass>
void timePassesCountingAllocations(benchmark::State& state, Pass&& pass, int cells) {
  const long long allocationsBefore = alloccount::allocations.load();
  for (auto _ : state) {
    pass();
    benchmark::ClobberMemory();
  }
  state.counters["allocations_per_pass"] =
      static_cast<double>(alloccount::allocations.load() - allocationsBefore) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(cells));
}
