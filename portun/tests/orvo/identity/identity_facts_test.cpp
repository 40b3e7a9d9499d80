// The merge and comparison rules of identity facts, and external links.
#include "portun/src/orvo/identity/identity_facts.hpp"

#include <gtest/gtest.h>

#include "portun/src/orvo/errors/messages.hpp"

namespace orvo {
namespace {

using nlohmann::json;

// Comparison works on letters and digits alone, so "Re:Zero" and "re zero" both become "rezero".
// Case folding reaches beyond ASCII, as Ō and ō show. A title made of punctuation becomes empty
// text.
TEST(NormalizeTitle, LettersAndDigitsOfAnyScriptInLowerCase) {
  EXPECT_EQ(normalize_title("Re:Zero"), normalize_title("re zero"));
  EXPECT_EQ(normalize_title("Ōkami"), normalize_title("ŌKAMI"));
  EXPECT_EQ(normalize_title("Shingeki no Kyojin: The Final Season"), "shingekinokyojinthefinalseason");
  EXPECT_EQ(normalize_title("進撃の巨人 2"), "進撃の巨人2");
  EXPECT_EQ(normalize_title(" !?.: "), "");
}

// Only two known and different formats are incompatible. An absent or empty format on the wanted
// side, or a null or a number on the record's side, counts as unknown and does not rule a record
// out.
TEST(FormatCompatible, Cases) {
  EXPECT_TRUE(format_compatible("tv", "TV"));
  EXPECT_FALSE(format_compatible("TV", "TV_SHORT"));
  EXPECT_TRUE(format_compatible(std::nullopt, "MOVIE"));
  EXPECT_TRUE(format_compatible("", "MOVIE"));
  EXPECT_TRUE(format_compatible("TV", nullptr));
  EXPECT_TRUE(format_compatible("TV", 3));
}

TEST(IdentityFacts, FirstWriterWinsAndNothingRepeats) {
  AnimeIdentity identity;
  put_identity_id(identity, "mal", "21");
  put_identity_id(identity, "mal", "99");
  put_identity_id(identity, "AniList", "1");
  put_identity_id(identity, "anidb", std::nullopt);
  // The first mal id stays 21 despite the later 99. The spelling AniList is not taken as an id
  // name, and an id without a value adds no member.
  EXPECT_EQ(identity.ids.dump(), R"({"mal":"21"})");
  // Titles are compared exactly as written, so the lower-case form and the one with outer blanks
  // are kept as titles of their own, blanks included. Blank text, numbers and null are passed
  // over.
  for (const json& title : {json("One Piece"), json("One Piece"), json("one piece"), json("   "), json(3),
                            json(nullptr), json(" One Piece ")}) {
    push_title_value(identity.titles, title);
  }
  EXPECT_EQ(identity.titles, (std::vector<std::string>{"One Piece", "one piece", " One Piece "}));
  push_mapping_source(identity, "jikan");
  push_mapping_source(identity, "jikan");
  push_mapping_warning(identity, "anime metadata lookup failed");
  push_mapping_warning(identity, "anime metadata lookup failed");
  EXPECT_EQ(identity.mapping_sources.size(), 1u);
  // Warnings are stored in decorated form, and the repeated one still leaves a single entry.
  EXPECT_EQ(identity.mapping_warnings, std::vector<std::string>{decorate_error_message("anime metadata lookup failed")});
}

TEST(TitleLists, AnilistAndKitsu) {
  const json media = {{"title", {{"romaji", "Shingeki no Kyojin"}, {"english", "Attack on Titan"}, {"native", nullptr}}},
                      {"synonyms", {"AoT", "Attack on Titan", "", 5}}};
  // The title members come first and the synonyms after them. The null native title, the empty
  // synonym and the number are skipped, and the second "Attack on Titan" is dropped as a repeat.
  EXPECT_EQ(anilist_titles(media), (std::vector<std::string>{"Shingeki no Kyojin", "Attack on Titan", "AoT"}));
  EXPECT_TRUE(anilist_titles(json::array()).empty());
  // nlohmann keeps object members sorted by key, so writing ja_jp first here has no effect on the
  // order of the result.
  const json record = {{"attributes",
                        {{"canonicalTitle", "Attack on Titan"},
                         {"titles", {{"ja_jp", "進撃の巨人"}, {"en", "Attack on Titan"}, {"en_jp", "Shingeki no Kyojin"}}}}}};
  EXPECT_EQ(kitsu_titles(record), (std::vector<std::string>{"Attack on Titan", "Shingeki no Kyojin", "進撃の巨人"}));
  // Kitsu's record as it comes: localised titles with nulls, abbreviations after them.
  const json full = {{"attributes",
                      {{"canonicalTitle", "Attack on Titan"},
                       {"titles", {{"en", "Attack on Titan"}, {"en_jp", "Shingeki no Kyojin"}, {"ja_jp", "進撃の巨人"},
                                   {"en_us", nullptr}}},
                       {"abbreviatedTitles", {"AoT", "SnK", "Attack on Titan", nullptr, " "}}}}};
  // The canonical title leads, the localised ones follow and the abbreviations come last. Null and
  // blank entries vanish, as does the abbreviation that repeats the canonical title.
  EXPECT_EQ(kitsu_titles(full),
            (std::vector<std::string>{"Attack on Titan", "Shingeki no Kyojin", "進撃の巨人", "AoT", "SnK"}));
  // A null list of abbreviations and a missing titles member are both treated as empty.
  EXPECT_EQ(kitsu_titles({{"attributes", {{"canonicalTitle", "Bebop"}, {"abbreviatedTitles", nullptr}}}}),
            std::vector<std::string>{"Bebop"});
}

// A search by an abbreviation finds the record that lists it.
TEST(FindKitsuMatch, AbbreviatedTitlesMatch) {
  const json list = json::array({
      {{"id", "7442"},
       {"attributes", {{"canonicalTitle", "Attack on Titan"}, {"abbreviatedTitles", {"AoT", "SnK"}}, {"subtype", "TV"}}}},
  });
  std::size_t at = 0;
  // The search expects a title that is already normalised, here "snk", and compares it with the
  // normalised titles of the record. Passing the raw "SnK" would not match.
  const auto found = find_kitsu_match(list, at, normalize_title("SnK"), std::nullopt, std::nullopt);
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)["id"], "7442");
}

