// The episode lookup against fake Jikan and AniList services: the count
// path's caches, race and last resort; the list path's pages, its count and
// what it keeps; and listings that misbehave. The race's windows are real
// time, scaled down.
#include "portun/src/orvo/anime/episode_lookup.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "portun/tests/orvo/support/orvo_fixture.hpp"

namespace orvo {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using nalvo::testing::graphql_data;
using nalvo::testing::jikan_episode_items;

// Text by which the fake AniList recognises the count query, both when a reply is scripted and
// when calls are counted.
constexpr const char* kAiredNeedle = "nextAiringEpisode";

// The race cases below are built around these values. A Jikan reply delayed 600 or 900 ms misses
// the 300 ms head start, so AniList is asked too, yet it still falls inside the 1,200 ms bound.
// Changing a value here can change which side wins.
AnimeTimings quick() {
  AnimeTimings t;
  t.count_jikan_head_start = 300ms;
  t.count_jikan_bound = 1'200ms;
  t.count_anilist_bound = 1'200ms;
  t.count_list_bound = 1'200ms;
  return t;
}

// Builds the data of an AniList reply. A null `episodes` means no total is known, and the default
// null `next` means no further episode is announced.
json aired(std::int64_t mal, json episodes, json next = nullptr) {
  return {{"Media", {{"idMal", mal}, {"episodes", std::move(episodes)}, {"nextAiringEpisode", std::move(next)}}}};
}

using Listed = std::optional<EpisodeList>;

// The episodes of a page as the list path keeps them.
std::vector<EpisodeRecord> written(std::int64_t first, std::size_t count) {
  // Takes ids and titles from the same generator that feeds the fake Jikan, so the two cannot
  // drift apart. The number of a record equals its id: `written(1, 3)` gives episodes 1, 2 and 3.
  std::vector<EpisodeRecord> out;
  for (const auto& item : jikan_episode_items(first, count)) {
    const auto id = item["mal_id"].get<std::int64_t>();
    out.push_back({id, id, item["title"].get<std::string>()});
  }
  return out;
}

// With no episodes given, this is the answer that states a count alone, which differs from
// `nullopt`, a failed lookup.
Listed listed(std::int64_t count, std::vector<EpisodeRecord> episodes = {}) {
  return EpisodeList{count, std::move(episodes)};
}

// Runs both lookups against fake services. `services` must stay declared before `state`, which is
// built from it and, as the later member, destroyed first. The helpers use this shared state
// unless a test passes its own.
struct EpisodeLookupTest : ::testing::Test {
  orvo_test::Services services;
  std::shared_ptr<MetadataState> state = services.state(8, orvo_test::Services::fast_timings(), quick());

