// The two resolve routes through a real server: body limits, JSON checks,
// the identity reply and the unresolved reply.
#include "portun/src/orvo/app/resolve_routes.hpp"

#include <gtest/gtest.h>

#include "platform/tests/http/test_server.hpp"
#include "portun/src/orvo/app/replies.hpp"
#include "portun/src/orvo/app/router.hpp"
#include "portun/tests/orvo/support/orvo_fixture.hpp"

namespace orvo {
namespace {

namespace http = platform::http;
using http::testing::body_of;
using http::testing::has_header;
using http::testing::status_line;
using nlohmann::json;
using nalvo::testing::graphql_data;

constexpr const char* kIdentity = "/api/anime/identity/resolve";
constexpr const char* kStream = "/api/anime/resolve-stream";
const std::string kSuffix(kMessageSuffix);

// The state and the router's handler are built from the services, so the services are declared
// first and destroyed last.
struct Served {
  orvo_test::Services services;
  std::shared_ptr<MetadataState> state = services.state();
  http::testing::TestServer server{*build_metadata_router(state).into_handler()};

  // The client's threads hand body reads back to the server's loop: they are
  // stopped before the server goes.
  ~Served() { services.runtime.shutdown(); }

  // A null type leaves the Content-Type header out altogether. Content-Length is taken from the
  // string's size, so an empty body or one with invalid bytes is sent exactly as given.
  std::string post(const char* path, const std::string& body, const char* type = "application/json") const {
    return server.exchange(std::string("POST ") + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" +
                           (type ? std::string("Content-Type: ") + type + "\r\n" : std::string()) +
                           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  }
};

std::string refusal(const char* text) { return json({{"error", std::string(text) + kSuffix}}).dump(); }

// For example, nested(2) gives "[[]]": valid JSON whose depth is the number passed in.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(ResolveRoutes, BodiesThatAreNotOneJsonValue) {
  Served served;
  // The text around the spaces takes 12 bytes, 10 for the opening up to the title's first quote
  // and 2 for the closing quote and brace. With 65,524 spaces the body is exactly 65,536 bytes.
  const std::string padded_ok = R"({"title":")" + std::string(65'536 - 12, ' ') + R"("})";
  ASSERT_EQ(padded_ok.size(), 65'536u);
  struct Case {
    std::string body;
    const char* path;
    const char* text;
  };
  // Besides empty and malformed text, the rows cover content after a complete value, a body of
  // 65,537 bytes (one over the limit), nesting one level too deep, "ids" as an array instead of an
  // object, and a string holding the byte 0xFF, which is not valid UTF-8. The wording of the
  // refusal depends on the route.
  const Case cases[] = {
      {"", kIdentity, "invalid identity request"},
      {"", kStream, "invalid stream request"},
      {"not json", kStream, "invalid stream request"},
      {R"({} {})", kIdentity, "invalid identity request"},
      {R"({}x)", kStream, "invalid stream request"},
      {padded_ok + " ", kIdentity, "invalid identity request"},
      {nested(128), kStream, "invalid stream request"},
      {R"({"ids":[]})", kIdentity, "invalid identity request"},
      {"\"\xff\"", kIdentity, "invalid identity request"},
  };
  for (const auto& c : cases) {
    const auto reply = served.post(c.path, c.body);
    // Just the first 20 bytes are printed, since one of the bodies is over 64 KiB.
    EXPECT_EQ(status_line(reply), "HTTP/1.1 422 Unprocessable Entity") << c.body.substr(0, 20);
    EXPECT_EQ(body_of(reply), refusal(c.text)) << c.body.substr(0, 20);
    EXPECT_TRUE(has_header(reply, "cache-control: no-store"));
  }
  // Exactly 64 KiB, and 127 levels, are read (the stream route then judges the value).
  EXPECT_EQ(body_of(served.post(kStream, padded_ok)), refusal("invalid stream request"));
  EXPECT_EQ(body_of(served.post(kStream, nested(127))), refusal("invalid stream request"));
  // The 404 shows that the body was read and accepted: a title of nothing but spaces resolves to
  // no anime, whereas a refused body would give 422.
  EXPECT_EQ(status_line(served.post(kIdentity, padded_ok)), "HTTP/1.1 404 Not Found");
}

TEST(ResolveRoutes, TheStreamRouteIgnoresTheContentType) {
  Served served;
  // The cast is needed because a braced list must deduce one element type, and a bare nullptr
  // would not deduce as const char*.
  for (const char* type : {"application/json", "text/plain", static_cast<const char*>(nullptr)}) {
    // The newline after the object is accepted, as whitespace may follow a JSON value; the "x" and
    // the second object in the test above may not. With no language given, the answer uses "sub".
    const auto reply = served.post(kStream, "{\"episode\":3,\"mal_id\":5114}\n", type);
    EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK");
    EXPECT_EQ(body_of(reply),
              R"({"source":"anikoto","status":"ready","velto_url":"/stream/anikoto?mal_id=5114&episode=3&language=sub"})");
  }
}

// The stream route's answer, and each check its body can fail, as the client
// reads them.
TEST(ResolveRoutes, TheStreamRoutesAnswers) {
  Served served;
  struct Case {
    const char* body;
    const char* status;
    std::string reply;
  };
  // The first row shows the clean-up: "0021" becomes 21, " DUB " becomes dub, and the AniList id
  // goes before the MAL id. Episode 0 passes when an anikoto episode id is present, and that id is
  // form-encoded, so "a b&c=d" becomes a+b%26c%3Dd. A missing episode is refused as an invalid
  // request, but episode 0 with just an anime id gets the more specific text.
  const Case cases[] = {
      {R"({"episode":3,"ids":{"anilist":"0021"},"malId":5114,"language":" DUB "})", "HTTP/1.1 200 OK",
       R"({"source":"anikoto","status":"ready",)"
       R"("velto_url":"/stream/anikoto?anilist_id=21&mal_id=5114&episode=3&language=dub"})"},
      {R"({"episode":0,"ids":{"anikotoEpisode":"a b&c=d"}})", "HTTP/1.1 200 OK",
       R"({"source":"anikoto","status":"ready","velto_url":"/stream/anikoto?anikoto_episode_id=a+b%26c%3Dd&language=sub"})"},
      {R"({"mal_id":5114})", "HTTP/1.1 422 Unprocessable Entity", refusal("invalid stream request")},
      {R"({"episode":3,"mal_id":5114,"language":"raw"})", "HTTP/1.1 422 Unprocessable Entity",
       refusal("language must be sub or dub")},
      {R"({"episode":0,"mal_id":5114})", "HTTP/1.1 422 Unprocessable Entity",
       refusal("an anime id and episode are required")},
  };
  for (const auto& c : cases) {
    const auto reply = served.post(kStream, c.body);
    EXPECT_EQ(status_line(reply), c.status) << c.body;
    EXPECT_EQ(body_of(reply), c.reply) << c.body;
    EXPECT_TRUE(has_header(reply, "cache-control: no-store")) << c.body;
  }
}

TEST(ResolveRoutes, AnUnresolvedIdentityListsTheRequestsIds) {
  Served served;
  // The request carries a title and no ids, so the reply's "ids" is an empty object and not left
  // out.
  auto reply = served.post(kIdentity, R"({"title":":::"})");
  EXPECT_EQ(status_line(reply), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(body_of(reply), R"({"error":"anime identity could not be resolved)" + kSuffix + R"(","ids":{}})");
  // Ids whose lookups fail are still the request's own: the identity answers.
  reply = served.post(kIdentity, R"({"ids":{"anilist":" 0021 ","foo":"1"}})");
  EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK");
  // Surrounding spaces are trimmed but the leading zeros stay, unlike in the stream route, where
  // "0021" becomes 21. The unknown key "foo" is dropped.
  EXPECT_EQ(json::parse(body_of(reply))["ids"], json({{"anilist", "0021"}}));
}

TEST(ResolveRoutes, TheIdentityReply) {
  Served served;
  // The fake matches this fragment of the GraphQL query text, so rewording the query in the
  // service means changing it here too.
  served.services.anilist.on_query(
      "Media(id:$id, type:ANIME)",
      {graphql_data({{"Media", {{"id", 21}, {"idMal", 21}, {"title", {{"romaji", "ONE PIECE"}}}, {"episodes", nullptr}}}})});
  // The id is sent as a number and comes back as the string "21". The text/plain type shows that
  // this route does not insist on a JSON content type either.
  const auto reply = served.post(kIdentity, R"({"anilist_id":21})", "text/plain");
  EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK");
  EXPECT_TRUE(has_header(reply, "cache-control: no-store"));
  // Values that AniList did not supply appear as null and the warnings as an empty list, so the
  // members are present even when unknown.
  EXPECT_EQ(body_of(reply),
            R"({"episodes":null,"format":null,"ids":{"anilist":"21","mal":"21"},"mappingConfidence":"direct",)"
            R"("mappingSources":["anilist"],"mappingWarnings":[],"season":null,"titles":["ONE PIECE"],)"
            R"("year":null})");
}

}  // namespace
}  // namespace orvo
