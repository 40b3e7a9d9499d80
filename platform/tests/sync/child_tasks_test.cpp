#include "platform/sync/child_tasks.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <string>
#include <vector>

namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

// Counts the children alive, so a test can tell that none outlives the call.
struct Census {
  int alive = 0;
  std::vector<std::size_t> reported;
};

struct Alive {
  explicit Alive(Census& c) : census(c) { ++census.alive; }
  ~Alive() { --census.alive; }
  Census& census;
};

// Yields `turns` times to the loop, then ends with its index.
asio::awaitable<std::size_t> yielding_child(Census& census, std::size_t index, int turns) {
  Alive alive(census);
  for (int i = 0; i < turns; ++i) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  co_return index;
}

asio::awaitable<std::size_t> waits_for_cancel(Census& census, std::size_t index) {
  Alive alive(census);
  co_await platform::sync::until_cancelled();
  co_return index;
}

asio::awaitable<void> yield_turns(int turns) {
  for (int i = 0; i < turns; ++i) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

// Runs `work` to its end on `threads` threads; with more than one, on a
// strand, as the engine's callers run.
void run(asio::io_context& io, asio::awaitable<void> work, int threads = 1) {
  auto done = asio::co_spawn(asio::make_strand(io), std::move(work), asio::use_future);
  std::vector<std::thread> helpers;
  for (int i = 1; i < threads; ++i) helpers.emplace_back([&io] { io.run(); });
  io.run();
  for (auto& t : helpers) t.join();
  done.get();
}

TEST(DriveChildren, EveryResultReachesTheHandlerWhenNoneDecides) {
  asio::io_context io;
  Census census;
  auto work = [&]() -> asio::awaitable<void> {
    std::vector<asio::awaitable<std::size_t>> children;
    for (std::size_t i = 0; i < 4; ++i) children.push_back(yielding_child(census, i, static_cast<int>(3 - i)));
    co_await platform::sync::drive_children(std::move(children), [&](std::size_t index, std::size_t value) {
      EXPECT_EQ(index, value);
      census.reported.push_back(index);
      return false;
    });
    EXPECT_EQ(census.alive, 0);
  };
  run(io, work());
  // The quickest child reports first.
  EXPECT_EQ(census.reported, (std::vector<std::size_t>{3, 2, 1, 0}));
}

TEST(DriveChildren, ADecidingResultCancelsTheOthersAndAwaitsThem) {
  asio::io_context io;
  Census census;
  auto work = [&]() -> asio::awaitable<void> {
    std::vector<asio::awaitable<std::size_t>> children;
    children.push_back(waits_for_cancel(census, 0));
    children.push_back(yielding_child(census, 1, 2));
    children.push_back(waits_for_cancel(census, 2));
    co_await platform::sync::drive_children(std::move(children), [&](std::size_t index, std::size_t) {
      census.reported.push_back(index);
      return true;
    });
    EXPECT_EQ(census.alive, 0);
  };
  run(io, work());
  // The cancelled children end with their index as well, but nobody wants it.
  EXPECT_EQ(census.reported, (std::vector<std::size_t>{1}));
}

// Three children that end after `child_turns` and more turns of the loop,
// under a caller cancelled after `cancel_turns`.
void cancel_while_children_end(int threads, int child_turns, int cancel_turns) {
  asio::io_context io;
  Census census;
  auto driven = [&]() -> asio::awaitable<void> {
    std::vector<asio::awaitable<std::size_t>> children;
    for (std::size_t i = 0; i < 3; ++i) children.push_back(yielding_child(census, i, child_turns + static_cast<int>(i)));
    co_await platform::sync::drive_children(std::move(children), [&](std::size_t index, std::size_t) {
      census.reported.push_back(index);
      return false;
    });
    // Resumed whether or not it was cancelled, and never before the last child ended.
    EXPECT_EQ(census.alive, 0);
  };
  auto work = [&]() -> asio::awaitable<void> { co_await (driven() || yield_turns(cancel_turns)); };
  run(io, work(), threads);
  EXPECT_EQ(census.alive, 0);
  EXPECT_LE(census.reported.size(), 3u);
}

// The caller's cancellation comes from the caller's executor while children
// end on theirs. Every meeting of the two, turn by turn: a cancellation that
// arrives after the child it was meant for has ended must touch nothing of
// it (the sanitizer builds see any such touch).
TEST(DriveChildren, ACallerCancelledWhileItsChildrenEndLeavesNothingBehind) {
  for (int threads : {1, 3}) {
    for (int child_turns = 0; child_turns < 5; ++child_turns) {
      for (int cancel_turns = 0; cancel_turns < 6; ++cancel_turns) {
        SCOPED_TRACE(std::to_string(threads) + " threads, children end after " + std::to_string(child_turns) +
                     " turns, cancelled after " + std::to_string(cancel_turns));
        cancel_while_children_end(threads, child_turns, cancel_turns);
      }
    }
  }
}

TEST(DriveChildren, NoChildrenIsDoneAtOnce) {
  asio::io_context io;
  auto work = []() -> asio::awaitable<void> {
    co_await platform::sync::drive_children(std::vector<asio::awaitable<int>>{}, [](std::size_t, int) { return true; });
  };
  run(io, work());
}

}  // namespace
