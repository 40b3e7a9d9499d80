/*
 * Checks how a single catalogue entry becomes a title, one member at a time, and then how a list
 * of entries is filtered. An entry without a usable kind, id or title is dropped whole, while a
 * bad year, rating, image or overview leaves just that member empty. Where a member has several
 * spellings, an unusable one gives way to the next. The image address and date helpers are also
 * called directly.
 */
#include "portun/src/orvo/catalogue/items.hpp"

#include <gtest/gtest.h>

namespace orvo {
namespace {

using nlohmann::json;
constexpr std::string_view kTmdb = "image.tmdb.org";

// The hint defaults to movie so that tests of other members need no type. Passing nullopt shows
// what happens when nothing else tells the kind.
std::optional<WatchTitle> item(const json& value, std::optional<WatchKind> hint = WatchKind::movie) {
  return normalize_watch_item(value, hint, kTmdb);
}

TEST(WatchItems, KindComesFromTypeElseTheHint) {
  EXPECT_EQ(item({{"id", 1}, {"title", "A"}, {"type", "tv"}})->type, "tv");
  // The comparison is case-sensitive: "TV" is unknown, so the hint decides, and without a hint the
  // entry is dropped. A known type beats the hint.
  EXPECT_EQ(item({{"id", 1}, {"title", "A"}, {"type", "TV"}})->type, "movie");
  EXPECT_FALSE(item({{"id", 1}, {"title", "A"}, {"type", "TV"}}, std::nullopt));
  EXPECT_EQ(item({{"id", 1}, {"title", "A"}, {"type", "TV"}}, WatchKind::tv)->type, "tv");
  EXPECT_EQ(item({{"id", 1}, {"title", "A"}, {"type", "movie"}}, WatchKind::tv)->type, "movie");
  EXPECT_FALSE(item(json::array()));
  EXPECT_FALSE(item("550"));
}

TEST(WatchItems, Ids) {
  struct Case {
    json id;
    std::optional<std::string> expected;
  };
  // An id has at most ten digits: 9999999999 passes and 12345678901 does not. Strings are trimmed
  // but may not start with a zero, and 55.0 is refused although its value is whole. The ULL
  // literal makes an unsigned JSON number, so both integer kinds are covered.
  const Case cases[] = {
      {550, "550"},         {" 550 ", "550"},   {"0550", std::nullopt},       {55.0, std::nullopt},
      {-5, std::nullopt},   {"", std::nullopt}, {12345678901LL, std::nullopt}, {4294967295ULL, "4294967295"},
      {9999999999LL, "9999999999"}, {nullptr, std::nullopt}, {"55a", std::nullopt}, {true, std::nullopt},
  };
  for (const auto& c : cases) {
    auto title = item({{"id", c.id}, {"title", "A"}});
    EXPECT_EQ(title ? std::optional(title->id) : std::nullopt, c.expected) << c.id.dump();
  }
}

TEST(WatchItems, TitleThenName) {
  EXPECT_EQ(item({{"id", 1}, {"title", " Heat "}, {"name", "x"}})->title, "Heat");
  // A blank title counts as absent, so the name is used.
  EXPECT_EQ(item({{"id", 1}, {"title", "  "}, {"name", "Lost"}})->title, "Lost");
  EXPECT_FALSE(item({{"id", 1}, {"title", 5}}));
}

TEST(WatchItems, Years) {
  struct Case {
    json members;
    std::optional<std::int64_t> year;
  };
  // A date beats the year member, so 2004 wins over 1869. Just the first four characters of a date
  // are read: "1984x" gives 1984, while "Summer 2004" gives nothing. The year 2201 is out of
  // range.
  const Case cases[] = {
      {{{"year", 1869}, {"release_date", "2004-05-14"}}, 2004},
      {{{"year", "1999"}}, 1999},
      {{{"year", 2201}}, std::nullopt},
      {{{"release_date", "Summer 2004"}}, std::nullopt},
      {{{"release_date", nullptr}, {"first_air_date", "2011-04-17"}}, 2011},
      {{{"releaseDate", "1984x"}}, 1984},
      {{{"release_date", " 2004-05-14"}}, std::nullopt},  // not trimmed
  };
  for (const auto& c : cases) {
    json value = c.members;
    // Without an id and a title the whole entry would be dropped, and there would be no year to
    // look at.
    value["id"] = 1;
    value["title"] = "A";
    EXPECT_EQ(item(value)->year, c.year) << c.members.dump();
  }
}

TEST(WatchItems, Ratings) {
  struct Case {
    json members;
    std::optional<double> rating;
  };
  // Values are rounded to one decimal, so 7.25 gives 7.3, but they are checked before rounding.
  // That is why 10.04 is refused though it would round to 10.0, and why 0 means unrated while 0.04
  // gives a real 0.0. "nan" and "inf" are refused even though number parsers commonly accept them.
  const Case cases[] = {
      {{{"rating", "7.25"}}, 7.3},         {{{"vote_average", 0}}, std::nullopt},
      {{{"rating", 10.04}}, std::nullopt}, {{{"rating", nullptr}, {"vote_average", 8}}, 8.0},
      {{{"rating", 0.04}}, 0.0},           {{{"rating", "nan"}}, std::nullopt},
      {{{"rating", "+6.55"}}, 6.6},        {{{"rating", "7,5"}}, std::nullopt},
      {{{"rating", -3}}, std::nullopt},    {{{"rating", 10}}, 10.0},
      {{{"rating", "inf"}}, std::nullopt}, {{{"rating", true}}, std::nullopt},
  };
  for (const auto& c : cases) {
    json value = c.members;
    value["id"] = 1;
    value["title"] = "A";
    EXPECT_EQ(item(value)->rating, c.rating) << c.members.dump();
  }
}

TEST(WatchItems, ImageAddresses) {
  struct Case {
    json value;
    std::optional<std::string> expected;
  };
  // On the configured host the size after /t/p/ is replaced, and letter case and the default port
  // are normalized away. An address there without a size and a file stays as it is, as does one on
  // another host. Plain http, relative paths, other schemes, user names and other ports give no
  // address at all.
  const Case cases[] = {
      {"https://image.tmdb.org/t/p/w92/x.jpg", "https://image.tmdb.org/t/p/w342/x.jpg"},
      {"https://IMAGE.tmdb.org:443/t/p/original/a/b.jpg?v=1#f", "https://image.tmdb.org/t/p/w342/a/b.jpg?v=1#f"},
      {"https://image.tmdb.org/t/p/", "https://image.tmdb.org/t/p/"},
      {"https://image.tmdb.org/x.jpg", "https://image.tmdb.org/x.jpg"},
      {"https://cdn.example-films.net/t/p/w92/x.jpg", "https://cdn.example-films.net/t/p/w92/x.jpg"},
      {"http://image.tmdb.org/t/p/w92/x.jpg", std::nullopt},
      {"/x.jpg", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"https://user@image.tmdb.org/t/p/w92/x.jpg", std::nullopt},
      {"https://image.tmdb.org:8443/t/p/w92/x.jpg", std::nullopt},
      {"   ", std::nullopt},
      {42, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(watch_image_url(c.value, "w342", kTmdb), c.expected) << c.value.dump();
  // Without a configured image host nothing is resized.
  EXPECT_EQ(watch_image_url("https://image.tmdb.org/t/p/w92/x.jpg", "w342", ""),
            "https://image.tmdb.org/t/p/w92/x.jpg");
}

TEST(WatchItems, PosterSizesAndFallbacks) {
  auto title = item({{"id", 1},
                     {"title", "A"},
                     {"poster", nullptr},
                     {"image", "https://image.tmdb.org/t/p/w92/p.jpg"},
                     {"backdrop_path", "https://image.tmdb.org/t/p/original/b.jpg"},
                     {"overview", "  "}});
  // Both poster sizes are made from one source, here image, because poster is null.
  EXPECT_EQ(title->poster_url, "https://image.tmdb.org/t/p/w342/p.jpg");
  EXPECT_EQ(title->poster_small_url, "https://image.tmdb.org/t/p/w185/p.jpg");
  EXPECT_EQ(title->backdrop_url, "https://image.tmdb.org/t/p/w780/b.jpg");
  EXPECT_EQ(title->overview, std::nullopt);
}

TEST(WatchItems, Dates) {
  EXPECT_EQ(normalize_watch_date(" 2004-05-14 "), "2004-05-14");
  // The shape is checked, not the calendar. Outer spaces are trimmed here, although the year is
  // not read from a date that starts with a space.
  EXPECT_EQ(normalize_watch_date("2004-13-99"), "2004-13-99");
  for (const json& bad : {json("2004-5-14"), json("2004/05/14"), json("2004-05-1x"), json(20040514), json()}) {
    EXPECT_EQ(normalize_watch_date(bad), std::nullopt) << bad.dump();
  }
}

TEST(WatchItems, ListsDropBrokenAndRepeatedEntriesAndStopAtTheLimit) {
  const json list = json::array({
      {{"id", 550}, {"title", "Fight Club"}},
      {{"title", "no id"}},
      "junk",
      {{"id", "550"}, {"title", "Fight Club again"}},
      {{"id", 550}, {"title", "The show"}, {"type", "tv"}},
      {{"id", 603}, {"title", "The Matrix"}},
      {{"id", 604}, {"title", "Reloaded"}},
  });
  auto titles = normalize_watch_items(list, WatchKind::movie, 3, kTmdb);
  // The limit counts kept titles, so the two broken entries do not use it up. Repeats are found by
  // kind and id together: the string "550" repeats the number 550, but the show with id 550 is a
  // different title. The Matrix fills the third place and Reloaded is cut.
  ASSERT_EQ(titles.size(), 3u);
  EXPECT_EQ(titles[0].title, "Fight Club");
  EXPECT_EQ(titles[1].type, "tv");
  EXPECT_EQ(titles[2].id, "603");
  EXPECT_TRUE(normalize_watch_items(json::object(), WatchKind::movie, 3, kTmdb).empty());
}

}  // namespace
}  // namespace orvo
