// The relations and alternative-titles lookups against fake Jikan and
// AniList services: which source answers, what is cached and for how long,
// what a failure leaves behind, and one load per id however many ask.
#include "portun/src/orvo/anime/relation_lookup.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include "portun/tests/orvo/support/orvo_fixture.hpp"

namespace orvo {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using nalvo::testing::graphql_data;
using nalvo::testing::html_reply;
using nalvo::testing::json_reply;

// These fragments pick out one AniList query each: a reply is registered under a fragment and
// calls are counted by it. Rewording a query so that its fragment disappears would break the stubs
// and the counts together.
constexpr const char* kRelationsNeedle = "relations { edges";
constexpr const char* kTitlesNeedle = "synonyms";

// Two list entries come out of this record: Self, built from the record's own fields, and the
// anime sequel 459. The manga entry 13 is dropped, and with no prequel to sort ahead of it Self
// stands at the front.
const json kJikanRecord = {
    {"mal_id", 21},
    {"title", "One Piece"},
    {"type", "TV"},
    {"episodes", nullptr},
    {"aired", {{"prop", {{"from", {{"year", 1999}}}}}}},
    {"relations",
     json::array({{{"relation", "Adaptation"}, {"entry", json::array({{{"mal_id", 13}, {"type", "manga"}, {"name", "One Piece"}}})}},
                  {{"relation", "Sequel"}, {"entry", json::array({{{"mal_id", 459}, {"type", "anime"}, {"name", "One Piece Movie 1"}}})}}})}};

// The romaji title is in capitals, unlike Jikan's "One Piece", so a name in the result shows which
// source supplied it. The single SEQUEL edge gives a list of two, Self first.
const json kAnilistMedia = {
    {"idMal", 21},
    {"type", "ANIME"},
    {"title", {{"romaji", "ONE PIECE"}, {"english", "One Piece"}, {"native", "ワンピース"}}},
    {"format", "TV"},
    {"episodes", nullptr},
    {"startDate", {{"year", 1999}}},
    {"relations",
     {{"edges", json::array({{{"relationType", "SEQUEL"},
                               {"node", {{"idMal", 459}, {"type", "ANIME"}, {"title", {{"romaji", "ONE PIECE: Taose!"}}},
                                         {"format", "MOVIE"}, {"episodes", 1}, {"startDate", {{"year", 2000}}}}}}})}}}};

AnimeTimings quick() {
  AnimeTimings t;
  // Long enough for a first TLS handshake under a sanitizer, short enough
  // that a reply held back for three seconds is cut off.
  t.relations_jikan_stage = 1'000ms;
  t.relations_anilist_stage = 1'000ms;
  t.titles_anilist_stage = 1'000ms;
  return t;
}

// Members are initialised in declaration order, so services must stay above state, which is built
// from it. Each test gets its own fixture and therefore starts with empty stores and journals.
struct RelationLookupTest : ::testing::Test {
  orvo_test::Services services;
  std::shared_ptr<MetadataState> state = services.state(8, orvo_test::Services::fast_timings(), quick());

