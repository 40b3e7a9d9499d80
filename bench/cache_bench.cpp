// Cache hits and single-flight misses of platform::cache::Cache on 1 and 8 threads,
// beside their peer measured in the same run: a std::unordered_map behind one
// std::mutex. Keys are 32-byte texts and values shared handles, as in the engine's
// caches, and the cache has a time to live so every lookup reads the clock.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/cache/cache.hpp"

namespace {

namespace asio = boost::asio;
using Value = std::shared_ptr<const std::string>;
using EngineCache = platform::cache::Cache<std::string, Value>;

constexpr std::size_t kKeys = 4096;

const std::vector<std::string>& keys() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> k;
    for (std::size_t i = 0; i < kKeys; ++i) k.push_back("https://host.example/seg-" + std::to_string(100000 + i) + ".ts");
    return k;
  }();
  return all;
}

Value make_value(std::size_t i) { return std::make_shared<const std::string>(std::to_string(i)); }

// ---- the peer: one mutex around an unordered_map ----

struct LockedMap {
  std::mutex mutex;
  std::unordered_map<std::string, Value> map;

  std::optional<Value> get(const std::string& k) {
    std::lock_guard lock(mutex);
    auto it = map.find(k);
    if (it == map.end()) return std::nullopt;
    return it->second;
  }
  void insert(std::string k, Value v) {
    std::lock_guard lock(mutex);
    map.insert_or_assign(std::move(k), std::move(v));
  }
};

LockedMap& filled_map() {
  static LockedMap* m = [] {
    auto* map = new LockedMap;
    for (std::size_t i = 0; i < kKeys; ++i) map->insert(keys()[i], make_value(i));
    return map;
  }();
  return *m;
}

EngineCache& filled_cache() {
  static EngineCache* c = [] {
    auto* cache = new EngineCache({.max_entries = 2 * kKeys, .ttl = std::chrono::minutes(10)});
    for (std::size_t i = 0; i < kKeys; ++i) cache->insert(keys()[i], make_value(i));
    return cache;
  }();
  return *c;
}

void BM_Hit_MutexMap(benchmark::State& state) {
  auto& map = filled_map();
  std::size_t i = static_cast<std::size_t>(state.thread_index()) * 7919;
  for (auto _ : state) benchmark::DoNotOptimize(map.get(keys()[i++ % kKeys]));
}
BENCHMARK(BM_Hit_MutexMap)->Threads(1)->Threads(8)->UseRealTime();

void BM_Hit_Cache(benchmark::State& state) {
  auto& cache = filled_cache();
  std::size_t i = static_cast<std::size_t>(state.thread_index()) * 7919;
  for (auto _ : state) benchmark::DoNotOptimize(cache.get(keys()[i++ % kKeys]));
}
BENCHMARK(BM_Hit_Cache)->Threads(1)->Threads(8)->UseRealTime();

// ---- misses: each iteration asks for a key nobody has stored yet ----

std::string miss_key(const benchmark::State& state, std::size_t i) {
  return "https://host.example/miss-" + std::to_string(state.thread_index()) + "-" + std::to_string(i);
}

// The peer's miss: look up, load outside the lock, store. No coalescing.
void BM_Miss_MutexMap(benchmark::State& state) {
  static LockedMap map;
  std::size_t i = 0;
  for (auto _ : state) {
    auto k = miss_key(state, i++);
    if (!map.get(k)) map.insert(k, make_value(i));
  }
  if (state.thread_index() == 0) {
    std::lock_guard lock(map.mutex);
    map.map.clear();
  }
}
BENCHMARK(BM_Miss_MutexMap)->Threads(1)->Threads(8)->UseRealTime();

// The cache's miss through the single-flight load (plain get_with), from a coroutine.
void BM_Miss_CacheGetWith(benchmark::State& state) {
  static EngineCache cache({.max_entries = 1 << 16, .ttl = std::chrono::minutes(10)});
  asio::io_context io;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        std::size_t i = 0;
        for (auto _ : state) {
          auto k = miss_key(state, i++);
          auto v = co_await cache.get_with(k, [&]() -> asio::awaitable<Value> { co_return make_value(i); });
          benchmark::DoNotOptimize(v);
        }
      },
      asio::detached);
  io.run();
  if (state.thread_index() == 0) cache.invalidate_all();
}
BENCHMARK(BM_Miss_CacheGetWith)->Threads(1)->Threads(8)->UseRealTime();

// ---- coalescing: every thread asks for the same keys in the same order ----
// Each load takes about 20 µs (an upstream stand-in). The counter `loads_per_key`
// shows how many loads one key cost: the peer loads once per thread that missed,
// the cache once per key.

constexpr auto kLoadTime = std::chrono::microseconds(20);
constexpr std::size_t kCoalesceKeys = 1 << 20;

std::string coalesce_key(std::size_t i) { return "https://host.example/shared-" + std::to_string(i); }

void BM_Coalesce_MutexMap(benchmark::State& state) {
  static LockedMap map;
  std::size_t loads = 0;  // this thread's; the counter sums the threads
  std::size_t i = 0;
  for (auto _ : state) {
    auto k = coalesce_key(i++ % kCoalesceKeys);
    if (!map.get(k)) {
      std::this_thread::sleep_for(kLoadTime);
      ++loads;
      map.insert(k, make_value(i));
    }
  }
  state.counters["loads_per_key"] = static_cast<double>(loads) / static_cast<double>(state.iterations());
  if (state.thread_index() == 0) {
    std::lock_guard lock(map.mutex);
    map.map.clear();
  }
}
BENCHMARK(BM_Coalesce_MutexMap)->Threads(8)->UseRealTime();

void BM_Coalesce_CacheGetWith(benchmark::State& state) {
  static EngineCache cache({.max_entries = kCoalesceKeys, .ttl = std::chrono::minutes(10)});
  std::size_t loads = 0;  // this thread's; the counter sums the threads
  asio::io_context io;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        std::size_t i = 0;
        for (auto _ : state) {
          auto k = coalesce_key(i++ % kCoalesceKeys);
          auto v = co_await cache.get_with(k, [&]() -> asio::awaitable<Value> {
            asio::steady_timer upstream(co_await asio::this_coro::executor, kLoadTime);
            co_await upstream.async_wait(asio::use_awaitable);
            ++loads;
            co_return make_value(i);
          });
          benchmark::DoNotOptimize(v);
        }
      },
      asio::detached);
  io.run();
  state.counters["loads_per_key"] = static_cast<double>(loads) / static_cast<double>(state.iterations());
  if (state.thread_index() == 0) cache.invalidate_all();
}
BENCHMARK(BM_Coalesce_CacheGetWith)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
