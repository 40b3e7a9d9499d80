/*
 * Hands small JSON documents to the normalizers of the home, page, season and details routes and
 * compares what comes back. A refused document is judged by its error kind: a broken shape is
 * invalid_payload, a document that does not fit the request is mismatch, and a home page without a
 * usable rail is empty. Accepted documents show how repeated, broken and surplus entries are
 * dropped and how absent members get defaults. The tests share nothing but constants and small
 * builders, so their order does not matter.
 */
#include "portun/src/orvo/catalogue/documents.hpp"

#include <gtest/gtest.h>

namespace orvo {
namespace {

using nlohmann::json;
constexpr std::string_view kTmdb = "image.tmdb.org";

// Precondition: the result is a failure. The callers pass calls that are expected to be refused.
UpstreamErrorKind error_of(const auto& result) { return result.error().kind; }

json movie(int id, const char* title) { return {{"id", id}, {"title", title}}; }

TEST(WatchDocuments, ShapesThatFailEveryRoute) {
  // The last document has a usable results list, which the page route would accept even when
  // empty, so there it is the false success flag that causes the refusal.
  for (const json& document : {json(), json::array(), json("x"), json{{"success", false}, {"results", json::array()}}}) {
    EXPECT_EQ(error_of(normalize_watch_home(document, kTmdb)), UpstreamErrorKind::invalid_payload);
    EXPECT_EQ(error_of(normalize_watch_page(document, WatchKind::movie, kTmdb)), UpstreamErrorKind::invalid_payload);
    EXPECT_EQ(error_of(normalize_watch_season(document, "1399", 1, kTmdb)), UpstreamErrorKind::invalid_payload);
    EXPECT_EQ(error_of(normalize_watch_details(document, WatchKind::movie, "550", kTmdb)),
              UpstreamErrorKind::invalid_payload);
  }
}

TEST(WatchDocuments, HomeKeepsKnownRailsInTheirOrder) {
  const json document = {
      {"success", "yes"},  // not a boolean: passes
      {"rails",
       {{"comedy_movies", {{"results", {movie(1, "Airplane!")}}}},
        {"popular_tv", {{"results", {movie(1399, "Game of Thrones"), movie(1399, "again")}}}},
        {"trending_movies", {{"results", {movie(550, "Fight Club"), movie(550, "twice")}}}},
        {"action_movies", {{"results", json::array()}}},
        {"scifi_movies", "not an object"},
        {"anime", {{"results", {movie(2, "Outside the list")}}}}}}};
  auto rails = normalize_watch_home(document, kTmdb);
  ASSERT_TRUE(rails);
  // Three of six rails survive: the empty one, the one that is not an object and the unknown
  // "anime" are dropped. The JSON object keeps its keys sorted, so the order checked below cannot
  // come from the document.
  ASSERT_EQ(rails->size(), 3u);
  EXPECT_EQ((*rails)[0].name, "trending_movies");
  EXPECT_EQ((*rails)[0].results.size(), 1u);
  EXPECT_EQ((*rails)[1].name, "popular_tv");
  // The builder writes no type, so "tv" has to come from the rail.
  EXPECT_EQ((*rails)[1].results[0].type, "tv");
  EXPECT_EQ((*rails)[2].name, "comedy_movies");

  // A well-formed object that holds just unknown rails is empty, while rails of the wrong JSON
  // type are an invalid payload.
  EXPECT_EQ(error_of(normalize_watch_home({{"rails", {{"anime", {{"results", {movie(1, "A")}}}}}}}, kTmdb)),
            UpstreamErrorKind::empty);
  EXPECT_EQ(error_of(normalize_watch_home({{"rails", json::array()}}, kTmdb)), UpstreamErrorKind::invalid_payload);

  json long_rail = json::array();
  // The ids all differ, so the drop from 50 to 40 comes from the limit of a rail and not from the
  // removal of repeats.
  for (int i = 1; i <= 50; ++i) long_rail.push_back(movie(i, "M"));
  auto capped = normalize_watch_home({{"rails", {{"new_releases", {{"results", long_rail}}}}}}, kTmdb);
  EXPECT_EQ((*capped)[0].results.size(), 40u);
}

TEST(WatchDocuments, PageTotals) {
  struct Case {
    json document;
    std::int64_t page, total_pages, total_results;
  };
  json five = json::array();
  for (int i = 1; i <= 5; ++i) five.push_back(movie(i, "M"));
  // The page defaults to 1. Totals that contradict the document are raised: page 3 of 0 gives 3
  // pages, and a total of 2 with five results listed gives 5. Numbers may be strings, and a null
  // totalPages falls through to total_pages. The last case shows that an empty list is a valid
  // page, and that page 501 of 500 gives 501 pages.
  const Case cases[] = {
      {{{"results", five}}, 1, 1, 5},
      {{{"results", five}, {"page", 3}, {"total_pages", 0}}, 3, 3, 5},
      {{{"results", five}, {"totalResults", 2}}, 1, 1, 5},
      {{{"results", five}, {"page", "2"}, {"totalPages", nullptr}, {"total_pages", 40}, {"total_results", 800}},
       2, 40, 800},
      {{{"results", json::array()}, {"page", 501}, {"total_pages", 500}, {"total_results", 10000}}, 501, 501, 10000},
  };
  for (const auto& c : cases) {
    auto page = normalize_watch_page(c.document, WatchKind::movie, kTmdb);
    ASSERT_TRUE(page) << c.document.dump();
    EXPECT_EQ(page->page, c.page);
    EXPECT_EQ(page->total_pages, c.total_pages);
    EXPECT_EQ(page->total_results, c.total_results);
  }
  // Null is not taken for an empty list, which would have passed.
  EXPECT_EQ(error_of(normalize_watch_page({{"results", nullptr}}, WatchKind::movie, kTmdb)),
            UpstreamErrorKind::invalid_payload);
}

TEST(WatchDocuments, Seasons) {
  // Season 2 was sent where season 1 was asked for. The next two documents lack the episodes and
  // the season number, and both count as a mismatch too, not as an invalid payload.
  EXPECT_EQ(error_of(normalize_watch_season({{"number", 2}, {"episodes", json::array()}}, "1399", 1, kTmdb)),
            UpstreamErrorKind::mismatch);
  EXPECT_EQ(error_of(normalize_watch_season({{"season_number", 1}}, "1399", 1, kTmdb)), UpstreamErrorKind::mismatch);
  EXPECT_EQ(error_of(normalize_watch_season({{"episodes", json::array()}}, "1399", 1, kTmdb)),
            UpstreamErrorKind::mismatch);

  // Season 0 is a valid request, and the number may arrive as a string. With no name in the
  // document it is called "specials", while other seasons get "season" and their number.
  auto specials = normalize_watch_season({{"season_number", "0"}, {"episodes", json::array()}}, "1399", 0, kTmdb);
  ASSERT_TRUE(specials);
  EXPECT_EQ(specials->name, "specials");
  EXPECT_EQ(normalize_watch_season({{"number", 4}, {"episodes", json::array()}}, "1", 4, kTmdb)->name, "season 4");

  // The null number falls through to season_number. Of the seven entries three are kept: the
  // second episode 3 is a repeat, one episode 2 names season 2, number 0 is out of range and
  // "junk" is not an object. The foreign episode 2 stands before the right one, so it must be
  // dropped before repeats are looked for, or it would displace the entry with the rating.
  const json document = {
      {"number", nullptr},
      {"season_number", 1},
      {"episodes",
       {{{"episode_number", 3}, {"name", "Third"}},
        {{"number", 1}, {"season_number", 1}, {"runtime", 0}},
        {{"number", 3}, {"name", "Third again"}},
        {{"number", 2}, {"season_number", "2"}},
        {{"number", 2}, {"vote_average", 8.44}, {"air_date", "2011-04-24"},
         {"still_path", "https://image.tmdb.org/t/p/original/s.jpg"}, {"runtime", "56"}},
        {{"number", 0}},
        "junk"}}};
  auto season = normalize_watch_season(document, "1399", 1, kTmdb);
  ASSERT_TRUE(season);
  ASSERT_EQ(season->episodes.size(), 3u);
  EXPECT_EQ(season->episodes[0].number, 1);
  EXPECT_EQ(season->episodes[0].name, "episode 1");
  // A runtime of 0 means unknown and is not reported as zero minutes.
  EXPECT_EQ(season->episodes[0].runtime, std::nullopt);
  EXPECT_EQ(season->episodes[1].number, 2);
  // Ratings keep one decimal: 8.44 becomes 8.4.
  EXPECT_EQ(season->episodes[1].rating, 8.4);
  EXPECT_EQ(season->episodes[1].runtime, 56);
  // The original size in the address is replaced by the one used for stills.
  EXPECT_EQ(season->episodes[1].still_url, "https://image.tmdb.org/t/p/w300/s.jpg");
  // The episodes are sorted by number, and of two with the same number the first in the document
  // wins.
  EXPECT_EQ(season->episodes[2].name, "Third");
}

// Starts from a document that is accepted for movie 550 and overwrites or adds the given members,
// so each test spells out just what differs. An empty extra leaves the base as it is.
json details_of(json extra) {
  json document = {{"success", true}, {"id", 550}, {"title", "Fight Club"}, {"type", "movie"}};
  for (auto& [key, value] : extra.items()) document[key] = value;
  return document;
}

TEST(WatchDocuments, DetailsRefusals) {
  // Details need the success member to be present. The home, page and season routes accept
  // documents without it.
  json no_success = details_of({});
  no_success.erase("success");
  EXPECT_EQ(error_of(normalize_watch_details(no_success, WatchKind::movie, "550", kTmdb)),
            UpstreamErrorKind::invalid_payload);
  EXPECT_EQ(error_of(normalize_watch_details(details_of({{"title", nullptr}}), WatchKind::movie, "550", kTmdb)),
            UpstreamErrorKind::invalid_payload);
  // The type and the id must both agree with the request. Here the type differs, and in the next
  // check id 550 answers a request for 551.
  EXPECT_EQ(error_of(normalize_watch_details(details_of({{"type", "tv"}}), WatchKind::movie, "550", kTmdb)),
            UpstreamErrorKind::mismatch);
  EXPECT_EQ(error_of(normalize_watch_details(details_of({}), WatchKind::movie, "551", kTmdb)),
            UpstreamErrorKind::mismatch);
}

TEST(WatchDocuments, DetailsMembers) {
  json cast = json::array();
  // The five entries without a name come first on purpose. Of 25 entries 15 must remain, so the
  // nameless ones are dropped before the limit is applied; cutting to 15 first would leave 10.
  for (int i = 0; i < 5; ++i) cast.push_back({{"character", "nobody"}});
  for (int i = 0; i < 20; ++i) cast.push_back({{"name", "Actor " + std::to_string(i)}});
  const json document = details_of({
      {"runtime", 139},
      {"original_language", "EN"},
      {"releaseDate", nullptr},
      {"release_date", "1999-10-15"},
      {"genres", {"Drama", {{"id", 53}, {"name", " Thriller "}}, "", 7, " Crime "}},
      {"cast", cast},
      {"trailers", {{{"key", "SUXWAEX2jlg"}, {"site", "YouTube"}, {"name", "Trailer"}},
                    {{"key", "bad key"}, {"site", "YouTube"}},
                    {{"key", "no-site"}}}},
      {"similar", {{{"id", 603}, {"title", "The Matrix"}, {"type", "movie"}}, {{"id", 604}, {"title", "untyped"}}}},
      {"seasons", {{{"number", 1}}}},
      {"number_of_seasons", 0},
  });
  auto details = normalize_watch_details(document, WatchKind::movie, "550", kTmdb);
  ASSERT_TRUE(details);
  EXPECT_EQ(details->title.year, 1999);
  EXPECT_EQ(details->runtime, 139);
  EXPECT_EQ(details->original_language, "en");
  EXPECT_EQ(details->release_date, "1999-10-15");
  // The name of a genre object is trimmed, but a plain string is kept as written, spaces included.
  // The empty string and the number are dropped.
  EXPECT_EQ(details->genres, (std::vector<std::string>{"Drama", "Thriller", " Crime "}));
  EXPECT_EQ(details->cast.size(), 15u);
  // A key with a space and an entry without a site are refused. The entry that is kept has no
  // type, which gives an empty string and not a refusal.
  ASSERT_EQ(details->videos.size(), 1u);
  EXPECT_EQ(details->videos[0].type, "");
  // Recommendations get no kind from the movie they belong to, so the untyped entry is dropped.
  ASSERT_EQ(details->recommendations.size(), 1u);
  EXPECT_TRUE(details->seasons.empty());
  EXPECT_EQ(details->number_of_seasons, std::nullopt);

  // A language code that does not fit is left out, and the rest of the document still passes.
  EXPECT_EQ(normalize_watch_details(details_of({{"original_language", "eng1"}}), WatchKind::movie, "550", kTmdb)
                ->original_language,
            std::nullopt);
}

TEST(WatchDocuments, ShowDetailsHaveSortedSeasonsAndNoRuntime) {
  // The id is a string, the title comes from name, and there is no type member to compare with the
  // request. The seasons are out of order, with a repeated 2 and a negative number that is
  // dropped.
  json document = {{"success", true}, {"id", "1399"}, {"name", "Game of Thrones"}, {"runtime", 60},
                   {"seasons", {{{"season_number", 2}, {"episode_count", 10}},
                                {{"season_number", 0}, {"episode_count", -1}},
                                {{"season_number", 1}, {"name", "Season 1"}},
                                {{"season_number", 2}, {"name", "duplicate"}},
                                {{"season_number", -1}}}}};
  auto details = normalize_watch_details(document, WatchKind::tv, "1399", kTmdb);
  ASSERT_TRUE(details);
  // The document has a runtime of 60, but a show does not report one.
  EXPECT_EQ(details->runtime, std::nullopt);
  ASSERT_EQ(details->seasons.size(), 3u);
  EXPECT_EQ(details->seasons[0].name, "specials");
  // A count of -1 is treated as unknown, and the season itself is kept.
  EXPECT_EQ(details->seasons[0].episode_count, std::nullopt);
  EXPECT_EQ(details->seasons[1].name, "Season 1");
  // The first season 2 wins. It has no name, so it gets the default one, and "duplicate" never
  // shows.
  EXPECT_EQ(details->seasons[2].name, "season 2");
  EXPECT_EQ(details->seasons[2].episode_count, 10);
}

}  // namespace
}  // namespace orvo
