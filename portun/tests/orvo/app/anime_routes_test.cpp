// The relation, title and episode routes through a real server: reading
// their ids and flags, the shapes of their replies, and the episodes query
// route's way from an AniList id to a MyAnimeList id.
#include "portun/src/orvo/app/anime_routes.hpp"

#include <gtest/gtest.h>

#include "platform/tests/http/test_server.hpp"
#include "portun/src/orvo/anime/relation_lookup.hpp"
#include "portun/src/orvo/app/replies.hpp"
#include "portun/src/orvo/app/router.hpp"
#include "portun/src/orvo/identity/identity_lookup.hpp"
#include "portun/tests/orvo/support/orvo_fixture.hpp"

namespace orvo {
namespace {

using namespace std::chrono_literals;
namespace http = platform::http;
using http::testing::body_of;
using http::testing::has_header;
using http::testing::status_line;
using nlohmann::json;
using nalvo::testing::graphql_data;
using nalvo::testing::jikan_episode_items;

// Held as a std::string so that it can be joined to literals with + in the expected bodies.
const std::string kSuffix(kMessageSuffix);
const std::string kOk = "HTTP/1.1 200 OK";
const std::string kBadGateway = "HTTP/1.1 502 Bad Gateway";
const std::string kRefused = "HTTP/1.1 422 Unprocessable Entity";

std::string refusal(const char* text) { return json({{"error", std::string(text) + kSuffix}}).dump(); }
// The failure body keeps count and episodes beside the error, so a client can read the same
// members either way. nlohmann's json writes object keys in alphabetical order, which makes
// comparing whole bodies as text reliable.
std::string episodes_unavailable() {
  return json({{"count", 0}, {"episodes", json::array()},
               {"error", "anime episode provider is temporarily unavailable" + kSuffix}})
      .dump();
}

// The empty relations array leaves Self as the only relation, and the absence of an aired date
// makes its year null in the reply. The episode total of 3 is what the count-only replies report.
const json kJikanRecord = {{"mal_id", 21},
                           {"title", "One Piece"},
                           {"type", "TV"},
                           {"episodes", 3},
                           {"relations", json::array()}};

// One complete server with its fakes. The member order matters: state is built from services and
// the server from state, and destruction runs the other way round. The destructor's body runs
// before any member is destroyed, which is what lets it stop the client threads while the server
// still exists.
struct Served {
  orvo_test::Services services;
  std::shared_ptr<MetadataState> state = services.state();
  http::testing::TestServer server{*build_metadata_router(state).into_handler()};

  // The client's threads hand body reads back to the server's loop: they are
  // stopped before the server goes.
  ~Served() { services.runtime.shutdown(); }

