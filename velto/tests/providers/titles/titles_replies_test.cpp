#include "velto/src/providers/titles/titles_replies.hpp"

#include "velto/src/hls/variants.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

namespace velto::titles {
namespace {

using nlohmann::json;

const platform::weburl::Url kBase = *platform::weburl::parse("https://api.fake-titles.net/");

std::vector<std::string> heights_and_addresses(const std::vector<TitleSource>& sources) {
  std::vector<std::string> out;
  for (const auto& s : sources) out.push_back(fmt::format("{}@{}", s.height ? std::to_string(*s.height) : "-", s.address));
  return out;
}

TEST(TitlesProviderIds, TrimmedLowerCaseUpToForty) {
  const json alternates = {{"alternates", {"  ab_1\t", "AB", 7, "", "x", "x", std::string(41, 'a'), std::string(40, 'b'),
                                           "a-b", "\u00a0c\u2003"}}};
  EXPECT_EQ(parse_titles_alternates(alternates),
            (std::vector<std::string>{"ab_1", "x", "x", std::string(40, 'b'), "c"}));
  for (const json& reply : {json::array(), json{{"alternates", "x"}}, json{{"other", {"x"}}}, json("x")}) {
    EXPECT_TRUE(parse_titles_alternates(reply).empty()) << reply.dump();
  }
}

TEST(TitlesProviderList, KeepsUsableEntriesBestTaglineFirst) {
  const json reply = json::parse(R"({"providers": [
      {"id": "first", "tagline": "1080p"},
      {"id": "second", "tagline": "4K UHD", "category": "movie_tv"},
      {"id": "third"},
      {"id": "fourth", "tagline": "fast"},
      {"id": "anime_only", "category": "movie"},
      {"id": "numbered_category", "category": 3},
      {"id": "gone", "status": "down"},
      {"id": "off", "status": "disabled"},
      {"id": "shouting", "status": "Down"},
      {"id": "online", "status": "online", "tagline": "720p"},
      {"id": "Upper"},
      {"id": 12},
      {},
      "plain"
  ]})");
  EXPECT_EQ(parse_titles_providers(reply),
            (std::vector<std::string>{"second", "first", "online", "third", "fourth", "numbered_category", "shouting"}));
  for (const json& reply : {json::object(), json{{"providers", json::array()}}, json{{"providers", {{"x", 1}}}},
                            json{{"providers", "a"}}, json::array()}) {
    EXPECT_TRUE(parse_titles_providers(reply).empty()) << reply.dump();
  }
}

TEST(TitlesProviderList, AHugeListIsReadWhole) {
  json list = json::array();
  for (int i = 0; i < 20000; ++i) list.push_back({{"id", fmt::format("p{}", i)}, {"tagline", i == 19999 ? "2160p" : ""}});
  const auto ids = parse_titles_providers({{"providers", list}});
  ASSERT_EQ(ids.size(), 20000u);
  EXPECT_EQ(ids.front(), "p19999");
  EXPECT_EQ(ids[1], "p0");
}

TEST(TitlesSources, ReadsOnlyPlayableHlsSources) {
  const json reply = json::parse(R"({"sources": [
      {"url": "https://cdn.fake-titles.net/a.m3u8", "type": "HLS", "quality": "720p"},
      {"url": "/relative/b.m3u8", "type": 5},
      {"file": "https://cdn.fake-titles.net/c.m3u8", "quality": "1080p", "server": " alpha "},
      {"url": 12, "file": "https://cdn.fake-titles.net/d.m3u8"},
      {"url": "https://cdn.fake-titles.net/e.mp4", "type": "mp4"},
      {"url": "http://cdn.fake-titles.net/f.m3u8"},
      {"url": "https://127.0.0.1/g.m3u8"},
      {"url": "https://cdn.fake-titles.net/a.m3u8", "quality": "2160p"},
      {"url": "https://cdn.fake-titles.net/h.m3u8", "quality": "720p", "server": 4},
      {"url": "https://cdn.fake-titles.net/i.m3u8", "type": "hlsx"},
      {},
      "https://cdn.fake-titles.net/j.m3u8"
  ]})");
  const auto sources = parse_titles_sources(reply, kBase);
  EXPECT_EQ(heights_and_addresses(sources),
            (std::vector<std::string>{"1080@https://cdn.fake-titles.net/c.m3u8", "720@https://cdn.fake-titles.net/a.m3u8",
                                      "720@https://cdn.fake-titles.net/h.m3u8",
                                      "-@https://api.fake-titles.net/relative/b.m3u8"}));
  EXPECT_EQ(sources[0].server, "alpha");
  EXPECT_EQ(sources[2].server, "4");
  EXPECT_EQ(sources[0].language, "und");
}

