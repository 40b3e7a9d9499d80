// The metadata service's shared state, built once at start-up and handed to
// every handler: the outbound client, the one upstream limiter, the blocks of
// the anime fetchers and of the catalogue proxy, and the caches. Everything in
// it synchronises itself; nothing locks the state as a whole.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/client/client.hpp"
#include "portun/src/orvo/state/anime_timings.hpp"
#include "portun/src/orvo/cache/ttl_cache.hpp"
#include "portun/src/orvo/records/anime_records.hpp"
#include "portun/src/orvo/records/catalogue_records.hpp"
#include "portun/src/orvo/records/identity_record.hpp"
#include "portun/src/orvo/upstream/endpoints.hpp"
#include "portun/src/orvo/upstream/limiter.hpp"
#include "portun/src/orvo/upstream/upstream_client.hpp"

namespace orvo {

using namespace std::chrono_literals;

// Bound and lifetime of each cache.
struct CacheLimits {
  CacheLimit jikan_records{16 * 1024 * 1024, 600s};
  CacheLimit watch{24 * 1024 * 1024, 600s};
  CacheLimit watch_failures{10'000, 15s};
  CacheLimit episodes{64 * 1024 * 1024, 600s};
  CacheLimit episode_counts{32'768, 600s};
  CacheLimit relations{8'192, 1'800s};
  CacheLimit titles{16'384, 86'400s};
  CacheLimit identity{32'768, 86'400s};
  CacheLimit failures{32'768, 15s};
};

// The catalogue proxy's bounds: each mirror request, and the wait for a
// permit of the upstream limiter.
struct WatchTimings {
  std::chrono::milliseconds request_timeout{10'000};
  std::chrono::milliseconds admission_bound{10'000};
};

// What start-up reads, once: the outside addresses, the proxies and the
// processor count.
struct MetadataConfig {
  Endpoints endpoints;
  platform::client::ProxySettings proxy{};  // from the standard proxy variables
  unsigned processors = 0;  // 0 when the count cannot be read
  UpstreamTimings timings{};
  CacheLimits caches{};
  WatchTimings watch_timings{};
  AnimeTimings anime_timings{};
};

// A remembered failure, and whether it was the limiter's refusal: the anime
// routes answer a busy service differently from a lookup that found nothing,
// and one marker per failure keeps the metrics' "failures" a true count.
enum class FailureMark : std::uint8_t { failed, capacity };

// What the catalogue proxy uses.
struct WatchUpstream {
  WatchUpstream(std::shared_ptr<UpstreamLimiter> limiter, platform::client::Client client, const CacheLimits& limits,
                WatchTimings timings, const std::shared_ptr<const Clock>& clock);

  std::atomic<std::uint64_t> watch_mirror_index{0};  // the mirror that last answered 2xx
  std::shared_ptr<UpstreamLimiter> limiter;
  platform::client::Client client;
  TtlCache<std::string, CachedWatchReply> watch;
  TtlCache<std::string, std::string> watch_failures;  // the failure's code by catalogue key
  WatchTimings timings;
};

struct MetadataState {
  MetadataState(MetadataConfig config, platform::client::Client client, std::shared_ptr<const Clock> clock);
  MetadataState(const MetadataState&) = delete;
  MetadataState& operator=(const MetadataState&) = delete;

  platform::client::Client client;
  std::shared_ptr<UpstreamLimiter> limiter;
  UpstreamClient upstream;
  AnimeTimings anime_timings;
  WatchUpstream watch_upstream;
  TtlCache<std::uint64_t, EpisodeList> episodes;            // by MyAnimeList id
  TtlCache<std::uint64_t, std::int64_t> episode_counts;     // by MyAnimeList id
  TtlCache<std::uint64_t, std::vector<RelationRecord>> relations;  // by MyAnimeList id
  TtlCache<std::uint64_t, std::vector<std::string>> titles;        // by AniList id
  TtlCache<std::string, AnimeIdentity> identity;            // by identity cache key
  TtlCache<std::string, FailureMark> failures;              // "episodes:21", "relations:21", ...

  const Endpoints& endpoints() const { return upstream.endpoints; }
  const Clock& clock() const { return *upstream.clock; }
};

}  // namespace orvo
