#include "velto/src/resolve/attempt.hpp"

#include "platform/log/log.hpp"
#include "platform/sync/child_tasks.hpp"
#include "velto/src/resolve/extraction.hpp"
#include "velto/src/fetch/playlist_cache.hpp"
#include "velto/src/fetch/probes.hpp"
#include "velto/src/state/provider_health.hpp"
#include "velto/src/resolve/source_refresh.hpp"
#include "velto/src/sources/source_key.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

namespace velto {

namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

constexpr std::string_view kLogTarget = "velto::stream::providers";
constexpr std::string_view kProviderFailed = "stream provider failed... /ᐠ - ˕ -マ";

bool same_text(const SharedText& a, const SharedText& b) {
  if (a == b) return true;
  std::string_view x = a ? std::string_view(*a) : std::string_view();
  std::string_view y = b ? std::string_view(*b) : std::string_view();
  return x == y;
}

// A cached candidate looked at again before it is handed out: its master is
// probed, and a framex movie candidate must still offer 2160 lines. The
// candidate itself when nothing changed, a stamped copy when the master did;
// when it no longer plays, what its check said (NotFound: the provider
// answered with nothing to play, Upstream: it did not answer).
asio::awaitable<Result<SharedSource>> recheck_candidate(StageCell& stage, const SourceResolution& resolution,
                                                        const SourceKey& key, const SharedSource& cached) {
  stage = kStageReadiness;
  auto probed = co_await check_master_readiness(resolution.fetch, *cached);
  if (!probed) co_return std::unexpected(probed.error());
  if (is_framex_movie(cached->provider) && !has_uhd_variant(*probed->text)) {
    co_return std::unexpected(StreamErrorKind::NotFound);
  }
  if (same_text(probed->text, cached->master_text) && probed->narrowed == cached->narrowed) co_return cached;
  auto copy = std::make_shared<const ResolvedSource>(stamp_checked_source(*cached, std::move(*probed)));
  resolution.caches.provider_source_cache.insert(key, copy);
  co_return copy;
}

asio::awaitable<Result<SharedSource>> run_stages(StageCell& stage, const SourceResolution& resolution,
                                                 const StreamRequest& request, StreamProvider provider,
                                                 const SourceKey& key) {
  stage = kStageExtraction;
  if (auto cached = resolution.caches.provider_source_cache.get(key)) {
    auto usable = co_await recheck_candidate(stage, resolution, key, *cached);
    if (usable) co_return std::move(*usable);
    // It failed its second look: out of use, with its master remembered as
    // unready and its cached copies gone (while they are still this source).
    const std::string_view failed[] = {(*cached)->url};
    const RefreshCause cause = usable.error() == StreamErrorKind::NotFound ? RefreshCause::MasterUnavailable
                                                                           : RefreshCause::MasterUnanswered;
    refresh_stream_source(resolution.state, key.request, **cached, failed, cause);
  }
  co_return co_await resolution.caches.provider_source_cache.try_get_with(
      key, [&stage, &resolution, &request, provider] {
        return compute_provider_source(stage, resolution, request, provider);
      });
}

void report_failure(const StreamRequest& request, StreamProvider provider, StageCell stage,
                    Clock::time_point stages_start, StreamErrorKind kind) {
  using platform::log::kv;
  platform::log::warn(kLogTarget, kProviderFailed, kv("provider", provider_label(provider)), kv("stage", stage),
                      kv("elapsed_ms", platform::sync::whole_ms_since(stages_start)), kv("anilist_id", request.anilist_id),
                      kv("mal_id", request.mal_id), kv("title", title_for_log(request)),
                      kv("episode", request.episode), kv("language", request.language),
                      kv("error", to_string(kind)));
}

}  // namespace

asio::awaitable<Result<SharedSource>> attempt_provider(const SourceResolution& resolution, const StreamRequest& request,
                                                       StreamProvider provider) {
  auto& caches = resolution.caches;
  auto& health = resolution.state.provider_health;
  const SourceKey key = source_cache_key(provider, request);

  if (auto remembered = caches.provider_attempt_memo.get(key)) co_return std::unexpected(*remembered);

  // A provider with a candidate in hand is not held back by its breaker, and
  // such an attempt says nothing about the provider's health.
  const bool cached = caches.provider_source_cache.contains(key);
  std::optional<ProbingGuard> probing;
  if (cached) {
    clear_provider_probing(health, provider);
  } else {
    if (!breaker_admits(health, provider, Clock::now())) co_return std::unexpected(StreamErrorKind::Upstream);
    probing.emplace(health, provider);
  }

  const auto start = Clock::now();
  StageCell stage = kStageExtraction;
  bool budget_spent = false;
  Result<SharedSource> outcome = std::unexpected(StreamErrorKind::Upstream);
  auto stages = [&]() -> asio::awaitable<Result<SharedSource>> {
    auto raced = co_await (run_stages(stage, resolution, request, provider, key) ||
                           platform::sync::sleep_for(resolution.constants.stage_limit));
    if (raced.index() == 1) co_return std::unexpected(StreamErrorKind::Upstream);
    co_return std::get<0>(std::move(raced));
  };
  auto within_budget = co_await (stages() || platform::sync::sleep_for(resolution.budget(provider, request)));
  // Dropped by its caller: the attempt leaves nothing behind (the guard ends
  // a trial it began).
  if (platform::sync::cancelled(co_await asio::this_coro::cancellation_state)) {
    co_return std::unexpected(StreamErrorKind::Upstream);
  }
  if (within_budget.index() == 0) {
    outcome = std::get<0>(std::move(within_budget));
  } else {
    budget_spent = true;
  }

  if (!outcome && !budget_spent) report_failure(request, provider, stage, start, outcome.error());
  if (!cached) {
    std::optional<StreamErrorKind> failure;
    if (!outcome) failure = outcome.error();
    record_attempt(health, provider, failure, platform::sync::whole_ms_since(start), Clock::now(),
                   {resolution.constants.breaker_threshold,
                    std::chrono::duration_cast<Clock::duration>(resolution.constants.breaker_open)});
  }
  if (!outcome) caches.provider_attempt_memo.insert(key, outcome.error());
  co_return outcome;
}

}  // namespace velto
