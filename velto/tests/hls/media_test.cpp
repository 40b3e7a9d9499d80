/*
 * Checks which addresses a player needs to start a media playlist, and how references in a
 * playlist become full addresses. media_playlist_urls gives the key, the map and the first segment
 * in that order, or an Upstream error when the playlist cannot be played. resolve_playlist_uri
 * sets the rules for a single reference, and PlaylistBase, which takes a shortcut for plain paths,
 * must give the same result for each pair of base and reference tried here.
 */
#include "velto/src/hls/media.hpp"
#include "velto/src/hls/resolve.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velto/tests/support/fixture_files.hpp"

namespace velto::hls {
namespace {

using testing::read_fixture;
using Urls = std::vector<std::string>;

// A relative path replaces index.m3u8 and takes the query with it, so token=t appears in none of
// the expected addresses.
constexpr std::string_view kMediaUrl = "https://cdn.fake-media.net/v/ep12/720/index.m3u8?token=t";

TEST(MediaPlaylistUrls, KeyAndMapBeforeTheFirstSegment) {
  const auto urls = media_playlist_urls(kMediaUrl, read_fixture("hls/media-aes-fmp4.m3u8"));
  ASSERT_TRUE(urls.has_value());
  // the second key, between the first two segments, is not needed to start
  EXPECT_EQ(*urls, (Urls{"https://keys.fake-media.net/k/ep12?kid=7",
                         "https://cdn.fake-media.net/v/ep12/720/init.mp4",
                         "https://cdn.fake-media.net/v/ep12/720/seg-00001.m4s"}));
}

// However many keys and maps stand before the first segment, one of each is
// named: the first with an address. The others are not even resolved.
TEST(MediaPlaylistUrls, OneKeyAndOneMapAtMost) {
  // The METHOD=NONE key has no address and so does not use up the place for the one key: k0.key,
  // the first with an address, is still taken.
  std::string text = "#EXTM3U\n#EXT-X-KEY:METHOD=NONE\n";
  for (int i = 0; i < 3000; ++i) text += "#EXT-X-KEY:METHOD=AES-128,URI=\"k" + std::to_string(i) + ".key\"\n";
  text += "#EXT-X-MAP:URI=\"init0.mp4\"\n#EXT-X-MAP:URI=\"init1.mp4\"\n";
  // This late key has a data: address, which fails the whole playlist when it is resolved, as the
  // "key not https" case below shows. Success here therefore proves that keys after the first
  // addressed one are skipped.
  text += "#EXT-X-KEY:METHOD=AES-128,URI=\"data:text/plain,late\"\n#EXTINF:4,\nseg.ts\n";
  const auto urls = media_playlist_urls(kMediaUrl, text);
  ASSERT_TRUE(urls.has_value());
  EXPECT_EQ(*urls, (Urls{"https://cdn.fake-media.net/v/ep12/720/k0.key", "https://cdn.fake-media.net/v/ep12/720/init0.mp4",
                         "https://cdn.fake-media.net/v/ep12/720/seg.ts"}));
}

TEST(MediaPlaylistUrls, AKeyWithoutAddressNamesNothing) {
  const auto urls = media_playlist_urls(kMediaUrl, read_fixture("hls/media-ts.m3u8"));
  ASSERT_TRUE(urls.has_value());
  // The list has no placeholders. Without a key or map address the segment is its only entry, so a
  // position in the list does not tell what kind of address it holds.
  EXPECT_EQ(*urls, Urls{"https://cdn.fake-media.net/v/ep12/720/segment0.ts?st=abc"});
}

TEST(MediaPlaylistUrls, RefusesWhatIsNoPlayableMediaPlaylist) {
  // Addresses and durations are held to different rules. Only the first segment's address has to
  // resolve, but one unreadable duration anywhere refuses the playlist, as the 1e308 on the second
  // segment does.
  const std::pair<const char*, std::string> cases[] = {
      {"master", read_fixture("hls/master-basic.m3u8")},
      {"master by a rendition tag alone", "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO\n#EXTINF:4,\ns.ts\n"},
      {"master by a bare tag", "#EXTM3U\n#EXT-X-STREAM-INF\n#EXTINF:4,\ns.ts\n"},
      {"no segment tag", "#EXTM3U\ns.ts\n"},
      {"lower-case segment tag", "#EXTM3U\n#extinf:4,\ns.ts\n"},
      {"no address", "#EXTM3U\n#EXTINF:4,\n#EXT-X-ENDLIST\n"},
      {"first segment not https", "#EXTM3U\n#EXTINF:4,\nhttp://cdn.fake-media.net/s.ts\n#EXTINF:4,\ns2.ts\n"},
      {"key not https", "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"data:text/plain,k\"\n#EXTINF:4,\ns.ts\n"},
      {"map not https", "#EXTM3U\n#EXT-X-MAP:URI=\"ftp://x/init.mp4\"\n#EXTINF:4,\ns.ts\n"},
      {"empty", ""},
      {"only white space", " \r\n\t\n"},
      // A player cannot place a segment whose duration it cannot read.
      {"a duration that is no number", "#EXTM3U\n#EXTINF:NaN,\ns.ts\n"},
      {"a negative duration", "#EXTM3U\r\n#EXTINF:-2.0,\r\ns.ts\r\n"},
      {"an empty duration", "#EXTM3U\n#EXTINF:,\ns.ts\n"},
      {"a later duration past any time line", "#EXTM3U\r\n#EXTINF:4,\r\ns.ts\r\n#EXTINF:1e308,\r\ns2.ts\r\n"},
      // A total of nothing is no time line to play or seek in.
      {"every segment of length 0", "#EXTM3U\n#EXTINF:0,\ns.ts\n#EXTINF:0.000,\ns2.ts\n#EXT-X-ENDLIST\n"},
  };
  for (const auto& [name, text] : cases) {
    const auto urls = media_playlist_urls(kMediaUrl, text);
    // Stops at the first playlist that is accepted, since the error may only be read from a failed
    // result.
    ASSERT_FALSE(urls.has_value()) << name;
    EXPECT_EQ(urls.error(), StreamErrorKind::Upstream) << name;
  }
  EXPECT_FALSE(media_playlist_urls("not a url", read_fixture("hls/media-ts.m3u8")).has_value());
}

TEST(MediaPlaylistUrls, SegmentsOfLengthZeroAmongRealOnesPlay) {
  const auto urls = media_playlist_urls(kMediaUrl, "#EXTM3U\n#EXTINF:0,\ns0.ts\n#EXTINF:4,\ns1.ts\n#EXTINF:0,\ns2.ts\n");
  ASSERT_TRUE(urls.has_value());
  EXPECT_EQ(*urls, Urls{"https://cdn.fake-media.net/v/ep12/720/s0.ts"});
}

TEST(MediaPlaylistUrls, ALaterBadAddressDoesNotMatter) {
  const auto urls =
      media_playlist_urls(kMediaUrl, "#EXTM3U\r\n#EXTINF:4,\r\n  s1.ts  \r\n#EXTINF:4,\r\nhttp://x/s2.ts\r\n");
  ASSERT_TRUE(urls.has_value());
  EXPECT_EQ(*urls, Urls{"https://cdn.fake-media.net/v/ep12/720/s1.ts"});
}

TEST(ResolvePlaylistUri, FollowsTheBrowsersRules) {
  constexpr std::string_view base = "https://cdn.fake-media.net/a/b/index.m3u8?x=1#frag";
  struct Case {
    std::string reference;
    std::optional<std::string> expected;
  };
  // The path /a/b/index.m3u8 loses its last part to a relative path, but "?y=2" keeps it and
  // replaces only the query. Outer white space goes, including the no-break and ideographic spaces
  // written as bytes. Port 443 is dropped as the default of https while 8443 stays, and a result
  // that is not https yields nothing.
  const Case cases[] = {
      {"  seg 1.ts\t", "https://cdn.fake-media.net/a/b/seg%201.ts"},
      {"\xC2\xA0seg.ts\xE3\x80\x80", "https://cdn.fake-media.net/a/b/seg.ts"},
      {"//other.fake-media.net/s.ts", "https://other.fake-media.net/s.ts"},
      {"/root.ts", "https://cdn.fake-media.net/root.ts"},
      {"../up.ts", "https://cdn.fake-media.net/a/up.ts"},
      {"?y=2", "https://cdn.fake-media.net/a/b/index.m3u8?y=2"},
      {"s.ts#t=10", "https://cdn.fake-media.net/a/b/s.ts#t=10"},
      {"HTTPS://Other.Fake-Media.NET:443/s.ts", "https://other.fake-media.net/s.ts"},
      {"https://other.fake-media.net:8443/s.ts", "https://other.fake-media.net:8443/s.ts"},
      {"s\xC3\xA9g.ts", "https://cdn.fake-media.net/a/b/s%C3%A9g.ts"},
      {"s\xFF.ts", "https://cdn.fake-media.net/a/b/s%FF.ts"},  // the bytes the provider wrote
      {"http://cdn.fake-media.net/s.ts", std::nullopt},
      {"data:video/mp2t;base64,AAAA", std::nullopt},
      {"https://", std::nullopt},
      {"https://[::1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_playlist_uri(base, c.reference), c.expected) << c.reference;
  // The reference takes its scheme from the base, so an http base makes it http and it is refused.
  // The next line shows that a base that does not parse fails even a reference that is complete in
  // itself.
  EXPECT_EQ(resolve_playlist_uri("http://cdn.fake-media.net/a/index.m3u8", "//x.fake-media.net/s.ts"), std::nullopt);
  EXPECT_EQ(resolve_playlist_uri("/relative/base.m3u8", "https://cdn.fake-media.net/s.ts"), std::nullopt);
  EXPECT_EQ(resolve_playlist_uri("", "s.ts"), std::nullopt);
}

TEST(ResolvePlaylistUri, TheShortcutForPlainPathsAgreesWithTheFullParse) {
  const char* bases[] = {
      "https://cdn.fake-media.net/a/b/index.m3u8?x=1#frag",
      "https://user:pw@cdn.fake-media.net:8443/a/index.m3u8",
      "https://cdn.fake-media.net",
      "https://cdn.fake-media.net/a/b/",
      "https://CDN.fake-media.net/%7Euser/x.m3u8",
      "http://cdn.fake-media.net/a/index.m3u8",
  };
  // Many of these would go wrong if simply appended to the base's directory: "%2e%2E" counts as
  // "..", a backslash as a slash, a tab inside is removed, and "c:/x.ts" or "mailto:x" starts with
  // a scheme.
  const char* references[] = {
      "seg-1.ts", "seg 1.ts", "a/b/c.ts?t=1&u=2", "s.ts?x=a:b/c?d", "s.ts?q=\"x\"", "s.ts?q='x'", "x/../y.ts",
      "x/./y.ts", ".hidden.ts", "x/%2e%2E/y.ts", "x/%2E/y.ts", "a%2eb.ts", "%2e", "c:/x.ts", "https:x.ts",
      "mailto:x", "a\\b.ts", "a|b.ts", "a^b.ts", "a`b.ts", "a{b}.ts", "a#f", "?q", "#f", "", "~x/(1)*!$;,=@+.ts",
      "s.ts?%zz", "s%zz.ts", "a@b:c.ts", "\xC3\xA9.ts", "s.ts?\xC3\xA9", "a\tb.ts", "//h.fake-media.net/s.ts",
  };
  for (const char* base_text : bases) {
    // The base is parsed once for the full resolution, while the shortcut gets the same base as
    // text. The http base parses as well, so both ways must also agree on what they refuse.
    const auto base = platform::weburl::parse(base_text);
    ASSERT_TRUE(base.has_value()) << base_text;
    const PlaylistBase shortcut(base_text);
    for (const char* reference : references) {
      EXPECT_EQ(shortcut.resolve(reference), resolve_playlist_uri(*base, reference)) << base_text << " + " << reference;
    }
  }
}

}  // namespace
}  // namespace velto::hls
