#include "platform/sync/channel.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

#include <memory>
#include <string>
#include <vector>

#include "platform/sync/watch.hpp"
#include "platform/tests/sync/async_harness.hpp"

namespace platform::sync {
namespace {

using test::Harness;

class ChannelTest : public ::testing::TestWithParam<unsigned> {};
INSTANTIATE_TEST_SUITE_P(Threads, ChannelTest, test::kThreadCounts);

TEST_P(ChannelTest, ItemsArriveInOrderAndSendersWaitForSpace) {
  Harness h(GetParam());
  auto [tx, rx] = make_channel<int>(2);
  std::atomic<int> sent{0};
  auto producer = h.spawn([&, tx = std::move(tx)]() mutable -> asio::awaitable<void> {
    for (int i = 0; i < 50; ++i) {
      EXPECT_TRUE(co_await tx.send(i));
      ++sent;
    }
  });
  // Nothing is received yet: the producer stops after filling the two slots.
  h.wait_until([&] { return sent.load() == 2; });
  std::vector<int> got;
  auto consumer = h.spawn([&]() -> asio::awaitable<void> {
    for (;;) {
      auto item = co_await rx.receive();
      if (!item) {
        EXPECT_EQ(item.error(), ChannelErrc::closed);  // every sender is gone
        break;
      }
      got.push_back(*item);
    }
  });
  h.wait_all({producer, consumer});
  ASSERT_EQ(got.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(got[i], i);
}

TEST_P(ChannelTest, TrySendAndTryReceiveReportFullEmptyAndClosed) {
  auto [tx, rx] = make_channel<std::string>(1);
  EXPECT_EQ(rx.try_receive(), std::unexpected(ChannelErrc::empty));
  EXPECT_TRUE(tx.try_send("a"));
  EXPECT_EQ(tx.try_send("b"), std::unexpected(ChannelErrc::full));
  EXPECT_EQ(rx.try_receive(), ChannelResult<std::string>("a"));
  EXPECT_TRUE(tx.try_send("c"));
  rx.close();  // drops "c" and refuses more
  EXPECT_TRUE(tx.is_closed());
  EXPECT_EQ(tx.try_send("d"), std::unexpected(ChannelErrc::closed));
  EXPECT_EQ(rx.try_receive(), std::unexpected(ChannelErrc::closed));
}

TEST_P(ChannelTest, DroppedReceiverFailsAWaitingSender) {
  Harness h(GetParam());
  auto [tx, rx] = make_channel<int>(1);
  auto receiver = std::make_unique<Receiver<int>>(std::move(rx));
  std::optional<ChannelResult<void>> second_send;
  std::atomic<bool> first_sent{false};
  auto producer = h.spawn([&]() -> asio::awaitable<void> {
    EXPECT_TRUE(co_await tx.send(1));
    first_sent = true;
    second_send = co_await tx.send(2);  // waits: the only slot is taken
  });
  h.wait_until([&] { return first_sent.load(); });
  // Runs on the producer's strand once it has suspended in the second send.
  std::atomic<bool> suspended{false};
  h.on_strand(producer, [&] { suspended = true; });
  h.wait_until([&] { return suspended.load(); });
  receiver.reset();
  h.wait_done(producer);
  ASSERT_TRUE(second_send);
  EXPECT_EQ(*second_send, std::unexpected(ChannelErrc::closed));
}

TEST_P(ChannelTest, WaitingSendAndReceiveAreCancellable) {
  Harness h(GetParam());
  auto [tx, rx] = make_channel<int>(1);
  ASSERT_TRUE(tx.try_send(1));
  std::optional<ChannelResult<void>> send_outcome;
  auto sender = h.spawn([&]() -> asio::awaitable<void> { send_outcome = co_await tx.send(2); });
  auto [tx2, rx2] = make_channel<int>(1);
  std::optional<ChannelResult<int>> receive_outcome;
  auto receiver = h.spawn([&]() -> asio::awaitable<void> { receive_outcome = co_await rx2.receive(); });
  // Give both time to reach their waits (their strands go idle), then cancel.
  for (auto& t : {sender, receiver}) {
    std::atomic<bool> idle{false};
    h.on_strand(t, [&] { idle = true; });
    h.wait_until([&] { return idle.load(); });
    h.cancel(t);
  }
  h.wait_all({sender, receiver});
  EXPECT_EQ(send_outcome, ChannelResult<void>(std::unexpected(ChannelErrc::cancelled)));
  EXPECT_EQ(receive_outcome, ChannelResult<int>(std::unexpected(ChannelErrc::cancelled)));
  // The cancelled send left nothing behind; the slot is still held by item 1.
  EXPECT_EQ(rx.try_receive(), ChannelResult<int>(1));
  EXPECT_EQ(rx.try_receive(), std::unexpected(ChannelErrc::empty));
  (void)tx2;
}

TEST_P(ChannelTest, WatchDeliversTheLatestValueOnceAndThenClosed) {
  Harness h(GetParam());
  auto watch = std::make_unique<Watch<int>>(0);
  auto rx = watch->subscribe();
  EXPECT_FALSE(rx.has_changed());
  watch->send(1);
  watch->send(2);  // 1 is skipped: only the latest matters
  EXPECT_TRUE(rx.has_changed());
  std::vector<ChannelResult<int>> seen;
  std::atomic<bool> waiting_third{false};
  auto task = h.spawn([&]() -> asio::awaitable<void> {
    seen.push_back(co_await rx.changed());
    waiting_third = true;
    seen.push_back(co_await rx.changed());
    seen.push_back(co_await rx.changed());
  });
  h.wait_until([&] { return waiting_third.load(); });
  watch->send(3);
  h.wait_until([&] { return !rx.has_changed(); });
  watch.reset();  // closing ends the next wait
  h.wait_done(task);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], ChannelResult<int>(2));
  EXPECT_EQ(seen[1], ChannelResult<int>(3));
  EXPECT_EQ(seen[2], std::unexpected(ChannelErrc::closed));
}

TEST_P(ChannelTest, WatchWaitIsCancellable) {
  Harness h(GetParam());
  Watch<int> watch(5);
  auto rx = watch.subscribe();
  std::optional<ChannelResult<int>> outcome;
  auto task = h.spawn([&]() -> asio::awaitable<void> {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(1));
    auto r = co_await (rx.changed() || timer.async_wait(asio::use_awaitable));
    if (r.index() == 0) outcome = std::get<0>(r);
  });
  h.wait_done(task);
  EXPECT_FALSE(outcome);  // the timer won
  EXPECT_EQ(rx.get(), 5);
}

}  // namespace
}  // namespace platform::sync
