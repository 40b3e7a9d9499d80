/*
 * Runs segment fills from a scripted upstream and checks what readers receive, what ends up in
 * memory and on disk, which outcome is recorded and which counters move. A test builds a job,
 * changes it, attaches a reader through a channel or a live fill, and only then moves the job into
 * the fill coroutine. Nothing proceeds until the event loop runs; disk work happens on a separate
 * pool, which is usually joined before files are inspected. Readers leave by dropping their body,
 * and much of the code is about when that may cancel a fill.
 */
#include "velto/src/segments/segment_fill_task.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <fcntl.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/runtime/blocking_pool.hpp"
#include "velto/src/disk_cache/entry_file.hpp"
#include "velto/tests/segments/scripted_body.hpp"
#include "velto/tests/support/temp_folder.hpp"

namespace {

namespace asio = boost::asio;
namespace http = platform::http;
using namespace velto::segments;
using namespace std::chrono_literals;
using disk_test::Script;
using disk_test::ScriptedBody;
using disk_test::TempFolder;

// The declaration order matters: the memory cache is built from the tuning, and the final path
// from the folder and the key. Jobs keep pointers to the cache and the counters, so this object
// must outlive the fills it starts.
struct Fill {
  TempFolder folder;
  asio::io_context io;
  platform::runtime::BlockingPool pool{1};
  velto::StreamStats stats;
  velto::EngineTuning tuning = [] {
    velto::EngineTuning sized;
    sized.segment_cache_bytes = 64 << 20;
    sized.memory_cache_ttl_secs = 3600;
    return sized;
  }();
  velto::SegmentMemoryCache memory{velto::segment_cache_options(tuning)};
  std::shared_ptr<SegmentFill> fill = new_segment_fill();
  const velto::SegmentCacheKey key = "anikoto:v2:movy:stripped:https://cdn.fake-media.net/1.ts";
  std::string final_path = cache_file_path(folder.str(), key);
  // Listed empty: it holds only what the fill stores.
  std::shared_ptr<velto::segments::DiskIndex> index = [] {
    auto listed = std::make_shared<velto::segments::DiskIndex>();
    listed->load({});
    return listed;
  }();

  // Members declared after the pool are destroyed before it, so work still running there is waited
  // for while the index and the cache exist.
  ~Fill() { pool.join(); }

  // A job as a download would hand it over, with a disk copy.
  FillJob job(Script script, std::optional<std::uint64_t> expected) {
    FillJob job;
    job.expected = expected;
    job.memory_cache = &memory;
    // These headers are copied into the disk copy further down, so changing them on the finished
    // job would not reach the file.
    job.stored_headers.add("content-type", "video/mp2t");
    if (expected) job.stored_headers.add("content-length", std::to_string(*expected));
    job.key = key;
    job.limit = 1 << 20;
    job.memory_limit = 1 << 20;
    job.storable = true;
    job.disk_copy.emplace(pool, final_path, job.stored_headers, index);
    job.upstream = std::make_unique<ScriptedBody>(std::move(script));
    job.start = std::chrono::steady_clock::now();
    // The job owns the fill lock from here on, and it travels with the job when that is moved. Two
    // jobs cannot be made from one fixture while the first still holds it.
    job.outcome = SegmentFill::try_fill(fill);
    job.stats = &stats;
    // Limits, not expectations: long enough that a loaded sanitizer run
    // never hits them on the paths that should succeed.
    job.timings = {250ms, 250ms, 250ms};
    return job;
  }

  // A channel for the requesting client.
  std::shared_ptr<ChannelBody> channel(FillJob& job, std::size_t depth = 4) {
    // The depth bounds how many items can wait unread, so a small value lets a slow reader hold
    // the fill back. The sender goes into the job, so this has to be called before the job is
    // moved.
    auto [sender, receiver] = platform::sync::make_channel<ChannelItem>(depth);
    job.channel = std::move(sender);
    return std::make_shared<ChannelBody>(std::move(receiver));
  }

