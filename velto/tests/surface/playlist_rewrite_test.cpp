#include "velto/src/surface/playlist_rewrite.hpp"

#include "velto/src/hls/resolve.hpp"
#include "velto/src/hls/variants.hpp"
#include "velto/src/segments/playlist_resources.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velto::surface {

using segments::playlist_resource_urls;
using segments::master_tag_slots;
using segments::master_tag_uri;
using segments::playlist_resources_cached;
using segments::get_playlist_resources_cached;
namespace {

using K = StreamErrorKind;

constexpr std::string_view kMasterUrl = "https://cdn.fake-media.net/show/master.m3u8";
const MasterHeads kHeads{.variant = "/V?", .tag = "/T?", .own = "/O?"};

TEST(MasterRewrite, VariantsAndTagPlaylistsBecomeLocalAddresses) {
  const std::string master =
      "#EXTM3U\r\n"
      "  #EXT-X-INDEPENDENT-SEGMENTS  \r\n"
      "#EXT-X-SESSION-KEY:METHOD=AES-128,URI=\"session.key\"\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"Japanese\",URI=\"audio/ja.m3u8\"\n"
      "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"s\",NAME=\"English\",URI=\"subs/en.m3u8\"\n"
      "#EXT-X-MEDIA:TYPE=CLOSED-CAPTIONS,GROUP-ID=\"cc\",INSTREAM-ID=\"CC1\"\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360,AUDIO=\"a\"\n"
      "\n"
      "low/index.m3u8\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=2400000,RESOLUTION=1920x1080\n"
      "# a comment the player skips too\n"
      "https://other.fake-media.net/high/index.m3u8?token=1\n"
      "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=90000,URI=\"low/iframes.m3u8\"\n"
      "stray.m3u8";
  auto rewritten = rewrite_master_playlist(master, kMasterUrl, kHeads);
  ASSERT_TRUE(rewritten);
  EXPECT_EQ(*rewritten,
            "#EXTM3U\n"
            "#EXT-X-INDEPENDENT-SEGMENTS\n"
            "#EXT-X-SESSION-KEY:METHOD=AES-128,URI=\"/O?0\"\n"
            "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"Japanese\",URI=\"/T?0\"\n"
            "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"s\",NAME=\"English\",URI=\"/T?1\"\n"
            "#EXT-X-MEDIA:TYPE=CLOSED-CAPTIONS,GROUP-ID=\"cc\",INSTREAM-ID=\"CC1\"\n"
            "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360,AUDIO=\"a\"\n"
            "\n"
            "/V?0\n"
            "#EXT-X-STREAM-INF:BANDWIDTH=2400000,RESOLUTION=1920x1080\n"
            "# a comment the player skips too\n"
            "/V?1\n"
            "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=90000,URI=\"/T?2\"\n"
            "stray.m3u8\n");

  // The lookups count the same slots the writer wrote.
  const auto variants = hls::master_variant_slots(kMasterUrl, master);
  ASSERT_EQ(variants.size(), 2u);
  EXPECT_EQ(variants[0], "https://cdn.fake-media.net/show/low/index.m3u8");
  EXPECT_EQ(variants[1], "https://other.fake-media.net/high/index.m3u8?token=1");
  const auto tags = master_tag_slots(kMasterUrl, master);
  ASSERT_EQ(tags.size(), 3u);
  EXPECT_EQ(tags[0], "https://cdn.fake-media.net/show/audio/ja.m3u8");
  EXPECT_EQ(tags[1], "https://cdn.fake-media.net/show/subs/en.m3u8");
  EXPECT_EQ(tags[2], "https://cdn.fake-media.net/show/low/iframes.m3u8");
  // The single-slot lookup the resource route makes reads the same slots.
  for (std::uint64_t i = 0; i < tags.size(); ++i) {
    const auto uri = master_tag_uri(master, i);
    ASSERT_TRUE(uri) << i;
    EXPECT_EQ(hls::resolve_playlist_uri(kMasterUrl, *uri), tags[i]) << i;
  }
  EXPECT_EQ(master_tag_uri(master, tags.size()), std::nullopt);
}

// A master's session key and session data name files the player fetches as
// they are: left alone, the key's address would lead the player to the
// provider and a relative data address to the local server. Each becomes the
// address of its slot among the master's own resources.
TEST(MasterRewrite, SessionKeyAndDataBecomeTheMastersOwnResources) {
  const std::string fairplay_key =
      "#EXT-X-SESSION-KEY:METHOD=SAMPLE-AES,URI=\"skd://key.fake-media.net/k1\","
      "KEYFORMAT=\"com.apple.streamingkeydelivery\"\n";
  const std::string head =
      "#EXTM3U\n"
      "#EXT-X-VERSION:7\n"
      "#EXT-X-SESSION-DATA:DATA-ID=\"com.fake-media.title\",VALUE=\"A Title\",LANGUAGE=\"en\"\n";
  const std::string rest =
      "#EXT-X-SESSION-KEY:METHOD=AES-128,URI=\"https://keys.fake-media.net/show/k2.bin?t=9\","
      "IV=0x0123456789ABCDEF0123456789ABCDEF\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"English\",URI=\"audio/en.m3u8\"\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=1280000,AUDIO=\"a\"\n"
      "v0/index.m3u8\n"
      "#EXT-X-SESSION-DATA:DATA-ID=\"com.fake-media.chapters\",URI=\"chapters.json\"\n";
  // A key of another scheme does not resolve to https: like any other
  // address of the master, it is refused rather than left as it was.
  auto refused = rewrite_master_playlist(head + fairplay_key + rest, kMasterUrl, kHeads);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), K::Upstream);

  const std::string plain = head + rest;
  auto rewritten = rewrite_master_playlist(plain, kMasterUrl, kHeads);
  ASSERT_TRUE(rewritten);
  EXPECT_EQ(*rewritten,
            "#EXTM3U\n"
            "#EXT-X-VERSION:7\n"
            "#EXT-X-SESSION-DATA:DATA-ID=\"com.fake-media.title\",VALUE=\"A Title\",LANGUAGE=\"en\"\n"
            "#EXT-X-SESSION-KEY:METHOD=AES-128,URI=\"/O?0\",IV=0x0123456789ABCDEF0123456789ABCDEF\n"
            "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"English\",URI=\"/T?0\"\n"
            "#EXT-X-STREAM-INF:BANDWIDTH=1280000,AUDIO=\"a\"\n"
            "/V?0\n"
            "#EXT-X-SESSION-DATA:DATA-ID=\"com.fake-media.chapters\",URI=\"/O?3\"\n");
  EXPECT_TRUE(names_session_file(plain));
  // The resource lookup of the master's own slots finds the two files there.
  const auto own = playlist_resource_urls(kMasterUrl, plain);
  ASSERT_EQ(own.size(), 4u);
  EXPECT_EQ(own[0], "https://keys.fake-media.net/show/k2.bin?t=9");
  EXPECT_EQ(own[3], "https://cdn.fake-media.net/show/chapters.json");

  // Without a head for them (the master's own addresses do not all resolve),
  // the master is refused rather than written with the provider's address.
  auto headless = rewrite_master_playlist(plain, kMasterUrl, {.variant = "/V?", .tag = "/T?"});
  ASSERT_FALSE(headless);
  EXPECT_EQ(headless.error(), K::Upstream);
  // A master without session files needs no such head.
  EXPECT_FALSE(names_session_file("#EXTM3U\n#EXT-X-SESSION-DATA:DATA-ID=\"x\",VALUE=\"y\"\n"));
  EXPECT_TRUE(rewrite_master_playlist("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n", kMasterUrl,
                                      {.variant = "/V?", .tag = "/T?"}));
}

