// The one road every provider, playlist, probe and segment request takes out
// of the engine: a fixed time budget, the target policy, the per-host
// cooldowns, a bounded number of tries with back-off for transport failures
// and overload answers (never for methods that change state), and the
// upstream counters. It hands back the response head with the body unread.
#pragma once

#include "platform/client/client.hpp"
#include "velto/src/core/stats.hpp"
#include "velto/src/upstream/cooldowns.hpp"
#include "velto/src/errors/failure_kind.hpp"
#include "velto/src/errors/stream_error.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>

namespace velto::upstream {

namespace client = platform::client;

struct RequestStepConstants {
  std::chrono::milliseconds backoff_base{250};  // shifted left by the try index
  int max_tries = 3;
  std::uint64_t retry_after_cap = 10;  // in retry-after units
  // What one unit of "retry-after" means. One second in the program; tests
  // shorten it so a "retry-after: 3" does not cost them three seconds.
  std::chrono::milliseconds retry_after_unit{1000};
};

struct SendOptions {
  // The budget of the whole call, back-off waits included; fixed at the start.
  std::chrono::milliseconds timeout{12'000};
  // A shorter limit for each try's wait for the response head, if any.
  std::optional<std::chrono::milliseconds> per_try_timeout;
};

// Whether an answer's status says that there is no such page or file, as
// opposed to the provider failing (failure_kind decides: 404 and 410).
inline bool says_absent(int status) { return failure_kind(FailingStatus{status}) == StreamErrorKind::NotFound; }

// Builds the request afresh for every try; none when it cannot be built.
using RequestRecipe = std::function<std::optional<client::Request>()>;

// What the step works with: the client, the cooldown table (none: no host
// cools down) and the counters it adds to.
struct UpstreamAccess {
  client::Client client;
  const MovyCooldowns* cooldowns = nullptr;
  StreamStats& stats;
  RequestStepConstants constants{};
};

// The response (any status, body unread), or Invalid (unbuildable request or
// refused target), NotFound at once, without another try, for a failure that
// is an answer (failure_kind: a name that does not exist, a refused address,
// a refused redirect or a redirect loop), Upstream (transport failure,
// time-out, spent budget), or the kind a cooldown gives.
boost::asio::awaitable<Result<client::Response>> send_upstream(const UpstreamAccess& access, RequestRecipe recipe,
                                                               SendOptions options = {});

// The delay a "retry-after" asks of a retry, in units, capped; none for an
// absent, empty, non-visible or non-numeric value.
std::optional<std::uint64_t> retry_after_units(std::optional<std::string_view> value,
                                               std::uint64_t cap);

}  // namespace velto::upstream
