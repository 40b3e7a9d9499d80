// An engine of its own, the engine's clients on a test network, and a table
// of scripted providers: everything source resolution needs, with budgets
// shrunk so a test waits milliseconds where the program waits seconds.
#pragma once

#include "platform/log/log.hpp"
#include "testing/stub_providers.hpp"
#include "velto/src/state/state.hpp"
#include "velto/src/resolve/source_resolution.hpp"
#include "velto/tests/support/outbound_fixture.hpp"

#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/ostream_sink.h>

#include <memory>
#include <sstream>

namespace resolve_test {

using namespace std::chrono_literals;
using velto::StreamErrorKind;
using velto::StreamProvider;
using velto::StreamRequest;
using P = velto::StreamProvider;

// Budgets are a tenth of the program's: 500 ms for megaplay, 1.4 s for movy,
// room enough for a few TLS handshakes with the fake origin.
inline velto::ResolutionConstants fast_constants() {
  velto::ResolutionConstants c;
  c.budget_scale = 0.1;
  c.breaker_open = 300ms;
  c.discovery_deadline = 1500ms;
  c.auto_grace = 150ms;
  c.variant_check_limit = 1500ms;
  return c;
}

// The stubs stand for configured providers: the engine sees an address for
// an anime provider and for a movie and show provider, never reached, so
// that it answers neither kind of request "not configured".
inline velto::EngineConfig stubbed_engine_config() {
  velto::EngineConfig config;
  config.endpoints = *velto::upstream::Endpoints::load(
      platform::env::table_lookup({{"NALVO_ENDPOINT_MEGAPLAY_SITE", "https://megaplay.fake-stubbed.net/"},
                                   {"NALVO_ENDPOINT_TITLES_API", "https://titles.fake-stubbed.net/"}}));
  return config;
}

struct Fixture {
  // Declared first: tasks still parked on the runtime end before the engine.
  std::unique_ptr<velto::EngineState> engine;
  outbound_test::Outbound net;
  nalvo::testing::StubProviders stubs;
  std::shared_ptr<velto::SourceResolution> resolution;

  explicit Fixture(velto::ResolutionConstants constants = fast_constants())
      : Fixture(stubbed_engine_config(), constants) {}

  Fixture(velto::EngineConfig config, velto::ResolutionConstants constants)
      : engine(std::make_unique<velto::EngineState>(std::move(config), drevin::new_capacity_limiter(1, 1, 1))),
        resolution(std::make_shared<velto::SourceResolution>(
            *engine, net.media, stubs.table(), constants,
            velto::upstream::RequestStepConstants{.backoff_base = 5ms, .retry_after_unit = 5ms})) {}

  template <typename T>
  T run(boost::asio::awaitable<T> task) {
    return net.run(std::move(task));
  }

  nalvo::testing::FakeService& origin = net.network.serve({"cdn.fake-media.net"});

  std::optional<velto::ProviderHealth> health(StreamProvider p);

  // Serves a playable master at /<name>/master.m3u8: one media playlist per
  // height, each with one segment that answers its first bytes. Returns its
  // address.
  std::string playable(const std::string& name, std::vector<std::uint32_t> heights = {1080}) {
    origin.route("GET", "/" + name + "/master.m3u8").reply(200, nalvo::testing::master_with_heights(heights));
    for (std::size_t i = 0; i < heights.size(); ++i) {
      origin.route("GET", "/" + name + "/v" + std::to_string(i) + ".m3u8")
          .reply(200, "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:4,\nseg" + std::to_string(i) + ".ts\n");
      origin.route("GET", "/" + name + "/seg" + std::to_string(i) + ".ts").reply(206, std::string(1024, 'x'));
    }
    return "https://cdn.fake-media.net/" + name + "/master.m3u8";
  }
};

inline StreamRequest anime(std::int32_t episode = 2, std::int64_t anilist = 21, std::int64_t mal = 20) {
  StreamRequest r;
  r.anilist_id = anilist;
  r.mal_id = mal;
  r.episode = episode;
  r.language = "sub";
  return r;
}

inline StreamRequest movie(std::uint32_t tmdb = 603) {
  StreamRequest r;
  r.title = velto::TitleKey{velto::TitleKind::Movie, tmdb, 0};
  r.language = "en";
  return r;
}

using nalvo::testing::finished_source;

// Captures the engine's log lines for one test.
class LogCapture {
 public:
  LogCapture() {
    platform::log::install(*platform::log::Filter::parse("velto=info"),
                           std::make_shared<spdlog::sinks::ostream_sink_mt>(out_));
  }
  ~LogCapture() {
    platform::log::install(*platform::log::Filter::parse("off"), std::make_shared<spdlog::sinks::null_sink_mt>());
  }
  std::string text() {
    platform::log::flush();
    return out_.str();
  }
  std::size_t count(std::string_view what) {
    std::string all = text();
    std::size_t n = 0;
    for (auto at = all.find(what); at != std::string::npos; at = all.find(what, at + 1)) ++n;
    return n;
  }

 private:
  std::ostringstream out_;
};

}  // namespace resolve_test

#include "velto/src/state/provider_health.hpp"

inline std::optional<velto::ProviderHealth> resolve_test::Fixture::health(StreamProvider p) {
  return velto::provider_health_of(engine->provider_health, p);
}
