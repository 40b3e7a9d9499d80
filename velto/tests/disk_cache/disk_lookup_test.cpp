/*
 * Runs disk cache lookups against real files in a temporary folder, with file times and stored
 * dates set relative to a clock the fixture holds. Each lookup is a coroutine run to its end on
 * the fixture's loop, with a small thread pool beside it. A hit gives the status, headers, body
 * length and a file positioned at the body; an entry that is too old, too large, malformed or not
 * a regular file is a plain miss. A hit on an old file also renews its modification time through
 * the pool, so tests join the pool before they read such times.
 */
#include "velto/src/disk_cache/disk_lookup.hpp"
#include "velto/src/state/caches.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <filesystem>
#include <thread>

#include "velto/tests/support/temp_folder.hpp"

namespace {

namespace asio = boost::asio;
using namespace velto::segments;
using namespace std::chrono;
using namespace disk_test;

// 64 MiB, far above any body written here, so size decides only in the tests that pass a limit of
// their own.
constexpr std::uint64_t kLimit = 67'108'864;
constexpr std::uint64_t kDay = 86'400;

// An engine's disk cache in a temporary folder, on a clock the test sets.
struct Disk {
  // Declared first and so destroyed last, after the pool and the cache that work on its files.
  TempFolder folder;
  // Outlives the pool: a pool thread may still be inside its post of a
  // completion to the loop when the loop's run() has returned.
  asio::io_context io;
  platform::runtime::BlockingPool pool{2};
  velto::RecentTouchesCache touches{velto::recent_touches_options()};
  // Whole seconds, because an HTTP date carries no fraction: the stored date then equals `now`
  // exactly, and the tests can hit limits to the second.
  SystemTime now = floor<seconds>(system_clock::now());
  // The clock reads `now` through `this`, so a Disk must stay where it was built.
  DiskCache cache{folder.str(), pool, touches, [this] { return now; }};

  // Runs before any member is destroyed, so pool work still under way ends while the cache, the
  // touches and the loop exist. Some tests have already joined the pool by then, so a second join
  // must be harmless.
  ~Disk() { pool.join(); }

  // Writes a status 200 header block with the body right after it, as a stored entry looks on
  // disk. The index is not told, and a negative `file_age` dates the file in the future.
  std::string entry(const std::string& key, const HeaderMap& headers, const std::string& body,
                    seconds file_age = 0s) {
    std::string bytes;
    EXPECT_TRUE(write_entry_header(bytes, 200, headers));
    const std::string path = cache_file_path(folder.str(), key);
    write_file(path, bytes + body);
    // Comes after the write, which stamps the file with the real time.
    set_mtime(path, now - file_age);
    return path;
  }

  // Blocks until the lookup is done. A run() that ran out of work leaves the loop stopped, so
  // without restart() the second lookup of a test would never run and get() would wait forever.
  // get() also rethrows what the coroutine threw.
  std::optional<DiskCacheEntry> lookup(const std::string& key, std::uint64_t limit = kLimit,
                                       std::uint64_t max_age = kDay) {
    io.restart();
    auto found = asio::co_spawn(io, lookup_disk_entry(cache, key, limit, max_age), asio::use_future);
    io.run();
    return found.get();
  }

  // A fresh stored header set dated `now`, and the headers the test adds.
  HeaderMap fresh(std::vector<std::pair<std::string, std::string>> extra = {}) {
    HeaderMap headers;
    headers.add("content-type", "video/mp2t");
    headers.add("date", format_http_date(now));
    headers.add("cache-control", "public, max-age=3600");
    for (auto& [name, value] : extra) headers.add(name, value);
    return headers;
  }
};

TEST(DiskLookup, FindsAnIntactFreshEntryPositionedAtItsBody) {
  Disk disk;
  disk.entry("k", disk.fresh(), "0123456789");
  auto entry = disk.lookup("k");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->status, 200);
  EXPECT_EQ(entry->body_length, 10u);
  EXPECT_EQ(entry->headers.get("content-length"), "10");  // added when missing
  char first[3]{};
  ASSERT_TRUE(entry->file.read_exact(first, 2));
  EXPECT_STREQ(first, "01");
  std::string block;
  ASSERT_TRUE(write_entry_header(block, 200, disk.fresh()));
  // The content-length added on reading is not in the stored block, so the header length still
  // counts only the bytes on disk, which is where the body starts.
  EXPECT_EQ(entry->header_length, block.size());
  EXPECT_FALSE(disk.lookup("other"));
}

