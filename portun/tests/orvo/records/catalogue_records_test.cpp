/*
 * Checks how catalogue records are added to a JSON object that the caller owns. Each serialiser
 * sets its own member in that object, so several of them can fill one reply one after another. The
 * object keeps its keys sorted, so the order of the calls doesn't show in the text. Most
 * expectations turn on whether an unknown value is left out or written as null.
 */
#include "portun/src/orvo/records/catalogue_records.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/text/json.hpp"

namespace orvo {
namespace {

std::string text(const nlohmann::json& value) { return platform::json::dump_compact(value); }

TEST(CatalogueRecords, TitlesLeaveOutWhatIsNotKnown) {
  nlohmann::json reply = nlohmann::json::object();
  // The member name is passed in, so the same serialiser also writes "recommendations" further
  // down. The first title has no optional values and shrinks to three members; nothing is written
  // as null.
  serialize_watch_title(reply, "results",
                        {{.id = "550", .type = "movie", .title = "Fight Club"},
                         {.id = "1399", .type = "tv", .title = "T", .year = 2011, .rating = 8.0, .poster_url = "p",
                          .poster_small_url = "s", .backdrop_url = "b", .overview = "o"}});
  EXPECT_EQ(text(reply), R"({"results":[{"id":"550","title":"Fight Club","type":"movie"},)"
                         R"({"backdropUrl":"b","id":"1399","overview":"o","posterSmallUrl":"s","posterUrl":"p",)"
                         R"("rating":8.0,"title":"T","type":"tv","year":2011}]})");
}

TEST(CatalogueRecords, RatingForms) {
  struct Case {
    double rating;
    const char* expected;
  };
  // Whole ratings keep a decimal point, so 8 is written as 8.0. NaN and infinity have no JSON form
  // and become null.
  const Case cases[] = {
      {8, R"({"rating":8.0})"},
      {7.25, R"({"rating":7.25})"},
      {0, R"({"rating":0.0})"},
      {-1.5, R"({"rating":-1.5})"},
      {std::numeric_limits<double>::quiet_NaN(), R"({"rating":null})"},
      {std::numeric_limits<double>::infinity(), R"({"rating":null})"},
  };
  for (const auto& c : cases) {
    // The old text shows that an existing member is overwritten.
    nlohmann::json object = {{"rating", "old"}};
    serialize_rating_field(object, c.rating);
    EXPECT_EQ(text(object), c.expected) << c.rating;
  }
}

TEST(CatalogueRecords, EpisodesCastAndVideos) {
  nlohmann::json details = nlohmann::json::object();
  // An empty name is still written, since only absent optional values are left out. A runtime
  // stays an integer (62), while a rating of 9 becomes 9.0.
  serialize_watch_episode(details, {{.number = 1, .name = "Pilot"},
                                    {.number = 2, .name = "", .overview = "o", .still_url = "s", .air_date = "2011-04-17",
                                     .rating = 9, .runtime = 62}});
  serialize_cast_member(details, {{.name = "A"}, {.name = "B", .character = "C", .profile_url = "u"}});
  serialize_video(details, {{.key = "k", .name = "", .site = "", .type = "Trailer"}});
  EXPECT_EQ(text(details),
            R"({"cast":[{"name":"A"},{"character":"C","name":"B","profileUrl":"u"}],)"
            R"("episodes":[{"name":"Pilot","number":1},{"airDate":"2011-04-17","name":"","number":2,"overview":"o",)"
            R"("rating":9.0,"runtime":62,"stillUrl":"s"}],"videos":[{"key":"k","name":"","site":"","type":"Trailer"}]})");
  // Empty lists still produce their members, as empty arrays, so a reader of the reply finds an
  // array in each case.
  nlohmann::json empty = nlohmann::json::object();
  serialize_watch_episode(empty, {});
  serialize_cast_member(empty, {});
  serialize_video(empty, {});
  serialize_watch_title(empty, "recommendations", {});
  EXPECT_EQ(text(empty), R"({"cast":[],"episodes":[],"recommendations":[],"videos":[]})");
}

// Unlike the optional members of titles and episodes, this one is written as null when unknown.
// The second call replaces that null in the same object.
TEST(CatalogueRecords, TheIdentityEpisodesMemberIsAlwaysWritten) {
  nlohmann::json identity = nlohmann::json::object();
  serialize_episodes_field(identity, std::nullopt);
  EXPECT_EQ(text(identity), R"({"episodes":null})");
  serialize_episodes_field(identity, 24);
  EXPECT_EQ(text(identity), R"({"episodes":24})");
}

}  // namespace
}  // namespace orvo
