#include "velto/src/providers/titles/titles_provider.hpp"

#include "velto/src/providers/titles/titles_lookups.hpp"
#include "platform/sync/waits.hpp"
#include "velto/src/sources/source_generation.hpp"
#include "velto/tests/providers/titles/titles_fixture.hpp"
#include "velto/tests/support/started_at_once.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <set>

namespace titles_test {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using velto::titles::OutcomeCollector;

std::vector<std::string> asked_providers(const FakeTitles& titles) {
  std::vector<std::string> out;
  for (const auto& ask : titles.stream_asks()) out.push_back(ask.provider);
  return out;
}

TEST(TitlesProvider, AnimeRequestsAndAnUnconfiguredServiceAskNobody) {
  TitlesFixture t;
  auto outcome = t.resolve(anime());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), StreamErrorKind::NotFound);

  Fixture bare;
  bare.start({});
  auto unconfigured = bare.resolve(movie(), StreamProvider::FramexTitle);
  ASSERT_FALSE(unconfigured);
  EXPECT_EQ(unconfigured.error(), StreamErrorKind::NotFound);
  EXPECT_TRUE(t.titles.api().journal().empty());
}

TEST(TitlesProvider, TheDefaultProvidersSourcePlaysWithTheTitlesSubtitles) {
  TitlesFixture t;
  const std::string master = t.titles.title_master("film", {1080, 720});
  const std::string single = FakeTitles::media_playlist_of(t.titles.title_master("other", {480}), 480);
  const json own_subtitles = json::array({{{"url", "https://subs.fake-titles.net/own.vtt"}, {"lang", "English"}}});
  t.titles.stream("", FakeTitles::stream_reply({{single, "480p", "en"}, {master, "1080p", "en"}}, {}, own_subtitles));
  t.titles.api().route("GET", "/api/subtitles").reply(200, R"({"success": true, "subtitles": [
      {"url": "https://subs.fake-titles.net/own.vtt", "lang": "English"},
      {"url": "https://subs.fake-titles.net/tlh.vtt", "lang": "Klingon"}]})");

  auto source = t.resolve(movie(550, "en"));
  ASSERT_TRUE(source) << velto::to_string(source.error());
  EXPECT_EQ(source->provider, StreamProvider::FramexTitle);
  EXPECT_EQ(source->url, master);
  // The address was a master itself: the service's master replaces the
  // made-up one.
  ASSERT_TRUE(source->master_text);
  EXPECT_NE(source->master_text->find("RESOLUTION=1920x1080"), std::string::npos);
  EXPECT_EQ(source->language, "en");
  ASSERT_EQ(source->tracks.size(), 2u);
  EXPECT_EQ(source->tracks[0].src, "https://subs.fake-titles.net/own.vtt");
  EXPECT_EQ(source->tracks[1].src, "https://subs.fake-titles.net/tlh.vtt");
  EXPECT_EQ(source->generation, velto::source_generation(*source, *source->master_text));
  EXPECT_EQ(asked_providers(t.titles), std::vector<std::string>{""});
}

TEST(TitlesProvider, ASourceThatIsAMediaPlaylistKeepsItsMadeUpMaster) {
  TitlesFixture t;
  const std::string media = FakeTitles::media_playlist_of(t.titles.title_master("show", {720}), 720);
  t.titles.stream("", FakeTitles::stream_reply({{media, "720p", ""}}));
  auto source = t.resolve(show(1399, 1, 3));
  ASSERT_TRUE(source) << velto::to_string(source.error());
  EXPECT_EQ(source->url, media);
  ASSERT_TRUE(source->master_text);
  EXPECT_EQ(*source->master_text,
            "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-STREAM-INF:BANDWIDTH=2800000,RESOLUTION=1280x720\n" + media + "\n");
  EXPECT_EQ(source->candidate_key, "tv:1399:1:3:und:0");
  EXPECT_EQ(t.titles.stream_asks().front().target, "/api/stream?type=tv&id=1399&season=1&episode=3");
}

TEST(TitlesProvider, TheWantedLanguageWinsOverABetterPicture) {
  TitlesFixture t;
  const std::string french = t.titles.title_master("fr", {1080});
  const std::string english = t.titles.title_master("en", {720});
  t.titles.api().route("GET", "/api/providers").reply(200, FakeTitles::providers_reply({"alpha"}).dump());
  t.titles.stream("", FakeTitles::stream_reply({{french, "1080p", "fr"}}));
  t.titles.stream("alpha", FakeTitles::stream_reply({{english, "720p", "en"}}));
  auto source = t.resolve(movie(550, "en"));
  ASSERT_TRUE(source);
  EXPECT_EQ(source->url, english);
  // Both asks run at once, so the order they reach the service in is the
  // machine's.
  auto asked = asked_providers(t.titles);
  std::ranges::sort(asked);
  EXPECT_EQ(asked, (std::vector<std::string>{"", "alpha"}));
}