  // A live fill for the job, and a body reading it.
  std::shared_ptr<LiveBody> live(FillJob& job) {
    // The announced length is read without a check: a job for a live fill must have been made with
    // an expected value.
    job.live = std::make_shared<LiveFill>(job.stored_headers, *job.expected);
    // The reader joins before the fill is published or started, so the fill does not begin without
    // anyone attached.
    auto body = std::make_shared<LiveBody>(*job.live->try_join(), *job.expected, stats);
    fill->publish_live(job.live);
    return body;
  }

  void start(FillJob job) { asio::co_spawn(io, run_segment_fill(std::move(job)), asio::detached); }

  FillOutcome outcome() {
    // Taking the lock again is itself a check: it works only once the job's guard is gone, and the
    // new guard reads what the last fill recorded.
    auto guard = SegmentFill::try_fill(fill);
    EXPECT_TRUE(guard) << "the fill still holds the lock";
    return guard ? guard->outcome() : FillOutcome::None;
  }

  bool temporary_files_left() const {
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
      // A fill that ends, whether well or badly, must have renamed or removed its temporary file.
      if (entry.path().extension() == ".tmp") return true;
    }
    return false;
  }
};

// Everything a body yields, and how it ended.
struct Read {
  std::string bytes;
  std::optional<std::string> error;
};

// The body is taken by value, so the coroutine's frame shares ownership. If the caller gives up
// its own pointer, the body is dropped when this read ends, which is how the tests let a client
// leave. The limit is checked between chunks, so the result can be longer than stop_after when a
// chunk crosses it.
asio::awaitable<Read> read_all(std::shared_ptr<http::BodySource> body, std::size_t stop_after = SIZE_MAX) {
  Read read;
  while (read.bytes.size() < stop_after) {
    auto chunk = co_await body->next();
    if (!chunk) {
      read.error = chunk.error().message;
      break;
    }
    if (!*chunk) break;
    read.bytes += **chunk;
  }
  co_return read;
}

std::string notice() { return "upstream media stream failed... /\xE1\x90\xA0 - \xCB\x95 -\xE3\x83\x9E"; }

TEST(SegmentFillTask, ACompleteBodyIsStoredOnDiskAndInMemory) {
  Fill f;
  auto job = f.job({{"abc", "defg"}}, std::nullopt);
  // Turns on collecting chunks for the memory copy. Tests with a live fill leave it out and still
  // expect a memory entry.
  job.memory_chunks.emplace();
  auto body = f.channel(job);
  f.start(std::move(job));
  auto read = asio::co_spawn(f.io, read_all(body), asio::use_future);
  f.io.run();
  // The event loop returning says nothing about the pool's thread, so it is joined before the disk
  // is checked.
  f.pool.join();
  EXPECT_EQ(read.get().bytes, "abcdefg");
  EXPECT_EQ(f.outcome(), FillOutcome::Complete);
  auto entry = f.memory.get(f.key);
  ASSERT_TRUE(entry);
  EXPECT_EQ((*entry)->body, "abcdefg");
  EXPECT_EQ((*entry)->headers.get("content-length"), "7");  // what arrived, no length was announced
  EXPECT_TRUE(std::filesystem::exists(f.final_path));
  EXPECT_TRUE(f.index->may_hold(f.final_path));
  EXPECT_FALSE(f.temporary_files_left());
  EXPECT_EQ(f.stats.downloads.load(), 1u);
  // 3 + 4 bytes from the upstream. The number served is the same because there is one reader and
  // it reads to the end.
  EXPECT_EQ(f.stats.download_bytes.load(), 7u);
  EXPECT_EQ(f.stats.bytes_served.load(), 7u);
  // A live fill left in place after the end could still be offered to later requests.
  EXPECT_FALSE(f.fill->live());
}

