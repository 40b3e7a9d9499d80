/*
 * Warms the caches ahead of a player without holding up its reply. The scheduler spawns detached
 * tasks on the background executor; each looks in memory, claims the filler role, looks again in
 * memory and on disk, then takes an upstream slot and hands both role and slot to the download.
 * The role comes before the slot, so a segment already being filled costs no capacity.
 */
#include "velto/src/segments/segment_prefetch.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "velto/src/segments/cache_key.hpp"
#include "velto/src/segments/segment_download.hpp"
#include "velto/src/segments/serve_segment.hpp"

namespace velto::segments {
namespace {

namespace asio = boost::asio;

// The prefetch's own task: whatever it ends with is dropped.
asio::awaitable<void> prefetch_segment_task(SharedSegmentContext context, std::string url,
                                            StreamProvider provider) {
  co_await prefetch_segment(std::move(context), std::move(url), provider);
}

}  // namespace

SharedReply fresh_memory_entry(const SegmentContext& context, const SegmentCacheKey& key, SystemTime now) {
  auto entry = context.segment_cache.get(key);
  if (!entry || !*entry || !(*entry)->headers.contains("date")) return nullptr;
  const auto lifetime = freshness_lifetime((*entry)->headers);
  const auto age = current_age((*entry)->headers, now);
  if (!lifetime || !age) return nullptr;
  // An entry exactly as old as its lifetime is already stale.
  if (age->seconds >= *lifetime) return nullptr;
  return *entry;
}

bool memory_entry_is_fresh(const SegmentContext& context, const SegmentCacheKey& key) {
  return fresh_memory_entry(context, key, std::chrono::system_clock::now()) != nullptr;
}

void schedule_prefetch(SharedSegmentContext context, StreamProvider provider,
                       const ResourceList& list, std::size_t index, platform::http::Verb method,
                       const RequestHeaders& headers) {
  const std::uint64_t depth = context->tuning.prefetch_depth;
  if (depth == 0 || method != platform::http::Verb::get) return;
  if (headers.find("range") != headers.end() || request_bypasses_cache(headers)) return;
  if (context->memory_is_short() || !context->delivery.background) return;
  if (!list) return;
  for (std::uint64_t step = 1; step <= depth; ++step) {
    // The first test keeps the unsigned subtraction from wrapping. With 5 resources, index 3 and
    // depth 4, step 1 spawns resource 4 and step 2 stops the loop.
    if (index >= list->size() || step >= list->size() - index) break;
    asio::co_spawn(context->delivery.background, prefetch_segment_task(context, (*list)[index + step], provider),
                   asio::detached);
  }
}

asio::awaitable<void> prefetch_segment(SharedSegmentContext context, std::string url,
                                       StreamProvider provider) {
  const SegmentContext& segments = *context;
  // Same provider and prefix flag as serve_playlist_resource passes on, so the player's later
  // request looks under this key.
  auto key = segment_cache_key(provider, true, url);
  if (memory_entry_is_fresh(segments, key)) co_return;
  auto fill = segments.segment_fills.get_or_create(key);
  auto outcome = SegmentFill::try_fill(fill);
  if (!outcome) co_return;
  if (outcome->outcome() == FillOutcome::TransferFailed) co_return;
  // Another fill may have stored the segment between the first look and getting the role.
  if (memory_entry_is_fresh(segments, key)) co_return;
  if (segments.delivery.disk) {
    const auto& tuning = segments.tuning;
    if (co_await lookup_disk_entry(*segments.delivery.disk, key, tuning.max_entry_bytes, tuning.disk_cache_ttl_secs)) {
      co_return;
    }
  }
  const auto& limiter = segments.limiter;
  // With a limit of 10, 4 active slots let the prefetch go on and 5 stop it.
  if (2 * limiter->active() >= limiter->limit()) co_return;
  auto permit = drevin::try_acquire_capacity(limiter);
  if (!permit) co_return;
  // A waiter that takes over the role after None looks in the caches and fills for itself, where
  // Failed would give its client an error.
  outcome->set(FillOutcome::None);
  segments.stats.prefetches.add();
  DownloadOrder order{std::move(key), std::move(url), std::string(kMediaAccept), provider, true, true};
  co_await download_segment(segments, std::move(order), std::move(*outcome), std::move(*permit));
}

}  // namespace velto::segments
