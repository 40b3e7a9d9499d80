#include "velto/src/resolve/resolve_source.hpp"

#include "platform/log/log.hpp"
#include "platform/sync/watch.hpp"
#include "velto/src/resolve/attempt.hpp"
#include "platform/sync/child_tasks.hpp"
#include "velto/src/resolve/race.hpp"
#include "velto/src/resolve/uhd_discovery.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

namespace velto {

namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using SharedEntry = std::shared_ptr<const SourceCacheEntry>;

constexpr std::string_view kLogTarget = "velto::stream::providers";
constexpr std::string_view kStreamSelected = "stream selected!! (˵◝ ⩊  ◜˵マ";

bool wants_uhd(const StreamRequest& request) { return request.prefer_2160p || request.prefer_auto; }

// The handle on a discovery running as a task of its own. Dropping the
// handle does not stop the task: it finishes and fills the discovery's
// caches for the next request.
class DiscoveryTask {
 public:
  static DiscoveryTask spawn(asio::any_io_executor executor, std::shared_ptr<const SourceResolution> resolution,
                             StreamRequest request, std::optional<StreamProvider> excluded) {
    DiscoveryTask task;
    auto outcome = task.outcome_;
    asio::co_spawn(
        executor,
        [resolution = std::move(resolution), request = std::move(request), excluded,
         outcome]() -> asio::awaitable<void> {
          outcome->send(co_await race_providers_cached(*resolution, request, excluded));
        },
        [outcome](std::exception_ptr failed) {
          // A task that ended abnormally is a failed discovery.
          if (failed) outcome->send(std::unexpected(StreamErrorKind::Upstream));
          outcome->close();
        });
    return task;
  }

  // A source with 2160 lines, or nothing: what the discovery found, or that
  // it failed, ended abnormally, or found none.
  asio::awaitable<SharedSource> find() const {
    auto receiver = outcome_->subscribe();
    for (;;) {
      if (auto done = outcome_->get()) co_return *done ? **done : nullptr;
      auto changed = co_await receiver.changed();
      if (!changed && changed.error() != platform::sync::ChannelErrc::closed) co_return nullptr;
      if (!changed && !outcome_->get()) co_return nullptr;
    }
  }

