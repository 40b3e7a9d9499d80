/*
 * Runs a path, a query and a hand-written catalogue document through the route mapper and the
 * reply builder, then compares the complete JSON text that comes out. Comparing text rather than
 * parsed values makes member order, number format and left-out members part of what is checked. A
 * refused document travels through the same string, as its error code behind a prefix, so success
 * and failure are compared in the same way. The tests share no state beyond the constant image
 * host.
 */
#include "portun/src/orvo/catalogue/reply.hpp"

#include <gtest/gtest.h>

#include "platform/text/json.hpp"

namespace orvo {
namespace {

using nlohmann::json;
constexpr std::string_view kTmdb = "image.tmdb.org";

// The path and query have to be ones the mapper accepts, because the reply is built from the
// mapped route. The route matters to the result as well as the document: it supplies the series id
// of a season, for example.
std::string reply_text(std::string_view path, std::string_view query, const json& document) {
  auto route = map_watch_route(path, parse_query_pairs(query));
  EXPECT_TRUE(route);
  auto reply = build_watch_reply(*route, document, kTmdb);
  // A successful reply in these tests starts with a bracket or a brace, so the prefix cannot be
  // confused with one.
  if (!reply) return "error:" + reply.error().code();
  return platform::json::dump_compact(*reply);
}

TEST(WatchReply, HomeIsAnArrayOfRails) {
  // The extra pair of braces around the id and name pairs makes results an array holding one
  // object; without it nlohmann would read the pairs as the object itself.
  const json document = {{"success", true},
                         {"rails", {{"popular_tv", {{"results", {{{"id", 1399}, {"name", "Game of Thrones"}}}}}}}}};
  // The key of a rail becomes its id, the numeric 1399 becomes text, and name becomes title.
  // Neither the rail nor its item states a type in the document, yet both come out as tv.
  EXPECT_EQ(reply_text("/api/watch/home", "", document),
            R"([{"id":"popular_tv","results":[{"id":"1399","title":"Game of Thrones","type":"tv"}],"type":"tv"}])");
}

// Byte order puts posterSmallUrl before posterUrl, since S is 0x53 and U is 0x55. The integer 8
// must be written as 8.0, so the rating reaches the client as a fractional number whatever form
// the upstream used.
TEST(WatchReply, PageMembersInByteOrderAndRatingsWithAFraction) {
  const json document = {
      {"results",
       {{{"id", 603},
         {"title", "The Matrix"},
         {"vote_average", 8},
         {"release_date", "1999-03-31"},
         {"poster_path", "https://image.tmdb.org/t/p/original/m.jpg"},
         {"backdrop_path", "https://image.tmdb.org/t/p/original/b.jpg"},
         {"overview", "A hacker learns the truth."}}}},
      {"page", 1},
      {"total_pages", 1},
      {"total_results", 1}};
  // The original-size image addresses are rewritten: w780 for the backdrop, w342 and w185 for the
  // poster. A list item gets the year 1999 taken from its release date, but not the date itself.
  EXPECT_EQ(reply_text("/api/watch/search", "q=matrix&type=movie", document),
            R"({"page":1,"results":[{"backdropUrl":"https://image.tmdb.org/t/p/w780/b.jpg","id":"603",)"
            R"("overview":"A hacker learns the truth.","posterSmallUrl":"https://image.tmdb.org/t/p/w185/m.jpg",)"
            R"("posterUrl":"https://image.tmdb.org/t/p/w342/m.jpg","rating":8.0,"title":"The Matrix","type":"movie",)"
            R"("year":1999}],"totalPages":1,"totalResults":1})");
  // With nothing but an empty results array, page and totalPages fall back to 1 and totalResults
  // to 0, and the reply is still a success.
  EXPECT_EQ(reply_text("/api/watch/discover", "type=tv", {{"results", json::array()}}),
            R"({"page":1,"results":[],"totalPages":1,"totalResults":0})");
}

TEST(WatchReply, SeasonWithAllEpisodesUnusableIsStillASeason) {
  // Number 0 and a missing number both make an episode unusable, so the list ends up empty without
  // failing the season.
  const json document = {{"season_number", 2},
                         {"air_date", "2012-04-01"},
                         {"episodes", {{{"number", 0}}, {{"name", "no number"}}}}};
  // The document has no name, so one is made from the number, "season 2". The seriesId comes from
  // the query, as the document does not hold it.
  EXPECT_EQ(reply_text("/api/watch/season", "id=1399&season=2", document),
            R"({"airDate":"2012-04-01","episodes":[],"name":"season 2","number":2,"seriesId":"1399"})");
  // This document uses number for the season and episode_number for the episode, the reverse of
  // the one above, so both spellings have to be read. The rating arrives as the text "7.9" and
  // leaves as a number.
  const json one = {{"number", 1}, {"episodes", {{{"episode_number", 1}, {"name", "Winter Is Coming"},
                                                  {"vote_average", "7.9"}, {"runtime", 62}}}}};
  EXPECT_EQ(reply_text("/api/watch/season", "id=1399&season=1", one),
            R"({"episodes":[{"name":"Winter Is Coming","number":1,"rating":7.9,"runtime":62}],"name":"season 1",)"
            R"("number":1,"seriesId":"1399"})");
}

TEST(WatchReply, MovieDetails) {
  const json document = {{"success", true},
                         {"id", 550},
                         {"type", "movie"},
                         {"title", "Fight Club"},
                         {"poster_path", "https://image.tmdb.org/t/p/original/p.jpg"},
                         {"runtime", 139},
                         {"genres", {{{"id", 18}, {"name", "Drama"}}}},
                         {"cast", {{{"name", "Edward Norton"}, {"character", "Narrator"}}}},
                         {"videos", {{{"key", "qtRKdVHc-cE"}, {"site", "YouTube"}, {"type", "Trailer"}}}}};
  // Details use a w500 poster where lists use w342. Genres shrink to their names, a video without
  // a name gets an empty one, and the absent recommendations and seasons are written as empty
  // arrays instead of being left out.
  EXPECT_EQ(reply_text("/api/watch/details", "type=movie&id=550", document),
            R"({"cast":[{"character":"Narrator","name":"Edward Norton"}],"genres":["Drama"],"id":"550",)"
            R"("posterSmallUrl":"https://image.tmdb.org/t/p/w185/p.jpg",)"
            R"("posterUrl":"https://image.tmdb.org/t/p/w500/p.jpg","recommendations":[],"runtime":139,)"
            R"("seasons":[],"title":"Fight Club","type":"movie",)"
            R"("videos":[{"key":"qtRKdVHc-cE","name":"","site":"YouTube","type":"Trailer"}]})");
}

TEST(WatchReply, ShowDetailsHaveSeasonsAndNeverARuntime) {
  const json document = {{"success", true},
                         {"id", 1399},
                         {"name", "Game of Thrones"},
                         {"first_air_date", "2011-04-17"},
                         {"runtime", 60},
                         {"number_of_seasons", 8},
                         {"seasons", {{{"season_number", 1}, {"episode_count", 10}, {"air_date", "2011-04-17"}}}}};
  // The document's runtime of 60 must not appear for a show. Year 2011 is derived from
  // first_air_date, which here is also kept in full as releaseDate.
  EXPECT_EQ(reply_text("/api/watch/details", "type=tv&id=1399", document),
            R"({"cast":[],"genres":[],"id":"1399","numberOfSeasons":8,"recommendations":[],)"
            R"("releaseDate":"2011-04-17","seasons":[{"airDate":"2011-04-17","episodeCount":10,"name":"season 1",)"
            R"("number":1}],"title":"Game of Thrones","type":"tv","videos":[],"year":2011})");
}

TEST(WatchReply, FailuresPassThrough) {
  EXPECT_EQ(reply_text("/api/watch/home", "", nullptr), "error:invalid_payload");
  // A document of the right shape with no rails is told apart from one that cannot be read at all,
  // as in the null case above.
  EXPECT_EQ(reply_text("/api/watch/home", "", {{"rails", json::object()}}), "error:empty");
  // The query asks for season 1 and the document says 2, so the reply is refused rather than
  // passed off as the season asked for.
  EXPECT_EQ(reply_text("/api/watch/season", "id=1&season=1", {{"number", 2}, {"episodes", json::array()}}),
            "error:mismatch");
}

}  // namespace
}  // namespace orvo
