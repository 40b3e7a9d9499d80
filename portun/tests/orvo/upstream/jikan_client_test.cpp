// Jikan through its fake: the paced GET, the episode-list walk over pages and
// the episode-count reader.
#include "portun/src/orvo/upstream/jikan_client.hpp"

#include <gtest/gtest.h>

#include "portun/tests/orvo/support/orvo_fixture.hpp"

namespace orvo {
namespace {

using namespace std::chrono_literals;
using nalvo::testing::blank_reply;
using nalvo::testing::html_reply;
using nalvo::testing::json_reply;
using nalvo::testing::rate_limited;

nlohmann::json page_of(int first, int count) {
  auto data = nlohmann::json::array();
  for (int i = first; i < first + count; ++i) data.push_back({{"mal_id", i}, {"title", "Episode " + std::to_string(i)}});
  return data;
}

std::vector<EpisodeRecord> page_of_records(std::int64_t first, std::int64_t count) {
  std::vector<EpisodeRecord> records;
  for (auto i = first; i < first + count; ++i) records.push_back({i, i, "Episode " + std::to_string(i)});
  return records;
}

struct JikanTest : ::testing::Test {
  orvo_test::Services services;
  std::shared_ptr<MetadataState> state = services.state();

  // The episodes of a listing read to its end; nothing when it was not.
  std::optional<std::vector<EpisodeRecord>> episodes(std::uint64_t id) {
    auto pages = pages_of(id);
    if (!pages || !pages->complete) return std::nullopt;
    return std::move(pages->episodes);
  }
  std::optional<EpisodePages> pages_of(std::uint64_t id) {
    return services.run(fetch_jikan_episode_list(state->upstream, id));
  }
};

TEST_F(JikanTest, GetSendsTheBrowserAgentUnderTheV4Base) {
  services.jikan.anime(21, {{"mal_id", 21}});
  auto got = services.run(jikan_get(state->upstream, "/anime/21/full"));
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["data"]["mal_id"], 21);
  const auto seen = services.jikan.service().journal().back();
  EXPECT_EQ(seen.target, "/v4/anime/21/full");
  EXPECT_EQ(seen.header("user-agent"), "Mozilla/5.0");
  EXPECT_EQ(seen.header("accept"), "application/json");
}

TEST_F(JikanTest, GetFailuresKeepTheirCodes) {
  services.jikan.route("/anime/1/full").reply(404, R"({"status":404,"type":"BadResponseException"})");
  services.jikan.route("/anime/2/full").reply(503, R"({"status":503})");
  services.jikan.route("/anime/3/full").reply(429, R"({"status":429})").header("Retry-After", "1");
  services.jikan.route("/anime/4/full").reply(503, "<html>503</html>");
  // A proxy in front of Jikan refuses with its own HTML page: still a rate limit.
  services.jikan.route("/anime/5/full")
      .reply(429, "<html><head><title>429 Too Many Requests</title></head><body>Too Many Requests</body></html>")
      .header("Content-Type", "text/html; charset=utf-8");
  const std::pair<const char*, const char*> cases[] = {{"/anime/1/full", "not_found"},
                                                       {"/anime/2/full", "status_503"},
                                                       {"/anime/3/full", "status_429"},
                                                       {"/anime/4/full", "invalid_json"},
                                                       {"/anime/5/full", "status_429"}};
  for (auto [path, code] : cases) {
    auto got = services.run(jikan_get(state->upstream, path));
    ASSERT_FALSE(got) << path;
    EXPECT_EQ(got.error().code(), code) << path;
  }
}

TEST_F(JikanTest, EpisodeListsWalkEveryPageInOrder) {
  services.jikan.episodes(21, {page_of(1, 100), page_of(101, 12)});
  auto list = episodes(21);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 112u);
  EXPECT_EQ(list->front(), (EpisodeRecord{1, 1, "Episode 1"}));
  EXPECT_EQ(list->back(), (EpisodeRecord{112, 112, "Episode 112"}));
  EXPECT_EQ(services.jikan.count("/anime/21/episodes?page=3"), 0u);
}

TEST_F(JikanTest, EpisodeEntriesAreReadLeniently) {
  services.jikan.episodes(5, {nlohmann::json::array({{{"mal_id", "7"}, {"title", nullptr}},
                                                      {{"mal_id", 8.0}, {"title", 12}},
                                                      {{"mal_id", 7}, {"title", ""}}})});
  auto list = episodes(5);
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<EpisodeRecord>{{7, 7, std::nullopt}, {8, 8, std::nullopt}, {7, 7, ""}}));
}

