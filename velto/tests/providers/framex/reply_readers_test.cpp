#include "velto/src/providers/framex/reply_readers.hpp"
#include "velto/tests/providers/framex/framex_test_hosts.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

using namespace velto::framex;
using framex_test::hosts;
using nlohmann::json;
using velto::StreamErrorKind;
using velto::upstream::FramexServer;

velto::StreamRequest anime(std::string language = "sub", std::int64_t anilist = 21, std::int32_t episode = 3) {
  velto::StreamRequest r;
  r.anilist_id = anilist;
  r.episode = episode;
  r.language = std::move(language);
  return r;
}

json anime_reply(json sources, std::string provider = "goblin", std::string audio = "sub", json id = 21) {
  return json{{"success", true}, {"provider", provider}, {"audio", audio}, {"meta", {{"id", id}}},
              {"sources", std::move(sources)}};
}

json source(std::string url, std::string audio = "sub") { return json{{"audio", audio}, {"url", std::move(url)}}; }

constexpr const char* kMaster = "https://hls.fake-framex.net/manifest/abc/master.m3u8";

TEST(FramexProxyUnwrap, AcceptsMediaHostsAndOneRelayedAddress) {
  const struct {
    std::string text;
    std::optional<std::string> accepted;
  } cases[] = {
      {kMaster, kMaster},
      {"https://media.fake-framex.net/x", "https://media.fake-framex.net/x"},
      {"https://api2.fake-framex.net/anime/api/proxy?url=https%3A%2F%2Fhls.fake-framex.net%2Fmanifest%2Fi%2Fm.m3u8",
       "https://hls.fake-framex.net/manifest/i/m.m3u8"},
      // Two relayed addresses, a relayed address that is relayed again, a
      // relayed address elsewhere.
      {"https://api.fake-framex.net/anime/api/proxy?url=https://hls.fake-framex.net/a&url=https://hls.fake-framex.net/b",
       std::nullopt},
      {"https://api.fake-framex.net/anime/api/proxy?url=https%3A%2F%2Fapi.fake-framex.net%2Fanime%2Fapi%2Fproxy%3Furl%3Dx",
       std::nullopt},
      {"https://api.fake-framex.net/anime/api/proxy?url=https%3A%2F%2F192.168.1.9%2Fm.m3u8", std::nullopt},
      {"https://api.fake-framex.net/anime/api/proxy", std::nullopt},
      // Relative: lands on the first mirror, which serves no media itself.
      {"/manifest/abc/master.m3u8", std::nullopt},
      {"/anime/api/proxy?url=https%3A%2F%2Fhls.fake-framex.net%2Fm.m3u8", "https://hls.fake-framex.net/m.m3u8"},
      {"http://hls.fake-framex.net/m.m3u8", std::nullopt},
      {"https://hls.fake-framex.net:8443/m.m3u8", std::nullopt},
      {"https://u:p@hls.fake-framex.net/m.m3u8", std::nullopt},
      {"https://hls.fake-framex.net/m.m3u8#frag", std::nullopt},
      {"https://hls.fake-framex.net.evil.net/m.m3u8", std::nullopt},
      {"https://api.fake-framex.net/other?url=https%3A%2F%2Fhls.fake-framex.net%2Fm.m3u8", std::nullopt},
  };
  const auto h = hosts();
  for (const auto& c : cases) {
    auto got = unwrap_framex_proxy_url(c.text, h);
    EXPECT_EQ(got ? std::optional(got->href()) : std::nullopt, c.accepted) << c.text;
  }
}

TEST(FramexAnimeReply, RefusesRepliesThatAreNotTheOneAskedFor) {
  const json sources = json::array({source(kMaster)});
  const struct {
    const char* what;
    json reply;
    velto::StreamRequest request;
  } cases[] = {
      {"not an object", json::array({1}), anime()},
      {"empty object", json::object(), anime()},
      {"success as text", [&] { auto r = anime_reply(sources); r["success"] = "true"; return r; }(), anime()},
      {"goblin for dub", anime_reply(sources, "goblin", "dub"), anime("dub")},
      {"goblin_dub for sub", anime_reply(sources, "goblin_dub"), anime()},
      {"other audio", anime_reply(sources, "goblin", "dub"), anime()},
      {"id as text", anime_reply(sources, "goblin", "sub", "21"), anime()},
      {"id with a point", anime_reply(sources, "goblin", "sub", 21.0), anime()},
      {"other title", anime_reply(sources, "goblin", "sub", 22), anime()},
      {"id past 64 bits", anime_reply(sources, "goblin", "sub", json(18446744073709551615ull)), anime()},
      {"sources not a list", anime_reply(json{{"url", kMaster}}), anime()},
      {"no usable source", anime_reply(json::array({source(kMaster, "dub"), source("https://cdn.x.net/m.m3u8"),
                                                    json{{"audio", "sub"}, {"url", 7}}})),
       anime()},
      {"master not a manifest", anime_reply(json::array({source("https://hls.fake-framex.net/video/x.mp4")})), anime()},
  };
  const auto h = hosts();
  for (const auto& c : cases) {
    auto parsed = parse_framex_anime_reply(c.reply, c.request, h);
    ASSERT_FALSE(parsed) << c.what;
    EXPECT_EQ(parsed.error(), StreamErrorKind::NotFound) << c.what;
  }
}

