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

struct JikanTest : ::testing::Test {
  orvo_test::Services services;
  std::shared_ptr<MetadataState> state = services.state();

  std::optional<std::vector<EpisodeRecord>> episodes(std::uint64_t id) {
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
  const std::pair<const char*, const char*> cases[] = {{"/anime/1/full", "not_found"},
                                                       {"/anime/2/full", "status_503"},
                                                       {"/anime/3/full", "status_429"},
                                                       {"/anime/4/full", "invalid_json"}};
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

TEST_F(JikanTest, AnyBadPageLosesTheWholeList) {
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
      {"bad second page", {page_of(1, 100), nlohmann::json::array({{{"mal_id", "x"}}})}},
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
  EXPECT_EQ(episodes(1), std::nullopt);
  EXPECT_EQ(services.jikan.count("/anime/1/episodes?page=20"), 1u);
  EXPECT_EQ(services.jikan.count("/anime/1/episodes?page=21"), 0u);

  std::vector<nlohmann::json> exactly(pages.begin(), pages.begin() + 20);
  services.jikan.episodes(2, exactly);  // the 20th page says there is no more
  auto full = episodes(2);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->size(), 2000u);
}

// Listings that do not move on: a page numbered other than asked, a page
// that repeats the one before, tiny pages that never end.
TEST_F(JikanTest, AListingThatDoesNotMoveOnLosesTheWholeList) {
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
  for (std::uint64_t broken : {300, 301, 302, 303}) EXPECT_EQ(episodes(broken), std::nullopt) << broken;

  for (std::uint64_t p = 1; p <= 45; ++p) services.jikan.episode_page(304, p, page(page_of(static_cast<int>(p), 1), p, true));
  EXPECT_EQ(episodes(304), std::nullopt);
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