TEST(MasterRewrite, RefusesWhatWouldLeaveThePlayerWithoutALocalVariant) {
  struct Case {
    const char* why;
    std::string master;
  };
  const Case cases[] = {
      {"tag playlists but no variant address", "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,URI=\"a.m3u8\"\n#EXT-X-STREAM-INF:BANDWIDTH=1\n"},
      {"a bare stream tag without colon", "#EXTM3U\n#EXT-X-STREAM-INF\nv.m3u8\n"},
      {"a variant that is not https", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nhttp://cdn.fake-media.net/v.m3u8\n"},
      {"a tag playlist that is not https",
       "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,URI=\"ftp://x/a.m3u8\"\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n"},
      {"the empty text", ""},
  };
  for (const auto& c : cases) {
    auto rewritten = rewrite_master_playlist(c.master, kMasterUrl, kHeads);
    ASSERT_FALSE(rewritten) << c.why;
    EXPECT_EQ(rewritten.error(), K::Upstream) << c.why;
  }
}

TEST(MasterRewrite, AnUnclosedUriIsCopiedAndTakesNoIndex) {
  const std::string master =
      "#EXT-X-MEDIA:TYPE=AUDIO,URI=\"broken.m3u8\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,URI=\"ok.m3u8\"\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n";
  auto rewritten = rewrite_master_playlist(master, kMasterUrl, kHeads);
  ASSERT_TRUE(rewritten);
  EXPECT_EQ(*rewritten,
            "#EXT-X-MEDIA:TYPE=AUDIO,URI=\"broken.m3u8\n#EXT-X-MEDIA:TYPE=AUDIO,URI=\"/T?0\"\n"
            "#EXT-X-STREAM-INF:BANDWIDTH=1\n/V?0\n");
  EXPECT_EQ(master_tag_slots(kMasterUrl, master).size(), 1u);
  EXPECT_EQ(master_tag_uri(master, 0), "ok.m3u8");
}

TEST(PlaylistMode, MasterTagsDecide) {
  EXPECT_EQ(playlist_mode("#EXTM3U\n#EXT-X-STREAM-INF\n"), PlaylistMode::Master);
  EXPECT_EQ(playlist_mode("  #EXT-X-MEDIA:TYPE=AUDIO\n"), PlaylistMode::Master);
  EXPECT_EQ(playlist_mode("#EXTM3U\n#ext-x-stream-inf:BANDWIDTH=1\na\n"), PlaylistMode::Media);
  EXPECT_EQ(playlist_mode("#EXTM3U\n#EXTINF:4,\na.ts\n"), PlaylistMode::Media);
  EXPECT_EQ(playlist_mode(""), PlaylistMode::Media);
}

constexpr std::string_view kMedia =
    "#EXTM3U\r\n"
    "#EXT-X-TARGETDURATION:6\r\n"
    "#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin?token=a\",IV=0x1\r\n"
    "#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=\"720@0\"\r\n"
    "\r\n"
    "#EXTINF:6.0,\r\n"
    "#EXT-X-BYTERANGE:1000@720\r\n"
    "   seg-0.ts?token=a   \r\n"
    "#EXTINF:6.0,\n"
    "/abs/seg-1.ts\n"
    "#EXT-X-KEY:METHOD=NONE\n"
    "#EXTINF:6.0,\n"
    "https://edge.fake-media.net/seg-2.ts\n"
    "#EXT-X-ENDLIST";

TEST(MediaRewrite, EveryAddressAndUriBecomesAResourceAddressInTextOrder) {
  auto rewritten = rewrite_media_playlist(kMedia, "/R?n=", 5);
  ASSERT_TRUE(rewritten);
  EXPECT_EQ(*rewritten,
            "#EXTM3U\n"
            "#EXT-X-TARGETDURATION:6\n"
            "#EXT-X-KEY:METHOD=AES-128,URI=\"/R?n=0\",IV=0x1\n"
            "#EXT-X-MAP:URI=\"/R?n=1\",BYTERANGE=\"720@0\"\n"
            "\n"
            "#EXTINF:6.0,\n"
            "#EXT-X-BYTERANGE:1000@720\n"
            "/R?n=2\n"
            "#EXTINF:6.0,\n"
            "/R?n=3\n"
            "#EXT-X-KEY:METHOD=NONE\n"
            "#EXTINF:6.0,\n"
            "/R?n=4\n"
            "#EXT-X-ENDLIST\n");

  // Index n of the rewrite is entry n of the lookup's list.
  const std::string base = "https://cdn.fake-media.net/show/v0.m3u8";
  const auto urls = playlist_resource_urls(base, kMedia);
  const std::vector<std::string> expected{
      "https://cdn.fake-media.net/show/key.bin?token=a", "https://cdn.fake-media.net/show/init.mp4",
      "https://cdn.fake-media.net/show/seg-0.ts?token=a", "https://cdn.fake-media.net/abs/seg-1.ts",
      "https://edge.fake-media.net/seg-2.ts"};
  EXPECT_EQ(urls, expected);
}

TEST(MediaRewrite, ATextWithoutAnyAddressIsRefused) {
  for (const char* text : {"", "#EXTM3U\n#EXT-X-TARGETDURATION:6\n# only a comment\n\n#EXT-X-ENDLIST\n",
                           "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"unclosed\n"}) {
    auto rewritten = rewrite_media_playlist(text, "/R?n=");
    ASSERT_FALSE(rewritten) << text;
    EXPECT_EQ(rewritten.error(), K::NotFound);
  }
}

// The refusal of a text without addresses, for a duration the player cannot
// read: passed on, the player took the rest of such a line for an address.
TEST(MediaRewrite, ADurationThatIsNoFiniteNonNegativeNumberIsRefused) {
  for (const char* duration : {"NaN", "-2.0", "1e308", "inf", ""}) {
    const std::string text = std::string("#EXTM3U\r\n#EXT-X-TARGETDURATION:2\r\n#EXTINF:2.000,\r\nseg-0.ts\r\n") +
                             "#EXTINF:" + duration + ",\r\nseg-1.ts\r\n#EXT-X-ENDLIST\r\n";
    auto rewritten = rewrite_media_playlist(text, "/R?n=");
    EXPECT_FALSE(rewritten) << duration;
    if (!rewritten) {
      EXPECT_EQ(rewritten.error(), K::NotFound) << duration;
    }
  }
}

// Every segment line goes out in the format's own form, whatever spacing the
// provider wrote: the duration as read, a comma, the title as given.
TEST(MediaRewrite, SegmentLinesAreWrittenInTheFormatsOwnForm) {
  const std::pair<const char*, const char*> cases[] = {
      {"2.000000 ,", "2.000000,"},
      {"  2.5,title", "2.5,title"},
      {"2,", "2,"},
      {"4.0,a, b", "4.0,a, b"},
      {"6", "6,"},
  };
  for (const auto& [written, expected] : cases) {
    const std::string text = std::string("#EXTM3U\r\n#EXT-X-TARGETDURATION:6\r\n#EXTINF:") + written +
                             "\r\nseg-0.ts\r\n#EXT-X-ENDLIST\r\n";
    auto rewritten = rewrite_media_playlist(text, "/R?n=");
    ASSERT_TRUE(rewritten) << written;
    EXPECT_EQ(*rewritten, std::string("#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXTINF:") + expected +
                              "\n/R?n=0\n#EXT-X-ENDLIST\n")
        << written;
  }
  // A title naming an address is a resource slot like any URI attribute.
  auto titled = rewrite_media_playlist("#EXTM3U\n#EXTINF:4 ,x URI=\"t.jpg\"\nseg.ts\n", "/R?n=");
  ASSERT_TRUE(titled);
  EXPECT_EQ(*titled, "#EXTM3U\n#EXTINF:4,x URI=\"/R?n=0\"\n/R?n=1\n");
}

// Segments that all last 0 make no time line: refused as a list without
// segments is. A few of length 0 among real ones pass.
TEST(MediaRewrite, APlaylistWhoseSegmentsAllLastZeroIsRefused) {
  auto empty = rewrite_media_playlist("#EXTM3U\n#EXTINF:0,\na.ts\n#EXTINF:0.000,\nb.ts\n#EXT-X-ENDLIST\n", "/R?n=");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), K::NotFound);
  auto some = rewrite_media_playlist("#EXTM3U\n#EXTINF:0,\na.ts\n#EXTINF:4,\nb.ts\n#EXT-X-ENDLIST\n", "/R?n=");
  ASSERT_TRUE(some);
  EXPECT_EQ(*some, "#EXTM3U\n#EXTINF:0,\n/R?n=0\n#EXTINF:4,\n/R?n=1\n#EXT-X-ENDLIST\n");
}

