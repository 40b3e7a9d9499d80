#include "velto/src/disk_cache/disk_budget.hpp"
#include "velto/src/state/caches.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "velto/src/disk_cache/disk_lookup.hpp"
#include "velto/src/disk_cache/disk_sweep.hpp"
#include "velto/src/disk_cache/entry_file.hpp"
#include "velto/tests/support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velto::segments;
using namespace disk_test;
using namespace std::chrono_literals;

// A budget whose evictions are only recorded.
struct Recorded {
  std::vector<std::string> evicted;
  DiskBudget budget;
  explicit Recorded(std::uint64_t bytes)
      : budget(bytes, [this](const std::string& path) {
          evicted.push_back(path);
          return true;
        }) {}
};

// A whole write: room reserved for exactly the file, which then takes its name.
bool store(DiskBudget& budget, const std::string& path, std::uint64_t bytes) {
  auto room = budget.reserve(path, bytes);
  if (!room) return false;
  room->settle(bytes);
  return true;
}

TEST(DiskBudget, AWriteEvictsTheLeastRecentlyUsedUntilItFits) {
  Recorded r(100);
  EXPECT_TRUE(store(r.budget, "/c/a", 40));
  EXPECT_TRUE(store(r.budget, "/c/b", 40));
  r.budget.used("/c/a");  // b is now the least recently used
  EXPECT_TRUE(store(r.budget, "/c/c", 30));
  EXPECT_EQ(r.evicted, std::vector<std::string>{"/c/b"});
  EXPECT_EQ(r.budget.total(), 70u);
  // Exactly the budget fits; one byte more evicts again, oldest first.
  EXPECT_TRUE(store(r.budget, "/c/d", 30));
  EXPECT_EQ(r.budget.total(), 100u);
  EXPECT_TRUE(store(r.budget, "/c/e", 1));
  EXPECT_EQ(r.evicted, (std::vector<std::string>{"/c/b", "/c/a"}));
  EXPECT_EQ(r.budget.total(), 61u);
}

TEST(DiskBudget, AnEntryLargerThanTheBudgetIsNotStoredAndEvictsNothing) {
  Recorded r(100);
  EXPECT_TRUE(store(r.budget, "/c/a", 60));
  EXPECT_FALSE(r.budget.reserve("/c/huge", 101));
  EXPECT_TRUE(r.evicted.empty());
  EXPECT_EQ(r.budget.total(), 60u);
  EXPECT_EQ(r.budget.reserved(), 0u);
}

TEST(DiskBudget, ARewriteReplacesItsOldSizeAndForgottenFilesLeaveTheTotal) {
  Recorded r(100);
  EXPECT_TRUE(store(r.budget, "/c/a", 60));
  EXPECT_TRUE(store(r.budget, "/c/a", 40));  // the same entry written again, beside the old file
  EXPECT_TRUE(r.evicted.empty());
  EXPECT_EQ(r.budget.total(), 40u);
  r.budget.forget("/c/a");
  r.budget.forget("/c/never-known");
  EXPECT_EQ(r.budget.total(), 0u);
  EXPECT_TRUE(store(r.budget, "/c/b", 100));
  EXPECT_TRUE(r.evicted.empty());
}

// The new file of an entry grows beside the old one until the rename: when
// both do not fit, the old one is evicted like any other.
TEST(DiskBudget, ARewriteThatDoesNotFitBesideTheOldFileEvictsIt) {
  Recorded r(100);
  EXPECT_TRUE(store(r.budget, "/c/a", 40));
  EXPECT_TRUE(store(r.budget, "/c/a", 70));
  EXPECT_EQ(r.evicted, std::vector<std::string>{"/c/a"});
  EXPECT_EQ(r.budget.total(), 70u);
}

// What the start-up listing found is older than anything written since, and
// is evicted oldest first.
TEST(DiskBudget, ListedFilesAreEvictedBeforeNewOnesOldestFirst) {
  Recorded r(100);
  const auto now = std::chrono::system_clock::now();
  EXPECT_TRUE(store(r.budget, "/c/new", 20));
  r.budget.load({{"/c/newer-listed", 30, now - 1h}, {"/c/new", 20, now - 3h}, {"/c/older-listed", 30, now - 2h}});
  EXPECT_EQ(r.budget.total(), 80u);
  EXPECT_TRUE(store(r.budget, "/c/next", 60));
  EXPECT_EQ(r.evicted, (std::vector<std::string>{"/c/older-listed", "/c/newer-listed"}));
  EXPECT_EQ(r.budget.total(), 80u);
}