TEST(FramexAnimeReply, BuildsOneCandidatePerMasterInReplyOrder) {
  json first = source(kMaster, "dub");
  first["subtitles"] = json::array({
      {{"url", "https://subs.fake-framex.net/aaaaaaaaaaaaaaaaaaaaaaaa/eng.vtt"}, {"lang", "English"}},
      {{"url", "https://169.254.169.254/latest.vtt"}, {"lang", "English"}},
      {{"url", "https://subs.fake-framex.net/x.vtt"}, {"lang", 7}},
  });
  first["intro"] = json::array({0, 90});
  first["duration"] = "1420.5";
  first["server"] = "hd-1";
  const json reply = anime_reply(json::array({first, source(kMaster, "dub"), source("https://hls.fake-framex.net/manifest/x/master.m3u8"),
                                              source("https://hls.fake-framex.net/manifest/def/master.m3u8", "dub")}),
                                 "goblin_dub", "dub");
  auto parsed = parse_framex_anime_reply(reply, anime("dub"), hosts());
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->size(), 2u);
  const auto& c = (*parsed)[0];
  EXPECT_EQ(c.provider, velto::StreamProvider::FramexAnime);
  EXPECT_EQ(c.url, kMaster);
  EXPECT_EQ(c.candidate_key, "21:3:/manifest/abc/master.m3u8");
  EXPECT_EQ(c.language, "dub");
  EXPECT_EQ(c.generation, 0u);
  EXPECT_FALSE(c.master_text);
  ASSERT_EQ(c.tracks.size(), 2u);
  EXPECT_EQ(c.tracks[0].src, "https://subs.fake-framex.net/aaaaaaaaaaaaaaaaaaaaaaaa/eng.vtt");
  EXPECT_EQ(c.tracks[0].label, "English");
  EXPECT_EQ(c.tracks[1].label, "7");
  ASSERT_TRUE(c.details.intro);
  EXPECT_EQ(c.details.intro->end, 90);
  EXPECT_EQ(c.details.duration, 1420.5);
  EXPECT_EQ(c.details.server, "hd-1");
  EXPECT_EQ((*parsed)[1].url, "https://hls.fake-framex.net/manifest/def/master.m3u8");
}

json intro_source(std::vector<std::string> subtitle_urls) {
  json s = source("https://intro.fake-clips.net/v");
  s["subtitles"] = json::array();
  for (auto& u : subtitle_urls) s["subtitles"].push_back({{"url", u}});
  return s;
}

