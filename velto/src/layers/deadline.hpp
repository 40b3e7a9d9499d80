// The response deadline and the stall guard on request bodies.
//
// Every request gets a budget for producing its response head, counted from
// the moment its body is finished (at once when it has none). When the budget
// runs out, the work inside is cancelled at its suspension point and awaited,
// so everything it holds (an admission permit, a capacity slot) is given back
// before the client gets its 504. Once the head is produced, the body takes as
// long as it needs.
//
// A request body that delivers nothing for the stall time fails the read with
// BodyErrc::stalled.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/http/message.hpp"
#include "platform/sync/notify.hpp"

namespace velto {

inline constexpr std::chrono::seconds kBodyStall{60};
// The body idle limit of a server that serves the engine's routes: above the
// stall guard, so that the guard's rule (400 after the stall time without
// data, a chunk now and then keeps the body going) is the one a slow body
// meets, and not the server's own earlier 408.
inline constexpr std::chrono::seconds kServerBodyIdle = kBodyStall + std::chrono::seconds{30};
static_assert(kServerBodyIdle > kBodyStall);

inline constexpr std::string_view kDeadlineLogTarget = "velto::deadline";
inline constexpr std::string_view kDeadlineExceeded =
    "upstream response deadline exceeded... /\xE1\x90\xA0 - \xCB\x95 -\xE3\x83\x9E";

// The budget itself is the route's (RoutePolicy::deadline).
struct DeadlineTimes {
  std::chrono::milliseconds body_stall = kBodyStall;
};

// One-shot signal from the body guard to the deadline: the body reached its
// end, failed, stalled or was dropped. Thread-safe: the body may be read on
// another executor than the one the deadline waits on.
class BodyDone {
 public:
  void fire();
  bool fired() const;
  // Completes once fired (at once if it already was): true; false when the
  // wait was cancelled first.
  boost::asio::awaitable<bool> wait();

 private:
  std::atomic<bool> fired_{false};
  platform::sync::Notify notify_;
};

// Replaces a request body: passes its chunks through, fails it after the
// stall time without a chunk, and fires `done` at the end, on a failure or
// when it is dropped.
class StallGuardBody final : public platform::http::BodySource {
 public:
  StallGuardBody(std::shared_ptr<BodyDone> done, std::shared_ptr<platform::http::BodySource> inner,
                 std::chrono::milliseconds stall);
  ~StallGuardBody() override;

  boost::asio::awaitable<platform::Result<std::optional<std::string>, platform::http::BodyErrc>>
  next() override;

 private:
  void finish();

  std::shared_ptr<BodyDone> done_;  // null once the guard has finished
  std::shared_ptr<platform::http::BodySource> inner_;
  std::chrono::milliseconds stall_;
  std::chrono::steady_clock::time_point stall_deadline_;
};

// Whether the request's head announces a body (a length above 0 or a transfer coding).
bool announces_body(const platform::http::Request& request);

// Wraps the body of a request that has one; the returned signal fires when
// that body is finished. None (and no allocation) when there is no body.
std::shared_ptr<BodyDone> guard_request_body(platform::http::Request& request,
                                             std::chrono::milliseconds stall);

// The 504 the client gets when the budget ran out.
platform::http::Response deadline_response();

boost::asio::awaitable<platform::http::Response> deadline_middleware(
    DeadlineTimes times, platform::http::Request request, const platform::http::Handler& next);

platform::http::Layer deadline_layer(DeadlineTimes times = {});

}  // namespace velto
