// The movy provider's readers of outside data: server order, identifiers,
// query pairs, sources documents, playlists, initialization segments,
// languages, mappings, seeds and the title checks.
#include "velto/src/providers/movy/json_numbers.hpp"
#include "velto/src/providers/movy/media_lookup.hpp"
#include "velto/src/providers/movy/media_params.hpp"
#include "velto/src/providers/movy/movy_api.hpp"
#include "velto/src/providers/movy/movy_provider.hpp"
#include "velto/src/providers/movy/servers.hpp"
#include "velto/src/providers/movy/sources_reply.hpp"
#include "velto/tests/providers/movy/mp4_boxes.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::json;
using velto::MovyMedia;
using velto::StreamErrorKind;
using velto::TitleKey;
using velto::TitleKind;

// Runs the readers on values built in memory, without a network or an event loop, and compares
// what comes back. Small helpers turn a result into one line of text or build playlists and MP4
// bytes, so that a table row can state input and outcome side by side. One loop then runs the rows
// and puts a row's name or input into the failure message. A reader refuses through its own return
// type, such as an empty optional, an empty list, a monostate, false or an error kind, and the
// rows fix which input ends how.
std::string names(const std::vector<velto::MovyServer>& rows) {
  std::string out;
  for (const auto& row : rows) out += std::string(out.empty() ? "" : " ") + std::string(row.name);
  return out;
}

TEST(MovyServers, OrderFollowsTheWantedLanguage) {
  // A server for the wanted language moves to the front when the title was made in another one: en
  // for a ja title puts austin first. When both languages are the same it stays further back:
  // austin goes before dallas for en, delhi goes last for hi. "EN" in capitals and an empty
  // language fit no special server, so the plain twelve come back.
  const std::string originals = "miami boise nashville chicago vegas reno oakland seattle phoenix atlanta portland dallas";
  struct Case {
    std::string wanted, original, order;
  } cases[] = {
      {"ja", "ja", originals},
      {"en", "ja", "austin " + originals},
      {"en", "en", "miami boise nashville chicago vegas reno oakland seattle phoenix atlanta portland austin dallas"},
      {"de", "en", "munich berlin " + originals},
      {"ja", "und", originals},
      {"hi", "hi", originals + " delhi"},
      {"fr", "ja", "paris " + originals},
      {"EN", "ja", originals},
      {"", "ja", originals},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(names(velto::movy_servers_for_language(c.wanted, c.original)), c.order) << c.wanted << "/" << c.original;
  }
}

