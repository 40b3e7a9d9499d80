// The second half of a segment download: a task of its own that reads the
// rest of the upstream body and hands every chunk, in one pass, to the
// requesting client (through the bounded channel), to the live readers, to
// the temporary cache file and to the memory copy; then, when the body is
// complete, publishes the entry on disk and in memory. Whatever the end, it
// writes the fill's outcome and releases the upstream slot, then the filler
// role. Nothing of a failed or cancelled fill is ever stored.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "packages/drevin/src/limiter.hpp"
#include "platform/runtime/blocking_pool.hpp"
#include "velto/src/segments/segment_caches.hpp"
#include "velto/src/core/stats.hpp"
#include "velto/src/errors/stream_error.hpp"
#include "velto/src/disk_cache/disk_copy.hpp"
#include "velto/src/segments/fill_bodies.hpp"
#include "velto/src/segments/segment_fill.hpp"

namespace velto::segments {

enum class UpstreamFault { failed, late };

// The upstream body from where the probe stopped: the next chunk, nothing at
// its end, or a failure.
class UpstreamBody {
 public:
  virtual ~UpstreamBody() = default;
  // The next piece, nothing at the end, or `late` when no piece came within
  // `wait_limit` (the body is then over).
  virtual boost::asio::awaitable<std::expected<std::optional<std::string>, UpstreamFault>> next(
      std::chrono::steady_clock::duration wait_limit) = 0;
};

struct FillTimings {
  std::chrono::steady_clock::duration chunk_wait = std::chrono::seconds{30};
  std::chrono::steady_clock::duration chunk_handling = std::chrono::seconds{30};
  std::chrono::steady_clock::duration notice_wait = std::chrono::seconds{30};
};

inline constexpr std::string_view kFillLogTarget = "velto::stream::segment_fill";

// Everything a download hands to its fill task.
struct FillJob {
  std::optional<std::uint64_t> expected;  // announced length after the prefix
  SegmentMemoryCache* memory_cache = nullptr;
  HeaderMap stored_headers;  // the MISS header set
  std::optional<DiskCopy> disk_copy;  // only for a storable body with a disk cache
  SegmentCacheKey key;
  std::uint64_t limit = 0;
  std::uint64_t memory_limit = 0;
  // The body's chunks for the memory copy, shared and joined once at the
  // end; only without an announced length (the live fill keeps them otherwise).
  std::optional<std::vector<ByteChunk>> memory_chunks;
  std::shared_ptr<LiveFill> live;          // only with a length that fits memory
  std::optional<ChannelSender> channel;    // the requesting client, without a LiveFill
  bool storable = false;
  bool prefetch = false;
  bool disk_failed = false;
  // The disk copy was given up for want of room in the budget, not for a
  // failed write: the body is served, just not stored.
  bool disk_had_no_room = false;
  std::unique_ptr<UpstreamBody> upstream;
  std::vector<ByteChunk> initial_chunks;
  // The first initial chunk is on the live fill already, put there before the
  // reply went out so that its head leaves with the first bytes.
  bool head_on_live = false;
  std::chrono::steady_clock::time_point start;
  std::optional<OutcomeGuard> outcome;
  std::optional<drevin::CapacityPermit> permit;
  StreamStats* stats = nullptr;
  FillTimings timings;
};

// Runs the fill to its end. Spawned detached; nobody waits for it or cancels it.
boost::asio::awaitable<void> run_segment_fill(FillJob job);

}  // namespace velto::segments