TEST(TitlesSources, UnknownLanguagesAreUndetermined) {
  const json reply = json::parse(R"({"sources": [
      {"url": "https://cdn.fake-titles.net/a.m3u8", "language": "Klingon"},
      {"url": "https://cdn.fake-titles.net/b.m3u8", "language": "French"},
      {"url": "https://cdn.fake-titles.net/c.m3u8", "language": 42}
  ]})");
  const auto sources = parse_titles_sources(reply, kBase);
  ASSERT_EQ(sources.size(), 3u);
  EXPECT_EQ(sources[1].language, "fr");
  EXPECT_EQ(sources[2].language, "und");
}

TEST(TitlesSources, AtMostSixteenBestFirst) {
  json list = json::array();
  for (int i = 0; i < 5000; ++i) {
    list.push_back({{"url", fmt::format("https://cdn.fake-titles.net/{}.m3u8", i)},
                    {"quality", i % 3 == 0 ? "" : fmt::format("{}p", 360 + i % 5 * 180)}});
  }
  const auto sources = parse_titles_sources({{"sources", list}}, kBase);
  ASSERT_EQ(sources.size(), kMaxTitlesSources);
  EXPECT_EQ(sources.front().height, 1080u);
  EXPECT_TRUE(std::ranges::all_of(sources, [](const TitleSource& s) { return s.height == 1080u; }));
  EXPECT_EQ(sources.front().address, "https://cdn.fake-titles.net/4.m3u8");
}

TEST(TitlesDetail, UnwrapsOnlyADetailWithSuccess) {
  const json inner = {{"success", false}, {"code", "busy"}};
  EXPECT_EQ(unwrap_titles_detail({{"success", true}, {"detail", inner}}), inner);
  for (const json& reply : {json{{"detail", "busy"}}, json{{"detail", {{"code", "busy"}}}}, json::array(), json(3)}) {
    EXPECT_EQ(unwrap_titles_detail(reply), reply);
  }
}

TEST(TitlesSuccess, OnlyTheLiteralTrueWithSources) {
  EXPECT_TRUE(offers_titles_sources({{"success", true}, {"sources", {1}}}));
  for (const json& reply : {json{{"success", true}, {"sources", json::array()}}, json{{"success", true}},
                            json{{"success", "true"}, {"sources", {1}}}, json{{"success", 1}, {"sources", {1}}},
                            json{{"success", true}, {"sources", {{"a", 1}}}}.at("sources"),
                            json{{"success", true}, {"sources", "x"}}}) {
    EXPECT_FALSE(offers_titles_sources(reply)) << reply.dump();
  }
}

// The master the engine writes for a reply is read back by the same reader
// the rewrite uses, address for address, whatever the addresses hold.
TEST(SyntheticTitlesMaster, ReadsBackExactly) {
  const json reply = json::parse(R"({"sources": [
      {"url": "https://cdn.fake-titles.net/a b/\"q\",x.m3u8?sig=a%2Cb&t=1", "quality": "1080p"},
      {"url": "https://cdn.fake-titles.net/#EXT-X-ENDLIST\n.m3u8", "quality": "720p"},
      {"url": "https://cdn.fake-titles.net/l\u00e9/\r\nEXTINF:1,\nx.m3u8", "quality": "480p"}
  ]})");
  const auto sources = parse_titles_sources(reply, kBase);
  ASSERT_EQ(sources.size(), 2u);  // the one with a fragment is refused
  const std::string master = build_synthetic_master(sources);
  std::vector<std::string> addresses;
  for (const auto& s : sources) addresses.push_back(s.address);
  EXPECT_EQ(hls::master_variant_urls("https://api.fake-titles.net/master.m3u8", master), addresses);
  const auto variants = hls::parse_stream_inf_variants(master);
  ASSERT_EQ(variants.size(), 2u);
  EXPECT_EQ(variants[0].height, 1080u);
  EXPECT_EQ(variants[1].height, 480u);
}

}  // namespace
}  // namespace velto::titles
