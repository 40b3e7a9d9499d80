/*
 * Feeds small hand-written JSON replies to the framex readers and checks which subtitle tracks and
 * film ids come out, with no engine or network involved. Subtitle items go through
 * convert_framex_subtitle one by one, then through parse_framex_subtitles, which joins two replies
 * into one track list. The id cases pair a mapping reply with the stream request it has to agree
 * with. Unusable input is expected to give an empty list or nullopt, not an exception.
 */
#include "velto/src/providers/framex/subtitle_list.hpp"
#include "velto/src/providers/framex/reply_readers.hpp"
#include "velto/tests/providers/framex/framex_test_hosts.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

using namespace velto::framex;
using framex_test::hosts;
using nlohmann::json;

TEST(FramexSubtitleList, ReadsFirstThenSecond) {
  const json first = json::parse(R"({"subtitles": [{"url": "https://subs.fake-films.net/a.vtt", "lang": "de"}]})");
  const json second = json::parse(R"({"subtitles": [
    {"file": "https://subs.fake-films.net/b.vtt", "name": "English", "language": "en"},
    {"url": "https://subs.fake-films.net/c.vtt", "label": "Mine", "name": "x", "format": "vtt", "default": true}
  ]})");
  // The second reply is passed by pointer because it may be absent, as the nullptr call below
  // shows. Tracks keep reply order, first before second, so index 0 is a.vtt and indexes 1 and 2
  // are b.vtt and c.vtt.
  auto tracks = parse_framex_subtitles(first, &second, hosts());
  ASSERT_EQ(tracks.size(), 3u);
  EXPECT_EQ(tracks[0].src, "https://subs.fake-films.net/a.vtt");
  EXPECT_EQ(tracks[1].label, "English");
  EXPECT_EQ(tracks[2].label, "Mine");
  EXPECT_TRUE(tracks[2].default_track);
  EXPECT_EQ(parse_framex_subtitles(json::object(), &second, hosts()).size(), 2u);
  EXPECT_EQ(parse_framex_subtitles(first, nullptr, hosts()).size(), 1u);
}

