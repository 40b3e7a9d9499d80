#include "velto/src/fetch/finalize.hpp"
#include "velto/src/fetch/probes.hpp"
#include "velto/tests/support/started_at_once.hpp"
#include "velto/tests/resolve/resolution_fixture.hpp"
#include "velto/tests/support/fixture_files.hpp"
#include "velto/tests/support/refused_playlists.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>

#include <set>

namespace {

using namespace resolve_test;
using nalvo::testing::bare_candidate;
using K = StreamErrorKind;

velto::ResolvedSource with_text(velto::ResolvedSource c, std::string text) {
  c.master_text = std::make_shared<const std::string>(std::move(text));
  return c;
}

velto::Result<velto::SharedText> ready(Fixture& f, const velto::ResolvedSource& c) {
  return f.run(velto::probe_master_readiness(f.resolution->fetch, c));
}

// A master whose variants play their audio from two renditions of one group,
// as the anime providers serve Japanese and English.
const std::string kRenditionMaster =
    "#EXTM3U\n"
    "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aac\",LANGUAGE=\"ja\",NAME=\"Japanese\",DEFAULT=YES,URI=\"a/ja.m3u8\"\n"
    "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aac\",LANGUAGE=\"en\",NAME=\"English\",DEFAULT=NO,URI=\"a/en.m3u8\"\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=1000000,RESOLUTION=1280x720,AUDIO=\"aac\"\nv0.m3u8\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=2000000,RESOLUTION=1920x1080,AUDIO=\"aac\"\nv1.m3u8\n";

// Serves that master at /ra/master.m3u8 with every playlist it names
// playable, until a case answers otherwise.
std::string playable_with_renditions(Fixture& f) {
  f.origin.route("GET", "/ra/master.m3u8").reply(200, kRenditionMaster);
  for (const char* name : {"v0", "v1", "a/ja", "a/en"}) {
    const std::string path = std::string("/ra/") + name;
    f.origin.route("GET", path + ".m3u8").reply(200, "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:4,\n" +
                                                         path.substr(path.rfind('/') + 1) + "-0.ts\n#EXT-X-ENDLIST\n");
    f.origin.route("GET", path + "-0.ts").reply(206, std::string(1024, 'x'));
  }
  return "https://cdn.fake-media.net/ra/master.m3u8";
}

TEST(Readiness, AMediaPlaylistIsReadyWhenItsFirstSegmentAnswers) {
  Fixture f;
  const std::string media = "#EXTM3U\n#EXTINF:4,\nseg.ts\n#EXTINF:4,\nseg2.ts\n";
  f.origin.route("GET", "/m/list.m3u8").reply(200, media);
  f.origin.route("GET", "/m/seg.ts").reply(206, "abc");
  auto outcome = ready(f, bare_candidate(P::Movy, "https://cdn.fake-media.net/m/list.m3u8"));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(**outcome, media);
  EXPECT_EQ(f.origin.journal().back().header("range").value_or(""), "bytes=0-1023");
  EXPECT_EQ(f.origin.count("GET", "/m/seg2.ts"), 0u);
}

TEST(Readiness, KeysBeforeTheFirstSegmentAreProbedToo) {
  Fixture f;
  const std::string media = "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\"\n#EXTINF:4,\nseg.ts\n";
  f.origin.route("GET", "/k/list.m3u8").reply(200, media);
  f.origin.route("GET", "/k/seg.ts").reply(200, "abc");
  f.origin.route("GET", "/k/key.bin").reply(403);
  auto outcome = ready(f, bare_candidate(P::Movy, "https://cdn.fake-media.net/k/list.m3u8"));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), StreamErrorKind::Upstream);
  EXPECT_EQ(f.origin.count("GET", "/k/key.bin"), 1u);
}

