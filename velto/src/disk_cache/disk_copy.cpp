#include "velto/src/disk_cache/disk_copy.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "platform/runtime/runtime.hpp"
#include "velto/src/disk_cache/disk_lookup.hpp"
#include "velto/src/disk_cache/entry_file.hpp"

namespace velto::segments {

// Touched by one side at a time: the fill task between jobs, the pool thread
// while a job runs (the task waits for it), the hand-offs ordering the two.
struct DiskCopy::State {
  platform::runtime::BlockingPool& pool;
  std::string final_path;
  HeaderMap headers;
  std::shared_ptr<DiskIndex> index;
  std::shared_ptr<DiskBudget> budget;
  std::uint64_t max_body_bytes = 0;
  // Declared before the writer, so that a dropped state removes the
  // temporary file before it gives its room back.
  std::optional<DiskReservation> reservation;
  std::optional<CacheFileWriter> writer;  // created with the first batch
  std::vector<ByteChunk> pending;
  std::size_t pending_bytes = 0;
  bool failed = false;
  bool no_room = false;

  // On the pool: creates the file, and holds its room in the budget before a
  // byte of it is written.
  bool start_file() {
    writer = CacheFileWriter::open(final_path, headers);
    if (!writer) return false;
    if (!budget) return true;
    std::uint64_t room = 0;
    if (__builtin_add_overflow(writer->size(), max_body_bytes, &room)) return false;
    reservation = budget->reserve(final_path, room);
    no_room = !reservation.has_value();
    return reservation.has_value();
  }

  // On the pool: creates the file if need be and writes every pending chunk,
  // unless they would take it past its room.
  bool write_pending() {
    if (!writer && !start_file()) return false;
    if (reservation && writer->size() + pending_bytes > reservation->bytes()) {
      no_room = true;
      return false;
    }
    std::vector<std::string_view> parts;
    parts.reserve(pending.size());
    for (const auto& chunk : pending) parts.push_back(chunk.view());
    if (!writer->write_parts(parts)) return false;
    pending.clear();
    pending_bytes = 0;
    return true;
  }

  // After a failure: the writer goes (and its temporary file with it), then
  // its room, and nothing more is kept.
  void drop() {
    failed = true;
    writer.reset();
    reservation.reset();
    pending.clear();
    pending_bytes = 0;
  }
};

DiskCopy::DiskCopy(platform::runtime::BlockingPool& pool, std::string final_path, HeaderMap headers,
                   std::shared_ptr<DiskIndex> index, std::shared_ptr<DiskBudget> budget,
                   std::uint64_t max_body_bytes)
    : state_(std::make_shared<State>(pool, std::move(final_path), std::move(headers), std::move(index),
                                     std::move(budget), max_body_bytes)) {}

boost::asio::awaitable<bool> DiskCopy::add(ByteChunk chunk) {
  auto state = state_;
  if (state->failed) co_return false;
  // The one rule for when a batch goes out: the fill asks it too, to know
  // whether handing a chunk over can wait.
  const bool batch_full = writes_with(chunk.size());
  state->pending_bytes += chunk.size();
  state->pending.push_back(std::move(chunk));
  if (!batch_full) co_return true;
  // Named apart from the co_await (COMPILER_HAZARDS.md, 1).
  auto write = [state] { return state->write_pending(); };
  if (!co_await platform::runtime::run_blocking(state->pool, std::move(write))) state->drop();
  co_return !state->failed;
}

bool DiskCopy::refused_for_room() const { return state_->no_room; }

bool DiskCopy::writes_with(std::size_t bytes) const {
  return !state_->failed && state_->pending_bytes + bytes >= kBatchBytes;
}

boost::asio::awaitable<bool> DiskCopy::commit(std::function<void()> beside) {
  auto state = state_;
  if (state->failed) co_return false;
  auto finish = [state, beside = std::move(beside)] {
    if (beside) beside();
    if (!state->write_pending()) return false;
    auto* room = state->reservation ? &*state->reservation : nullptr;
    if (!state->writer->commit(room)) return false;
    state->index->add(state->final_path);
    return true;
  };
  if (!co_await platform::runtime::run_blocking(state->pool, std::move(finish))) {
    state->drop();
    co_return false;
  }
  state->writer.reset();
  state->reservation.reset();
  co_return true;
}

}  // namespace velto::segments