TEST(KitsuStartYear, FirstFourDigits) {
  EXPECT_EQ(kitsu_start_year({{"startDate", "2019-04-06"}}), 2019);
  EXPECT_EQ(kitsu_start_year({{"startDate", "2019"}}), 2019);
  // Fewer than four characters, or a letter among the first four, gives no year rather than a
  // partial one.
  EXPECT_EQ(kitsu_start_year({{"startDate", "201"}}), std::nullopt);
  EXPECT_EQ(kitsu_start_year({{"startDate", "20x9-01-01"}}), std::nullopt);
  EXPECT_EQ(kitsu_start_year({{"startDate", nullptr}}), std::nullopt);
}

TEST(FindKitsuMatch, WalksTheListFromThePosition) {
  // The list mixes an entry that is not an object, a record with another title, and two records
  // sharing a title but differing in year and subtype, so year and format have something to
  // decide.
  const json list = json::array({
      "not a record",
      {{"id", "1"}, {"attributes", {{"canonicalTitle", "Other"}}}},
      {{"id", "2"}, {"attributes", {{"canonicalTitle", "Cowboy Bebop"}, {"startDate", "1998-04-03"}, {"subtype", "TV"}}}},
      {{"id", "3"}, {"attributes", {{"canonicalTitle", "Cowboy Bebop"}, {"startDate", "2001-09-01"}, {"subtype", "movie"}}}},
  });
  // The position is both input and output: a match leaves it behind the record found, so the next
  // call goes on from there. The three calls that follow give record 2, record 3 and then nothing.
  std::size_t at = 0;
  EXPECT_EQ((*find_kitsu_match(list, at, "cowboybebop", std::nullopt, std::nullopt))["id"], "2");
  EXPECT_EQ((*find_kitsu_match(list, at, "cowboybebop", std::nullopt, std::nullopt))["id"], "3");
  EXPECT_FALSE(find_kitsu_match(list, at, "cowboybebop", std::nullopt, std::nullopt));
  // The search before this ran to the end of the list, so without a reset the next one would find
  // nothing.
  at = 0;
  // Record 2 has the right title but starts in 1998; it is passed over and the search continues to
  // record 3.
  EXPECT_EQ((*find_kitsu_match(list, at, "cowboybebop", 2001, std::nullopt))["id"], "3");
  at = 0;
  EXPECT_EQ((*find_kitsu_match(list, at, "cowboybebop", std::nullopt, "tv"))["id"], "2");
  // Going on from behind record 2 leaves record 3, whose subtype movie does not fit tv.
  EXPECT_FALSE(find_kitsu_match(list, at, "cowboybebop", std::nullopt, "tv"));
}