TEST(FramexMasterUrl, DerivesTheIntroStandInsMasterFromItsSubtitles) {
  const std::string id = "0123456789abcdefABCDEF01";
  const std::string sub = "https://subs.fake-framex.net/" + id;
  const struct {
    const char* what;
    json item;
    std::optional<std::string> master;
  } cases[] = {
      {"one id", intro_source({sub + "/eng.vtt", sub + "/por.vtt"}),
       "https://hls.fake-framex.net/manifest/" + id + "/master.m3u8"},
      {"relayed", intro_source({"https://api2.fake-framex.net/anime/api/subtitles/proxy?url=" + sub + "/e.vtt"}),
       "https://hls.fake-framex.net/manifest/" + id + "/master.m3u8"},
      {"two ids", intro_source({sub + "/eng.vtt", "https://subs.fake-framex.net/1123456789abcdefABCDEF01/p.vtt"}),
       std::nullopt},
      {"another host", intro_source({sub + "/eng.vtt", "https://media.fake-framex.net/" + id + "/p.vtt"}),
       std::nullopt},
      {"23 digits", intro_source({"https://subs.fake-framex.net/0123456789abcdefABCDEF0/e.vtt"}), std::nullopt},
      {"not hex", intro_source({"https://subs.fake-framex.net/0123456789abcdefABCDEFxx/e.vtt"}), std::nullopt},
      {"no subtitles", intro_source({}), std::nullopt},
      {"subtitles not a list", json{{"url", "https://intro.fake-clips.net/v"}, {"subtitles", "x"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = framex_master_url(c.item, hosts());
    EXPECT_EQ(got ? std::optional(got->href()) : std::nullopt, c.master) << c.what;
  }
}

TEST(FramexMovieUrl, UnwrapsRelaysAndHoldsToTheTargetPolicy) {
  const struct {
    std::string text;
    std::optional<std::string> accepted;
  } cases[] = {
      {"https://cdn.fake-films.net/m/1/master.m3u8", "https://cdn.fake-films.net/m/1/master.m3u8"},
      {"https://api.fake-framex.net/api/proxy?url=https%3A%2F%2Fcdn.fake-films.net%2Fa.m3u8",
       "https://cdn.fake-films.net/a.m3u8"},
      {"https://api.fake-framex.net/api/stream/x.m3u8", "https://api.fake-framex.net/api/stream/x.m3u8"},
      {"https://relay.fake-framex.net/any/path?url=https%3A%2F%2Fcdn.fake-films.net%2Fb.m3u8",
       "https://cdn.fake-films.net/b.m3u8"},
      {"https://relay2.fake-framex.net/p", std::nullopt},
      {"https://relay.fake-framex.net/p?url=https://cdn.fake-films.net/a&url=https://cdn.fake-films.net/b",
       std::nullopt},
      {"https://relay.fake-framex.net/p?url=https%3A%2F%2F10.1.2.3%2Fa.m3u8", std::nullopt},
      {"https://localhost/a.m3u8", std::nullopt},
      {"https://cdn.fake-films.net:444/a.m3u8", std::nullopt},
      {"http://cdn.fake-films.net/a.m3u8", std::nullopt},
      {"/api/proxy?url=https%3A%2F%2Fcdn.fake-films.net%2Fc.m3u8", "https://cdn.fake-films.net/c.m3u8"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_framex_movie_url(c.text, hosts()), c.accepted) << c.text;
}

TEST(FramexMovieReply, CandidatesFromPlaylistAndSources) {
  const json reply = json::parse(R"({
    "success": true, "provider": "hog_rider",
    "playlist": "https://cdn.fake-films.net/m/7/master.m3u8",
    "sources": [
      {"url": "https://cdn.fake-films.net/m/7/master.m3u8"},
      {"url": "https://cdn.fake-films.net/m/7/a.mp4", "type": "mp4"},
      {"url": 4, "file": "https://cdn.fake-films.net/m/7/hidden.m3u8"},
      {"file": "https://cdn.fake-films.net/m/7/b.m3u8", "type": 3, "server": "Alt",
       "subtitles": [{"file": "https://subs.fake-films.net/b.vtt", "name": "English", "format": "vtt"}]},
      {"url": "https://cdn.fake-films.net/m/7/c.m3u8"},
      {},
      "text"
    ],
    "subtitles": [{"url": "https://subs.fake-films.net/all.vtt", "language": "fr"}]
  })");
  auto list = parse_framex_movie_reply(reply, 7, FramexServer::Valkyrie1, hosts());
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].url, "https://cdn.fake-films.net/m/7/master.m3u8");
  EXPECT_EQ(list[1].url, "https://cdn.fake-films.net/m/7/b.m3u8");
  EXPECT_EQ(list[2].url, "https://cdn.fake-films.net/m/7/c.m3u8");
  for (const auto& c : list) {
    EXPECT_EQ(c.candidate_key, "movie:7");
    EXPECT_EQ(c.provider, velto::StreamProvider::FramexMovie1);
  }
  EXPECT_EQ(list[0].details.server, "valkyrie");
  EXPECT_EQ(list[1].details.server, "Alt");
  ASSERT_EQ(list[1].tracks.size(), 2u);
  EXPECT_EQ(list[1].tracks[0].src, "https://subs.fake-films.net/b.vtt");
  EXPECT_EQ(list[1].tracks[0].label, "English");
  EXPECT_EQ(list[1].tracks[1].src, "https://subs.fake-films.net/all.vtt");
  EXPECT_EQ(list[0].tracks.size(), 1u);
}

TEST(FramexMovieReply, ConsidersAtMostThirtyTwoCandidates) {
  json sources = json::array();
  for (int i = 0; i < 500; ++i) sources.push_back({{"url", "https://cdn.fake-films.net/m/" + std::to_string(i) + ".m3u8"}});
  auto list = parse_framex_movie_reply(json{{"sources", sources}}, 9, FramexServer::SuperBarbarian, hosts());
  ASSERT_EQ(list.size(), kMaxMovieCandidates);
  EXPECT_EQ(list.back().url, "https://cdn.fake-films.net/m/31.m3u8");
  EXPECT_EQ(list.front().details.server, "super_barbarian");
}

TEST(FramexMovieReply, UnusableRepliesGiveNoCandidates) {
  for (const char* text : {"null", "[]", "{}", R"({"sources": {}})", R"({"playlist": 5})",
                           R"({"sources": [{"url": "http://cdn.fake-films.net/a.m3u8"}]})"}) {
    EXPECT_TRUE(parse_framex_movie_reply(json::parse(text), 1, FramexServer::HogRider, hosts()).empty()) << text;
  }
}

}  // namespace
