// The metadata service against fake AniList, Jikan and Kitsu services over
// TLS on a test network, with a clock the test moves and pacing intervals
// short enough not to slow the tests down.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>

#include "platform/cache/clock.hpp"
#include "platform/runtime/runtime.hpp"
#include "portun/src/orvo/state/state.hpp"
#include "platform/outbound/outbound_network.hpp"
#include "portun/src/orvo/upstream/metadata_client.hpp"
#include "testing/fake_anime_services.hpp"
#include "testing/test_network.hpp"

namespace orvo_test {

namespace asio = boost::asio;

struct Services {
  // The fakes go last: the client's threads may still be closing connections to them.
  nalvo::testing::TestNetwork network;
  nalvo::testing::FakeAniList anilist{network};
  nalvo::testing::FakeJikan jikan{network};
  nalvo::testing::FakeKitsu kitsu{network};
  nalvo::testing::FakeAnikoto anikoto{network};
  platform::runtime::Runtime runtime{2};
  std::shared_ptr<platform::cache::ManualClock> clock = std::make_shared<platform::cache::ManualClock>();
  // The fakes' names go through the same resolver, cache and policy code as in the program.
  platform::outbound::DnsCache dns{platform::outbound::dns_cache_options()};
  platform::outbound::OutboundNetwork outbound = platform::outbound::OutboundNetwork::injected(dns, network);

  orvo::Endpoints endpoints() const {
    return *orvo::Endpoints::with({{orvo::Endpoint::AnilistGraphql, anilist.endpoint()},
                                   {orvo::Endpoint::JikanApi, jikan.base()},
                                   {orvo::Endpoint::KitsuApi, kitsu.base()},
                                   {orvo::Endpoint::AnikotoApi, anikoto.base()}});
  }

  static orvo::UpstreamTimings fast_timings() {
    orvo::UpstreamTimings t;
    t.anilist_interval = std::chrono::milliseconds(1);
    t.jikan_interval = std::chrono::milliseconds(1);
    t.anilist_retry_step = std::chrono::milliseconds(1);
    t.anilist_retry_after_unit = std::chrono::milliseconds(1);
    return t;
  }

  platform::client::Client client() {
    return *orvo::metadata_client(runtime.executor(), outbound);
  }

  std::shared_ptr<orvo::MetadataState> state(unsigned processors = 8, orvo::UpstreamTimings timings = fast_timings(),
                                             orvo::AnimeTimings anime = {}) {
    return std::make_shared<orvo::MetadataState>(orvo::MetadataConfig{.endpoints = endpoints(),
                                                                      .processors = processors,
                                                                      .timings = timings,
                                                                      .anime_timings = anime},
                                                 client(), clock);
  }

  template <typename T>
  T run(asio::awaitable<T> task) {
    return runtime.block_on(std::move(task));
  }
};

}  // namespace orvo_test
