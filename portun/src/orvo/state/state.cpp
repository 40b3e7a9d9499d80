/*
 * Builds the service's shared state from its configuration. Each cache gets its limit joined with
 * a weigher for its value type, and the same clock is passed to all of them. The limiter is
 * created once and shared with the catalogue proxy's block, so both draw on the same permits.
 */
#include "portun/src/orvo/state/state.hpp"

#include "portun/src/orvo/cache/weighers.hpp"

namespace orvo {

namespace {

// V appears in no parameter, so callers must name it; Weigher is deduced. The braces follow the
// member order of TtlSettings: bound, weigher, lifetime.
template <typename V, typename Weigher>
TtlSettings<V> settings(const CacheLimit& limit, Weigher weigher) {
  return {limit.max_weight, weigher, limit.ttl};
}

// Only the JSON body counts towards the bound, not `fresh_until`.
std::uint64_t watch_reply_weight(const CachedWatchReply& cached) { return json_weight(cached.reply); }

}  // namespace

WatchUpstream::WatchUpstream(std::shared_ptr<UpstreamLimiter> limiter_, platform::client::Client client_,
                             const CacheLimits& limits, WatchTimings timings_,
                             const std::shared_ptr<const Clock>& clock)
    : limiter(std::move(limiter_)),
      client(std::move(client_)),
      watch(settings<CachedWatchReply>(limits.watch, watch_reply_weight), clock),
      watch_failures(settings<std::string>(limits.watch_failures, unit_weight<std::string>), clock),
      timings(timings_) {}

// Members are initialised in declaration order, so `limiter` must stay declared before
// `watch_upstream`, which copies it. config.endpoints is moved from here; later readers go through
// endpoints(), which takes them from `upstream`.
MetadataState::MetadataState(MetadataConfig config, platform::client::Client client_,
                             std::shared_ptr<const Clock> clock)
    : client(client_),
      limiter(std::make_shared<UpstreamLimiter>(UpstreamLimiter::limit_for(config.processors))),
      upstream(client_, std::move(config.endpoints), config.timings, config.caches.jikan_records, clock),
      anime_timings(config.anime_timings),
      watch_upstream(limiter, client_, config.caches, config.watch_timings, clock),
      episodes(settings<EpisodeList>(config.caches.episodes, episode_list_weight), clock),
      episode_counts(settings<std::int64_t>(config.caches.episode_counts, unit_weight<std::int64_t>), clock),
      relations(settings<std::vector<RelationRecord>>(config.caches.relations,
                                                      unit_weight<std::vector<RelationRecord>>),
                clock),
      titles(settings<std::vector<std::string>>(config.caches.titles, unit_weight<std::vector<std::string>>), clock),
      identity(settings<AnimeIdentity>(config.caches.identity, unit_weight<AnimeIdentity>), clock),
      failures(settings<FailureMark>(config.caches.failures, unit_weight<FailureMark>), clock) {}

}  // namespace orvo