// A playlist may stack thousands of keys and maps before its first segment;
// the check asks for the first of each and the segment, nothing more.
TEST(Readiness, OnlyTheFirstKeyAndMapBeforeTheFirstSegmentAreProbed) {
  Fixture f;
  std::string media = "#EXTM3U\n";
  for (int i = 0; i < 3000; ++i) {
    media += "#EXT-X-KEY:METHOD=AES-128,URI=\"https://cdn.fake-media.net/k/" + std::to_string(i) + ".key\"\n";
    if (i % 1000 == 0) media += "#EXT-X-MAP:URI=\"init" + std::to_string(i) + ".mp4\"\n";
  }
  media += "#EXTINF:4,\nseg.ts\n";
  f.origin.route("GET", "/many/list.m3u8").reply(200, media);
  f.origin.route("GET", "/many/init0.mp4").reply(200, "init");
  f.origin.route("GET", "/many/seg.ts").reply(206, "abc");
  f.origin.route("GET", "/k/0.key").reply(200, "0123456789abcdef");
  auto outcome = ready(f, bare_candidate(P::Movy, "https://cdn.fake-media.net/many/list.m3u8"));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(f.origin.count("GET", "/k/0.key"), 1u);
  EXPECT_EQ(f.origin.count("GET", "/many/init0.mp4"), 1u);
  EXPECT_EQ(f.origin.count("GET", "/many/seg.ts"), 1u);
  EXPECT_EQ(f.origin.journal().size(), 4u);  // the playlist and the three above
}

TEST(Readiness, ProbeAnswersThatDoNotCarryBytesFail) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    bool ready;
  };
  const Case cases[] = {{"206 with bytes", 206, "x", true}, {"200 with bytes", 200, "x", true},
                        {"200 empty", 200, "", false},      {"416", 416, "", false},
                        {"404", 404, "x", false}};
  for (const auto& c : cases) {
    Fixture f;
    f.origin.route("GET", "/p/list.m3u8").reply(200, "#EXTM3U\n#EXTINF:4,\nseg.ts\n");
    f.origin.route("GET", "/p/seg.ts").reply(c.status, c.body);
    auto outcome = ready(f, bare_candidate(P::Movy, "https://cdn.fake-media.net/p/list.m3u8"));
    EXPECT_EQ(outcome.has_value(), c.ready) << c.name;
  }
}

TEST(Readiness, APlainHttpSegmentFailsWithoutAProbe) {
  Fixture f;
  f.origin.route("GET", "/h/list.m3u8").reply(200, "#EXTM3U\n#EXTINF:4,\nhttp://cdn.fake-media.net/h/seg.ts\n");
  auto outcome = ready(f, bare_candidate(P::Movy, "https://cdn.fake-media.net/h/list.m3u8"));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(f.origin.count("GET", "/h/seg.ts"), 0u);
}

TEST(Readiness, AMasterKeepsOnlyTheVariantsThatPlay) {
  Fixture f;
  const std::string master = f.playable("five", {240, 360, 480, 720, 1080});
  f.origin.route("GET", "/five/seg1.ts").reply(404);
  f.origin.route("GET", "/five/v3.m3u8").reply(500);
  auto outcome = ready(f, bare_candidate(P::Movy, master));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(**outcome, "#EXTM3U\n"
                       "#EXT-X-STREAM-INF:BANDWIDTH=1000000,RESOLUTION=426x240\nv0.m3u8\n"
                       "#EXT-X-STREAM-INF:BANDWIDTH=3000000,RESOLUTION=853x480\nv2.m3u8\n"
                       "#EXT-X-STREAM-INF:BANDWIDTH=5000000,RESOLUTION=1920x1080\nv4.m3u8\n");
}

TEST(Readiness, AMasterWithoutPlayableVariantsFails) {
  Fixture f;
  const std::string renditions_only =
      "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"en\",URI=\"a.m3u8\"\n";
  f.origin.route("GET", "/r/master.m3u8").reply(200, renditions_only);
  auto none = ready(f, bare_candidate(P::Megaplay, "https://cdn.fake-media.net/r/master.m3u8"));
  ASSERT_FALSE(none);
  // The provider answered, with no variant to play.
  EXPECT_EQ(none.error(), StreamErrorKind::NotFound);

  const std::string dead = f.playable("dead", {720, 1080});
  f.origin.route("GET", "/dead/seg0.ts").reply(404);
  f.origin.route("GET", "/dead/seg1.ts").reply(404);
  EXPECT_FALSE(ready(f, bare_candidate(P::Megaplay, dead)));
}

