// The single-flight state of one segment key, shared by every request for it,
// by prefetches, by the download and by the fill task.
//
// Holding the `outcome` lock is the filler role: at most one download of a
// key runs at a time. Its guard moves from the filler to the download and on
// to the fill task; whoever ends the fill writes the outcome through it and
// then releases it, which lets the next waiter read the outcome.
//
// A running download with a known length that fits in memory publishes a
// LiveFill: later requests join it and read every chunk from the first one,
// then follow the download as it goes.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/cache/clock.hpp"
#include "platform/sync/mutex.hpp"
#include "platform/sync/notify.hpp"
#include "velto/src/disk_cache/byte_chunk.hpp"
#include "velto/src/disk_cache/cache_rules.hpp"
#include "velto/src/segments/cached_reply.hpp"

namespace velto::segments {

// What the last fill of a key came to.
enum class FillOutcome : std::int8_t {
  None = -1,           // nothing to report: look at the caches, fill if needed
  Complete = 0,        // stored: look again
  Failed = 1,          // waiters fail; the next lock holder fills again
  TransferFailed = 2,  // waiters fail, and so does, once, the next lock holder
};

// The state of a running download's body as live readers see it.
enum class LiveStatus : std::uint8_t { Failed = 0, Finished = 1, Running = 2 };

// The shared progress of one download: every chunk so far (never removed),
// its status, and a version that moves on every change. One writer (the fill
// task), any number of readers (live bodies).
class LiveProgress : public std::enable_shared_from_this<LiveProgress> {
 public:
  class Reader;

  LiveProgress() = default;
  LiveProgress(const LiveProgress&) = delete;
  LiveProgress& operator=(const LiveProgress&) = delete;

  // Writer side. Each change advances the version and wakes every reader.
  void append(ByteChunk chunk);
  void finish(LiveStatus status);
  // The writer is gone: readers that still wait learn it.
  void close();
  // Completes when no reader is attached (at once if none is); fails only
  // when cancelled.
  boost::asio::awaitable<platform::Result<void>> no_readers();

  // Attaches a reader; the current version counts as seen.
  Reader attach();

  std::size_t readers() const;
  LiveStatus status() const;
  std::size_t chunk_count() const;
  // Every chunk so far, in order.
  std::vector<ByteChunk> chunks() const;

  // A reader's next step.
  struct Step {
    std::optional<ByteChunk> chunk;  // the chunk at the asked index, if there is one yet
    LiveStatus status = LiveStatus::Running;
    bool closed = false;
  };

  class Reader {
   public:
    Reader(Reader&& other) noexcept;
    Reader& operator=(Reader&&) = delete;
    Reader(const Reader&) = delete;
    ~Reader();

    // The chunk at `index` or, when it is not there yet, the status; marks
    // the current version as seen.
    Step read(std::size_t index);
    // Completes once the version differs from the one seen last (or the
    // channel closed). Fails only when cancelled.
    boost::asio::awaitable<platform::Result<void>> changed();
    // Detaches now rather than on destruction.
    void detach();

   private:
    friend class LiveProgress;
    Reader(std::shared_ptr<LiveProgress> progress, std::uint64_t seen);
    std::shared_ptr<LiveProgress> progress_;
    std::uint64_t seen_ = 0;
  };

 private:
  mutable std::mutex mutex_;
  std::vector<ByteChunk> chunks_;
  LiveStatus status_ = LiveStatus::Running;
  std::uint64_t version_ = 0;
  std::size_t readers_ = 0;
  bool closed_ = false;
  platform::sync::Notify changes_;
  platform::sync::Notify readers_gone_;
};

std::shared_ptr<LiveProgress> make_live_progress();

// A running download that later requests may join.
struct LiveFill {
  LiveFill(HeaderMap reply_headers, std::uint64_t expected_length)
      : headers(std::move(reply_headers)), progress(make_live_progress()), expected(expected_length) {}
  ~LiveFill() { progress->close(); }

  const HeaderMap headers;  // the reply headers of the download
  const std::shared_ptr<LiveProgress> progress;
  const std::uint64_t expected;  // the announced body length

