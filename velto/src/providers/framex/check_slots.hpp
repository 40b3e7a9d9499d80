// Checks of a candidate list run in list order, a few at a time: a free slot
// goes at once to the next candidate, results are taken as they come, and
// once the outcome is decided the checks still running are cancelled and the
// ones not started never start. Everything runs inside the caller's task.
#pragma once

#include "platform/sync/child_tasks.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

namespace velto::framex {

namespace detail {

// What the checks of one list share; they all run on one strand.
struct SlotQueue {
  SlotQueue(boost::asio::any_io_executor executor, std::size_t total, std::size_t slots)
      : total(total),
        started(std::min(slots, total)),
        slot_signal(executor, std::chrono::steady_clock::time_point::max()) {}

  const std::size_t total;
  std::size_t started;
  // Never expires: a wait on it ends when a slot is handed on. Its expiry is
  // never set again, which would wake every other waiter.
  boost::asio::steady_timer slot_signal;

  // A check ended: its slot goes to the next candidate in list order.
  void release() {
    if (started < total) ++started;
    slot_signal.cancel();
  }
};

template <typename T, typename Make>
boost::asio::awaitable<std::optional<T>> slotted(SlotQueue& queue, std::size_t k, Make& make) {
  namespace asio = boost::asio;
  while (queue.started <= k) {
    co_await queue.slot_signal.async_wait(asio::as_tuple(asio::use_awaitable));
    if (platform::sync::cancelled(co_await asio::this_coro::cancellation_state)) co_return std::nullopt;
  }
  T result = co_await make(k);
  queue.release();
  co_return std::optional<T>(std::move(result));
}

}  // namespace detail

// `make(k) -> awaitable<T>` checks candidate k; `on_result(T&&) -> bool` is
// true once the outcome is decided.
template <typename T, typename Make, typename OnResult>
boost::asio::awaitable<void> run_in_slots(std::size_t total, std::size_t slots, Make make, OnResult on_result) {
  const auto executor = co_await boost::asio::this_coro::executor;
  detail::SlotQueue queue(executor, total, slots);
  std::vector<boost::asio::awaitable<std::optional<T>>> checks;
  for (std::size_t k = 0; k < total; ++k) checks.push_back(detail::slotted<T>(queue, k, make));
  co_await platform::sync::drive_children(std::move(checks), [&on_result](std::size_t, std::optional<T> report) {
    return report ? on_result(std::move(*report)) : false;
  });
}

}  // namespace velto::framex
