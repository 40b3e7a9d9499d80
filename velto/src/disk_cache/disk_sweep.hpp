// The disk cache sweep: a task that lives as long as the engine and, in
// passes, deletes entry files unused for longer than the disk cache TTL, then
// trims the least recently used ones while the folders together exceed the
// budget. Used files have their modification time refreshed, so the time is
// the last use.
//
// The sweep deletes only what this cache writes: names of the entry pattern
// (and their temporary files) in the absolute folders it is given, never a
// link, a folder or anything else that happens to sit there.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/runtime/blocking_pool.hpp"
#include "velto/src/disk_cache/cache_rules.hpp"
#include "velto/src/disk_cache/disk_budget.hpp"
#include "velto/src/disk_cache/disk_index.hpp"
#include "velto/src/disk_cache/disk_lookup.hpp"

namespace velto::segments {

struct SweepSettings {
  std::uint64_t budget_bytes = 0;
  std::uint64_t max_age_seconds = 0;
  std::uint64_t interval_seconds = 0;
};

// Deletes one file; false when it could not. Tests replace it to model files
// that cannot be deleted.
using FileRemover = std::function<bool(const std::string& path)>;
bool remove_file(const std::string& path);

// A folder's index, to be told of the entries the sweep deletes there.
struct IndexedFolder {
  std::string folder;
  std::shared_ptr<DiskIndex> index;
};
// Deletes like `remove_file`, then forgets the file in the index of its
// folder and, when given, in the budget.
FileRemover forgetting_remover(std::vector<IndexedFolder> folders, std::shared_ptr<DiskBudget> budget = {});

// Gives the caches one budget of `budget_bytes` over all their folders
// together, as the sweep counts them; an evicted entry is deleted and
// forgotten by the index of its folder.
void attach_disk_budget(std::uint64_t budget_bytes, std::span<DiskCache* const> caches);

// One pass over `folders` (in order, not recursively) at `now`. Returns the
// bytes of the files left counted after trimming.
std::uint64_t sweep_pass(std::span<const std::string> folders, std::uint64_t budget, std::uint64_t max_age,
                         SystemTime now, const FileRemover& remove = remove_file);

// The wait between passes: the interval, at least 60 s.
std::chrono::seconds sweep_wait(std::uint64_t interval_seconds);
// The sleep after a pass: twice the wait while the cache is under half its budget.
std::chrono::seconds next_sweep_sleep(std::chrono::seconds wait, std::uint64_t total, std::uint64_t budget);

// Sleeps for a duration; the sweep's only suspension besides its file work.
using Sleeper = std::function<boost::asio::awaitable<void>(std::chrono::seconds)>;

// Runs passes forever: the first at once, then after each chosen sleep. Folders
// that are not absolute are never swept. File work, `remove` included, runs
// on `pool`.
boost::asio::awaitable<void> sweep_disk_cache(std::vector<std::string> folders, SweepSettings settings,
                                              platform::runtime::BlockingPool& pool, Sleeper sleep = {},
                                              FileRemover remove = remove_file);

}  // namespace velto::segments
