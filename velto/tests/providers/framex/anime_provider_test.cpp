/*
 * Resolves anime requests through the engine against fake servers: three API mirrors that answer
 * with a list of master playlists, and a media host that serves these. The tests settle which
 * candidate wins, which failures reach the caller and as what kind, and when a list is kept for
 * the next request. Request counts at the fakes are the evidence for that caching. A test starts
 * the engine first, then sets the answers, then resolves.
 */
#include "velto/src/providers/framex/anime_provider.hpp"
#include "velto/tests/providers/provider_fixture.hpp"

#include <gtest/gtest.h>

namespace {

using namespace provider_test;
using nalvo::testing::FakeFramex;

constexpr const char* kPath = "/anime/api/stream";

struct FramexAnime : ::testing::Test {
  // Declared before framex, which is built on its network.
  Fixture f;
  FakeFramex framex{f.net.network};

  // The scale shrinks the engine's time limits: a check that gets 500 ms at 0.1 gets 5 s at 1.0.
  void start(double scale = 1.0) { f.start(framex.endpoints(), scale); }
  // The other mirrors answer too, but late: a slow first answer that lets
  // the race ask them still decides it.
  void offer(const std::vector<std::string>& masters) {
    const std::string reply = FakeFramex::anime_reply(21, masters).dump();
    framex.mirror(0).route("GET", kPath).reply(200, reply);
    for (std::size_t m = 1; m < 3; ++m) framex.mirror(m).route("GET", kPath).reply(200, reply).delay(3s);
  }
  // Counts the first mirror alone, so a race that also asks the late ones does not change the
  // figure.
  std::size_t asked() { return framex.mirror(0).count("GET", kPath); }
  velto::Result<velto::ResolvedSource> resolve(const StreamRequest& r) {
    return f.resolve(r, StreamProvider::FramexAnime);
  }
  // One repeated character gives each master its own path, which keeps their request counts apart.
  std::string id(char c) { return std::string(24, c); }
};

TEST_F(FramexAnime, WithoutAnAniListIdNothingIsAsked) {
  start();
  offer({framex.anime_master(id('a'))});
  // Zero and negative numbers both count as no id and are refused before any request goes out.
  for (std::int64_t anilist : {0, -4}) {
    auto source = resolve(anime(anilist));
    ASSERT_FALSE(source);
    EXPECT_EQ(source.error(), StreamErrorKind::NotFound);
  }
  EXPECT_EQ(asked(), 0u);
}

TEST_F(FramexAnime, SubAndDubFromOneListDifferInAudioAndGeneration) {
  start();
  const std::string master = framex.anime_master(id('a'));
  offer({master});

  auto dub = resolve(anime(21, 3, "dub"));
  ASSERT_TRUE(dub);
  EXPECT_EQ(dub->provider, StreamProvider::FramexAnime);
  EXPECT_EQ(dub->url, master);
  EXPECT_EQ(dub->language, "dub");
  EXPECT_NE(dub->generation, 0u);
  ASSERT_TRUE(dub->master_text);
  ASSERT_EQ(dub->tracks.size(), 1u);
  EXPECT_EQ(dub->tracks[0].label, "English");
  // The check fetches the audio rendition of the language asked for, not just the master.
  EXPECT_EQ(framex.media().count("GET", "/manifest/" + id('a') + "/a_en.m3u8"), 1u);

  auto sub = resolve(anime(21, 3, "sub"));
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->language, "sub");
  // Both results share one master URL, so the generation is what tells them apart.
  EXPECT_NE(sub->generation, dub->generation);
  EXPECT_EQ(framex.media().count("GET", "/manifest/" + id('a') + "/a_ja.m3u8"), 1u);
  // The framex API was asked once, for "sub", for both.
  EXPECT_EQ(asked(), 1u);
  EXPECT_NE(framex.mirror(0).journal().front().target.find("sub_type=sub"), std::string::npos);
}

TEST_F(FramexAnime, ARegionalJapaneseTagServesSub) {
  start();
  offer({framex.anime_master(id('b'), {"ja-JP"})});
  EXPECT_TRUE(resolve(anime()));
  auto dub = resolve(anime(21, 3, "dub"));
  ASSERT_FALSE(dub);
  EXPECT_EQ(dub.error(), StreamErrorKind::NotFound);
}

