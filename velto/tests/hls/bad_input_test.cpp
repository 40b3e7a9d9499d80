// Playlists that no packager should write but outside services do: every
// reader gives a well-formed answer or its error, never a crash or a hang.
#include "velto/src/hls/attributes.hpp"
#include "velto/src/hls/media.hpp"
#include "velto/src/hls/variants.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velto::hls {
namespace {

// Relative addresses in the cases resolve against this one, so v.m3u8 becomes an https address, as
// read_all demands.
constexpr std::string_view kUrl = "https://origin.fake-media.net/hls/master.m3u8";

// What the readers found in one text. A tag without an address counts in variants but not in slots
// or urls, so the numbers can differ.
struct Read {
  std::size_t variants;
  std::size_t slots;
  std::size_t urls;
  bool media;
};

// Runs the readers over one text and checks what must hold between their answers: no more urls
// than slots, and a filtered master just when there is a slot, here with every slot kept.
Read read_all(std::string_view text) {
  const auto slots = master_variant_slots(kUrl, text);
  const auto urls = master_variant_urls(kUrl, text);
  EXPECT_LE(urls.size(), slots.size());
  // The message is cut to 80 bytes because a case may hold a megabyte address.
  for (const auto& url : urls) EXPECT_TRUE(url.starts_with("https://")) << url.substr(0, 80);
  const auto filtered = filter_master_variants(text, std::vector<bool>(slots.size(), true));
  EXPECT_EQ(filtered.has_value(), !slots.empty());
  return {parse_stream_inf_variants(text).size(), slots.size(), urls.size(),
          media_playlist_urls(kUrl, text).has_value()};
}

TEST(BadInput, EveryReaderCopes) {
  const std::string megabyte(1 << 20, 'a');
  // The length is given because a C string would end at the NUL and come out empty.
  const std::string nul("\0", 1);
  struct Case {
    const char* name;
    std::string text;
    Read expected;
  };
  // An open quote ends with its line, so the address on the next line still counts. Carriage
  // returns alone split nothing: that text is one line starting with #EXTM3U, and no tag is found.
  const Case cases[] = {
      {"empty", "", {0, 0, 0, false}},
      {"no header", "#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n", {1, 1, 1, false}},
      {"tag without address", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n", {1, 0, 0, false}},
      {"address without tag", "#EXTM3U\nv.m3u8\n", {0, 0, 0, false}},
      {"unbalanced quotes", "#EXT-X-STREAM-INF:CODECS=\"avc1,RESOLUTION=1x2\nv.m3u8\n", {1, 1, 1, false}},
      {"megabyte line", "#EXT-X-STREAM-INF:NAME=\"" + megabyte + "\"\n" + megabyte + "\n", {1, 1, 1, false}},
      {"megabyte attribute list", "#EXT-X-STREAM-INF:" + std::string(1 << 20, ',') + "\nv\n", {1, 1, 1, false}},
      {"nul bytes", "#EXT-X-STREAM-INF:BANDWIDTH=1" + nul + "\nv" + nul + ".m3u8\n", {1, 1, 1, false}},
      {"invalid utf-8", "#EXT-X-STREAM-INF:NAME=\"\xC3\x28\"\n\xFF\xFE.m3u8\n", {1, 1, 1, false}},
      {"cut utf-8 at the end", "#EXT-X-STREAM-INF:\nv.m3u8\xE3\x80", {1, 1, 1, false}},
      {"carriage returns only", "#EXTM3U\r#EXT-X-STREAM-INF:\rv.m3u8\r", {0, 0, 0, false}},
      {"master that lists itself", "#EXTM3U\n#EXT-X-STREAM-INF:\nmaster.m3u8\n", {1, 1, 1, false}},
      {"media with a megabyte segment name", "#EXTM3U\n#EXTINF:1,\n" + megabyte + "\n", {0, 0, 0, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Read read = read_all(c.text);
    EXPECT_EQ(read.variants, c.expected.variants);
    EXPECT_EQ(read.slots, c.expected.slots);
    EXPECT_EQ(read.urls, c.expected.urls);
    EXPECT_EQ(read.media, c.expected.media);
  }
}

TEST(BadInput, AHundredThousandVariants) {
  std::string master = "#EXTM3U\n";
  for (int i = 0; i < 100000; ++i) {
    master += "#EXT-X-STREAM-INF:BANDWIDTH=" + std::to_string(i) + ",RESOLUTION=1x" + std::to_string(i % 4000) + "\n";
    master += "v" + std::to_string(i) + ".m3u8\n";
  }
  const Read read = read_all(master);
  EXPECT_EQ(read.variants, 100000u);
  EXPECT_EQ(read.urls, 100000u);
  // Heights run from 0 to 3999, and 25 entries reach 3999. The last, i = 99999, is one of them
  // (99999 % 4000 = 3999) and also has the highest bandwidth, so it wins.
  EXPECT_EQ(best_variant(master), (BestVariant{3999, 99999}));
}

}  // namespace
}  // namespace velto::hls