// Ten listed providers that all fail slowly: never more than three asks at
// once, eight ids in all with the default one, each once.
TEST(TitlesProvider, AsksAtMostThreeAtOnceAndEightInAll) {
  TitlesFixture t(0.5);
  std::vector<std::string> listed;
  for (int i = 0; i < 10; ++i) listed.push_back("p" + std::to_string(i));
  t.titles.api().route("GET", "/api/providers").reply(200, FakeTitles::providers_reply(listed).dump());
  for (const auto& id : listed) {
    t.titles.stream(id, FakeTitles::stream_reply({}, {"p9", "late", ""}), 150ms);
  }
  t.titles.stream("", {{"success", false}, {"alternates", {"p0", "extra"}}}, 150ms);
  auto outcome = t.resolve(movie());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), StreamErrorKind::NotFound);
  // Asks that run at once reach the service in the machine's order, so the
  // order is checked wave by wave: the default and the first two listed, then
  // the next listed as slots free up; no alternate is ever reached.
  auto asked = asked_providers(t.titles);
  ASSERT_EQ(asked.size(), 8u);
  std::ranges::sort(asked.begin(), asked.begin() + 3);
  std::ranges::sort(asked.begin() + 3, asked.end());
  EXPECT_EQ(asked, (std::vector<std::string>{"", "p0", "p1", "p2", "p3", "p4", "p5", "p6"}))
      << "listed providers first, alternates after them";
  EXPECT_LE(t.titles.most_asks_at_once(), 3u);
  EXPECT_GE(t.titles.most_asks_at_once(), 2u);
}

// Addresses of the CDN asked for, each once however often it was retried.
std::set<std::string> cdn_paths(FakeTitles& titles) {
  std::set<std::string> paths;
  for (const auto& request : titles.cdn().journal()) paths.insert(request.path);
  return paths;
}

std::vector<FakeTitles::Source> sources_at(const std::string& folder, int count, const std::string& quality) {
  std::vector<FakeTitles::Source> sources;
  for (int i = 0; i < count; ++i) {
    sources.push_back({"https://cdn.fake-titles.net/" + folder + "/" + std::to_string(i) + ".m3u8", quality, "en"});
  }
  return sources;
}

// A reply of six sources whose playlists are gone: only its best four
// candidates are checked. Two heights make a ladder, whose candidate (a master
// over every height, at the best source's address) ranks first; the three
// 1080p sources follow, so no 480p playlist is asked for although the reply
// lists those first.
TEST(TitlesProvider, ChecksTheBestFourOfAReply) {
  TitlesFixture t(0.5);
  auto sources = sources_at("low", 3, "480p");
  for (const auto& high : sources_at("high", 3, "1080p")) sources.push_back(high);
  t.titles.stream("", FakeTitles::stream_reply(sources));
  EXPECT_FALSE(t.resolve(movie()));
  EXPECT_EQ(cdn_paths(t.titles), (std::set<std::string>{"/high/0.m3u8", "/high/1.m3u8", "/high/2.m3u8"}));
}

// Playlists that never come: two checks run, the others wait for a slot.
TEST(TitlesProvider, ChecksTwoCandidatesAtOnce) {
  TitlesFixture t;
  t.titles.stream("", FakeTitles::stream_reply(sources_at("slow", 4, "720p")));
  for (int i = 0; i < 4; ++i) {
    t.titles.cdn().route("GET", "/slow/" + std::to_string(i) + ".m3u8").reply(200, "#EXTM3U\n").delay(20s);
  }
  const auto& routine = t.f.resolution->providers[velto::provider_index(StreamProvider::FramexTitle)];
  const StreamRequest request = movie();
  auto asked = [&] { return cdn_paths(t.titles).size(); };
  EXPECT_EQ(t.run(velto_test::started_at_once(routine(t.f.resolution->provider_context, request, StreamProvider::FramexTitle), asked, 2)),
            2u);
}