  std::optional<RelationList> relations(std::uint64_t id) { return services.run(lookup_anime_relations(*state, id)); }
  std::optional<TitleList> titles(std::uint64_t id) { return services.run(lookup_anime_alt_titles(*state, id)); }
  // An unchanged sum across both fakes shows that a lookup was answered from memory, whichever
  // source might otherwise have been asked.
  std::size_t outside_requests() {
    return services.jikan.service().journal().size() + services.anilist.service().journal().size();
  }
};

TEST_F(RelationLookupTest, JikansListIsTheAnswerAndIsKept) {
  services.jikan.anime(21, kJikanRecord);
  const auto list = relations(21);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ(list->front().source, "jikan");
  EXPECT_EQ((*list)[1].relation, "Sequel");
  EXPECT_EQ(services.anilist.calls(kRelationsNeedle), 0u);
  const auto requests = outside_requests();
  // The clock is moved by hand, so expiry is tested without waiting: at 1,799 s the stored list
  // still answers, and one more second makes 1,800 s, when it has expired.
  services.clock->advance(1'799s);
  EXPECT_EQ(relations(21), list);
  EXPECT_EQ(outside_requests(), requests);
  services.clock->advance(1s);  // half an hour after it was stored
  // With the first load wiped from the journal, the count of 1 below can only be the reload after
  // expiry.
  services.jikan.service().clear_journal();
  EXPECT_EQ(relations(21), list);
  EXPECT_EQ(services.jikan.count("/anime/21/full"), 1u);
}

TEST_F(RelationLookupTest, AniListAnswersWhenJikanCannot) {
  struct Case {
    const char* what;
    std::uint64_t id;
    std::function<void(orvo_test::Services&, std::uint64_t)> jikan;
  };
  const Case cases[] = {
      {"another anime's record", 21, [](auto& s, auto id) { s.jikan.anime(id, {{"mal_id", 22}, {"title", "X"}}); }},
      {"no relations array", 21, [](auto& s, auto id) { s.jikan.anime(id, {{"mal_id", id}, {"title", "X"}}); }},
      {"a server error", 21, [](auto& s, auto id) { s.jikan.route(fmt::format("/anime/{}/full", id)).reply(503); }},
      {"too slow", 21,
       [](auto& s, auto id) {
         s.jikan.route(fmt::format("/anime/{}/full", id)).reply(200, R"({"data":{}})").delay(3000ms);
       }},
  };
  // One registered reply serves all four cases, so the call count at the end equals the number of
  // cases: one AniList request for each Jikan failure.
  services.anilist.on_query(kRelationsNeedle, {graphql_data({{"Media", kAnilistMedia}})});
  for (const auto& c : cases) {
    // The cases share id 21, so each needs a state of its own; with a shared one the list stored
    // by the first case would answer the rest and their Jikan stubs would go untested.
    auto fresh = services.state(8, orvo_test::Services::fast_timings(), quick());
    c.jikan(services, c.id);
    const auto list = services.run(lookup_anime_relations(*fresh, c.id));
    ASSERT_TRUE(list) << c.what;
    EXPECT_EQ(list->front().source, "anilist") << c.what;
    EXPECT_EQ(list->front().name, "ONE PIECE") << c.what;
    EXPECT_EQ((*list)[1].relation, "SEQUEL") << c.what;
    EXPECT_EQ(fresh->relations.entry_count(), 1u) << c.what;
  }
  EXPECT_EQ(services.anilist.calls(kRelationsNeedle), std::size(cases));
}

TEST_F(RelationLookupTest, TheAniListRequestIsTheRelationsQueryForTheId) {
  // A 404 from Jikan sends the lookup on to AniList, whose journal then holds exactly one request
  // to inspect.
  services.jikan.route("/anime/21/full").reply(404);
  services.anilist.on_query(kRelationsNeedle, {graphql_data({{"Media", kAnilistMedia}})});
  ASSERT_TRUE(relations(21));
  const auto journal = services.anilist.service().journal();
  ASSERT_EQ(journal.size(), 1u);
  const auto body = json::parse(journal[0].body);
  EXPECT_EQ(body["query"], kAnilistRelationsQuery);
  EXPECT_EQ(body["variables"], json({{"id", 21}}));
  // The comparison of the query above uses the same constant on both sides of the wire, so it
  // cannot notice an edit to the constant itself. The pinned length does, and must be updated with
  // any deliberate change to the query.
  EXPECT_EQ(kAnilistRelationsQuery.size(), 412u);
}

TEST_F(RelationLookupTest, AFailureIsRemembered15SecondsAndNeverCached) {
  // The three replies are used up in order, one per lookup that really goes out: 503 at 0 s, 503
  // at 15 s and the record at 30 s. A retry inside a lookup would shift them and break the later
  // expectations.
  services.jikan.route("/anime/21/full").reply(503).then().reply(503).then().reply(200, json{{"data", kJikanRecord}}.dump());
  services.anilist.on_query(kRelationsNeedle, {graphql_data({{"Media", nullptr}})});
  EXPECT_EQ(relations(21), std::nullopt);
  // A failure lives in its own store under its own key, while the relations store stays empty, so
  // it cannot be mistaken for a list without entries.
  EXPECT_TRUE(state->failures.contains(relations_failure_key(21)));
  EXPECT_EQ(state->relations.entry_count(), 0u);
  const auto requests = outside_requests();
  services.clock->advance(14s);
  EXPECT_EQ(relations(21), std::nullopt);
  EXPECT_EQ(outside_requests(), requests);
  services.clock->advance(1s);
  EXPECT_EQ(relations(21), std::nullopt);  // tried again, failed again
  EXPECT_GT(outside_requests(), requests);
  // The second failure set a new marker at 15 s, so the wait starts over from there. The lookup at
  // 30 s succeeds and removes the marker.
  services.clock->advance(15s);
  EXPECT_TRUE(relations(21));
  EXPECT_FALSE(state->failures.contains(relations_failure_key(21)));
}

TEST_F(RelationLookupTest, AStoredListClearsAMarkerSetMeanwhile) {
  // The delay holds the load open long enough for the marker to be inserted while the reply is
  // still on its way.
  services.jikan.route("/anime/21/full").reply(200, json{{"data", kJikanRecord}}.dump()).delay(150ms);
  auto pending = boost::asio::co_spawn(services.runtime.executor(), lookup_anime_relations(*state, 21),
                                       boost::asio::use_future);
  // Once Jikan holds the request the load is under way: another request's failure lands now.
  while (services.jikan.count("/anime/21/full") == 0) std::this_thread::sleep_for(5ms);
  // This must come after the request has reached Jikan. A marker present when the lookup starts
  // would make it return nothing without asking anyone, and the race would not be exercised.
  state->failures.insert(relations_failure_key(21), FailureMark{});
  EXPECT_TRUE(pending.get());
  EXPECT_FALSE(state->failures.contains(relations_failure_key(21)));
  EXPECT_TRUE(relations(21));
}

TEST_F(RelationLookupTest, ConcurrentRequestsMakeOneLoad) {
  services.jikan.route("/anime/21/full").reply(200, json{{"data", kJikanRecord}}.dump()).delay(100ms);
  std::vector<std::future<std::optional<RelationList>>> lookups;
  // All four lookups are started before any result is awaited. Waiting on each in turn would let
  // the later ones read the stored list, and the single request would then prove caching rather
  // than a shared load.
  for (int i = 0; i < 4; ++i) {
    lookups.push_back(boost::asio::co_spawn(services.runtime.executor(), lookup_anime_relations(*state, 21),
                                            boost::asio::use_future));
  }
  for (auto& f : lookups) EXPECT_TRUE(f.get());
  EXPECT_EQ(services.jikan.count("/anime/21/full"), 1u);
  EXPECT_EQ(state->relations.inflight_keys(), 0u);
}

TEST_F(RelationLookupTest, ALimiterThatStaysFullAsksNobodyAndLeavesAMarker) {
  AnimeTimings t = quick();
  // With no time allowed for admission, a lookup gives up at once when the limiter has no free
  // place.
  t.relations_admission = 0ms;
  t.titles_admission = 0ms;
  auto full = services.state(0, orvo_test::Services::fast_timings(), t);
  std::vector<UpstreamPermit> held;
  // Takes every place the limiter has. The vector keeps the permits until the test ends, so both
  // lookups below find it full.
  for (std::uint64_t i = 0; i < full->limiter->limit(); ++i) held.push_back(*services.run(admit_upstream(*full->limiter, 1s)));
  EXPECT_EQ(services.run(lookup_anime_relations(*full, 21)), std::nullopt);
  EXPECT_EQ(services.run(lookup_anime_alt_titles(*full, 21)), std::nullopt);
  EXPECT_TRUE(full->failures.contains(relations_failure_key(21)));
  EXPECT_TRUE(full->failures.contains(titles_failure_key(21)));
  EXPECT_EQ(outside_requests(), 0u);
}

TEST_F(RelationLookupTest, AnAbandonedLoadLeavesNoMarkerAndNoLock) {
  using namespace boost::asio::experimental::awaitable_operators;
  services.jikan.route("/anime/21/full").reply(200, json{{"data", kJikanRecord}}.dump()).delay(1000ms);
  // The coroutine reaches state through the closure's captures, so the closure is a named local
  // that outlives the run; captures of a temporary could be gone when the coroutine resumes.
  auto abandoned = [&]() -> boost::asio::awaitable<void> {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 50ms);
    // The timer ends after 50 ms, long before the reply held for 1,000 ms, and the || operator
    // then cancels the lookup and waits for it to unwind. The checks below therefore see its final
    // state.
    co_await (lookup_anime_relations(*state, 21) || timer.async_wait(boost::asio::use_awaitable));
  };
  services.run(abandoned());
  // Being cancelled is not a failure of the source, so no marker may be left to turn away the next
  // caller; the in-flight entry and the limiter's place must be given back as well.
  EXPECT_EQ(state->failures.entry_count(), 0u);
  EXPECT_EQ(state->relations.inflight_keys(), 0u);
  EXPECT_EQ(state->limiter->active(), 0u);
}

TEST_F(RelationLookupTest, TitlesAreReadOnceAndKeptADay) {
  services.anilist.on_query(kTitlesNeedle,
                            {graphql_data({{"Media", {{"title", {{"romaji", "Shingeki no Kyojin"}, {"english", "Attack on Titan"},
                                                                 {"native", "進撃の巨人"}}},
                                                      {"synonyms", json::array({"AoT", "Attack on Titan", "SnK"})}}}})});
  const auto list = titles(16498);
  ASSERT_TRUE(list);
  // Romaji, English and native come first, then the synonyms. "Attack on Titan" appears in both
  // groups and is kept at its first position, so six texts give five titles.
  EXPECT_EQ(*list, (TitleList{"Shingeki no Kyojin", "Attack on Titan", "進撃の巨人", "AoT", "SnK"}));
  const auto body = json::parse(services.anilist.service().journal().at(0).body);
  EXPECT_EQ(body, json({{"query", kAnilistTitlesQuery}, {"variables", {{"id", 16498}}}}));
  EXPECT_EQ(kAnilistTitlesQuery.size(), 77u);
  // One second short of a day, 86,400 s, the list is still served without a second request.
  services.clock->advance(86'399s);
  EXPECT_EQ(titles(16498), list);
  EXPECT_EQ(services.anilist.calls(kTitlesNeedle), 1u);
}

TEST_F(RelationLookupTest, TitleFailuresEndInAMarker) {
  struct Case {
    const char* what;
    nalvo::testing::Reply reply;
  };
  // This reply carries a usable title, so the delay alone makes the case fail.
  auto slow = graphql_data({{"Media", {{"title", {{"romaji", "Late"}}}}}});
  slow.delay = 3000ms;  // past the call's own bound, pacing included
  const Case cases[] = {
      {"no title at all", graphql_data({{"Media", {{"title", nullptr}, {"synonyms", json::array()}}}})},
      {"Media not an object", graphql_data({{"Media", json::array({"A"})}})},
      {"GraphQL errors", nalvo::testing::graphql_errors({"Not Found."})},
      {"a proxy's error page", html_reply(502)},
      {"too slow", slow},
  };
  // One title query per case, answered in order.
  std::vector<nalvo::testing::Reply> replies;
  for (const auto& c : cases) replies.push_back(c.reply);
  services.anilist.on_query(kTitlesNeedle, replies);
  std::uint64_t id = 100;
  for (const auto& c : cases) {
    // A new id for each case, 101 to 105, keeps the marker left by one case from answering the
    // next. The replies are consumed in the same order, so a lookup must make exactly one call,
    // which the total at the end confirms.
    ++id;
    EXPECT_EQ(titles(id), std::nullopt) << c.what;
    EXPECT_TRUE(state->failures.contains(titles_failure_key(id))) << c.what;
    EXPECT_EQ(state->titles.entry_count(), 0u) << c.what;
  }
  EXPECT_EQ(services.anilist.calls(kTitlesNeedle), std::size(cases));
}

}  // namespace
}  // namespace orvo