  // Sends a raw request, so targets reach the server exactly as written, percent escapes included.
  // Connection: close ends the connection after the single reply.
  std::string get(const std::string& target) const {
    return server.exchange("GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  }
};

TEST(AnimeRoutes, IdsThatAreRefused) {
  Served served;
  // Refused are zero in any length, signs, a decimal point, trailing letters and a number of 16
  // digits, although that would fit in 64 bits. %D9%A1 is the UTF-8 form of an Arabic-Indic digit
  // one: only ASCII digits count.
  for (const char* id : {"0", "0000", "1234567890123456", "12a", "+5", "%D9%A1", "-1", "1.0"}) {
    for (const char* route : {"/api/anime/relations/", "/api/anime/alttitles/", "/api/anime/episodes/"}) {
      // The flag's value is invalid as well, yet the episodes route answers "invalid anime id",
      // which shows that the id is checked before the flag.
      const auto reply = served.get(std::string(route) + id + "?count_only=maybe");
      EXPECT_EQ(status_line(reply), kRefused) << route << id;
      EXPECT_EQ(body_of(reply), refusal("invalid anime id")) << route << id;
      EXPECT_TRUE(has_header(reply, "cache-control: no-store")) << route << id;
    }
  }
  EXPECT_EQ(served.services.jikan.service().journal().size() + served.services.anilist.service().journal().size(), 0u);
}

// The id is turned into a number before it becomes a key, so 0021 and 21 meet in one stored entry
// and cause one Jikan request. The no-store header concerns HTTP caches and does not stop the
// server from reusing its own entry.
TEST(AnimeRoutes, RelationsWithLeadingZerosShareOneEntry) {
  Served served;
  served.services.jikan.anime(21, kJikanRecord);
  const auto first = served.get("/api/anime/relations/0021");
  EXPECT_EQ(status_line(first), kOk);
  EXPECT_TRUE(has_header(first, "cache-control: no-store"));
  EXPECT_EQ(body_of(first),
            R"({"relations":[{"episode_count":3,"format":"TV","mal_id":21,"name":"One Piece","relation":"Self",)"
            R"("source":"jikan","year":null}]})");
  const auto second = served.get("/api/anime/relations/21");
  EXPECT_EQ(body_of(second), body_of(first));
  EXPECT_EQ(served.services.jikan.count("/anime/21/full"), 1u);
  EXPECT_EQ(served.state->relations.entry_count(), 1u);
}

// Each route answers 502 with its own list member present but empty beside the error, so a client
// can read that member without first checking the status. The lookups' markers show that the
// failures came from the sources and not from the routes.
TEST(AnimeRoutes, FailuresKeepTheRoutesShape) {
  Served served;
  served.services.jikan.route("/anime/21/full").reply(503);
  served.services.anilist.on_query("relations { edges", {graphql_data({{"Media", nullptr}})});
  served.services.anilist.on_query("synonyms", {graphql_data({{"Media", {{"title", nullptr}}}})});
  const auto relations = served.get("/api/anime/relations/21");
  EXPECT_EQ(status_line(relations), kBadGateway);
  EXPECT_EQ(body_of(relations),
            R"({"error":"anime relation provider is temporarily unavailable)" + kSuffix + R"(","relations":[]})");
  const auto titles = served.get("/api/anime/alttitles/21");
  EXPECT_EQ(status_line(titles), kBadGateway);
  EXPECT_EQ(body_of(titles), R"({"error":"anime title provider is temporarily unavailable)" + kSuffix + R"(","titles":[]})");
  EXPECT_TRUE(served.state->failures.contains(relations_failure_key(21)));
  EXPECT_TRUE(served.state->failures.contains(titles_failure_key(21)));
}

TEST(AnimeRoutes, AlternativeTitles) {
  Served served;
  served.services.anilist.on_query(
      "synonyms", {graphql_data({{"Media", {{"title", {{"romaji", "A"}, {"english", "A"}, {"native", "B"}}},
                                            {"synonyms", json::array({"B", "", "C", 5})}}}})});
  const auto reply = served.get("/api/anime/alttitles/21");
  EXPECT_EQ(status_line(reply), kOk);
  EXPECT_EQ(body_of(reply), R"({"titles":["A","B","C"]})");
  // The other spelling of the id gives the same body.
  EXPECT_EQ(body_of(served.get("/api/anime/alttitles/021")), body_of(reply));
}

TEST(AnimeRoutes, TheCountOnlyFlag) {
  Served served;
  served.services.jikan.anime(21, kJikanRecord);
  served.services.jikan.episodes(21, {jikan_episode_items(1, 3)});
  const std::string count = R"({"count":3,"episodes":[]})";
  struct Case {
    const char* query;
    const char* status;
    std::string body;
  };
  // Only the first count_only is read, so a valid first value hides a bad second one, while a bad
  // first value is refused despite a valid second. The parameter's name is percent-decoded before
  // it is matched. The value must be spelled exactly: TRUE, 1 and an empty value are refused, not
  // taken as false.
  const Case cases[] = {
      {"?count_only=true", "HTTP/1.1 200 OK", count},
      {"?count_only=true&count_only=x", "HTTP/1.1 200 OK", count},
      {"?count%5Fonly=true", "HTTP/1.1 200 OK", count},
      {"?count_only=x&count_only=true", "HTTP/1.1 422 Unprocessable Entity", refusal("invalid anime episode request")},
      {"?count_only=TRUE", "HTTP/1.1 422 Unprocessable Entity", refusal("invalid anime episode request")},
      {"?count_only=", "HTTP/1.1 422 Unprocessable Entity", refusal("invalid anime episode request")},
      {"?count_only=1", "HTTP/1.1 422 Unprocessable Entity", refusal("invalid anime episode request")},
  };
  for (const auto& c : cases) {
    const auto reply = served.get(std::string("/api/anime/episodes/21") + c.query);
    EXPECT_EQ(status_line(reply), c.status) << c.query;
    EXPECT_EQ(body_of(reply), c.body) << c.query;
  }
  // An absent flag means the same as false, and a parameter the route does not know is ignored.
  for (const char* query : {"", "?count_only=false", "?other=1"}) {
    const auto reply = served.get(std::string("/api/anime/episodes/21") + query);
    EXPECT_EQ(status_line(reply), kOk) << query;
    EXPECT_EQ(json::parse(body_of(reply))["episodes"].size(), 3u) << query;
  }
}

// What the episode lookup finds, as the client reads it: the whole list with
// its count, the count alone, and each failure in the route's shape.
TEST(AnimeRoutes, EpisodeRepliesFollowTheLookup) {
  Served served;
  served.services.jikan.anime(21, kJikanRecord);
  // Two episodes are listed while the anime's record says 3, so the expected count of 3 shows that
  // it comes from the record and not from the length of the list.
  served.services.jikan.episodes(21, {jikan_episode_items(1, 2)});
  // Both the record and the first episode page fail for 22, which leaves the lookup nothing to
  // build a count or a list from.
  served.services.jikan.route("/anime/22/full").reply(503);
  served.services.jikan.route("/anime/22/episodes?page=1").reply(503);
  // Puts an empty result straight into the store, so no request is needed. The same entry is read
  // in two ways below: as a list it is a valid empty reply, but a count alone of 0 is reported as
  // unavailable.
  served.state->episodes.insert(23, EpisodeList{0, {}});
  struct Case {
    const char* target;
    const std::string& status;
    std::string body;
  };
  const Case cases[] = {
      {"/api/anime/episodes/21", kOk,
       R"({"count":3,"episodes":[{"mal_id":1,"number":1,"title":"Episode 1"},)"
       R"({"mal_id":2,"number":2,"title":"Episode 2"}]})"},
      {"/api/anime/episodes/22?count_only=true", kBadGateway, episodes_unavailable()},
      {"/api/anime/episodes/22", kBadGateway, episodes_unavailable()},
      {"/api/anime/episodes/23", kOk, R"({"count":0,"episodes":[]})"},
      {"/api/anime/episodes/23?count_only=true", kBadGateway, episodes_unavailable()},
  };
  for (const auto& c : cases) {
    const auto reply = served.get(c.target);
    EXPECT_EQ(status_line(reply), c.status) << c.target;
    EXPECT_EQ(body_of(reply), c.body) << c.target;
    EXPECT_TRUE(has_header(reply, "cache-control: no-store")) << c.target;
  }
}

// Where the path route refuses a bad id with 422, this one treats it as no id at all and answers
// 200 with an empty list. Zero, signs, trailing letters and 16 digits are judged as in the path,
// and leading zeros are accepted.
TEST(AnimeRoutes, TheEpisodesQueryRouteChoosesItsId) {
  Served served;
  served.services.jikan.anime(21, kJikanRecord);
  served.services.jikan.episodes(21, {jikan_episode_items(1, 3)});
  const std::string empty = R"({"count":0,"episodes":[]})";
  struct Case {
    const char* query;
    bool listed;  // the episodes of 21, or the empty reply
  };
  const Case cases[] = {
      {"", false},
      {"?other=21", false},
      {"?mal_id=21", true},
      {"?mal%5Fid=0021", true},
      {"?mal_id=0", false},
      {"?mal_id=+21", false},
      {"?mal_id=21a", false},
      {"?mal_id=", false},
      {"?mal_id=1234567890123456", false},
      {"?mal_id=x&mal_id=21", false},  // only the first is looked at
  };
  for (const auto& c : cases) {
    const auto reply = served.get(std::string("/api/anime/episodes") + c.query);
    EXPECT_EQ(status_line(reply), kOk) << c.query;
    EXPECT_TRUE(has_header(reply, "cache-control: no-store")) << c.query;
    if (c.listed) {
      EXPECT_EQ(json::parse(body_of(reply))["count"], 3) << c.query;
    } else {
      EXPECT_EQ(body_of(reply), empty) << c.query;
    }
  }
  // Without an anilist_id there is nothing to resolve, so AniList must not be asked, not even when
  // the mal_id is unusable.
  EXPECT_EQ(served.services.anilist.service().journal().size(), 0u);
}

TEST(AnimeRoutes, TheEpisodesQueryRouteResolvesAnAniListId) {
  Served served;
  constexpr const char* kById = "Media(id:$id, type:ANIME)";
  served.services.jikan.anime(21, kJikanRecord);
  served.services.jikan.episodes(21, {jikan_episode_items(1, 3)});
  served.services.anilist.on_query(
      kById, {graphql_data({{"Media", {{"id", 21}, {"idMal", 21}, {"title", {{"romaji", "ONE PIECE"}}}}}})});
  // The unusable mal_id does not end the request: the route goes on to anilist_id, resolves it
  // through AniList to the idMal in the reply, and reads that anime's episodes from Jikan.
  const auto reply = served.get("/api/anime/episodes?mal_id=bad&anilist_id=21");
  EXPECT_EQ(status_line(reply), kOk);
  EXPECT_EQ(json::parse(body_of(reply))["episodes"].size(), 3u);
}

TEST(AnimeRoutes, AnIdentityWithoutAMalIdGivesItsEpisodeCount) {
  Served served;
  constexpr const char* kById = "Media(id:$id, type:ANIME)";
  // The reply has no idMal, so there is no MyAnimeList id to look episodes up by. The route falls
  // back to the total of 12 that came with the identity and leaves the list empty.
  served.services.anilist.on_query(
      kById, {graphql_data({{"Media", {{"id", 5}, {"title", {{"romaji", "Donghua"}}}, {"episodes", 12}}}})});
  const auto reply = served.get("/api/anime/episodes?anilist_id=5");
  EXPECT_EQ(status_line(reply), kOk);
  EXPECT_EQ(body_of(reply), R"({"count":12,"episodes":[]})");
}

// AniList answers an id it does not know with 404 and its GraphQL error
// list: the anime does not exist, so it has no episodes; asking again gives
// the same answer, not an outage.
TEST(AnimeRoutes, AnUnknownAniListIdHasNoEpisodes) {
  Served served;
  const json not_found = {
      {"errors", {{{"message", "Not Found."}, {"status", 404}, {"locations", {{{"line", 1}, {"column", 17}}}}}}},
      {"data", {{"Media", nullptr}}}};
  served.services.anilist.on_query("Media(id:$id, type:ANIME)", {nalvo::testing::json_reply(404, not_found)});
  // The second round must repeat the first reply without another request. The call count of 1
  // after the loop shows that the unknown id was remembered.
  for (int i = 0; i < 2; ++i) {
    const auto reply = served.get("/api/anime/episodes?anilist_id=999");
    EXPECT_EQ(status_line(reply), kOk) << i;
    EXPECT_TRUE(has_header(reply, "cache-control: no-store")) << i;
    EXPECT_EQ(body_of(reply), R"({"count":0,"episodes":[]})") << i;
  }
  EXPECT_EQ(served.services.anilist.calls("Media(id:$id, type:ANIME)"), 1u);
}

// An anime nobody can identify has no episodes; a service that is busy or
// failing is not the same answer.
TEST(AnimeRoutes, TheEpisodesQueryRouteTellsABusyServiceFromAnUnknownAnime) {
  {
    // Every block builds its own server, since all three use AniList id 7 and a marker or stub
    // from one would decide the next. Here AniList answers 503 with an HTML page, which tells
    // nothing about the anime and so is reported as an outage.
    Served served;
    served.services.anilist.on_query("Media(id:$id, type:ANIME)", {nalvo::testing::html_reply(503)});
    const auto reply = served.get("/api/anime/episodes?anilist_id=7");
    EXPECT_EQ(status_line(reply), kBadGateway);
    EXPECT_EQ(body_of(reply), episodes_unavailable());
  }
  {
    // The limiter refused this identity's lookup a moment ago.
    Served served;
    // The marker is found only if this key equals the one the route derives from ?anilist_id=7, so
    // the request sets that one field and nothing else.
    const std::string key = identity_cache_key(ResolveRequest{.anilist = 7});
    // The kind of mark decides the reply: capacity means the lookup was not carried out, which
    // gives 502, while the default mark used in the next block gives 200 with no episodes.
    served.state->failures.insert(identity_failure_key(key), FailureMark::capacity);
    const auto reply = served.get("/api/anime/episodes?anilist_id=7");
    EXPECT_EQ(status_line(reply), kBadGateway);
    EXPECT_EQ(body_of(reply), episodes_unavailable());
  }
  {
    // Nothing identified it a moment ago.
    Served served;
    served.state->failures.insert(identity_failure_key(identity_cache_key(ResolveRequest{.anilist = 7})), FailureMark{});
    const auto reply = served.get("/api/anime/episodes?anilist_id=7");
    EXPECT_EQ(status_line(reply), kOk);
    EXPECT_EQ(body_of(reply), R"({"count":0,"episodes":[]})");
    // The empty journal proves that the marker gave the answer; a real lookup would have left a
    // request behind.
    EXPECT_EQ(served.services.anilist.service().journal().size(), 0u);
  }
}

}  // namespace
}  // namespace orvo