// A failed check says what the player is to be told: NotFound when the
// provider answered with nothing to play (unavailable), Upstream when it did
// not answer (an outage the player waits out). Finalisation passes it on.
TEST(Readiness, AFailedCheckSaysWhetherTheProviderAnswered) {
  const std::string challenge = velto::testing::read_fixture("hls/challenge-page.html");
  const std::string no_segments = "#EXTM3U\r\n#EXT-X-VERSION:3\r\n#EXT-X-TARGETDURATION:4\r\n#EXT-X-ENDLIST\r\n";
  struct Answer {
    std::string path;
    int status;
    std::string body;
  };
  auto variants = [](int status, const std::string& body) {
    return std::vector<Answer>{{"/t/v0.m3u8", status, body}, {"/t/v1.m3u8", status, body}};
  };
  struct Case {
    const char* name;
    std::vector<Answer> answers;
    StreamErrorKind kind;
  };
  const Case cases[] = {
      {"a challenge page for the master", {{"/t/master.m3u8", 200, challenge}}, K::NotFound},
      {"an empty master", {{"/t/master.m3u8", 200, ""}}, K::NotFound},
      {"a byte order mark before the master",
       {{"/t/master.m3u8", 200, "\xEF\xBB\xBF" + nalvo::testing::master_with_heights({720, 1080})}},
       K::NotFound},
      {"no master", {{"/t/master.m3u8", 404, challenge}}, K::NotFound},
      {"variants 404", variants(404, ""), K::NotFound},
      {"variants without segments", variants(200, no_segments), K::NotFound},
      {"segments on the loopback", variants(200, "#EXTM3U\n#EXTINF:4,\nhttps://127.0.0.1/t/seg0.ts\n"), K::NotFound},
      {"durations that are no number", variants(200, "#EXTM3U\n#EXTINF:NaN,\nseg0.ts\n"), K::NotFound},
      // A total of nothing is no time line to play: its first segment plays,
      // yet no player could place it.
      {"every segment of length 0", variants(200, velto_test::of_length_zero("seg0.ts")), K::NotFound},
      // Playable at its start, but past the bounds the variant route serves.
      {"variants past the slot bound", variants(200, velto_test::past_slot_bound("seg0.ts")), K::NotFound},
      {"first segments gone", {{"/t/seg0.ts", 404, ""}, {"/t/seg1.ts", 410, ""}}, K::NotFound},
      {"master 503", {{"/t/master.m3u8", 503, challenge}}, K::Upstream},
      {"variants 503", variants(503, ""), K::Upstream},
      {"one variant gone, the other 503", {{"/t/v0.m3u8", 404, ""}, {"/t/v1.m3u8", 503, ""}}, K::Upstream},
      {"first segments 502", {{"/t/seg0.ts", 502, ""}, {"/t/seg1.ts", 502, ""}}, K::Upstream},
  };
  for (const auto& c : cases) {
    Fixture f;
    const std::string master = f.playable("t", {720, 1080});
    for (const auto& answer : c.answers) f.origin.route("GET", answer.path).reply(answer.status, answer.body);
    const auto candidate = bare_candidate(P::FramexTitle, master);
    auto checked = ready(f, candidate);
    EXPECT_FALSE(checked) << c.name;
    if (!checked) {
      EXPECT_EQ(checked.error(), c.kind) << c.name;
    }
    auto finished = f.run(velto::finalize_provider_source(f.resolution->fetch, candidate));
    EXPECT_FALSE(finished) << c.name;
    if (!finished) {
      EXPECT_EQ(finished.error(), c.kind) << c.name;
    }
  }
}

