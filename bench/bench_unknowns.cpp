// Incremental renumbering after status changes on a large reservoir block.
#include <benchmark/benchmark.h>

#include <random>

#include "model/UnknownSet.h"

namespace {
StatusTable table(size_t n) {
  StatusTable t;
  t.blockCount = n;
  t.statusCount = 3;
  t.width = 4;
  // Status 0: three unknowns; 1: two; 2: three in another order.
  t.table = {0, 1, 2, -1, 0, -1, 1, -1, 2, 1, 0, -1};
  t.unknownCount = {3, 2, 3};
  return t;
}

void ApplyStatusChanges(benchmark::State& state) {
  const size_t n = 1000000;
  const bool sameCount = state.range(0) != 0;
  UnknownSet set;
  set.addBlockKind(table(n));
  set.addRange(0, 0, n);
  std::vector<std::vector<int>> statuses(1, std::vector<int>(n, 0));
  set.finalizeLayout(statuses);
  std::mt19937 rng(7);
  std::uniform_int_distribution<size_t> pick(0, n - 1);
  std::vector<size_t> changed(n / 100);
  for (size_t& j : changed) j = pick(rng);
  const int other = sameCount ? 2 : 1;
  for (auto _ : state) {
    for (size_t j : changed) statuses[0][j] = statuses[0][j] == 0 ? other : 0;
    set.applyStatusChanges(statuses);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}

void FullRenumber(benchmark::State& state) {
  const size_t n = 1000000;
  UnknownSet set;
  set.addBlockKind(table(n));
  set.addRange(0, 0, n);
  set.finalizeLayout({std::vector<int>(n, 0)});
  for (auto _ : state) benchmark::DoNotOptimize(set.renumber());
}
}  // namespace

// Arg 1: the changed statuses keep their unknown count (nothing shifts);
// arg 0: they drop one unknown, so later blocks shift.
BENCHMARK(ApplyStatusChanges)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(FullRenumber)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
