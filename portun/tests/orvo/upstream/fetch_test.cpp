// The metadata service's one outbound request step against a scripted fake
// over TLS: statuses, blank and broken bodies, size and nesting limits, stalls.
#include "portun/src/orvo/upstream/fetch.hpp"

#include <gtest/gtest.h>

#include "portun/tests/orvo/support/orvo_fixture.hpp"

namespace orvo {
namespace {

using namespace std::chrono_literals;
using nalvo::testing::FakeService;

constexpr const char* kHost = "api.fake-json.net";

struct FetchTest : ::testing::Test {
  orvo_test::Services services;
  FakeService& api = services.network.serve({kHost});
  platform::client::Client client = services.client();

  std::string url(std::string_view path) const { return std::string("https://") + kHost + std::string(path); }

  std::expected<UpstreamReply, UpstreamError> fetch(std::string_view path, std::chrono::milliseconds timeout = 5s) {
    UpstreamJsonRequest request{.url = url(path), .timeout = timeout};
    return services.run(fetch_upstream_json(client, std::move(request)));
  }
  std::expected<nlohmann::json, UpstreamError> get(std::string_view path) {
    return services.run(get_upstream_json(client, url(path), {}, 5s));
  }
};

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST_F(FetchTest, BodiesAndWhatTheyBecome) {
  struct Case {
    std::string body;
    std::optional<nlohmann::json> value;  // none: invalid_json
  };
  const Case cases[] = {
      {"", nullptr},
      {" \r\n\t ", nullptr},
      {"\xC2\xA0\xE3\x80\x80", nullptr},  // only Unicode white space
      {R"({"a":1})", nlohmann::json{{"a", 1}}},
      {"[1,2]", nlohmann::json{1, 2}},  // not an object: the callers' readers judge that
      {R"("text")", "text"},
      {"\n {\"a\":1} \n", nlohmann::json{{"a", 1}}},
      {"{\"t\":\"a\xFF\x62\"}", nlohmann::json{{"t", "a\xEF\xBF\xBD" "b"}}},  // bad UTF-8 becomes U+FFFD
      {R"({"n":123456789012345678901234567890})", nlohmann::json{{"n", 1.2345678901234568e29}}},
      {nested(128), nlohmann::json::parse(nested(128))},
      {"<html><body>busy</body></html>", std::nullopt},
      {R"({"a":1} {"b":2})", std::nullopt},
      {R"({"n":1e400})", std::nullopt},
      {R"({"n":-1e400})", std::nullopt},
      {R"({"a":)", std::nullopt},
      {nested(129), std::nullopt},
      {nested(10'000), std::nullopt},
      {std::string(5'000, '{'), std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string path = "/case/" + std::to_string(++n);
    api.route("GET", path).reply(200, c.body).header("Content-Type", "application/json");
    auto reply = fetch(path);
    if (c.value) {
      ASSERT_TRUE(reply) << c.body.substr(0, 60) << ": " << reply.error().code();
      EXPECT_EQ(reply->value, *c.value) << c.body.substr(0, 60);
      EXPECT_EQ(reply->status, 200);
    } else {
      ASSERT_FALSE(reply) << c.body.substr(0, 60);
      EXPECT_EQ(reply.error().code(), "invalid_json") << c.body.substr(0, 60);
    }
  }
}

TEST_F(FetchTest, StatusesAreReportedByTheFetchAndJudgedByTheGet) {
  api.route("GET", "/missing").reply(404, R"({"status":404,"message":"Not Found"})");
  api.route("GET", "/broken").reply(500);
  api.route("GET", "/busy").reply(503, R"({"status":503})");
  api.route("GET", "/busy-html").reply(503, "<html>Service Unavailable</html>");
  api.route("GET", "/limited").reply(429, R"({"status":429})").header("Retry-After", "3");
  api.route("GET", "/limited-html")
      .reply(429, "<html>\r\n<head><title>429 Too Many Requests</title></head>\r\n<body>\r\n"
                  "<center><h1>429 Too Many Requests</h1></center>\r\n<hr><center>nginx</center>\r\n</body>\r\n</html>\r\n")
      .header("Content-Type", "text/html")
      .header("Retry-After", "60");
  api.route("GET", "/made").reply(201, R"({"ok":true})");

  auto missing = fetch("/missing");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->value["message"], "Not Found");
  auto broken = fetch("/broken");
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->status, 500);
  EXPECT_TRUE(broken->value.is_null());
  // A rate limit is one whatever page it comes with: its body is not read.
  auto limited = fetch("/limited-html");
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->status, 429);
  EXPECT_TRUE(limited->value.is_null());
  EXPECT_EQ(limited->retry_after, "60");
  EXPECT_EQ(fetch("/made")->retry_after, std::nullopt);

  struct Case {
    const char* path;
    std::string code;
  };
  const Case cases[] = {{"/missing", "not_found"}, {"/broken", "status_500"}, {"/busy", "status_503"},
                        {"/busy-html", "invalid_json"}, {"/limited", "status_429"},
                        {"/limited-html", "status_429"}};
  for (const auto& c : cases) {
    auto got = get(c.path);
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error().code(), c.code) << c.path;
  }
  EXPECT_EQ(get("/made"), nlohmann::json({{"ok", true}}));
}

TEST_F(FetchTest, TheBodyLimitIsFourMebibytes) {
  const std::string exact = "\"" + std::string(kUpstreamBodyLimit - 2, 'a') + "\"";
  api.route("GET", "/exact").reply(200, exact).chunked();
  api.route("GET", "/one-more").reply(200, exact + " ").chunked();
  api.route("GET", "/announced").reply(200, "{}").content_length(5'000'000);
  api.route("GET", "/hundred-mb").reply(200).generated(100ull << 20);
  api.route("GET", "/hundred-mb-chunked").reply(200).generated(100ull << 20).chunked();

  auto fits = fetch("/exact");
  ASSERT_TRUE(fits) << fits.error().code();
  EXPECT_EQ(fits->value.get_ref<const std::string&>().size(), kUpstreamBodyLimit - 2);
  for (const char* path : {"/one-more", "/announced", "/hundred-mb", "/hundred-mb-chunked"}) {
    auto refused = fetch(path);
    ASSERT_FALSE(refused) << path;
    EXPECT_EQ(refused.error().code(), "too_large") << path;
  }
}

TEST_F(FetchTest, TheTimeLimitCoversTheHeadAndTheBody) {
  api.route("GET", "/slow-head").reply(200, "{}").delay(10s);
  api.route("GET", "/stalled-body").reply(200, R"({"data":[1,2,3]})").stall_after(5);
  api.route("GET", "/trickle").reply(200, std::string(4096, ' ') + "{}").trickle(16, 50ms);
  for (const char* path : {"/slow-head", "/stalled-body", "/trickle"}) {
    auto late = fetch(path, 300ms);
    ASSERT_FALSE(late) << path;
    EXPECT_EQ(late.error().code(), "timeout") << path;
  }
}

TEST_F(FetchTest, TransportFailuresAreNetwork) {
  services.network.route_to_port("closed.fake-json.net", 1);
  struct Case {
    std::string url;
  };
  const Case cases[] = {{"https://closed.fake-json.net/x"}, {"https://unknown.fake-json.net/x"}, {"not an address"},
                        {"ftp://api.fake-json.net/x"}};
  for (const auto& c : cases) {
    UpstreamJsonRequest request{.url = c.url, .timeout = 5s};
    auto failed = services.run(fetch_upstream_json(client, std::move(request)));
    ASSERT_FALSE(failed) << c.url;
    EXPECT_EQ(failed.error().code(), "network") << c.url;
  }
}

TEST_F(FetchTest, HeadersBodyAndMethodAsSent) {
  api.route("POST", "/graphql").reply(200, R"({"data":{}})");
  UpstreamJsonRequest request{.method = "POST",
                              .url = url("/graphql"),
                              .headers = {{"user-agent", "agent/1"},
                                          {"x-injected", "a\r\nx-evil: 1"},
                                          {"bad name", "v"},
                                          {"x-tab", "a\tb"},
                                          {"x-accent", "caf\xC3\xA9"},
                                          {"x-two", "1"},
                                          {"x-two", "2"}},
                              .body = nlohmann::json{{"query", "{ Media { id } }"}, {"variables", {{"id", 21}}}},
                              .timeout = 5s};
  ASSERT_TRUE(services.run(fetch_upstream_json(client, std::move(request))));
  const auto journal = api.journal();
  const auto& seen = journal.back();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.body, R"({"query":"{ Media { id } }","variables":{"id":21}})");
  auto count = [&](std::string_view name) {
    return std::ranges::count_if(seen.headers, [&](const auto& h) { return h.first == name; });
  };
  EXPECT_EQ(count("content-type"), 1);
  EXPECT_EQ(count("accept"), 1);
  EXPECT_EQ(seen.header("content-type"), "application/json");
  EXPECT_EQ(seen.header("accept"), "application/json");
  EXPECT_EQ(seen.header("user-agent"), "agent/1");
  EXPECT_EQ(count("x-injected"), 0);
  EXPECT_EQ(count("x-evil"), 0);
  EXPECT_EQ(seen.header("x-tab"), "a\tb");
  EXPECT_EQ(seen.header("x-accent"), "caf\xC3\xA9");
  EXPECT_EQ(count("x-two"), 2);

  api.route("GET", "/plain").reply(200, "{}");
  ASSERT_TRUE(get("/plain"));
  const auto plain = api.journal().back();
  EXPECT_EQ(plain.header("content-type"), std::nullopt);
  EXPECT_EQ(plain.header("accept"), "application/json");
  EXPECT_EQ(plain.header("user-agent"), std::nullopt);  // the client adds none of its own
}

}  // namespace
}  // namespace orvo

namespace orvo {
namespace {

// Kitsu answers with its JSON:API media type; the request step reads it like
// any JSON and asks for plain JSON.
TEST(FetchKitsu, JsonApiRecordsAndRefusals) {
  orvo_test::Services services;
  services.kitsu.anime("1", {{"canonicalTitle", "Cowboy Bebop"}, {"episodeCount", 26}});
  services.kitsu.route("/anime?filter%5Btext%5D=bebop").reply(429, R"({"errors":[{"status":"429"}]})");
  const auto endpoints = services.endpoints();
  auto client = services.client();

  auto record = services.run(get_upstream_json(client, *endpoints.address(Endpoint::KitsuApi, "/anime/1"), {}, 5s));
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)["data"]["attributes"]["episodeCount"], 26);
  EXPECT_EQ(services.kitsu.service().journal().back().header("accept"), "application/json");

  auto limited = services.run(
      get_upstream_json(client, *endpoints.address(Endpoint::KitsuApi, "/anime?filter%5Btext%5D=bebop"), {}, 5s));
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error().code(), "status_429");
}

}  // namespace
}  // namespace orvo