// The audio renditions are checked as the variants are. A broken one is
// taken out where its group keeps another; a group left with none takes the
// variants that play from it along, and a master left without variants fails
// as its checks went: unavailable when the provider answered every one.
TEST(Readiness, AudioRenditionsAreCheckedAsVariantsAre) {
  const std::string challenge = velto::testing::read_fixture("hls/challenge-page.html");
  const std::string ja_line =
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aac\",LANGUAGE=\"ja\",NAME=\"Japanese\",DEFAULT=YES,URI=\"a/ja.m3u8\"\n";
  const std::string en_line =
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aac\",LANGUAGE=\"en\",NAME=\"English\",DEFAULT=NO,URI=\"a/en.m3u8\"\n";
  const std::string variants = kRenditionMaster.substr(kRenditionMaster.find("#EXT-X-STREAM-INF"));
  struct Answer {
    std::string path;
    int status;
    std::string body;
  };
  struct Case {
    const char* name;
    std::vector<Answer> answers;
    std::optional<std::string> served;  // none: the master fails
    K kind = K::NotFound;
  };
  const Case cases[] = {
      {"both play", {}, kRenditionMaster},
      {"English 404", {{"/ra/a/en.m3u8", 404, ""}}, "#EXTM3U\n" + ja_line + variants},
      {"English a web page", {{"/ra/a/en.m3u8", 200, challenge}}, "#EXTM3U\n" + ja_line + variants},
      {"English durations that are no number",
       {{"/ra/a/en.m3u8", 200, "#EXTM3U\n#EXTINF:NaN,\nen-0.ts\n#EXT-X-ENDLIST\n"}},
       "#EXTM3U\n" + ja_line + variants},
      {"English's first segment gone", {{"/ra/a/en-0.ts", 410, ""}}, "#EXTM3U\n" + ja_line + variants},
      // The default gone, none is left: a player then takes the group's first.
      {"Japanese 404", {{"/ra/a/ja.m3u8", 404, ""}}, "#EXTM3U\n" + en_line + variants},
      {"both 404", {{"/ra/a/ja.m3u8", 404, ""}, {"/ra/a/en.m3u8", 404, ""}}, std::nullopt, K::NotFound},
      {"both web pages", {{"/ra/a/ja.m3u8", 200, challenge}, {"/ra/a/en.m3u8", 200, challenge}}, std::nullopt,
       K::NotFound},
      {"both 503", {{"/ra/a/ja.m3u8", 503, ""}, {"/ra/a/en.m3u8", 503, ""}}, std::nullopt, K::Upstream},
      {"one 404, the other 503", {{"/ra/a/ja.m3u8", 404, ""}, {"/ra/a/en.m3u8", 503, ""}}, std::nullopt,
       K::Upstream},
  };
  for (const auto& c : cases) {
    Fixture f;
    const std::string master = playable_with_renditions(f);
    for (const auto& answer : c.answers) f.origin.route("GET", answer.path).reply(answer.status, answer.body);
    auto checked = f.run(velto::check_master_readiness(f.resolution->fetch, bare_candidate(P::Movy, master)));
    // Every rendition's playlist was asked for, and its first segment when
    // the playlist played.
    EXPECT_GE(f.origin.count("GET", "/ra/a/ja.m3u8"), 1u) << c.name;
    EXPECT_GE(f.origin.count("GET", "/ra/a/en.m3u8"), 1u) << c.name;
    if (!c.served) {
      ASSERT_FALSE(checked) << c.name;
      EXPECT_EQ(checked.error(), c.kind) << c.name;
      continue;
    }
    ASSERT_TRUE(checked) << c.name;
    EXPECT_EQ(*checked->text, *c.served) << c.name;
    EXPECT_EQ(checked->narrowed, *c.served != kRenditionMaster) << c.name;
  }
}

// A group left with no rendition takes only the variants that name it: a
// variant with its audio muxed in plays on.
TEST(Readiness, OnlyTheVariantsOfAGroupWithoutRenditionsAreDropped) {
  Fixture f;
  const std::string master =
      "#EXTM3U\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"dub\",LANGUAGE=\"en\",NAME=\"English\",URI=\"dub.m3u8\"\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=2000000,RESOLUTION=1920x1080,AUDIO=\"dub\"\nv0.m3u8\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=1000000,RESOLUTION=1280x720\nv1.m3u8\n";
  f.origin.route("GET", "/mx/master.m3u8").reply(200, master);
  f.origin.route("GET", "/mx/dub.m3u8").reply(404);
  for (const char* v : {"v0", "v1"}) {
    f.origin.route("GET", std::string("/mx/") + v + ".m3u8").reply(200, "#EXTM3U\n#EXTINF:4,\nseg.ts\n");
  }
  f.origin.route("GET", "/mx/seg.ts").reply(206, "x");
  auto checked = ready(f, bare_candidate(P::Movy, "https://cdn.fake-media.net/mx/master.m3u8"));
  ASSERT_TRUE(checked);
  EXPECT_EQ(**checked, "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1000000,RESOLUTION=1280x720\nv1.m3u8\n");
}