TEST(MovyJsonU32, ReadsIntegersAndDigitStringsOnly) {
  // The limits are those of 32 bits: 4294967295 passes and 4294967296 does not, as a number or as
  // digits. A string may start with one plus sign but not with a space or a minus. The value
  // 1396.0 is refused although it is whole, because JSON numbers with a fraction part are stored
  // as floating point.
  struct Case {
    Json value;
    std::optional<std::uint32_t> expected;
  } cases[] = {
      {0, 0u},          {4294967295u, 4294967295u}, {4294967296ull, std::nullopt}, {-5, std::nullopt},
      {1396.0, std::nullopt}, {"1396", 1396u},     {"+8", 8u},                     {"", std::nullopt},
      {"+", std::nullopt},    {"-1", std::nullopt}, {" 8", std::nullopt},          {"4294967296", std::nullopt},
      {true, std::nullopt},   {nullptr, std::nullopt}, {Json::array({1}), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(velto::json_u32(c.value), c.expected) << c.value.dump();
}

// Joins the pairs without escaping anything, so the expected texts show the values as
// movy_media_params returns them. They are escaped once at this stage.
std::string query(const velto::MovyQueryPairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) out += (out.empty() ? "" : "&") + std::string(name) + "=" + value;
  return out;
}

TEST(MovyMediaParams, DescribeTheTitleForEachServer) {
  // The movie is given episode 7 on purpose: the expected texts still say episodeId=1 and
  // seasonId=1, so a movie's own number is not sent.
  const MovyMedia movie{TitleKey{TitleKind::Movie, 42, 0}, 7};
  const MovyMedia show{TitleKey{TitleKind::Tv, 77, 2}, 5};
  const Json movie_details{{"id", 42}, {"title", "Blue Sky"}, {"release_date", "2001-05-04"},
                           {"imdb_id", "tt0000042"}, {"original_title", "Aoi Sora"}};
  // The id and the season count are strings here and have to be read like numbers. The original
  // name equals the name, and the list has both an English and a German translation to choose
  // from.
  Json show_details{{"id", "77"}, {"name", "Café"}, {"first_air_date", "2019"}, {"number_of_seasons", "8"},
                    {"external_ids", {{"imdb_id", "tt0000077"}}}, {"original_name", "Café"},
                    {"translations", {{"translations", Json::array({
                                          {{"iso_639_1", "en"}, {"data", {{"title", "Cafe"}}}},
                                          {{"iso_639_1", "de"}, {"data", {{"title", "Der Zug"}}}},
                                      })}}}};
  // What follows imdbId depends on the server: chicago adds the original title, munich a language
  // by name, berlin the German title from the translations. Miami gets no altTitle although the
  // movie has an original title. Nashville gets none for the show because it would only repeat the
  // name.
  struct Case {
    const char* name;
    const MovyMedia& media;
    const Json& details;
    const char* server;
    std::string expected;
  } cases[] = {
      {"movie on miami", movie, movie_details, "miami",
       "title=Blue%20Sky&mediaType=movie&year=2001&episodeId=1&seasonId=1&tmdbId=42&imdbId=tt0000042"},
      {"chicago's original title", movie, movie_details, "chicago",
       "title=Blue%20Sky&mediaType=movie&year=2001&episodeId=1&seasonId=1&tmdbId=42&imdbId=tt0000042"
       "&altTitle=Aoi%20Sora"},
      {"munich asks for German", movie, movie_details, "munich",
       "title=Blue%20Sky&mediaType=movie&year=2001&episodeId=1&seasonId=1&tmdbId=42&imdbId=tt0000042"
       "&language=german"},
      {"show on berlin", show, show_details, "berlin",
       "title=Caf%C3%A9&mediaType=tv&year=2019&episodeId=5&seasonId=2&tmdbId=77&imdbId=tt0000077"
       "&totalSeasons=8&altTitle=Der%20Zug"},
      {"an original name equal to the name", show, show_details, "nashville",
       "title=Caf%C3%A9&mediaType=tv&year=2019&episodeId=5&seasonId=2&tmdbId=77&imdbId=tt0000077"
       "&totalSeasons=8"},
  };
  for (const auto& c : cases) {
    auto pairs = velto::movy_media_params(c.media, c.details, c.server);
    ASSERT_TRUE(pairs) << c.name;
    EXPECT_EQ(query(*pairs), c.expected) << c.name;
  }
}

TEST(MovyMediaParams, RefuseDetailsOfAnotherTitle) {
  const MovyMedia movie{TitleKey{TitleKind::Movie, 42, 0}, 1};
  // In turn: not an object, no id, the id of another movie, an empty title, a show's `name` where
  // a movie needs `title`, and an id stored as floating point.
  const Json refused[] = {
      Json::array(), Json{{"title", "Blue Sky"}}, Json{{"id", 43}, {"title", "Blue Sky"}},
      Json{{"id", 42}, {"title", ""}}, Json{{"id", 42}, {"name", "Blue Sky"}}, Json{{"id", 42.0}, {"title", "X"}},
  };
  for (const auto& details : refused) {
    auto pairs = velto::movy_media_params(movie, details, "miami");
    ASSERT_FALSE(pairs) << details.dump();
    EXPECT_EQ(pairs.error(), StreamErrorKind::NotFound);
  }
  // A year cut inside a character, or too short, is sent empty.
  auto pairs = velto::movy_media_params(movie, Json{{"id", 42}, {"title", "X"}, {"release_date", "200é"}}, "miami");
  ASSERT_TRUE(pairs);
  // Pair 2 is the year, after title and mediaType. "200é" has five bytes, and a cut after the
  // fourth would leave half of the last character.
  EXPECT_EQ((*pairs)[2].second, "");
}

TEST(MovySourcesReply, ReadsUsableItemsOnce) {
  const std::string a = "https://cdn.fake-movy.net/a/master.m3u8";
  // Four items survive. The playlist address comes first, and its repeat under `sources` is
  // dropped. A query after .m3u8 is allowed, but the path itself must end in it, in lowercase, so
  // e.txt?.m3u8 and f.M3U8 are out. Plain http, an explicit port and an item that is no object are
  // refused as well.
  const Json document{
      {"playlist", a},
      {"sources", Json::array({
                      {{"url", a}, {"quality", "1080p"}},
                      {{"url", "https://cdn.fake-movy.net/b.m3u8"}, {"quality", "+720"}, {"language", "fr"}},
                      {{"url", "https://cdn.fake-movy.net/c.m3u8?x=.m3u8"}, {"quality", "4321"}},
                      {{"url", "https://cdn.fake-movy.net/d.m3u8"}, {"quality", 1080}},
                      {{"url", "https://cdn.fake-movy.net/e.txt?.m3u8"}},
                      {{"url", "https://cdn.fake-movy.net/f.M3U8"}},
                      {{"url", "http://cdn.fake-movy.net/g.m3u8"}},
                      {{"url", "https://cdn.fake-movy.net:8443/h.m3u8"}},
                      42,
                  })},
  };
  auto records = velto::parse_movy_sources_reply(document, "ja", "miami");
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].address, a);
  // The repeat of this address had the label 1080p. The first record stands as it is, so that
  // height is not taken over.
  EXPECT_EQ(records[0].height, std::nullopt);
  EXPECT_EQ(records[1].language, "fr");
  EXPECT_EQ(records[1].height, 720u);
  // An item without a language gets the one passed to the parser. Its label 4321 gives no height,
  // and the record is kept all the same.
  EXPECT_EQ(records[2].language, "ja");
  EXPECT_EQ(records[2].height, std::nullopt);
  EXPECT_EQ(records[3].height, std::nullopt);  // a number where a label belongs
  EXPECT_EQ(*records[3].server, "miami");
}