// A reservation holds its room from the start: entries are evicted for it,
// other writers cannot take it, and the part the file did not use comes
// back when it settles.
TEST(DiskReservation, HoldsItsRoomAndGivesBackWhatTheFileDidNotUse) {
  Recorded r(100);
  EXPECT_TRUE(store(r.budget, "/c/x", 30));
  EXPECT_TRUE(store(r.budget, "/c/y", 30));
  auto a = r.budget.reserve("/c/a", 50);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->bytes(), 50u);
  EXPECT_EQ(a->path(), "/c/a");
  EXPECT_EQ(r.evicted, std::vector<std::string>{"/c/x"});
  EXPECT_EQ(r.budget.reserved(), 50u);
  EXPECT_EQ(r.budget.total(), 30u);

  // Evicting y would not make room for 60 beside a's 50: refused, and y stays.
  EXPECT_FALSE(r.budget.reserve("/c/b", 60));
  EXPECT_EQ(r.evicted, std::vector<std::string>{"/c/x"});
  EXPECT_EQ(r.budget.total(), 30u);

  a->settle(35);
  EXPECT_EQ(r.budget.reserved(), 0u);
  EXPECT_EQ(r.budget.total(), 65u);
  a->settle(35);  // once only
  a.reset();      // and a settled reservation gives nothing back twice
  EXPECT_EQ(r.budget.total(), 65u);
  EXPECT_EQ(r.budget.reserved(), 0u);
  auto b = r.budget.reserve("/c/b", 35);
  ASSERT_TRUE(b);
  EXPECT_EQ(r.evicted, std::vector<std::string>{"/c/x"});
  // a, written last, is the most recently used: y goes first.
  auto c = r.budget.reserve("/c/c", 30);
  ASSERT_TRUE(c);
  EXPECT_EQ(r.evicted, (std::vector<std::string>{"/c/x", "/c/y"}));
}

// A write that fails or is abandoned drops its reservation unsettled: the
// whole room comes back, once, wherever the reservation was moved to.
TEST(DiskReservation, DroppedUnsettledItGivesItsRoomBackOnce) {
  Recorded r(100);
  {
    auto a = r.budget.reserve("/c/a", 80);
    ASSERT_TRUE(a);
    EXPECT_FALSE(r.budget.reserve("/c/b", 30));
    DiskReservation moved = std::move(*a);
    EXPECT_EQ(moved.bytes(), 80u);
    EXPECT_EQ(r.budget.reserved(), 80u);
    a.reset();  // the moved-from one holds nothing
    EXPECT_EQ(r.budget.reserved(), 80u);
    auto b = r.budget.reserve("/c/b", 20);
    ASSERT_TRUE(b);
    moved = std::move(*b);  // the 80 it held are given back
    EXPECT_EQ(r.budget.reserved(), 20u);
  }
  EXPECT_EQ(r.budget.reserved(), 0u);
  EXPECT_EQ(r.budget.total(), 0u);
  EXPECT_TRUE(r.budget.reserve("/c/c", 100));
  EXPECT_TRUE(r.evicted.empty());
}

// Only a file that outgrew its room (the writers refuse those) can pass the
// budget as it settles; the oldest entries make up for it at once.
TEST(DiskReservation, AFileLargerThanItsRoomIsMadeRoomForAsItSettles) {
  Recorded r(100);
  EXPECT_TRUE(store(r.budget, "/c/x", 50));
  auto a = r.budget.reserve("/c/a", 10);
  ASSERT_TRUE(a);
  a->settle(80);
  EXPECT_EQ(r.evicted, std::vector<std::string>{"/c/x"});
  EXPECT_EQ(r.budget.total(), 80u);
}

// Writers on many threads, each writing at most what it reserved, never hold
// more than the budget between them, counted as a disk would: from the
// first byte of a file to its deletion.
TEST(DiskReservation, ConcurrentWritersNeverPassTheBudget) {
  constexpr std::uint64_t kBudget = 1000;
  std::mutex mutex;
  std::map<std::string, std::uint64_t> files;  // what the "disk" holds
  std::uint64_t on_disk = 0;
  std::uint64_t peak = 0;
  auto put = [&](const std::string& path, std::uint64_t bytes) {
    std::lock_guard lock(mutex);
    files[path] += bytes;
    on_disk += bytes;
    peak = std::max(peak, on_disk);
  };
  auto remove = [&](const std::string& path) {
    std::lock_guard lock(mutex);
    auto found = files.find(path);
    if (found == files.end()) return false;
    on_disk -= found->second;
    files.erase(found);
    return true;
  };
  DiskBudget budget(kBudget, remove);
  std::atomic<int> stored{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 400; ++i) {
        const std::string path = "/c/" + std::to_string(t) + "-" + std::to_string(i);
        const std::uint64_t room = 50 + static_cast<std::uint64_t>((t * 37 + i * 11) % 200);
        auto reserved = budget.reserve(path, room);
        if (!reserved) {
          refused.fetch_add(1);
          continue;
        }
        const std::uint64_t used = room - (i % 3) * 10;
        put(path, used / 2);
        put(path, used - used / 2);
        if (i % 4 == 0) {  // abandoned: the file goes, then the room
          remove(path);
          continue;
        }
        reserved->settle(used);
        stored.fetch_add(1);
      }
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_LE(peak, kBudget);
  EXPECT_GT(stored.load(), 0);
  EXPECT_EQ(budget.reserved(), 0u);
  EXPECT_EQ(budget.total(), on_disk);
}

