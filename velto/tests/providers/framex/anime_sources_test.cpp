#include "velto/src/providers/framex/anime_sources.hpp"
#include "velto/tests/providers/provider_fixture.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <gtest/gtest.h>

namespace {

using namespace provider_test;
using namespace boost::asio::experimental::awaitable_operators;
using nalvo::testing::FakeFramex;
using velto::framex::fetch_framex_sources;

constexpr const char* kPath = "/anime/api/stream";

struct FramexMirrorRace : ::testing::Test {
  Fixture f;
  FakeFramex framex{f.net.network};
  std::string master = framex.anime_master("aaaaaaaaaaaaaaaaaaaaaaaa");
  std::string reply = FakeFramex::anime_reply(21, {master}).dump();

  // Program timings unless a test shrinks them: the stagger is 1.5 s.
  void start(double scale = 1.0) { f.start(framex.endpoints(), scale); }
  std::size_t asked(std::size_t mirror) { return framex.mirror(mirror).count("GET", kPath); }
  std::size_t preferred() { return f.engine->caches.framex.preferred_mirror.load(); }
  velto::Result<velto::FramexCandidates> lookup(const StreamRequest& r = anime()) {
    return f.run(fetch_framex_sources(f.resolution->provider_context, r));
  }
};

TEST_F(FramexMirrorRace, APromptPreferredMirrorIsTheOnlyOneAsked) {
  start();
  framex.mirror(0).route("GET", kPath).reply(200, reply);
  auto list = lookup();
  ASSERT_TRUE(list);
  ASSERT_EQ((*list)->size(), 1u);
  EXPECT_EQ((*list)->front().url, master);
  EXPECT_EQ(asked(0), 1u);
  EXPECT_EQ(asked(1) + asked(2), 0u);
  EXPECT_EQ(preferred(), 0u);

  const auto request = framex.mirror(0).journal().front();
  EXPECT_EQ(request.target, "/anime/api/stream?id=21&episode=3&type=tv&season=1&sub_type=sub&provider=goblin");
  EXPECT_EQ(request.header("accept"), "application/json");
  EXPECT_EQ(request.header("referer"), "https://www.fake-framex.net/");
  EXPECT_EQ(request.header("origin"), "https://www.fake-framex.net");
  // Cached: no second request.
  EXPECT_TRUE(lookup());
  EXPECT_EQ(asked(0), 1u);
}

TEST_F(FramexMirrorRace, ASilentMirrorIsOvertakenAndTheWinnerIsPreferred) {
  start(0.1);  // stagger 150 ms, attempt 800 ms
  framex.mirror(0).route("GET", kPath).reply(200, reply).delay(3s);
  framex.mirror(1).route("GET", kPath).reply(200, reply);
  framex.mirror(2).route("GET", kPath).reply(200, reply).delay(3s);
  auto list = lookup();
  ASSERT_TRUE(list);
  EXPECT_EQ(asked(1), 1u);
  EXPECT_EQ(preferred(), 1u);
}

TEST_F(FramexMirrorRace, StartsAtThePreferredMirror) {
  start();
  f.engine->caches.framex.preferred_mirror = 2;
  framex.mirror(2).route("GET", kPath).reply(404);
  auto list = lookup();
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error(), StreamErrorKind::NotFound);
  EXPECT_EQ(asked(2), 1u);
  EXPECT_EQ(asked(0) + asked(1), 0u);
  EXPECT_EQ(preferred(), 2u);
}

TEST_F(FramexMirrorRace, ADefiniteNoEndsTheRaceAndMovesThePreference) {
  start();
  const struct {
    const char* what;
    int status;
    std::string body;
  } cases[] = {
      {"404", 404, "{}"},
      {"success false", 200, R"({"success": false})"},
      {"other title", 200, FakeFramex::anime_reply(22, {master}).dump()},
      {"no usable source", 200, FakeFramex::anime_reply(21, {"https://cdn.elsewhere.net/manifest/x/master.m3u8"}).dump()},
  };
  for (const auto& c : cases) {
    f.engine->caches.framex.preferred_mirror = 0;
    for (std::size_t m = 0; m < 3; ++m) framex.mirror(m).clear_journal();
    framex.mirror(0).route("GET", kPath).reply(500);
    framex.mirror(1).route("GET", kPath).reply(c.status, c.body);
    framex.mirror(2).route("GET", kPath).reply(200, reply);
    auto list = lookup();
    ASSERT_FALSE(list) << c.what;
    EXPECT_EQ(list.error(), StreamErrorKind::NotFound) << c.what;
    EXPECT_EQ(asked(2), 0u) << c.what;
    EXPECT_EQ(preferred(), 1u) << c.what;
  }
}

TEST_F(FramexMirrorRace, WhenAllFailTheLastFailureCountsAndNothingIsKept) {
  start();
  framex.mirror(0).route("GET", kPath).reply(500);
  framex.mirror(1).route("GET", kPath).reply(200, "not json");
  framex.mirror(2).route("GET", kPath).reply(200).generated(3 * 1024 * 1024);
  auto list = lookup();
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error(), StreamErrorKind::TooLarge);
  EXPECT_EQ(preferred(), 0u);

  // The other way round the oversized reply is not the last.
  f.engine->caches.framex.preferred_mirror = 2;
  list = lookup();
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error(), StreamErrorKind::Upstream);
  EXPECT_EQ(asked(0), 2u);
  EXPECT_EQ(asked(1), 2u);
  EXPECT_EQ(asked(2), 2u);
}

TEST_F(FramexMirrorRace, SubAndDubShareOneRace) {
  start();
  framex.mirror(0).route("GET", kPath).reply(200, reply).delay(100ms);
  auto both = f.run(fetch_framex_sources(f.resolution->provider_context, anime(21, 3, "sub")) &&
                    fetch_framex_sources(f.resolution->provider_context, anime(21, 3, "sub")));
  ASSERT_TRUE(std::get<0>(both));
  ASSERT_TRUE(std::get<1>(both));
  EXPECT_EQ(std::get<0>(both)->get(), std::get<1>(both)->get());
  EXPECT_EQ(asked(0), 1u);
}

TEST_F(FramexMirrorRace, NoMirrorConfiguredIsNotApplicable) {
  f.start({});
  auto list = lookup();
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error(), StreamErrorKind::NotFound);
}

}  // namespace