// The body goes to disk in batches, whole and in order, under the header
// block it was started with.
TEST(SegmentFillTask, ABodyOfSeveralBatchesIsStoredWhole) {
  Fill f;
  Script script;
  std::string whole;
  // Ten chunks of 100,000 bytes make 1,000,000, just under the limit of 1,048,576. Each has its
  // own letter, so a lost, repeated or swapped batch shows up in the comparison.
  for (int i = 0; i < 10; ++i) {  // almost four batches, within the job's limit
    script.chunks.push_back(std::string(100'000, static_cast<char>('a' + i)));
    whole += script.chunks.back();
  }
  auto job = f.job(script, whole.size());
  auto requester = f.live(job);
  f.start(std::move(job));
  auto read = asio::co_spawn(f.io, read_all(requester), asio::use_future);
  f.io.run();
  f.pool.join();
  EXPECT_EQ(read.get().bytes, whole);
  EXPECT_FALSE(f.temporary_files_left());
  const int fd = ::open(f.final_path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  BufferedFile file(fd);
  // Reading the header leaves the file at the first body byte, so the body can be read straight
  // after it.
  auto header = read_entry_header(file);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->headers.get("content-length"), std::to_string(whole.size()));
  std::string body(whole.size(), '\0');
  ASSERT_TRUE(file.read_exact(body.data(), body.size()));
  EXPECT_EQ(body, whole);
  char extra;
  // Not one byte may follow the body; a batch written twice would be found here.
  EXPECT_FALSE(file.read_exact(&extra, 1));
}

TEST(SegmentFillTask, AShortBodyFailsTheTransferAndStoresNothing) {
  Fill f;
  // 500 + 499 = 999 bytes against 1000 announced: the upstream ends normally, and only the count
  // shows that a byte is missing.
  auto job = f.job({{std::string(500, 'a'), std::string(499, 'b')}}, 1000);
  auto body = f.channel(job);
  f.start(std::move(job));
  auto read = asio::co_spawn(f.io, read_all(body), asio::use_future);
  f.io.run();
  f.pool.join();
  auto got = read.get();
  // The bytes had already been passed on when the shortage became known, so the client keeps them
  // and must learn of the failure through the error.
  EXPECT_EQ(got.bytes.size(), 999u);
  EXPECT_EQ(got.error, notice());
  EXPECT_EQ(f.outcome(), FillOutcome::TransferFailed);
  // A body that breaks off counts both as partial and as failed.
  EXPECT_EQ(f.stats.partial_fills.load(), 1u);
  EXPECT_EQ(f.stats.failed_fills.load(), 1u);
  EXPECT_FALSE(f.memory.get(f.key));
  EXPECT_FALSE(std::filesystem::exists(f.final_path));
  EXPECT_FALSE(f.index->may_hold(f.final_path));
  EXPECT_FALSE(f.temporary_files_left());
}

TEST(SegmentFillTask, UpstreamFaultsEndInATransferFailure) {
  struct Case {
    const char* name;
    Script script;
    std::uint64_t limit;
    FillOutcome outcome;
  };
  std::vector<Case> cases;
  cases.push_back({"stall mid-body", {{"abc"}, Script::Then::stall}, 1 << 20, FillOutcome::TransferFailed});
  cases.push_back({"read error", {{"abc"}, Script::Then::fail}, 1 << 20, FillOutcome::TransferFailed});
  // 3 + 4 = 7 bytes pass the limit of 6, while 3 + 3 = 6 in the next case reach it exactly and are
  // accepted. No length is announced in these cases, so the limit is noticed only as chunks
  // arrive.
  cases.push_back({"over the limit", {{"abc", "defg"}}, 6, FillOutcome::TransferFailed});
  cases.push_back({"limit exactly", {{"abc", "def"}}, 6, FillOutcome::Complete});
  // The first batch is on disk already when the body breaks off.
  cases.push_back({"read error after a written batch",
                   {{std::string(DiskCopy::kBatchBytes, 'x'), "abc"}, Script::Then::fail},
                   1 << 20,
                   FillOutcome::TransferFailed});
  for (auto& c : cases) {
    // A new fixture for each case, since the outcome, the cache and the folder would otherwise
    // carry over from the one before.
    Fill f;
    auto job = f.job(c.script, std::nullopt);
    job.memory_chunks.emplace();
    job.limit = c.limit;
    auto body = f.channel(job);
    f.start(std::move(job));
    auto read = asio::co_spawn(f.io, read_all(body), asio::use_future);
    f.io.run();
    f.pool.join();
    EXPECT_EQ(read.get().error.has_value(), c.outcome != FillOutcome::Complete) << c.name;
    EXPECT_EQ(f.outcome(), c.outcome) << c.name;
    // Bytes received before a failure must not be cached: a later request would get them as if
    // they were the full body.
    EXPECT_EQ(f.memory.get(f.key).has_value(), c.outcome == FillOutcome::Complete) << c.name;
    EXPECT_FALSE(f.temporary_files_left()) << c.name;
  }
}

TEST(SegmentFillTask, APrefetchThatFailsLeavesNoOutcome) {
  Fill f;
  auto job = f.job({{"abc"}, Script::Then::fail}, std::nullopt);
  // No client waits for a prefetch, so its failure is counted but not recorded as an outcome.
  // Whoever takes the lock next finds None and not the failure of a request nobody made.
  job.prefetch = true;
  job.memory_chunks.emplace();
  f.start(std::move(job));
  f.io.run();
  f.pool.join();
  EXPECT_EQ(f.outcome(), FillOutcome::None);
  EXPECT_EQ(f.stats.failed_fills.load(), 1u);
}

TEST(SegmentFillTask, AClientThatLeavesCancelsTheFill) {
  Fill f;
  Script script{{"abc", "def", "ghi"}, Script::Then::stall};
  auto job = f.job(script, std::nullopt);
  // Far longer than the test should take, so the end must come from the client leaving and not
  // from a wait running out, which would count as a failed fill.
  job.timings = {10s, 10s, 10s};
  auto body = f.channel(job, 1);
  f.start(std::move(job));
  // The reader stops after "abc", but the test still holds the body, so the channel stays open
  // until the reset below.
  auto read = asio::co_spawn(f.io, read_all(body, 3), asio::use_future);
  f.io.run_for(20ms);
  body.reset();  // the client goes away mid-body
  f.io.run();
  f.pool.join();
  EXPECT_EQ(read.get().bytes, "abc");
  // Leaving is not a fault of the upstream: the outcome stays None and failed_fills stays 0, while
  // the cancellation has its own counter.
  EXPECT_EQ(f.outcome(), FillOutcome::None);
  EXPECT_EQ(f.stats.downstream_cancellations.load(), 1u);
  EXPECT_EQ(f.stats.failed_fills.load(), 0u);
  EXPECT_FALSE(f.temporary_files_left());
  EXPECT_FALSE(std::filesystem::exists(f.final_path));
}

// The reader leaves while the fill waits for a stalled upstream: the fill is
// cancelled then, not when the chunk wait runs out, and a live fill is closed
// to joiners at once.
TEST(SegmentFillTask, AReaderLeavingDuringAStallCancelsTheFillAtOnce) {
  for (bool live : {true, false}) {
    SCOPED_TRACE(live ? "live reader" : "channel reader");
    Fill f;
    // A live fill needs an announced length. Ten bytes are promised and the reader leaves after
    // three, so it has not had the whole body and its leaving must cancel the fill.
    auto job = f.job({{"abc"}, Script::Then::stall}, live ? std::optional<std::uint64_t>(10) : std::nullopt);
    job.timings = {30s, 30s, 30s};
    std::shared_ptr<http::BodySource> body;
    if (live) {
      body = f.live(job);
    } else {
      body = f.channel(job);
    }
    // The job is moved away below, so the live fill is kept here to ask about it afterwards.
    auto fill_live = job.live;
    f.start(std::move(job));
    auto read = asio::co_spawn(f.io, read_all(body, 3), asio::use_future);
    body.reset();  // the reading frame owns it now, and drops it after three bytes
    // Far below the chunk wait: a fill still waiting for the upstream keeps
    // the loop busy for all of it.
    f.io.run_for(5s);
    f.pool.join();
    // The loop counts as stopped only when it has run out of work; after merely using up its five
    // seconds it would not.
    EXPECT_TRUE(f.io.stopped()) << "the fill still waits for the upstream";
    EXPECT_EQ(read.get().bytes, "abc");
    EXPECT_EQ(f.outcome(), FillOutcome::None);
    EXPECT_EQ(f.stats.failed_fills.load(), 0u);
    EXPECT_EQ(f.stats.downstream_cancellations.load(), 1u);
    EXPECT_FALSE(f.temporary_files_left());
    // A request that joined now would wait for chunks that no longer come.
    if (fill_live) EXPECT_FALSE(fill_live->joinable());
  }
}

TEST(SegmentFillTask, LiveReadersFollowTheFillAndLateJoinersReplayIt) {
  Fill f;
  Script script;
  // 50 chunks of 20 bytes add up to the 1000 announced. Neighbouring chunks differ, so a wrong
  // order would show in the replay.
  for (int i = 0; i < 50; ++i) script.chunks.push_back(std::string(20, static_cast<char>('a' + i % 26)));
  auto job = f.job(script, 1000);
  auto requester = f.live(job);
  // Keeps the live fill, and with it the received chunks, after the job has been moved into the
  // fill and has ended.
  auto live = job.live;
  f.start(std::move(job));
  auto first = asio::co_spawn(f.io, read_all(requester), asio::use_future);
  f.io.run();
  f.pool.join();
  const std::string whole = first.get().bytes;
  EXPECT_EQ(whole.size(), 1000u);
  // A reader that attaches after every chunk arrived still reads from the first one.
  LiveBody late(live->progress->attach(), 1000, f.stats);
  std::string replay;
  // The fixture's loop has run out of work and would return at once without a restart, so the
  // replay gets its own.
  asio::io_context io;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    for (;;) {
      auto chunk = co_await late.next();
      if (!chunk || !*chunk) co_return;
      replay += **chunk;
    }
  }, asio::detached);
  io.run();
  EXPECT_EQ(replay, whole);
  EXPECT_EQ(f.outcome(), FillOutcome::Complete);
  ASSERT_TRUE(f.memory.get(f.key));
  EXPECT_EQ((*f.memory.get(f.key))->body, whole);
}

