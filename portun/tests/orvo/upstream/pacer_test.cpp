// The request pacer: slots one interval apart in the order asked, none past a
// caller's deadline, and slots given back by callers that go away.
#include "portun/src/orvo/upstream/pacer.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include "platform/runtime/runtime.hpp"

namespace orvo {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using platform::cache::ManualClock;

struct PacerTest : ::testing::Test {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  Instant start = clock->now();
};

TEST_F(PacerTest, CallersGetSlotsOneIntervalApart) {
  RequestPacer jikan(1s, clock);
  auto a = jikan.reserve();
  auto b = jikan.reserve();
  auto c = jikan.reserve();
  EXPECT_EQ(a->slot(), start);  // the first request after start-up never waits
  EXPECT_EQ(b->slot(), start + 1s);
  EXPECT_EQ(c->slot(), start + 2s);
  a->use();
  b->use();
  c->use();
  clock->advance(10s);
  EXPECT_EQ(jikan.reserve()->slot(), start + 10s);  // an idle pacer starts at now
}

TEST_F(PacerTest, NoSlotIsReservedPastTheCallersDeadline) {
  RequestPacer anilist(2s, clock);
  anilist.reserve()->use();
  anilist.reserve()->use();  // the next free slot is now start + 4 s
  EXPECT_FALSE(anilist.reserve(start + 3s));
  auto within = anilist.reserve(start + 4s);
  ASSERT_TRUE(within);
  EXPECT_EQ(within->slot(), start + 4s);
}

TEST_F(PacerTest, AnUnusedLastSlotIsGivenBack) {
  RequestPacer pacer(1s, clock);
  pacer.reserve()->use();
  { auto abandoned = pacer.reserve(); }  // start + 1 s, the last one reserved: given back
  auto kept = pacer.reserve();
  EXPECT_EQ(kept->slot(), start + 1s);   // the same slot again
  {
    auto middle = std::move(*kept);
    pacer.reserve()->use();  // start + 2 s
  }  // `middle` is not the last one reserved any more: its slot stays taken
  EXPECT_EQ(pacer.reserve()->slot(), start + 3s);
}

TEST_F(PacerTest, AWaiterThatGivesUpGivesItsSlotBack) {
  using namespace asio::experimental::awaitable_operators;
  platform::runtime::Runtime runtime(1);
  RequestPacer pacer(200ms, clock);  // the clock stands still: every later slot lies ahead
  EXPECT_TRUE(runtime.block_on(wait_for_pacer_slot(pacer)));
  auto gave_up = runtime.block_on([&]() -> asio::awaitable<bool> {
    asio::steady_timer patience(co_await asio::this_coro::executor, 10ms);
    auto first = co_await (wait_for_pacer_slot(pacer) || patience.async_wait(asio::use_awaitable));
    co_return first.index() == 1;
  }());
  EXPECT_TRUE(gave_up);
  EXPECT_EQ(pacer.reserve()->slot(), start + 200ms);  // reused, not skipped
  EXPECT_FALSE(runtime.block_on(wait_for_pacer_slot(pacer, start + 100ms)));
}

}  // namespace
}  // namespace orvo
