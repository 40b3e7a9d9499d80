#include "velto/src/resolve/narrowed_recheck.hpp"

#include "velto/src/hls/variants.hpp"
#include "velto/src/fetch/probes.hpp"
#include "platform/sync/waits.hpp"
#include "velto/src/sources/source_key.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

namespace velto {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using SharedEntry = std::shared_ptr<const SourceCacheEntry>;
using Guard = platform::sync::Mutex::Guard;

bool due(const SourceCacheEntry& entry, std::chrono::milliseconds interval) {
  const Clock::time_point checked{Clock::duration{entry.checked_at.load()}};
  return Clock::now() - checked >= interval;
}

// The wider source replaces the entry only while the entry is still the one
// checked: a refresh or re-resolution meanwhile has the last word. The race's
// copy of the narrow source goes, so no later race hands it out again.
void store_wider(const SourceResolution& resolution, const StreamRequest& request, const SharedEntry& checked,
                 SharedSource wider) {
  auto current = resolution.caches.source_cache.get(request);
  if (!current || *current != checked || checked->stale.load()) return;
  const std::uint64_t narrow = checked->source->generation;
  resolution.caches.race_cache.remove_if(race_key(request), [narrow](const SharedSource& held) {
    return held && held->generation == narrow;
  });
  resolution.caches.provider_source_cache.insert(source_cache_key(wider->provider, request), wider);
  auto entry = std::make_shared<SourceCacheEntry>();
  entry->source = std::move(wider);
  entry->refresh_lock = checked->refresh_lock;
  resolution.caches.source_cache.insert(request, std::move(entry));
}

std::size_t variant_count(const ResolvedSource& source, const SharedText& text) {
  return text ? hls::master_variant_slots(source.url, *text).size() : 0;
}

// Holds the entry's refresh lock for the whole check (bounded), so a
// re-resolution and the check never run at once. Only a check that finds
// more variants than the source offers changes anything: a failed or
// narrower one proves nothing new.
asio::awaitable<void> recheck(std::shared_ptr<const SourceResolution> resolution, StreamRequest request,
                              SharedEntry entry, Guard guard) {
  const auto& r = *resolution;
  const ResolvedSource& held = *entry->source;
  auto checked = co_await (check_master_readiness(r.fetch, held) || platform::sync::sleep_for(2 * r.constants.variant_check_limit));
  entry->checked_at.store(Clock::now().time_since_epoch().count());
  if (checked.index() != 0) co_return;
  auto& outcome = std::get<0>(checked);
  if (!outcome || variant_count(held, outcome->text) <= variant_count(held, held.master_text)) co_return;
  auto wider = std::make_shared<const ResolvedSource>(stamp_checked_source(held, std::move(*outcome)));
  store_wider(r, request, entry, std::move(wider));
}

}  // namespace

void spawn_narrowed_recheck(const asio::any_io_executor& executor, std::shared_ptr<const SourceResolution> resolution,
                            const StreamRequest& request) {
  if (!resolution) return;
  auto entry = resolution->caches.source_cache.get(request);
  if (!entry) return;
  const SharedEntry& held = *entry;
  if (!held->source || !held->source->narrowed || held->stale.load()) return;
  if (!due(*held, resolution->constants.narrowed_recheck)) return;
  auto guard = held->refresh_lock->try_lock();
  if (!guard) return;
  // Taken at once, so the requests that follow see the turn as spent.
  held->checked_at.store(Clock::now().time_since_epoch().count());
  asio::co_spawn(executor, recheck(std::move(resolution), request, held, std::move(*guard)), asio::detached);
}

}  // namespace velto
