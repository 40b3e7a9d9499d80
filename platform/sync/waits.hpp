// The small waits that a request's coroutines are made of: a pause, a wait
// that only a cancellation ends, the question whether the running coroutine
// was asked to stop, a wait for a deadline that may move, and whole
// milliseconds since an instant.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstdint>

namespace platform::sync {

// Ends after `duration`, or at once when cancelled (never throws).
inline boost::asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
  namespace asio = boost::asio;
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

// Ends only when cancelled: the branch of a wait that has nothing to offer.
inline boost::asio::awaitable<void> until_cancelled() {
  namespace asio = boost::asio;
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::steady_clock::time_point::max());
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

// Whether the running coroutine has been asked to stop.
inline bool cancelled(const boost::asio::cancellation_state& state) {
  return state.cancelled() != boost::asio::cancellation_type::none;
}

// Ends when the timer reaches its expiry; a change of the expiry is waited
// out (setting one cancels the wait in progress), a cancellation ends the
// wait at once.
inline boost::asio::awaitable<void> until_expiry(boost::asio::steady_timer& timer) {
  namespace asio = boost::asio;
  for (;;) {
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (!ec) co_return;
    if (cancelled(co_await asio::this_coro::cancellation_state)) co_return;
  }
}

// Whole milliseconds from `start` to now; 0 if the clock went backwards.
inline std::uint64_t whole_ms_since(std::chrono::steady_clock::time_point start) {
  auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  return elapsed < 0 ? 0 : static_cast<std::uint64_t>(elapsed);
}

}  // namespace platform::sync
