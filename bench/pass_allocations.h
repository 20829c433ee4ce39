#pragma once
// A count of heap allocations, so that a benchmark can show none after
// warm-up. Replaces malloc and realloc: include in one source file per program.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
static std::atomic<long long> g_allocations{0};
extern "C" void* malloc(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
extern "C" void* realloc(void* p, std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, n);
}

// Times pass over the benchmark's iterations, each a pass over cells items,
// and reports the allocations per pass; pass has run once as warm-up.
template <class Pass>
void timePassesCountingAllocations(benchmark::State& state, Pass&& pass, int cells) {
  const long long allocationsBefore = g_allocations.load();
  for (auto _ : state) {
    pass();
    benchmark::ClobberMemory();
  }
  state.counters["allocations_per_pass"] =
      static_cast<double>(g_allocations.load() - allocationsBefore) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(cells));
}