// The checks of one reply end 6 s after they start (3 s at half scale),
// whatever is still running: the two best candidates fail after 1.2 s, and
// of the two next ones, started then, the answer 1.8 s later comes too late
// while one 0.2 s later is taken.
TEST(TitlesProvider, TheChecksOfAReplyEndAtTheirDeadline) {
  for (const auto late : {1800ms, 200ms}) {
    TitlesFixture t(0.5);
    auto sources = sources_at("next", 2, "720p");
    for (const auto& best : sources_at("best", 2, "1080p")) sources.insert(sources.begin(), best);
    t.titles.stream("", FakeTitles::stream_reply(sources));
    const std::string media = "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:4.0,\nseg.ts\n#EXT-X-ENDLIST\n";
    for (int i = 0; i < 2; ++i) {
      t.titles.cdn().route("GET", "/best/" + std::to_string(i) + ".m3u8").reply(404).delay(1200ms);
      t.titles.cdn().route("GET", "/next/" + std::to_string(i) + ".m3u8").reply(200, media).delay(late);
    }
    t.titles.cdn().route("GET", "/next/seg.ts").reply(206, std::string(1024, 'x'));
    auto source = t.resolve(movie());
    if (late == 1800ms) {
      EXPECT_FALSE(source) << "an answer after the deadline is not taken";
    } else {
      ASSERT_TRUE(source) << velto::to_string(source.error());
      EXPECT_TRUE(source->url.starts_with("https://cdn.fake-titles.net/next/")) << source->url;
    }
  }
}

TEST(TitlesProvider, ALateListLeavesTheDefaultAndItsAlternates) {
  TitlesFixture t(0.1);  // the list is waited for 150 ms
  t.titles.api().route("GET", "/api/providers").reply(200, FakeTitles::providers_reply({"listed"}).dump()).delay(1500ms);
  t.titles.stream("", {{"success", false}, {"alternates", {"alt"}}});
  const std::string media = FakeTitles::media_playlist_of(t.titles.title_master("alt", {360}), 360);
  t.titles.stream("alt", FakeTitles::stream_reply({{media, "360p", "en"}}));
  auto source = t.resolve(movie());
  ASSERT_TRUE(source);
  EXPECT_EQ(source->url, media);
  EXPECT_EQ(asked_providers(t.titles), (std::vector<std::string>{"", "alt"}));
}

TEST(TitlesProvider, WhatNothingUsableReportsAs) {
  const struct {
    const char* what;
    int status;
    json reply;
    std::chrono::milliseconds delay;
    StreamErrorKind kind;
  } cases[] = {
      {"no sources", 200, {{"success", true}, {"sources", json::array()}}, 0ms, StreamErrorKind::NotFound},
      {"only mp4", 200, {{"success", true}, {"sources", {{{"url", "https://cdn.fake-titles.net/a.mp4"}, {"type", "mp4"}}}}},
       0ms, StreamErrorKind::NotFound},
      {"rate limited", 200, {{"success", false}, {"code", "rate_limited"}}, 0ms, StreamErrorKind::RateLimited},
      {"rate limit", 200, {{"success", false}, {"code", "rate_limit"}}, 0ms, StreamErrorKind::RateLimited},
      {"busy", 200, {{"success", false}, {"code", "busy"}}, 0ms, StreamErrorKind::Busy},
      {"shouted code", 200, {{"success", false}, {"code", "BUSY"}}, 0ms, StreamErrorKind::NotFound},
      {"missing", 404, json::object(), 0ms, StreamErrorKind::NotFound},
      {"broken", 500, json::object(), 0ms, StreamErrorKind::Upstream},
      {"stalled", 200, {{"success", true}}, 3000ms, StreamErrorKind::Upstream},
      // The CDN answered that the master is not there: unavailable.
      {"unplayable", 200,
       {{"success", true}, {"sources", {{{"url", "https://cdn.fake-titles.net/gone/master.m3u8"}, {"quality", "1080p"}}}}},
       0ms, StreamErrorKind::NotFound},
      {"unanswered", 200,
       {{"success", true}, {"sources", {{{"url", "https://cdn.fake-titles.net/down/master.m3u8"}, {"quality", "1080p"}}}}},
       0ms, StreamErrorKind::Upstream},
  };
  for (const auto& c : cases) {
    TitlesFixture t(0.1);
    t.titles.cdn().route("GET", "/gone/master.m3u8").reply(404);
    t.titles.cdn().route("GET", "/down/master.m3u8").reply(503);
    t.titles.stream("", c.status, c.reply.dump(), c.delay);
    auto outcome = t.resolve(movie());
    ASSERT_FALSE(outcome) << c.what;
    EXPECT_EQ(outcome.error(), c.kind) << c.what;
  }
}

