// Work that one request drives at once without giving it away: children run
// together inside the caller's task, each result is handed to `on_result` as
// it comes (on one strand, so the handler needs no lock), and when the
// handler says the outcome is decided the children still running are
// cancelled. Either way every child has ended before this returns, so
// nothing a child borrowed from the caller outlives the caller's frame; a
// caller that is cancelled itself cancels the children and awaits them.
//
// The children's bookkeeping is our own rather than a parallel group of
// spawned coroutines: when a spawned coroutine's completion handler has an
// executor of its own, this Boost forwards a cancellation to the coroutine's
// strand by a bare pointer into the spawn's state, and a child that ended in
// the meantime had already freed it. Here every cancellation reaches a child
// on the children's strand, from a state the children themselves keep alive,
// and only while that child still runs.
#pragma once

#include "platform/sync/waits.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace platform::sync {

namespace child_tasks_detail {

using Strand = boost::asio::strand<boost::asio::any_io_executor>;

// What the children of one call share. Every member is touched on the strand
// only; the caller's handler leaves it exactly once, when the last child ends.
template <typename Handler>
class ChildGroup {
 public:
  ChildGroup(Strand strand, std::size_t count, Handler waiter)
      : strand_(std::move(strand)),
        signals_(std::make_unique<boost::asio::cancellation_signal[]>(count)),
        running_(count, true),
        left_(count),
        waiter_(std::move(waiter)) {}

  const Strand& strand() const { return strand_; }
  boost::asio::cancellation_slot slot(std::size_t index) { return signals_[index].slot(); }

  // A child has ended; `decided` when its result settled the outcome.
  void ended(std::size_t index, bool decided) {
    running_[index] = false;
    --left_;
    if (decided) cancel_running(boost::asio::cancellation_type::terminal);
    if (left_ == 0) release_waiter();
  }

  void cancel_running(boost::asio::cancellation_type type) {
    for (std::size_t i = 0; i < running_.size(); ++i) {
      if (running_[i]) signals_[i].emit(type);
    }
  }

 private:
  void release_waiter() {
    auto executor = boost::asio::get_associated_executor(*waiter_, strand_);
    boost::asio::dispatch(executor, [waiter = std::move(*waiter_)]() mutable { std::move(waiter)(); });
    waiter_.reset();
  }

  Strand strand_;
  std::unique_ptr<boost::asio::cancellation_signal[]> signals_;
  std::vector<bool> running_;
  std::size_t left_;
  std::optional<Handler> waiter_;
};

// Starts `children` on `strand` and completes once every one has ended.
template <typename Child>
struct StartChildren {
  Strand strand;
  std::vector<Child> children;

  template <typename Handler>
  void operator()(Handler handler) {
    namespace asio = boost::asio;
    auto caller_slot = asio::get_associated_cancellation_slot(handler);
    auto group = std::make_shared<ChildGroup<Handler>>(strand, children.size(), std::move(handler));
    // The caller's slot holds no strong reference: the caller's handler lives
    // in the group, and a cycle through the caller's slot would keep both
    // alive when the loop is torn down with the children pending.
    if (caller_slot.is_connected()) {
      caller_slot.assign([weak = std::weak_ptr(group)](asio::cancellation_type type) {
        if (auto alive = weak.lock()) {
          auto& strand = alive->strand();
          asio::dispatch(strand, [alive = std::move(alive), type] { alive->cancel_running(type); });
        }
      });
    }
    // Spawned from the strand, so that no child can end while the others
    // are still being started from the caller's thread.
    asio::dispatch(strand, [group = std::move(group), children = std::move(children)]() mutable {
      for (std::size_t i = 0; i < children.size(); ++i) {
        asio::co_spawn(group->strand(), std::move(children[i]),
                       asio::bind_cancellation_slot(group->slot(i), [group, i](std::exception_ptr, bool decided) {
                         group->ended(i, decided);
                       }));
      }
    });
  }
};

}  // namespace child_tasks_detail

// `on_result(index, T&&) -> bool`: true when the children still running are
// no longer needed.
template <typename T, typename OnResult>
boost::asio::awaitable<void> drive_children(std::vector<boost::asio::awaitable<T>> children,
                                            OnResult on_result) {
  namespace asio = boost::asio;
  if (children.empty()) co_return;
  auto child = [&on_result](std::size_t index, asio::awaitable<T> work) -> asio::awaitable<bool> {
    T result = co_await std::move(work);
    // A child cancelled because the outcome was decided (or the caller left)
    // may still end with a value; nobody wants it any more.
    if (cancelled(co_await asio::this_coro::cancellation_state)) co_return false;
    co_return on_result(index, std::move(result));
  };
  auto executor = co_await asio::this_coro::executor;
  child_tasks_detail::StartChildren<asio::awaitable<bool>> start{asio::make_strand(executor), {}};
  start.children.reserve(children.size());
  for (std::size_t i = 0; i < children.size(); ++i) start.children.push_back(child(i, std::move(children[i])));
  // A child that was cancelled, or failed, ends with an exception; its result
  // was not wanted any more, so it is dropped.
  co_await asio::async_initiate<decltype(asio::deferred), void()>(std::move(start), asio::deferred);
}

}  // namespace platform::sync
