/*
 * Tests the shared state behind a fill: the registry that gives callers of one key the same
 * record, the lock that carries an outcome from one holder to the next, and the live progress that
 * readers follow while chunks arrive. A fill sets its outcome while holding the lock, and whoever
 * gets the lock next reads it. On the live side a reader asks for a chunk by index, waits for a
 * change when there is none yet, and stops when the status or the closed flag says so. Event loops
 * are advanced by hand where the order of steps matters.
 */
#include "velto/src/segments/segment_fill.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <latch>
#include <thread>

#include "platform/runtime/blocking_pool.hpp"

namespace {

namespace asio = boost::asio;
using namespace velto::segments;
using namespace std::chrono_literals;

TEST(SegmentFillRegistry, ConcurrentCallersShareOneRecord) {
  SegmentFillRegistry registry({});
  std::vector<std::shared_ptr<SegmentFill>> seen(64);
  // Holds the threads back until all 64 have arrived, so that their lookups really compete for a
  // key that does not exist yet.
  std::latch start(64);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      // Each thread writes its own slot, and the slots are read only after the joins, so the
      // vector needs no lock.
      seen[i] = registry.get_or_create("anikoto:v2:movy:stripped:u");
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& fill : seen) EXPECT_EQ(fill, seen.front());
  EXPECT_EQ(registry.size(), 1u);
}

TEST(SegmentFillRegistry, IdleRecordsGoButNeverWhileAFillHoldsThem) {
  auto clock = std::make_shared<platform::cache::ManualClock>();
  SegmentFillRegistry registry({600s, clock});
  auto running = registry.get_or_create("running");
  auto guard = SegmentFill::try_fill(running);  // a fill in progress holds the record
  ASSERT_TRUE(guard);
  guard->set(FillOutcome::TransferFailed);
  registry.get_or_create("idle");
  // One second short of the idle time, so both records stay. The next step reaches exactly 600 s,
  // and that is already enough for a record to go.
  clock->advance(599s);
  registry.sweep();
  EXPECT_EQ(registry.size(), 2u);
  clock->advance(1s);
  registry.sweep();
  EXPECT_EQ(registry.size(), 1u);  // "idle" went; "running" is still held
  EXPECT_EQ(registry.get_or_create("running"), running);
  // Read straight from the record, because the guard is still held and a second one could not be
  // taken.
  EXPECT_EQ(running->outcome_value, FillOutcome::TransferFailed);

  // Both holds have to go, the guard and the pointer. The clock then moves a full 600 s, as the
  // lookup above may have counted as a use.
  guard.reset();
  running.reset();
  clock->advance(600s);
  registry.sweep();
  EXPECT_EQ(registry.size(), 0u);
  // The old record is gone with its outcome, so the same key starts again from None.
  EXPECT_EQ(registry.get_or_create("running")->outcome_value, FillOutcome::None);
}

TEST(SegmentFill, TheOutcomeGuardMovesBetweenTasksAndTheNextHolderReadsTheOutcome) {
  asio::io_context io;
  auto fill = new_segment_fill();
  auto guard = SegmentFill::try_fill(fill);
  ASSERT_TRUE(guard);
  EXPECT_TRUE(guard->first_holder());
  EXPECT_FALSE(SegmentFill::try_fill(fill));
  std::optional<FillOutcome> waiter_saw;
  std::optional<bool> waiter_first;
  // Started before the task that releases the lock, so on this single-threaded loop it is already
  // waiting when the outcome is set.
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    auto next = co_await SegmentFill::wait_fill(fill);
    if (next) waiter_saw = next->outcome();
    if (next) waiter_first = next->first_holder();
  }, asio::detached);
  // The filler hands its guard to another task, which ends the fill.
  asio::co_spawn(io, [held = std::move(*guard)]() mutable -> asio::awaitable<void> {
    // The outcome must be set before the release: from then on the waiter may hold the lock and
    // read it.
    held.set(FillOutcome::Complete);
    held.release();
    co_return;
  }, asio::detached);
  // The guard inside was moved from, so destroying it must not unlock the record; the lock belongs
  // to the task that has not run yet.
  guard.reset();
  io.run();
  EXPECT_EQ(waiter_saw, FillOutcome::Complete);
  EXPECT_EQ(waiter_first, false);  // a fill ran before: the caches must be asked again
  // The waiter's guard ended with its coroutine, so nobody holds the lock any more.
  EXPECT_FALSE(fill->outcome.is_locked());
}