TEST(SegmentFillTask, AChunkPastTheAnnouncedLengthIsNeverPublished) {
  Fill f;
  // 990 + 11 = 1001, one byte too many. The second chunk is refused whole and not cut to the 10
  // bytes that would fit, so the reader ends with 990 bytes and an error.
  auto job = f.job({{std::string(990, 'a'), std::string(11, 'b')}}, 1000);
  auto requester = f.live(job);
  f.start(std::move(job));
  auto read = asio::co_spawn(f.io, read_all(requester), asio::use_future);
  f.io.run();
  f.pool.join();
  auto got = read.get();
  EXPECT_EQ(got.bytes.size(), 990u);
  EXPECT_EQ(got.error, notice());
  EXPECT_EQ(f.outcome(), FillOutcome::TransferFailed);
  EXPECT_FALSE(f.memory.get(f.key));
}

TEST(SegmentFillTask, TheFillGoesOnWhileAJoinerReadsAndStopsWhenTheLastOneLeaves) {
  for (bool joiner_stays : {true, false}) {
    Fill f;
    // The pause comes before the third and the fourth chunk. A joiner that stops at 200 bytes has
    // had two chunks, and the fill then has 100 ms to notice before more data arrives.
    Script script{{std::string(100, 'a'), std::string(100, 'b'), std::string(100, 'c'), std::string(100, 'd')},
                  Script::Then::end, 100ms};
    auto job = f.job(script, 400);
    job.timings = {10s, 10s, 10s};
    auto requester = f.live(job);
    // Joined before the requester leaves, so there is no moment without a reader. With such a gap
    // the fill could be given up in both rounds.
    auto joiner = std::make_shared<LiveBody>(*job.live->try_join(), 400, f.stats);
    f.start(std::move(job));
    requester.reset();  // the requesting client leaves at once
    auto read = asio::co_spawn(f.io, read_all(joiner, joiner_stays ? SIZE_MAX : 200), asio::use_future);
    joiner.reset();  // the reading frame owns it now
    f.io.run();
    f.pool.join();
    EXPECT_EQ(read.get().bytes.size(), joiner_stays ? 400u : 200u);
    // Whose request started the fill does not matter: one remaining reader is enough to complete
    // it, and without any it is cancelled and leaves no outcome.
    EXPECT_EQ(f.outcome(), joiner_stays ? FillOutcome::Complete : FillOutcome::None) << joiner_stays;
    EXPECT_EQ(f.memory.get(f.key).has_value(), joiner_stays);
    EXPECT_EQ(f.stats.failed_fills.load(), 0u);
    EXPECT_EQ(f.stats.downstream_cancellations.load(), joiner_stays ? 1u : 2u);  // each leaver counts itself
  }
}