TEST(TitlesCollector, KeepsTheBestAndTheGravestFailure) {
  OutcomeCollector rated("en");
  rated.take(std::unexpected(StreamErrorKind::RateLimited));
  rated.take(std::unexpected(StreamErrorKind::Upstream));
  rated.take(std::unexpected(StreamErrorKind::NotFound));
  EXPECT_EQ(std::move(rated).result(false).error(), StreamErrorKind::RateLimited);
  OutcomeCollector unavailable("en");
  unavailable.take(std::unexpected(StreamErrorKind::NotFound));
  EXPECT_EQ(std::move(unavailable).result(false).error(), StreamErrorKind::NotFound);
  EXPECT_EQ(OutcomeCollector("en").result(true).error(), StreamErrorKind::Upstream);

  auto uhd = [](std::string language) {
    velto::ResolvedSource s;
    s.language = std::move(language);
    s.master_text = std::make_shared<const std::string>(
        "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=16000000,RESOLUTION=3840x2160\nv.m3u8\n");
    return s;
  };
  OutcomeCollector collector("de");
  EXPECT_FALSE(collector.take(uhd("und")));  // undetermined while German is wanted: no hurry
  EXPECT_TRUE(collector.take(uhd("de")));
  EXPECT_EQ(std::move(collector).result(true)->language, "de");
}

TEST(TitlesCollector, SubtitlesJoinUpToEighty) {
  velto::ResolvedSource source;
  source.master_text = std::make_shared<const std::string>("#EXTM3U\n");
  for (int i = 0; i < 79; ++i) source.tracks.push_back({.src = "https://s/" + std::to_string(i)});
  const std::vector<velto::SubtitleTrack> extra = {
      {.src = "https://s/3"}, {.src = "https://s/new1"}, {.src = "https://s/new2"}};
  const auto merged = velto::titles::merge_titles_subtitles(source, extra);
  ASSERT_EQ(merged.tracks.size(), 80u);
  EXPECT_EQ(merged.tracks.back().src, "https://s/new1");
  EXPECT_EQ(merged.generation, velto::source_generation(merged, *merged.master_text));
}

// The whole request is dropped while provider asks and checks still run:
// the producer returns only once all of them have ended, and nothing it
// started reports anything afterwards.
TEST(TitlesProducer, ADroppedRequestLeavesNothingRunning) {
  TitlesFixture t;
  std::vector<std::string> listed = {"a", "b", "c", "d"};
  t.titles.api().route("GET", "/api/providers").reply(200, FakeTitles::providers_reply(listed).dump());
  const std::string slow = t.titles.title_master("slow", {1080});
  t.titles.cdn().route("GET", "/t/slow/master.m3u8").reply(200, "#EXTM3U\n").delay(5000ms);
  t.titles.stream("", FakeTitles::stream_reply({{slow, "1080p", "en"}}));
  for (const auto& id : listed) t.titles.stream(id, FakeTitles::stream_reply({}), 5000ms);

  const StreamRequest request = movie();
  const auto job = t.job(request);
  std::atomic<bool> returned{false};
  std::atomic<int> late{0};
  std::atomic<int> outcomes{0};
  velto::titles::OutcomeSink sink = [&](velto::Result<velto::ResolvedSource>) {
    ++outcomes;
    if (returned) ++late;
  };
  auto dropped = [&]() -> asio::awaitable<void> {
    co_await (velto::titles::resolve_titles_sources(job, velto::titles::fetch_titles_providers(t.resolution(), *t.service),
                                                    sink) ||
              platform::sync::sleep_for(600ms));
    returned = true;
    co_await platform::sync::sleep_for(300ms);
  };
  t.run(dropped());
  EXPECT_EQ(late, 0);
  EXPECT_EQ(outcomes, 0);
  // The asks run at once, so the order they reach the service in is the
  // machine's.
  auto asked = asked_providers(t.titles);
  std::ranges::sort(asked);
  EXPECT_EQ(asked, (std::vector<std::string>{"", "a", "b"}));
  EXPECT_EQ(t.titles.cdn().count("GET", "/t/slow/master.m3u8"), 1u);
}

TEST(TitlesProvider, ADroppedResolutionEndsBeforeItsDeadline) {
  TitlesFixture t;
  t.titles.stream("", FakeTitles::stream_reply({}), 5000ms);
  t.titles.api().route("GET", "/api/subtitles").reply(200, R"({"success": true})").delay(5000ms);
  const StreamRequest request = movie();
  auto dropped = [&]() -> asio::awaitable<bool> {
    const auto& routine = t.f.resolution->providers[velto::provider_index(StreamProvider::FramexTitle)];
    auto raced = co_await (routine(t.f.resolution->provider_context, request, StreamProvider::FramexTitle) || platform::sync::sleep_for(300ms));
    co_return raced.index() == 1;
  };
  EXPECT_TRUE(t.run(dropped()));
  EXPECT_EQ(asked_providers(t.titles), std::vector<std::string>{""});
}

}  // namespace
}  // namespace titles_test