// A media playlist the routes would refuse for its size is refused at once,
// as unavailable, even though its first segment plays.
TEST(Readiness, APlaylistPastTheSlotBoundIsUnavailable) {
  Fixture f;
  const std::string text = velto_test::past_slot_bound("seg0.ts");
  ASSERT_LT(text.size(), 2u * 1024 * 1024);
  f.origin.route("GET", "/big/list.m3u8").reply(200, text);
  f.origin.route("GET", "/big/seg0.ts").reply(206, "x");
  auto checked = ready(f, bare_candidate(P::Movy, "https://cdn.fake-media.net/big/list.m3u8"));
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), K::NotFound);
}

// Megaplay, megavid and framex anime stop shortly after one variant played
// and keep the variants not decided by then; the others wait for every check.
TEST(Readiness, FastProvidersKeepUndecidedVariantsAfterTheGrace) {
  for (P provider : {P::Megaplay, P::Movy}) {
    Fixture f;
    const std::string master = f.playable("slow", {720, 1080});
    f.origin.route("GET", "/slow/v1.m3u8").reply(200, "#EXTM3U\n#EXTINF:4,\nseg1.ts\n").delay(2000ms);
    auto outcome = ready(f, bare_candidate(provider, master));
    ASSERT_TRUE(outcome) << velto::provider_label(provider);
    const bool kept = (*outcome)->find("v1.m3u8") != std::string::npos;
    EXPECT_EQ(kept, provider == P::Megaplay) << velto::provider_label(provider);
  }
}

TEST(Readiness, ComposedMastersAreNotLoaded) {
  Fixture f;
  f.playable("composed", {1080});
  auto candidate = with_text(bare_candidate(P::FramexTitle, "https://cdn.fake-media.net/composed/master.m3u8"),
                             nalvo::testing::master_with_heights({1080}));
  ASSERT_TRUE(ready(f, candidate));
  EXPECT_EQ(f.origin.count("GET", "/composed/master.m3u8"), 0u);
  EXPECT_EQ(f.origin.count("GET", "/composed/seg0.ts"), 1u);
}

TEST(Readiness, SuccessfulProbesAreRememberedFailuresAreNot) {
  Fixture f;
  f.origin.route("GET", "/c/ok.ts").reply(206, "x");
  f.origin.route("GET", "/c/bad.ts").reply(500);
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(f.run(velto::probe_url_cached(f.resolution->fetch, P::Movy, "https://cdn.fake-media.net/c/ok.ts")));
    EXPECT_FALSE(f.run(velto::probe_url_cached(f.resolution->fetch, P::Movy, "https://cdn.fake-media.net/c/bad.ts")));
  }
  EXPECT_EQ(f.origin.count("GET", "/c/ok.ts"), 1u);
  EXPECT_EQ(f.origin.count("GET", "/c/bad.ts"), 2u);
  // Another provider is another key; framex movie and anime share one label.
  EXPECT_TRUE(f.run(velto::probe_url_cached(f.resolution->fetch, P::Megaplay, "https://cdn.fake-media.net/c/ok.ts")));
  EXPECT_TRUE(f.run(velto::probe_url_cached(f.resolution->fetch, P::FramexAnime, "https://cdn.fake-media.net/c/ok.ts")));
  EXPECT_TRUE(f.run(velto::probe_url_cached(f.resolution->fetch, P::FramexMovie2, "https://cdn.fake-media.net/c/ok.ts")));
  EXPECT_EQ(f.origin.count("GET", "/c/ok.ts"), 3u);
}

// Two askers of one address at once make one request and both learn its
// answer.
TEST(Readiness, ConcurrentAskersShareOneProbe) {
  Fixture f;
  f.origin.route("GET", "/s/seg.ts").reply(206, "x").delay(300ms);
  auto both = [&]() -> boost::asio::awaitable<bool> {
    using namespace boost::asio::experimental::awaitable_operators;
    const std::string address = "https://cdn.fake-media.net/s/seg.ts";
    auto [a, b] = co_await (velto::probe_url_cached(f.resolution->fetch, P::Movy, address) &&
                            velto::probe_url_cached(f.resolution->fetch, P::Movy, address));
    co_return a.has_value() && b.has_value();
  };
  EXPECT_TRUE(f.run(both()));
  EXPECT_EQ(f.origin.count("GET", "/s/seg.ts"), 1u);
}

