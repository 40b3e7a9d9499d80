/*
 * Checks the three lookups made against the titles service, for streams, the provider list and
 * subtitles, and above all what each one keeps. A test scripts the fake's replies, repeats a call
 * and then counts the requests that reached the fake: an unchanged count means the answer came
 * from the cache. Identical pointers prove the same for shared results. The lifetimes are tested
 * apart, on caches built with the engine's options and a clock moved by hand.
 */
#include "velto/src/providers/titles/titles_lookups.hpp"

#include "velto/src/state/caches.hpp"
#include "velto/tests/providers/titles/titles_fixture.hpp"

#include <gtest/gtest.h>

namespace titles_test {
namespace {

using namespace velto::titles;

const TitleKey kShow{TitleKind::Tv, 1399, 1};
const TitleKey kMovie{TitleKind::Movie, 550, 0};

// Each test gets a fresh engine, so its caches start empty and the request counts start at zero.
struct TitlesLookups : ::testing::Test {
  TitlesFixture t;
  nalvo::testing::FakeService& api() { return t.titles.api(); }

  std::expected<velto::SharedJson, StreamErrorKind> stream(const TitleKey& title, std::int32_t episode,
                                                          const std::string& provider) {
    return t.run(fetch_titles_stream(t.resolution(), *t.service, title, episode, provider));
  }
  velto::SharedProviderIds providers() { return t.run(fetch_titles_providers(t.resolution(), *t.service)); }
  // The limit bounds the wait for the reply. Five seconds is ample for the fake; the failure test
  // passes 300 ms to run into it.
  velto::SharedTracks subtitles(const TitleKey& title, std::int32_t episode, std::chrono::milliseconds limit = 5s) {
    return t.run(fetch_titles_subtitles(t.resolution(), *t.service, title, episode, limit));
  }
  // Targets come in the order they were asked, so one comparison checks the count, the order and
  // the query strings.
  std::vector<std::string> stream_targets() {
    std::vector<std::string> out;
    for (const auto& ask : t.titles.stream_asks()) out.push_back(ask.target);
    return out;
  }
};

TEST_F(TitlesLookups, AReplyWithSourcesIsKeptPerTitleEpisodeAndProvider) {
  // A boolean true and a non-empty source list make this reply worth keeping.
  const json good = {{"success", true}, {"sources", {{{"url", "https://cdn.fake-titles.net/a.m3u8"}}}}};
  t.titles.stream("", good);
  t.titles.stream("alpha", good);
  auto first = stream(kShow, 3, "");
  auto again = stream(kShow, 3, "");
  ASSERT_TRUE(first && again);
  EXPECT_EQ(first->get(), again->get());  // the very object kept
  EXPECT_EQ(**first, good);
  // With the two calls above, six calls make four requests: the repeat of the default and the
  // repeat of episode 4 with alpha are answered from the cache. The movie's target carries no
  // season or episode, although episode 3 was passed.
  ASSERT_TRUE(stream(kShow, 3, "alpha"));
  ASSERT_TRUE(stream(kShow, 4, "alpha"));
  ASSERT_TRUE(stream(kMovie, 3, ""));
  ASSERT_TRUE(stream(kShow, 4, "alpha"));
  EXPECT_EQ(stream_targets(), (std::vector<std::string>{
                                  "/api/stream?type=tv&id=1399&season=1&episode=3",
                                  "/api/stream?type=tv&id=1399&season=1&episode=3&provider=alpha",
                                  "/api/stream?type=tv&id=1399&season=1&episode=4&provider=alpha",
                                  "/api/stream?type=movie&id=550",
                              }));

  // A forced refresh of episode 3 forgets every provider's reply for it only.
  t.f.resolution->caches.titles.streams.invalidate_if(velto::titles_stream_entry_matches(kShow, 3));
  // Episode 3 is asked again, making five requests; episode 4 was not matched and still comes from
  // the cache.
  ASSERT_TRUE(stream(kShow, 3, "alpha"));
  ASSERT_TRUE(stream(kShow, 4, "alpha"));
  EXPECT_EQ(stream_targets().size(), 5u);
}

TEST_F(TitlesLookups, RepliesWithoutSourcesArePassedOnButNotKept) {
  // Each reply misses one condition for being kept: sources that are empty or absent, a success
  // that is false or the string "true", or a body that is no object. The caller still receives it
  // unchanged.
  const json cases[] = {
      {{"success", true}, {"sources", json::array()}},
      {{"success", true}},
      {{"success", false}, {"code", "busy"}},
      {{"success", "true"}, {"sources", {1}}},
      json::array({1, 2}),
      json("ok"),
  };
  // A new episode for each case gives it its own cache key, so no case can be answered by
  // another's entry.
  std::int32_t episode = 1;
  for (const json& reply : cases) {
    t.titles.stream("", reply);
    auto first = stream(kShow, episode, "");
    ASSERT_TRUE(first) << reply.dump();
    EXPECT_EQ(**first, reply);
    ASSERT_TRUE(stream(kShow, episode, ""));
    ++episode;
  }
  // Two calls for each of six cases must give twelve requests.
  EXPECT_EQ(t.titles.stream_asks().size(), 2 * std::size(cases));
}

TEST_F(TitlesLookups, ADetailReplyIsUnwrappedAndKeptWhenItOffersSources) {
  const json inner = {{"success", true}, {"sources", {1}}};
  // The outer success is false, yet the inner object is what gets judged, returned and kept, so
  // the second call makes no request.
  t.titles.stream("", {{"success", false}, {"detail", inner}});
  auto reply = stream(kMovie, 1, "");
  ASSERT_TRUE(reply);
  EXPECT_EQ(**reply, inner);
  ASSERT_TRUE(stream(kMovie, 1, ""));
  EXPECT_EQ(t.titles.stream_asks().size(), 1u);
}

TEST_F(TitlesLookups, AFailedAskIsItsKindAndAsksAgainNextTime) {
  // The status becomes the error kind, and an error is not stored: two calls, two requests.
  t.titles.stream("", 404, "{}");
  for (int i = 0; i < 2; ++i) {
    auto reply = stream(kMovie, 1, "");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), StreamErrorKind::NotFound);
  }
  EXPECT_EQ(t.titles.stream_asks().size(), 2u);
}