TEST_F(FramexAnime, OnlyNotFoundFailuresKeepTheList) {
  start();
  // No audio renditions at all: every check says NotFound.
  offer({framex.anime_master(id('c'), {})});
  auto source = resolve(anime());
  ASSERT_FALSE(source);
  EXPECT_EQ(source.error(), StreamErrorKind::NotFound);
  // The second request fails from the kept list, which is why the count stays at 1.
  EXPECT_FALSE(resolve(anime()));
  EXPECT_EQ(asked(), 1u);
}

TEST_F(FramexAnime, AnotherFailureIsReportedAsNotFoundAndDropsTheList) {
  start();
  const std::string broken = "https://hls.fake-framex.net/manifest/" + id('d') + "/master.m3u8";
  framex.media().route("GET", "/manifest/" + id('d') + "/master.m3u8").reply(500);
  // One candidate fails with a 500 and the other lacks audio. A single failure of the first sort
  // is enough to drop the list, though the caller still sees NotFound.
  offer({broken, framex.anime_master(id('e'), {})});
  auto source = resolve(anime());
  ASSERT_FALSE(source);
  EXPECT_EQ(source.error(), StreamErrorKind::NotFound);
  EXPECT_FALSE(resolve(anime()));
  EXPECT_EQ(asked(), 2u);
}

TEST_F(FramexAnime, TheFirstCandidateToPassWinsAndSilentChecksGiveWay) {
  start(0.1);  // a check may take 500 ms, its audio 300 ms
  const std::string slow1 = framex.anime_master(id('1'));
  const std::string slow2 = framex.anime_master(id('2'));
  const std::string fast = framex.anime_master(id('3'));
  // 3 s is far past the 500 ms a check gets, so the third master can win whether it is tried
  // beside the slow ones or after them.
  framex.media().route("GET", "/manifest/" + id('1') + "/master.m3u8").reply(200, "#EXTM3U\n").delay(3s);
  framex.media().route("GET", "/manifest/" + id('2') + "/master.m3u8").reply(200, "#EXTM3U\n").delay(3s);
  offer({slow1, slow2, fast});
  auto source = resolve(anime());
  ASSERT_TRUE(source);
  EXPECT_EQ(source->url, fast);
}

TEST_F(FramexAnime, ACheckThatRunsOutOfTimeCountsAsAFailureToLoad) {
  start(0.1);
  const std::string silent = framex.anime_master(id('7'));
  framex.media().route("GET", "/manifest/" + id('7') + "/master.m3u8").reply(200, "#EXTM3U\n").delay(3s);
  offer({silent});
  auto source = resolve(anime());
  ASSERT_FALSE(source);
  EXPECT_EQ(source.error(), StreamErrorKind::NotFound);
  (void)resolve(anime());
  // The timeout looks like NotFound to the caller, but the second request asks the API again, so
  // the list was not kept.
  EXPECT_EQ(asked(), 2u);
}

TEST_F(FramexAnime, ALaterCandidateThatIsReadyFirstWins) {
  start();
  const std::string slow = framex.anime_master(id('4'));
  const std::string quick = framex.anime_master(id('5'));
  // This master loads at once and only its Japanese audio is late, so a candidate is not ready
  // before its audio is, and its place in the list does not decide.
  framex.media().route("GET", "/manifest/" + id('4') + "/a_ja.m3u8").reply(200, "#EXTM3U\n").delay(3s);
  offer({slow, quick});
  auto source = resolve(anime());
  ASSERT_TRUE(source);
  EXPECT_EQ(source->url, quick);
}

TEST_F(FramexAnime, AMasterThatFailedRecentlyIsNotFetched) {
  start();
  const std::string master = framex.anime_master(id('6'));
  offer({master});
  // Puts the failure into the cache by hand, under the master's URL, so the media host must see no
  // request for it.
  f.engine->caches.unready_master_cache.insert(master, velto::StreamErrorKind::NotFound);
  auto source = resolve(anime());
  ASSERT_FALSE(source);
  EXPECT_EQ(source.error(), StreamErrorKind::NotFound);
  EXPECT_EQ(framex.media().count("GET", "/manifest/" + id('6') + "/master.m3u8"), 0u);
}

TEST_F(FramexAnime, ACandidateFetchFailureKeepsItsKind) {
  start();
  // All three mirrors send 3 MiB, so no other answer can rescue the race. The kind comes through
  // unchanged, whereas a master's failure would be reported as NotFound.
  for (std::size_t m = 0; m < 3; ++m) framex.mirror(m).route("GET", kPath).reply(200).generated(3 * 1024 * 1024);
  auto source = resolve(anime());
  ASSERT_FALSE(source);
  EXPECT_EQ(source.error(), StreamErrorKind::TooLarge);
}

}  // namespace