TEST(NormalizeSiteName, Links) {
  using Found = std::optional<std::pair<std::string_view, std::string>>;
  struct Case {
    const char* site;
    const char* url;
    Found found;
  };
  // An id is taken from the aid parameter when that has a value and otherwise from the path, where
  // a trailing slash does no harm. An id need not be a number: one-piece and tt0388629 are kept as
  // they are. A site without a known id name gives nothing, and neither does a known site whose
  // address holds no id.
  const Case cases[] = {
      {"MyAnimeList", "https://myanimelist.net/anime/5114/", Found({"mal", "5114"})},
      {"AniDB", "https://anidb.net/perl-bin/animedb.pl?show=anime&aid=23", Found({"anidb", "23"})},
      {"AniDB", "https://anidb.net/anime/23", Found({"anidb", "23"})},
      // An empty "aid=" is no id: the path decides, and here it names a file.
      {"AniDB", "https://anidb.net/perl-bin/animedb.pl?show=anime&aid=", std::nullopt},
      {"Anime-Planet", "https://www.anime-planet.com/anime/one-piece", Found({"animePlanet", "one-piece"})},
      {"Anime News Network", "https://www.animenewsnetwork.com/encyclopedia/anime.php?id=836", std::nullopt},
      {"IMDb", "https://www.imdb.com/title/tt0388629/", Found({"imdb", "tt0388629"})},
      {"TheTVDB", "https://thetvdb.com/series/81797", Found({"tvdb", "81797"})},
      {"Official Site", "https://www.example-anime.jp/", std::nullopt},
      {"Crunchyroll", "https://www.crunchyroll.com/one-piece", std::nullopt},
      {"MyAnimeList", "https://myanimelist.net/", std::nullopt},
      {"MyAnimeList", "/", std::nullopt},
  };
  // The site and address are added to the message because the loop would otherwise not show which
  // row failed.
  for (const auto& c : cases) EXPECT_EQ(normalize_site_name(c.site, c.url), c.found) << c.site << " " << c.url;
}

TEST(ReadExternalLinks, SkipsWhatItCannotRead) {
  AnimeIdentity identity;
  // The good Kitsu link stands last, so the test also shows that a null site, a missing address
  // and a bare string are skipped without ending the reading.
  const json links = json::array({
      {{"site", "MyAnimeList"}, {"url", "https://myanimelist.net/anime/21"}},
      {{"site", "MyAnimeList"}, {"url", "https://myanimelist.net/anime/99"}},
      {{"site", nullptr}, {"url", "https://anidb.net/anime/69"}},
      {{"site", "AniDB"}},
      "https://kitsu.app/anime/12",
      {{"site", "Kitsu"}, {"url", "https://kitsu.app/anime/12"}},
  });
  read_external_links(identity, links, "site");
  // A value that is not a list adds nothing and leaves the ids already found in place.
  read_external_links(identity, "not links", "site");
  // The first MyAnimeList link gave 21, so the later 99 is ignored. The members print in key
  // order, not in the order of the links.
  EXPECT_EQ(identity.ids.dump(), R"({"kitsu":"12","mal":"21"})");
}

}  // namespace
}  // namespace orvo
