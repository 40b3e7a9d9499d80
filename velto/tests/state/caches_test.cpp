/*
 * Checks the engine's caches: their configured bounds, expiry, sharing of concurrent loads,
 * invalidation by predicate and trimming. Expiry tests put a cache on a manual clock, so hours
 * pass without waiting. Asynchronous work goes through run(), which drives a coroutine to its end
 * on its own io_context. Tests that check size bounds first run the cache's pending tasks, so that
 * evictions have been applied before anything is counted.
 */
#include "velto/src/state/caches.hpp"

#include "velto/src/state/state.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <set>
#include <thread>

namespace {

namespace asio = boost::asio;
using namespace velto;
using namespace std::chrono_literals;
using platform::cache::ManualClock;

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;

// The comparable part of a cache's options. An unset bound stays nullopt, which differs from a
// bound of zero when compared.
struct Settings {
  std::optional<std::uint64_t> entries;
  std::optional<std::uint64_t> weight;
  std::optional<std::chrono::nanoseconds> ttl;
  std::optional<std::chrono::nanoseconds> tti;
  bool weigher = false;
  friend bool operator==(const Settings&, const Settings&) = default;
};

// A template because each cache has its own options type. The weigher is a callable and cannot be
// compared, so only its presence is recorded.
template <typename Options>
Settings settings(const Options& o) {
  return {o.max_entries, o.max_weight, o.ttl, o.tti, static_cast<bool>(o.weigher)};
}

// GoogleTest prints both sides of a failed comparison with this. Unset sizes print as 0 and unset
// durations as -1, so an unset size and a zero size look alike in the output.
std::ostream& operator<<(std::ostream& out, const Settings& s) {
  return out << "entries=" << s.entries.value_or(0) << " weight=" << s.weight.value_or(0)
             << " ttl=" << (s.ttl ? s.ttl->count() : -1) << " tti=" << (s.tti ? s.tti->count() : -1)
             << " weigher=" << s.weigher;
}

using std::chrono::nanoseconds;

TEST(EngineCaches, BoundsAndExpiries) {
  struct Case {
    const char* name;
    Settings actual;
    Settings expected;
  };
  // The expected columns follow the order of Settings: entries, weight, time to live, time to
  // idle, weigher. Each row with a weight bound also expects a weigher, since weights have to be
  // measured to be limited. SOURCE_CACHE is the one row that expires by idleness, after 21600 s or
  // 6 hours, instead of by age.
  const Case cases[] = {
      {"RECENT_TOUCHES", settings(recent_touches_options()), {50000, {}, nanoseconds(600s), {}, false}},
      {"PROVIDER_SOURCE_CACHE", settings(provider_source_cache_options()), {{}, 32 * MiB, nanoseconds(600s), {}, true}},
      {"UNREADY_MASTER_CACHE", settings(unready_master_cache_options()), {10000, {}, nanoseconds(300s), {}, false}},
      {"PLAYLIST_CACHE", settings(playlist_cache_options()), {{}, 64 * MiB, nanoseconds(300s), {}, true}},
      {"WARMED_SOURCES", settings(warmed_sources_options()), {10000, {}, nanoseconds(600s), {}, false}},
      {"PROBE_CACHE", settings(probe_cache_options()), {10000, {}, nanoseconds(60s), {}, false}},
      {"SOURCE_CACHE", settings(source_cache_options()), {{}, 32 * MiB, {}, nanoseconds(21600s), true}},
      {"PROVIDER_ATTEMPT_MEMO", settings(provider_attempt_memo_options()), {10000, {}, nanoseconds(15s), {}, false}},
      {"RACE_CACHE", settings(race_cache_options()), {{}, 8 * MiB, nanoseconds(60s), {}, true}},
      {"PLAYLIST_RESOURCE_CACHE", settings(playlist_resource_cache_options()), {{}, 64 * MiB, nanoseconds(300s), {}, true}},
      {"UHD_DISCOVERY_CACHE", settings(uhd_discovery_cache_options()), {10000, {}, nanoseconds(21600s), {}, false}},
      {"DNS_CACHE", settings(platform::outbound::dns_cache_options()), {4096, {}, nanoseconds(30s), {}, false}},
      {"MOVY_ID_MAP_CACHE", settings(movy_id_map_cache_options()), {1024, {}, nanoseconds(86400s), {}, false}},
      {"MOVY_SERVER_MEMO", settings(movy_server_memo_options()), {10000, {}, nanoseconds(60s), {}, false}},
      {"MOVY_SEED_CACHE", settings(movy_seed_cache_options()), {1024, {}, nanoseconds(25s), {}, false}},
      {"MOVY_JSON_CACHE", settings(movy_json_cache_options()), {{}, 16 * MiB, nanoseconds(90s), {}, true}},
      {"MOVY_SOURCES_CACHE", settings(movy_sources_cache_options()), {{}, 16 * MiB, nanoseconds(90s), {}, true}},
      {"FRAMEX_JSON_CACHE", settings(framex_json_cache_options()), {256, 16 * MiB, nanoseconds(60s), {}, true}},
      {"FRAMEX_SOURCES_CACHE", settings(framex_sources_cache_options()), {128, {}, nanoseconds(600s), {}, false}},
      {"TITLES_PROVIDERS_CACHE", settings(titles_providers_cache_options()), {1, {}, nanoseconds(600s), {}, false}},
      {"TITLES_STREAM_CACHE", settings(titles_stream_cache_options()), {512, {}, nanoseconds(120s), {}, false}},
      {"TITLES_SUBTITLES_CACHE", settings(titles_subtitles_cache_options()), {512, {}, nanoseconds(1800s), {}, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

// The cache of `options`, on a clock the test moves.
template <typename Cache>
std::unique_ptr<Cache> on_clock(typename Cache::Options options, std::shared_ptr<ManualClock> clock) {
  // The options are a copy, so setting the clock changes this one cache only. The caller keeps its
  // own pointer to the same clock in order to move it.
  options.clock = std::move(clock);
  return std::make_unique<Cache>(std::move(options));
}

// Both halves pin the boundary: an entry is still there at 59 s and gone at exactly 60 s.
TEST(EngineCaches, TimeToLiveEndsEntries) {
  auto clock = std::make_shared<ManualClock>();
  auto probes = on_clock<ProbeCache>(probe_cache_options(), clock);
  probes->insert("megaplay:https://cdn.fake-media.net/a.ts", {});
  clock->advance(59s);
  EXPECT_TRUE(probes->contains("megaplay:https://cdn.fake-media.net/a.ts"));
  clock->advance(1s);
  EXPECT_FALSE(probes->contains("megaplay:https://cdn.fake-media.net/a.ts"));

  // An empty discovery outcome is kept for its minute like a found one.
  auto races = on_clock<RaceCache>(race_cache_options(), clock);
  StreamRequest key;
  key.anilist_id = 21;
  // The null pointer is itself the stored value. get() returns an optional around it, so an empty
  // outcome (a value that is null) stays distinct from a miss (no value). The clock already stands
  // at 60 s here, and the entry's age counts from this insert.
  races->insert(key, nullptr);
  clock->advance(59s);
  ASSERT_TRUE(races->get(key).has_value());
  EXPECT_EQ(*races->get(key), nullptr);
  clock->advance(1s);
  EXPECT_FALSE(races->get(key).has_value());
}

// Each read restarts the six idle hours. The last loop read is at 2 h 30 min, so the read at 8 h
// 25 min comes 5 h 55 min later and still hits, while the entry not read since its insert is gone.
// That hit restarts the time once more, and six full hours later the entry has ended too.
TEST(EngineCaches, SourceCacheKeepsWhatIsUsed) {
  auto clock = std::make_shared<ManualClock>();
  auto sources = on_clock<SourceCache>(source_cache_options(), clock);
  StreamRequest read, idle;
  read.anilist_id = 1;
  idle.anilist_id = 2;
  auto entry = new_source_cache_entry(std::make_shared<const ResolvedSource>());
  sources->insert(read, entry);
  sources->insert(idle, entry);
  for (int i = 0; i < 30; ++i) {  // read every 5 minutes for 2.5 hours ...
    clock->advance(5min);
    // This lookup is the use that keeps the entry alive, not just a check.
    ASSERT_TRUE(sources->get(read).has_value()) << i;
  }
  clock->advance(6h - 5min);  // ... then left alone
  EXPECT_TRUE(sources->get(read).has_value());
  EXPECT_FALSE(sources->get(idle).has_value());
  clock->advance(6h);
  EXPECT_FALSE(sources->get(read).has_value());
}

TEST(EngineCaches, WarmUpGoesOnOncePerTenMinutes) {
  auto clock = std::make_shared<ManualClock>();
  auto warmed = on_clock<WarmedSourcesCache>(warmed_sources_options(), clock);
  // True means that this call stored the key. A second call within 600 s gets false, and once the
  // entry has expired the key counts as absent again.
  EXPECT_TRUE(warmed->insert_if_absent(77, {}));
  EXPECT_FALSE(warmed->insert_if_absent(77, {}));
  clock->advance(600s);
  EXPECT_TRUE(warmed->insert_if_absent(77, {}));
}

// Runs `task` on a fresh io_context with `threads` threads and returns its result.
template <typename T>
T run(asio::awaitable<T> task, int threads = 1) {
  // The calling thread runs the context too, which is why the loop starts at 1. io.run() returns
  // when no work is left, so the future is ready by the time get() is called. An exception from
  // the task is rethrown there.
  asio::io_context io;
  auto future = asio::co_spawn(io, std::move(task), asio::use_future);
  std::vector<std::thread> pool;
  for (int i = 1; i < threads; ++i) pool.emplace_back([&] { io.run(); });
  io.run();
  for (auto& t : pool) t.join();
  return future.get();
}

TEST(EngineCaches, DnsLookupsAreSharedAndFailuresNotKept) {
  auto clock = std::make_shared<ManualClock>();
  // The closures below are coroutines that capture by reference and read their captures through
  // the closure object. They are named locals so that they outlive each run that uses them.
  auto dns = on_clock<platform::outbound::DnsCache>(platform::outbound::dns_cache_options(), clock);
  std::atomic<int> lookups{0};
  bool fail = true;
  using Outcome = std::expected<platform::outbound::SharedAddresses, platform::Error<platform::Errc>>;
  auto lookup = [&]() -> asio::awaitable<Outcome> {
    lookups.fetch_add(1);
    // Suspends once, so the lookup finishes in a later step instead of inside the call that
    // started it.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    if (fail) co_return std::unexpected(platform::Error<platform::Errc>{platform::Errc::not_found, "no such host"});
    co_return std::make_shared<const std::vector<boost::asio::ip::address>>(
        1, boost::asio::ip::make_address("93.184.216.34"));
  };
  auto resolve = [&]() -> asio::awaitable<Outcome> {
    co_return co_await dns->try_get_with("api.fake-movy.net", lookup);
  };

  // Trace of the counter: the failed lookup makes 1 and stores nothing, the retry makes 2 and is
  // stored, and the next call is answered from the cache. After 30 s the entry has expired, so the
  // last call makes 3.
  EXPECT_FALSE(run(resolve()).has_value());
  EXPECT_FALSE(dns->contains("api.fake-movy.net"));
  fail = false;
  EXPECT_TRUE(run(resolve()).has_value());  // retried on the very next request
  EXPECT_EQ(lookups.load(), 2);
  EXPECT_TRUE(run(resolve()).has_value());
  EXPECT_EQ(lookups.load(), 2);
  clock->advance(30s);
  EXPECT_TRUE(run(resolve()).has_value());
  EXPECT_EQ(lookups.load(), 3);
}

TEST(EngineCaches, ConcurrentPlaylistFetchesShareOneLoadAndItsFailure) {
  auto playlists = std::make_unique<PlaylistCache>(playlist_cache_options());
  std::atomic<int> fetches{0};
  using Outcome = std::expected<SharedText, StreamErrorKind>;
  auto fetch = [&]() -> asio::awaitable<Outcome> {
    fetches.fetch_add(1);
    // Three suspensions keep the first fetch unfinished while the second request arrives, so the
    // second has a running load to join.
    for (int i = 0; i < 3; ++i) {
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }
    co_return std::unexpected(StreamErrorKind::Upstream);
  };
  auto both = [&]() -> asio::awaitable<int> {
    using namespace asio::experimental::awaitable_operators;
    auto one = [&]() -> asio::awaitable<Outcome> {
      co_return co_await playlists->try_get_with("megaplay:https://cdn.fake-media.net/m.m3u8", fetch);
    };
    // Starts both requests and waits for both. The failures are returned as values, not thrown, so
    // one failing request does not cancel the other.
    const auto [ra, rb] = co_await (one() && one());
    // Counts the requests that saw the Upstream error, so 2 means that the shared failure reached
    // both.
    co_return int(!ra.has_value() && ra.error() == StreamErrorKind::Upstream) +
        int(!rb.has_value() && rb.error() == StreamErrorKind::Upstream);
  };
  EXPECT_EQ(run(both()), 2);
  EXPECT_EQ(fetches.load(), 1);
  // With the first load finished, a new pair has to fetch again, and once more the two share one
  // fetch.
  run(both());
  EXPECT_EQ(fetches.load(), 2);  // a failure is not stored
}

TEST(EngineCaches, TitlesProvidersHoldsOneList) {
  auto providers = std::make_unique<TitlesProvidersCache>(titles_providers_cache_options());
  // Both inserts use the same key, so the second list replaces the first and the count stays at
  // one.
  providers->insert({}, std::make_shared<const std::vector<std::string>>(1, "a"));
  providers->insert({}, std::make_shared<const std::vector<std::string>>(1, "b"));
  run(providers->run_pending_tasks());
  EXPECT_EQ(providers->entry_count(), 1u);
  // The first dereference opens the optional, the second the shared pointer to the list.
  EXPECT_EQ((**providers->get({}))[0], "b");
}

TEST(EngineCaches, FramexJsonIsBoundedByCountAndByWeight) {
  auto small = std::make_shared<const nlohmann::json>(1);
  auto framex = std::make_unique<FramexJsonCache>(framex_json_cache_options());
  // 300 small values go past the limit of 256 entries while their weight stays low, so the count
  // is the bound being tested.
  for (int i = 0; i < 300; ++i) framex->insert("https://api.fake-framex.net/" + std::to_string(i), small);
  run(framex->run_pending_tasks());
  EXPECT_LE(framex->entry_count(), 256u);

  // Here weight is the bound: three strings of 7 MiB make 21 MiB, over the 16 MiB budget, while
  // two make 14 MiB and can fit. The checks are upper limits and do not say which entries stay.
  auto big = std::make_shared<const nlohmann::json>(std::string(7 * MiB, 'x'));
  auto heavy = std::make_unique<FramexJsonCache>(framex_json_cache_options());
  for (int i = 0; i < 3; ++i) heavy->insert("https://api.fake-framex.net/big/" + std::to_string(i), big);
  run(heavy->run_pending_tasks());
  EXPECT_LE(heavy->weighted_size(), 16 * MiB);
  EXPECT_LE(heavy->entry_count(), 2u);
}

TEST(EngineCaches, MovySourcesPredicateCoversEveryServerOfOneEpisode) {
  const TitleKey show{TitleKind::Tv, 1399, 2};
  // The same predicate is first called directly with single keys and then handed to the cache for
  // invalidation.
  const auto matches = movy_sources_entry_matches(show, 5);
  struct Case {
    MovySourcesKey key;
    bool expected;
  };
  // The server name plays no part in the match, not even an empty one. The title key counts as a
  // whole, so a change of kind, id or season is enough to refuse.
  const Case cases[] = {
      {{show, 5, "lisbon"}, true},
      {{show, 5, "oslo"}, true},
      {{show, 5, ""}, true},
      {{show, 6, "lisbon"}, false},
      {{{TitleKind::Tv, 1399, 3}, 5, "lisbon"}, false},     // other season
      {{{TitleKind::Movie, 1399, 2}, 5, "lisbon"}, false},  // other kind
      {{{TitleKind::Tv, 1400, 2}, 5, "lisbon"}, false},
  };
  // The value is passed as null because the decision rests on the key alone.
  for (const auto& c : cases) EXPECT_EQ(matches(c.key, nullptr), c.expected) << c.key.server;

  auto cache = std::make_unique<MovySourcesCache>(movy_sources_cache_options());
  auto doc = std::make_shared<const nlohmann::json>(nlohmann::json::object());
  for (const auto& c : cases) cache->insert(c.key, doc);
  // The returned count is the number of entries removed: the three servers of episode 5. The other
  // four entries stay.
  EXPECT_EQ(cache->invalidate_if(matches), 3u);
  EXPECT_FALSE(cache->contains({show, 5, "oslo"}));
  EXPECT_TRUE(cache->contains({show, 6, "lisbon"}));
}

TEST(EngineCaches, TitlesStreamPredicateIgnoresTheProvider) {
  const TitleKey movie{TitleKind::Movie, 603, 0};
  const auto matches = titles_stream_entry_matches(movie, 1);
  struct Case {
    TitlesStreamKey key;
    bool expected;
  };
  // Title key and number have to agree, whatever the provider, including an empty one. The last
  // case differs from the movie only in the third field of its title key and is still refused.
  const Case cases[] = {
      {{movie, 1, ""}, true},
      {{movie, 1, "vidfast"}, true},
      {{movie, 2, ""}, false},
      {{{TitleKind::Tv, 603, 0}, 1, ""}, false},
      {{{TitleKind::Movie, 603, 1}, 1, ""}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(matches(c.key, nullptr), c.expected) << c.key.provider_id;
}

// A small engine of its own for each test.
std::unique_ptr<EngineState> small_engine(EngineTuning tuning = {}) {
  return std::make_unique<EngineState>(EngineConfig{.tuning = tuning},
                                       drevin::new_capacity_limiter(1, 1, 1));
}

StreamRequest request(std::int32_t episode) {
  StreamRequest r;
  r.anilist_id = 21;
  r.language = "sub";
  r.episode = episode;
  return r;
}

// The body length sets the size of the reply, so a test can make one that is larger or smaller
// than a cache's budget.
SharedReply reply(std::size_t bytes) {
  return std::make_shared<const CachedReply>(CachedReply{200, {}, std::string(bytes, 'x')});
}

// There are two permits. The third attempt returns empty at once instead of waiting, and
// destroying the first permit with reset() makes room for another.
TEST(EngineCaches, UhdDiscoveryPermitsNeverWait) {
  auto engine = small_engine();
  auto& permits = engine->uhd_discovery_permits;
  auto first = permits.try_acquire();
  auto second = permits.try_acquire();
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(permits.try_acquire());
  first.reset();
  auto third = permits.try_acquire();
  EXPECT_TRUE(third.has_value());
}

TEST(EngineCaches, ProviderHealthKeepsOneRecordPerProvider) {
  auto engine = small_engine();
  // map[p] creates a record for a provider that has none, so even this read can grow the map. The
  // size check at the end holds because both providers asked about already have records.
  auto errors_of = [&](StreamProvider p) {
    return engine->provider_health.with([p](auto& map) { return map[p].errors; });
  };
  engine->provider_health.with([](auto& map) {
    map[StreamProvider::FramexMovie0].errors += 1;
    map[StreamProvider::FramexMovie1].errors += 1;  // each framex server has its own record
    map[StreamProvider::FramexMovie0].errors += 1;
  });
  EXPECT_EQ(errors_of(StreamProvider::FramexMovie0), 2u);
  EXPECT_EQ(errors_of(StreamProvider::FramexMovie1), 1u);
  EXPECT_EQ(engine->provider_health.with([](auto& map) { return map.size(); }), 2u);
}

TEST(EngineCaches, EachEngineHasItsOwnCachesSizedByItsTuning) {
  EngineTuning small, large;
  small.segment_cache_bytes = 1000;
  large.segment_cache_bytes = 1 << 20;
  // Both engines get the same lifetime, so the byte budget is what separates them in the segment
  // check.
  small.memory_cache_ttl_secs = large.memory_cache_ttl_secs = 600;
  auto a = small_engine(small);
  auto b = small_engine(large);
  a->caches.playlist_cache.insert("k", std::make_shared<const std::string>("a"));
  EXPECT_FALSE(b->caches.playlist_cache.contains("k"));
  // A 4 KiB segment does not fit the first engine's budget but fits the second's.
  a->caches.segment_cache.insert("seg", reply(4096));
  b->caches.segment_cache.insert("seg", reply(4096));
  // The closure is a temporary, yet it lives until the end of the full expression, and run() has
  // finished the coroutine by then. The bounds are judged only after both caches have done their
  // pending work.
  run([&]() -> asio::awaitable<void> {
    co_await a->caches.segment_cache.run_pending_tasks();
    co_await b->caches.segment_cache.run_pending_tasks();
  }());
  EXPECT_FALSE(a->caches.segment_cache.contains("seg"));
  EXPECT_TRUE(b->caches.segment_cache.contains("seg"));
}

TEST(EngineCaches, TrimEmptiesWhatTheListSaysAndKeepsResolvedSources) {
  // The budgets are far above the ten-byte replies and the lifetime is 600 s, so an entry missing
  // after the trim was removed by it and not evicted or expired.
  auto engine = small_engine({.cover_cache_bytes = 1 << 20, .segment_cache_bytes = 1 << 20,
                              .memory_cache_ttl_secs = 600});
  auto& c = engine->caches;
  auto entry = std::make_shared<const SourceCacheEntry>();
  c.source_cache.insert(request(1), entry);
  c.playlist_cache.insert("master:https://cdn.fake-media.net/a.m3u8", SharedText{});
  c.probe_cache.insert("https://cdn.fake-media.net/a.m3u8", Presence{});
  c.unready_master_cache.insert("https://cdn.fake-media.net/b.m3u8", StreamErrorKind::NotFound);
  c.segment_cache.insert("seg", reply(10));
  c.cover_cache.insert("cover", reply(10));
  c.recent_touches.insert("touched", Presence{});
  c.warmed_sources.insert(7, Presence{});

  run(c.trim());

  // Compares pointers, so the very same entry object has to be there, not just an equal one.
  EXPECT_EQ(c.source_cache.get(request(1)), std::optional(entry));
  EXPECT_FALSE(c.playlist_cache.contains("master:https://cdn.fake-media.net/a.m3u8"));
  EXPECT_FALSE(c.probe_cache.contains("https://cdn.fake-media.net/a.m3u8"));
  EXPECT_FALSE(c.unready_master_cache.contains("https://cdn.fake-media.net/b.m3u8"));
  EXPECT_FALSE(c.segment_cache.contains("seg"));
  EXPECT_FALSE(c.cover_cache.contains("cover"));
  // Not part of a trim at all.
  EXPECT_TRUE(c.recent_touches.contains("touched"));
  // Had the trim removed this key, insert_if_absent would report it as new before its ten minutes
  // were over.
  EXPECT_TRUE(c.warmed_sources.contains(7));
}

TEST(EngineCaches, EntriesStoredAfterTheTrimsEmptyingSurvive) {
  auto engine = small_engine();
  auto& playlists = engine->caches.playlist_cache;
  // run() uses a single thread here, so the order in which steps are queued decides the outcome
  // and no other thread can interfere.
  run([&]() -> asio::awaitable<void> {
    playlists.insert("before", SharedText{});
    // This only creates the coroutine. Its body does not start until it is awaited or spawned, so
    // "before" is still cached at this point.
    auto trim = engine->caches.trim();
    // The emptying happens before the trim first suspends; an entry stored
    // while its maintenance runs is newer than the emptying.
    auto executor = co_await asio::this_coro::executor;
    // With the deferred token nothing is launched yet. The trim starts when the operation is
    // awaited together with the insert below.
    auto done = asio::co_spawn(executor, std::move(trim), asio::deferred);
    auto inserted_while_running = [&]() -> asio::awaitable<void> {
      co_await asio::post(executor, asio::use_awaitable);  // the trim has emptied by now
      playlists.insert("after", SharedText{});
    };
    using namespace asio::experimental::awaitable_operators;
    // Waits for both sides, so the trim's maintenance has ended before the cache is checked.
    co_await (std::move(done)(asio::use_awaitable) && inserted_while_running());
  }());
  EXPECT_FALSE(playlists.contains("before"));
  EXPECT_TRUE(playlists.contains("after"));
}

}  // namespace