// Once the folder is listed, a lookup believes the index: an entry that
// appeared behind the engine's back is not read until the index learns it.
TEST(DiskLookup, TheListingDecidesWhichEntriesAreLookedFor) {
  Disk disk;
  disk.entry("before", disk.fresh(), "x");
  load_disk_index(disk.cache);
  // The index may become loaded after the call has returned, so this polls for up to 1000 x 10 ms
  // = 10 s, and the assertion below reports a listing that never came.
  for (int i = 0; i < 1000 && !disk.cache.index->loaded(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(disk.cache.index->loaded());
  EXPECT_TRUE(disk.lookup("before"));
  const auto behind = disk.entry("behind", disk.fresh(), "x");
  EXPECT_FALSE(disk.lookup("behind"));
  disk.cache.index->add(behind);
  EXPECT_TRUE(disk.lookup("behind"));
}

TEST(DiskLookup, AgeAndTimeLimits) {
  Disk disk;
  // All three entries carry the same fresh headers, so the file's own time decides: an age of
  // 86,400 s still passes, 86,401 s does not, and a file one second in the future is a miss too.
  disk.entry("future", disk.fresh(), "x", -1s);
  disk.entry("day", disk.fresh(), "x", seconds{kDay});
  disk.entry("day+1", disk.fresh(), "x", seconds{kDay + 1});
  EXPECT_FALSE(disk.lookup("future"));
  EXPECT_TRUE(disk.lookup("day"));
  EXPECT_FALSE(disk.lookup("day+1"));
}

TEST(DiskLookup, StoredHeadersMustBeDatedFreshAndMatchTheBody) {
  Disk disk;
  HeaderMap undated;
  undated.add("cache-control", "max-age=999999");
  disk.entry("undated", undated, "x");
  // Stored 60 s ago with a 60 s lifetime: its age equals its lifetime.
  HeaderMap spent;
  spent.add("date", format_http_date(disk.now - 60s));
  spent.add("cache-control", "max-age=60");
  disk.entry("spent", spent, "x");
  // A stored length must parse to its last character and equal the 5 body bytes. A leading plus
  // passes, while a trailing space or letter makes the entry a miss instead of being dropped.
  disk.entry("plus", disk.fresh({{"content-length", "+5"}}), "12345");
  disk.entry("space", disk.fresh({{"content-length", "5 "}}), "12345");
  disk.entry("letter", disk.fresh({{"content-length", "5a"}}), "12345");
  disk.entry("short", disk.fresh({{"content-length", "6"}}), "12345");  // cut by a crash
  disk.entry("empty", disk.fresh({{"content-length", "0"}}), "");
  EXPECT_FALSE(disk.lookup("undated"));
  EXPECT_FALSE(disk.lookup("spent"));
  EXPECT_TRUE(disk.lookup("plus"));
  EXPECT_FALSE(disk.lookup("space"));
  EXPECT_FALSE(disk.lookup("letter"));
  EXPECT_FALSE(disk.lookup("short"));
  auto empty = disk.lookup("empty");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->body_length, 0u);
}

TEST(DiskLookup, SizeLimits) {
  Disk disk;
  // The limit is inclusive and counts the body alone: with its header block this file is longer
  // than 1000 bytes and is still found.
  disk.entry("fits", disk.fresh(), std::string(1000, 'x'));
  disk.entry("over", disk.fresh(), std::string(1001, 'x'));
  EXPECT_TRUE(disk.lookup("fits", 1000));
  EXPECT_FALSE(disk.lookup("over", 1000));
  // The file may pass the first test (limit + 65,536) and still fail on its body.
  const std::string path = disk.entry("big", disk.fresh(), "");
  std::filesystem::resize_file(path, 1000 + 65'536);
  // The resize stamped the file with the real time, which can be later than `now`; the lookup
  // could then miss because of the time and not the size.
  set_mtime(path, disk.now);
  EXPECT_FALSE(disk.lookup("big", 1000));
}

TEST(DiskLookup, BrokenFilesAreMissesAndStayInPlace) {
  Disk disk;
  const std::string path = disk.entry("truncated", disk.fresh(), "body");
  // Ends inside the first field: 4 bytes open the block, 2 + 12 hold the name "content-type", and
  // only 2 of the 4 value length bytes remain.
  std::filesystem::resize_file(path, 20);
  set_mtime(path, disk.now);
  EXPECT_FALSE(disk.lookup("truncated"));
  EXPECT_TRUE(std::filesystem::exists(path));

  const std::string garbage = cache_file_path(disk.folder.str(), "garbage");
  write_file(garbage, std::string("\xC8\x00\x05\x00\x03\x00", 6));
  EXPECT_FALSE(disk.lookup("garbage"));

  // A link in place of an entry is never followed, even to a valid entry.
  const std::string real = disk.entry("real", disk.fresh(), "secret");
  const std::string linked = cache_file_path(disk.folder.str(), "linked");
  std::filesystem::create_symlink(real, linked);
  EXPECT_TRUE(disk.lookup("real"));
  EXPECT_FALSE(disk.lookup("linked"));

  std::filesystem::create_directory(cache_file_path(disk.folder.str(), "folder"));
  EXPECT_FALSE(disk.lookup("folder"));
}

TEST(DiskLookup, OldFilesAreTouchedOncePer600Seconds) {
  Disk disk;
  const std::string old_path = disk.entry("old", disk.fresh(), "x", 600s);
  const std::string young_path = disk.entry("young", disk.fresh(), "x", 599s);
  const auto young_time = mtime_of(young_path);
  ASSERT_TRUE(disk.lookup("old"));
  ASSERT_TRUE(disk.lookup("young"));
  // The new file time is set through the pool, so the times are settled only after the join. At
  // 600 s the file is touched, at 599 s it is left alone and its path is not recorded.
  disk.pool.join();
  EXPECT_EQ(mtime_of(old_path), disk.now);
  EXPECT_EQ(mtime_of(young_path), young_time);
  EXPECT_TRUE(disk.touches.contains(old_path));
  EXPECT_FALSE(disk.touches.contains(young_path));
}

TEST(TouchCacheFile, RecordsThePathAndStartsNothingWithin600Seconds) {
  Disk disk;
  const std::string path = disk.entry("k", disk.fresh(), "x", 3600s);
  const auto old_time = mtime_of(path);
  // With the path already recorded, the touch below must do nothing, although the file is 3600 s
  // old and would otherwise be due.
  disk.touches.insert(path, velto::Presence{});
  touch_cache_file(disk.cache, path);
  const std::string missing = (disk.folder.path() / "missing.bin").string();
  touch_cache_file(disk.cache, missing);
  disk.pool.join();
  EXPECT_EQ(mtime_of(path), old_time);
  EXPECT_TRUE(disk.touches.contains(missing));
  EXPECT_FALSE(std::filesystem::exists(missing));  // never created
}

}  // namespace