// Jikan's page as it really comes: the items carry more members than the
// ones read, and "pagination" names the last page.
nlohmann::json jikan_page(nlohmann::json items, int last_visible_page, bool has_next_page) {
  for (auto& item : items) {
    const auto n = item["mal_id"].get<int>();
    item["url"] = "https://myanimelist.net/anime/30/x/episode/" + std::to_string(n);
    item["title_japanese"] = nullptr;
    item["title_romanji"] = nullptr;
    item["aired"] = "1995-10-04T00:00:00+00:00";
    item["score"] = 4.41;
    item["filler"] = false;
    item["recap"] = false;
    item["forum_url"] = nullptr;
  }
  return {{"pagination", {{"last_visible_page", last_visible_page}, {"has_next_page", has_next_page}}},
          {"data", std::move(items)}};
}

// The first page holds all 26 episodes and names itself the last, although
// has_next_page says otherwise: page 2 is never asked for, whatever it would be.
TEST_F(JikanTest, TheLastVisiblePageEndsTheListing) {
  services.jikan.episode_page(30, 1, jikan_page(page_of(1, 26), 1, true));
  services.jikan.route("/anime/30/episodes?page=2")
      .reply(404, R"({"status":404,"type":"BadResponseException","message":"Resource does not exist","error":null})")
      .header("Content-Type", "application/json");
  auto pages = pages_of(30);
  ASSERT_TRUE(pages);
  EXPECT_TRUE(pages->complete);
  ASSERT_EQ(pages->episodes.size(), 26u);
  EXPECT_EQ(pages->episodes.back(), (EpisodeRecord{26, 26, "Episode 26"}));
  EXPECT_EQ(services.jikan.count("/anime/30/episodes?page=2"), 0u);

  // A last page further on is followed while has_next_page says so.
  services.jikan.episode_page(31, 1, jikan_page(page_of(1, 2), 2, true));
  services.jikan.episode_page(31, 2, jikan_page(page_of(3, 1), 2, true));
  pages = pages_of(31);
  ASSERT_TRUE(pages);
  EXPECT_TRUE(pages->complete);
  EXPECT_EQ(pages->episodes.size(), 3u);
  EXPECT_EQ(services.jikan.count("/anime/31/episodes?page=3"), 0u);
}

// A later page that cannot be used keeps the pages before it, marked
// incomplete; the first page that cannot be used gives nothing.
TEST_F(JikanTest, ALaterBadPageKeepsThePagesBeforeIt) {
  const auto first = jikan_page(page_of(1, 26), 2, true);
  struct Case {
    const char* what;
    nalvo::testing::Reply second;
  };
  const Case cases[] = {
      {"404", nalvo::testing::json_reply(404, {{"status", 404}, {"type", "BadResponseException"},
                                               {"message", "Resource does not exist"}, {"error", nullptr}})},
      {"empty page", nalvo::testing::json_reply(200, jikan_page(nlohmann::json::array(), 2, false))},
      {"repeat of page 1", nalvo::testing::json_reply(200, first)},
      {"unreadable entry", nalvo::testing::json_reply(200, {{"data", {{{"mal_id", "x"}}}}})},
      {"HTML rate limit", html_reply(429)},
      {"server error", nalvo::testing::json_reply(500, {{"status", 500}, {"type", "ServerException"}})},
  };
  std::uint64_t id = 400;
  for (const auto& c : cases) {
    services.jikan.episode_page(++id, 1, first);
    auto second = services.jikan.route("/anime/" + std::to_string(id) + "/episodes?page=2");
    second.reply(c.second.status, c.second.body);
    for (const auto& [name, value] : c.second.headers) second.header(name, value);
    const auto pages = pages_of(id);
    ASSERT_TRUE(pages) << c.what;
    EXPECT_FALSE(pages->complete) << c.what;
    EXPECT_EQ(pages->episodes.size(), 26u) << c.what;
  }
}

TEST_F(JikanTest, AnyBadFirstPageLosesTheWholeList) {
  struct Case {
    const char* what;
    std::vector<nlohmann::json> pages;
  };
  const Case cases[] = {
      {"empty first page", {nlohmann::json::array()}},
      {"entry without mal_id", {nlohmann::json::array({{{"title", "x"}}})}},
      {"entry that is not an object", {nlohmann::json::array({21})}},
      {"empty entry", {nlohmann::json::array({nlohmann::json::object()})}},
      {"fractional mal_id", {nlohmann::json::array({{{"mal_id", 1.5}}})}},
  };
  std::uint64_t id = 100;
  for (const auto& c : cases) {
    services.jikan.episodes(++id, c.pages);
    EXPECT_EQ(episodes(id), std::nullopt) << c.what;
  }
  services.jikan.route("/anime/200/episodes?page=1").reply(200, R"({"pagination":{"has_next_page":false}})");
  services.jikan.route("/anime/201/episodes?page=1").reply(200, R"({"data":{"mal_id":1}})");
  services.jikan.route("/anime/202/episodes?page=1").reply(200, "");
  services.jikan.route("/anime/203/episodes?page=1").reply(500, R"({"status":500})");
  services.jikan.route("/anime/204/episodes?page=1").reply(200, R"({"data":[{"mal_id":1}],"pagination":)");
  for (std::uint64_t broken : {200, 201, 202, 203, 204}) EXPECT_EQ(episodes(broken), std::nullopt) << broken;
}

