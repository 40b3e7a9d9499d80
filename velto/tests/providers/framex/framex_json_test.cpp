#include "velto/src/providers/framex/framex_json.hpp"
#include "velto/tests/providers/provider_fixture.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <gtest/gtest.h>

namespace {

using namespace provider_test;
using namespace boost::asio::experimental::awaitable_operators;
using nalvo::testing::FakeFramex;
using velto::framex::fetch_framex_json;
using velto::framex::get_framex_json_cached;

struct FramexJson : ::testing::Test {
  Fixture f;
  FakeFramex framex{f.net.network};
  void SetUp() override { f.start(framex.endpoints()); }
  nalvo::testing::FakeService& map() { return framex.id_mapping(); }
  const std::string url = "https://map.fake-ids.net/mappings?anilist_id=21";
};

TEST_F(FramexJson, AnyJsonValueWithTheSitesHeaders) {
  for (const char* body : {"null", "[]", "\"x\"", " {\"a\": 1} \n"}) {
    map().route("GET", "/mappings").reply(200, body);
    auto value = f.run(fetch_framex_json(f.resolution->provider_context, url));
    ASSERT_TRUE(value) << body;
    EXPECT_EQ(*value, nlohmann::json::parse(body));
  }
  const auto request = map().journal().back();
  EXPECT_EQ(request.header("referer"), "https://www.fake-framex.net/");
  EXPECT_EQ(request.header("accept"), "application/json");
  EXPECT_FALSE(request.header("origin"));
}

TEST_F(FramexJson, FailuresByKind) {
  const struct {
    const char* what;
    int status;
    std::string body;
    StreamErrorKind kind;
  } cases[] = {
      {"404", 404, "{}", StreamErrorKind::Upstream},
      {"trailing text", 200, "{} x", StreamErrorKind::Upstream},
      {"not JSON", 200, "<html>", StreamErrorKind::Upstream},
      {"nested too deep", 200, std::string(300, '[') + std::string(300, ']'), StreamErrorKind::Upstream},
      {"over 2 MiB", 200, "\"" + std::string(2 * 1024 * 1024 - 1, 'a') + "\"", StreamErrorKind::TooLarge},
  };
  for (const auto& c : cases) {
    map().clear_journal();
    map().route("GET", "/mappings").reply(c.status, c.body);
    auto value = f.run(fetch_framex_json(f.resolution->provider_context, url));
    ASSERT_FALSE(value) << c.what;
    EXPECT_EQ(value.error(), c.kind) << c.what;
  }
  // A 404 is not asked again.
  map().clear_journal();
  map().route("GET", "/mappings").reply(404, "{}");
  (void)f.run(fetch_framex_json(f.resolution->provider_context, url));
  EXPECT_EQ(map().count("GET", "/mappings"), 1u);
}

TEST_F(FramexJson, ExactlyTwoMebibytesIsRead) {
  map().route("GET", "/mappings").reply(200, "\"" + std::string(2 * 1024 * 1024 - 2, 'a') + "\"");
  EXPECT_TRUE(f.run(fetch_framex_json(f.resolution->provider_context, url)));
}

TEST_F(FramexJson, RefusedTargetsSendNothing) {
  f.net.network.map("private.fake-ids.net", {boost::asio::ip::make_address("10.0.0.7")});
  for (const char* target : {"ftp://map.fake-ids.net/x", "https://u@map.fake-ids.net/x", "https://map.fake-ids.net:22/x",
                             "https://localhost/x", "https://10.1.2.3/x", "not a url"}) {
    auto value = f.run(fetch_framex_json(f.resolution->provider_context, target));
    ASSERT_FALSE(value) << target;
    EXPECT_EQ(value.error(), StreamErrorKind::Invalid) << target;
  }
  EXPECT_TRUE(map().journal().empty());
}

TEST_F(FramexJson, CachedCallsShareOneFetchAndFailuresAreNotKept) {
  map().route("GET", "/mappings").reply(503).delay(100ms).then().reply(503).then().reply(503).then().reply(200, "[1]");
  auto both = f.run(get_framex_json_cached(url, f.resolution->provider_context) && get_framex_json_cached(url, f.resolution->provider_context));
  ASSERT_FALSE(std::get<0>(both));
  EXPECT_EQ(std::get<0>(both).error(), StreamErrorKind::Upstream);
  EXPECT_EQ(std::get<1>(both).error(), StreamErrorKind::Upstream);
  EXPECT_EQ(map().count("GET", "/mappings"), 3u);  // one fetch, three tries

  auto third = f.run(get_framex_json_cached(url, f.resolution->provider_context));
  ASSERT_TRUE(third);
  EXPECT_EQ(*third, nlohmann::json::parse("[1]"));
  EXPECT_EQ(map().count("GET", "/mappings"), 4u);
  // Kept now; another spelling of the address is another entry.
  EXPECT_TRUE(f.run(get_framex_json_cached(url, f.resolution->provider_context)));
  EXPECT_EQ(map().count("GET", "/mappings"), 4u);
  EXPECT_TRUE(f.run(get_framex_json_cached("https://MAP.fake-ids.net/mappings?anilist_id=21", f.resolution->provider_context)));
  EXPECT_EQ(map().count("GET", "/mappings"), 5u);
}

}  // namespace
