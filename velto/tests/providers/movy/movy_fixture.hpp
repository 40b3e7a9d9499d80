// An engine whose endpoints name the fake movy services, its clients on a
// test network, and the movy provider's context with the test decipher
// step. Budgets are a quarter of the program's, room enough for the TLS
// handshakes of a few fakes.
#pragma once

#include "testing/fake_movy_service.hpp"
#include "testing/movy_test_decoder.hpp"
#include "velto/src/state/state.hpp"
#include "velto/src/providers/movy/context.hpp"
#include "velto/src/providers/movy/movy_provider.hpp"
#include "velto/src/resolve/source_resolution.hpp"
#include "velto/tests/support/outbound_fixture.hpp"
#include "platform/text/json.hpp"

#include <nlohmann/json.hpp>

#include <memory>

namespace movy_test {

using namespace std::chrono_literals;
using nalvo::testing::FakeMovy;
using nalvo::testing::json_reply;
using nalvo::testing::Reply;
using velto::StreamErrorKind;
using velto::StreamRequest;
using Json = nlohmann::json;

// The tests' own scheme, the one the fake enciphers with.
using TestDecipher = nalvo::testing::MovyTestDecipher;

inline velto::EngineConfig movy_config() {
  velto::EngineConfig config;
  config.endpoints = *velto::upstream::Endpoints::load(platform::env::table_lookup(FakeMovy::endpoint_variables()));
  return config;
}

inline velto::ResolutionConstants quarter_constants() {
  velto::ResolutionConstants c;
  c.budget_scale = 0.25;
  return c;
}

struct Fixture {
  // Declared first: tasks still parked on the runtime end before the engine.
  std::unique_ptr<velto::EngineState> engine =
      std::make_unique<velto::EngineState>(movy_config(), drevin::new_capacity_limiter(1, 1, 1));
  outbound_test::Outbound net;
  FakeMovy movy{net.network};
  std::shared_ptr<velto::SourceResolution> resolution = std::make_shared<velto::SourceResolution>(
      *engine, net.media, velto::ProviderTable{}, quarter_constants(),
      velto::upstream::RequestStepConstants{.backoff_base = 5ms, .retry_after_unit = 5ms});
  TestDecipher decipher;
  velto::MovyContext context{resolution->provider_context, decipher, velto::MovyTimings{}.scaled(0.25)};

  template <typename T>
  T run(boost::asio::awaitable<T> task) {
    return net.run(std::move(task));
  }
};

inline StreamRequest movie_request(std::uint32_t tmdb = 42, std::string language = "en") {
  StreamRequest r;
  r.title = velto::TitleKey{velto::TitleKind::Movie, tmdb, 0};
  r.episode = 1;
  r.language = std::move(language);
  return r;
}

inline StreamRequest anime_request(std::int32_t episode, std::int64_t anilist, std::int64_t mal,
                                   std::string language = "sub") {
  StreamRequest r;
  r.anilist_id = anilist;
  r.mal_id = mal;
  r.episode = episode;
  r.language = std::move(language);
  return r;
}

inline const std::string kMovieDetailsTarget = "/3/movie/42?append_to_response=external_ids,translations";

// The details of the movie 42, "Blue Sky", 90 minutes, in English.
inline Json blue_sky() {
  return {{"id", 42},           {"title", "Blue Sky"}, {"release_date", "2001-05-04"}, {"runtime", 90},
          {"original_language", "en"}, {"imdb_id", "tt0000042"}};
}

}  // namespace movy_test