// A VOD playlist cannot change, so it has ended even where its provider left
// the end out: the player then plays to its end instead of asking for the
// list again for good. Playlists that may still grow stay as they are.
TEST(MediaRewrite, AVodPlaylistWithoutItsEndEndsInTheRewrite) {
  const std::string segments = "#EXTINF:2.000,\r\nseg-0.ts\r\n#EXTINF:1.900,\r\nseg-1.ts\r\n";
  const std::string written = "#EXTINF:2.000,\n/R?n=0\n#EXTINF:1.900,\n/R?n=1\n";
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"VOD without its end", "#EXTM3U\r\n#EXT-X-PLAYLIST-TYPE:VOD\r\n" + segments,
       "#EXTM3U\n#EXT-X-PLAYLIST-TYPE:VOD\n" + written + "#EXT-X-ENDLIST\n"},
      {"VOD with its end", "#EXTM3U\r\n#EXT-X-PLAYLIST-TYPE:VOD\r\n" + segments + "#EXT-X-ENDLIST\r\n",
       "#EXTM3U\n#EXT-X-PLAYLIST-TYPE:VOD\n" + written + "#EXT-X-ENDLIST\n"},
      {"EVENT", "#EXTM3U\r\n#EXT-X-PLAYLIST-TYPE:EVENT\r\n" + segments,
       "#EXTM3U\n#EXT-X-PLAYLIST-TYPE:EVENT\n" + written},
      {"untyped live", "#EXTM3U\r\n#EXT-X-MEDIA-SEQUENCE:40\r\n" + segments,
       "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:40\n" + written},
  };
  for (const auto& c : cases) {
    auto rewritten = rewrite_media_playlist(c.text, "/R?n=");
    EXPECT_TRUE(rewritten) << c.name;
    if (rewritten) {
      EXPECT_EQ(*rewritten, c.expected) << c.name;
    }
  }
}

