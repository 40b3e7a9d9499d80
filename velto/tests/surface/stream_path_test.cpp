// The stream addresses through the engine's router: the master, variant and
// rendition playlists as the player reads them, the index lookups behind the
// resource addresses, and every refusal with its status and its warning.
#include "velto/src/hls/layout.hpp"
#include "velto/src/segments/playlist_resources.hpp"
#include "velto/tests/surface/stream_fixture.hpp"
#include "velto/tests/support/refused_playlists.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace surface_test {
namespace {

using K = StreamErrorKind;

const std::string kMaster = std::string(kOrigin) + "/ep/master.m3u8";
const std::string kV0Media =
    "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXT-X-KEY:METHOD=AES-128,URI=\"k.bin\"\n"
    "#EXTINF:4,\nseg0.ts?t=1\n#EXTINF:4,\nhttps://edge.fake-media.net/seg1.ts\n#EXT-X-ENDLIST\n";

// Three variants, an audio rendition and no tracks; v0 with a key and two
// segments, the others with one segment each.
struct EpisodeFixture : StreamFixture {
  velto::ResolvedSource source = source_with(
      kMaster, "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"ja\",URI=\"audio/ja.m3u8\"\n" +
                   master_of({"v0", "v1", "v2"}).substr(8));
  std::string generation = std::to_string(source.generation);

  explicit EpisodeFixture(velto::ResolutionConstants constants = fast_constants()) : StreamFixture(constants) {
    playlist("/ep/v0.m3u8", kV0Media);
    playlist("/ep/v1.m3u8", media_of({"a.ts"}));
    playlist("/ep/v2.m3u8", media_of({"b.ts"}));
    playlist("/ep/audio/ja.m3u8", media_of({"ja0.aac", "ja1.aac"}));
  }

