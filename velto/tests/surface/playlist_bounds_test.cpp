// How big a rewritten playlist may get, and what a playlist past that costs
// before it is refused: bytes asked of the heap are counted, not timed.
#include "velto/src/segments/playlist_resources.hpp"
#include "velto/src/surface/playlist_rewrite.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "velto/tests/support/allocation_meter.hpp"

namespace velto::surface {

using segments::playlist_resources_cached;
using segments::too_many_slots;
namespace {

using K = StreamErrorKind;
using velto_test::AllocationMeter;

constexpr std::string_view kAddress = "https://cdn.fake-media.net/ep/v1.m3u8";

// About 2 MB: a million one-byte segment lines, as a hostile origin can send
// within the size the engine reads.
std::string million_entries() {
  std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n";
  text.reserve(2 * 1024 * 1024);
  for (int i = 0; i < 1'040'000; ++i) text += "a\n";
  return text;
}

// A local address head as long as the ones the stream routes write.
std::string long_head() {
  return "/stream/anikoto/resource?anilist_id=21&mal_id=20&episode=2&language=sub&source_generation="
         "12345678901234567890&variant=1&layout=1040000-0123456789abcdef&resource=";
}

TEST(PlaylistBounds, AMillionEntriesAreRefusedBeforeAnyBufferIsMade) {
  const std::string text = million_entries();
  ASSERT_LE(text.size(), 2u * 1024 * 1024);
  const std::string head = long_head();
  {
    AllocationMeter meter;
    auto rewritten = rewrite_media_playlist(text, head, 0);
    ASSERT_FALSE(rewritten);
    EXPECT_EQ(rewritten.error(), K::NotFound);
    EXPECT_LT(meter.bytes(), 4096u);  // unbounded, the output alone was ~190 MB
  }
  {
    AllocationMeter meter;
    auto rewritten = rewrite_media_playlist(text, head, 1'040'000);
    ASSERT_FALSE(rewritten);
    EXPECT_EQ(rewritten.error(), K::NotFound);
    EXPECT_LT(meter.bytes(), 4096u);
  }
  // Its resource list is not built either: a million resolved addresses
  // would be another ~100 MB, kept in a cache.
  PlaylistResourceCache cache(playlist_resource_cache_options());
  auto shared = std::make_shared<const std::string>(text);
  AllocationMeter meter;
  const auto resources = playlist_resources_cached(cache, kAddress, shared);
  EXPECT_TRUE(too_many_slots(resources));
  EXPECT_FALSE(resources.complete());
  ASSERT_TRUE(resources.addresses);
  EXPECT_TRUE(resources.addresses->empty());
  EXPECT_LT(meter.bytes(), 64u * 1024);
}

// The bounds hold exactly: the most slots and bytes pass, one more does not.
// A playlist past them is one the provider answered with and no route
// serves: unavailable, as asking again brings it back.
TEST(PlaylistBounds, MediaRewritesAreBoundedBySlotsAndBytes) {
  const std::string text = "#EXTM3U\n#EXT-X-MAP:URI=\"init.mp4\"\n#EXTINF:4,\na.ts\n#EXTINF:4,\nb.ts\n";
  const std::string head = "/r?i=";
  ASSERT_EQ(media_slot_count(text), 3u);
  // The output's ceiling: the text, the slack and one head and index per slot.
  const std::size_t room = text.size() + 512 + 3 * (head.size() + 20);
  struct Case {
    const char* name;
    PlaylistBounds bounds;
    bool rewritten;
  };
  const Case cases[] = {
      {"at both bounds", {.max_slots = 3, .max_bytes = room}, true},
      {"one slot too many", {.max_slots = 2, .max_bytes = room}, false},
      {"one byte too many", {.max_slots = 3, .max_bytes = room - 1}, false},
  };
  for (const auto& c : cases) {
    for (std::size_t slots : {std::size_t{0}, std::size_t{3}}) {
      auto rewritten = rewrite_media_playlist(text, head, slots, c.bounds);
      EXPECT_EQ(rewritten.has_value(), c.rewritten) << c.name << " slots " << slots;
      if (rewritten) {
        EXPECT_EQ(*rewritten, "#EXTM3U\n#EXT-X-MAP:URI=\"/r?i=0\"\n#EXTINF:4,\n/r?i=1\n#EXTINF:4,\n/r?i=2\n");
        EXPECT_LE(rewritten->size(), c.bounds.max_bytes);
      } else {
        EXPECT_EQ(rewritten.error(), K::NotFound) << c.name;
      }
    }
  }
}

TEST(PlaylistBounds, MasterRewritesAreBoundedBySlotsAndBytes) {
  const std::string master =
      "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"ja\",URI=\"ja.m3u8\"\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=1\nv0.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=2\nv1.m3u8\n";
  const MasterHeads heads{.variant = "/V?", .tag = "/T?"};
  const std::string_view url = "https://cdn.fake-media.net/show/master.m3u8";
  ASSERT_TRUE(rewrite_master_playlist(master, url, heads, {.max_slots = 3}));
  auto slots = rewrite_master_playlist(master, url, heads, {.max_slots = 2});
  ASSERT_FALSE(slots);
  EXPECT_EQ(slots.error(), K::NotFound);
  auto bytes = rewrite_master_playlist(master, url, heads, {.max_bytes = 64});
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(), K::NotFound);
}

}  // namespace
}  // namespace velto::surface
