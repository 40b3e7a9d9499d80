/*
 * Checks the resolving of an address text against the service's base address, and which results
 * are accepted. Each case gives either the normalized absolute address or nullopt for a refusal.
 */
#include "velto/src/sources/titles_url.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velto {
namespace {

TEST(TitlesUrl, ResolvesAgainstTheServiceAndHoldsToThePolicy) {
  const auto base = platform::weburl::parse("https://api.fake-titles.net/v2/");
  // The base is dereferenced for each case below, so a failed parse has to end the test here.
  ASSERT_TRUE(base.has_value());
  struct Case {
    std::string text;
    std::optional<std::string> expected;
  };
  // The base path ends in a slash, so "hls/a.m3u8" lands under /v2/ while "/hls/a.m3u8" replaces
  // the whole path. Port 443 is the https default and disappears from the result. An empty
  // fragment, a bare "#", is refused like a filled one.
  const Case cases[] = {
      {"/hls/a.m3u8", "https://api.fake-titles.net/hls/a.m3u8"},
      {"hls/a.m3u8", "https://api.fake-titles.net/v2/hls/a.m3u8"},
      {"  https://cdn.fake-titles.net/a.m3u8\n", "https://cdn.fake-titles.net/a.m3u8"},
      {"//cdn.fake-titles.net/a.m3u8", "https://cdn.fake-titles.net/a.m3u8"},
      {"https://cdn.fake-titles.net:443/a.m3u8", "https://cdn.fake-titles.net/a.m3u8"},
      {"https://cdn.fake-titles.net:8443/a.m3u8", std::nullopt},
      {"https://user@cdn.fake-titles.net/a.m3u8", std::nullopt},
      {"https://:pw@cdn.fake-titles.net/a.m3u8", std::nullopt},
      {"https://cdn.fake-titles.net/a.m3u8#t=1", std::nullopt},
      {"https://cdn.fake-titles.net/a.m3u8#", std::nullopt},
      {"http://cdn.fake-titles.net/a.m3u8", std::nullopt},
      {"https://localhost/a.m3u8", std::nullopt},
      {"https://127.0.0.1/a.m3u8", std::nullopt},
      {"https://10.1.2.3/a.m3u8", std::nullopt},
      {"https://[::1]/a.m3u8", std::nullopt},
      {"https://box.internal/a.m3u8", std::nullopt},
      {"https://8.8.8.8/a.m3u8", "https://8.8.8.8/a.m3u8"},
      {"https://", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_titles_url(c.text, *base), c.expected) << c.text;
}

}  // namespace
}  // namespace velto