 private:
  using Slot = std::optional<Result<SharedSource>>;
  std::shared_ptr<platform::sync::Watch<Slot>> outcome_ =
      std::make_shared<platform::sync::Watch<Slot>>(std::nullopt);
};

// An anime request that prefers 2160 lines or "auto": the ordinary source
// (held already, or raced) beside a discovery. A find wins; the ordinary
// source waits for the discovery ("2160p") or for a short grace ("auto").
asio::awaitable<Result<SharedSource>> ordinary_beside_discovery(std::shared_ptr<const SourceResolution> resolution,
                                                                const StreamRequest& request, SharedSource held) {
  const auto& r = *resolution;
  std::optional<StreamProvider> excluded;
  if (held) excluded = held->provider;
  auto task = DiscoveryTask::spawn(co_await asio::this_coro::executor, resolution, request, excluded);

  bool discovery_failed = false;
  auto find_or_wait = [&]() -> asio::awaitable<SharedSource> {
    if (auto found = co_await task.find()) co_return found;
    if (platform::sync::cancelled(co_await asio::this_coro::cancellation_state)) co_return nullptr;
    discovery_failed = true;
    co_await platform::sync::until_cancelled();
    co_return nullptr;
  };
  auto ordinary = [&]() -> asio::awaitable<Result<SharedSource>> {
    if (held) co_return held;
    co_return co_await race_from_default_start(r, request);
  };

  auto first = co_await (find_or_wait() || ordinary());
  if (first.index() == 0) co_return std::get<0>(first);
  auto ordinary_outcome = std::get<1>(std::move(first));
  if (discovery_failed) co_return ordinary_outcome;
  if (!ordinary_outcome || request.prefer_2160p) {
    if (auto found = co_await task.find()) co_return found;
    co_return ordinary_outcome;
  }
  auto within_grace = co_await (task.find() || platform::sync::sleep_for(r.constants.auto_grace));
  if (within_grace.index() == 0 && std::get<0>(within_grace)) co_return std::get<0>(within_grace);
  co_return ordinary_outcome;
}

void report_selected(const StreamRequest& request, const ResolvedSource& source, std::uint64_t elapsed_ms) {
  using platform::log::kv;
  if (!platform::log::enabled(kLogTarget, platform::log::Level::info)) return;
  std::vector<platform::log::Field> fields{
      kv("provider", provider_label(source.provider)), kv("anilist_id", request.anilist_id),
      kv("mal_id", request.mal_id), kv("title", title_for_log(request)), kv("episode", request.episode),
      kv("language", request.language)};
  if (source.language) fields.push_back(kv("confirmed_language", *source.language));
  fields.push_back(kv("elapsed_ms", elapsed_ms));
  platform::log::write(platform::log::Level::info, kLogTarget, kStreamSelected, fields);
}

// The computation of a miss: the choice, reported and counted.
asio::awaitable<Result<SharedEntry>> resolve_stream_cached(std::shared_ptr<const SourceResolution> resolution,
                                                           const StreamRequest& request) {
  const auto start = Clock::now();
  auto chosen = co_await select_source(resolution, request);
  const std::uint64_t elapsed = platform::sync::whole_ms_since(start);
  // A computation whose caller went away reports and counts nothing.
  if (platform::sync::cancelled(co_await asio::this_coro::cancellation_state)) {
    co_return std::unexpected(StreamErrorKind::Upstream);
  }
  if (chosen) report_selected(request, **chosen, elapsed);
  resolution->stats.source_resolution_count.add();
  resolution->stats.source_resolution_total_ms.add(elapsed);
  if (!chosen) co_return std::unexpected(chosen.error());
  co_return new_source_cache_entry(std::move(*chosen));
}

// The refresh lock of a stale entry, or nothing: a caller serving a held
// resource does not queue behind a re-resolution under way.
asio::awaitable<std::optional<platform::sync::Mutex::Guard>> refresh_turn(platform::sync::Mutex& lock,
                                                                          SourceUse use) {
  if (use == SourceUse::HeldResource) co_return lock.try_lock();
  auto guard = co_await lock.lock();
  if (!guard) co_return std::nullopt;
  co_return std::move(*guard);
}

// Whether a source whose re-check failed with `kind` goes on serving: not
// when the provider said the episode is gone, nor when its master failed its
// own check meanwhile.
bool stays_in_service(const SourceResolution& resolution, const ResolvedSource& source, StreamErrorKind kind) {
  return kind != StreamErrorKind::NotFound && !resolution.caches.unready_master_cache.contains(source.url);
}

// A stale entry resolved again, once for everybody who finds it: the others
// queue on its lock and then take the fresh entry, except those serving a
// resource of the source they hold, who keep being served from it meanwhile.
asio::awaitable<Result<SharedSource>> re_resolve(std::shared_ptr<const SourceResolution> resolution,
                                                 const StreamRequest& request, SharedEntry stale, SourceUse use) {
  auto lock = stale->refresh_lock;
  auto guard = co_await refresh_turn(*lock, use);
  if (!guard) {
    if (use == SourceUse::HeldResource) co_return stale->source;
    co_return std::unexpected(StreamErrorKind::Upstream);  // the caller went away
  }
  SharedEntry current = resolution->caches.source_cache.get(request).value_or(stale);
  if (!current->stale.load()) co_return current->source;

  Result<SharedSource> fresh = std::unexpected(StreamErrorKind::Upstream);
  if (request.provider || (wants_uhd(request) && has_uhd_variant(*current->source))) {
    fresh = co_await select_source(resolution, request);
  } else {
    fresh = co_await start_provider_race(*resolution, request, current->source->provider);
  }
  if (!fresh) {
    const bool caller_left = platform::sync::cancelled(co_await asio::this_coro::cancellation_state);
    if (!caller_left && stays_in_service(*resolution, *current->source, fresh.error())) co_return current->source;
    co_return fresh;
  }
  auto entry = std::make_shared<SourceCacheEntry>();
  entry->source = *fresh;
  entry->refresh_lock = current->refresh_lock;
  resolution->caches.source_cache.insert(request, std::move(entry));
  co_return fresh;
}

}  // namespace

asio::awaitable<Result<SharedSource>> select_source(std::shared_ptr<const SourceResolution> resolution,
                                                    const StreamRequest& request) {
  if (request.provider) co_return co_await attempt_provider(*resolution, request, *request.provider);
  if (request.title || !wants_uhd(request)) co_return co_await race_from_default_start(*resolution, request);

  SharedSource held;
  if (auto entry = resolution->caches.source_cache.get(request); entry && !(*entry)->stale.load()) {
    if (has_uhd_variant(*(*entry)->source)) co_return (*entry)->source;
    held = (*entry)->source;
  }
  co_return co_await ordinary_beside_discovery(std::move(resolution), request, std::move(held));
}

asio::awaitable<Result<SharedSource>> resolve_source(std::shared_ptr<const SourceResolution> resolution,
                                                     const StreamRequest& request, SourceUse use) {
  auto& sources = resolution->caches.source_cache;
  if (auto entry = sources.get(request)) {
    resolution->stats.source_cache_hits.add();
    if (!(*entry)->stale.load()) co_return (*entry)->source;
    co_return co_await re_resolve(std::move(resolution), request, std::move(*entry), use);
  }
  resolution->stats.source_cache_misses.add();

  auto computed = co_await (
      sources.try_get_with(request, [&resolution, &request] { return resolve_stream_cached(resolution, request); }) ||
      platform::sync::sleep_for(resolution->constants.resolve_deadline));
  if (computed.index() == 1) co_return std::unexpected(StreamErrorKind::Upstream);
  auto entry = std::get<0>(std::move(computed));
  if (!entry) co_return std::unexpected(entry.error());
  // An entry stored meanwhile may already have been marked stale: its source
  // would be refused by the player's next request, so resolve it again.
  if ((*entry)->stale.load()) co_return co_await re_resolve(std::move(resolution), request, std::move(*entry), use);
  co_return (*entry)->source;
}

}  // namespace velto
