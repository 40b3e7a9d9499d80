/*
 * Checks how the variants of a master playlist are read, ranked, resolved and filtered.
 * parse_stream_inf_variants reads the attributes, best_variant picks the best height and
 * bandwidth, and master_variant_slots gives one optional address per variant, which
 * master_variant_urls shortens to the usable ones. filter_master_variants takes keep flags by slot
 * and returns the remaining text, or an Upstream error when no variant is left. Filtered text is
 * read again by the other functions, which holds them all to one numbering.
 */
#include "velto/src/hls/variants.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velto/tests/support/fixture_files.hpp"

namespace velto::hls {
namespace {

using testing::read_fixture;

constexpr std::string_view kMasterUrl = "https://origin.fake-media.net/hls/ep12/master.m3u8";

// Wraps one tag line in a small master and returns the variant read from it. The count is checked
// with EXPECT because a fatal assertion cannot be used in a function that returns a value. The
// default variant then stands in for an empty list, whose front() must not be called.
PlaylistVariant only_variant(const std::string& tag_line) {
  auto variants = parse_stream_inf_variants("#EXTM3U\n" + tag_line + "\nv.m3u8\n");
  EXPECT_EQ(variants.size(), 1u) << tag_line;
  return variants.empty() ? PlaylistVariant{} : variants.front();
}

TEST(StreamInfVariants, ReadsNumbersAndCodecsLeniently) {
  struct Case {
    std::string attributes;
    std::uint64_t bandwidth;
    std::uint32_t width, height;
    std::string codecs;
  };
  // A value that cannot be read becomes 0 and does not spoil its neighbours. Width and height are
  // split at the first lower-case x and read separately: "1920x1080x2" gives 1920 and then
  // "1080x2", which is no number, so the height is 0. 99999999999 does not fit 32 bits, yet its
  // height of 1080 is still read. 18446744073709551616 is 2^64, one more than 64 bits hold, and
  // gives 0 instead of wrapping or stopping at the maximum.
  const Case cases[] = {
      {R"(BANDWIDTH=800000,RESOLUTION=640x360,CODECS="avc1.4d401e,mp4a.40.2")", 800000, 640, 360,
       "avc1.4d401e,mp4a.40.2"},
      {"RESOLUTION=1920X1080", 0, 0, 0, ""},                // only a lower-case x separates
      {"RESOLUTION=+1920x1080", 0, 1920, 1080, ""},
      {"RESOLUTION=1280x", 0, 1280, 0, ""},
      {"RESOLUTION=x720", 0, 0, 720, ""},
      {"RESOLUTION=1920 x 1080", 0, 0, 0, ""},
      {"RESOLUTION=1920x1080x2", 0, 1920, 0, ""},
      {"RESOLUTION=99999999999x1080", 0, 0, 1080, ""},
      {"BANDWIDTH=18446744073709551616", 0, 0, 0, ""},
      {"BANDWIDTH=-1", 0, 0, 0, ""},
      {"BANDWIDTH=5e6", 0, 0, 0, ""},
      {"BANDWIDTH=", 0, 0, 0, ""},
      {"BANDWIDTH=\"1200000\"", 1200000, 0, 0, ""},
      {"BANDWIDTH=7,BANDWIDTH=9", 7, 0, 0, ""},             // the first one counts
      {"AVERAGE-BANDWIDTH=5", 0, 0, 0, ""},
      {"bandwidth=5,resolution=1x1,codecs=\"x\"", 0, 0, 0, ""},
      {"", 0, 0, 0, ""},
      {R"(CODECS="avc1.64001f,mp4a.40.2)", 0, 0, 0, "avc1.64001f,mp4a.40.2"},  // unbalanced quote
  };
  for (const auto& c : cases) {
    const auto v = only_variant("#EXT-X-STREAM-INF:" + c.attributes);
    EXPECT_EQ(v.bandwidth, c.bandwidth) << c.attributes;
    EXPECT_EQ(v.width, c.width) << c.attributes;
    EXPECT_EQ(v.height, c.height) << c.attributes;
    EXPECT_EQ(v.codecs, c.codecs) << c.attributes;
  }
}

TEST(StreamInfVariants, OnlyTheExactTagCounts) {
  const std::string cases[] = {
      "#ext-x-stream-inf:BANDWIDTH=1",
      "\xEF\xBB\xBF#EXT-X-STREAM-INF:BANDWIDTH=1",  // a byte-order mark before it
      "#EXT-X-STREAM-INF",                          // no colon
      "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=1,URI=\"i.m3u8\"",
      "# #EXT-X-STREAM-INF:BANDWIDTH=1",
  };
  for (const auto& line : cases) EXPECT_TRUE(parse_stream_inf_variants(line + "\nv.m3u8\n").empty()) << line;
  // Spaces, tabs and the carriage return around a line are removed before the tag is compared, so
  // this one counts, unlike those above.
  const auto padded = parse_stream_inf_variants(" \t#EXT-X-STREAM-INF:BANDWIDTH=3\t\r\nv.m3u8\r\n");
  ASSERT_EQ(padded.size(), 1u);
  EXPECT_EQ(padded[0].bandwidth, 3u);
}

TEST(MultivariantPlaylist, IsToldByAVariantOrARenditionTag) {
  struct Case {
    std::string text;
    bool multivariant;
  };
  // The two tags are matched differently. The variant tag counts by its beginning alone, while the
  // rendition tag needs its colon, because #EXT-X-MEDIA-SEQUENCE in a media playlist begins the
  // same way. A bare variant tag therefore makes a text multivariant here although
  // parse_stream_inf_variants reads no variant from it.
  const Case cases[] = {
      {"#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n", true},
      {"#EXTM3U\n#EXT-X-STREAM-INF\nv.m3u8\n", true},  // a bare tag counts
      {"#EXTM3U\n#EXT-X-STREAM-INFO-LIKE\n", true},     // the name is a prefix test
      {"#EXTM3U\n  #EXT-X-MEDIA:TYPE=AUDIO,URI=\"a.m3u8\"\t\r\n", true},
      {"#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:4\n#EXTINF:4,\ns.ts\n", false},
      {"#EXTM3U\n#EXT-X-MEDIA\n#EXTINF:4,\ns.ts\n", false},  // no colon: not a rendition
      {"#EXTM3U\n#ext-x-stream-inf:BANDWIDTH=1\nv.m3u8\n", false},
      {"#EXTM3U\n# #EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_multivariant_playlist(c.text), c.multivariant) << c.text;
}

TEST(StreamInfVariants, ReadsAPackagersMaster) {
  const auto variants = parse_stream_inf_variants(read_fixture("hls/master-renditions-crlf.m3u8"));
  ASSERT_EQ(variants.size(), 3u);
  // The first number is the variant's place in the playlist, counted from 0. The order is the
  // provider's and not sorted by quality: the 1080 variant stands between 540 and 720.
  EXPECT_EQ(variants[0], (PlaylistVariant{0, 2177116, 960, 540, "avc1.640020,mp4a.40.2"}));
  EXPECT_EQ(variants[1], (PlaylistVariant{1, 6214307, 1920, 1080, "avc1.64002a,mp4a.40.2"}));
  EXPECT_EQ(variants[2], (PlaylistVariant{2, 3205768, 1280, 720, "avc1.64001f,mp4a.40.2"}));
  EXPECT_EQ(best_variant(read_fixture("hls/master-renditions-crlf.m3u8")), (BestVariant{1080, 6214307}));
}

TEST(StreamInfVariants, BestVariantPrefersHeightThenBandwidth) {
  // Bandwidth 9 is the highest but belongs to height 720, so it loses to each 1080 variant. Among
  // 5, 7 and 6 the 7 wins from the middle, which neither taking the first nor taking the last
  // would give.
  const std::string master =
      "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=9,RESOLUTION=1x720\na\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=5,RESOLUTION=1x1080\nb\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=7,RESOLUTION=1x1080\nc\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=6,RESOLUTION=1x1080\nd\n";
  EXPECT_EQ(best_variant(master), (BestVariant{1080, 7}));
  // Without a variant the result is the default value and not an error, for an empty text as for a
  // media playlist.
  EXPECT_EQ(best_variant(""), BestVariant{});
  EXPECT_EQ(best_variant("#EXTM3U\n#EXTINF:4,\ns.ts\n"), BestVariant{});
}

TEST(MasterVariantUrls, ResolvesEachVariantsAddress) {
  const std::string master = read_fixture("hls/master-messy.m3u8");
  // Every tag is read, the lower-case one is not a tag.
  ASSERT_EQ(parse_stream_inf_variants(master).size(), 5u);
  const std::vector<std::optional<std::string>> slots = {
      // comments and an unknown tag between a tag and its address do not end the wait
      "https://cdn-a.fake-media.net/hls/ep12/360/index.m3u8?sig=Zm9v%2Bbar&exp=99",
      "https://cdn-b.fake-media.net/hls/ep12/720/index.m3u8",  // scheme-relative
      "https://origin.fake-media.net/hls/ep12/1080%20p/%C3%ADndice.m3u8",
      std::nullopt,  // http: not kept, but it keeps its slot
      "https://origin.fake-media.net/hls/ep12/1080hq/index.m3u8",
  };
  EXPECT_EQ(master_variant_slots(kMasterUrl, master), slots);
  // The plain list closes the gap of the refused http address, so the numbers part ways after it:
  // slot 4 is entry 3 here. Keep flags have to be built from the slots, not from this list.
  EXPECT_EQ(master_variant_urls(kMasterUrl, master),
            (std::vector<std::string>{*slots[0], *slots[1], *slots[2], *slots[4]}));
}

TEST(MasterVariantUrls, EdgeCases) {
  struct Case {
    std::string name;
    std::string master;
    std::vector<std::string> urls;
  };
  // An address counts only after a tag, and two tags in a row still wait for the same one. A
  // following tag such as #EXT-X-ENDLIST is not taken for an address. From /hls/ep12/ the two
  // steps up in "../../a/./b.m3u8" reach the root, which leaves /a/b.m3u8.
  const Case cases[] = {
      {"query-only reference keeps the path", "#EXT-X-STREAM-INF:\n?v=2\n",
       {"https://origin.fake-media.net/hls/ep12/master.m3u8?v=2"}},
      {"second tag keeps waiting", "#EXT-X-STREAM-INF:A=1\n#EXT-X-STREAM-INF:A=2\n\nx.m3u8\n",
       {"https://origin.fake-media.net/hls/ep12/x.m3u8"}},
      {"address without a tag", "#EXTM3U\nloose.m3u8\n", {}},
      {"tag without an address", "#EXTM3U\n#EXT-X-STREAM-INF:A=1\n#EXT-X-ENDLIST\n", {}},
      {"a master that lists itself", "#EXT-X-STREAM-INF:A=1\nmaster.m3u8\n",
       {"https://origin.fake-media.net/hls/ep12/master.m3u8"}},
      {"root-relative", "#EXT-X-STREAM-INF:\n/x/y.m3u8\n", {"https://origin.fake-media.net/x/y.m3u8"}},
      {"dot segments", "#EXT-X-STREAM-INF:\n../../a/./b.m3u8\n", {"https://origin.fake-media.net/a/b.m3u8"}},
      {"upper-case scheme and host", "#EXT-X-STREAM-INF:\nHTTPS://CDN.Fake-Media.NET:443/v.m3u8\n",
       {"https://cdn.fake-media.net/v.m3u8"}},
      {"other schemes", "#EXT-X-STREAM-INF:\nftp://x/v\n#EXT-X-STREAM-INF:\ndata:,x\n", {}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(master_variant_urls(kMasterUrl, c.master), c.urls) << c.name;
  EXPECT_TRUE(master_variant_urls("not a url", "#EXT-X-STREAM-INF:\nv.m3u8\n").empty());
  // A base that does not parse empties the list of addresses but not the slots: the variant keeps
  // its entry, without an address.
  EXPECT_EQ(master_variant_slots("relative/base", "#EXT-X-STREAM-INF:\nv.m3u8\n"),
            std::vector<std::optional<std::string>>{std::nullopt});
}

TEST(FilterMasterVariants, DropsATagItsInterludeAndItsAddress) {
  // The first variant has a comment and an empty line between its tag and its address, to show
  // that these go or stay with it. The last line has no line end, and the filtered text adds one.
  const std::string master =
      "#EXTM3U\r\n#EXT-X-VERSION:3\r\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=1\r\n# note\r\n\r\na.m3u8\r\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=2\r\n  b.m3u8  \r\n"
      "#EXT-X-ENDLIST";
  struct Case {
    std::vector<bool> keep;
    std::optional<std::string> expected;
  };
  // A missing flag counts as false, so {true} drops the second variant, and flags beyond the last
  // variant have no effect. No expected text means that the filter must fail.
  const Case cases[] = {
      {{true, true},
       "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-STREAM-INF:BANDWIDTH=1\n# note\n\na.m3u8\n"
       "#EXT-X-STREAM-INF:BANDWIDTH=2\n  b.m3u8  \n#EXT-X-ENDLIST\n"},
      {{false, true}, "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-STREAM-INF:BANDWIDTH=2\n  b.m3u8  \n#EXT-X-ENDLIST\n"},
      {{true}, "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-STREAM-INF:BANDWIDTH=1\n# note\n\na.m3u8\n#EXT-X-ENDLIST\n"},
      {{true, false, true, true},
       "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-STREAM-INF:BANDWIDTH=1\n# note\n\na.m3u8\n#EXT-X-ENDLIST\n"},
      {{false, false}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto filtered = filter_master_variants(master, c.keep);
    // The result is asserted before its text or its error is read, as each exists only in its own
    // outcome.
    if (c.expected) {
      ASSERT_TRUE(filtered.has_value()) << ::testing::PrintToString(c.keep);
      EXPECT_EQ(*filtered, *c.expected) << ::testing::PrintToString(c.keep);
    } else {
      ASSERT_FALSE(filtered.has_value()) << ::testing::PrintToString(c.keep);
      EXPECT_EQ(filtered.error(), StreamErrorKind::Upstream);
    }
  }
}

TEST(FilterMasterVariants, FailsWhenNoVariantIsLeft) {
  // A flag for a variant the master does not have keeps nothing.
  const auto one = filter_master_variants("#EXTM3U\n#EXT-X-STREAM-INF:A=1\na.m3u8\n", {false, true});
  ASSERT_FALSE(one.has_value());
  EXPECT_EQ(one.error(), StreamErrorKind::Upstream);
  // A true flag needs a variant to keep. A media playlist has none, and neither does a master
  // whose only tag is not followed by an address.
  EXPECT_FALSE(filter_master_variants("#EXTM3U\n#EXTINF:4,\ns.ts\n", {true}).has_value());
  EXPECT_FALSE(filter_master_variants("#EXTM3U\n#EXT-X-STREAM-INF:A=1\n", {true}).has_value());
}

TEST(FilterMasterVariants, CountsSlotsLikeTheVariantList) {
  // Whatever the master looks like, keeping only slot i leaves exactly the
  // address that the variant list has at slot i.
  for (const char* fixture : {"hls/master-messy.m3u8", "hls/master-renditions-crlf.m3u8", "hls/master-basic.m3u8"}) {
    const std::string master = read_fixture(fixture);
    const auto slots = master_variant_slots(kMasterUrl, master);
    // Without this check a fixture that gave no slots would pass, since the loop below would not
    // run.
    ASSERT_FALSE(slots.empty());
    for (std::size_t i = 0; i < slots.size(); ++i) {
      std::vector<bool> keep(slots.size(), false);
      keep[i] = true;
      const auto filtered = filter_master_variants(master, keep);
      ASSERT_TRUE(filtered.has_value()) << fixture << " slot " << i;
      // This also holds for a slot without a usable address, like the http one in the messy
      // fixture: the filter goes by position and does not judge addresses, so the variant is kept
      // and its one slot is again empty.
      EXPECT_EQ(master_variant_slots(kMasterUrl, *filtered), decltype(slots){slots[i]}) << fixture << " slot " << i;
      EXPECT_EQ(parse_stream_inf_variants(*filtered).size(), 1u) << fixture << " slot " << i;
    }
  }
}

TEST(FilterMasterVariants, KeepsEverythingThatIsNoVariant) {
  const std::string master = read_fixture("hls/master-renditions-crlf.m3u8");
  // Keeps only the middle of three variants. The audio rendition and the I-frame tag must survive
  // the loss of the other two, because the flags apply to variants alone.
  const auto filtered = filter_master_variants(master, {false, true, false});
  ASSERT_TRUE(filtered.has_value());
  EXPECT_NE(filtered->find("#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aac\",LANGUAGE=\"ja\""), std::string::npos);
  EXPECT_NE(filtered->find("#EXT-X-I-FRAME-STREAM-INF"), std::string::npos);
  EXPECT_EQ(filtered->find('\r'), std::string::npos);
  EXPECT_EQ(master_variant_urls(kMasterUrl, *filtered),
            std::vector<std::string>{
                "https://origin.fake-media.net/hls/ep12/v1080/prog_index.m3u8?token=a1b2c3&expires=1700000000"});
}

}  // namespace
}  // namespace velto::hls