// The engine's wiring: entry files written through a cache with a budget
// leave the folder under the budget, the most recent ones kept, and the
// index no longer holds what was evicted.
TEST(DiskBudget, CommittedEntriesKeepTheFolderUnderTheBudget) {
  TempFolder folder;
  platform::runtime::BlockingPool pool(1);
  velto::RecentTouchesCache touches(velto::recent_touches_options());
  DiskCache cache{folder.str(), pool, touches};
  cache.index->load({});
  const std::array<DiskCache*, 1> caches{&cache};
  attach_disk_budget(64 * 1024, caches);
  HeaderMap headers;
  headers.add("content-type", "video/mp2t");
  std::vector<std::string> paths;
  const std::string body(8 * 1024, 'x');
  for (int i = 0; i < 40; ++i) {
    paths.push_back(cache_file_path(folder.str(), "entry " + std::to_string(i)));
    auto writer = CacheFileWriter::open(paths.back(), headers);
    ASSERT_TRUE(writer);
    auto room = cache.budget->reserve(paths.back(), writer->size() + body.size() + 100);
    ASSERT_TRUE(room);
    ASSERT_TRUE(writer->write(body));
    ASSERT_TRUE(writer->commit(&*room));
    cache.index->add(paths.back());
  }
  EXPECT_EQ(cache.budget->reserved(), 0u);
  std::uint64_t on_disk = 0;
  for (const auto& entry : fs::directory_iterator(folder.path())) on_disk += entry.file_size();
  EXPECT_LE(on_disk, 64u * 1024);
  EXPECT_EQ(on_disk, cache.budget->total());
  EXPECT_TRUE(fs::exists(paths.back()));
  EXPECT_FALSE(fs::exists(paths.front()));
  EXPECT_FALSE(cache.index->may_hold(paths.front()));

  // One larger than the whole budget is given no room. One that outgrows
  // its room never takes its name and leaves no temporary file behind.
  const std::string huge = cache_file_path(folder.str(), "huge");
  EXPECT_FALSE(cache.budget->reserve(huge, 65 * 1024));
  auto writer = CacheFileWriter::open(huge, headers);
  ASSERT_TRUE(writer);
  auto room = cache.budget->reserve(huge, writer->size() + 1000);
  ASSERT_TRUE(room);
  ASSERT_TRUE(writer->write(std::string(1001, 'x')));
  auto refused = writer->commit(&*room);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, EntryIoKind::over_budget);
  EXPECT_FALSE(fs::exists(huge));
  room.reset();
  EXPECT_EQ(cache.budget->reserved(), 0u);
  std::uint64_t after = 0;
  for (const auto& entry : fs::directory_iterator(folder.path())) after += entry.file_size();
  EXPECT_LE(after, on_disk);
  EXPECT_EQ(after, cache.budget->total());
  pool.join();
}

// The start-up listing counts the files already there, so the first writes
// after a restart make room among them.
TEST(DiskBudget, TheStartUpListingCountsWhatIsAlreadyThere) {
  TempFolder folder;
  const std::string old_entry = cache_file_path(folder.str(), "old");
  write_file(old_entry, std::string(1000, 'x'));
  set_mtime(old_entry, std::chrono::system_clock::now() - 1h);
  write_file(folder.path() / "notes.txt", std::string(5000, 'x'));  // not the cache's
  const auto listed = list_entry_files(folder.str());
  ASSERT_TRUE(listed);
  DiskBudget budget(1500, remove_file);
  budget.load(*listed);
  EXPECT_EQ(budget.total(), 1000u);
  EXPECT_TRUE(store(budget, cache_file_path(folder.str(), "new"), 600));
  EXPECT_FALSE(fs::exists(old_entry));
  EXPECT_EQ(budget.total(), 600u);
}

}  // namespace