// The probed head may hold the whole body: its reader can be done and gone
// before the fill runs, and that is no reason to give the fill up.
TEST(SegmentFillTask, AReaderThatHadTheWholeBodyFromTheHeadLeavesTheFillToFinish) {
  Fill f;
  const std::string head(500, 'h');
  // The script has no chunks, so the 500 bytes of the head are the complete body.
  auto job = f.job({{}}, 500);
  auto requester = f.live(job);
  // The head goes to two places: on the live fill for its readers, and into initial_chunks for the
  // fill itself. The flag says that the readers already have it; appended again, it would make
  // 1000 bytes where 500 were announced.
  job.live->progress->append(ByteChunk(std::string(head)));
  job.head_on_live = true;
  job.initial_chunks.push_back(ByteChunk(std::string(head)));
  auto read = asio::co_spawn(f.io, read_all(requester), asio::use_future);
  requester.reset();
  f.io.run();
  EXPECT_EQ(read.get().bytes, head);
  // The loop ran out of work after the read, and run would return at once without this.
  f.io.restart();
  f.start(std::move(job));
  f.io.run();
  f.pool.join();
  EXPECT_EQ(f.outcome(), FillOutcome::Complete);
  ASSERT_TRUE(f.memory.get(f.key));
  EXPECT_EQ((*f.memory.get(f.key))->body, head);
  // The only reader left before the fill began, but with all 500 bytes, so it does not count as a
  // cancellation.
  EXPECT_EQ(f.stats.downstream_cancellations.load(), 0u);
}