TEST_F(TitlesLookups, TheProviderListIsKeptOnlyWhenItNamesSomeone) {
  // Three replies in turn: a failure, a list from which no id is accepted, and a usable list. The
  // first two give an empty result that is not kept, so the next call asks again.
  api().route("GET", "/api/providers").reply(404, "{}").then().reply(200, R"({"providers": [{"id": "Bad"}]})")
      .then().reply(200, FakeTitles::providers_reply({"alpha", "beta"}).dump());
  EXPECT_TRUE(providers()->empty());
  EXPECT_TRUE(providers()->empty());
  const auto listed = providers();
  EXPECT_EQ(*listed, (std::vector<std::string>{"alpha", "beta"}));
  // The fourth call returns the kept object, which is why the count below stays at three.
  EXPECT_EQ(providers().get(), listed.get());
  EXPECT_EQ(api().count("GET", "/api/providers"), 3u);
  EXPECT_EQ(api().journal().back().target, "/api/providers");

  // Dropping the entry costs one new request and nothing else; the last scripted reply is served
  // again.
  t.f.resolution->caches.titles.providers.invalidate_all();  // memory pressure
  providers();
  EXPECT_EQ(api().count("GET", "/api/providers"), 4u);
}

TEST_F(TitlesLookups, SubtitleListsAreKeptWhenAcceptedEvenEmpty) {
  // The third entry is dropped for its plain http address, leaving two tracks. The language name
  // "English" becomes the code "en".
  api().route("GET", "/api/subtitles").reply(200, R"({"success": true, "subtitles": [
      {"url": "https://subs.fake-titles.net/en.vtt", "lang": "English"},
      {"url": "https://subs.fake-titles.net/tlh.vtt", "lang": "Klingon", "label": "tlhIngan Hol"},
      {"url": "http://subs.fake-titles.net/plain.vtt", "lang": "French"}]})");
  const auto tracks = subtitles(kShow, 2);
  ASSERT_EQ(tracks->size(), 2u);
  EXPECT_EQ((*tracks)[0].src, "https://subs.fake-titles.net/en.vtt");
  EXPECT_EQ((*tracks)[0].language, "en");
  EXPECT_EQ((*tracks)[1].src, "https://subs.fake-titles.net/tlh.vtt");
  EXPECT_EQ(subtitles(kShow, 2).get(), tracks.get());
  EXPECT_EQ(api().journal().back().target, "/api/subtitles?type=tv&id=1399&season=1&episode=2");

  // Success without a subtitles field is an accepted answer meaning there are none, and it is kept
  // as such: two calls add one request to the one made for the show.
  api().route("GET", "/api/subtitles").reply(200, R"({"success": true})");
  EXPECT_TRUE(subtitles(kMovie, 1)->empty());
  EXPECT_TRUE(subtitles(kMovie, 1)->empty());
  EXPECT_EQ(api().count("GET", "/api/subtitles"), 2u);
  EXPECT_EQ(api().journal().back().target, "/api/subtitles?type=movie&id=550");
}

