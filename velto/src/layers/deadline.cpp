#include "velto/src/layers/deadline.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <tuple>

#include "platform/log/log.hpp"
#include "platform/runtime/deadlines.hpp"
#include "velto/src/errors/error_replies.hpp"
#include "velto/src/errors/messages.hpp"
#include "velto/src/layers/route_policy.hpp"

namespace velto {

namespace asio = boost::asio;
namespace http = platform::http;
using asio::experimental::make_parallel_group;
using asio::experimental::wait_for_one;
using BodyResult = platform::Result<std::optional<std::string>, http::BodyErrc>;

// ---- body-finished signal ---------------------------------------------------

void BodyDone::fire() {
  fired_.store(true, std::memory_order_release);
  notify_.notify_all();
}

bool BodyDone::fired() const { return fired_.load(std::memory_order_acquire); }

asio::awaitable<bool> BodyDone::wait() {
  // Registered before the look, so a fire in between is not missed.
  auto registration = notify_.registration();
  if (fired()) co_return true;
  co_return static_cast<bool>(co_await registration.wait());
}

// ---- stall guard ------------------------------------------------------------

StallGuardBody::StallGuardBody(std::shared_ptr<BodyDone> done,
                               std::shared_ptr<http::BodySource> inner,
                               std::chrono::milliseconds stall)
    : done_(std::move(done)),
      inner_(std::move(inner)),
      stall_(stall),
      stall_deadline_(std::chrono::steady_clock::now() + stall) {}

StallGuardBody::~StallGuardBody() { finish(); }

void StallGuardBody::finish() {
  if (auto done = std::exchange(done_, nullptr)) done->fire();
}

asio::awaitable<BodyResult> StallGuardBody::next() {
  // A finished guard only passes reads through.
  if (!done_) co_return co_await inner_->next();

  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, stall_deadline_);
  auto [order, read_error, chunk, timer_error] =
      co_await make_parallel_group(asio::co_spawn(executor, inner_->next(), asio::deferred),
                                   timer.async_wait(asio::deferred))
          .async_wait(wait_for_one(), asio::deferred);

  if (order[0] == 1) {
    finish();
    if (!timer_error) {
      co_return platform::fail(http::BodyErrc::stalled, normalize_message("request body stalled"));
    }
    // The read was cancelled from outside, not stalled.
    co_return platform::fail(http::BodyErrc::io, "request body read cancelled");
  }
  if (read_error) {
    finish();
    std::rethrow_exception(read_error);
  }
  if (!chunk) {
    finish();
    co_return platform::fail(http::BodyErrc::io, "request body failed: " + chunk.error().message);
  }
  if (!*chunk) {
    finish();
    co_return std::move(chunk);
  }
  stall_deadline_ = std::chrono::steady_clock::now() + stall_;
  co_return std::move(chunk);
}

bool announces_body(const http::Request& request) {
  if (request.head.find(http::Field::transfer_encoding) != request.head.end()) return true;
  auto length = request.header(http::Field::content_length);
  return length && *length != "0";
}

std::shared_ptr<BodyDone> guard_request_body(http::Request& request,
                                             std::chrono::milliseconds stall) {
  if (!announces_body(request)) return nullptr;
  auto done = std::make_shared<BodyDone>();
  request.body = std::make_shared<StallGuardBody>(done, std::move(request.body), stall);
  return done;
}

// ---- the deadline -------------------------------------------------------------

http::Response deadline_response() { return refusal_response(EngineRefusal::DeadlineExceeded); }

