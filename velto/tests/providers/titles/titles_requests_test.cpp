#include "velto/src/providers/titles/titles_requests.hpp"

#include "velto/tests/providers/titles/titles_fixture.hpp"

#include <gtest/gtest.h>

namespace titles_test {
namespace {

using velto::titles::QueryPairs;
using velto::titles::titles_api_url;
using velto::titles::titles_get_json;
using velto::titles::titles_query_pairs;

TEST(TitlesQuery, NamesTheTitleAndForAShowTheEpisode) {
  const struct {
    TitleKey title;
    std::int32_t episode;
    QueryPairs pairs;
  } cases[] = {
      {{TitleKind::Movie, 550, 3}, 7, {{"type", "movie"}, {"id", "550"}}},
      {{TitleKind::Tv, 1399, 0}, 2, {{"type", "tv"}, {"id", "1399"}, {"season", "0"}, {"episode", "2"}}},
      {{TitleKind::Tv, 4294967295u, 65535}, -1,
       {{"type", "tv"}, {"id", "4294967295"}, {"season", "65535"}, {"episode", "-1"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(titles_query_pairs(c.title, c.episode), c.pairs);
}

TEST(TitlesQuery, AddressesJoinTheBaseAndEncodeThePairs) {
  nalvo::testing::EndpointVariables vars{{"NALVO_ENDPOINT_TITLES_API", "https://api.fake-titles.net/v2/"}};
  const auto service = velto::titles::TitlesService::from(config_with(vars).endpoints);
  ASSERT_TRUE(service);
  EXPECT_FALSE(service->site);
  EXPECT_EQ(titles_api_url(*service, "/api/providers", {}), "https://api.fake-titles.net/v2/api/providers");
  EXPECT_EQ(titles_api_url(*service, "/api/stream", {{"type", "tv"}, {"provider", "a b&c=d"}}),
            "https://api.fake-titles.net/v2/api/stream?type=tv&provider=a+b%26c%3Dd");
  EXPECT_EQ(titles_api_url(*service, "/api/stream?x=1", {{"id", "5"}}),
            "https://api.fake-titles.net/v2/api/stream?x=1&id=5");
  EXPECT_FALSE(velto::titles::TitlesService::from(config_with({}).endpoints));
}

struct TitlesGet : ::testing::Test {
  TitlesFixture t;
  velto::Result<nlohmann::json> get(const std::string& path) {
    return t.run(titles_get_json(t.resolution(), *t.service, "https://api.fake-titles.net" + path));
  }
};

TEST_F(TitlesGet, AnyJsonIsAnAnswerWithTheSitesHeaders) {
  t.titles.api().route("GET", "/list").reply(200, R"([1, "two"])");
  auto answer = get("/list");
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, json::parse(R"([1, "two"])"));
  const auto asked = t.titles.api().journal().back();
  EXPECT_EQ(asked.header("referer"), "https://www.fake-titles.net/");
  EXPECT_EQ(asked.header("origin"), "https://www.fake-titles.net");
  EXPECT_EQ(asked.header("accept"), "application/json");
}

TEST_F(TitlesGet, FailuresByKind) {
  auto& api = t.titles.api();
  api.route("GET", "/missing").reply(404, "{}");
  api.route("GET", "/broken").reply(500, "{}");
  api.route("GET", "/limited").reply(429, "{}");
  api.route("GET", "/text").reply(200, "<html>busy</html>");
  api.route("GET", "/empty").reply(200, "");
  api.route("GET", "/deep").reply(200, std::string(10000, '[') + std::string(10000, ']'));
  api.route("GET", "/huge").reply(200, "{}").content_length(2 * 1024 * 1024 + 1);
  api.route("GET", "/cut").reply(200, std::string(100, ' ')).close_after(10);
  const struct {
    const char* path;
    StreamErrorKind kind;
  } cases[] = {
      {"/missing", StreamErrorKind::NotFound}, {"/broken", StreamErrorKind::Upstream},
      {"/limited", StreamErrorKind::RateLimited}, {"/text", StreamErrorKind::Upstream},
      {"/empty", StreamErrorKind::Upstream},   {"/deep", StreamErrorKind::Upstream},
      {"/huge", StreamErrorKind::TooLarge},    {"/cut", StreamErrorKind::Upstream},
  };
  for (const auto& c : cases) {
    auto answer = get(c.path);
    ASSERT_FALSE(answer) << c.path;
    EXPECT_EQ(answer.error(), c.kind) << c.path;
  }
  EXPECT_EQ(api.count("GET", "/missing"), 1u);
  EXPECT_EQ(api.count("GET", "/limited"), 3u);  // retried, then given up
}

TEST_F(TitlesGet, ABodyOfExactlyTheLimitIsRead) {
  std::string body = "\"" + std::string(2 * 1024 * 1024 - 2, 'a') + "\"";
  t.titles.api().route("GET", "/full").reply(200, body);
  auto answer = get("/full");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->get_ref<const std::string&>().size(), body.size() - 2);
}

}  // namespace
}  // namespace titles_test
