#include "velto/src/disk_cache/disk_budget.hpp"
#include "velto/src/state/caches.hpp"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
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

TEST(DiskBudget, AWriteEvictsTheLeastRecentlyUsedUntilItFits) {
  Recorded r(100);
  EXPECT_TRUE(r.budget.admit("/c/a", 40));
  EXPECT_TRUE(r.budget.admit("/c/b", 40));
  r.budget.used("/c/a");  // b is now the least recently used
  EXPECT_TRUE(r.budget.admit("/c/c", 30));
  EXPECT_EQ(r.evicted, std::vector<std::string>{"/c/b"});
  EXPECT_EQ(r.budget.total(), 70u);
  // Exactly the budget fits; one byte more evicts again, oldest first.
  EXPECT_TRUE(r.budget.admit("/c/d", 30));
  EXPECT_EQ(r.budget.total(), 100u);
  EXPECT_TRUE(r.budget.admit("/c/e", 1));
  EXPECT_EQ(r.evicted, (std::vector<std::string>{"/c/b", "/c/a"}));
  EXPECT_EQ(r.budget.total(), 61u);
}

TEST(DiskBudget, AnEntryLargerThanTheBudgetIsNotStoredAndEvictsNothing) {
  Recorded r(100);
  EXPECT_TRUE(r.budget.admit("/c/a", 60));
  EXPECT_FALSE(r.budget.admit("/c/huge", 101));
  EXPECT_TRUE(r.evicted.empty());
  EXPECT_EQ(r.budget.total(), 60u);
}

TEST(DiskBudget, ARewriteReplacesItsOldSizeAndForgottenFilesLeaveTheTotal) {
  Recorded r(100);
  EXPECT_TRUE(r.budget.admit("/c/a", 60));
  EXPECT_TRUE(r.budget.admit("/c/a", 80));  // the same entry written again
  EXPECT_TRUE(r.evicted.empty());
  EXPECT_EQ(r.budget.total(), 80u);
  r.budget.forget("/c/a");
  r.budget.forget("/c/never-known");
  EXPECT_EQ(r.budget.total(), 0u);
  EXPECT_TRUE(r.budget.admit("/c/b", 100));
  EXPECT_TRUE(r.evicted.empty());
}

// What the start-up listing found is older than anything written since, and
// is evicted oldest first.
TEST(DiskBudget, ListedFilesAreEvictedBeforeNewOnesOldestFirst) {
  Recorded r(100);
  const auto now = std::chrono::system_clock::now();
  EXPECT_TRUE(r.budget.admit("/c/new", 20));
  r.budget.load({{"/c/newer-listed", 30, now - 1h}, {"/c/new", 20, now - 3h}, {"/c/older-listed", 30, now - 2h}});
  EXPECT_EQ(r.budget.total(), 80u);
  EXPECT_TRUE(r.budget.admit("/c/next", 60));
  EXPECT_EQ(r.evicted, (std::vector<std::string>{"/c/older-listed", "/c/newer-listed"}));
  EXPECT_EQ(r.budget.total(), 80u);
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
  for (int i = 0; i < 40; ++i) {
    paths.push_back(cache_file_path(folder.str(), "entry " + std::to_string(i)));
    auto writer = CacheFileWriter::open(paths.back(), headers);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->write(std::string(8 * 1024, 'x')));
    ASSERT_TRUE(writer->commit(admission(cache.budget, paths.back())));
    cache.index->add(paths.back());
  }
  std::uint64_t on_disk = 0;
  for (const auto& entry : fs::directory_iterator(folder.path())) on_disk += entry.file_size();
  EXPECT_LE(on_disk, 64u * 1024);
  EXPECT_EQ(on_disk, cache.budget->total());
  EXPECT_TRUE(fs::exists(paths.back()));
  EXPECT_FALSE(fs::exists(paths.front()));
  EXPECT_FALSE(cache.index->may_hold(paths.front()));

  // One larger than the whole budget never takes its name, and leaves no
  // temporary file behind.
  const std::string huge = cache_file_path(folder.str(), "huge");
  auto writer = CacheFileWriter::open(huge, headers);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->write(std::string(65 * 1024, 'x')));
  auto refused = writer->commit(admission(cache.budget, huge));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, EntryIoKind::over_budget);
  EXPECT_FALSE(fs::exists(huge));
  std::uint64_t after = 0;
  for (const auto& entry : fs::directory_iterator(folder.path())) after += entry.file_size();
  EXPECT_EQ(after, on_disk);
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
  EXPECT_TRUE(budget.admit(cache_file_path(folder.str(), "new"), 600));
  EXPECT_FALSE(fs::exists(old_entry));
  EXPECT_EQ(budget.total(), 600u);
}

}  // namespace
