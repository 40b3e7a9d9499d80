#include "velto/src/fetch/probes.hpp"

#include "velto/src/hls/lines.hpp"
#include "velto/src/hls/media.hpp"
#include "velto/src/hls/renditions.hpp"
#include "velto/src/hls/slots.hpp"
#include "velto/src/hls/variants.hpp"
#include "velto/src/errors/failure_kind.hpp"
#include "platform/sync/child_tasks.hpp"
#include "velto/src/fetch/playlist_cache.hpp"
#include "velto/src/sources/source_generation.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <optional>

namespace velto {

namespace {

namespace asio = boost::asio;
namespace client = platform::client;
using namespace asio::experimental::awaitable_operators;

// A failed check reduced to the two kinds a candidate fails with: Upstream
// when the provider did not answer, NotFound when it answered with nothing
// to play.
StreamErrorKind candidate_failure(StreamErrorKind kind) {
  return is_unanswered(kind) ? StreamErrorKind::Upstream : StreamErrorKind::NotFound;
}

asio::awaitable<Result<Presence>> fetch_probe(const FetchContext& fetch, StreamProvider provider,
                                              std::string address) {
  auto profile = fetch.profiles.provider_header_profile(provider);
  auto recipe = [&address, &profile]() -> std::optional<client::Request> {
    client::Request request("GET", address);
    for (const auto& [name, value] : profile) request.headers.add(name, value);
    request.headers.add("range", "bytes=0-1023");
    return request;
  };
  NALVO_CO_TRY(response, co_await upstream::send_upstream(fetch.access, recipe,
                                                          {.timeout = fetch.constants.fetch_timeout}));
  if (response.status < 200 || response.status > 299) {
    co_return std::unexpected(failure_kind(FailingStatus{response.status}));
  }
  auto first = co_await response.body.next();
  if (!first) co_return std::unexpected(failure_kind(first.error().kind));
  if (!*first || (*first)->empty()) co_return std::unexpected(failure_kind(ContentFault::EmptyBody));
  co_return Presence{};
}

bool grace_applies(StreamProvider provider) {
  return provider == StreamProvider::Megaplay || provider == StreamProvider::Megavid ||
         provider == StreamProvider::FramexAnime;
}

asio::awaitable<Result<void>> check_variant_once(const FetchContext& fetch, const std::string& url,
                                                 StreamProvider provider) {
  NALVO_CO_TRY(playlist, co_await get_playlist_cached(fetch, url, provider));
  co_return co_await probe_urls_all(fetch, url, *playlist, provider);
}

// A variant left out of a master is missing for every player until the
// source is checked again, so one passing fault (a reset, a 503, a cut
// body) must not be what drops it: the check is made up to three times,
// all within the variant's own limit. A failure is never remembered, so each
// try asks the origin afresh.
constexpr int kVariantCheckTries = 3;

asio::awaitable<Result<void>> check_variant(const FetchContext& fetch, const std::string& url,
                                            StreamProvider provider) {
  Result<void> outcome = std::unexpected(StreamErrorKind::Upstream);
  for (int attempt = 0; attempt < kVariantCheckTries && !outcome; ++attempt) {
    outcome = co_await check_variant_once(fetch, url, provider);
  }
  co_return outcome;
}

// A check that runs out of time met a provider too slow to answer.
asio::awaitable<Result<void>> check_variant_in_time(const FetchContext& fetch, const std::string& url,
                                                    StreamProvider provider) {
  auto outcome = co_await (check_variant(fetch, url, provider) ||
                           platform::sync::sleep_for(fetch.constants.variant_check_limit));
  if (outcome.index() == 1) co_return std::unexpected(failure_kind(client::ErrorKind::timeout));
  co_return std::get<0>(std::move(outcome));
}

// Ends when the grace timer expires; a change of its expiry (the grace set)
// is waited out, a cancellation of this wait ends it at once.
asio::awaitable<void> grace_expiry(asio::steady_timer& grace) {
  for (;;) {
    auto [ec] = co_await grace.async_wait(asio::as_tuple(asio::use_awaitable));
    if (!ec) co_return;
    if (platform::sync::cancelled(co_await asio::this_coro::cancellation_state)) co_return;
  }
}

// The master as the candidate carries it, or as its provider serves it.
asio::awaitable<Result<SharedText>> master_text_of(const FetchContext& fetch, const ResolvedSource& candidate) {
  const bool composed = composes_master(candidate.provider);
  if (composed && candidate.composed_master && !candidate.composed_master->empty()) co_return candidate.composed_master;
  if (composed && candidate.master_text && !candidate.master_text->empty()) co_return candidate.master_text;
  auto loaded = co_await get_playlist_cached(fetch, candidate.url, candidate.provider);
  if (!loaded) co_return std::unexpected(candidate_failure(loaded.error()));
  co_return std::move(*loaded);
}

enum Decision : std::uint8_t { kFailed = 0, kReady = 1, kUndecided = 2 };

// What the checks of a master's playlists decided: one decision per audio
// rendition entry (hls::master_audio_slots), then one per variant slot.
struct MasterChecks {
  std::size_t renditions = 0;
  std::vector<std::uint8_t> decisions;
  bool any_unanswered = false;
};

// Checks every playlist the master names, each as a variant is checked. The
// audio renditions come first, so that they are decided before the grace of
// a fast provider can end the checks. A playlist whose address does not
// resolve has failed: the provider answered with it.
asio::awaitable<MasterChecks> check_named_playlists(const FetchContext& fetch, const ResolvedSource& candidate,
                                                    std::string_view text) {
  std::vector<std::optional<std::string>> addresses;
  for (auto& rendition : hls::master_audio_slots(candidate.url, text)) addresses.push_back(std::move(rendition.url));
  MasterChecks checks{.renditions = addresses.size()};
  for (auto& variant : hls::master_variant_slots(candidate.url, text)) addresses.push_back(std::move(variant));
  checks.decisions.assign(addresses.size(), kUndecided);
  std::vector<std::string> urls;
  std::vector<std::size_t> slot_of;
  for (std::size_t slot = 0; slot < addresses.size(); ++slot) {
    if (!addresses[slot]) {
      checks.decisions[slot] = kFailed;
      continue;
    }
    urls.push_back(std::move(*addresses[slot]));
    slot_of.push_back(slot);
  }

  // The fast providers stop checking shortly after one variant played; the
  // playlists not decided by then stay in.
  asio::steady_timer grace(co_await asio::this_coro::executor, Clock::time_point::max());
  const bool use_grace = grace_applies(candidate.provider);
  bool grace_set = false;
  auto on_item = [&](std::size_t index, Result<void> ready) {
    const std::size_t slot = slot_of[index];
    checks.decisions[slot] = ready ? kReady : kFailed;
    if (!ready && is_unanswered(ready.error())) checks.any_unanswered = true;
    if (ready && slot >= checks.renditions && use_grace && !grace_set) {
      grace_set = true;
      grace.expires_after(fetch.constants.readiness_grace);
    }
    return false;
  };
  co_await (await_readiness_probes(fetch, std::move(urls), candidate.provider, on_item) || grace_expiry(grace));
  co_return checks;
}

// The master reduced to what passed: the renditions that failed are taken
// out, and so is every variant that failed or whose audio group has no
// rendition left. Nothing left to play is an outage when some check went
// unanswered, else the provider answered every one with nothing to play.
Result<CheckedMaster> master_of_checks(std::string_view text, const MasterChecks& checks) {
  std::vector<bool> keep_renditions;
  for (std::size_t i = 0; i < checks.renditions; ++i) keep_renditions.push_back(checks.decisions[i] != kFailed);
  const std::vector<bool> with_audio = hls::variants_with_audio(text, keep_renditions);
  std::vector<bool> keep_variants;
  for (std::size_t i = checks.renditions; i < checks.decisions.size(); ++i) {
    const std::size_t slot = keep_variants.size();
    keep_variants.push_back(checks.decisions[i] != kFailed && (slot >= with_audio.size() || with_audio[slot]));
  }
  if (std::ranges::find(keep_variants, true) == keep_variants.end()) {
    return std::unexpected(checks.any_unanswered ? StreamErrorKind::Upstream : StreamErrorKind::NotFound);
  }
  const bool renditions_narrowed = std::ranges::find(keep_renditions, false) != keep_renditions.end();
  const std::string without_renditions =
      renditions_narrowed ? hls::filter_master_renditions(text, keep_renditions) : std::string(text);
  NALVO_TRY(filtered, hls::filter_master_variants(without_renditions, keep_variants));
  const bool narrowed = renditions_narrowed || std::ranges::find(keep_variants, false) != keep_variants.end();
  return CheckedMaster{std::make_shared<const std::string>(std::move(filtered)), narrowed};
}

}  // namespace

bool composes_master(StreamProvider provider) {
  return provider == StreamProvider::FramexTitle || provider == StreamProvider::Movy;
}

asio::awaitable<Result<void>> probe_url_cached(const FetchContext& fetch, StreamProvider provider,
                                               std::string address) {
  std::string key = fmt::format("{}:{}", provider_label(provider), address);
  auto outcome = co_await fetch.probe_cache.try_get_with(
      std::move(key), [&fetch, provider, &address] { return fetch_probe(fetch, provider, address); });
  if (!outcome) co_return std::unexpected(outcome.error());
  co_return Result<void>{};
}

asio::awaitable<Result<void>> probe_urls_all(const FetchContext& fetch, std::string_view base,
                                             std::string_view text, StreamProvider provider) {
  // Nothing of a playlist past the bounds would be served: the routes refuse it.
  if (hls::exceeds_slot_bound(hls::media_slot_count(text))) co_return std::unexpected(failure_kind(ContentFault::OverLimit));
  auto addresses = hls::media_playlist_urls(base, text);
  // The provider answered this text, and it is none to play.
  if (!addresses) co_return std::unexpected(failure_kind(ContentFault::NoPlayableSegment));
  std::vector<asio::awaitable<Result<void>>> probes;
  for (auto& address : *addresses) probes.push_back(probe_url_cached(fetch, provider, std::move(address)));
  Result<void> first_failure;
  co_await platform::sync::drive_children(std::move(probes), [&](std::size_t, Result<void> outcome) {
    if (outcome) return false;
    if (first_failure) first_failure = outcome;
    return true;
  });
  co_return first_failure;
}

asio::awaitable<void> await_readiness_probes(const FetchContext& fetch,
                                             std::vector<std::string> variant_urls, StreamProvider provider,
                                             std::function<bool(std::size_t, Result<void>)> on_item) {
  // A few workers take the next address as each finishes, so at most that
  // many checks run at once and none waits for a slot another has left.
  const std::size_t workers = std::min(fetch.constants.probe_slots, variant_urls.size());
  std::size_t next = 0;
  bool stopped = false;
  auto worker = [&]() -> asio::awaitable<bool> {
    while (!stopped && next < variant_urls.size()) {
      const std::size_t index = next++;
      auto ready = co_await check_variant_in_time(fetch, variant_urls[index], provider);
      // A check cut short by the end of the probing decided nothing.
      if (stopped || platform::sync::cancelled(co_await asio::this_coro::cancellation_state)) break;
      if (on_item(index, ready)) stopped = true;
    }
    co_return stopped;
  };
  std::vector<asio::awaitable<bool>> children;
  for (std::size_t i = 0; i < workers; ++i) children.push_back(worker());
  co_await platform::sync::drive_children(std::move(children), [](std::size_t, bool stop) { return stop; });
}

asio::awaitable<Result<CheckedMaster>> check_master_readiness(const FetchContext& fetch,
                                                              const ResolvedSource& candidate) {
  NALVO_CO_TRY(text, co_await master_text_of(fetch, candidate));
  if (!hls::is_multivariant_playlist(*text)) {
    auto probed = co_await probe_urls_all(fetch, candidate.url, *text, candidate.provider);
    if (!probed) co_return std::unexpected(candidate_failure(probed.error()));
    co_return CheckedMaster{std::move(text)};
  }
  const MasterChecks checks = co_await check_named_playlists(fetch, candidate, *text);
  co_return master_of_checks(*text, checks);
}

asio::awaitable<Result<SharedText>> probe_master_readiness(const FetchContext& fetch,
                                                           const ResolvedSource& candidate) {
  NALVO_CO_TRY(checked, co_await check_master_readiness(fetch, candidate));
  co_return std::move(checked.text);
}

ResolvedSource stamp_checked_source(ResolvedSource candidate, CheckedMaster checked) {
  const SharedText& carried = candidate.master_text;
  const bool changed = checked.text && carried && !carried->empty() && *checked.text != *carried;
  if (changed && composes_master(candidate.provider) && !candidate.composed_master) {
    candidate.composed_master = carried;
  }
  candidate.narrowed = checked.narrowed;
  return stamp_source_generation(std::move(candidate), std::move(checked.text));
}

}  // namespace velto