// Each kept reply lives from its storing, however often it is read: the
// provider list 600 s, a stream reply 120 s, a subtitle list 1800 s. The same
// caches as the engine's, on a clock the test moves.
template <typename Cache, typename Key, typename Value>
void expect_lifetime(typename Cache::Options options, const Key& key, const Value& value,
                     std::chrono::seconds life, const char* what) {
  // The options are a copy, so swapping in this clock leaves the engine's own settings alone.
  auto clock = std::make_shared<platform::cache::ManualClock>();
  options.clock = clock;
  Cache cache(options);
  cache.insert(key, value);
  // For 600 s the reads fall at 300, 599 and 600 s. If a read renewed the life, the entry would
  // still be there at 600 s and the last check would fail.
  clock->advance(life / 2);
  EXPECT_TRUE(cache.get(key)) << what;
  clock->advance(life / 2 - 1s);
  EXPECT_TRUE(cache.get(key)) << what << ": kept until its life ends";
  clock->advance(1s);
  EXPECT_FALSE(cache.get(key)) << what << ": gone once its life is over";
}

TEST(TitlesLookupLifetimes, EachKeptReplyLivesItsOwnTime) {
  // There is a single provider list, so its key is a type with just one value.
  expect_lifetime<velto::TitlesProvidersCache>(velto::titles_providers_cache_options(), std::monostate{},
                                               std::make_shared<const std::vector<std::string>>(1, "alpha"), 600s,
                                               "the provider list");
  expect_lifetime<velto::TitlesStreamCache>(velto::titles_stream_cache_options(),
                                            velto::TitlesStreamKey{kShow, 3, ""},
                                            std::make_shared<const json>(json::object()), 120s, "a stream reply");
  expect_lifetime<velto::TitlesSubtitlesCache>(velto::titles_subtitles_cache_options(),
                                               velto::TitlesSubtitlesKey{kShow, 3},
                                               std::make_shared<const std::vector<velto::SubtitleTrack>>(), 1800s,
                                               "a subtitle list");
}

TEST_F(TitlesLookups, SubtitleFailuresAreEmptyAndNotKept) {
  // Subtitles are read more strictly than streams: a reply wrapped in "detail" is not unwrapped
  // and counts as a failure. The last case is a good list that arrives after 2000 ms, far beyond
  // the 300 ms limit.
  const struct {
    int status;
    const char* body;
    std::chrono::milliseconds delay;
  } cases[] = {
      {200, R"({"success": "true", "subtitles": [{"url": "https://subs.fake-titles.net/a.vtt"}]})", 0ms},
      {200, R"({"success": false})", 0ms},
      {200, R"([{"url": "https://subs.fake-titles.net/a.vtt"}])", 0ms},
      {200, R"({"detail": {"success": true, "subtitles": [{"url": "https://subs.fake-titles.net/a.vtt"}]}})", 0ms},
      {500, "{}", 0ms},
      {200, "not json", 0ms},
      {200, R"({"success": true, "subtitles": [{"url": "https://subs.fake-titles.net/a.vtt"}]})", 2000ms},
  };
  std::int32_t episode = 1;
  for (const auto& c : cases) {
    api().route("GET", "/api/subtitles").reply(c.status, c.body).delay(c.delay);
    // The count runs on across cases, so each one is measured from its own start.
    const auto before = api().count("GET", "/api/subtitles");
    EXPECT_TRUE(subtitles(kShow, episode, 300ms)->empty()) << c.body;
    EXPECT_TRUE(subtitles(kShow, episode, 300ms)->empty()) << c.body;
    // At least two rather than exactly two: what matters is that the second call reached the
    // service again, not how many requests a single call makes.
    EXPECT_GE(api().count("GET", "/api/subtitles") - before, 2u) << c.body;
    ++episode;
  }
}

}  // namespace
}  // namespace titles_test
