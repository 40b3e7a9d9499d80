// A media host that answers a segment with a page or an image that carries
// script. The player only needs the bytes; the browser must never be handed
// something it would render and run on the app's own origin, whether the
// address is fetched by the player or opened as a page.
#include "velto/src/hls/layout.hpp"
#include "velto/tests/surface/stream_fixture.hpp"

#include <gtest/gtest.h>

namespace surface_test {
namespace {

const std::string kMaster = std::string(kOrigin) + "/ep/master.m3u8";
const std::string kInertPolicy = "content-security-policy: default-src 'none'; sandbox";

struct HostileSegment {
  const char* upstream_type;
  const char* body;
  const char* served_type;
};

// What the host claims against what goes out. Only media, playlist, caption
// and plain image types survive, never with their parameters.
const HostileSegment kCases[] = {
    {"text/html", "<html><script>fetch('/stream/metrics')</script></html>", "application/octet-stream"},
    {"image/svg+xml", "<svg xmlns='http://www.w3.org/2000/svg'><script>alert(1)</script></svg>",
     "application/octet-stream"},
    {"application/xhtml+xml", "<html xmlns='http://www.w3.org/1999/xhtml'/>", "application/octet-stream"},
    {"text/javascript", "alert(1)", "application/octet-stream"},
    {"application/xml", "<x/>", "application/octet-stream"},
    {"TEXT/HTML; charset=utf-8", "<p>hi</p>", "application/octet-stream"},
    {"text/plain", "<p>hi</p>", "application/octet-stream"},
    {"image/jpeg; name=\"<script>\"", "\xff\xd8\xff", "image/jpeg"},
    {"Audio/AAC", "\xff\xf1", "audio/aac"},
    {"text/vtt", "WEBVTT\n", "text/vtt"},
};

TEST(HostileResource, APageOrScriptFromTheMediaHostGoesOutAsInertBytes) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.upstream_type);
    StreamFixture f;
    const auto source = source_with(kMaster, master_of({"v0"}));
    f.only_framex_anime({source});
    f.playlist("/ep/v0.m3u8", media_of({"s0.ts"}));
    f.origin.route("GET", "/ep/s0.ts").reply(200, c.body).header("content-type", c.upstream_type);
    const std::string q = fmt::format("{}&source_generation={}", kQuery, source.generation);
    ASSERT_EQ(status_of(f.get(fmt::format("/stream/anikoto/variant?{}&variant=0", q))), "200");

    const auto layout = velto::hls::playlist_layout(media_of({"s0.ts"}));
    // Fetched by the player (the first download), then again from the cache,
    // then by an address without its generation, as a link would open it.
    for (const auto& target : {fmt::format("/stream/anikoto/resource?{}&variant=0&layout={}&resource=0", q, layout),
                               fmt::format("/stream/anikoto/resource?{}&variant=0&layout={}&resource=0", q, layout),
                               fmt::format("/stream/anikoto/resource?{}&variant=0&resource=0", kQuery)}) {
      auto reply = f.get(target);
      ASSERT_EQ(status_of(reply), "200") << reply;
      EXPECT_EQ(body_of(reply), c.body);
      EXPECT_TRUE(has_header(reply, fmt::format("content-type: {}", c.served_type))) << reply;
      EXPECT_TRUE(has_header(reply, "x-content-type-options: nosniff")) << reply;
      EXPECT_TRUE(has_header(reply, kInertPolicy)) << reply;
      EXPECT_EQ(reply.find("access-control-allow-origin"), std::string::npos) << reply;
    }
  }
}

// A range of a segment that is not cached goes straight through from the
// host: the same rule holds there.
TEST(HostileResource, APassedThroughRangeIsInertToo) {
  StreamFixture f;
  const auto source = source_with(kMaster, master_of({"v0"}));
  f.only_framex_anime({source});
  f.playlist("/ep/v0.m3u8", media_of({"s0.ts"}));
  f.origin.route("GET", "/ep/s0.ts").reply(200, "<svg><script>alert(1)</script></svg>").header("content-type", "image/svg+xml");
  const std::string q = fmt::format("{}&source_generation={}", kQuery, source.generation);
  ASSERT_EQ(status_of(f.get(fmt::format("/stream/anikoto/variant?{}&variant=0", q))), "200");
  auto reply = f.get(fmt::format("/stream/anikoto/resource?{}&variant=0&resource=0", q), "Range: bytes=0-3\r\n");
  ASSERT_TRUE(status_of(reply) == "200" || status_of(reply) == "206") << reply;
  EXPECT_TRUE(has_header(reply, "content-type: application/octet-stream")) << reply;
  EXPECT_TRUE(has_header(reply, "x-content-type-options: nosniff")) << reply;
  EXPECT_TRUE(has_header(reply, kInertPolicy)) << reply;
}

// A stale generation is still refused, whatever the host would answer.
TEST(HostileResource, AKnownGenerationIsStillChecked) {
  StreamFixture f;
  const auto source = source_with(kMaster, master_of({"v0"}));
  f.only_framex_anime({source});
  f.playlist("/ep/v0.m3u8", media_of({"s0.ts"}));
  f.origin.route("GET", "/ep/s0.ts").reply(200, "<p>x</p>").header("content-type", "text/html");
  auto reply = f.get(fmt::format("/stream/anikoto/resource?{}&source_generation={}&variant=0&resource=0", kQuery,
                                 source.generation + 1));
  EXPECT_EQ(status_of(reply), "409") << reply;
  EXPECT_TRUE(has_header(reply, "x-content-type-options: nosniff")) << reply;
  EXPECT_EQ(f.origin.count("GET", "/ep/s0.ts"), 0u);
}

}  // namespace
}  // namespace surface_test
