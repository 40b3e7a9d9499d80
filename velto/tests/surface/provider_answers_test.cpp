// What the player reads on its first request for a movie, a show's episode
// and a series episode, through the engine's router and the shipped
// providers against the fake titles service and the megaplay and megavid
// sites, when the media origin answered with nothing to play (unavailable:
// 404, said at once) and when it did not answer (an outage: 502, which the
// player waits out).
#include "platform/base/env.hpp"
#include "platform/tests/http/test_server.hpp"
#include "testing/fake_stream_providers.hpp"
#include "testing/fake_titles_service.hpp"
#include "testing/stub_providers.hpp"
#include "velto/src/engine/routes.hpp"
#include "velto/src/providers/provider_table.hpp"
#include "velto/src/resolve/source_resolution.hpp"
#include "velto/tests/support/fixture_files.hpp"
#include "velto/tests/support/outbound_fixture.hpp"
#include "velto/tests/support/refused_playlists.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace http = platform::http;
using http::testing::body_of;
using http::testing::status_line;
using nalvo::testing::FakeMegaplay;
using nalvo::testing::FakeMegavid;
using nalvo::testing::FakeTitles;

constexpr const char* kMaster = "https://cdn.fake-media.net/t/master.m3u8";

// The anime site an engine reads the series episode from.
enum class AnimeSite { Megaplay, Megavid };

velto::EngineConfig config_of(const nalvo::testing::EndpointVariables& titles,
                              const nalvo::testing::EndpointVariables& anime_site) {
  auto variables = titles;
  variables.insert(anime_site.begin(), anime_site.end());
  velto::EngineConfig config;
  config.endpoints = *velto::upstream::Endpoints::load(platform::env::table_lookup(variables));
  return config;
}

// The movie's and the show's titles replies and the episode's megaplay or
// megavid pages all name one master on the media origin: two variants with
// a segment each, until a case answers otherwise.
struct Engine {
  // Declared first so it goes last: the clients' threads hand their last
  // completions to the server's event loop, which must outlive them.
  std::unique_ptr<http::testing::TestServer> server;
  outbound_test::Outbound net;
  FakeTitles titles{net.network};
  FakeMegaplay megaplay{net.network};
  FakeMegavid megavid{net.network};
  nalvo::testing::FakeService& origin = net.network.serve({"cdn.fake-media.net"});
  std::shared_ptr<velto::EngineState> engine;

  explicit Engine(AnimeSite site)
      : engine(std::make_shared<velto::EngineState>(
            config_of(titles.endpoints(), site == AnimeSite::Megaplay ? megaplay.endpoints() : megavid.endpoints()),
            drevin::new_capacity_limiter(64, 64, 64))) {
    titles.stream("", FakeTitles::stream_reply({{kMaster, "1080p", "en"}}));
    for (const char* path : {"/stream/ani/21/3/sub", "/stream/mal/20/3/sub"}) {
      megaplay.site().route("GET", path).reply(200, FakeMegaplay::embed_page("9", "sub"));
    }
    for (const char* path : {"/stream/getSourcesNew", "/stream/getSources"}) {
      megaplay.site().route("GET", path).reply(200, FakeMegaplay::sources_reply(kMaster).dump());
    }
    for (const std::string path : {"/ani/21/3/sub", "/mal/20/3/sub"}) {
      megavid.site().route("GET", path).reply(200, FakeMegavid::embed_page(path + "/source"));
      megavid.site().route("GET", path + "/source").reply(200, FakeMegavid::source_reply(kMaster).dump());
    }
    net.network.map("private.fake-media.net", {boost::asio::ip::make_address("10.0.0.1")});
    net.network.leave_unanswered("mute-dns.fake-media.net");
    origin.route("GET", "/t/master.m3u8").reply(200, nalvo::testing::master_with_heights({720, 1080}));
    for (const char* i : {"0", "1"}) {
      origin.route("GET", fmt::format("/t/v{}.m3u8", i))
          .reply(200, fmt::format("#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.000,\nseg{}.ts\n#EXT-X-ENDLIST\n", i));
      origin.route("GET", fmt::format("/t/seg{}.ts", i)).reply(206, std::string(1024, 'G'));
    }
    engine->resolution = std::make_shared<velto::SourceResolution>(
        *engine, net.media, velto::shipped_provider_table(), velto::ResolutionConstants{},
        velto::upstream::RequestStepConstants{.backoff_base = 5ms, .retry_after_unit = 5ms});
    server = std::make_unique<http::testing::TestServer>(*velto::build_stream_router(engine).into_handler());
  }
  // The resolution and the client it holds go while the network still runs.
  ~Engine() { engine->resolution.reset(); }

