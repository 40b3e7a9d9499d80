// The titles provider against the fake titles service: an engine whose
// endpoints name the fake, and the job the producer works on.
#pragma once

#include "testing/fake_titles_service.hpp"
#include "velto/src/providers/titles/titles_producer.hpp"
#include "velto/tests/providers/provider_fixture.hpp"

namespace titles_test {

using namespace provider_test;
using nalvo::testing::FakeTitles;
using nlohmann::json;
using velto::TitleKey;
using velto::TitleKind;

// The season is 0 for a movie, and the episode is fixed at 1.
inline StreamRequest movie(std::uint32_t tmdb_id = 550, std::string language = "en") {
  StreamRequest r;
  r.title = TitleKey{TitleKind::Movie, tmdb_id, 0};
  r.episode = 1;
  r.language = std::move(language);
  return r;
}

inline StreamRequest show(std::uint32_t tmdb_id, std::uint16_t season, std::int32_t episode) {
  StreamRequest r;
  r.title = TitleKey{TitleKind::Tv, tmdb_id, season};
  r.episode = episode;
  r.language = "en";
  return r;
}

// Member order matters: the fake is built on the network inside `f`, so `f` must come first, and
// it is destroyed last.
struct TitlesFixture {
  Fixture f;
  FakeTitles titles{f.net.network};
  // Empty until the constructor body runs, because it is read from the engine's endpoints and the
  // engine exists only after `start`.
  std::optional<velto::titles::TitlesService> service;

  explicit TitlesFixture(double budget_scale = 1.0) {
    // The fake must already exist here, since its endpoints configure the engine; the next line
    // then reads them back from that engine.
    f.start(titles.endpoints(), budget_scale);
    service = velto::titles::TitlesService::from(f.engine->config.endpoints);
  }

  const velto::ProviderContext& resolution() const { return f.resolution->provider_context; }
  // The request must carry a title, which is dereferenced unchecked. The timings come from the
  // scaled constants, so `budget_scale` reaches the job too.
  velto::titles::TitlesJob job(const StreamRequest& request) const {
    return {f.resolution->provider_context, *service, request, *request.title, velto::titles::titles_timings(f.resolution->constants)};
  }
  // Goes through the provider table like a real call, while `job` and `resolution` let a test call
  // the inner steps directly.
  velto::Result<velto::ResolvedSource> resolve(const StreamRequest& request) {
    return f.resolve(request, StreamProvider::FramexTitle);
  }

  template <typename T>
  T run(boost::asio::awaitable<T> task) {
    return f.run(std::move(task));
  }
};

}  // namespace titles_test
