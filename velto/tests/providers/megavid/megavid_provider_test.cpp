/*
 * Runs whole megavid lookups against a fake site, from the embed pages to the source endpoint that
 * each page names. The provider tries the MyAnimeList page before the AniList page and may ask a
 * page's source endpoint twice. Tests script these answers and then check the outcome and, through
 * the journal, how many requests were made. Most of them deal with how several failures combine
 * into the one error kind that is returned.
 */
#include "velto/src/providers/megavid/megavid_provider.hpp"
#include "velto/tests/providers/provider_fixture.hpp"

#include <gtest/gtest.h>

namespace {

using namespace provider_test;
using nalvo::testing::FakeMegavid;

constexpr const char* kMaster = "https://cdn.fake-media.net/mv/master.m3u8";
// These paths match the request made by resolve() below: MyAnimeList id 20, AniList id 21, episode
// 3, "sub". Changing one side alone would leave the routes unasked.
constexpr const char* kMal = "/mal/20/3/sub";
constexpr const char* kAni = "/ani/21/3/sub";

struct Megavid : ::testing::Test {
  Fixture f;
  FakeMegavid megavid{f.net.network};
  nalvo::testing::FakeService& site = megavid.site();

  void SetUp() override { f.start(megavid.endpoints()); }
  velto::Result<velto::ResolvedSource> resolve() { return f.resolve(anime(21, 3, "sub", 20), StreamProvider::Megavid); }
  // The body names the page's own source path, the only one the provider accepts, so the status
  // alone decides whether the page is usable.
  void page(const std::string& path, int status) {
    site.route("GET", path).reply(status, FakeMegavid::embed_page(path + "/source"));
  }
  // Returns the open script so that a test can chain a different answer for each try.
  nalvo::testing::ReplyScript source(const std::string& path) { return site.route("GET", path + "/source"); }
};

TEST_F(Megavid, ThePageAfterA404) {
  page(kMal, 404);
  page(kAni, 200);
  source(kAni).reply(200, FakeMegavid::source_reply(kMaster).dump());
  auto found = resolve();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->provider, StreamProvider::Megavid);
  EXPECT_EQ(found->url, kMaster);
  EXPECT_EQ(found->candidate_key, kAni);
  EXPECT_EQ(found->language, "sub");
  EXPECT_EQ(found->details.duration, 1420.0);
  const auto journal = site.journal();
  // The three requests are the MyAnimeList page with its 404, the AniList page, and that page's
  // source endpoint. The last one has to carry the AniList page as its referer.
  ASSERT_EQ(journal.size(), 3u);
  EXPECT_EQ(journal[0].header("referer"), "https://www.fake-megavid.net/");
  EXPECT_EQ(journal[2].header("referer"), "https://www.fake-megavid.net/ani/21/3/sub");
  EXPECT_EQ(journal[2].header("origin"), "https://www.fake-megavid.net");
}

TEST_F(Megavid, TheSecondTryAsksForAnotherProvider) {
  page(kMal, 200);
  // The first answer fails so that a second try is made, and that try adds provider=1 to the
  // address.
  source(kMal).reply(404).then().reply(200, FakeMegavid::source_reply(kMaster).dump());
  auto found = resolve();
  ASSERT_TRUE(found);
  const auto journal = site.journal();
  EXPECT_EQ(journal.back().target, std::string(kMal) + "/source?provider=1");
}

TEST_F(Megavid, PageOutcomes) {
  // An outage on the first page is not hidden by a 404 on the second. Within a page, a "missing"
  // after a 500 gives NotFound, but a 404 after an unknown status leaves Upstream. A body that is
  // not JSON or is too large ends the page after one request, where the other failures use both
  // tries.
  const struct {
    const char* what;
    int mal_page;
    int ani_page;
    std::vector<std::pair<int, std::string>> tries;  // the source endpoint of each page
    StreamErrorKind kind;
    std::size_t source_requests;
  } cases[] = {
      {"both 404", 404, 404, {}, StreamErrorKind::NotFound, 0},
      {"503 then 404", 503, 404, {}, StreamErrorKind::Upstream, 0},
      {"missing then 500", 200, 404, {{200, R"({"status": "missing"})"}, {500, ""}}, StreamErrorKind::Upstream, 2},
      {"500 then missing", 200, 404, {{500, ""}, {200, R"({"status": "missing"})"}}, StreamErrorKind::NotFound, 2},
      {"not JSON ends the page", 200, 404, {{200, "<html>"}, {200, "{}"}}, StreamErrorKind::Upstream, 1},
      {"Missing is not missing", 200, 404, {{200, R"({"status": "Missing"})"}, {404, ""}}, StreamErrorKind::Upstream, 2},
      {"too large", 200, 404, {{200, std::string(3 * 1024 * 1024, ' ')}}, StreamErrorKind::TooLarge, 1},
  };
  for (const auto& c : cases) {
    site.clear_journal();
    page(kMal, c.mal_page);
    page(kAni, c.ani_page);
    auto script = source(kMal);
    // These cases fail at the page already, so this answer should go unused and the expected count
    // is 0.
    if (c.tries.empty()) script.reply(404);
    for (std::size_t i = 0; i < c.tries.size(); ++i) {
      if (i > 0) script.then();
      script.reply(c.tries[i].first, c.tries[i].second);
    }
    auto found = resolve();
    ASSERT_FALSE(found) << c.what;
    EXPECT_EQ(found.error(), c.kind) << c.what;
    EXPECT_EQ(site.count("GET", std::string(kMal) + "/source"), c.source_requests) << c.what;
  }
}

TEST_F(Megavid, PayloadsPointingElsewhereAreRefused) {
  // The path is the right one and only the host differs. The result is Upstream even though the
  // other page answers 404, so a refused payload is not taken for a missing episode.
  site.route("GET", kMal).reply(200, FakeMegavid::embed_page("https://cdn.fake-media.net/mal/20/3/sub/source"));
  page(kAni, 404);
  auto found = resolve();
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), StreamErrorKind::Upstream);
}

// Passed over as it failed: a master the provider answered with nothing to
// play leaves the episode unavailable, one it did not answer stays an outage.
TEST_F(Megavid, RecentlyFailedMastersArePassedOver) {
  page(kMal, 200);
  page(kAni, 404);
  source(kMal).reply(200, FakeMegavid::source_reply(kMaster).dump());
  for (const auto failure : {StreamErrorKind::NotFound, StreamErrorKind::Upstream}) {
    site.clear_journal();
    f.engine->caches.unready_master_cache.insert(kMaster, failure);
    auto found = resolve();
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), failure);
    // A failed master does not end the page: the second try is still made in case it names another
    // one. The 404 of the AniList page does not change the remembered failure either.
    EXPECT_EQ(site.count("GET", std::string(kMal) + "/source"), 2u);
  }
}

}  // namespace
