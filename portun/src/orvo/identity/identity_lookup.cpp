#include "portun/src/orvo/identity/identity_lookup.hpp"

#include <boost/asio/this_coro.hpp>

#include <algorithm>

#include "portun/src/orvo/identity/identity_facts.hpp"
#include "portun/src/orvo/identity/resolve_identity.hpp"
#include "portun/src/orvo/app/replies.hpp"

namespace orvo {

namespace asio = boost::asio;

namespace {

bool caller_gone(asio::cancellation_state state) { return state.cancelled() != asio::cancellation_type::none; }

bool lookups_failed(const AnimeIdentity& identity) {
  return std::ranges::find(identity.mapping_warnings, decorate_error_message(kLookupFailedWarning)) !=
         identity.mapping_warnings.end();
}

// The resolution behind the key's lock: admission, then the outside work.
asio::awaitable<std::optional<AnimeIdentity>> admitted_resolution(MetadataState& state, const ResolveRequest& request,
                                                                  const IdentityLookupTimings& timings) {
  auto permit = co_await admit_upstream(*state.limiter, timings.admission_wait);
  if (!permit) co_return std::nullopt;
  auto identity = co_await resolve_identity(state, request);
  permit->release();
  co_return identity;
}

}  // namespace

std::string identity_failure_key(std::string_view key) { return "identity:" + std::string(key); }

asio::awaitable<std::optional<AnimeIdentity>> resolve_identity_cached(MetadataState& state,
                                                                      const ResolveRequest& request,
                                                                      IdentityLookupTimings timings) {
  const std::string key = identity_cache_key(request);
  if (auto hit = state.identity.get(key)) co_return hit;
  const std::string failure_key = identity_failure_key(key);
  if (state.failures.contains(failure_key)) co_return std::nullopt;

  auto lock = co_await state.identity.lock_inflight_key(key);
  if (!lock) co_return std::nullopt;
  if (auto hit = state.identity.get(key)) co_return hit;

  auto identity = co_await admitted_resolution(state, request, timings);
  // A lookup abandoned part-way stores nothing: what it saw is incomplete.
  if (caller_gone(co_await asio::this_coro::cancellation_state)) co_return std::nullopt;
  if (!identity) {
    state.failures.insert(failure_key, FailureMark{});
    co_return std::nullopt;
  }
  if (lookups_failed(*identity)) {
    state.identity.insert(key, *identity, timings.uncertain_ttl);
  } else {
    state.identity.insert(key, *identity);
  }
  state.failures.remove(failure_key);
  co_return identity;
}

}  // namespace orvo
