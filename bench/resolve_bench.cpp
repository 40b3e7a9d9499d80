// Source resolution under load. First, 1,000 concurrent resolutions of one
// request that nobody resolved yet: the program prints how many provider
// races and provider calls they made (one of each is right). Then the cost
// of a resolution answered from the chosen-source cache, beside its peer
// measured in the same run: a plain lookup in that cache.
#include <benchmark/benchmark.h>

#include "platform/runtime/runtime.hpp"
#include "testing/stub_providers.hpp"
#include "platform/sync/child_tasks.hpp"
#include "velto/src/resolve/resolve_source.hpp"

#include <cstdio>
#include <memory>

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

struct Bench {
  std::unique_ptr<velto::EngineState> engine =
      std::make_unique<velto::EngineState>(velto::EngineConfig{}, drevin::new_capacity_limiter(1, 1, 1));
  platform::runtime::Runtime runtime{1};
  nalvo::testing::StubProviders stubs;
  std::shared_ptr<velto::SourceResolution> resolution;

  Bench() {
    // The stubs answer without the network; the client is never used.
    platform::client::Options options;
    options.resolver = [](std::string) -> asio::awaitable<platform::Result<std::vector<asio::ip::address>>> {
      co_return std::unexpected(platform::Error<platform::Errc>{platform::Errc::unavailable, "no network"});
    };
    auto client = platform::client::Client::create(runtime.executor(), options);
    resolution = std::make_shared<velto::SourceResolution>(*engine, *client, stubs.table());
    stubs[velto::StreamProvider::FramexAnime].succeed(
        nalvo::testing::finished_source(velto::StreamProvider::FramexAnime, "https://cdn.fake-media.net/a.m3u8"),
        20ms);
    for (auto p : {velto::StreamProvider::Megaplay, velto::StreamProvider::Megavid, velto::StreamProvider::Movy}) {
      stubs[p].fail(velto::StreamErrorKind::NotFound);
    }
  }
};

Bench& bench() {
  static Bench b;
  return b;
}

velto::StreamRequest request() {
  velto::StreamRequest r;
  r.anilist_id = 21;
  r.mal_id = 20;
  r.episode = 2;
  r.language = "sub";
  return r;
}

asio::awaitable<bool> resolve_one(const velto::StreamRequest& r) {
  auto outcome = co_await velto::resolve_source(bench().resolution, r);
  co_return !outcome;
}

asio::awaitable<std::size_t> resolve_together(std::size_t callers) {
  const velto::StreamRequest r = request();
  std::vector<asio::awaitable<bool>> children;
  for (std::size_t i = 0; i < callers; ++i) children.push_back(resolve_one(r));
  std::size_t failed = 0;
  co_await platform::sync::drive_children(std::move(children), [&](std::size_t, bool f) {
    failed += f;
    return false;
  });
  co_return failed;
}

asio::awaitable<void> resolve_in_turn(std::size_t times) {
  const velto::StreamRequest r = request();
  for (std::size_t i = 0; i < times; ++i) benchmark::DoNotOptimize(co_await velto::resolve_source(bench().resolution, r));
}

constexpr std::size_t kBatch = 1000;

void BM_CachedResolution(benchmark::State& state) {
  for (auto _ : state) bench().runtime.block_on(resolve_in_turn(kBatch));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBatch));
}

void BM_PlainLookupPeer(benchmark::State& state) {
  const velto::StreamRequest r = request();
  for (auto _ : state) {
    for (std::size_t i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(bench().engine->caches.source_cache.get(r));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBatch));
}

// Runs first: a thousand callers of one uncached request make one race, and
// the cached benchmarks below then read what it stored.
void BM_ConcurrentResolutionsOfOneRequest(benchmark::State& state) {
  std::size_t failed = 0;
  for (auto _ : state) failed = bench().runtime.block_on(resolve_together(1000));
  const auto races = static_cast<std::size_t>(bench().engine->stats.source_resolution_count.load());
  const auto calls = bench().stubs[velto::StreamProvider::FramexAnime].calls();
  std::printf("1000 concurrent resolutions of one request: %zu failed, %zu provider race(s), %zu framex call(s)\n",
              failed, races, calls);
  state.counters["failed"] = static_cast<double>(failed);
  state.counters["races"] = static_cast<double>(races);
}

BENCHMARK(BM_ConcurrentResolutionsOfOneRequest)->Iterations(1)->UseRealTime();
BENCHMARK(BM_CachedResolution)->UseRealTime();
BENCHMARK(BM_PlainLookupPeer)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
