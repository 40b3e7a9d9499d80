#include "velto/src/segments/segment_fill_task.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <functional>

#include "platform/log/log.hpp"
#include "velto/src/errors/messages.hpp"

namespace velto::segments {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono;

constexpr std::string_view kFillFailedEvent = "anime media transfer failed";

std::uint64_t elapsed_ms(steady_clock::time_point start) {
  const auto span = steady_clock::now() - start;
  return span.count() < 0 ? 0 : static_cast<std::uint64_t>(duration_cast<milliseconds>(span).count());
}

// One fill's running state beside its job.
struct FillRun {
  FillJob& job;
  std::uint64_t bytes = 0;
  bool cancelled = false;
  std::optional<StreamErrorKind> error;  // the result: none is ok
  bool complete = false;
  bool stored_on_disk = false;
  // Complete, but kept in neither cache because the disk budget had no room
  // and it is too large for memory: those waiting on the fill fetch the
  // segment themselves, as its first reader got it.
  bool stored_nowhere = false;

  // Counted once, and only by a fill without live readers: each live body
  // that leaves early counts itself.
  void cancel() {
    if (cancelled) return;
    cancelled = true;
    if (!job.live) job.stats->downstream_cancellations.add();
  }
};

// The bytes the fill holds and has not handled yet: the probed head. When
// they complete the body, readers that left had it all.
std::uint64_t held_bytes(const FillJob& job) {
  std::uint64_t held = 0;
  for (const auto& chunk : job.initial_chunks) held += chunk.size();
  return held;
}

// Whether anyone reads the fill who may still leave before its end: the
// requesting client through the channel, or live readers that have not had
// the whole body yet. A prefetch's live fill runs on without readers.
bool downstream_watched(const FillRun& run) {
  const auto& job = run.job;
  if (job.channel) return true;
  return job.live && !job.prefetch && run.bytes + held_bytes(job) < job.live->expected;
}

// Whether nobody reads the fill any more. With a LiveFill the last reader's
// leaving closes it to new readers first, under the lock joiners attach with.
bool downstream_gone(FillRun& run) {
  auto& job = run.job;
  if (!downstream_watched(run)) return false;
  if (job.channel) return job.channel->is_closed();
  if (job.live->progress->readers() > 0) return false;
  return job.live->close_if_unread();
}

// Completes with true once nobody reads the fill any more (a LiveFill is then
// closed to joiners); false only when cancelled, which leaves the LiveFill
// open. A joiner that attaches before the fill closes keeps it going.
asio::awaitable<bool> downstream_leaves(FillRun& run) {
  auto& job = run.job;
  bool left = false;
  if (job.channel) {
    left = (co_await job.channel->closed()).has_value();
  } else {
    // A joiner may attach between the last reader's leaving and the close:
    // the fill then waits for that one to go.
    while ((co_await job.live->progress->no_readers()).has_value()) {
      left = job.live->close_if_unread();
      if (left) break;
    }
  }
  co_return left;
}

enum class Next { chunk, end, failed, stalled, unread };

asio::awaitable<std::pair<Next, ByteChunk>> upstream_chunk(FillJob& job) {
  auto piece = co_await job.upstream->next(job.timings.chunk_wait);
  if (!piece) co_return std::pair{piece.error() == UpstreamFault::late ? Next::stalled : Next::failed, ByteChunk()};
  if (!*piece) co_return std::pair{Next::end, ByteChunk()};
  co_return std::pair{Next::chunk, ByteChunk(std::move(**piece))};
}

// The next chunk: the probed head first, then the upstream body, each wait
// bounded by the chunk-wait limit. While it waits for the upstream, the fill
// also watches its readers: a stalled origin must not keep a fill that nobody
// reads running, and joinable, for the whole chunk wait. Giving the wait up
// ends the upstream transfer.
asio::awaitable<std::pair<Next, ByteChunk>> next_chunk(FillRun& run) {
  auto& job = run.job;
  if (!job.initial_chunks.empty()) {
    ByteChunk chunk = std::move(job.initial_chunks.front());
    job.initial_chunks.erase(job.initial_chunks.begin());
    co_return std::pair{Next::chunk, std::move(chunk)};
  }
  // Assigned in branches rather than returned from them (COMPILER_HAZARDS.md, 5).
  std::pair<Next, ByteChunk> next;
  if (!downstream_watched(run)) {
    next = co_await upstream_chunk(job);
  } else {
    auto raced = co_await (upstream_chunk(job) || downstream_leaves(run));
    next = raced.index() == 1 ? std::pair{Next::unread, ByteChunk()} : std::get<0>(std::move(raced));
  }
  co_return next;
}

// Hands the chunk to the disk copy. A failure drops the copy (its temporary
// file goes) and the fill goes on without it.
asio::awaitable<void> write_to_disk(FillJob& job, ByteChunk chunk) {
  // The result is named first (COMPILER_HAZARDS.md, 5).
  const bool kept = co_await job.disk_copy->add(std::move(chunk));
  if (!kept) {
    job.disk_had_no_room = job.disk_copy->refused_for_room();
    job.disk_copy.reset();
    job.disk_failed = true;
  }
}

// Hands one chunk to every destination; a kind ends the streaming phase.
asio::awaitable<std::optional<StreamErrorKind>> handle_chunk(FillRun& run, ByteChunk chunk) {
  auto& job = run.job;
  const std::uint64_t n = chunk.size();
  std::uint64_t total = 0;
  if (__builtin_add_overflow(run.bytes, n, &total) || total > job.limit) co_return StreamErrorKind::TooLarge;
  run.bytes = total;
  if (job.channel) {
    ChannelItem item{chunk, false};  // not built inside the co_await (COMPILER_HAZARDS.md, 1)
    if (!co_await job.channel->send(std::move(item))) {
      job.channel.reset();
      run.cancel();
      co_return StreamErrorKind::Upstream;
    }
    job.stats->bytes_served.add(n);
  }
  if (job.live) {
    // A body longer than announced is never published to its readers.
    if (run.bytes > job.live->expected) co_return StreamErrorKind::Upstream;
    if (!std::exchange(job.head_on_live, false)) job.live->progress->append(chunk);
  }
  if (job.disk_copy) co_await write_to_disk(job, chunk);
  if (job.memory_chunks) {
    if (run.bytes <= job.memory_limit) {
      job.memory_chunks->push_back(chunk);
    } else {
      job.memory_chunks.reset();  // too big to keep: dropped for good
    }
  }
  co_return std::nullopt;
}

// Only the requesting client's queue and a batch for the disk can make the
// handling of a chunk wait.
bool handling_may_wait(const FillJob& job, std::size_t chunk_bytes) {
  return job.channel || (job.disk_copy && job.disk_copy->writes_with(chunk_bytes));
}

// Hands the chunk on within the chunk-handling limit. A handling that cannot
// wait runs straight through: racing it against a timer would only cost a
// timer and a round of handlers.
asio::awaitable<std::optional<StreamErrorKind>> handle_in_time(FillRun& run, ByteChunk chunk) {
  auto& job = run.job;
  std::optional<StreamErrorKind> kind;
  if (!handling_may_wait(job, chunk.size())) {
    kind = co_await handle_chunk(run, std::move(chunk));
  } else {
    asio::steady_timer limit(co_await asio::this_coro::executor, job.timings.chunk_handling);
    auto handled =
        co_await (handle_chunk(run, std::move(chunk)) || limit.async_wait(asio::as_tuple(asio::use_awaitable)));
    kind = handled.index() == 1 ? std::optional(StreamErrorKind::Upstream) : std::get<0>(handled);
  }
  co_return kind;
}

asio::awaitable<void> stream_body(FillRun& run) {
  auto& job = run.job;
  for (;;) {
    if (downstream_gone(run)) {
      run.cancel();
      run.error = StreamErrorKind::Upstream;
      co_return;
    }
    auto [next, chunk] = co_await next_chunk(run);
    if (next == Next::end) co_return;
    if (next == Next::unread) run.cancel();
    if (next != Next::chunk) {
      run.error = StreamErrorKind::Upstream;
      co_return;
    }
    if (chunk.empty()) continue;
    // Named first (COMPILER_HAZARDS.md, 5).
    const auto kind = co_await handle_in_time(run, std::move(chunk));
    if (kind) {
      run.error = *kind;
      co_return;
    }
  }
}

// The chunks the memory copy is made of: the gathered ones, or the live fill's.
std::optional<std::vector<ByteChunk>> memory_parts(FillJob& job) {
  if (job.memory_chunks) return std::move(*job.memory_chunks);
  if (job.live) return job.live->progress->chunks();
  return std::nullopt;
}

std::string join(const std::vector<ByteChunk>& parts, std::uint64_t size) {
  std::string body;
  body.reserve(static_cast<std::size_t>(size));
  for (const auto& part : parts) body.append(part.view());
  return body;
}

asio::awaitable<void> publish(FillRun& run) {
  auto& job = run.job;
  job.channel.reset();  // the requesting client's body ends once it has read the queue
  job.stored_headers.set("content-length", std::to_string(run.bytes));
  auto parts = memory_parts(job);
  std::optional<std::string> body;
  if (job.disk_copy) {
    // The memory copy is joined on the pool thread that commits the entry
    // file. The copy is new memory the cache keeps, and the kernel faults
    // its pages in as they are first written: costly enough that on the
    // event loop it held up the next request.
    std::function<void()> beside;
    if (parts) beside = [&body, &parts, size = run.bytes] { body = join(*parts, size); };
    auto committing = job.disk_copy->commit(std::move(beside));  // named: see write_to_disk
    run.stored_on_disk = co_await std::move(committing);
    if (!run.stored_on_disk) {
      job.disk_failed = true;
      job.disk_had_no_room = job.disk_copy->refused_for_room();
    }
    job.disk_copy.reset();
  }
  if (job.disk_failed && !job.disk_had_no_room) job.stats->disk_write_failures.add();
  if (parts && !body) body = join(*parts, run.bytes);
  if (body) {
    auto entry = std::make_shared<CachedReply>();
    entry->status = 200;
    entry->headers = job.stored_headers;
    entry->body = std::move(*body);
    job.memory_cache->insert(job.key, std::move(entry));
    co_return;
  }
  if (!run.stored_on_disk && job.storable) {
    // No room is no failure of the download; a failed write still is.
    if (job.disk_had_no_room) {
      run.stored_nowhere = true;
    } else {
      run.error = StreamErrorKind::Upstream;
    }
  }
}

void log_failure(const FillRun& run) {
  const auto& job = run.job;
  const auto error = to_string(run.error.value_or(StreamErrorKind::Upstream));
  const std::string message = std::string(kFillFailedEvent) + std::string(MESSAGE_SUFFIX);
  if (job.expected) {
    platform::log::warn(kFillLogTarget, message, platform::log::kv("error", error), platform::log::kv("bytes", run.bytes),
                        platform::log::kv("expected_bytes", *job.expected), platform::log::kv("limit_bytes", job.limit),
                        platform::log::kv("prefetch", job.prefetch));
  } else {
    platform::log::warn(kFillLogTarget, message, platform::log::kv("error", error), platform::log::kv("bytes", run.bytes),
                        platform::log::kv("limit_bytes", job.limit), platform::log::kv("prefetch", job.prefetch));
  }
}

// Tells the requesting client, at most notice_wait long, that its body failed.
asio::awaitable<void> send_failure_notice(FillRun& run) {
  auto& job = run.job;
  if (!job.channel) co_return;
  asio::steady_timer limit(co_await asio::this_coro::executor, job.timings.notice_wait);
  ChannelItem notice{ByteChunk(), true};
  auto sent = co_await (job.channel->send(std::move(notice)) ||
                        limit.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (sent.index() == 1 || !std::get<0>(sent)) run.cancel();
  job.channel.reset();
}

FillOutcome outcome_of(const FillRun& run) {
  if (!run.error) return run.stored_nowhere ? FillOutcome::None : FillOutcome::Complete;
  if (run.job.prefetch) return FillOutcome::None;
  return run.complete ? FillOutcome::Failed : FillOutcome::TransferFailed;
}

// The slot first, then the filler role, which lets the next waiter in.
void release(FillJob& job) {
  job.permit.reset();
  if (job.outcome) job.outcome->release();
}

}  // namespace

asio::awaitable<void> run_segment_fill(FillJob job) {
  // The requesting client's reply is built in the turn that spawned the
  // fill; the fill starts after it, so that the reply's first bytes never
  // wait for the fill's own work on a body the client already has.
  co_await asio::post(asio::use_awaitable);
  FillRun run{job, 0, false, std::nullopt, false, false};
  co_await stream_body(run);
  job.upstream.reset();
  job.initial_chunks.clear();
  if (!run.error) {
    run.complete = !job.expected || run.bytes == *job.expected;
    if (run.complete) {
      co_await publish(run);
    } else {
      run.error = StreamErrorKind::Upstream;
    }
  }

  if (job.live) job.live->progress->finish(run.error ? LiveStatus::Failed : LiveStatus::Finished);
  if (job.outcome) job.outcome->fill().take_live();
  job.stats->downloads.add();
  job.stats->download_total_ms.add(elapsed_ms(job.start));
  job.stats->download_bytes.add(run.bytes);

  if (run.cancelled) {
    if (job.outcome) job.outcome->set(FillOutcome::None);
    release(job);
    co_return;
  }
  if (job.outcome) job.outcome->set(outcome_of(run));
  if (run.error) {
    log_failure(run);
    job.stats->failed_fills.add();
    if (run.bytes > 0) job.stats->partial_fills.add();
    co_await send_failure_notice(run);
  }
  release(job);
  // The job goes with this frame; an uncommitted writer removes its temporary file.
}

}  // namespace velto::segments
