/*
 * Resolves an identity and keeps the outcome, successes in one cache and failure marks in another
 * under a derived key. A request looks for a stored identity, then for a failure mark, then waits
 * for the key's lock and looks for the identity again before it takes an upstream permit. The
 * outcome is written while the lock is held, so a request that waited finds a stored success.
 */
#include "portun/src/orvo/identity/identity_lookup.hpp"

#include <boost/asio/this_coro.hpp>

#include <algorithm>

#include "portun/src/orvo/identity/identity_facts.hpp"
#include "portun/src/orvo/identity/resolve_identity.hpp"
#include "portun/src/orvo/errors/messages.hpp"

namespace orvo {

namespace asio = boost::asio;

namespace {

bool caller_gone(asio::cancellation_state state) { return state.cancelled() != asio::cancellation_type::none; }

using Outcome = std::expected<AnimeIdentity, UpstreamError>;

// The resolution behind the key's lock: admission, then the outside work.
asio::awaitable<Outcome> admitted_resolution(MetadataState& state, const ResolveRequest& request,
                                             const IdentityLookupTimings& timings) {
  auto permit = co_await admit_upstream(*state.limiter, timings.admission_wait);
  if (!permit) co_return std::unexpected(permit.error());
  auto identity = co_await resolve_identity(state, request);
  permit->release();
  // Whatever stopped the resolution, the caller sees `unresolved`; only a refused admission passes
  // its own error on.
  if (!identity) co_return std::unexpected(upstream_error(UpstreamErrorKind::unresolved));
  co_return std::move(*identity);
}

UpstreamError remembered_failure(FailureMark mark) {
  return upstream_error(mark == FailureMark::capacity ? UpstreamErrorKind::capacity : UpstreamErrorKind::unresolved);
}

// One marker, which keeps the failure's reason.
void remember_failure(MetadataState& state, const std::string& failure_key, const UpstreamError& error) {
  // Kinds other than capacity collapse into one mark, which remembered_failure later reads back as
  // `unresolved`.
  state.failures.insert(failure_key,
                        error.kind == UpstreamErrorKind::capacity ? FailureMark::capacity : FailureMark::failed);
}

}  // namespace

std::string identity_failure_key(std::string_view key) { return "identity:" + std::string(key); }

bool identity_lookups_failed(const AnimeIdentity& identity) {
  return std::ranges::find(identity.mapping_warnings, decorate_error_message(kLookupFailedWarning)) !=
         identity.mapping_warnings.end();
}

asio::awaitable<Outcome> resolve_identity_outcome(MetadataState& state, const ResolveRequest& request,
                                                  IdentityLookupTimings timings) {
  const std::string key = identity_cache_key(request);
  if (auto hit = state.identity.get(key)) co_return std::move(*hit);
  const std::string failure_key = identity_failure_key(key);
  // Checked before the lock, so a recent failure costs neither a wait nor a permit.
  if (const auto mark = state.failures.get(failure_key)) co_return std::unexpected(remembered_failure(*mark));

  auto lock = co_await state.identity.lock_inflight_key(key);
  if (!lock) co_return std::unexpected(upstream_error(UpstreamErrorKind::cancelled));
  // Another request may have stored the identity during the wait; without this second look each
  // waiter would repeat the outside work.
  if (auto hit = state.identity.get(key)) co_return std::move(*hit);

  auto identity = co_await admitted_resolution(state, request, timings);
  // A lookup abandoned part-way stores nothing: what it saw is incomplete.
  if (caller_gone(co_await asio::this_coro::cancellation_state)) {
    co_return std::unexpected(upstream_error(UpstreamErrorKind::cancelled));
  }
  if (!identity) {
    remember_failure(state, failure_key, identity.error());
    co_return identity;
  }
  if (identity_lookups_failed(*identity)) {
    state.identity.insert(key, *identity, timings.uncertain_ttl);
  } else {
    state.identity.insert(key, *identity);
  }
  // Marks are read only before the lock, so one may have been left while this request waited. It
  // would otherwise answer for the key once the identity leaves the cache.
  state.failures.remove(failure_key);
  co_return identity;
}

asio::awaitable<std::optional<AnimeIdentity>> resolve_identity_cached(MetadataState& state,
                                                                      const ResolveRequest& request,
                                                                      IdentityLookupTimings timings) {
  auto identity = co_await resolve_identity_outcome(state, request, timings);
  if (!identity) co_return std::nullopt;
  co_return std::move(*identity);
}

}  // namespace orvo
