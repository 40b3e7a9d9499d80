// An awaitable cut off after a fixed time: the operation is cancelled at its
// suspension point and its result dropped.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <optional>
#include <variant>

namespace orvo {

// The operation's result, or nothing when `bound` passed first.
template <typename T>
boost::asio::awaitable<std::optional<T>> within(std::chrono::nanoseconds bound, boost::asio::awaitable<T> operation) {
  namespace asio = boost::asio;
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, bound);
  auto first = co_await (std::move(operation) || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (first.index() != 0) co_return std::nullopt;
  co_return std::move(std::get<0>(first));
}

}  // namespace orvo
