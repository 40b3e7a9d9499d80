// A fill's copy of its body on the way to the disk cache.
//
// Chunks gather in memory (shared with the other destinations, never copied)
// and go to the blocking pool in batches, and the temporary entry file is
// created with the first batch rather than before the client's reply. A
// segment smaller than a batch thus costs one pool round trip in all (create,
// write, rename), instead of one to create the file, one per chunk and one
// to commit, and the client's first bytes never wait for the disk.
//
// With a disk budget, the file's room is reserved as it is created: the
// header block and the most the body can be. A copy the budget has no room
// for is never started, and one whose body outgrows its room is dropped, so
// the files being written never take the folder past the budget.
//
// Any failure drops the copy for good: the temporary file is removed, the
// room given back, and the fill goes on without a disk entry.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/runtime/blocking_pool.hpp"
#include "velto/src/disk_cache/byte_chunk.hpp"
#include "velto/src/disk_cache/cache_rules.hpp"
#include "velto/src/disk_cache/disk_budget.hpp"
#include "velto/src/disk_cache/disk_index.hpp"

namespace velto::segments {

class DiskCopy {
 public:
  // Bytes gathered before they are written out.
  static constexpr std::size_t kBatchBytes = 262'144;

  // `index` learns the entry's name once the file is in place; `budget`,
  // when there is one, holds room for a body of at most `max_body_bytes`
  // (the announced length, or the per-entry cap) or refuses the copy.
  DiskCopy(platform::runtime::BlockingPool& pool, std::string final_path, HeaderMap headers,
           std::shared_ptr<DiskIndex> index, std::shared_ptr<DiskBudget> budget = {},
           std::uint64_t max_body_bytes = UINT64_MAX);

  // Keeps the chunk, and writes the gathered ones once they reach a batch.
  // False once the copy has failed.
  boost::asio::awaitable<bool> add(ByteChunk chunk);
  // Whether adding `bytes` more writes a batch out, and so waits for the pool.
  bool writes_with(std::size_t bytes) const;
  // Writes what is left and renames the file into place. False when the
  // entry could not be stored. `beside`, when given, runs in the same pool
  // job whatever the outcome, unless the copy had failed already; the caller
  // stays suspended while it runs.
  boost::asio::awaitable<bool> commit(std::function<void()> beside = {});
  // Whether the copy failed because the budget had no room for it (at its
  // start, or once its body outgrew the room it was given) rather than
  // because the disk failed.
  bool refused_for_room() const;

 private:
  struct State;
  std::shared_ptr<State> state_;  // shared with the blocking job that runs
};

}  // namespace velto::segments