TEST(PlaylistResources, AnUnresolvableAddressLeavesTheListIncomplete) {
  PlaylistResourceCache cache(playlist_resource_cache_options());
  const auto text = std::make_shared<const std::string>(
      "#EXTM3U\n#EXTINF:4,\nhttp://plain.fake-media.net/a.ts\n#EXTINF:4,\nb.ts\n");
  const auto resources = playlist_resources_cached(cache, "https://cdn.fake-media.net/v.m3u8", text);
  EXPECT_EQ(resources.slots, 2u);
  ASSERT_EQ(resources.addresses->size(), 1u);
  EXPECT_EQ(resources.addresses->front(), "https://cdn.fake-media.net/b.ts");
  EXPECT_FALSE(resources.complete());
}

TEST(PlaylistResources, OneListPerTextObject) {
  PlaylistResourceCache cache(playlist_resource_cache_options());
  const std::string address = "https://cdn.fake-media.net/v.m3u8";
  const auto text = std::make_shared<const std::string>(std::string(kMedia));
  const auto first = get_playlist_resources_cached(cache, address, text);
  const auto second = get_playlist_resources_cached(cache, address, text);
  EXPECT_EQ(first.get(), second.get());  // the very list, not rebuilt

  // Equal contents in a new object (the playlist was fetched again): built
  // again, equal, and it replaces the entry.
  const auto refetched = std::make_shared<const std::string>(*text);
  const auto third = get_playlist_resources_cached(cache, address, refetched);
  EXPECT_NE(third.get(), first.get());
  EXPECT_EQ(*third, *first);
  EXPECT_EQ(get_playlist_resources_cached(cache, address, refetched).get(), third.get());
  EXPECT_EQ(cache.entry_count(), 1u);

  // An empty playlist gives an empty list, kept like any other.
  const auto empty = std::make_shared<const std::string>("#EXTM3U\n");
  EXPECT_TRUE(get_playlist_resources_cached(cache, "https://cdn.fake-media.net/e.m3u8", empty)->empty());

  // After a memory trim everything is built again.
  cache.invalidate_all();
  EXPECT_NE(get_playlist_resources_cached(cache, address, refetched).get(), third.get());
}

// An entry lives 300 s from its insertion: reading it does not lengthen its
// life, and after it the list is built anew from the same text.
TEST(PlaylistResources, AnEntryLivesThreeHundredSecondsFromItsInsertion) {
  using namespace std::chrono_literals;
  auto clock = std::make_shared<platform::cache::ManualClock>();
  auto options = playlist_resource_cache_options();
  options.clock = clock;
  PlaylistResourceCache cache(options);
  const auto text = std::make_shared<const std::string>(
      "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:4,\nseg-0.ts\n#EXTINF:4,\nseg-1.ts\n#EXT-X-ENDLIST\n");
  const std::string address = "https://cdn.fake-media.net/show/v0.m3u8";
  const auto first = playlist_resources_cached(cache, address, text);
  clock->advance(299s);
  EXPECT_EQ(playlist_resources_cached(cache, address, text).addresses, first.addresses) << "kept at 299 s";
  clock->advance(1s);
  const auto rebuilt = playlist_resources_cached(cache, address, text);
  EXPECT_NE(rebuilt.addresses, first.addresses) << "built anew at 300 s, although read at 299 s";
  EXPECT_EQ(*rebuilt.addresses, *first.addresses);
}

}  // namespace
}  // namespace velto::surface
