// The upstream limiter: admissions, its queue bound, its wait bound, its
// counters, and admissions that end because their caller went away.
#include "portun/src/orvo/upstream/limiter.hpp"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include "platform/runtime/runtime.hpp"

namespace orvo {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using Admitted = std::expected<UpstreamPermit, UpstreamError>;

// Drives admit_upstream against small limits and reads the limiter's counters after each step. A
// permit keeps its place until it is released or destroyed, so tests hold permits in locals to
// fill the limiter. Waiters run as coroutines on the runtime, and tests poll pending() to know
// that they have joined the queue. Those coroutines borrow the limiter, so their futures are
// collected before it goes out of scope.
asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  // With as_tuple a cancelled wait yields its error as a value, dropped here, instead of throwing.
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

struct LimiterTest : ::testing::Test {
  platform::runtime::Runtime runtime{2};

  Admitted admit(UpstreamLimiter& limiter, std::chrono::milliseconds bound) {
    return runtime.block_on(admit_upstream(limiter, bound));
  }
  // Waits for a permit until `bound`, but gives up after `patience`, as a
  // request abandoned by its own time limit does.
  std::future<void> impatient(UpstreamLimiter& limiter, std::chrono::milliseconds bound,
                              std::chrono::milliseconds patience, bool hold = false) {
    return asio::co_spawn(
        runtime.next_executor(),
        [&limiter, bound, patience, hold]() -> asio::awaitable<void> {
          // This lambda borrows the outer coroutine's variables, which stay alive because `||`
          // waits for both sides to finish, the cancelled one included.
          auto work = [&]() -> asio::awaitable<void> {
            auto permit = co_await admit_upstream(limiter, bound);
            // Without hold, the permit is given back as soon as it is granted.
            if (permit && hold) co_await sleep_for(10s);
          };
          // The side that finishes first cancels the other. If patience runs out, the admission is
          // cut short in the queue, or a held permit is destroyed during its sleep.
          co_await (work() || sleep_for(patience));
        },
        asio::use_future);
  }
};

TEST(LimiterSize, FollowsTheProcessorCount) {
  // The limit is twice the processor count, kept within 32 and 256: 17 gives 34, while 200 would
  // give 400 and is cut to 256.
  for (auto [processors, limit] : {std::pair{0u, 32u}, {1u, 32u}, {8u, 32u}, {16u, 32u}, {17u, 34u}, {24u, 48u},
                                   {128u, 256u}, {200u, 256u}}) {
    EXPECT_EQ(UpstreamLimiter::limit_for(processors), limit) << processors;
  }
}

TEST_F(LimiterTest, AnIdleAdmissionIsActiveAndPeaksWithoutWaiting) {
  UpstreamLimiter limiter(32);
  auto permit = admit(limiter, 2s);
  ASSERT_TRUE(permit);
  EXPECT_EQ(limiter.active(), 1u);
  EXPECT_EQ(limiter.peak(), 1u);
  EXPECT_EQ(limiter.waits(), 0u);
  // An admitted caller counts as pending too, until its permit is released.
  EXPECT_EQ(limiter.pending(), 1u);
  permit->release();
  EXPECT_EQ(limiter.active(), 0u);
  EXPECT_EQ(limiter.pending(), 0u);
  EXPECT_EQ(limiter.peak(), 1u);
}

TEST_F(LimiterTest, WithEveryPermitHeldAWaitEndsInCapacity) {
  UpstreamLimiter limiter(2);
  auto a = admit(limiter, 1s);
  auto b = admit(limiter, 1s);
  auto refused = admit(limiter, 20ms);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), upstream_error(UpstreamErrorKind::capacity));
  EXPECT_EQ(limiter.waits(), 1u);
  EXPECT_EQ(limiter.rejected(), 1u);
  EXPECT_EQ(limiter.active(), 2u);
  // The refused caller has left the count; only the two holders remain.
  EXPECT_EQ(limiter.pending(), 2u);
}

TEST_F(LimiterTest, PastFourTimesTheLimitAnAdmissionIsRefusedAtOnce) {
  UpstreamLimiter limiter(1);
  auto holder = admit(limiter, 1s);
  std::vector<std::future<void>> queued;
  // The holder and these three make four pending, the bound for a limit of 1, so the next
  // admission is the fifth.
  for (int i = 0; i < 3; ++i) queued.push_back(impatient(limiter, 10s, 300ms));
  while (limiter.pending() < 4) std::this_thread::sleep_for(1ms);
  // Read once the queue is full, so an unchanged value later shows that the refused caller never
  // began to wait.
  const auto waits = limiter.waits();
  auto refused = admit(limiter, 10s);  // would wait 10 s if it were queued
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), upstream_error(UpstreamErrorKind::capacity));
  EXPECT_EQ(limiter.waits(), waits);
  EXPECT_EQ(limiter.rejected(), 1u);
  for (auto& q : queued) q.get();
  EXPECT_EQ(limiter.pending(), 1u);
}

TEST_F(LimiterTest, AbandonedWaitersAndHoldersLeaveTheLimiterAsTheyFoundIt) {
  UpstreamLimiter limiter(2);
  std::vector<std::future<void>> callers;
  for (int i = 0; i < 2; ++i) callers.push_back(impatient(limiter, 10s, 50ms, /*hold=*/true));
  // Two holders and five waiters make seven, under the bound of eight for a limit of 2, so none is
  // refused for lack of room.
  for (int i = 0; i < 5; ++i) callers.push_back(impatient(limiter, 10s, 30ms));
  for (auto& c : callers) c.get();
  EXPECT_EQ(limiter.pending(), 0u);
  EXPECT_EQ(limiter.free_permits(), 2u);
  EXPECT_EQ(limiter.rejected(), 0u);  // going away is not a refusal
  // A zero bound still admits when a permit is free, since no wait is needed.
  EXPECT_TRUE(admit(limiter, 0ms));
}

TEST_F(LimiterTest, PermitsGoToWaitersInArrivalOrder) {
  UpstreamLimiter limiter(1);
  auto holder = admit(limiter, 1s);
  std::mutex mutex;
  std::vector<int> order;
  std::vector<std::future<void>> waiters;
  // Each waiter must be queued before the next is started, or arrival order would be left to
  // chance. Pending has to reach i + 2, the holder plus waiters 0 to i: 2 after the first, 4 after
  // the last.
  for (int i = 0; i < 3; ++i) {  // four admissions in all: the most a limit of 1 queues
    waiters.push_back(asio::co_spawn(
        runtime.executor(),
        [&, i]() -> asio::awaitable<void> {
          auto permit = co_await admit_upstream(limiter, 10s);
          std::lock_guard lock(mutex);
          // The permit is still held here, so the next waiter cannot be admitted until this index
          // is recorded.
          order.push_back(i);
        },
        asio::use_future));
    while (limiter.pending() < static_cast<std::uint64_t>(i + 2)) std::this_thread::sleep_for(1ms);
  }
  holder->release();
  for (auto& w : waiters) w.get();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

}  // namespace
}  // namespace orvo
