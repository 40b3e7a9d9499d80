/*
 * Checks the string that playlist_layout derives from a media playlist, and layout_matches, which
 * holds such a string against a playlist's text. One shared playlist is edited by text
 * replacement, and each edit must either leave the layout equal or change it. Changed query
 * values, fragments, line ends and tags without an address must not show in it, while the paths,
 * their number and their order must.
 */
#include "velto/src/hls/layout.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velto::hls {
namespace {

constexpr std::string_view kMedia =
    "#EXTM3U\r\n"
    "#EXT-X-TARGETDURATION:6\r\n"
    "#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin?token=aaa\"\r\n"
    "#EXT-X-MAP:URI=\"init.mp4\"\r\n"
    "#EXTINF:6.0,\r\n"
    "seg-0.ts?token=aaa&exp=1\r\n"
    "#EXTINF:6.0,\r\n"
    "https://cdn.fake-media.net/seg-1.ts#t=1\r\n"
    "#EXT-X-ENDLIST\r\n";

// The search goes on behind the inserted text, so a replacement that contains its own pattern is
// not replaced again. The pattern must not be empty: it would match at every position and the loop
// would not end.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

TEST(PlaylistLayout, CountsEverySlotOfTheRewriteNumbering) {
  EXPECT_TRUE(playlist_layout(kMedia).starts_with("4-"));  // key, map, two segments
  EXPECT_TRUE(playlist_layout("").starts_with("0-"));
  // An address the rewrite cannot resolve still holds its slot.
  EXPECT_TRUE(playlist_layout("#EXTINF:4,\nhttp://plain.fake-media.net/a.ts\n#EXTINF:4,\nb.ts\n").starts_with("2-"));
}

TEST(PlaylistLayout, RotatingTokensAndLineEndsDoNotChangeIt) {
  const std::string layout = playlist_layout(kMedia);
  EXPECT_EQ(playlist_layout(replaced(std::string(kMedia), "token=aaa", "token=bbbbbb")), layout);
  EXPECT_EQ(playlist_layout(replaced(std::string(kMedia), "\r\n", "\n")), layout);
  EXPECT_EQ(playlist_layout(replaced(std::string(kMedia), "#t=1", "")), layout);
  EXPECT_EQ(playlist_layout(replaced(std::string(kMedia), "#EXT-X-TARGETDURATION:6", "# a comment")), layout);
  EXPECT_TRUE(layout_matches(layout, replaced(std::string(kMedia), "exp=1", "exp=2")));
}

TEST(PlaylistLayout, AChangeOfStructureChangesIt) {
  const std::string layout = playlist_layout(kMedia);
  const std::string changes[] = {
      replaced(std::string(kMedia), "seg-0.ts", "seg-2.ts"),                       // another segment
      replaced(std::string(kMedia), "#EXT-X-MAP:URI=\"init.mp4\"\r\n", ""),        // a slot fewer
      replaced(std::string(kMedia), "#EXT-X-ENDLIST", "#EXTINF:6.0,\r\nseg-9.ts"),  // a slot more
      replaced(std::string(kMedia), "key.bin", "init.mp4"),                         // slots swapped
  };
  for (const auto& changed : changes) {
    EXPECT_NE(playlist_layout(changed), layout) << changed;
    EXPECT_FALSE(layout_matches(layout, changed));
  }
  // Joined or split references differ even when their bytes run the same.
  EXPECT_NE(playlist_layout("ab\nc\n"), playlist_layout("a\nbc\n"));
  // The stored layout has to match in full: an empty one fits no playlist here, and one trailing
  // space is enough to fail.
  EXPECT_FALSE(layout_matches("", kMedia));
  EXPECT_FALSE(layout_matches(layout + " ", kMedia));
}

}  // namespace
}  // namespace velto::hls