TEST(SegmentFillTask, ACommitFailureStillPublishesTheMemoryCopy) {
  Fill f;
  std::filesystem::create_directory(f.final_path);  // the rename cannot replace a folder
  auto job = f.job({{"abc"}}, std::nullopt);
  job.memory_chunks.emplace();
  f.start(std::move(job));
  f.io.run();
  f.pool.join();
  // One stored copy is enough for a complete fill. The disk failure appears in its own counter,
  // and the index must not name a file that was not stored.
  EXPECT_EQ(f.outcome(), FillOutcome::Complete);
  EXPECT_TRUE(f.memory.get(f.key));
  EXPECT_EQ(f.stats.disk_write_failures.load(), 1u);
  EXPECT_FALSE(f.index->may_hold(f.final_path));
  EXPECT_FALSE(f.temporary_files_left());
}

TEST(SegmentFillTask, AStorableBodyThatCouldNotBeStoredAnywhereFails) {
  Fill f;
  auto job = f.job({{"abcdef"}}, std::nullopt);
  job.disk_copy.emplace(f.pool, f.folder.str() + "/missing/entry.bin", job.stored_headers, f.index);  // cannot be made
  // Six bytes do not fit into a memory limit of three, so the second place to store the body fails
  // as well.
  job.memory_limit = 3;
  job.memory_chunks.emplace();
  auto body = f.channel(job);
  f.start(std::move(job));
  auto read = asio::co_spawn(f.io, read_all(body), asio::use_future);
  f.io.run();
  auto got = read.get();
  EXPECT_EQ(got.bytes, "abcdef");  // the client still got every byte
  EXPECT_FALSE(got.error);
  // Failed, not TransferFailed: the transfer itself was whole, and only the storing went wrong.
  EXPECT_EQ(f.outcome(), FillOutcome::Failed);
  EXPECT_EQ(f.stats.disk_write_failures.load(), 1u);
  EXPECT_EQ(f.stats.failed_fills.load(), 1u);
}

