/*
 * Checks the text-level steps of the megaplay lookup on literal strings, in the order a lookup
 * needs them. A request becomes a list of embed page addresses, a page yields its id and its
 * language type, the id becomes the sources addresses, and a sources reply yields the HLS address.
 * Each step returns nullopt or an empty list when it finds nothing usable.
 */
#include "velto/src/providers/megaplay/megaplay_page.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

using namespace velto::megaplay;
using nlohmann::json;

constexpr const char* kSite = "https://fake-megaplay.net";

// The anikoto id goes first, then AniList, then MyAnimeList, and an empty or zero id adds no
// address. The anikoto address carries no episode number, since that id already names an episode.
TEST(MegaplayEmbedUrls, TriesTheIdsThatArePresentInOrder) {
  velto::StreamRequest r;
  r.anikoto_episode_id = "abc";
  r.anilist_id = 5;
  r.mal_id = 7;
  r.episode = 3;
  r.language = "dub";
  EXPECT_EQ(megaplay_embed_urls(kSite, r),
            (std::vector<std::string>{"https://fake-megaplay.net/stream/s-2/abc/dub",
                                      "https://fake-megaplay.net/stream/ani/5/3/dub",
                                      "https://fake-megaplay.net/stream/mal/7/3/dub"}));
  r.anikoto_episode_id.clear();
  r.anilist_id = 0;
  EXPECT_EQ(megaplay_embed_urls(kSite, r), (std::vector<std::string>{"https://fake-megaplay.net/stream/mal/7/3/dub"}));
  // An outside id stays one path segment.
  r.anikoto_episode_id = "../x?y";
  r.mal_id = 0;
  EXPECT_EQ(megaplay_embed_urls(kSite, r),
            (std::vector<std::string>{"https://fake-megaplay.net/stream/s-2/..%2Fx%3Fy/dub"}));
  // Percent-encoding leaves dots alone, so ".." would remain a step up the path. It is dropped
  // instead, and with the other ids at zero the list is empty.
  r.anikoto_episode_id = "..";
  EXPECT_TRUE(megaplay_embed_urls(kSite, r).empty());
}

TEST(MegaplayPageId, DigitsOfTheFirstAttributeOnly) {
  // The value has to be digits up to the closing quote or the end of the page, so "12a" is not
  // read as 12 while an unclosed "42" still counts. Only the first data-id is looked at: after
  // "x1" the later "99" is not used, yet a data-realid further on is.
  const struct {
    const char* page;
    std::optional<std::string> id;
  } cases[] = {
      {R"(<div data-id="12a" data-realid="345">)", "345"},
      {R"(<div data-id="678">)", "678"},
      {R"(<div data-id="">)", std::nullopt},
      {R"(<div data-id="x1"></div><div data-id="99">)", std::nullopt},
      {R"(<div data-id="x1"></div><div data-id="99" data-realid="5">)", "5"},
      {R"(<div data-id="42)", "42"},
      {R"(<div data-id='42'>)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto id = find_data_id(c.page);
    if (!id) id = find_data_realid(c.page);
    EXPECT_EQ(id, c.id) << c.page;
  }
}

TEST(MegaplaySettingsType, ReadsTheQuotedTypeOfTheFirstObject) {
  // Both quotes around the value must match, spaces inside them are trimmed, and the value is
  // case-sensitive. The object is taken to end at the first closing brace, so a nested object
  // before the type hides it, and an object that is never closed gives nothing. An unknown type in
  // window.settings does not keep a later const settings from being read.
  const struct {
    const char* page;
    std::optional<std::string> type;
  } cases[] = {
      {"window.settings = { player: 'x', type : 'dub' }", "dub"},
      {"const settings = {'type':'sub'}", "sub"},
      {R"(let settings={ "type" : " dub " })", "dub"},
      {"var settings = {type: sub}", std::nullopt},
      {"var settings = {type: 'Sub'}", std::nullopt},
      {"var settings = {type: 'sub\"}", std::nullopt},
      {"window.settings = {player: {a: 1}, type: 'dub'}", std::nullopt},
      {"window.settings = {type: 'x'} const settings = {type: 'dub'}", "dub"},
      {"window.settings.type = 'dub'", std::nullopt},
      {"window.settings = {type: 'dub'", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_player_settings_type(c.page), c.type) << c.page;
}

TEST(MegaplaySourcesUrl, NewEndpointFirst) {
  EXPECT_EQ(megaplay_sources_url(kSite, "42"),
            (std::vector<std::string>{"https://fake-megaplay.net/stream/getSourcesNew?id=42",
                                      "https://fake-megaplay.net/stream/getSources?id=42"}));
}

TEST(MegaplayHlsFile, FirstUsableOfTheThreePlaces) {
  // The places are the top-level "file", the first entry of a "sources" list, and "file" inside a
  // "sources" object. An http address is passed over for the next place, but later list entries
  // are not tried, so an mp4 in front hides the m3u8 behind it. The text ".m3u8" may also stand in
  // the query.
  const struct {
    const char* reply;
    std::optional<std::string> master;
  } cases[] = {
      {R"({"file": "https://a.net/1.m3u8", "sources": [{"file": "https://a.net/2.m3u8"}]})", "https://a.net/1.m3u8"},
      {R"({"file": "http://a.net/1.m3u8", "sources": [{"file": "https://a.net/2.m3u8"}]})", "https://a.net/2.m3u8"},
      {R"({"sources": {"file": "  https://a.net/3.m3u8 "}})", "https://a.net/3.m3u8"},
      {R"({"sources": [{"file": "https://a.net/x.mp4"}, {"file": "https://a.net/y.m3u8"}]})", std::nullopt},
      {R"({"file": "https://a.net/play?f=x.m3u8"})", "https://a.net/play?f=x.m3u8"},
      {R"({"file": 5})", std::nullopt},
      {R"({"sources": []})", std::nullopt},
      {R"(["https://a.net/1.m3u8"])", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_hls_file_url(json::parse(c.reply)), c.master) << c.reply;
}

}  // namespace
