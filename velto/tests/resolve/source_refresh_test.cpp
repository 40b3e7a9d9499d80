// What a refresh leaves behind in the engine's caches: the marks that keep
// the next resolution away from what failed, and the traces of the given-up
// source removed only where they still hold that very source.
#include "velto/src/resolve/source_refresh.hpp"

#include "velto/src/fetch/playlist_cache.hpp"
#include "velto/src/sources/source_generation.hpp"
#include "velto/src/sources/source_key.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>

namespace velto {
namespace {

using P = StreamProvider;

// An empty configuration is enough, because these tests call the refresh functions directly and
// look at the caches; no resolution runs.
std::unique_ptr<EngineState> new_engine() {
  return std::make_unique<EngineState>(EngineConfig{}, drevin::new_capacity_limiter(1, 1, 1));
}

// The stamp gives the source the generation that invalidation compares later. Copying a stamped
// source keeps its generation, so a cache can be given the very source under test.
ResolvedSource source_of(P provider, std::string url, std::optional<std::string> server = {}) {
  ResolvedSource s;
  s.provider = provider;
  s.url = std::move(url);
  s.candidate_key = "k";
  s.details.server = std::move(server);
  return stamp_source_generation(std::move(s), std::make_shared<const std::string>("#EXTM3U\n"));
}

// Tests below spell these ids out again in literal cache keys, {21, 20, 3} for the movy mapping
// and {21, 3} for framex, so a change here has to be made there too.
StreamRequest anime_request() {
  StreamRequest r;
  r.anilist_id = 21;
  r.mal_id = 20;
  r.episode = 3;
  r.language = "sub";
  return r;
}

StreamRequest show_request(std::uint16_t season = 1, std::int32_t episode = 3) {
  StreamRequest r;
  r.title = TitleKey{TitleKind::Tv, 1399, season};
  r.episode = episode;
  r.language = "en";
  return r;
}

constexpr std::string_view kMaster = "https://cdn.fake-media.net/m.m3u8";

// A capital letter, a trailing space or the name tokyo leaves the memo empty: the name has to
// match a known movy server letter for letter. The paris rows show that a server name from another
// provider is not taken for a movy one.
TEST(SourceRefresh, AMovyServerIsSetAsideOnlyUnderItsExactName) {
  struct Case {
    P provider;
    std::optional<std::string> server;
    bool marked;
  };
  const Case cases[] = {
      {P::Movy, "reno", true},       {P::Movy, "cancun", true}, {P::Movy, "Reno", false},
      {P::Movy, "reno ", false},     {P::Movy, "tokyo", false}, {P::Movy, std::nullopt, false},
      {P::Megaplay, "paris", false}, {P::FramexTitle, "paris", false},
  };
  for (const auto& c : cases) {
    // A new engine for each row, so the entry count below belongs to that row alone.
    auto engine = new_engine();
    const auto request = show_request();
    refresh_stream_source(*engine, request, source_of(c.provider, std::string(kMaster), c.server), {},
                          RefreshCause::MasterUnavailable);
    // The master is barred in every row; only the server mark depends on provider and name.
    EXPECT_TRUE(engine->caches.unready_master_cache.contains(std::string(kMaster)));
    EXPECT_EQ(engine->caches.movy.server_memo.entry_count(), c.marked ? 1u : 0u) << c.server.value_or("none");
    if (c.marked) {
      EXPECT_TRUE(engine->caches.movy.server_memo.contains({*request.title, 3, *c.server}));
    }
    EXPECT_EQ(engine->stats.source_refreshes.load(), 1u);
  }
}

// A failed segment, key or rendition sends the next resolution back to the
// provider and its readiness check, but bars neither the master nor the movy
// server: with a provider that hands out one master address, a bar would make
// the whole episode unavailable.
TEST(SourceRefresh, AResourceFailureInvalidatesWithoutBarring) {
  auto engine = new_engine();
  const auto request = show_request();
  const auto source = source_of(P::Movy, std::string(kMaster), "reno");
  auto entry = std::make_shared<SourceCacheEntry>();
  entry->source = std::make_shared<const ResolvedSource>(source);
  engine->caches.source_cache.insert(request, entry);
  const std::string_view failed[] = {kMaster};
  engine->caches.playlist_cache.insert(playlist_cache_key(P::Movy, kMaster), std::make_shared<const std::string>("x"));

  refresh_stream_source(*engine, request, source, failed, RefreshCause::ResourceFailed);
  EXPECT_FALSE(engine->caches.unready_master_cache.contains(std::string(kMaster)));
  // The source names reno, which MasterUnavailable would have set aside; the cause alone makes the
  // difference.
  EXPECT_EQ(engine->caches.movy.server_memo.entry_count(), 0u);
  EXPECT_TRUE(entry->stale.load());
  // The cached playlist goes as well, or the next resolution could read the old copy and not
  // notice the failure.
  EXPECT_FALSE(engine->caches.playlist_cache.contains(playlist_cache_key(P::Movy, kMaster)));
  EXPECT_EQ(engine->stats.source_refreshes.load(), 1u);
}

// An anime request carries no title, while the server memo is keyed by title, episode and server.
// The id map supplies the missing title; without an entry there the refresh skips the mark rather
// than look the mapping up.
TEST(SourceRefresh, AnAnimeRequestUsesOnlyACachedMapping) {
  auto engine = new_engine();
  const auto request = anime_request();
  const auto source = source_of(P::Movy, std::string(kMaster), "reno");
  refresh_stream_source(*engine, request, source, {}, RefreshCause::MasterUnavailable);
  EXPECT_EQ(engine->caches.movy.server_memo.entry_count(), 0u);
  EXPECT_EQ(engine->caches.movy.id_map.entry_count(), 0u);  // nothing was looked up

  const TitleKey mapped{TitleKind::Tv, 37854, 1};
  // The mapping also changes the episode: anime episode 3 becomes episode 9 of the mapped show,
  // and the memo has to hold 9.
  engine->caches.movy.id_map.insert({21, 20, 3}, MovyMedia{mapped, 9});
  refresh_stream_source(*engine, request, source, {}, RefreshCause::MasterUnavailable);
  EXPECT_TRUE(engine->caches.movy.server_memo.contains({mapped, 9, "reno"}));
}

// Six entries go in, three for each of two servers. The given-up source names no server, and still
// episode 3 of season 1 goes under both, while episode 4 and season 2 stay.
TEST(SourceInvalidation, MovyEntriesOfThatEpisodeGoOnEveryServer) {
  auto engine = new_engine();
  auto& sources = engine->caches.movy.sources;
  const TitleKey title{TitleKind::Tv, 1399, 1};
  const TitleKey other_season{TitleKind::Tv, 1399, 2};
  auto json = std::make_shared<const nlohmann::json>();
  for (std::string server : {"reno", "paris"}) {
    sources.insert({title, 3, server}, json);
    sources.insert({title, 4, server}, json);
    sources.insert({other_season, 3, server}, json);
  }
  invalidate_source_caches(*engine, show_request(1, 3), source_of(P::Movy, std::string(kMaster)), {});
  EXPECT_FALSE(sources.contains({title, 3, "reno"}));
  EXPECT_FALSE(sources.contains({title, 3, "paris"}));
  EXPECT_TRUE(sources.contains({title, 4, "reno"}));
  EXPECT_TRUE(sources.contains({other_season, 3, "paris"}));
}

// Runs once with the caches holding the given-up source and once with them holding another. A late
// report about an old source must not throw away the one that has replaced it, which the
// generation check prevents.
TEST(SourceInvalidation, SharedCachesLetGoOnlyOfTheSameGeneration) {
  for (const bool same : {true, false}) {
    auto engine = new_engine();
    auto& caches = engine->caches;
    const auto request = anime_request();
    const auto given_up = source_of(P::Megaplay, std::string(kMaster));
    // The copy carries the stamp of given_up; the other branch is stamped on its own, with a
    // different address.
    const auto held = same ? std::make_shared<const ResolvedSource>(given_up)
                           : std::make_shared<const ResolvedSource>(source_of(P::Megaplay, "https://cdn.fake-media.net/new.m3u8"));
    caches.race_cache.insert(race_key(request), held);
    caches.provider_source_cache.insert(source_cache_key(P::Megaplay, request), held);
    auto entry = new_source_cache_entry(held);
    caches.source_cache.insert(request, entry);
    const std::string variant = "https://cdn.fake-media.net/v0.m3u8";
    for (auto address : {std::string(kMaster), variant}) {
      caches.playlist_cache.insert(playlist_cache_key(P::Megaplay, address), std::make_shared<const std::string>("x"));
    }

    const std::array<std::string_view, 2> failed{kMaster, variant};
    invalidate_source_caches(*engine, request, given_up, failed);
    EXPECT_EQ(caches.race_cache.contains(race_key(request)), !same);
    EXPECT_EQ(caches.provider_source_cache.contains(source_cache_key(P::Megaplay, request)), !same);
    EXPECT_TRUE(caches.source_cache.contains(request));  // marked, never removed
    EXPECT_EQ(entry->stale.load(), same);
    // The playlist copies go whatever generation the caches hold.
    EXPECT_EQ(caches.playlist_cache.entry_count(), 0u);
    EXPECT_EQ(engine->stats.source_refreshes.load(), 1u);
    // The counter rises with the call, not with what was removed: nothing is left for this second
    // one, and it still makes 2.
    invalidate_source_caches(*engine, request, given_up, failed);
    EXPECT_EQ(engine->stats.source_refreshes.load(), 2u);
  }
}

TEST(SourceInvalidation, ProviderCachesByProvider) {
  auto engine = new_engine();
  auto& caches = engine->caches;
  const auto request = anime_request();
  // Anime candidates are keyed by AniList id and episode, so episode 4 is the neighbour that has
  // to survive.
  caches.framex.sources.insert({21, 3}, std::make_shared<const std::vector<ResolvedSource>>());
  caches.framex.sources.insert({21, 4}, std::make_shared<const std::vector<ResolvedSource>>());
  // A framex movie server leaves the anime candidates alone.
  invalidate_source_caches(*engine, request, source_of(P::FramexMovie2, std::string(kMaster)), {});
  EXPECT_TRUE(caches.framex.sources.contains({21, 3}));
  invalidate_source_caches(*engine, request, source_of(P::FramexAnime, std::string(kMaster)), {});
  EXPECT_FALSE(caches.framex.sources.contains({21, 3}));
  EXPECT_TRUE(caches.framex.sources.contains({21, 4}));

  const auto show = show_request();
  auto json = std::make_shared<const nlohmann::json>();
  caches.titles.streams.insert({*show.title, 3, ""}, json);
  caches.titles.streams.insert({*show.title, 3, "p2"}, json);
  caches.titles.streams.insert({*show.title, 5, ""}, json);
  // Without a title there is nothing to invalidate.
  invalidate_source_caches(*engine, request, source_of(P::FramexTitle, std::string(kMaster)), {});
  EXPECT_EQ(caches.titles.streams.entry_count(), 3u);
  invalidate_source_caches(*engine, show, source_of(P::FramexTitle, std::string(kMaster)), {});
  // The third part of the key does not protect an entry: p2 goes with its episode, while episode 5
  // stays.
  EXPECT_FALSE(caches.titles.streams.contains({*show.title, 3, "p2"}));
  EXPECT_TRUE(caches.titles.streams.contains({*show.title, 5, ""}));
}

}  // namespace
}  // namespace velto