  std::string address(std::string_view path, std::string_view keys) {
    return fmt::format("/stream/anikoto/{}?{}&{}", path, kQuery, keys);
  }
};

// The master's session key and chapter data come through the engine like
// every other address: the player never sees the provider's address, and a
// relative one is fetched from the provider, not from the local server.
TEST(StreamPath, SessionFilesOfAMasterAreItsOwnResources) {
  StreamFixture f;
  const velto::ResolvedSource source = source_with(
      kMaster, "#EXTM3U\n#EXT-X-SESSION-KEY:METHOD=AES-128,URI=\"https://keys.fake-media.net/k/1.bin\"\n" +
                   master_of({"v0"}).substr(8) +
                   "#EXT-X-SESSION-DATA:DATA-ID=\"com.fake-media.chapters\",URI=\"chapters.json\"\n");
  f.only_framex_anime({source});
  f.playlist("/ep/v0.m3u8", media_of({"a.ts"}));
  f.origin.route("GET", "/ep/chapters.json").reply(200, R"({"chapters": []})");
  auto& keys = f.net.network.serve({"keys.fake-media.net"});
  keys.route("GET", "/k/1.bin").reply(200, std::string(16, '\x2a'));

  const auto master = f.get(fmt::format("/stream/anikoto?{}", kQuery));
  ASSERT_EQ(status_of(master), "200") << master;
  const std::string body = body_of(master);
  EXPECT_EQ(body.find("fake-media.net"), std::string::npos) << body;
  EXPECT_EQ(body.find("chapters.json"), std::string::npos) << body;
  std::vector<std::string> uris;
  for (const auto& line : lines_of(body)) {
    if (!line.starts_with("#EXT-X-SESSION-")) continue;
    const auto start = line.find("URI=\"") + 5;
    uris.push_back(line.substr(start, line.find('"', start) - start));
  }
  ASSERT_EQ(uris.size(), 2u) << body;
  for (const auto& uri : uris) {
    EXPECT_TRUE(uri.starts_with("/stream/anikoto/resource?")) << uri;
    EXPECT_NE(uri.find("&variant=-1&"), std::string::npos) << uri;
  }
  const auto key = f.get(uris[0]);
  ASSERT_EQ(status_of(key), "200") << key;
  EXPECT_EQ(body_of(key), std::string(16, '\x2a'));
  const auto data = f.get(uris[1]);
  ASSERT_EQ(status_of(data), "200") << data;
  EXPECT_EQ(body_of(data), R"({"chapters": []})");
}

TEST(StreamPath, MasterToVariantToResourceIndex) {
  EpisodeFixture f;
  f.only_framex_anime({f.source});
  const std::string& g = f.generation;

  auto master = f.get(fmt::format("/stream/anikoto?{}", kQuery));
  ASSERT_EQ(status_of(master), "200") << master;
  EXPECT_TRUE(has_header(master, "content-type: application/vnd.apple.mpegurl"));
  EXPECT_TRUE(has_header(master, "cache-control: private, no-cache, no-transform"));
  const std::string q = fmt::format("anilist_id=21&mal_id=20&episode=2&language=sub&source_generation={}", g);
  EXPECT_EQ(body_of(master),
            fmt::format("#EXTM3U\n"
                        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"ja\",URI=\"/stream/anikoto/resource?{0}&master_resource=0\"\n"
                        "#EXT-X-STREAM-INF:BANDWIDTH=100000\n/stream/anikoto/variant?{0}&variant=0\n"
                        "#EXT-X-STREAM-INF:BANDWIDTH=200000\n/stream/anikoto/variant?{0}&variant=1\n"
                        "#EXT-X-STREAM-INF:BANDWIDTH=300000\n/stream/anikoto/variant?{0}&variant=2\n",
                        q));
  // The same master again, unchanged.
  EXPECT_EQ(body_of(f.get(fmt::format("/stream/anikoto?{}", kQuery))), body_of(master));

  auto variant = f.get(fmt::format("/stream/anikoto/variant?{}&variant=0", q));
  ASSERT_EQ(status_of(variant), "200") << variant;
  const std::string layout = velto::hls::playlist_layout(kV0Media);
  const std::string r = fmt::format("/stream/anikoto/resource?{}&variant=0&layout={}&resource=", q, layout);
  EXPECT_EQ(body_of(variant), fmt::format("#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXT-X-KEY:METHOD=AES-128,URI=\"{0}0\"\n"
                                          "#EXTINF:4,\n{0}1\n#EXTINF:4,\n{0}2\n#EXT-X-ENDLIST\n",
                                          r));

  // Each index names the address it was written for, from the one list kept
  // for the text the playlist cache holds.
  const std::string v0 = std::string(kOrigin) + "/ep/v0.m3u8";
  const auto text = f.cached_playlist(v0);
  ASSERT_TRUE(text);
  const auto list = velto::segments::get_playlist_resources_cached(f.engine->caches.playlist_resource_cache, v0, text);
  const std::vector<std::string> expected{std::string(kOrigin) + "/ep/k.bin", std::string(kOrigin) + "/ep/seg0.ts?t=1",
                                          "https://edge.fake-media.net/seg1.ts"};
  EXPECT_EQ(*list, expected);

  // The rendition playlist: its own resources under "master_resource".
  auto rendition = f.get(fmt::format("/stream/anikoto/resource?{}&master_resource=0", q));
  ASSERT_EQ(status_of(rendition), "200") << rendition;
  const std::string ja = fmt::format("/stream/anikoto/resource?{}&master_resource=0&layout={}&resource=", q,
                                     velto::hls::playlist_layout(media_of({"ja0.aac", "ja1.aac"})));
  EXPECT_NE(body_of(rendition).find("\n" + ja + "0\n"), std::string::npos) << body_of(rendition);
  EXPECT_NE(body_of(rendition).find("\n" + ja + "1\n"), std::string::npos);
  EXPECT_EQ(f.engine->stats.source_refreshes.load(), 0u);
  EXPECT_EQ(f.engine->stats.requests.load(), 4u);
  EXPECT_EQ(f.engine->stats.active_requests.load(), 0u);
}

// Addresses a player could send for the episode, each with its answer and
// whether it is reported as a failed stage.
TEST(StreamPath, EveryRefusalHasItsStatusAndItsWarning) {
  EpisodeFixture f;
  f.only_framex_anime({f.source});
  const std::string& g = f.generation;
  const std::string other_layout = velto::hls::playlist_layout(media_of({"a.ts"}));
  struct Case {
    std::string target;
    std::string status;
    bool reported;
  };
  const Case cases[] = {
      // The variant index.
      {f.address("variant", "variant=%2B2"), "200", false},
      {f.address("variant", "variant=02"), "200", false},
      {f.address("variant", "variant=3"), "422", true},
      {f.address("variant", "variant=-1"), "422", true},
      {f.address("variant", "variant=%2B-1"), "422", true},
      {f.address("variant", "variant="), "422", true},
      {f.address("variant", "variant=1.5"), "422", true},
      {f.address("variant", "variant=2147483648"), "422", true},
      {f.address("variant", "episode_only=1"), "422", true},
      // The generation.
      {f.address("variant", "variant=0&source_generation=%2B" + g), "200", false},
      {f.address("variant", "variant=0&source_generation=0" + g), "200", false},
      {f.address("variant", "variant=0&source_generation=7"), "409", true},
      {f.address("variant", "variant=0&source_generation=-7"), "422", true},
      {f.address("variant", "variant=0&source_generation="), "422", true},
      {f.address("variant", "variant=0&source_generation=18446744073709551616"), "422", true},
      // The resource branch's keys.
      {f.address("resource", "resource=0"), "422", true},
      {f.address("resource", "variant=0"), "422", true},
      {f.address("resource", "variant=0&resource=-1"), "422", true},
      {f.address("resource", "variant=0&master_resource=x&resource=0"), "422", true},
      {f.address("resource", "master_resource=1"), "422", true},
      {f.address("resource", "master_resource=-1"), "422", true},
      {f.address("resource", "variant=0&master_resource=0"), "200", false},
      {f.address("resource", "variant=0&source_generation=7&resource=0"), "409", true},
      // A layout of another playlist: the index may name another resource.
      {f.address("resource", "variant=0&layout=" + other_layout + "&resource=0"), "409", true},
      {f.address("resource", "variant=0&layout=&resource=0"), "409", true},
      // Tracks: the source has none.
      {f.address("track", "source_generation=" + g), "422", true},
      {f.address("track", "track=0"), "422", true},
      {f.address("track", "track=x"), "422", true},
      {f.address("track", "track=0&source_generation=7"), "409", true},
      // Paths without a branch, and a watch path for an anime request.
      {fmt::format("/stream/anikoto/?{}", kQuery), "422", true},
      {fmt::format("/stream/Anikoto?{}", kQuery), "422", true},
      {fmt::format("/stream/anikoto/variant/?{}&variant=0", kQuery), "422", true},
      {fmt::format("/stream/s-2?{}", kQuery), "422", true},
      {fmt::format("/stream/anikoto%2Fvariant?{}&variant=0", kQuery), "422", true},
      {fmt::format("/stream/watch/variant?{}&variant=0", kQuery), "422", false},
      {fmt::format("/stream/watch/nothing?{}", kQuery), "422", false},
      // Refused queries are not reported, even without a branch.
      {"/stream/anikoto?anilist_id=21", "422", false},
      {"/stream/nothing?anilist_id=21&episode=2&language=xx", "422", false},
      // The path form of the master.
      {"/stream/s-2/123/sub?anilist_id=21&mal_id=20", "200", false},
  };
  for (const auto& c : cases) {
    LogCapture log;
    auto reply = f.get(c.target);
    EXPECT_EQ(status_of(reply), c.status) << c.target << "\n" << reply;
    EXPECT_EQ(log.count("stream stage failed"), c.reported ? 1u : 0u) << c.target;
    if (c.status == "422") {
      EXPECT_EQ(body_of(reply), "invalid episode stream request... /ᐠ - ˕ -マ") << c.target;
      EXPECT_TRUE(has_header(reply, "content-type: text/plain; charset=utf-8"));
    }
    if (c.status == "409") {
      EXPECT_EQ(body_of(reply), "stale episode stream resource... /ᐠ - ˕ -マ") << c.target;
    }
  }
  // None of them condemned the source, and every request was let go.
  EXPECT_EQ(f.engine->stats.source_refreshes.load(), 0u);
  EXPECT_EQ(f.engine->stats.requests.load(), std::size(cases));
  EXPECT_EQ(f.engine->stats.active_requests.load(), 0u);
}

TEST(StreamPath, TheFailureEventNamesTheStageAndTheRequest) {
  EpisodeFixture f;
  f.only_framex_anime({f.source});
  LogCapture log;
  f.get(f.address("variant", "variant=9"));
  EXPECT_NE(log.text().find("stage=/stream/anikoto/variant anilist_id=21 mal_id=20 anikoto_episode_id= title=None "
                            "episode=2 language=sub error=Invalid"),
            std::string::npos)
      << log.text();
}

TEST(StreamPath, OnlyGetAndHeadAreServed) {
  EpisodeFixture f;
  f.only_framex_anime({f.source});
  LogCapture log;
  for (const char* method : {"POST", "PUT", "DELETE"}) {
    auto reply = f.send(method, f.address("variant", "variant=0"));
    EXPECT_EQ(status_of(reply), "405") << method;
    EXPECT_EQ(body_of(reply), "");
  }
  auto head = f.send("HEAD", f.address("variant", "variant=0"));
  EXPECT_EQ(status_of(head), "200");
  EXPECT_EQ(body_of(head), "");
  EXPECT_EQ(log.count("stream stage failed"), 0u);
  EXPECT_EQ(f.engine->stats.requests.load(), 4u);
  EXPECT_EQ(f.engine->stats.active_requests.load(), 0u);
}

TEST(StreamPath, AMasterThatIsAMediaPlaylistIsServedAsOne) {
  StreamFixture f;
  const std::string media = media_of({"s0.ts", "s1.ts"});
  const auto source = source_with(std::string(kOrigin) + "/solo/index.m3u8", media);
  f.only_framex_anime({source});
  const std::string q = fmt::format("{}&source_generation={}", kQuery, source.generation);
  const std::string layout = velto::hls::playlist_layout(media);

  auto master = f.get(fmt::format("/stream/anikoto?{}", kQuery));
  ASSERT_EQ(status_of(master), "200") << master;
  const std::string r = fmt::format("/stream/anikoto/resource?{}&variant=-1&layout={}&resource=", q, layout);
  EXPECT_EQ(body_of(master),
            fmt::format("#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:4,\n{0}0\n#EXTINF:4,\n{0}1\n#EXT-X-ENDLIST\n", r));

  for (const char* v : {"0", "-1"}) {
    auto variant = f.get(fmt::format("/stream/anikoto/variant?{}&variant={}", q, v));
    ASSERT_EQ(status_of(variant), "200") << v;
    EXPECT_NE(body_of(variant).find(fmt::format("&variant={}&layout={}&resource=1\n", v, layout)), std::string::npos);
  }
  EXPECT_EQ(status_of(f.get(fmt::format("/stream/anikoto/variant?{}&variant=1", q))), "422");
  // Nothing was fetched: the master is the playlist.
  EXPECT_EQ(f.origin.count("GET", "/solo/index.m3u8"), 0u);
}

// A VOD playlist whose provider left out "#EXT-X-ENDLIST" ends wherever the
// player reads it: a variant, a rendition, a master that is the media
// playlist itself. Without it, hls.js asked for the list again for good and
// the episode never ended.
TEST(StreamPath, AVodPlaylistWithoutItsEndEndsOnEveryWayToIt) {
  const std::string vod = "#EXTM3U\r\n#EXT-X-PLAYLIST-TYPE:VOD\r\n#EXT-X-TARGETDURATION:2\r\n"
                          "#EXTINF:2.000,\r\ns0.ts\r\n#EXTINF:1.960,\r\ns1.ts\r\n";
  EpisodeFixture f;
  f.playlist("/ep/v1.m3u8", vod);
  f.playlist("/ep/audio/ja.m3u8", vod);
  const auto solo = source_with(std::string(kOrigin) + "/solo/index.m3u8", vod);
  f.only_framex_anime({f.source});
  const std::string generation = fmt::format("source_generation={}", f.generation);
  const std::pair<const char*, std::string> ways[] = {{"variant", generation + "&variant=1"},
                                                      {"resource", generation + "&master_resource=0"}};
  for (const auto& [path, keys] : ways) {
    const auto reply = f.get(f.address(path, keys));
    ASSERT_EQ(status_of(reply), "200") << keys << reply;
    EXPECT_TRUE(body_of(reply).ends_with("&resource=1\n#EXT-X-ENDLIST\n")) << keys << body_of(reply);
  }

  StreamFixture media_mode;
  media_mode.only_framex_anime({solo});
  const auto master = media_mode.get(fmt::format("/stream/anikoto?{}", kQuery));
  ASSERT_EQ(status_of(master), "200") << master;
  EXPECT_TRUE(body_of(master).ends_with("&resource=1\n#EXT-X-ENDLIST\n")) << body_of(master);
}

TEST(StreamPath, AMasterWhoseAddressesCannotBeServedLocallyIsAnUpstreamFailure) {
  StreamFixture f;
  f.only_framex_anime({source_with(kMaster, "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nhttp://plain.fake-media.net/v.m3u8\n")});
  auto reply = f.get(fmt::format("/stream/anikoto?{}", kQuery));
  EXPECT_EQ(status_of(reply), "502");
  EXPECT_EQ(body_of(reply), "unable to load this episode; please try again... /ᐠ - ˕ -マ");
}

TEST(StreamPath, AVariantWhoseSegmentCannotBeResolvedIsRefusedNotRenumbered) {
  EpisodeFixture f;
  f.only_framex_anime({f.source});
  f.playlist("/ep/v1.m3u8", "#EXTM3U\n#EXTINF:4,\nhttp://plain.fake-media.net/a.ts\n#EXTINF:4,\nb.ts\n");
  auto reply = f.get(f.address("variant", "variant=1"));
  EXPECT_EQ(status_of(reply), "502");
}

TEST(StreamPath, AStaleAddressIsRefusedBeforeAnyPlaylistIsLoaded) {
  EpisodeFixture f;
  f.only_framex_anime({f.source});
  EXPECT_EQ(status_of(f.get(f.address("variant", "variant=0&source_generation=1"))), "409");
  EXPECT_EQ(f.origin.count("GET", "/ep/v0.m3u8"), 0u);
  // Without a generation an address is never stale.
  EXPECT_EQ(status_of(f.get(f.address("variant", "variant=0"))), "200");
}

// The provider's master changed under the player: the variant it asks for
// failed to load, the source was refreshed, and the new master has one variant.
TEST(StreamPath, AVariantGoneAfterARefreshIsInvalidOrStale) {
  EpisodeFixture f;
  const std::string other = std::string(kOrigin) + "/ep2/master.m3u8";
  const auto changed = source_with(other, master_of({"only"}));
  f.only_framex_anime({f.source, changed});
  f.origin.route("GET", "/ep/v2.m3u8").reply(404, "gone");
  f.playlist("/ep2/only.m3u8", media_of({"x.ts"}));
  ASSERT_EQ(status_of(f.get(fmt::format("/stream/anikoto?{}", kQuery))), "200");

  auto stale = f.get(f.address("variant", "variant=2&source_generation=" + f.generation));
  EXPECT_EQ(status_of(stale), "409") << stale;
  EXPECT_EQ(f.engine->stats.source_refreshes.load(), 1u);
  // A failed variant playlist does not bar the master; the next resolution
  // simply got the provider's new one.
  EXPECT_FALSE(f.engine->caches.unready_master_cache.contains(kMaster));
  auto invalid = f.get(f.address("variant", "variant=2"));
  EXPECT_EQ(status_of(invalid), "422") << invalid;
  auto fresh = f.get(f.address("variant", fmt::format("variant=0&source_generation={}", changed.generation)));
  EXPECT_EQ(status_of(fresh), "200") << fresh;
  EXPECT_EQ(f.engine->stats.source_refreshes.load(), 1u);
}

// A resource the source can no longer serve (its segment is gone upstream)
// refreshes the source once; the provider's new source has another
// generation, so the player's address is stale and it reloads the master.
TEST(StreamPath, AResourceThatFailsRefreshesTheSourceOnce) {
  EpisodeFixture f;
  const auto moved = source_with(std::string(kOrigin) + "/ep/master-2.m3u8", *f.source.master_text);
  f.only_framex_anime({f.source, moved});
  f.origin.route("GET", "/ep/seg0.ts").reply(404, "gone");
  ASSERT_NE(moved.generation, f.source.generation);
  const std::string layout = velto::hls::playlist_layout(kV0Media);

  auto stale = f.get(f.address("resource", fmt::format("source_generation={}&variant=0&layout={}&resource=1",
                                                       f.generation, layout)));
  EXPECT_EQ(status_of(stale), "409") << stale;
  EXPECT_EQ(f.engine->stats.source_refreshes.load(), 1u);
  EXPECT_FALSE(f.engine->caches.unready_master_cache.contains(kMaster));
  // The variant's playlist copy went with the source.
  EXPECT_FALSE(f.cached_playlist(std::string(kOrigin) + "/ep/v0.m3u8"));

  // Without a generation the address is not stale: it is looked up in the new
  // source, whose layout is the same.
  auto again = f.get(f.address("resource", fmt::format("variant=0&layout={}&resource=1", layout)));
  EXPECT_NE(status_of(again), "409") << again;
  EXPECT_NE(status_of(again), "422") << again;
}

// A provider that hands out one master address for every resolution, as most
// do, and a segment that its origin has lost for good: that segment answers
// its error after one refresh, while the master, the other segments and the
// stream information keep being served. A HEAD the origin refuses for a file
// it serves to GET questions nothing.
TEST(StreamPath, ASegmentThatFailsForeverFailsAlone) {
  StreamFixture f;
  f.stubs[P::Megaplay].succeed(nalvo::testing::bare_candidate(P::Megaplay, kMaster));
  for (P p : {P::FramexAnime, P::Megavid, P::Movy, P::FramexTitle, P::FramexMovie0}) f.stubs[p].fail(K::NotFound);
  const std::string media = media_of({"s0.ts", "s1.ts", "s2.ts", "s3.ts", "s4.ts"});
  f.playlist("/ep/master.m3u8", master_of({"v0"}));
  f.playlist("/ep/v0.m3u8", media);
  for (const char* segment : {"/ep/s0.ts", "/ep/s2.ts", "/ep/s3.ts", "/ep/s4.ts"}) {
    f.origin.route("GET", segment).reply(200, "media bytes");
  }
  f.origin.route("GET", "/ep/s1.ts").reply(404, "lost");
  f.origin.route("HEAD", "/ep/s3.ts").reply(404);
  f.origin.route("HEAD", "/ep/s4.ts").reply(405);

  const std::string master = fmt::format("/stream/anikoto?{}", kQuery);
  const std::string first = body_of(f.get(master));
  const auto at = first.find("source_generation=");
  ASSERT_NE(at, std::string::npos) << first;
  const std::string generation = first.substr(at + 18, first.find('&', at) - at - 18);
  const auto resource = [&](int n) {
    return fmt::format("/stream/anikoto/resource?{}&source_generation={}&variant=0&layout={}&resource={}", kQuery,
                       generation, velto::hls::playlist_layout(media), n);
  };

  for (int round = 0; round < 2; ++round) {
    auto lost = f.get(resource(1));
    EXPECT_EQ(status_of(lost), "404") << lost;
    EXPECT_EQ(body_of(lost), "lost");
    EXPECT_EQ(status_of(f.get(master)), "200");
    for (int n : {0, 2}) EXPECT_EQ(status_of(f.get(resource(n))), "200") << n;
    auto info = f.get(fmt::format("/stream/info?{}", kQuery));
    EXPECT_EQ(status_of(info), "200") << info;
  }
  EXPECT_EQ(f.engine->stats.source_refreshes.load(), 2u);
  EXPECT_FALSE(f.engine->caches.unready_master_cache.contains(kMaster));

  // HEAD of a segment not cached yet goes to the origin, which refuses it.
  for (auto [n, status] : {std::pair{3, "404"}, std::pair{4, "405"}}) {
    auto head = f.send("HEAD", resource(n));
    EXPECT_EQ(status_of(head), status) << head;
  }
  EXPECT_EQ(f.engine->stats.source_refreshes.load(), 2u);
  EXPECT_EQ(status_of(f.get(resource(3))), "200");
}

// A variant lost to a failure during the readiness check comes back once it
// plays again: the master asked for after the interval is checked again (in
// the background) and then offers it; within the interval nothing is probed.
TEST(StreamPath, ANarrowedSourceRegainsItsVariants) {
  for (bool due : {false, true}) {
    auto constants = fast_constants();
    if (due) constants.narrowed_recheck = 0ms;
    StreamFixture f(constants);
    f.stubs[P::Megaplay].succeed(nalvo::testing::bare_candidate(P::Megaplay, kMaster));
    for (P p : {P::FramexAnime, P::Megavid, P::Movy, P::FramexTitle, P::FramexMovie0}) f.stubs[p].fail(K::NotFound);
    f.playlist("/ep/master.m3u8", master_of({"v0", "v1"}));
    f.playlist("/ep/v0.m3u8", media_of({"a.ts"}));
    f.origin.route("GET", "/ep/v1.m3u8").reply(404);
    for (const char* segment : {"/ep/a.ts", "/ep/b.ts"}) f.origin.route("GET", segment).reply(200, "media bytes");
    const std::string master = fmt::format("/stream/anikoto?{}", kQuery);

    auto narrowed = f.get(master);
    ASSERT_EQ(status_of(narrowed), "200") << narrowed;
    EXPECT_EQ(body_of(narrowed).find("variant=1"), std::string::npos);
    const auto asked = f.origin.count("GET", "/ep/v1.m3u8");

    f.playlist("/ep/v1.m3u8", media_of({"b.ts"}));
    std::string body;
    for (int i = 0; i < 300; ++i) {
      body = body_of(f.get(master));
      if (body.find("variant=1") != std::string::npos) break;
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(body.find("variant=1") != std::string::npos, due) << body;
    // Not due: nothing asked again, however often the master is read.
    if (!due) {
      EXPECT_EQ(f.origin.count("GET", "/ep/v1.m3u8"), asked);
    }
  }
}

// One passing fault of a variant's playlist or first segment during the
// readiness check does not leave the variant out: the check is made again
// (three times at most) before the variant is dropped.
TEST(StreamPath, APassingFaultDuringTheCheckKeepsTheVariant) {
  struct Case {
    const char* name;
    int failures;  // replies cut off after their head, before the good one
    bool kept;
  } cases[] = {{"one fault", 1, true}, {"two faults", 2, true}, {"three faults", 3, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StreamFixture f;
    f.stubs[P::Megaplay].succeed(nalvo::testing::bare_candidate(P::Megaplay, kMaster));
    for (P p : {P::FramexAnime, P::Megavid, P::Movy, P::FramexTitle, P::FramexMovie0}) f.stubs[p].fail(K::NotFound);
    f.playlist("/ep/master.m3u8", master_of({"v0", "v1"}));
    f.playlist("/ep/v0.m3u8", media_of({"a.ts"}));
    f.playlist("/ep/v1.m3u8", media_of({"b.ts"}));
    f.origin.route("GET", "/ep/a.ts").reply(200, "media bytes");
    auto segment = f.origin.route("GET", "/ep/b.ts");
    for (int i = 0; i < c.failures; ++i) segment.reply(200, "media bytes").close_after(0).then();
    segment.reply(200, "media bytes");
    auto reply = f.get(fmt::format("/stream/anikoto?{}", kQuery));
    ASSERT_EQ(status_of(reply), "200") << reply;
    EXPECT_EQ(body_of(reply).find("variant=1") != std::string::npos, c.kept) << body_of(reply);
  }
}

// A playlist over the size the engine reads is one its provider answered
// with: unavailable, as asking again brings it back. Like any unavailable
// playlist it calls the source into question once (a check of the source
// again leaves such a playlist out); the second answer is final.
TEST(StreamPath, AnOversizePlaylistIsUnavailable) {
  auto constants = fast_constants();
  constants.playlist_limit = 1024;
  EpisodeFixture f(constants);
  f.only_framex_anime({f.source});
  f.playlist("/ep/v1.m3u8", media_of({"a.ts"}) + std::string(2048, '#') + "\n");
  auto reply = f.get(f.address("variant", "variant=1"));
  EXPECT_EQ(status_of(reply), "404") << reply;
  EXPECT_EQ(body_of(reply), "this episode is unavailable from all providers... /ᐠ - ˕ -マ");
  EXPECT_EQ(f.engine->stats.source_refreshes.load(), 1u);
  EXPECT_EQ(f.origin.count("GET", "/ep/v1.m3u8"), 2u);
}

// A variant of 2 MB holding about a million one-byte segment lines: within
// the size the engine reads, but its rewrite would be hundreds of MB. It is
// refused as unavailable, never as an outage, and a segment index into it
// finds nothing to serve.
TEST(StreamPath, APlaylistOfAMillionEntriesIsUnavailable) {
  EpisodeFixture f;
  f.only_framex_anime({f.source});
  std::string media = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n";
  for (int i = 0; i < 1'040'000; ++i) media += "a\n";
  ASSERT_LE(media.size(), 2u * 1024 * 1024);
  f.playlist("/ep/v1.m3u8", media);
  for (const std::string& target : {f.address("variant", "variant=1"), f.address("resource", "variant=1&resource=5")}) {
    auto reply = f.get(target);
    EXPECT_EQ(status_of(reply), "404") << target;
    EXPECT_EQ(body_of(reply), "this episode is unavailable from all providers... /ᐠ - ˕ -マ") << target;
  }
  EXPECT_EQ(f.origin.count("GET", "/ep/a"), 0u);
}

// Playlists the route refuses, met by the route itself (the text changed
// since the source was checked): unavailable, as the check says of them.
TEST(StreamPath, AVariantTheRouteRefusesIsUnavailable) {
  const std::pair<const char*, std::string> cases[] = {
      {"past the slot bound", velto_test::past_slot_bound("a.ts")},
      {"every segment of length 0", velto_test::of_length_zero("a.ts")},
  };
  for (const auto& [name, text] : cases) {
    EpisodeFixture f;
    f.only_framex_anime({f.source});
    f.playlist("/ep/v1.m3u8", text);
    auto reply = f.get(f.address("variant", "variant=1"));
    EXPECT_EQ(status_of(reply), "404") << name << reply;
    EXPECT_EQ(body_of(reply), "this episode is unavailable from all providers... /ᐠ - ˕ -マ") << name;
  }
}

TEST(StreamPath, AMovieAsksUnderWatchAndIsAnsweredThere) {
  StreamFixture f;
  const auto source = source_with(kMaster, master_of({"v0"}), P::FramexTitle);
  f.stubs[P::FramexTitle].succeed(source);
  for (P p : {P::Megaplay, P::Megavid, P::Movy, P::FramexAnime, P::FramexMovie0}) f.stubs[p].fail(K::NotFound);
  f.playlist("/ep/v0.m3u8", media_of({"m.ts"}));
  const std::string query = "media_type=movie&tmdb_id=603";
  auto master = f.get(fmt::format("/stream/anikoto?{}", query));
  ASSERT_EQ(status_of(master), "200") << master;
  const auto lines = lines_of(body_of(master));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_TRUE(lines[2].starts_with("/stream/watch/variant?media_type=movie&tmdb_id=603&episode=1&language=en&"))
      << lines[2];
  auto variant = f.get(lines[2]);
  ASSERT_EQ(status_of(variant), "200") << variant;
  EXPECT_NE(body_of(variant).find("\n/stream/watch/resource?media_type=movie"), std::string::npos);
}

}  // namespace
}  // namespace surface_test
