// The identity GET and the path-segment rule.
#include "portun/src/orvo/identity/identity_requests.hpp"

#include <gtest/gtest.h>

#include "portun/tests/orvo/support/orvo_fixture.hpp"

namespace orvo {
namespace {

using nlohmann::json;

// Checks the two helpers behind the identity requests: one adds a text to an address as a single
// path segment, the other sends a GET and gives back parsed JSON or nothing. The first is compared
// against a table of addresses, the second runs against routes on the fake Kitsu service.
TEST(AppendPathSegment, OneEncodedSegment) {
  struct Case {
    const char* base;
    const char* segment;
    const char* address;
  };
  // Separators, the percent sign and each UTF-8 byte are encoded, so ワン becomes six escapes and
  // text that is already encoded would be encoded again. "." and ".." add nothing, because as
  // segments they would change the path. A query stays behind the new segment, and a base that is
  // no address is simply joined with the text.
  const Case cases[] = {
      {"https://api.example.net/series/", "123", "https://api.example.net/series/123"},
      {"https://api.example.net/series", "123", "https://api.example.net/series/123"},
      {"https://api.example.net/series/", "a/b", "https://api.example.net/series/a%2Fb"},
      {"https://api.example.net/series/", "a?b#c%d\\e f", "https://api.example.net/series/a%3Fb%23c%25d%5Ce%20f"},
      {"https://api.example.net/series/", "ワン", "https://api.example.net/series/%E3%83%AF%E3%83%B3"},
      {"https://api.example.net/series/", "..", "https://api.example.net/series/"},
      {"https://api.example.net/series/", ".", "https://api.example.net/series/"},
      {"https://api.example.net/a?x=1", "b", "https://api.example.net/a/b?x=1"},
      {"not an address", "x", "not an addressx"},
  };
  for (const auto& c : cases) EXPECT_EQ(append_path_segment(c.base, c.segment), c.address) << c.segment;
}

TEST(IdentityGetJson, SendsTheIdentityHeadersAndReadsEveryFailureAsNothing) {
  orvo_test::Services services;
  auto& api = services.kitsu.service();
  api.route("GET", "/api/edge/ok").reply(200, R"({"data":[]})");
  api.route("GET", "/api/edge/missing").reply(404, R"({"errors":[]})");
  api.route("GET", "/api/edge/broken").reply(500, R"({"errors":[]})");
  api.route("GET", "/api/edge/html").reply(200, "<html></html>");
  const auto client = services.client();
  // base() already contains /api/edge, so "/ok" reaches the first route above.
  const auto get = [&](const char* path) {
    return services.run(identity_get_json(client, services.kitsu.base() + path));
  };
  EXPECT_EQ(get("/ok"), json({{"data", json::array()}}));
  // Four different failures look the same to the caller: two error statuses, a 200 whose body is
  // not JSON, and a path without a route.
  for (const char* path : {"/missing", "/broken", "/html", "/unknown"}) EXPECT_FALSE(get(path)) << path;
  const auto journal = api.journal();
  ASSERT_FALSE(journal.empty());
  EXPECT_EQ(journal.front().header("user-agent"), "sorel-anime-identity/1.0");
  EXPECT_EQ(journal.front().header("accept"), "application/json");
}

}  // namespace
}  // namespace orvo
