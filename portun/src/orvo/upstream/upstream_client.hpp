// What the anime fetchers share: the service's client, the addresses of the
// outside services, the spacing gates of Jikan and AniList, the Jikan record
// cache, the clock they all read, and the request constants.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/client/client.hpp"
#include "portun/src/orvo/cache/ttl_cache.hpp"
#include "portun/src/orvo/upstream/endpoints.hpp"
#include "portun/src/orvo/upstream/pacer.hpp"

namespace orvo {

struct UpstreamTimings {
  std::chrono::milliseconds anilist_timeout{10'000};     // each AniList request
  std::chrono::milliseconds anilist_retry_step{500};     // the wait before retry n is n steps
  // A "retry-after" in seconds replaces the step, held to the stream engine's
  // cap of its own retries (10 units of 1 s).
  std::uint64_t anilist_retry_after_cap = 10;
  std::chrono::milliseconds anilist_retry_after_unit{1'000};
  std::chrono::milliseconds anilist_interval{2'000};     // between AniList calls
  std::chrono::milliseconds jikan_timeout{10'000};       // each Jikan request
  std::chrono::milliseconds jikan_interval{1'000};       // between Jikan requests
  std::size_t episode_list_cap = 2'000;                  // records held before a further page is refused
  // Pages read at most. Jikan lists 100 episodes a page, so the record cap
  // is reached in 20; a listing of tiny pages that never ends stops here
  // instead of holding a permit for half an hour of paced requests.
  std::uint64_t episode_page_cap = 40;
};

struct CacheLimit {
  std::uint64_t max_weight;
  std::chrono::seconds ttl;
};

using JikanRecordCache = TtlCache<std::uint64_t, nlohmann::json>;

struct UpstreamClient {
  UpstreamClient(platform::client::Client client, Endpoints endpoints, UpstreamTimings timings,
                 CacheLimit jikan_records_limit, std::shared_ptr<const Clock> clock);

  platform::client::Client client;
  Endpoints endpoints;
  UpstreamTimings timings;
  std::shared_ptr<const Clock> clock;
  RequestPacer jikan_pacer;
  RequestPacer anilist_pacer;
  JikanRecordCache jikan_records;  // full Jikan records by MyAnimeList id
};

}  // namespace orvo