TEST(SegmentFillTask, TwoHundredReadersHalfOfThemLeavingEarly) {
  asio::thread_pool readers_pool(4);
  Fill f;
  Script script;
  // 100 chunks of 100 bytes make the announced 10,000.
  for (int i = 0; i < 100; ++i) script.chunks.push_back(std::string(100, static_cast<char>('a' + i % 26)));
  auto job = f.job(script, 10'000);
  auto requester = f.live(job);
  std::vector<std::shared_ptr<LiveBody>> bodies{requester};
  // All 200 readers are attached before the fill starts, so no early leaver can be the last one
  // and close it.
  for (int i = 1; i < 200; ++i) bodies.push_back(std::make_shared<LiveBody>(*job.live->try_join(), 10'000, f.stats));
  std::vector<std::future<Read>> reads;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    // Odd readers stop after 3000 bytes, which is 30 chunks, and even ones read everything: 100 of
    // each kind. The four pool threads run them while the fill runs on a thread of its own, so
    // reading, leaving and writing overlap.
    reads.push_back(asio::co_spawn(readers_pool, read_all(bodies[i], i % 2 ? 3000 : SIZE_MAX), asio::use_future));
  }
  bodies.clear();  // each reader's frame now owns its body; the leavers drop theirs when they stop
  std::thread runner([&] {
    f.start(std::move(job));
    f.io.run();
  });
  std::size_t whole = 0;
  for (auto& read : reads) {
    auto got = read.get();
    if (got.bytes.size() == 10'000 && !got.error) ++whole;
  }
  // Both joins come before the counters are compared, so neither the fill nor a leaving reader is
  // still at work then.
  runner.join();
  readers_pool.join();
  f.pool.join();
  EXPECT_EQ(whole, 100u);
  EXPECT_EQ(f.outcome(), FillOutcome::Complete);
  EXPECT_EQ(f.stats.downstream_cancellations.load(), 100u);
}

// The copy is taken by reference and must live until the coroutine has ended. The three bytes
// match the content-length the test puts in the entry's headers.
asio::awaitable<bool> copy_and_commit(DiskCopy& copy, std::function<void()> beside) {
  co_await copy.add(ByteChunk(std::string("abc")));
  auto committing = copy.commit(std::move(beside));
  co_return co_await std::move(committing);
}

// A fill's memory copy is joined beside the commit, on the pool, so that the
// fresh pages it takes are faulted in there and not on the event loop; it is
// made whether or not the entry could be stored.
TEST(DiskCopy, CommitRunsItsCompanionOnThePoolWhateverTheOutcome) {
  for (const bool creatable : {true, false}) {
    SCOPED_TRACE(creatable ? "stored" : "not stored");
    Fill f;
    velto::segments::HeaderMap headers;
    headers.add("content-type", "video/mp2t");
    headers.add("content-length", "3");
    DiskCopy copy(f.pool, creatable ? f.final_path : f.folder.str() + "/missing/entry.bin", headers, f.index);
    // Empty until the companion runs, so one that was skipped can be told from one that ran on the
    // wrong thread.
    std::optional<std::thread::id> ran_on;
    auto committed =
        asio::co_spawn(f.io, copy_and_commit(copy, [&ran_on] { ran_on = std::this_thread::get_id(); }), asio::use_future);
    f.io.run();
    // The commit reports whether the entry was stored, and the companion's run must not change
    // that result.
    EXPECT_EQ(committed.get(), creatable);
    ASSERT_TRUE(ran_on);
    // This thread runs the event loop, so a different id means that the work was done off the
    // loop.
    EXPECT_NE(*ran_on, std::this_thread::get_id());
    EXPECT_FALSE(f.temporary_files_left());
  }
}

}  // namespace
