#include "velto/src/providers/framex/reply_helpers.hpp"
#include "velto/tests/providers/framex/framex_test_hosts.hpp"

#include <gtest/gtest.h>

namespace {

using namespace velto::framex;
using framex_test::hosts;
using framex_test::url;
using nlohmann::json;

TEST(FramexMirrorOrigin, MatchesTheOriginOnlyOfAMirror) {
  const struct {
    const char* address;
    bool mirror;
  } cases[] = {
      {"https://api2.fake-framex.net/anime/api/proxy?url=x", true},
      {"https://API.fake-framex.net:443/any", true},
      {"http://api.fake-framex.net/", false},
      {"https://api.fake-framex.net:8443/", false},
      {"https://evilapi.fake-framex.net/", false},
      {"https://x.api.fake-framex.net/", false},
      {"data:text/plain,api.fake-framex.net", false},
  };
  const auto h = hosts();
  for (const auto& c : cases) EXPECT_EQ(is_framex_mirror_origin(h, url(c.address)), c.mirror) << c.address;
}

TEST(FramexQueryParamUrl, TakesTheFirstDecodedUrlPair) {
  auto first = query_param_url(url("https://a.net/p?a=1&url=x%2Fy&url=z"));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->second, "x/y");
  EXPECT_FALSE(query_param_url(url("https://a.net/p?URL=x")));
  EXPECT_FALSE(query_param_url(url("https://a.net/p")));
  auto bare = query_param_url(url("https://a.net/p?url"));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->second, "");
  auto plus = query_param_url(url("https://a.net/p?&&url=a+b%FF"));
  ASSERT_TRUE(plus);
  EXPECT_EQ(plus->second, "a b\xEF\xBF\xBD");
}

TEST(FramexSubtitleTrack, ConvertsOnlyUsableEntriesAndKeepsTheCursor) {
  const json entries = json::parse(R"([
    3,
    {"lang": "English"},
    {"url": 5},
    {"url": "https://subs.fake-framex.net/aaaaaaaaaaaaaaaaaaaaaaaa/eng.vtt", "lang": "English"},
    {"url": "https://10.0.0.1/x.vtt", "lang": "Private"},
    {"url": "https://subs.fake-framex.net/b/por.vtt", "label": "Kept", "lang": "Portuguese"},
    {"url": "https://api3.fake-framex.net/anime/api/subtitles/proxy?url=https%3A%2F%2Fsubs.fake-framex.net%2Fc.vtt"}
  ])");
  std::span<const json> rest(entries.get_ref<const json::array_t&>());
  const auto h = hosts();

  auto first = parse_framex_subtitle_track(rest, h);
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["file"], "https://subs.fake-framex.net/aaaaaaaaaaaaaaaaaaaaaaaa/eng.vtt");
  EXPECT_EQ((*first)["label"], "English");
  EXPECT_EQ((*first)["lang"], "English");

  auto second = parse_framex_subtitle_track(rest, h);
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)["label"], "Kept");

  auto third = parse_framex_subtitle_track(rest, h);
  ASSERT_TRUE(third);
  EXPECT_EQ((*third)["file"], "https://subs.fake-framex.net/c.vtt");
  EXPECT_TRUE((*third)["label"].is_null());

  EXPECT_FALSE(parse_framex_subtitle_track(rest, h));
  EXPECT_TRUE(rest.empty());
}

}  // namespace
