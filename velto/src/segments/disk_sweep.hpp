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
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "velto/src/segments/cache_rules.hpp"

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
// that are not absolute are never swept. File work runs on `pool`.
boost::asio::awaitable<void> sweep_disk_cache(std::vector<std::string> folders, SweepSettings settings,
                                              boost::asio::thread_pool& pool, Sleeper sleep = {});

}  // namespace velto::segments