namespace {

// Waits for the request body to be finished, then for the budget. True when
// the budget ran out; false when the wait was cancelled.
asio::awaitable<bool> budget_expiry(std::shared_ptr<BodyDone> body_done,
                                    std::chrono::milliseconds budget) {
  if (body_done && !co_await body_done->wait()) co_return false;
  asio::steady_timer timer(co_await asio::this_coro::executor, budget);
  auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  co_return !ec;
}

// A request without a body whose handler runs on the server's coroutine
// (nearly all of them): the handler is awaited right here, and the budget's
// expiry stops it through that coroutine's own cancellation. Nearly every
// request ends long before its budget: the loop's shared deadline timer costs
// no system call per request, as a timer of its own would.
asio::awaitable<std::tuple<std::exception_ptr, http::Response, bool>> within_budget_inline(
    http::Request request, const http::Handler& next, std::chrono::milliseconds budget,
    asio::cancellation_signal& own_cancellation) {
  bool expired = false;
  // Never runs once the handler has returned: the watch is cancelled before
  // this frame suspends again, so the references stay good.
  auto expiry = platform::runtime::watch_deadline(co_await asio::this_coro::executor,
                                                  std::chrono::steady_clock::now() + budget,
                                                  [&expired, &own_cancellation] {
                                                    expired = true;
                                                    own_cancellation.emit(asio::cancellation_type::terminal);
                                                  });
  std::exception_ptr error;
  http::Response response;
  try {
    response = co_await next(std::move(request));
  } catch (...) {
    error = std::current_exception();
  }
  expiry.cancel();
  // The coroutine carries on to write the 504: it must not stay cancelled.
  if (expired) co_await asio::this_coro::reset_cancellation_state();
  co_return std::tuple{std::move(error), std::move(response), expired};
}

// What the budget's timer and the handler share. Touched on the request's
// executor only, and held by the timer's callback, which may run after the
// request has been answered.
struct Budget {
  asio::cancellation_signal cancel;  // reaches the handler
  bool answered = false;             // the handler ended first
  bool expired = false;              // the budget ran out first
};

// A request without a body whose handler runs elsewhere (a caller of its own
// rather than the server): the handler becomes a coroutine of its own, which
// the budget's expiry cancels.
asio::awaitable<std::tuple<std::exception_ptr, http::Response, bool>> within_budget(
    http::Request request, const http::Handler& next, std::chrono::milliseconds budget) {
  auto executor = co_await asio::this_coro::executor;
  auto shared = std::make_shared<Budget>();
  // The caller's cancellation (the client went away) reaches the handler too.
  auto caller = (co_await asio::this_coro::cancellation_state).slot();
  if (caller.is_connected()) {
    caller.assign([shared](asio::cancellation_type type) {
      if (!shared->answered) shared->cancel.emit(type);
    });
  }
  auto expiry = platform::runtime::watch_deadline(executor, std::chrono::steady_clock::now() + budget,
                                                  [shared] {
                                                    if (shared->answered) return;
                                                    shared->expired = true;
                                                    shared->cancel.emit(asio::cancellation_type::terminal);
                                                  });
  auto handling = asio::co_spawn(executor, next(std::move(request)),
                                 asio::bind_cancellation_slot(shared->cancel.slot(), asio::as_tuple(asio::use_awaitable)));
  auto [error, response] = co_await std::move(handling);
  shared->answered = true;
  if (caller.is_connected()) caller.clear();
  expiry.cancel();
  co_return std::tuple{std::move(error), std::move(response), shared->expired};
}

// A request with a body: the budget starts once the body is finished, so it
// is a task of its own raced against the handler.
asio::awaitable<std::tuple<std::exception_ptr, http::Response, bool>> within_budget_after_body(
    http::Request request, const http::Handler& next, std::chrono::milliseconds budget,
    std::shared_ptr<BodyDone> body_done) {
  auto executor = co_await asio::this_coro::executor;
  auto [order, inner_error, response, deadline_error, expired] =
      co_await make_parallel_group(
          asio::co_spawn(executor, next(std::move(request)), asio::deferred),
          asio::co_spawn(executor, budget_expiry(std::move(body_done), budget), asio::deferred))
          .async_wait(wait_for_one(), asio::deferred);
  co_return std::tuple{std::move(inner_error), std::move(response), order[0] == 1 && !deadline_error && expired};
}

}  // namespace

asio::awaitable<http::Response> deadline_middleware(DeadlineTimes times, http::Request request,
                                                    const http::Handler& next) {
  const auto budget = route_policy(request).deadline;
  auto body_done = guard_request_body(request, times.body_stall);

  // Either way a late handler is cancelled and awaited before the 504 is
  // written: it has let go of everything it held (its frame, its permit, its
  // slots) by then.
  std::tuple<std::exception_ptr, http::Response, bool> outcome;
  auto* own_cancellation =
      request.own_cancellation.usable_from((co_await asio::this_coro::cancellation_state).slot());
  if (body_done) {
    outcome = co_await within_budget_after_body(std::move(request), next, budget, std::move(body_done));
  } else if (own_cancellation) {
    outcome = co_await within_budget_inline(std::move(request), next, budget, *own_cancellation);
  } else {
    outcome = co_await within_budget(std::move(request), next, budget);
  }
  auto& [inner_error, response, expired] = outcome;
  if (expired) {
    platform::log::warn(kDeadlineLogTarget, kDeadlineExceeded,
                        platform::log::kv("budget_ms", budget.count()));
    co_return deadline_response();
  }
  if (inner_error) std::rethrow_exception(inner_error);
  co_return std::move(response);
}

http::Layer deadline_layer(DeadlineTimes times) {
  return [times](http::Handler inner) -> http::Handler {
    return [times, inner = std::move(inner)](http::Request request) {
      return deadline_middleware(times, std::move(request), inner);
    };
  };
}

}  // namespace velto
