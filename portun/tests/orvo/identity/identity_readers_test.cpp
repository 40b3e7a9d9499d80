// The readers of Jikan, anikoto and AniList records, on records shaped like
// the services' real replies: nulls where numbers are expected, missing
// titles, synonyms in many scripts, dates with only a year.
#include "portun/src/orvo/identity/identity_readers.hpp"

#include <gtest/gtest.h>

namespace orvo {
namespace {

using nlohmann::json;

// Feeds hand-built records to the three readers and checks what each one merges into an
// AnimeIdentity, with no fakes and no network. A test creates an identity, sometimes with fields
// already set, passes it to a reader with a record and compares the result. The common rules are
// that a value already known stays, that titles are appended without repeats, and that a value of
// an unusable kind leaves its field unset. A reader also notes its source name, which later shows
// who contributed.
TEST(ReadJikanIdentity, ReadsTheDataObject) {
  AnimeIdentity identity;
  identity.titles = {"One Piece"};
  const json document = {{"data",
                          {{"mal_id", 21},
                           {"title", "One Piece"},
                           {"title_english", nullptr},
                           {"title_japanese", "ONE PIECE"},
                           {"title_synonyms", {"OP", "One Piece", "ワンピース"}},
                           {"year", nullptr},
                           {"season", " fall "},
                           {"type", " TV "},
                           {"episodes", nullptr},
                           {"aired", {{"prop", {{"from", {{"year", 1999}}}}}}},
                           {"external", {{{"name", "AniDB"}, {"url", "https://anidb.net/perl-bin/animedb.pl?show=anime&aid=69"}},
                                         {{"name", "Official Site"}, {"url", "https://one-piece.example.com/"}}}}}}};
  read_jikan_identity(identity, document);
  // The AniDB id is taken from the aid=69 part of the link, while the official site gives no id.
  // The dump lists keys in alphabetical order, whatever order they were added in.
  EXPECT_EQ(identity.ids.dump(), R"({"anidb":"69","mal":"21"})");
  // "One Piece" was there beforehand and is not added again from the title or the synonyms. "ONE
  // PIECE" is kept beside it, so titles that differ in case count as different here.
  EXPECT_EQ(identity.titles, (std::vector<std::string>{"One Piece", "ONE PIECE", "OP", "ワンピース"}));
  // The record does have 1999 under aired, but a null year is not filled from there.
  EXPECT_EQ(identity.year, std::nullopt);
  EXPECT_EQ(identity.format, "TV");
  EXPECT_EQ(identity.season, "fall");
  EXPECT_EQ(identity.episodes, std::nullopt);
  EXPECT_EQ(identity.mapping_sources, std::vector<std::string>{"jikan"});
}

// Jikan's season: its own word, trimmed; null (films) or blank gives none,
// and a season already known stays.
TEST(ReadJikanIdentity, Season) {
  // A season has to be text: the number 7 is dropped and not turned into "7".
  const std::pair<json, std::optional<std::string>> cases[] = {
      {"spring", "spring"}, {nullptr, std::nullopt}, {"  ", std::nullopt}, {7, std::nullopt}};
  for (const auto& [season, expected] : cases) {
    AnimeIdentity identity;
    read_jikan_identity(identity, {{"data", {{"mal_id", 5114}, {"season", season}}}});
    EXPECT_EQ(identity.season, expected) << season.dump();
  }
  AnimeIdentity known;
  known.season = "WINTER";
  read_jikan_identity(known, {{"data", {{"mal_id", 5114}, {"season", "spring"}}}});
  EXPECT_EQ(known.season, "WINTER");
}

TEST(ReadJikanIdentity, WithoutADataObjectNothingHappens) {
  // An array under data counts as no data object, just like null. Not even the source name is
  // added then.
  for (const json& document : {json(nullptr), json{{"data", nullptr}}, json{{"data", json::array()}}}) {
    AnimeIdentity identity;
    read_jikan_identity(identity, document);
    EXPECT_TRUE(identity.mapping_sources.empty()) << document.dump();
  }
  AnimeIdentity identity;
  identity.ids = {{"mal", "20"}};
  // The known MAL id "20" stays against the record's 21, and the year is accepted as text. The
  // source is noted even though the id did not change.
  read_jikan_identity(identity, {{"data", {{"mal_id", 21}, {"year", "2004"}, {"episodes", -1}}}});
  EXPECT_EQ(identity.ids["mal"], "20");
  EXPECT_EQ(identity.year, 2004);
  EXPECT_EQ(identity.mapping_sources, std::vector<std::string>{"jikan"});
}

TEST(ReadAnikotoSeries, Members) {
  AnimeIdentity identity;
  const json series = {{"title", "Frieren"},        {"alternative", "Sousou no Frieren"}, {"titles", json::array()},
                       {"native", "葬送のフリーレン"}, {"year", "2023"},                    {"season", " Fall "},
                       {"episodes", "28"},          {"terms_by_type", {{"type", {"TV", "Sub"}}}},
                       {"mal_id", 52991},           {"ani_id", "154587"}};
  // The anikoto id is the second argument, not a member of the record. The MAL id comes as a
  // number and the AniList id as text, and both are stored as text.
  read_anikoto_series(identity, "frieren-18542", series);
  EXPECT_EQ(identity.ids.dump(), R"({"anikoto":"frieren-18542","anilist":"154587","mal":"52991"})");
  // The order is title, alternative, native; the empty titles list adds nothing.
  EXPECT_EQ(identity.titles, (std::vector<std::string>{"Frieren", "Sousou no Frieren", "葬送のフリーレン"}));
  EXPECT_EQ(identity.year, 2023);
  EXPECT_EQ(identity.season, "Fall");
  EXPECT_EQ(identity.episodes, 28);
  // Of the listed types the first one, "TV", becomes the format, and "Sub" is left out.
  EXPECT_EQ(identity.format, "TV");
  EXPECT_EQ(identity.mapping_sources, std::vector<std::string>{"anikoto"});
}

TEST(ReadAnikotoSeries, EpisodeCountsAndFormats) {
  struct Case {
    json episodes;
    std::optional<std::int64_t> count;
  };
  // A count is a whole number above zero, given as a number or as digits only. 12.5, "12a" and
  // both zeros give none, and so does the text of twenty nines, which is beyond the 19 digits a
  // 64-bit integer can hold.
  for (const auto& c : {Case{12, 12}, Case{"12", 12}, Case{12.5, std::nullopt}, Case{"0", std::nullopt},
                        Case{"12a", std::nullopt}, Case{0, std::nullopt}, Case{"99999999999999999999", std::nullopt}}) {
    AnimeIdentity identity;
    read_anikoto_series(identity, "1", {{"episodes", c.episodes}});
    EXPECT_EQ(identity.episodes, c.count) << c.episodes.dump();
  }
  AnimeIdentity empty_format;
  // An empty first type sets the format to empty text, whereas an empty list leaves it unset. Code
  // that reads the format has to expect both.
  read_anikoto_series(empty_format, "1", {{"terms_by_type", {{"type", {""}}}}});
  EXPECT_EQ(empty_format.format, "");
  AnimeIdentity no_type;
  read_anikoto_series(no_type, "1", {{"terms_by_type", {{"type", json::array()}}}});
  EXPECT_EQ(no_type.format, std::nullopt);
  AnimeIdentity not_object;
  // Even a record that is not an object yields the id and the source, because the id comes from
  // the argument.
  read_anikoto_series(not_object, "7", "oops");
  EXPECT_EQ(not_object.ids.dump(), R"({"anikoto":"7"})");
  EXPECT_EQ(not_object.mapping_sources, std::vector<std::string>{"anikoto"});
}

TEST(ReadAnilistIdentity, Members) {
  AnimeIdentity identity;
  // Set beforehand so that the record's "WINTER" has something to lose against.
  identity.season = "FALL";
  const json media = {{"id", 21},
                      {"idMal", 21},
                      {"title", {{"romaji", "ONE PIECE"}, {"english", "ONE PIECE"}, {"native", "ONE PIECE"}}},
                      {"synonyms", {"ワンピース", "원피스"}},
                      {"format", "TV"},
                      {"season", "WINTER"},
                      {"seasonYear", nullptr},
                      {"startDate", {{"year", 1999}, {"month", nullptr}}},
                      {"episodes", nullptr},
                      {"externalLinks", {{{"site", "Official Site"}, {"url", "https://one-piece.example.com/"}},
                                         {{"site", "Crunchyroll"}, {"url", "https://www.crunchyroll.com/one-piece"}}}}};
  // The last argument is the name noted as source, so a lookup by id and a title search remain
  // distinguishable although one reader serves both.
  read_anilist_identity(identity, media, "anilist");
  EXPECT_EQ(identity.ids.dump(), R"({"anilist":"21","mal":"21"})");
  // The romaji, english and native titles are identical and end up as one entry, followed by the
  // synonyms.
  EXPECT_EQ(identity.titles, (std::vector<std::string>{"ONE PIECE", "ワンピース", "원피스"}));
  // seasonYear is null, so the year of the start date is used.
  EXPECT_EQ(identity.year, 1999);
  EXPECT_EQ(identity.season, "FALL");
  EXPECT_EQ(identity.format, "TV");
  EXPECT_EQ(identity.episodes, std::nullopt);
  EXPECT_EQ(identity.mapping_sources, std::vector<std::string>{"anilist"});
  AnimeIdentity both_years;
  read_anilist_identity(both_years, {{"seasonYear", 2016}, {"startDate", {{"year", 2015}}}, {"idMal", nullptr}},
                        "anilist-title-search");
  // With both years present seasonYear wins: 2016, not the 2015 of the start date.
  EXPECT_EQ(both_years.year, 2016);
  // A null idMal adds no member, and the ids remain an empty object and not null.
  EXPECT_EQ(both_years.ids, json::object());
}

}  // namespace
}  // namespace orvo
