// Finding a media entry in the disk cache, and keeping used files alive.
//
// A lookup hands back the entry file open at its body, after checking that it
// is intact, within the size limit, not too old on disk and still fresh by
// its own headers. Whatever is wrong with a file, the answer is only "not
// found"; the file stays for the sweep or the next commit to deal with.
//
// The sweep deletes files by modification time, so a file that is used has
// its time refreshed, at most about once per 600 s, by a detached task.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <sys/stat.h>

#include "platform/cache/cache.hpp"
#include "platform/runtime/blocking_pool.hpp"
#include "velto/src/disk_cache/cache_rules.hpp"
#include "velto/src/disk_cache/disk_budget.hpp"
#include "velto/src/disk_cache/disk_index.hpp"
#include "velto/src/disk_cache/entry_file.hpp"

namespace velto::segments {

using SystemClock = std::function<SystemTime()>;

// The entry files whose modification time was refreshed lately; the owner
// of the disk caches bounds it and keeps it, the caches only mark and ask.
using RecentTouches = platform::cache::Cache<std::string, std::monostate>;

// A found entry: its stored headers (whose "content-length" equals the body
// length), the file positioned at the first body byte, and the lengths.
struct DiskCacheEntry {
  HeaderMap headers;
  BufferedFile file;
  std::uint64_t header_length = 0;
  std::uint64_t body_length = 0;
  std::uint16_t status = 200;
};

// Where an engine's media entries live and what their file work runs on.
struct DiskCache {
  std::string folder;  // absolute
  platform::runtime::BlockingPool& pool;
  RecentTouches& recent_touches;
  SystemClock clock = [] { return std::chrono::system_clock::now(); };
  // Shared with the pool jobs that write and list entry files. Says "may
  // hold" to everything until `load_disk_index` has listed the folder.
  std::shared_ptr<DiskIndex> index = std::make_shared<DiskIndex>();
  // The byte budget of every cache folder together, when one is held while
  // entries are written; shared by the folders and their writers.
  std::shared_ptr<DiskBudget> budget;
};

// Lists the cache's folder on its pool and loads the index (and the budget,
// when there is one) from it; returns at once.
void load_disk_index(DiskCache& cache);

// A file's last modification, from its metadata.
SystemTime modification_time(const struct ::stat& info);

// A file used this long ago or longer has its modification time refreshed.
inline constexpr std::uint64_t kTouchAfterSeconds = 600;

// The blocking core of the lookup of the entry file at `path`. `touch` is set
// when the file is old enough to be refreshed, even if a later check fails.
struct DiskProbe {
  std::optional<DiskCacheEntry> entry;
  bool touch = false;
};
DiskProbe probe_disk_entry(const std::string& path, std::uint64_t size_limit, std::uint64_t max_age,
                           const SystemClock& clock);

// The entry of `key`, when its file is intact and fresh; runs on the pool,
// unless the index knows the file is not there.
boost::asio::awaitable<std::optional<DiskCacheEntry>> lookup_disk_entry(DiskCache& cache, std::string key,
                                                                        std::uint64_t size_limit,
                                                                        std::uint64_t max_age);

// Refreshes the modification time of `path` unless that was done in the last
// 600 s; returns at once, the file work runs detached on the pool.
void touch_cache_file(DiskCache& cache, std::string path);

// Records `path` as refreshed, then sets its modification time to now
// (never creating it); failures are ignored.
boost::asio::awaitable<void> refresh_file_mtime(DiskCache& cache, std::string path);

}  // namespace velto::segments
