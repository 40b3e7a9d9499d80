#include "portun/src/orvo/app/metrics.hpp"

#include "portun/src/orvo/app/replies.hpp"

namespace orvo {

namespace {

// The caches the reply names, each counted under its own lock, one at a time.
// The Jikan record and episode count caches are not shown.
#define ORVO_REPORTED_CACHES(X)                    \
  X("episodes", state.episodes)                    \
  X("relations", state.relations)                  \
  X("titles", state.titles)                        \
  X("identity", state.identity)                    \
  X("failures", state.failures)                    \
  X("watch", state.watch_upstream.watch)           \
  X("watch_failures", state.watch_upstream.watch_failures)

nlohmann::json cache_counts(const MetadataState& state) {
  nlohmann::json out = nlohmann::json::object();
#define ORVO_COUNT(name, cache) out[name] = (cache).entry_count();
  ORVO_REPORTED_CACHES(ORVO_COUNT)
#undef ORVO_COUNT
  return out;
}

nlohmann::json limiter_counts(const UpstreamLimiter& limiter) {
  return {
      {"active", limiter.active()},
      {"limit", limiter.limit()},
      {"maximum", limiter.limit()},
      {"minimum", 1u},
      {"peak", limiter.peak()},
      {"rejected", limiter.rejected()},
      {"waits", limiter.waits()},
  };
}

}  // namespace

nlohmann::json build_metrics_json(const MetadataState& state) {
  return {{"cache", cache_counts(state)}, {"upstream", limiter_counts(*state.limiter)}};
}

boost::asio::awaitable<platform::http::Response> get_anime_metrics(std::shared_ptr<MetadataState> state) {
  co_return json_response(build_metrics_json(*state), platform::http::Status::ok, kNoStore);
}

}  // namespace orvo