TEST_F(JikanTest, TheListStopsBeforeAPageBeyondTheCap) {
  std::vector<nlohmann::json> pages;
  for (int p = 0; p < 21; ++p) pages.push_back(page_of(p * 100 + 1, 100));
  services.jikan.episodes(1, pages);  // 20 pages announce a 21st
  EXPECT_EQ(pages_of(1), std::nullopt);
  EXPECT_EQ(services.jikan.count("/anime/1/episodes?page=20"), 1u);
  EXPECT_EQ(services.jikan.count("/anime/1/episodes?page=21"), 0u);

  std::vector<nlohmann::json> exactly(pages.begin(), pages.begin() + 20);
  services.jikan.episodes(2, exactly);  // the 20th page says there is no more
  auto full = episodes(2);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->size(), 2000u);
}

// Listings that do not move on: a page numbered other than asked, a page
// that repeats the one before, tiny pages that never end. Only the pages
// before the first one that does not move on are kept.
TEST_F(JikanTest, AListingThatDoesNotMoveOnIsCutShort) {
  auto page = [](nlohmann::json data, nlohmann::json current, bool next) {
    nlohmann::json pagination = {{"has_next_page", next}};
    if (!current.is_null()) pagination["current_page"] = current;
    return nlohmann::json{{"data", std::move(data)}, {"pagination", std::move(pagination)}};
  };
  services.jikan.episode_page(300, 1, page(page_of(1, 2), 2, false));
  services.jikan.episode_page(301, 1, page(page_of(1, 2), 1, true));
  services.jikan.episode_page(301, 2, page(page_of(3, 2), 3, false));
  services.jikan.episode_page(302, 1, page(page_of(1, 2), nullptr, true));
  services.jikan.episode_page(302, 2, page(page_of(1, 2), nullptr, false));
  services.jikan.episode_page(303, 1, page(page_of(1, 2), -1, false));
  for (std::uint64_t broken : {300, 303}) EXPECT_EQ(pages_of(broken), std::nullopt) << broken;
  for (std::uint64_t cut : {301, 302}) {
    EXPECT_EQ(pages_of(cut), (EpisodePages{page_of_records(1, 2), false})) << cut;
  }

  for (std::uint64_t p = 1; p <= 45; ++p) services.jikan.episode_page(304, p, page(page_of(static_cast<int>(p), 1), p, true));
  EXPECT_EQ(pages_of(304), std::nullopt);
  EXPECT_EQ(services.jikan.episode_requests(304), 40u);

  // The same episodes on two pages are not a repeat when the page is not the whole of the one before.
  services.jikan.episode_page(305, 1, page(page_of(1, 3), 1, true));
  services.jikan.episode_page(305, 2, page(page_of(3, 1), 2, false));
  const auto kept = episodes(305);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->size(), 4u);
}

TEST_F(JikanTest, EpisodeCounts) {
  struct Case {
    std::uint64_t id;
    nlohmann::json episodes;
    std::uint64_t count;
  };
  const Case cases[] = {{31, 24, 24}, {32, "12", 12}, {33, nullptr, 0}, {34, -1, 0}, {35, 24.5, 0}, {36, 0, 0}};
  for (const auto& c : cases) {
    services.jikan.anime(c.id, {{"mal_id", c.id}, {"episodes", c.episodes}});
    EXPECT_EQ(services.run(fetch_jikan_episode_count(state->upstream, c.id)), c.count) << c.id;
  }
  services.jikan.anime(40, {{"mal_id", 41}, {"episodes", 12}});  // another anime's record
  EXPECT_EQ(services.run(fetch_jikan_episode_count(state->upstream, 40)), 0u);
  services.jikan.route("/anime/42/full").reply(503, "{}");
  EXPECT_EQ(services.run(fetch_jikan_episode_count(state->upstream, 42)), 0u);
}

}  // namespace
}  // namespace orvo