TEST(LiveProgress, ReadersSeeChunksInOrderAndLearnTheEnd) {
  asio::io_context io;
  auto live = std::make_shared<LiveFill>(HeaderMap{}, 6);
  auto reader = live->try_join();
  ASSERT_TRUE(reader);
  std::string received;
  LiveStatus final_status = LiveStatus::Running;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    std::size_t next = 0;
    for (;;) {
      auto step = reader->read(next);
      // The chunk is handled before the status. "def" and the finish both arrive before the reader
      // runs again, and a reader that looked at the status first would lose the last three bytes.
      if (step.chunk) {
        received += step.chunk->view();
        ++next;
        continue;
      }
      if (step.status != LiveStatus::Running || step.closed) {
        final_status = step.status;
        co_return;
      }
      if (!co_await reader->changed()) co_return;
    }
  }, asio::detached);
  // Lets the reader find nothing and begin to wait, so the chunk appended next has to wake it.
  io.poll();
  live->progress->append(ByteChunk("abc"));
  io.poll();
  live->progress->append(ByteChunk("def"));
  live->progress->finish(LiveStatus::Finished);
  io.run();
  EXPECT_EQ(received, "abcdef");
  EXPECT_EQ(final_status, LiveStatus::Finished);
}

TEST(LiveProgress, ALateReaderStartsFromTheFirstChunk) {
  auto live = std::make_shared<LiveFill>(HeaderMap{}, 40);
  for (int i = 0; i < 40; ++i) live->progress->append(ByteChunk(std::string(1, static_cast<char>('a' + i % 26))));
  auto reader = live->try_join();
  ASSERT_TRUE(reader);
  // Chunks stay available by index after they were written, so joining late costs nothing. Index
  // 40 is one past the last, and reading there gives no chunk instead of failing.
  for (std::size_t i = 0; i < 40; ++i) ASSERT_TRUE(reader->read(i).chunk) << i;
  EXPECT_FALSE(reader->read(40).chunk);
}

TEST(LiveProgress, TheWriterLearnsWhenTheLastReaderLeaves) {
  asio::io_context io;
  auto live = std::make_shared<LiveFill>(HeaderMap{}, 10);
  auto first = live->try_join();
  auto second = live->try_join();
  bool gone = false;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    gone = (co_await live->progress->no_readers()).has_value();
  }, asio::detached);
  io.poll();
  first.reset();
  io.poll();
  EXPECT_FALSE(gone);
  // Closing is refused while someone is attached. A true result also shuts the door, which is why
  // it is asked again only after the second reader has left.
  EXPECT_FALSE(live->close_if_unread());  // one reader is still attached
  second.reset();
  io.run();
  EXPECT_TRUE(gone);
  EXPECT_TRUE(live->close_if_unread());
  EXPECT_FALSE(live->try_join());  // no reader can attach once the fill gave up
}

TEST(LiveProgress, AFailedFillIsNotJoinedAndAClosedOneWakesItsReaders) {
  auto failed = std::make_shared<LiveFill>(HeaderMap{}, 10);
  failed->progress->finish(LiveStatus::Failed);
  // A reader that joined a failed fill could only receive its failure, so none is let in.
  EXPECT_FALSE(failed->try_join());

  asio::io_context io;
  auto live = std::make_shared<LiveFill>(HeaderMap{}, 10);
  auto reader = live->try_join();
  // Keeps the progress alive, so that what wakes the reader is the release of the live fill and
  // not the end of the progress object.
  auto progress = live->progress;
  bool woke = false;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    // Looks at the present state first, so that the wait which follows is for something newer.
    reader->read(0);
    co_await reader->changed();
    // No finish was ever called here: the closed flag alone tells the reader that no writer is
    // left.
    woke = reader->read(0).closed;
  }, asio::detached);
  io.poll();
  live.reset();  // the writer's LiveFill is released
  io.run();
  EXPECT_TRUE(woke);
}

TEST(LiveProgress, ManyThreadsReadWhileOneWrites) {
  platform::runtime::BlockingPool pool(4);
  auto live = std::make_shared<LiveFill>(HeaderMap{}, 2000);
  constexpr int kReaders = 16;
  std::atomic<int> complete{0};
  std::vector<std::future<void>> done;
  for (int r = 0; r < kReaders; ++r) {
    // Joined on this thread before the first append. The shared pointer is copied into the
    // coroutine's lambda, so the reader lives as long as its task.
    auto reader = std::make_shared<LiveProgress::Reader>(*live->try_join());
    done.push_back(asio::co_spawn(pool, [reader, &complete]() -> asio::awaitable<void> {
      std::size_t next = 0, bytes = 0;
      for (;;) {
        auto step = reader->read(next);
        if (step.chunk) {
          bytes += step.chunk->size();
          ++next;
          continue;
        }
        // The status is enough in this loop, since the live fill outlives the readers and is ended
        // by an explicit finish.
        if (step.status != LiveStatus::Running) break;
        if (!co_await reader->changed()) co_return;
      }
      if (bytes == 2000) complete.fetch_add(1);
    }, asio::use_future));
  }
  // 200 chunks of 10 bytes are the 2000 each reader must count, written while 16 readers share the
  // pool's four threads.
  for (int i = 0; i < 200; ++i) live->progress->append(ByteChunk(std::string(10, 'x')));
  live->progress->finish(LiveStatus::Finished);
  // Waits for the reader and rethrows what its coroutine threw, so the total is compared only
  // after the last one has ended.
  for (auto& f : done) f.get();
  EXPECT_EQ(complete.load(), kReaders);
}

}  // namespace