TEST(MovySourcesReply, ServerRulesAndTheReadingLimit) {
  const Json english{{"url", "https://cdn.fake-movy.net/en.m3u8"}, {"quality", "English"}};
  const Json hindi{{"url", "https://cdn.fake-movy.net/hi.m3u8"}, {"quality", "Hindi"}};
  const Json hd{{"url", "https://cdn.fake-movy.net/hd.m3u8"}, {"quality", "1080p"}};
  // The same three items give different counts by server: austin keeps the one labelled English,
  // delhi the one labelled Hindi, and miami takes all three whatever the label says.
  const Json document{{"sources", {english, hindi, hd}}};
  EXPECT_EQ(velto::parse_movy_sources_reply(document, "en", "austin").size(), 1u);
  EXPECT_EQ(velto::parse_movy_sources_reply(document, "hi", "delhi").size(), 1u);
  EXPECT_EQ(velto::parse_movy_sources_reply(document, "ja", "miami").size(), 3u);

  Json crowded{{"sources", Json::array()}};
  // The 32 numbers are unusable but still count against the reading limit, so the good item in
  // place 33 is not reached.
  for (int i = 0; i < 32; ++i) crowded["sources"].push_back(i);
  crowded["sources"].push_back(hd);
  EXPECT_TRUE(velto::parse_movy_sources_reply(crowded, "ja", "miami").empty());
  EXPECT_TRUE(velto::parse_movy_sources_reply(Json::array({hd}), "ja", "miami").empty());
  EXPECT_TRUE(velto::parse_movy_sources_reply(Json{{"sources", Json::array()}}, "ja", "miami").empty());
}

// The duration is text and goes into the playlist as it is, so that rows can use "inf", "NaN" or a
// leading space. Without `ended` the playlist looks like one that is still growing.
std::string media_playlist(int segments, std::string duration, bool ended = true) {
  std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:144\n";
  for (int i = 0; i < segments; ++i) text += "#EXTINF:" + duration + ",\ns" + std::to_string(i) + ".ts\n";
  if (ended) text += "#EXT-X-ENDLIST\n";
  return text;
}

