/*
 * Runs whole megaplay lookups through the engine against a fake site on the test network. Each
 * test scripts the embed pages and the two sources endpoints, resolves a request, then checks the
 * result or the error kind. Where the path taken matters, the site's journal shows which requests
 * were made and with which headers. The engine has to be started with the fake's endpoints before
 * anything is resolved, which SetUp does.
 */
#include "velto/src/providers/megaplay/megaplay_provider.hpp"
#include "velto/tests/providers/provider_fixture.hpp"

#include <gtest/gtest.h>

namespace {

using namespace provider_test;
using nalvo::testing::FakeMegaplay;

constexpr const char* kMaster = "https://cdn.fake-media.net/mp/master.m3u8";

// Member order matters: the fake is built on the network inside f, and site refers into the fake,
// so f has to be constructed first and destroyed last.
struct Megaplay : ::testing::Test {
  Fixture f;
  FakeMegaplay megaplay{f.net.network};
  nalvo::testing::FakeService& site = megaplay.site();

  void SetUp() override { f.start(megaplay.endpoints()); }
  velto::Result<velto::ResolvedSource> resolve(const StreamRequest& r) {
    return f.resolve(r, StreamProvider::Megaplay);
  }
  void page(const std::string& path, int status, std::string body) { site.route("GET", path).reply(status, std::move(body)); }
  // The route names the path alone, although the provider adds the page id as a query, as in
  // getSourcesNew?id=4711.
  void sources(const std::string& endpoint, int status, std::string body) {
    site.route("GET", "/stream/" + endpoint).reply(status, std::move(body));
  }
};

TEST_F(Megaplay, FromEmbedPageToSources) {
  page("/stream/ani/21/3/dub", 200, FakeMegaplay::embed_page("4711", "dub"));
  sources("getSourcesNew", 200, FakeMegaplay::sources_reply(kMaster).dump());
  auto source = resolve(anime(21, 3, "dub"));
  ASSERT_TRUE(source);
  EXPECT_EQ(source->provider, StreamProvider::Megaplay);
  EXPECT_EQ(source->url, kMaster);
  // The candidate key is the id read from the embed page, not an id from the request.
  EXPECT_EQ(source->candidate_key, "4711");
  EXPECT_EQ(source->language, "dub");
  EXPECT_EQ(source->generation, 0u);
  ASSERT_EQ(source->tracks.size(), 1u);
  EXPECT_EQ(source->details.intro->end, 85);
  EXPECT_EQ(source->details.server, "4");

  const auto journal = site.journal();
  // One page and one sources request: once the new endpoint gives a usable master, the older one
  // is not asked. The sources request names the embed page as its referer.
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0].header("referer"), "https://www.fake-megaplay.net/api");
  EXPECT_EQ(journal[0].header("sec-fetch-dest"), "iframe");
  EXPECT_EQ(journal[1].target, "/stream/getSourcesNew?id=4711");
  EXPECT_EQ(journal[1].header("referer"), "https://www.fake-megaplay.net/stream/ani/21/3/dub");
  EXPECT_EQ(journal[1].header("origin"), "https://www.fake-megaplay.net");
  EXPECT_EQ(journal[1].header("x-requested-with"), "XMLHttpRequest");
}

TEST_F(Megaplay, TheOlderEndpointWhenTheNewOneHasNothing) {
  page("/stream/mal/20/3/sub", 200, FakeMegaplay::embed_page("9"));
  // The new endpoint can have nothing in two ways, a 404 or a readable reply whose file is not a
  // usable HLS address. Both have to lead on to the older endpoint.
  for (auto [status, body] : {std::pair{404, std::string("{}")}, std::pair{200, std::string(R"({"file": "x.mp4"})")}}) {
    sources("getSourcesNew", status, body);
    sources("getSources", 200, FakeMegaplay::sources_reply(kMaster).dump());
    auto source = resolve(anime(0, 3, "sub", 20));
    ASSERT_TRUE(source);
    EXPECT_EQ(source->url, kMaster);
    EXPECT_FALSE(source->language);  // the page named none
  }
}