TEST(FramexSubtitleList, ConvertsItemsByTheirOwnRules) {
  // When "url" is present it decides alone: it overwrites "file", and a "url" of 3 drops the item
  // even though "file" is good. The label falls back to "language" before "lang" and is copied
  // without a type check, so a "lang" of 5 gives the label 5, and with no source it is null. A
  // relay address is replaced by the percent-decoded address in its query, and a private network
  // host drops the item.
  const struct {
    const char* item;
    std::optional<json> converted;
  } cases[] = {
      {R"({"url": "https://subs.fake-films.net/a.vtt", "file": "https://other.net/x.vtt"})",
       json::parse(R"({"url": "https://subs.fake-films.net/a.vtt", "file": "https://subs.fake-films.net/a.vtt", "label": null})")},
      {R"({"url": 3, "file": "https://subs.fake-films.net/a.vtt"})", std::nullopt},
      {R"({"file": "https://subs.fake-films.net/a.vtt", "language": "en", "lang": "x"})",
       json::parse(R"({"file": "https://subs.fake-films.net/a.vtt", "language": "en", "lang": "x", "label": "en"})")},
      {R"({"file": "https://subs.fake-films.net/a.vtt", "lang": 5, "format": "srt", "default": true})",
       json::parse(R"({"file": "https://subs.fake-films.net/a.vtt", "lang": 5, "label": 5, "default": true})")},
      {R"({"file": "https://192.168.0.2/a.vtt"})", std::nullopt},
      {R"({"file": "https://relay.fake-framex.net/p?url=https%3A%2F%2Fsubs.fake-films.net%2Fz.vtt"})",
       json::parse(R"({"file": "https://subs.fake-films.net/z.vtt", "label": null})")},
      {"{}", std::nullopt},
      {R"("https://subs.fake-films.net/a.vtt")", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(convert_framex_subtitle(json::parse(c.item), hosts()), c.converted) << c.item;
}

TEST(FramexSubtitleList, OddListsGiveNoTracks) {
  for (const char* reply : {R"({"subtitles": {}})", R"({"subtitles": "x"})", "[]", "null",
                            R"({"subtitles": [1, "x", null, {"url": "https://10.0.0.1/a.vtt"}]})"}) {
    // The parsed reply needs a name because its address is passed on the next line.
    const json parsed = json::parse(reply);
    EXPECT_TRUE(parse_framex_subtitles(json::object(), &parsed, hosts()).empty()) << reply;
  }
}

TEST(FramexSubtitleList, KeepsAtMostTheTrackCap) {
  json reply = {{"subtitles", json::array()}};
  // Each address is different, so the shorter result comes from the cap and not from dropping
  // duplicates. The cap has to stay below 1000 for this to prove anything.
  for (int i = 0; i < 1000; ++i) reply["subtitles"].push_back({{"url", "https://subs.fake-films.net/" + std::to_string(i) + ".vtt"}});
  EXPECT_EQ(parse_framex_subtitles(json::object(), &reply, hosts()).size(), kMaxFramexTracks);
}

velto::StreamRequest request(std::int64_t anilist = 21, std::int32_t episode = 1) {
  velto::StreamRequest r;
  r.anilist_id = anilist;
  r.episode = episode;
  return r;
}

// The parameters are json and not plain types so that the table can put a float, a text or a
// negative number where an integer belongs.
json mapping(json type, json anilist, json tmdb) {
  return json{{"mappings", {{"type", type}, {"anilist_id", anilist}, {"themoviedb_id", tmdb}}}};
}

TEST(FramexIdMapping, ReadsTheFilmsId) {
  // An id comes back only for episode 1, the exact type "MOVIE" and an integer anilist_id equal to
  // the requested one. The film id may be an integer or decimal text, where a leading plus is
  // accepted but a space or minus is not. It has to lie between 1 and 4294967295: 4294967296 is 2
  // to the power 32 and would wrap to 0 if it were simply cut to 32 bits. The value 550.0 is
  // refused because JSON stores it as a float.
  const struct {
    const char* what;
    json reply;
    velto::StreamRequest request;
    std::optional<std::uint32_t> id;
  } cases[] = {
      {"number", mapping("MOVIE", 21, 550), request(), 550},
      {"text", mapping("MOVIE", 21, "550"), request(), 550},
      {"plus", mapping("MOVIE", 21, "+550"), request(), 550},
      {"largest", mapping("MOVIE", 21, 4294967295u), request(), 4294967295u},
      {"episode 2", mapping("MOVIE", 21, 550), request(21, 2), std::nullopt},
      {"series", mapping("TV", 21, 550), request(), std::nullopt},
      {"lower case", mapping("movie", 21, 550), request(), std::nullopt},
      {"other title", mapping("MOVIE", 22, 550), request(), std::nullopt},
      {"anilist float", mapping("MOVIE", 21.0, 550), request(), std::nullopt},
      {"anilist text", mapping("MOVIE", "21", 550), request(), std::nullopt},
      {"space", mapping("MOVIE", 21, " 550"), request(), std::nullopt},
      {"negative text", mapping("MOVIE", 21, "-550"), request(), std::nullopt},
      {"float", mapping("MOVIE", 21, 550.0), request(), std::nullopt},
      {"zero", mapping("MOVIE", 21, 0), request(), std::nullopt},
      {"past 32 bits", mapping("MOVIE", 21, 4294967296ull), request(), std::nullopt},
      {"negative", mapping("MOVIE", 21, -5), request(), std::nullopt},
      {"no mappings", json{{"type", "MOVIE"}}, request(), std::nullopt},
      {"mappings a list", json{{"mappings", json::array()}}, request(), std::nullopt},
      {"not an object", json::array(), request(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_mapping_tmdb_id(c.reply, c.request), c.id) << c.what;
}

}  // namespace