  // Attaches a reader only while the fill still accepts them; the fill task
  // clears the flag under the same lock once the last reader has gone.
  std::optional<LiveProgress::Reader> try_join();
  // Clears the flag when no reader is attached; false when one is.
  bool close_if_unread();
  bool joinable() const;

 private:
  mutable std::mutex joinable_mutex_;
  bool joinable_ = true;
};

struct SegmentFill;

// The held `outcome` lock of a fill: the filler role, movable between tasks.
class OutcomeGuard {
 public:
  // Made only with the lock just taken.
  OutcomeGuard(std::shared_ptr<SegmentFill> fill, platform::sync::Mutex::Guard guard);
  OutcomeGuard(OutcomeGuard&&) noexcept = default;
  OutcomeGuard& operator=(OutcomeGuard&&) noexcept = default;
  ~OutcomeGuard() { release(); }

  FillOutcome outcome() const;
  void set(FillOutcome outcome);
  // Gives the lock back; the first waiter then reads the outcome.
  void release() { guard_.unlock(); }
  bool held() const { return guard_.owns_lock(); }
  SegmentFill& fill() const { return *fill_; }
  // Whether this is the first time anyone held the role: until then no fill
  // of this record can have stored anything, so a cache lookup made just
  // before the record was taken is still current.
  bool first_holder() const { return first_holder_; }

 private:
  std::shared_ptr<SegmentFill> fill_;  // declared first: the lock lives in it
  platform::sync::Mutex::Guard guard_;
  bool first_holder_ = false;
};

struct SegmentFill {
  // Guards `outcome_value`: read or written only by the holder of the lock.
  platform::sync::Mutex outcome;
  FillOutcome outcome_value = FillOutcome::None;
  bool ever_held = false;  // likewise

  // Woken after a LiveFill is published.
  platform::sync::Notify changed;

  std::shared_ptr<LiveFill> live() const;
  // Puts `fill` into the live slot, then wakes every waiter of `changed`.
  void publish_live(std::shared_ptr<LiveFill> fill);
  // Empties the live slot; no request can join after this.
  std::shared_ptr<LiveFill> take_live();

  // The lock when it is free right now (the filler role), else nothing.
  static std::optional<OutcomeGuard> try_fill(const std::shared_ptr<SegmentFill>& fill);
  // Waits for the lock; fails only when cancelled.
  static boost::asio::awaitable<platform::Result<OutcomeGuard>> wait_fill(std::shared_ptr<SegmentFill> fill);

 private:
  mutable std::mutex live_mutex_;
  std::shared_ptr<LiveFill> live_;
};

std::shared_ptr<SegmentFill> new_segment_fill();

// The registry of fills by key: get-or-create is atomic per key, and a record
// unused for 600 s is dropped, but never while anyone (a filler, a fill task,
// a waiter) still holds it: a running fill that nobody asked about for ten
// minutes must not be replaced by a second concurrent download.
class SegmentFillRegistry {
 public:
  struct Options {
    std::chrono::seconds idle = std::chrono::seconds{600};
    std::shared_ptr<const platform::cache::Clock> clock = platform::cache::coarse_steady_clock();
  };

  explicit SegmentFillRegistry(Options options) : options_(std::move(options)) {}
  SegmentFillRegistry(const SegmentFillRegistry&) = delete;
  SegmentFillRegistry& operator=(const SegmentFillRegistry&) = delete;

  std::shared_ptr<SegmentFill> get_or_create(const SegmentCacheKey& key);
  std::size_t size() const;
  // Drops idle records nobody holds; also done now and then by get_or_create.
  void sweep();
  // The engine's cache maintenance: the same sweep. A memory trim keeps the
  // registry (it holds no bodies), so emptying it only drops unheld records.
  boost::asio::awaitable<void> run_pending_tasks() {
    sweep();
    co_return;
  }
  void invalidate_all();

 private:
  struct Record {
    std::shared_ptr<SegmentFill> fill;
    platform::cache::Instant last_read;
  };
  void sweep_locked(platform::cache::Instant now);

  Options options_;
  mutable std::mutex mutex_;
  std::unordered_map<SegmentCacheKey, Record> records_;
  platform::cache::Instant last_sweep_{};
};

}  // namespace velto::segments
