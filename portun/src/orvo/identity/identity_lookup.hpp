// The only way into the identity resolution: answers are cached for a day
// (an identity whose lookups failed on the way only for 15 s, so a passing
// outage is not remembered as the truth), failures are remembered for 15 s,
// identical lookups that meet are done once, and the outside work passes the
// upstream limiter.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "portun/src/orvo/state/state.hpp"
#include "portun/src/orvo/identity/resolve_request.hpp"
#include "portun/src/orvo/records/identity_record.hpp"

namespace orvo {

struct IdentityLookupTimings {
  std::chrono::seconds admission_wait{15};  // for a limiter permit
  std::chrono::seconds uncertain_ttl{15};   // an identity that carries the lookup-failure warning
};

// "identity:" + key.
std::string identity_failure_key(std::string_view key);
// Whether the identity carries the warning that its record lookups failed.
bool identity_lookups_failed(const AnimeIdentity& identity);

// The identity, or why there is none: "unresolved" (nothing identified it,
// now or within the last 15 s), "capacity" (the limiter refused, now or
// within the last 15 s), "cancelled" (the caller went away).
boost::asio::awaitable<std::expected<AnimeIdentity, UpstreamError>> resolve_identity_outcome(
    MetadataState& state, const ResolveRequest& request, IdentityLookupTimings timings = {});

// The identity, or nothing whatever went wrong (a failure remembered, the
// limiter refused, nothing resolved, the caller went away).
boost::asio::awaitable<std::optional<AnimeIdentity>> resolve_identity_cached(
    MetadataState& state, const ResolveRequest& request, IdentityLookupTimings timings = {});

}  // namespace orvo