// Six variants whose playlists never come: four checks run, the others wait
// for a free slot.
TEST(Readiness, AtMostFourVariantChecksRunAtOnce) {
  velto::ResolutionConstants constants = fast_constants();
  constants.variant_check_limit = 20s;
  Fixture f(constants);
  std::vector<std::string> variants;
  for (int i = 0; i < 6; ++i) {
    const std::string path = "/slow/v" + std::to_string(i) + ".m3u8";
    f.origin.route("GET", path).reply(200, "#EXTM3U\n#EXTINF:4,\nseg.ts\n").delay(20s);
    variants.push_back("https://cdn.fake-media.net" + path);
  }
  // Variants asked for (a retried request is the same variant).
  auto asked = [&] {
    std::set<std::string> paths;
    for (const auto& request : f.origin.journal()) paths.insert(request.path);
    return paths.size();
  };
  auto checks = velto::await_readiness_probes(f.resolution->fetch, variants, P::Movy,
                                               [](std::size_t, const auto&) { return false; });
  EXPECT_EQ(f.run(velto_test::started_at_once(std::move(checks), asked, 4)), 4u);
}

TEST(Finalisation, AFailedMasterIsRememberedAndItsAlternativeTried) {
  Fixture f;
  const std::string good = f.playable("good");
  f.origin.route("GET", "/bad/master.m3u8").reply(429);
  auto candidate = bare_candidate(P::Megaplay, "https://cdn.fake-media.net/bad/master.m3u8");
  candidate.alt_url = good;
  auto finished = f.run(velto::finalize_provider_source(f.resolution->fetch, candidate));
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->url, good);
  EXPECT_FALSE(finished->alt_url);
  EXPECT_NE(finished->generation, 0u);
  EXPECT_TRUE(f.engine->caches.unready_master_cache.contains("https://cdn.fake-media.net/bad/master.m3u8"));

  // Remembered: refused at once, without a request, as it failed: a rate
  // limit is a provider not answering, an outage rather than an unavailable
  // episode.
  f.origin.clear_journal();
  auto again = f.run(velto::finalize_provider_source(
      f.resolution->fetch, bare_candidate(P::Megaplay, "https://cdn.fake-media.net/bad/master.m3u8")));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), StreamErrorKind::Upstream);
  EXPECT_TRUE(f.origin.journal().empty());

  // Failing now, even on a rate limit, is Upstream.
  f.origin.route("GET", "/limited/master.m3u8").reply(429);
  auto limited = f.run(velto::finalize_provider_source(
      f.resolution->fetch, bare_candidate(P::Megaplay, "https://cdn.fake-media.net/limited/master.m3u8")));
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error(), StreamErrorKind::Upstream);
}

TEST(Finalisation, BothAddressesRememberedIsNotFound) {
  Fixture f;
  f.engine->caches.unready_master_cache.insert("https://cdn.fake-media.net/a.m3u8", velto::StreamErrorKind::NotFound);
  f.engine->caches.unready_master_cache.insert("https://cdn.fake-media.net/b.m3u8", velto::StreamErrorKind::NotFound);
  auto candidate = bare_candidate(P::Megavid, "https://cdn.fake-media.net/a.m3u8");
  candidate.alt_url = "https://cdn.fake-media.net/b.m3u8";
  auto finished = f.run(velto::finalize_provider_source(f.resolution->fetch, candidate));
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error(), StreamErrorKind::NotFound);
  EXPECT_TRUE(f.origin.journal().empty());
}

// A master remembered as unanswered is refused as the outage it was, not as
// an unavailable episode, for as long as it is remembered.
TEST(Finalisation, AMasterRememberedUnansweredStaysAnOutage) {
  Fixture f;
  f.origin.route("GET", "/down/master.m3u8").reply(503);
  const auto candidate = bare_candidate(P::Megaplay, "https://cdn.fake-media.net/down/master.m3u8");
  for (int request = 0; request < 2; ++request) {
    auto finished = f.run(velto::finalize_provider_source(f.resolution->fetch, candidate));
    ASSERT_FALSE(finished) << request;
    EXPECT_EQ(finished.error(), StreamErrorKind::Upstream) << request;
  }
  EXPECT_EQ(f.engine->caches.unready_master_cache.get(candidate.url), StreamErrorKind::Upstream);
}

}  // namespace
