// The engine's router on a real loopback server, its source resolution on a
// test network with scripted providers, and a fake HLS origin: requests go in
// as the player sends them, through every layer, and come out as it reads them.
#pragma once

#include "platform/tests/http/test_server.hpp"
#include "velto/src/engine/routes.hpp"
#include "velto/src/fetch/playlist_cache.hpp"
#include "velto/src/sources/source_generation.hpp"
#include "velto/tests/resolve/resolution_fixture.hpp"

#include <fmt/format.h>

#include <memory>
#include <string>

namespace surface_test {

using namespace resolve_test;
namespace http = platform::http;
using http::testing::body_of;
using http::testing::has_header;
using http::testing::status_line;

inline constexpr std::string_view kOrigin = "https://cdn.fake-media.net";
// The anime episode of resolve_test::anime(), as the player asks for it.
inline constexpr std::string_view kQuery = "anilist_id=21&mal_id=20&episode=2&language=sub";

// A source of `provider` at `url` whose master text is `master`.
inline velto::ResolvedSource source_with(std::string url, std::string master,
                                         StreamProvider provider = P::FramexAnime) {
  velto::ResolvedSource source;
  source.provider = provider;
  source.url = std::move(url);
  source.candidate_key = "stub";
  return velto::stamp_source_generation(std::move(source), std::make_shared<const std::string>(std::move(master)));
}

// A master with one variant per name, each at "<name>.m3u8" beside it.
inline std::string master_of(std::initializer_list<std::string_view> variants) {
  std::string text = "#EXTM3U\n";
  std::size_t i = 0;
  for (auto name : variants) text += fmt::format("#EXT-X-STREAM-INF:BANDWIDTH={}\n{}.m3u8\n", ++i * 100000, name);
  return text;
}

inline std::string media_of(std::initializer_list<std::string_view> segments) {
  std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:4\n";
  for (auto name : segments) text += fmt::format("#EXTINF:4,\n{}\n", name);
  return text + "#EXT-X-ENDLIST\n";
}

struct StreamFixture {
  // Declared first so it goes last: the clients' threads hand their last
  // completions to the server's event loop, which must outlive them.
  std::unique_ptr<http::testing::TestServer> server;
  std::shared_ptr<velto::EngineState> engine = std::make_shared<velto::EngineState>(
      stubbed_engine_config(), drevin::new_capacity_limiter(64, 64, 64));
  outbound_test::Outbound net;
  nalvo::testing::StubProviders stubs;
  nalvo::testing::FakeService& origin = net.network.serve({"cdn.fake-media.net"});

  explicit StreamFixture(velto::ResolutionConstants constants = fast_constants()) {
    engine->resolution = std::make_shared<velto::SourceResolution>(
        *engine, net.media, stubs.table(), constants,
        velto::upstream::RequestStepConstants{.backoff_base = 5ms, .retry_after_unit = 5ms});
    server = std::make_unique<http::testing::TestServer>(*velto::build_stream_router(engine).into_handler());
  }
  // The resolution and the client it holds go while the network still runs.
  ~StreamFixture() { engine->resolution.reset(); }

  // Only the framex anime provider has the episode; it answers `sources` in turn.
  void only_framex_anime(std::initializer_list<velto::ResolvedSource> sources) {
    for (const auto& s : sources) stubs[P::FramexAnime].succeed(s);
    for (P p : {P::Megaplay, P::Megavid, P::Movy, P::FramexTitle, P::FramexMovie0}) stubs[p].fail(StreamErrorKind::NotFound);
  }

  // Serves `text` as the playlist at `path` of the origin.
  void playlist(const std::string& path, std::string text) { origin.route("GET", path).reply(200, std::move(text)); }

  std::string send(const std::string& method, std::string_view target, const std::string& extra = "") {
    return server->exchange(fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n{}\r\n", method,
                                        target, extra));
  }
  std::string get(std::string_view target, const std::string& extra = "") { return send("GET", target, extra); }

  // The text the playlist cache holds for `address`.
  velto::SharedText cached_playlist(std::string_view address, StreamProvider provider = P::FramexAnime) {
    return engine->caches.playlist_cache.get(velto::playlist_cache_key(provider, address)).value_or(nullptr);
  }
};

inline std::string status_of(const std::string& reply) { return status_line(reply).substr(9, 3); }

// The lines of a playlist body.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < text.size();) {
    const auto end = text.find('\n', at);
    out.push_back(text.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

}  // namespace surface_test
