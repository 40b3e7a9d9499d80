/*
 * Checks how delivering one playlist resource pulls the following ones into the caches ahead of
 * the player, and how a freshly resolved source is warmed up before its first request. Requests by
 * index run against a scripted origin; the assertions then read the origin's request counts, the
 * prefetch counter and the X-Cache header to tell who caused a download. Prefetching runs beside
 * the reply, so the tests wait for a state with eventually or settled before they count. Playlist
 * parsing and the choice of what to warm are also tested directly, without an origin.
 */
#include "velto/src/segments/segment_prefetch.hpp"

#include <gtest/gtest.h>

#include "velto/src/segments/master_warmup.hpp"
#include "velto/src/segments/playlist_resources.hpp"
#include "velto/tests/segments/delivery_fixture.hpp"

namespace {

using namespace delivery_test;

velto::EngineTuning prefetching(std::uint64_t depth = 2) {
  auto tuning = small_tuning();
  tuning.prefetch_depth = depth;
  return tuning;
}

const std::string kPlaylistAddress = url("/v/index.m3u8");

// A media playlist of `n` segments s0.ts ... behind a key, all on the origin.
std::shared_ptr<const std::string> media_playlist(Fixture& f, std::size_t n) {
  // The key tag comes before the segments, so it takes resource index 0 and segment sN has index N
  // + 1. The relative names resolve against kPlaylistAddress, which gives the /v/ paths routed
  // here.
  std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXT-X-KEY:METHOD=AES-128,URI=\"k.key\"\n";
  f.origin.route("GET", "/v/k.key").reply(200, std::string(16, 'k')).header("cache-control", "max-age=600");
  for (std::size_t i = 0; i < n; ++i) {
    text += "#EXTINF:4,\ns" + std::to_string(i) + ".ts\n";
    // Each body is filled from its own letter, s0 from 'a', s1 from 'b', so a byte comparison also
    // proves that the right segment was served.
    f.origin.route("GET", "/v/s" + std::to_string(i) + ".ts")
        .reply(200, ts_body(2000, static_cast<char>('a' + i)))
        .header("cache-control", "max-age=600");
  }
  return std::make_shared<const std::string>(text);
}

TEST(PlaylistResources, ListsEveryAddressInPlaylistOrder) {
  const std::string text =
      "#EXTM3U\n#EXT-X-MAP:URI=\"init.mp4\"\n#EXTINF:4,\n  a.ts  \n#EXT-X-KEY:METHOD=NONE\n#EXTINF:4,\n"
      "http://plain.example.org/b.ts\n#EXTINF:4,\nhttps://other.example.org/c.ts\n";
  // Five candidates shrink to three: the blanks around a.ts are trimmed, METHOD=NONE has no URI to
  // list, and the plain http address is left out while https on another host stays.
  EXPECT_EQ(velto::segments::playlist_resource_urls(url("/v/x.m3u8"), text),
            (std::vector<std::string>{url("/v/init.mp4"), url("/v/a.ts"), "https://other.example.org/c.ts"}));
}

// Entries are matched by the identity of the text object, not by its contents. An equal copy under
// the same address therefore gets a new list, with the same addresses in it.
TEST(PlaylistResources, AListIsReusedOnlyForTheSameTextObject) {
  velto::PlaylistResourceCache cache(velto::playlist_resource_cache_options());
  auto text = std::make_shared<const std::string>("#EXTM3U\n#EXTINF:4,\na.ts\n");
  auto first = velto::segments::get_playlist_resources_cached(cache, kPlaylistAddress, text);
  EXPECT_EQ(velto::segments::get_playlist_resources_cached(cache, kPlaylistAddress, text), first);
  auto equal_copy = std::make_shared<const std::string>(*text);
  auto rebuilt = velto::segments::get_playlist_resources_cached(cache, kPlaylistAddress, equal_copy);
  EXPECT_NE(rebuilt, first);
  EXPECT_EQ(*rebuilt, *first);
}

struct PlaylistServing : ::testing::Test {
  Fixture f{prefetching()};
  velto::SharedSource source = [] {
    auto s =
        std::make_shared<velto::ResolvedSource>(nalvo::testing::finished_source(StreamProvider::Movy, url("/m.m3u8")));
    return velto::SharedSource(s);
  }();