  std::int64_t count(std::uint64_t id, MetadataState* on = nullptr) {
    return services.run(lookup_episode_count(on ? *on : *state, id));
  }
  Listed list(std::uint64_t id, MetadataState* on = nullptr) {
    return services.run(lookup_episode_list(on ? *on : *state, id));
  }
  // Requests received by both fakes so far. An unchanged total shows that an answer came from a
  // cache or a failure marker.
  std::size_t outside_requests() {
    return services.jikan.service().journal().size() + services.anilist.service().journal().size();
  }
  // Scripts the anime's full record at Jikan. `episodes` may be null or 0, for an anime whose
  // count Jikan does not know; `delay` is real time, not the test clock.
  void record(std::uint64_t id, json episodes, std::chrono::milliseconds delay = 0ms) {
    services.jikan.route(fmt::format("/anime/{}/full", id))
        .reply(200, json{{"data", {{"mal_id", id}, {"title", "T"}, {"episodes", std::move(episodes)}}}}.dump())
        .header("Content-Type", "application/json")
        .delay(delay);
  }
};

TEST_F(EpisodeLookupTest, TheCountPathAnswersFromWhatIsKnownFirst) {
  // Each id is known from a different place. The kept list states 12 while holding three episodes,
  // and the stated count is the answer.
  state->episodes.insert(1, EpisodeList{12, {{1, 1, "a"}, {2, 2, "b"}, {3, 3, std::nullopt}}});
  // A kept list with a count of 0 is an answer as well and sends nothing outside.
  state->episodes.insert(2, EpisodeList{0, {}});
  state->episode_counts.insert(3, 7);
  // Only the entry with the anime's own id counts: 24, not the prequel's 5. The count found this
  // way is also stored in `episode_counts`.
  state->relations.insert(4, {{.mal_id = 9, .name = "Prequel", .relation = "Prequel", .episode_count = 5},
                              {.mal_id = 4, .name = "Self", .relation = "Self", .episode_count = 24}});
  EXPECT_EQ(count(1), 12);
  EXPECT_EQ(count(2), 0);
  EXPECT_EQ(count(3), 7);
  EXPECT_EQ(count(4), 24);
  EXPECT_EQ(state->episode_counts.get(4), 24);
  EXPECT_EQ(outside_requests(), 0u);
}

TEST_F(EpisodeLookupTest, ASelfRecordWithoutACountSendsTheLookupOutside) {
  state->relations.insert(4, {{.mal_id = 4, .name = "Self", .relation = "Self"}});
  record(4, 13);
  EXPECT_EQ(count(4), 13);
  EXPECT_EQ(services.jikan.count("/anime/4/full"), 1u);
}

TEST_F(EpisodeLookupTest, TheCountRace) {
  struct Case {
    const char* what;
    json jikan;
    std::chrono::milliseconds jikan_delay;
    json anilist;
    std::chrono::milliseconds anilist_delay;
    std::int64_t count;
    std::size_t anilist_calls;
  };
  // Delays are measured against the 300 ms head start. In the third case AniList is asked at about
  // 300 ms and answers near 400, before Jikan's 900. In the fourth its empty answer does not end
  // the race, and Jikan's 7 arrives at 600. A next episode of 13 means 12 have aired.
  const Case cases[] = {
      {"Jikan has it at once: AniList is never asked", 24, 0ms, aired(0, 99), 0ms, 24, 0},
      {"Jikan says 0 at once: AniList alone decides", 0, 0ms, aired(0, 13), 0ms, 13, 1},
      {"Jikan slow: AniList's count wins", 12, 900ms, aired(0, 26), 100ms, 26, 1},
      {"Jikan slow, AniList 0 first: Jikan's later answer", 7, 600ms, aired(0, nullptr), 0ms, 7, 1},
      {"AniList for another anime counts 0", 0, 0ms, aired(-1, 50), 0ms, 0, 1},
      {"AniList between seasons", 0, 0ms, aired(0, nullptr, {{"episode", 13}}), 0ms, 12, 1},
  };
  std::uint64_t id = 100;
  for (const auto& c : cases) {
    ++id;
    record(id, c.jikan, c.jikan_delay);
    json data = c.anilist;
    // An `idMal` of 0 in a case means this round's id, which is not known when the table is
    // written. The -1 stays, so that the reply names another anime and its 50 must be ignored.
    if (data["Media"]["idMal"] == 0) data["Media"]["idMal"] = id;
    auto reply = graphql_data(data);
    reply.delay = c.anilist_delay;
    // A new AniList fake and a new state for each case, so calls count from zero and no cached
    // answer carries over. Jikan is shared, which is why each case has its own id.
    nalvo::testing::FakeAniList anilist(services.network, fmt::format("g{}.fake-anilist.net", id));
    anilist.on_query(kAiredNeedle, {reply});
    auto endpoints = *Endpoints::with({{Endpoint::AnilistGraphql, anilist.endpoint()},
                                       {Endpoint::JikanApi, services.jikan.base()}});
    MetadataState fresh(MetadataConfig{.endpoints = endpoints, .processors = 8,
                                       .timings = orvo_test::Services::fast_timings(), .anime_timings = quick()},
                        services.client(), services.clock);
    // With neither service giving a count the lookup falls back to the episode list, so that must
    // fail too for the answer to be 0.
    if (c.count < 1) services.jikan.route(fmt::format("/anime/{}/episodes?page=1", id)).reply(404);
    EXPECT_EQ(count(id, &fresh), c.count) << c.what;
    EXPECT_EQ(anilist.calls(kAiredNeedle), c.anilist_calls) << c.what;
    // Whoever wins, the key must not stay marked as in flight once the answer is out.
    EXPECT_EQ(fresh.episode_counts.inflight_keys(), 0u) << c.what;
  }
}

TEST_F(EpisodeLookupTest, TheListIsTheLastResortOfTheCountAndIsNotKept) {
  record(30, 0);
  services.anilist.on_query(kAiredNeedle, {graphql_data(aired(30, 0))});
  services.jikan.episodes(30, {jikan_episode_items(1, 10)});
  // Both services say 0, so the ten listed episodes give the count. Only that number is stored;
  // the list itself is not.
  EXPECT_EQ(count(30), 10);
  EXPECT_EQ(state->episodes.entry_count(), 0u);
  EXPECT_EQ(state->episode_counts.get(30), 10);
}

TEST_F(EpisodeLookupTest, ACountNobodyHasIsRemembered15Seconds) {
  record(31, nullptr);
  services.anilist.on_query(kAiredNeedle, {graphql_data(aired(31, nullptr))});
  services.jikan.route("/anime/31/episodes?page=1").reply(503);
  EXPECT_EQ(count(31), 0);
  // The caller sees a plain 0, and the marker is what tells this failure from a real count of
  // none.
  EXPECT_TRUE(state->failures.contains(episode_count_failure_key(31)));
  const auto requests = outside_requests();
  // The test clock moves without waiting. At 14 s the marker still answers and no request goes
  // out.
  services.clock->advance(14s);
  EXPECT_EQ(count(31), 0);
  EXPECT_EQ(outside_requests(), requests);
  // The other path has its own marker.
  EXPECT_FALSE(state->failures.contains(episode_list_failure_key(31)));
  // Reaches 15 s, when the marker no longer holds. The listing now works, so the retry finds 4 and
  // leaves no marker behind.
  services.clock->advance(1s);
  services.jikan.episodes(31, {jikan_episode_items(1, 4)});
  EXPECT_EQ(count(31), 4);
  EXPECT_FALSE(state->failures.contains(episode_count_failure_key(31)));
}

TEST_F(EpisodeLookupTest, AFullLimiterIsAFailureOfBothPaths) {
  AnimeTimings t = quick();
  // No waiting for a free slot, so a full limiter fails the lookup at once.
  t.count_admission = 0ms;
  t.list_admission = 0ms;
  auto full = services.state(0, orvo_test::Services::fast_timings(), t);
  // The permits must stay alive in this vector until the checks are done, as they are what keeps
  // the limiter full.
  std::vector<UpstreamPermit> held;
  for (std::uint64_t i = 0; i < full->limiter->limit(); ++i) held.push_back(*services.run(admit_upstream(*full->limiter, 1s)));
  // The same failure reads differently on the two paths: a count of 0 here, no value from the
  // list.
  EXPECT_EQ(count(21, full.get()), 0);
  EXPECT_EQ(list(21, full.get()), std::nullopt);
  EXPECT_TRUE(full->failures.contains(episode_count_failure_key(21)));
  EXPECT_TRUE(full->failures.contains(episode_list_failure_key(21)));
  EXPECT_EQ(outside_requests(), 0u);
}

TEST_F(EpisodeLookupTest, TheListPathKeepsTheWholeList) {
  // Jikan states no count, so the list's own three episodes give it.
  record(40, 0);
  services.jikan.episodes(40, {jikan_episode_items(1, 3)});
  EXPECT_EQ(list(40), listed(3, written(1, 3)));
  EXPECT_EQ(list(40), listed(3, written(1, 3)));
  EXPECT_EQ(services.jikan.episode_requests(40), 1u);
  // The whole list is kept for 600 s, so exactly then it is read again and the request count goes
  // from 1 to 2.
  services.clock->advance(600s);
  EXPECT_EQ(list(40), listed(3, written(1, 3)));
  EXPECT_EQ(services.jikan.episode_requests(40), 2u);
  EXPECT_EQ(count(40), 3);  // the count path reads the kept list
}

TEST_F(EpisodeLookupTest, JikansCountWinsOverTheList) {
  record(41, 28);
  services.jikan.episodes(41, {jikan_episode_items(1, 12)});
  // The stated 28 stands although only 12 episodes are listed, and the list is kept as it is.
  EXPECT_EQ(list(41), listed(28, written(1, 12)));
}

TEST_F(EpisodeLookupTest, NumbersOutOfOrderOrRepeatedAreKeptAsSent) {
  record(42, 0);
  services.jikan.episodes(42, {json::array({{{"mal_id", 3}, {"title", "c"}},
                                            {{"mal_id", 1}, {"title", nullptr}},
                                            {{"mal_id", 2}},
                                            {{"mal_id", 2}, {"title", "b again"}}})});
  const auto answer = list(42);
  ASSERT_TRUE(answer);
  // Comparing the exact text holds the order of the records, the keys and the nulls. The count is
  // 3 for four records, as the repeated 2 adds nothing, and a missing title comes out like a null
  // one.
  EXPECT_EQ(serialize_episode_list(*answer).dump(),
            R"({"count":3,"episodes":[{"mal_id":3,"number":3,"title":"c"},{"mal_id":1,"number":1,"title":null},)"
            R"({"mal_id":2,"number":2,"title":null},{"mal_id":2,"number":2,"title":"b again"}]})");
}

TEST_F(EpisodeLookupTest, ALongSeriesIsReadPageAfterPage) {
  record(21, 1'100);
  services.jikan.episode_series(21, 1'100);
  const auto answer = list(21);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->count, 1'100);
  ASSERT_EQ(answer->episodes.size(), 1'100u);
  EXPECT_EQ(answer->episodes[1'099], (EpisodeRecord{1'100, 1'100, "Episode 1100"}));
  // 1,100 episodes at 100 a page make 11 pages.
  EXPECT_EQ(services.jikan.episode_requests(21), 11u);
  // One after another, each page once.
  const auto journal = services.jikan.service().journal();
  std::vector<std::string> pages;
  for (const auto& r : journal) {
    // The page number is what follows the "=" in the request target. The list compared below
    // therefore shows both the order of the requests and that none was repeated.
    if (r.path == "/v4/anime/21/episodes") pages.push_back(r.target.substr(r.target.find('=') + 1));
  }
  EXPECT_EQ(pages, (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}));
  EXPECT_EQ(state->episodes.entry_count(), 1u);
}

// One page of a listing with `n` episodes numbered from `first`; an `n` of 0 gives an empty page.
// It carries no `last_visible_page`, so a reader has only the page number and `has_next_page` to
// go by.
json listing_page(std::int64_t first, std::size_t n, std::uint64_t current, bool next) {
  return json{{"data", jikan_episode_items(first, n)}, {"pagination", {{"current_page", current}, {"has_next_page", next}}}};
}

// Listings whose first page cannot be used, or that never end: nothing is
// kept as the list. With Jikan's count the reply says how many episodes
// there are and keeps only that count; without it the lookup fails.
TEST_F(EpisodeLookupTest, AListWithoutAUsableFirstPageIsNeverKept) {
  struct Case {
    const char* what;
    std::function<void(nalvo::testing::FakeJikan&, std::uint64_t)> pages;
  };
  const Case cases[] = {
      {"has_next_page never ends",
       [&](auto& j, auto id) {
         // Answers every page number with one new episode and the promise of another page, so the
         // listing gives no end of its own and the lookup has to stop by itself.
         j.service().route("GET", fmt::format("/v4/anime/{}/episodes", id)).handle([](const auto& request) {
           const auto n = std::stoll(request.target.substr(request.target.find('=') + 1));
           const json body = {{"data", jikan_episode_items(n, 1)}, {"pagination", {{"has_next_page", true}}}};
           return nalvo::testing::json_reply(200, body);
         });
       }},
      {"an empty page", [&](auto& j, auto id) { j.episode_page(id, 1, listing_page(1, 0, 1, false)); }},
      {"the first page fails", [&](auto& j, auto id) { j.route(fmt::format("/anime/{}/episodes?page=1", id)).reply(503); }},
      {"more than 2,000 episodes", [&](auto& j, auto id) { j.episode_series(id, 2'050); }},
  };
  std::uint64_t id = 500;
  for (const auto& c : cases) {
    for (const bool jikan_knows : {false, true}) {
      // A new id for each round, so neither a count nor a marker from the round before can answer.
      ++id;
      record(id, jikan_knows ? 150 : 0);
      c.pages(services.jikan, id);
      EXPECT_EQ(list(id), jikan_knows ? listed(150) : std::nullopt) << c.what;
      EXPECT_EQ(state->episodes.entry_count(), 0u) << c.what;
      // A marker is set only when there is nothing to answer with. With Jikan's 150 there is none,
      // so the next request reads the listing again.
      EXPECT_EQ(state->failures.contains(episode_list_failure_key(id)), !jikan_knows) << c.what;
      // Bounds the endless listing above all; the other cases need far fewer requests.
      EXPECT_LE(services.jikan.episode_requests(id), 40u) << c.what;
    }
  }
  // A failed read is tried again on the next request, not answered from a cache.
  const auto before = services.jikan.episode_requests(id);
  EXPECT_EQ(list(id), listed(150));
  EXPECT_GT(services.jikan.episode_requests(id), before);
  EXPECT_EQ(count(id), 150);  // the count itself was kept
}

// Jikan's first page of a 26-episode show holds every episode, names itself
// the last visible page and yet says has_next_page: the list is whole and
// page 2 is never asked for.
TEST_F(EpisodeLookupTest, AListingWhoseFirstPageIsTheLastGivesEveryEpisode) {
  record(30, 26);
  services.jikan.episode_page(
      30, 1, json{{"pagination", {{"last_visible_page", 1}, {"has_next_page", true}}}, {"data", jikan_episode_items(1, 26)}});
  // Scripted only so that a request for page 2 would be answered and counted; the check below
  // expects none.
  services.jikan.route("/anime/30/episodes?page=2").reply(404, R"({"status":404,"type":"BadResponseException"})");
  EXPECT_EQ(list(30), listed(26, written(1, 26)));
  EXPECT_EQ(services.jikan.count("/anime/30/episodes?page=2"), 0u);
  // Still one request after 599 s. A list taken for cut short would have been read again after 15
  // s, so this shows it was kept as whole.
  services.clock->advance(599s);
  EXPECT_EQ(list(30), listed(26, written(1, 26)));
  EXPECT_EQ(services.jikan.episode_requests(30), 1u);
}

// A later page that cannot be used: the pages before it are the answer, kept
// only as long as a failure is remembered (15 s), then read again.
TEST_F(EpisodeLookupTest, AListCutShortIsAnsweredAndKeptBriefly) {
  struct Case {
    const char* what;
    std::function<void(nalvo::testing::FakeJikan&, std::uint64_t)> later_pages;
    // How many episodes come before the page that cannot be used: 200 when page 3 fails, 100 when
    // page 2 does.
    std::size_t kept;
  };
  const Case cases[] = {
      {"page 3 fails",
       [&](auto& j, auto id) {
         j.episode_page(id, 2, listing_page(101, 100, 2, true));
         j.route(fmt::format("/anime/{}/episodes?page=3", id)).reply(503);
       },
       200},
      {"page 2 is a 404", [&](auto& j, auto id) { j.route(fmt::format("/anime/{}/episodes?page=2", id)).reply(404, "{}"); }, 100},
      {"page 2 is empty", [&](auto& j, auto id) { j.episode_page(id, 2, listing_page(1, 0, 2, false)); }, 100},
      {"page 2 repeats page 1 (no page number given)",
       [&](auto& j, auto id) {
         // Without `current_page`, the episodes themselves are the only sign that this is page 1
         // again.
         json repeat = listing_page(1, 100, 1, true);
         repeat["pagination"].erase("current_page");
         j.episode_page(id, 2, repeat);
       },
       100},
      {"the reply to page 2 is page 3", [&](auto& j, auto id) { j.episode_page(id, 2, listing_page(201, 100, 3, false)); }, 100},
  };
  std::uint64_t id = 600;
  for (const auto& c : cases) {
    for (const bool jikan_knows : {false, true}) {
      ++id;
      record(id, jikan_knows ? 250 : 0);
      services.jikan.episode_page(id, 1, listing_page(1, 100, 1, true));
      c.later_pages(services.jikan, id);
      // Jikan's count is stated when it has one, even above the number of episodes listed (250
      // against 100 or 200). Otherwise the episodes that were read are counted.
      const auto stated = jikan_knows ? 250 : static_cast<std::int64_t>(c.kept);
      EXPECT_EQ(list(id), listed(stated, written(1, c.kept))) << c.what;
      // A shortened list is still an answer, so no failure is recorded although it is kept for the
      // same 15 s.
      EXPECT_FALSE(state->failures.contains(episode_list_failure_key(id))) << c.what;
      const auto requests = services.jikan.episode_requests(id);
      services.clock->advance(14s);
      EXPECT_EQ(list(id), listed(stated, written(1, c.kept))) << c.what;
      EXPECT_EQ(services.jikan.episode_requests(id), requests) << c.what;
      // Completes the 15 s. The listing is asked again and gives the same shortened list, as the
      // bad page is still bad.
      services.clock->advance(1s);
      EXPECT_EQ(list(id), listed(stated, written(1, c.kept))) << c.what;
      EXPECT_GT(services.jikan.episode_requests(id), requests) << c.what;
      services.clock->advance(15s);
    }
  }
}

TEST_F(EpisodeLookupTest, AStoredListClearsAMarkerSetMeanwhile) {
  record(43, 0);
  // The 150 ms delay holds the lookup in the middle of its read, long enough for the marker to be
  // set below.
  services.jikan.route("/anime/43/episodes?page=1")
      .reply(200, json{{"data", jikan_episode_items(1, 2)}, {"pagination", {{"has_next_page", false}}}}.dump())
      .delay(150ms);
  // Runs the lookup on the services' runtime while this thread goes on; `pending.get()` later
  // waits for its result.
  auto pending = boost::asio::co_spawn(services.runtime.executor(), lookup_episode_list(*state, 43),
                                       boost::asio::use_future);
  // Once Jikan holds the page request the list is being read: another request's failure lands now.
  while (services.jikan.episode_requests(43) == 0) std::this_thread::sleep_for(5ms);
  state->failures.insert(episode_list_failure_key(43), FailureMark{});
  EXPECT_TRUE(pending.get().has_value());
  // Storing the list must remove the marker that arrived during the read, or a failure would stay
  // recorded beside a good list.
  EXPECT_FALSE(state->failures.contains(episode_list_failure_key(43)));
  EXPECT_EQ(list(43), listed(2, written(1, 2)));
}

}  // namespace
}  // namespace orvo
