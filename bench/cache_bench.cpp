#include <benchmark/benchmark.h>

#include "platform/cache/cache.hpp"

static void BM_CacheHit(benchmark::State& state) {
  platform::cache::Cache<int, int> cache({.max_entries = 1024});
  for (int i = 0; i < 1024; ++i) cache.insert(i, i);
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(cache.get(i++ & 1023));
}
BENCHMARK(BM_CacheHit);

BENCHMARK_MAIN();
