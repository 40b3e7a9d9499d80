// Work that one request drives at once without giving it away: children run
// together inside the caller's task, each result is handed to `on_result` as
// it comes (on one strand, so the handler needs no lock), and when the
// handler says the outcome is decided the children still running are
// cancelled. Either way every child has ended before this returns, so
// nothing a child borrowed from the caller outlives the caller's frame; a
// caller that is cancelled itself cancels the children and awaits them.
#pragma once

#include "velto/src/resolve/waits.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstddef>
#include <exception>
#include <utility>
#include <vector>

namespace velto {


// `on_result(index, T&&) -> bool`: true when the children still running are
// no longer needed.
template <typename T, typename OnResult>
boost::asio::awaitable<void> drive_children(std::vector<boost::asio::awaitable<T>> children,
                                            OnResult on_result) {
  namespace asio = boost::asio;
  if (children.empty()) co_return;
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto child = [&on_result](std::size_t index, asio::awaitable<T> work) -> asio::awaitable<bool> {
    T result = co_await std::move(work);
    // A child cancelled because the outcome was decided (or the caller left)
    // may still end with a value; nobody wants it any more.
    if (cancelled(co_await asio::this_coro::cancellation_state)) co_return false;
    co_return on_result(index, std::move(result));
  };
  using Op = decltype(asio::co_spawn(strand, child(0, std::move(children.front())), asio::deferred));
  std::vector<Op> ops;
  ops.reserve(children.size());
  for (std::size_t i = 0; i < children.size(); ++i) {
    ops.push_back(asio::co_spawn(strand, child(i, std::move(children[i])), asio::deferred));
  }
  // A child that was cancelled ends with an exception; its result was not
  // wanted any more, so it is dropped with the rest of the group's report.
  co_await asio::experimental::make_parallel_group(std::move(ops))
      .async_wait(
          [](std::exception_ptr, bool decided) {
            return decided ? asio::cancellation_type::terminal : asio::cancellation_type::none;
          },
          asio::deferred);
}

}  // namespace velto