TEST_F(Megaplay, OutcomeWhenNothingIsFound) {
  const std::string good_page = FakeMegaplay::embed_page("9");
  // A 404 or 410, a page without an id, a page in another language and a reply without a usable
  // file all mean the episode is not there. Other error statuses and unreadable bodies count as an
  // outage. The bytes C3 28 are invalid UTF-8 because C3 must be followed by a continuation byte,
  // and the oversized body is 3 MiB of spaces.
  const struct {
    const char* what;
    int page_status;
    std::string page_body;
    int sources_status;
    std::string sources_body;
    StreamErrorKind kind;
  } cases[] = {
      {"pages 404", 404, "", 200, "{}", StreamErrorKind::NotFound},
      {"pages 410", 410, "", 200, "{}", StreamErrorKind::NotFound},
      // Its own outage is "unable to load", which the player retries, not
      // "unavailable".
      {"pages 503", 503, "", 200, "{}", StreamErrorKind::Upstream},
      {"pages 403", 403, "", 200, "{}", StreamErrorKind::Upstream},
      {"page not UTF-8", 200, good_page + "\xC3\x28", 200, "{}", StreamErrorKind::Upstream},
      {"no page id", 200, "<div data-id=\"x9\">", 200, "{}", StreamErrorKind::NotFound},
      {"other language", 200, FakeMegaplay::embed_page("9", "dub"), 200, "{}", StreamErrorKind::NotFound},
      {"sources not JSON", 200, good_page, 200, "<html>", StreamErrorKind::Upstream},
      {"sources 404", 200, good_page, 404, "", StreamErrorKind::NotFound},
      {"sources 410", 200, good_page, 410, "", StreamErrorKind::NotFound},
      {"sources 429", 200, good_page, 429, "", StreamErrorKind::Upstream},
      {"sources 500", 200, good_page, 500, "", StreamErrorKind::Upstream},
      {"no usable file", 200, good_page, 200, R"({"sources": [{"file": "http://a.net/m.m3u8"}]})", StreamErrorKind::NotFound},
      {"sources too large", 200, good_page, 200, std::string(3 * 1024 * 1024, ' '), StreamErrorKind::Upstream},
  };
  for (const auto& c : cases) {
    // All three pages and both endpoints get the same answer, so no fallback can succeed and hide
    // the outcome being tested. The request therefore needs all three ids, including the "ep-1"
    // set below.
    for (const char* path : {"/stream/s-2/ep-1/sub", "/stream/ani/21/3/sub", "/stream/mal/20/3/sub"}) {
      page(path, c.page_status, c.page_body);
    }
    sources("getSourcesNew", c.sources_status, c.sources_body);
    sources("getSources", c.sources_status, c.sources_body);
    auto request = anime(21, 3, "sub", 20);
    request.anikoto_episode_id = "ep-1";
    auto source = resolve(request);
    ASSERT_FALSE(source) << c.what;
    EXPECT_EQ(source.error(), c.kind) << c.what;
  }
}

// Passed over as it failed: a master the provider answered with nothing to
// play leaves the episode unavailable, one it did not answer stays an outage.
TEST_F(Megaplay, AMasterThatFailedRecentlyIsPassedOver) {
  page("/stream/ani/21/3/sub", 200, FakeMegaplay::embed_page("9"));
  sources("getSourcesNew", 200, FakeMegaplay::sources_reply(kMaster).dump());
  sources("getSources", 200, FakeMegaplay::sources_reply(kMaster).dump());
  for (const auto failure : {StreamErrorKind::NotFound, StreamErrorKind::Upstream}) {
    // Request counts add up over the journal, so it is emptied to let each round expect exactly
    // one request.
    site.clear_journal();
    // The key is the same in both rounds, so the second round depends on this entry replacing the
    // first.
    f.engine->caches.unready_master_cache.insert(kMaster, failure);
    auto source = resolve(anime());
    ASSERT_FALSE(source);
    EXPECT_EQ(source.error(), failure);
    // A failed master from the new endpoint does not end the lookup: the older endpoint is still
    // asked, and here it offers the same master.
    EXPECT_EQ(site.count("GET", "/stream/getSources"), 1u);
  }
}

// A plain TEST, because the Megaplay fixture would start the engine with the fake's endpoints.
// Without an endpoint the result is NotFound and not an outage.
TEST(MegaplayNotConfigured, IsNotApplicable) {
  Fixture f;
  f.start({});
  auto source = f.resolve(anime(), StreamProvider::Megaplay);
  ASSERT_FALSE(source);
  EXPECT_EQ(source.error(), StreamErrorKind::NotFound);
}

}  // namespace