  // Requests one resource by its index and blocks until the reply has been taken. Tests pass the
  // same text pointer for repeated requests, as a player on one unchanged playlist would cause.
  Served resource(std::shared_ptr<const std::string> text, std::size_t index, http::Request r = request()) {
    auto context = f.engine->context();
    // The coroutine lambda captures by reference. Its closure is a temporary that lives until the
    // end of this full expression, so the captures hold only because run waits for the result
    // here.
    return f.net.run([&]() -> asio::awaitable<Served> {
      co_return co_await take(
          co_await velto::serve_playlist_resource(context, source, kPlaylistAddress, text, r, index));
    }());
  }
};

TEST_F(PlaylistServing, AServedResourceBringsInTheNextTwo) {
  auto text = media_playlist(f, 6);  // resources: k.key, s0 ... s5
  auto served = resource(text, 2);   // s1
  EXPECT_EQ(served.header("X-Cache"), "MISS");
  EXPECT_EQ(served.body.bytes, ts_body(2000, 'b'));
  // With a depth of 2, index 2 brings in indexes 3 and 4, which are s2 and s3. Neither s4 nor the
  // skipped s0 is requested: a prefetched segment does not start prefetches of its own, and
  // nothing behind the request is filled in.
  ASSERT_TRUE(f.eventually([&] { return f.in_memory(url("/v/s2.ts")) && f.in_memory(url("/v/s3.ts")); }));
  EXPECT_EQ(f.origin.count("GET", "/v/s4.ts"), 0u);
  EXPECT_EQ(f.origin.count("GET", "/v/s0.ts"), 0u);
  EXPECT_EQ(f.stats().prefetches.load(), 2u);
  EXPECT_EQ(resource(text, 3).header("X-Cache"), "HIT");
  EXPECT_EQ(f.origin.count("GET", "/v/s2.ts"), 1u);
  // Six segments and the key give indexes 0 to 6, so 7 is the first one past the end.
  EXPECT_EQ(resource(text, 7).kind, StreamErrorKind::Invalid);
}

// What a prefetch brought in is stored on disk like a miss and answers the
// next run on the same folder; a request that refuses cached answers still
// goes upstream, disk entry or not.
TEST_F(PlaylistServing, APrefetchedSegmentAnswersFromDiskAfterARestart) {
  auto text = media_playlist(f, 4);  // resources: k.key, s0 ... s3
  resource(text, 1);                 // s0, bringing in s1 and s2
  ASSERT_TRUE(f.eventually([&] { return f.in_memory(url("/v/s1.ts")) && f.in_memory(url("/v/s2.ts")); }));
  // Being in memory does not yet mean the disk copy is finished, so the restart has to wait for
  // both. The three files are s0, s1 and s2; the key was not requested and has none.
  ASSERT_TRUE(f.settled(url("/v/s1.ts")) && f.settled(url("/v/s2.ts")));
  ASSERT_TRUE(f.eventually([&] { return f.files().size() == 3; }));

  f.restart(prefetching());
  auto disk = resource(text, 2);  // s1
  EXPECT_EQ(disk.header("X-Cache"), "DISK");
  EXPECT_EQ(disk.body.bytes, ts_body(2000, 'b'));
  // The single request is the prefetch from before the restart, so the disk answer cost the origin
  // nothing.
  EXPECT_EQ(f.origin.count("GET", "/v/s1.ts"), 1u);

  // Index 3 is s2, which already has a disk entry and one request from its prefetch. The two
  // requests this call adds bring the count below to three.
  auto refused = resource(text, 3, request(http::Verb::get, {{"cache-control", "no-cache"}, {"pragma", "no-cache"}}));
  EXPECT_EQ(refused.header("x-cache"), "BYPASS");
  EXPECT_EQ(refused.body.bytes, ts_body(2000, 'c'));
  // The probe for a disguising block, then the request itself.
  EXPECT_EQ(f.origin.count("GET", "/v/s2.ts"), 3u);
}

TEST_F(PlaylistServing, RangedHeadAndUncacheableRequestsScheduleNothing) {
  auto text = media_playlist(f, 4);
  // Fetching s0 by address instead of through the playlist caches it without scheduling its
  // successors. The requests below could then be answered from the cache, so a missing prefetch is
  // due to their kind.
  f.serve(url("/v/s0.ts"));
  ASSERT_TRUE(f.settled(url("/v/s0.ts")));
  for (auto r : {request(http::Verb::head), request(http::Verb::get, {{"range", "bytes=0-9"}})}) {
    resource(text, 1, std::move(r));
  }
  // Waits out a fill of s1, should one have been started, so that the zero counts below are not
  // read too early.
  ASSERT_TRUE(f.settled(url("/v/s1.ts")));
  EXPECT_EQ(f.origin.count("GET", "/v/s1.ts"), 0u);
  EXPECT_EQ(f.stats().prefetches.load(), 0u);
}

TEST_F(PlaylistServing, APrefetchNeverTakesTheUpperHalfOfTheUpstreamSlots) {
  auto text = media_playlist(f, 4);
  std::vector<drevin::CapacityPermit> held;
  // Four of the eight slots are taken, exactly half, which is already too many for a prefetch: it
  // returns without a request. Giving one back leaves three in use, and the same call downloads.
  for (int i = 0; i < 4; ++i) held.push_back(*drevin::try_acquire_capacity(f.state().upstream_limiter));
  auto context = f.engine->context();
  f.net.run(velto::segments::prefetch_segment(context, url("/v/s0.ts"), StreamProvider::Movy));
  EXPECT_EQ(f.origin.count("GET", "/v/s0.ts"), 0u);
  held.pop_back();  // 3 of 8 in use
  f.net.run(velto::segments::prefetch_segment(context, url("/v/s0.ts"), StreamProvider::Movy));
  ASSERT_TRUE(f.eventually([&] { return f.in_memory(url("/v/s0.ts")); }));
  EXPECT_EQ(f.origin.count("GET", "/v/s0.ts"), 1u);
}

TEST_F(PlaylistServing, AFailedPrefetchLeavesTheNextRequestToDownload) {
  // The body stops after 100 of 5000 bytes, so the prefetch fails midway. Unlike a transfer broken
  // under a client's own request, this failure is not held against the key: the next request gets
  // a MISS with the full body, not an upstream error.
  f.origin.route("GET", "/v/bad.ts").reply(200, ts_body(5000)).header("cache-control", "max-age=600").stall_after(100);
  auto context = f.engine->context();
  f.net.run(velto::segments::prefetch_segment(context, url("/v/bad.ts"), StreamProvider::Movy));
  ASSERT_TRUE(f.settled(url("/v/bad.ts")));
  f.origin.route("GET", "/v/bad.ts").reply(200, ts_body(5000)).header("cache-control", "max-age=600");
  auto served = f.serve(url("/v/bad.ts"));
  EXPECT_EQ(served.header("X-Cache"), "MISS");
  EXPECT_EQ(served.body.bytes, ts_body(5000));
}

// A master with two variants and audio in two languages: the warm-up loads
// the first variant and the rendition of the source's language, and starts
// what each needs first.
TEST(MasterWarmup, WarmsTheFirstVariantAndTheChosenRenditionOnce) {
  Fixture f(prefetching());
  const std::string master =
      "#EXTM3U\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"English\",LANGUAGE=\"en\",URI=\"en/a.m3u8\"\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"Japanese\",LANGUAGE=\"ja\",URI=\"ja/a.m3u8\"\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=1000,AUDIO=\"a\"\nv0/p.m3u8\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=2000,AUDIO=\"a\"\nv1/p.m3u8\n";
  for (std::string folder : {"v0", "v1", "en", "ja"}) {
    const std::string base = "/w/" + folder + "/";
    const std::string playlist = folder.starts_with("v") ? "p.m3u8" : "a.m3u8";
    // The second key stands after the first segment, so it is not needed to start playback. That
    // separates loading what the first segment needs from loading everything the playlist names.
    f.origin.route("GET", base + playlist)
        .reply(200,
               "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXT-X-MAP:URI=\"init.mp4\"\n#EXTINF:4,\n0.ts\n"
               "#EXT-X-KEY:METHOD=AES-128,URI=\"late.key\"\n#EXTINF:4,\n1.ts\n");
    for (std::string name : {"init.mp4", "0.ts", "1.ts", "late.key"}) {
      f.origin.route("GET", base + name).reply(200, ts_body(1000)).header("cache-control", "max-age=600");
    }
  }
  velto::ResolvedSource resolved;
  resolved.provider = StreamProvider::Movy;
  resolved.url = url("/w/master.m3u8");
  resolved.master_text = std::make_shared<const std::string>(master);
  resolved.language = "en";
  resolved.generation = 77;
  auto source = std::make_shared<const velto::ResolvedSource>(resolved);

  // The variant comes first, then the rendition whose LANGUAGE equals the source's "en".
  EXPECT_EQ(velto::segments::warm_list(*source), (std::vector<std::string>{url("/w/v0/p.m3u8"), url("/w/en/a.m3u8")}));
  velto::spawn_master_warmup(f.engine->context(), source);
  ASSERT_TRUE(f.eventually([&] {
    return f.in_memory(url("/w/v0/0.ts")) && f.in_memory(url("/w/v0/init.mp4")) && f.in_memory(url("/w/en/0.ts")) &&
           f.in_memory(url("/w/en/init.mp4"));
  }));
  // The same source is handed in again after its warm-up has done its work; the counts of one
  // below show that the repeat sends nothing.
  velto::spawn_master_warmup(f.engine->context(), source);
  ASSERT_TRUE(f.settled(url("/w/en/0.ts")));
  std::this_thread::sleep_for(50ms);  // room for a second warm-up to show itself, if one ran
  EXPECT_EQ(f.origin.count("GET", "/w/v0/p.m3u8"), 1u);
  EXPECT_EQ(f.origin.count("GET", "/w/v0/0.ts"), 1u);
  // These are the second variant, the other language, the second segment and the key behind the
  // first segment. The prefetch depth of 2 does not stretch the warm-up to 1.ts.
  for (std::string path : {"/w/v1/p.m3u8", "/w/ja/a.m3u8", "/w/v0/1.ts", "/w/v0/late.key"}) {
    EXPECT_EQ(f.origin.count("GET", path), 0u) << path;
  }
}

// Three thousand distinct keys before the first segment: the warm-up brings
// in the first key and the segment, not one request per key.
TEST(MasterWarmup, WarmsOnlyTheFirstKeyOfMany) {
  Fixture f(prefetching());
  std::string media = "#EXTM3U\n#EXT-X-TARGETDURATION:4\n";
  for (int i = 0; i < 3000; ++i) {
    media += "#EXT-X-KEY:METHOD=AES-128,URI=\"keys/" + std::to_string(i) + ".key\"\n";
  }
  media += "#EXTINF:4,\n0.ts\n";
  f.origin.route("GET", "/many/keys/0.key").reply(200, ts_body(16)).header("cache-control", "max-age=600");
  f.origin.route("GET", "/many/0.ts").reply(200, ts_body(1000)).header("cache-control", "max-age=600");
  velto::ResolvedSource resolved;
  resolved.provider = StreamProvider::Movy;
  resolved.url = url("/many/list.m3u8");
  resolved.master_text = std::make_shared<const std::string>(media);
  resolved.generation = 78;
  // The source's own text is a media playlist, so the address to warm is the source's own, and the
  // origin has to answer for it.
  f.origin.route("GET", "/many/list.m3u8").reply(200, media);
  auto source = std::make_shared<const velto::ResolvedSource>(resolved);

  velto::spawn_master_warmup(f.engine->context(), source);
  ASSERT_TRUE(f.eventually([&] { return f.in_memory(url("/many/0.ts")) && f.in_memory(url("/many/keys/0.key")); }));
  ASSERT_TRUE(f.settled(url("/many/0.ts")));
  std::this_thread::sleep_for(50ms);  // room for stragglers to show themselves, if any were sent
  std::size_t key_requests = 0;
  // Each comparison adds 0 or 1, so this counts requests for whichever key, not just for 0.key.
  for (const auto& request : f.origin.journal()) key_requests += request.target.find(".key") != std::string::npos;
  EXPECT_EQ(key_requests, 1u);
}

TEST(MasterWarmup, ASourceThatIsAMediaPlaylistWarmsItself) {
  velto::ResolvedSource resolved;
  resolved.url = url("/m/only.m3u8");
  resolved.master_text = std::make_shared<const std::string>("#EXTM3U\n#EXTINF:4,\n0.ts\n");
  // Without a master tag the text is itself the playlist to load, so the list holds the source's
  // own address.
  EXPECT_EQ(velto::segments::warm_list(resolved), std::vector<std::string>{url("/m/only.m3u8")});
  resolved.master_text = std::make_shared<const std::string>("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n");
  // No rendition matches "ja" here, since the master lists none, and the variant alone is warmed.
  resolved.language = "ja";
  EXPECT_EQ(velto::segments::warm_list(resolved), std::vector<std::string>{url("/m/v.m3u8")});
  // A master tag after leading blanks still makes a master, here one without variants.
  resolved.master_text =
      std::make_shared<const std::string>("#EXTM3U\n   #EXT-X-MEDIA:TYPE=SUBTITLES,URI=\"s.m3u8\"\n");
  // An empty list shows that the text was taken for a master: as a media playlist it would have
  // listed its own address. The subtitle rendition is not warmed either.
  EXPECT_TRUE(velto::segments::warm_list(resolved).empty());
}

}  // namespace