  std::string get(std::string_view target) {
    return server->exchange(fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", target));
  }
};

struct Answer {
  std::string path;
  int status;
  std::string body;
  std::string location = {};  // sent as "location" when not empty
};

std::vector<Answer> both_variants(int status, const std::string& body) {
  return {{"/t/v0.m3u8", status, body}, {"/t/v1.m3u8", status, body}};
}

// Both variants sent on by a 302 to `location`, or to themselves when empty.
std::vector<Answer> both_redirected(const std::string& location) {
  return {{"/t/v0.m3u8", 302, "", location.empty() ? "/t/v0.m3u8" : location},
          {"/t/v1.m3u8", 302, "", location.empty() ? "/t/v1.m3u8" : location}};
}

struct Case {
  const char* name;
  std::vector<Answer> answers;
  bool answered;  // with nothing to play; else not at all
};

std::vector<Case> origin_cases() {
  const std::string challenge = velto::testing::read_fixture("hls/challenge-page.html");
  const std::string master = nalvo::testing::master_with_heights({720, 1080});
  return {
      {"a challenge page for the master", {{"/t/master.m3u8", 200, challenge}}, true},
      {"an empty master", {{"/t/master.m3u8", 200, ""}}, true},
      {"a byte order mark before the master", {{"/t/master.m3u8", 200, "\xEF\xBB\xBF" + master}}, true},
      {"variants 404", both_variants(404, "<html><body>Not Found</body></html>"), true},
      {"variants without segments, CRLF",
       both_variants(200, "#EXTM3U\r\n#EXT-X-TARGETDURATION:2\r\n#EXT-X-ENDLIST\r\n"), true},
      {"segments on the loopback", both_variants(200, "#EXTM3U\n#EXTINF:2.000,\nhttps://127.0.0.1/t/seg0.ts\n"), true},
      {"durations that are no number", both_variants(200, "#EXTM3U\n#EXTINF:NaN,\nseg0.ts\n#EXT-X-ENDLIST\n"), true},
      {"negative durations", both_variants(200, "#EXTM3U\n#EXTINF:-2.0,\nseg0.ts\n#EXT-X-ENDLIST\n"), true},
      {"durations past any time line", both_variants(200, "#EXTM3U\n#EXTINF:1e308,\nseg0.ts\n#EXT-X-ENDLIST\n"), true},
      {"every segment of length 0", both_variants(200, velto_test::of_length_zero("seg0.ts")), true},
      {"variants past the slot bound", both_variants(200, velto_test::past_slot_bound("seg0.ts")), true},
      // Failures that are answers: the same request meets them again.
      {"variants sent to a name that does not exist", both_redirected("https://nowhere.fake-media.net/v.m3u8"), true},
      {"variants sent to a name with a private address", both_redirected("https://private.fake-media.net/v.m3u8"),
       true},
      {"variants sent to the loopback", both_redirected("https://127.0.0.1/t/v.m3u8"), true},
      {"variants sent round in a loop", both_redirected(""), true},
      {"the master sent down to http", {{"/t/master.m3u8", 302, "", "http://cdn.fake-media.net/t/master.m3u8"}}, true},
      // A resolver that does not answer may answer the next time.
      {"variants sent to a name whose resolver does not answer",
       both_redirected("https://mute-dns.fake-media.net/v.m3u8"), false},
      {"master 503", {{"/t/master.m3u8", 503, challenge}}, false},
      {"variants 503", both_variants(503, ""), false},
      {"one variant gone, the other 502", {{"/t/v0.m3u8", 404, ""}, {"/t/v1.m3u8", 502, ""}}, false},
  };
}

struct Route {
  const char* name;
  std::string target;
  std::string unavailable;
  std::string outage;
  AnimeSite site = AnimeSite::Megaplay;
};

const Route kRoutes[] = {
    {"movie", "/stream/watch/playlist?media_type=movie&tmdb_id=550", "this movie is unavailable from all providers",
     "unable to load this movie; please try again"},
    {"show episode", "/stream/watch/playlist?media_type=tv&tmdb_id=1399&season=1&episode=2",
     "this episode is unavailable from all providers", "unable to load this episode; please try again"},
    {"series episode from megaplay", "/stream/anikoto?anilist_id=21&mal_id=20&episode=3&language=sub",
     "this episode is unavailable from all providers", "unable to load this episode; please try again"},
    {"series episode from megavid", "/stream/anikoto?anilist_id=21&mal_id=20&episode=3&language=sub",
     "this episode is unavailable from all providers", "unable to load this episode; please try again",
     AnimeSite::Megavid},
};

TEST(ProviderAnswers, NothingToPlayIsUnavailableAtOnceOnEveryRouteAndNoAnswerIsAnOutage) {
  for (const auto& route : kRoutes) {
    for (const auto& c : origin_cases()) {
      Engine e(route.site);
      for (const auto& answer : c.answers) {
        auto script = e.origin.route("GET", answer.path);
        script.reply(answer.status, answer.body);
        if (!answer.location.empty()) script.header("location", answer.location);
      }
      const auto reply = e.get(route.target);
      const std::string where = std::string(route.name) + ", " + c.name;
      EXPECT_EQ(status_line(reply), c.answered ? "HTTP/1.1 404 Not Found" : "HTTP/1.1 502 Bad Gateway") << where;
      EXPECT_TRUE(body_of(reply).starts_with(c.answered ? route.unavailable : route.outage)) << where << reply;
    }
  }
}

// The same master, playable, is answered on both routes: the cases above
// fail for what they change and nothing else.
TEST(ProviderAnswers, ThePlayableMasterPlaysOnBothRoutes) {
  for (const auto& route : kRoutes) {
    Engine e(route.site);
    const auto reply = e.get(route.target);
    EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK") << route.name << reply;
  }
}

}  // namespace