TEST(MovyPlaylistFit, FinishedPlaylistsOfTheTitlesLength) {
  // The sum of the segments may miss the expected length by a tolerance. For 1440 s, ten segments
  // of 130 s are 140 s short and pass, while ten of 120 s are 240 s short and do not. For 100 s a
  // sum of 189 s is 89 s over and passes. For 10000 s a sum of 8999 s is 1001 s short, more than
  // the upper bound of 900 s. One segment of zero length refuses the playlist even though the sum
  // is right.
  struct Case {
    const char* name;
    std::string text;
    double expected;
    bool fits;
  } cases[] = {
      {"exact", media_playlist(10, "144.0"), 1440, true},
      {"no end mark", media_playlist(10, "144.0", false), 1440, false},
      {"a zero duration", media_playlist(10, "144.0") + "#EXTINF:0,\nz.ts\n", 1440, false},
      {"a space before the number", media_playlist(10, " 144"), 1440, false},
      {"240 s short of 24 min", media_playlist(10, "120"), 1440, false},
      {"140 s short", media_playlist(10, "130"), 1440, true},
      {"tolerance at least 90 s", media_playlist(1, "189"), 100, true},
      {"tolerance at most 900 s", media_playlist(1, "8999"), 10000, false},
      {"infinity", media_playlist(1, "inf"), 100, false},
      {"not a number", media_playlist(1, "NaN"), 100, false},
      {"a master", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n" + media_playlist(10, "144"), 1440, false},
      {"no expected length", media_playlist(10, "144"), 0, false},
  };
  for (const auto& c : cases) EXPECT_EQ(velto::media_playlist_fits_duration(c.text, c.expected), c.fits) << c.name;
}

// --- initialization segments ---------------------------------------------------

using namespace mp4_boxes;

// Shows the string's bytes to the reader as unsigned ones without a copy, so `bytes` has to live
// through the call.
std::optional<std::string> language_of(const std::string& bytes) {
  return velto::mp4_audio_language({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
}

TEST(MovyInitSegment, TheFirstSoundTrackNamesTheLanguage) {
  const std::string ftyp = box("ftyp", "isom");
  // In the first row the video track says eng, so ja proves that its language is passed over. A
  // box size of 0 means that the box runs to the end, which makes the moov behind it part of its
  // content. A size of 1 announces a 64-bit size, but only four bytes follow where eight are
  // needed. Sizes that reach past the data end as no language, without a read beyond the end.
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> language;
  } cases[] = {
      {"video, then sound", ftyp + box("moov", track("vide", packed("eng")) + track("soun", packed("jpn"))), "ja"},
      {"version 1", ftyp + box("moov", track("soun", packed("eng"), 1)), "en"},
      {"unset language", ftyp + box("moov", track("soun", 0)), std::nullopt},
      {"no sound track", ftyp + box("moov", track("vide", packed("eng"))), std::nullopt},
      {"first box runs to the end", be32(0) + "free" + box("moov", track("soun", packed("eng"))), std::nullopt},
      {"truncated moov", ftyp + box("moov", track("soun", packed("eng"))).substr(0, 30), std::nullopt},
      {"a size past the end", be32(4000) + "moov" + track("soun", packed("eng")), std::nullopt},
      {"a 64-bit size without room", be32(1) + "moov" + be32(0), std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(language_of(c.bytes), c.language) << c.name;
}

TEST(MovyLanguage, WhatSuitsTheRequest) {
  // Two rules are tested: a request with a title names a language, while one without a title is
  // for an anime and asks for "sub" or "dub".
  velto::StreamRequest title;
  title.title = TitleKey{TitleKind::Movie, 1, 0};
  velto::StreamRequest anime;
  // A wanted pt-BR accepts plain pt, but a wanted pt does not accept pt-br. For a title, sound of
  // unknown language passes. A dub has to be known as English, so there the unknown is refused,
  // and a sub refuses English sound.
  struct Case {
    const velto::StreamRequest& base;
    std::string requested;
    std::optional<std::string> language;
    bool matches;
  } cases[] = {
      {title, "pt-BR", "pt", true},  {title, "pt", "pt-br", false}, {title, "en", std::nullopt, true},
      {title, "en", "und", true},    {title, "en", "ja", false},    {anime, "sub", "ja", true},
      {anime, "sub", "en", false},   {anime, "dub", "en", true},    {anime, "dub", "ja", false},
      {anime, "dub", std::nullopt, false},
  };
  for (const auto& c : cases) {
    // The row refers to a shared base request, so the language is set on a copy.
    auto request = c.base;
    request.language = c.requested;
    EXPECT_EQ(velto::language_matches(request, c.language), c.matches) << c.requested << " " << c.language.value_or("-");
  }
}

TEST(MovyMapping, AnimeIdsToTheMovieDatabase) {
  auto request = [](std::int64_t anilist, std::int64_t mal, std::int32_t episode) {
    velto::StreamRequest r;
    r.anilist_id = anilist;
    r.mal_id = mal;
    r.episode = episode;
    return r;
  };
  // Episode 2 has a usable tvdbId and episode 3 has a 0, which counts as none. The show id is a
  // string here and a number in the movie below, and both forms are read.
  const Json show{{"mappings", {{"anilist_id", 21}, {"mal_id", 5}, {"themoviedb_id", "1396"}, {"type", "TV"}}},
                  {"episodes", {{"2", {{"tvdbId", 12345}}}, {"3", {{"tvdbId", 0}}}}}};
  const Json movie{{"mappings", {{"anilist_id", 21}, {"themoviedb_id", 1396}, {"type", "MOVIE"}}}};
  using velto::MappedMovie;
  using velto::MappedShowEpisode;
  EXPECT_TRUE(std::holds_alternative<MappedShowEpisode>(velto::parse_anime_id_mappings(show, request(21, 0, 2))));
  // An id of 0 in the request is not compared, so mal_id alone is enough to accept the reply.
  EXPECT_TRUE(std::holds_alternative<MappedShowEpisode>(velto::parse_anime_id_mappings(show, request(0, 5, 2))));
  EXPECT_TRUE(std::holds_alternative<MappedMovie>(velto::parse_anime_id_mappings(movie, request(21, 0, 1))));
  // Every id that the request gives must agree: anilist_id 21 fits in the third row, but mal_id 6
  // against 5 refuses the reply. An anilist_id written as a string does not count, although
  // themoviedb_id may be one. The type is compared with its exact capitals.
  const struct {
    const char* name;
    Json reply;
    velto::StreamRequest request;
  } unusable[] = {
      {"no mappings", Json::object(), request(21, 0, 2)},
      {"mappings not an object", Json{{"mappings", 1}}, request(21, 0, 2)},
      {"another mal id", show, request(21, 6, 2)},
      {"anilist id as a string", Json{{"mappings", {{"anilist_id", "21"}, {"themoviedb_id", 1}}}}, request(21, 0, 2)},
      {"movie, episode 2", movie, request(21, 0, 2)},
      {"no such episode", show, request(21, 0, 9)},
      {"tvdb id 0", show, request(21, 0, 3)},
      {"themoviedb id 0", Json{{"mappings", {{"anilist_id", 21}, {"themoviedb_id", 0}, {"type", "MOVIE"}}}}, request(21, 0, 1)},
      {"Movie is not MOVIE", Json{{"mappings", {{"anilist_id", 21}, {"themoviedb_id", 1}, {"type", "Movie"}}}}, request(21, 0, 1)},
  };
  for (const auto& c : unusable) {
    EXPECT_TRUE(std::holds_alternative<std::monostate>(velto::parse_anime_id_mappings(c.reply, c.request))) << c.name;
  }
}

TEST(MovyMapping, FindPicksTheOneEpisodeOfTheShow) {
  auto results = [](std::vector<Json> items) { return Json{{"tv_episode_results", items}}; };
  const Json other{{"show_id", 9}, {"season_number", 1}, {"episode_number", 1}};
  // Season 0 is a valid season and must not be taken for a missing one.
  const Json mine{{"show_id", 1396}, {"season_number", 0}, {"episode_number", 3}};
  auto found = velto::parse_tmdb_find_episode(results({other, mine}), 1396);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (MovyMedia{TitleKey{TitleKind::Tv, 1396, 0}, 3}));
  // Two results for the same show are refused even though they are equal, since the reader wants
  // exactly one match.
  EXPECT_FALSE(velto::parse_tmdb_find_episode(results({mine, mine}), 1396));
  EXPECT_FALSE(velto::parse_tmdb_find_episode(results({}), 1396));
  // Season 70000 is out of range and refused, not cut down to a smaller number. Episode 0 in the
  // next check is refused too, as episodes count from 1.
  EXPECT_FALSE(velto::parse_tmdb_find_episode(results({{{"show_id", 1396}, {"season_number", 70000}, {"episode_number", 1}}}), 1396));
  EXPECT_FALSE(velto::parse_tmdb_find_episode(results({{{"show_id", 1396}, {"season_number", 1}, {"episode_number", 0}}}), 1396));
}

TEST(MovySeedReply, LifetimeFollowsTtl) {
  using std::chrono::milliseconds;
  // The clock value is fixed, so the lifetimes below can be compared exactly.
  const auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  // The seed is given up 5000 ms before its ttlMs runs out: 20000 leaves 15000. From 5000
  // downwards the result stays at 1 ms, so the expiry is still after `now`. A ttlMs that is
  // missing, negative, floating point or a string falls back to 25000 ms and does not refuse the
  // seed.
  struct Case {
    Json ttl;
    milliseconds life;
  } cases[] = {
      {nullptr, milliseconds(25'000)}, {30000, milliseconds(25'000)}, {20000, milliseconds(15'000)},
      {5001, milliseconds(1)},         {5000, milliseconds(1)},       {0, milliseconds(1)},
      {-100, milliseconds(25'000)},    {12000.0, milliseconds(25'000)}, {"20000", milliseconds(25'000)},
  };
  for (const auto& c : cases) {
    Json reply{{"seed", "abc"}};
    // A null row leaves the member out, so it tests a reply without any ttlMs.
    if (!c.ttl.is_null()) reply["ttlMs"] = c.ttl;
    auto seed = velto::read_movy_seed_reply(reply, now);
    ASSERT_TRUE(seed) << c.ttl.dump();
    EXPECT_EQ(seed->expires_at - now, c.life) << c.ttl.dump();
  }
  // The seed must be a string of 1 to 256 characters. Here 257 is one too many, and the check
  // after the loop shows that 256 still passes.
  for (const Json& bad : {Json{{"seed", std::string(257, 's')}}, Json{{"seed", ""}}, Json{{"seed", 7}},
                          Json::array({"seed"})}) {
    auto seed = velto::read_movy_seed_reply(bad, now);
    ASSERT_FALSE(seed) << bad.dump();
    EXPECT_EQ(seed.error(), StreamErrorKind::Upstream);
  }
  EXPECT_TRUE(velto::read_movy_seed_reply(Json{{"seed", std::string(256, 's')}}, now));
}

TEST(MovyTitleChecks, DetailsAndEpisodeMustBeTheAskedOnes) {
  using velto::MovyRunningTime;
  const TitleKey movie{TitleKind::Movie, 42, 0};
  const TitleKey show{TitleKind::Tv, 77, 1};
  const Json movie_details{{"id", 42}, {"title", "Blue Sky"}, {"runtime", 90}};
  const Json show_details{{"id", 77}, {"name", "Show"}};
  const Json episode{{"id", 9001}, {"season_number", 1}, {"episode_number", 2}, {"runtime", 24}};
  // A movie takes its length from its own details, 90 minutes as 5400 s, and needs no episode
  // record. A show takes it from the episode record, 24 minutes as 1440 s, and is refused when
  // that record is a null pointer.
  EXPECT_EQ(velto::parse_tmdb_episode(movie, 1, movie_details, nullptr), MovyRunningTime{5400.0});
  EXPECT_EQ(velto::parse_tmdb_episode(show, 2, show_details, &episode), MovyRunningTime{1440.0});
  const Json other_season{{"id", 9001}, {"season_number", 2}, {"episode_number", 2}, {"runtime", 24}};
  EXPECT_FALSE(velto::parse_tmdb_episode(movie, 2, movie_details, nullptr));
  // For a movie a runtime of zero, a null one and a missing one all refuse the title. Only
  // episodes may have an unknown runtime.
  EXPECT_FALSE(velto::parse_tmdb_episode(movie, 1, Json{{"id", 42}, {"title", "Blue Sky"}, {"runtime", 0}}, nullptr));
  EXPECT_FALSE(velto::parse_tmdb_episode(movie, 1, Json{{"id", 42}, {"title", "Blue Sky"}, {"runtime", nullptr}}, nullptr));
  EXPECT_FALSE(velto::parse_tmdb_episode(movie, 1, Json{{"id", 42}, {"title", "Blue Sky"}}, nullptr));
  EXPECT_FALSE(velto::parse_tmdb_episode(movie, 1, Json{{"id", 43}, {"title", "Blue Sky"}, {"runtime", 90}}, nullptr));
  // The record itself must name the asked season and episode. Here it is season 2 for a request of
  // season 1, and in the next check episode 2 for a request of episode 3.
  EXPECT_FALSE(velto::parse_tmdb_episode(show, 2, show_details, &other_season));
  EXPECT_FALSE(velto::parse_tmdb_episode(show, 3, show_details, &episode));
  EXPECT_FALSE(velto::parse_tmdb_episode(show, 2, show_details, nullptr));
}

// The movie database's episode record carries "runtime": null until someone
// enters it; such an episode plays without a length check, while a runtime
// that is there but unreadable still refuses the title.
TEST(MovyTitleChecks, AnEpisodeOfUnknownRuntimeHasNoLength) {
  using velto::MovyRunningTime;
  const TitleKey show{TitleKind::Tv, 1399, 1};
  const Json details{{"id", 1399}, {"name", "Game of Thrones"}};
  // An empty optional leaves the member out, while Json(nullptr) writes it as null. The rows need
  // both forms, because both mean that the runtime is not known.
  auto episode_with = [](std::optional<Json> runtime) {
    Json e{{"air_date", "2011-04-24"}, {"episode_number", 2}, {"id", 63057}, {"name", "The Kingsroad"},
           {"season_number", 1}, {"still_path", nullptr}, {"vote_average", 8.1}, {"crew", Json::array()}};
    if (runtime) e["runtime"] = *runtime;
    return e;
  };
  // Two kinds of empty must be kept apart in `outcome`: MovyRunningTime{} accepts the episode
  // without a length, and std::nullopt refuses it. The row with 56 minutes gives 3360 s.
  const struct {
    const char* name;
    std::optional<Json> runtime;
    std::optional<MovyRunningTime> outcome;
  } cases[] = {
      {"null", Json(nullptr), MovyRunningTime{}},
      {"absent", std::nullopt, MovyRunningTime{}},
      {"56 minutes", Json(56), MovyRunningTime{3360.0}},
      {"zero", Json(0), std::nullopt},
      {"negative", Json(-56), std::nullopt},
      {"a fraction", Json(56.5), std::nullopt},
      {"a word", Json("unknown"), std::nullopt},
  };
  for (const auto& c : cases) {
    const Json episode = episode_with(c.runtime);
    EXPECT_EQ(velto::parse_tmdb_episode(show, 2, details, &episode), c.outcome) << c.name;
  }
}

TEST(MovyPlaylistLength, AnUnknownLengthStillWantsAFinishedPlaylist) {
  std::string finished = "#EXTM3U\n#EXT-X-TARGETDURATION:10\n";
  for (int i = 0; i < 3; ++i) finished += "#EXTINF:10.000,\nseg" + std::to_string(i) + ".ts\n";
  // Copied before the end mark is added, so the two texts differ in that one line.
  const std::string live = finished;
  finished += "#EXT-X-ENDLIST\n";
  // Three segments of 10 s. The target duration in the header plays no part in the sum.
  EXPECT_EQ(velto::finished_media_playlist_length(finished), 30.0);
  EXPECT_TRUE(velto::media_playlist_fits(finished, std::nullopt));
  EXPECT_FALSE(velto::media_playlist_fits(live, std::nullopt));
  // A master has no segments and no end mark of its own, so it is refused even when no length is
  // asked for.
  EXPECT_FALSE(velto::media_playlist_fits("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n", std::nullopt));
  EXPECT_TRUE(velto::media_playlist_fits(finished, 30.0));
  // With a known length the comparison is made as usual, and 30 s is no match for an hour.
  EXPECT_FALSE(velto::media_playlist_fits(finished, 3600.0));
}

TEST(MovySearchSubtitles, CopiesTheThreeMembers) {
  const Json reply = Json::array({{{"url", "https://subs.fake-movy.net/a.vtt"}, {"language", "English"}, {"display", "English"}},
                                  7});
  const Json converted = velto::movy_search_subtitles(reply);
  // The search reply calls the member `language`, and the converted track calls it `lang`, as the
  // server documents do.
  EXPECT_EQ(converted["subtitles"][0]["lang"], "English");
  // The 7 is no object but still gets an entry, with a null address. `converted` is const, so
  // reading a member that is not there would not be allowed: the entry must have its url.
  EXPECT_TRUE(converted["subtitles"][1]["url"].is_null());
  // A reply that is not an array still gives a `subtitles` list, with nothing in it.
  EXPECT_TRUE(velto::movy_search_subtitles(Json::object())["subtitles"].empty());
}

}  // namespace
