/*
 * Checks how the disk cache is kept within its age and size limits. One pass looks at the files
 * directly inside the given folders, deletes those past the maximum age, then, if the rest exceed
 * the budget, deletes the least recently used until 90% of it is reached, and returns the bytes
 * left. The modification time stands for the last use, and deletion goes through a replaceable
 * function, which is how the index learns of it. A coroutine repeats the pass, sleeping between
 * passes for a time derived from the bytes left.
 */
#include "velto/src/disk_cache/disk_sweep.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <filesystem>
#include <set>

#include "velto/src/disk_cache/entry_file.hpp"
#include "velto/tests/support/temp_folder.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace velto::segments;
using namespace std::chrono;
using namespace disk_test;

constexpr std::uint64_t kGiB = 1ull << 30;
constexpr std::uint64_t kDay = 86'400;

// The cover folder with the media folder inside it, as the engine lays them out.
struct Folders {
  // The members below are initialised in order, each from those above it, so their order matters.
  TempFolder root;
  fs::path cover = root.path() / "cache";
  fs::path stream = cover / "stream";
  SystemTime now = floor<seconds>(system_clock::now());
  std::vector<std::string> both{cover.string(), stream.string()};

  // Creates the cover folder too, as the parent of the media folder.
  Folders() { fs::create_directories(stream); }

  // An entry file of `size` bytes (sparse) last used `age` ago.
  fs::path file(const fs::path& folder, const std::string& key, std::uint64_t size, seconds age,
                const std::string& suffix = "") {
    const fs::path path = cache_file_path(folder.string(), key) + suffix;
    write_file(path, "");
    fs::resize_file(path, size);
    // Last, since both the write and the resize change the file's time.
    set_mtime(path, now - age);
    return path;
  }
};

TEST(SweepPass, DeletesFilesOlderThanTheMaximumAge) {
  Folders f;
  const auto exact = f.file(f.stream, "exact", 10, seconds{kDay});
  const auto older = f.file(f.stream, "older", 10, seconds{kDay + 1});
  const auto future = f.file(f.cover, "future", 10, -3600s);
  // The limit is inclusive, so the file aged exactly one day stays, and so does the one dated in
  // the future: 10 + 10 = 20 bytes are left.
  EXPECT_EQ(sweep_pass(f.both, kGiB, kDay, f.now), 20u);
  EXPECT_TRUE(fs::exists(exact));
  EXPECT_FALSE(fs::exists(older));
  EXPECT_TRUE(fs::exists(future));
}

TEST(SweepPass, TemporaryFilesAreNotCountedUntilTheyExpire) {
  Folders f;
  const std::string uuid = ".0f8fad5b-d9cb-469f-a165-70867728950e.tmp";
  const auto young = f.file(f.stream, "young", 100, 10s, uuid);
  const auto old = f.file(f.stream, "old", 100, seconds{kDay + 1}, uuid);
  EXPECT_EQ(sweep_pass(f.both, 1, kDay, f.now), 0u);  // a budget of 1 byte trims nothing here
  EXPECT_TRUE(fs::exists(young));
  EXPECT_FALSE(fs::exists(old));
}

TEST(SweepPass, TouchesOnlyNamesOfTheCachePattern) {
  Folders f;
  const auto user_file = f.stream / "notes.txt";
  const auto upper = f.stream / "abc.TMP";
  const auto not_tmp = f.stream / "abc.tmp.bin";
  // Ten days of age here and a budget of 1 byte below mean that any file the pass took for its own
  // would be deleted.
  for (const auto& path : {user_file, upper, not_tmp}) {
    write_file(path, std::string(100, 'x'));
    set_mtime(path, f.now - seconds{10 * kDay});
  }
  fs::create_directory(f.stream / "sub");
  // This name does fit the pattern; it survives because the pass does not descend into subfolders.
  const auto inner = f.file(f.stream / "sub", "inner", 100, seconds{10 * kDay});
  // A link named like an entry, to an old entry elsewhere: neither is touched.
  TempFolder elsewhere;
  const auto target = cache_file_path(elsewhere.str(), "target");
  write_file(target, std::string(100, 'x'));
  set_mtime(target, f.now - seconds{10 * kDay});
  const auto link = fs::path(cache_file_path(f.stream.string(), "link"));
  fs::create_symlink(target, link);
  set_mtime(link, f.now - seconds{10 * kDay});

  EXPECT_EQ(sweep_pass(f.both, 1, kDay, f.now), 0u);
  for (const auto& path : {user_file, upper, not_tmp, inner, fs::path(target)}) {
    EXPECT_TRUE(fs::exists(path)) << path;
  }
  EXPECT_TRUE(fs::is_symlink(link));
}

TEST(SweepPass, RelativeFoldersAreNeverSwept) {
  Folders f;
  const auto old = f.file(f.stream, "old", 10, seconds{10 * kDay});
  const auto cwd = fs::current_path();
  // From here both relative names lead to the real media folder, so the expired file would be
  // found if they were swept.
  fs::current_path(f.cover);
  const std::vector<std::string> relative{"stream", "./stream"};
  EXPECT_EQ(sweep_pass(relative, 1, kDay, f.now), 0u);
  // The working folder belongs to the whole process, so it is put back for later tests; the check
  // above is an EXPECT, which does not return early and skip this.
  fs::current_path(cwd);
  EXPECT_TRUE(fs::exists(old));
}

TEST(SweepPass, TrimsLeastRecentlyUsedFilesToNinetyPercentOfTheBudget) {
  Folders f;
  // 12 GiB in 1 GiB files across both folders, the oldest first by age.
  std::vector<fs::path> files;
  for (int i = 0; i < 12; ++i) {
    files.push_back(f.file(i % 2 ? f.stream : f.cover, "f" + std::to_string(i), kGiB, seconds{1000 - i}));
  }
  // 12 GiB exceed the budget of 10, so the pass trims to 9 GiB and the three oldest files, f0 to
  // f2, go. Stopping at the budget itself would delete only two.
  const std::uint64_t left = sweep_pass(f.both, 10 * kGiB, kDay, f.now);
  EXPECT_EQ(left, 9 * kGiB);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(fs::exists(files[i]), i >= 3) << i;
  // 9 GiB is not under half of the budget, so the sleep is not doubled.
  EXPECT_EQ(next_sweep_sleep(seconds{900}, left, 10 * kGiB), seconds{900});
}

TEST(SweepPass, ATotalAtTheBudgetIsNotTrimmed) {
  Folders f;
  f.file(f.stream, "a", 600, 10s);
  f.file(f.stream, "b", 400, 20s);
  EXPECT_EQ(sweep_pass(f.both, 1000, kDay, f.now), 1000u);
  // The first pass left both files, so 1000 bytes now exceed 999. Removing the 400 bytes last used
  // 20 s ago leaves 600, which is under the target.
  EXPECT_EQ(sweep_pass(f.both, 999, kDay, f.now), 600u);  // target 899: the older file goes
}

TEST(SweepPass, UndeletableFilesStayCountedAndTheNextOnesGo) {
  Folders f;
  const auto stuck = f.file(f.stream, "stuck", 500, 300s);
  const auto second = f.file(f.stream, "second", 500, 200s);
  const auto third = f.file(f.stream, "third", 500, 100s);
  // Reports failure for one file without deleting it and removes the others as usual.
  auto refuse_stuck = [&](const std::string& path) { return path != stuck.string() && remove_file(path); };
  // 1500 bytes are over the budget. The oldest file cannot go and still counts, the second brings
  // the total to 1000, still above the target, and the third to 500.
  EXPECT_EQ(sweep_pass(f.both, 1000, kDay, f.now, refuse_stuck), 500u);  // target 900
  EXPECT_TRUE(fs::exists(stuck));
  EXPECT_FALSE(fs::exists(second));
  EXPECT_FALSE(fs::exists(third));
}

TEST(SweepPass, AMissingFolderIsSkipped) {
  Folders f;
  const auto old = f.file(f.stream, "old", 10, seconds{kDay + 1});
  // The absent folder comes first, so the pass must go on to the next one after failing to list
  // it.
  const std::vector<std::string> folders{(f.root.path() / "absent").string(), f.stream.string()};
  EXPECT_EQ(sweep_pass(folders, kGiB, kDay, f.now), 0u);
  EXPECT_FALSE(fs::exists(old));
}

// Each deleted entry leaves the index of its own folder, and only that one:
// the media folder sits inside the cover folder.
TEST(SweepPass, ADeletedEntryLeavesTheIndexOfItsFolder) {
  Folders f;
  auto listed = [] {
    auto index = std::make_shared<DiskIndex>();
    // Loading an empty listing matters: an index that was never loaded answers true for every
    // name, and the checks for forgotten entries could not pass.
    index->load({});
    return index;
  };
  const auto covers = listed();
  const auto media = listed();
  const auto expired = f.file(f.stream, "expired", 10, seconds{kDay + 1});
  const auto kept = f.file(f.stream, "kept", 10, 0s);
  const auto cover = f.file(f.cover, "cover", 10, seconds{kDay + 1});
  // The same name in the cover folder, still in use there.
  const auto namesake = f.file(f.cover, "expired", 10, 0s);
  for (const auto& path : {expired, kept}) media->add(path.string());
  for (const auto& path : {cover, namesake}) covers->add(path.string());
  sweep_pass(f.both, kGiB, kDay, f.now, forgetting_remover({{f.cover.string(), covers}, {f.stream.string(), media}}));
  EXPECT_FALSE(fs::exists(expired));
  EXPECT_FALSE(media->may_hold(expired.string()));
  EXPECT_TRUE(media->may_hold(kept.string()));
  EXPECT_FALSE(covers->may_hold(cover.string()));
  // Fails if the remover chose the index by path prefix: the path of the deleted media file also
  // begins with the cover folder, and both files have the same name and so the same id.
  EXPECT_TRUE(covers->may_hold(namesake.string()));
}

TEST(SweepSchedule, WaitsAtLeastAMinuteAndTwiceAsLongWhenUnderHalfTheBudget) {
  EXPECT_EQ(sweep_wait(900), seconds{900});
  EXPECT_EQ(sweep_wait(30), seconds{60});
  // 3 GiB is under half of 10 GiB, so the wait doubles; the next line has exactly half, which does
  // not count as under.
  EXPECT_EQ(next_sweep_sleep(seconds{900}, 3 * kGiB, 10 * kGiB), seconds{1800});
  EXPECT_EQ(next_sweep_sleep(seconds{60}, 5 * kGiB, 10 * kGiB), seconds{60});
}

TEST(SweepDiskCache, TheFirstPassRunsAtOnce) {
  Folders f;
  const auto old = f.file(f.stream, "old", 10, seconds{kDay + 1});
  asio::io_context io;
  platform::runtime::BlockingPool pool{1};
  std::vector<seconds> sleeps;
  // The injected sleeper records each chosen sleep and ends the loop after the
  // second pass by never resuming.
  Sleeper sleep = [&](seconds s) -> asio::awaitable<void> {
    // The sleeper returns without waiting, so the passes follow each other at once and the test
    // takes no real time.
    sleeps.push_back(s);
    if (sleeps.size() == 2) io.stop();
    co_return;
  };
  asio::co_spawn(io, sweep_disk_cache(f.both, {kGiB, kDay, 30}, pool, sleep), asio::detached);
  io.run();
  // Pool work may outlast run(), so it is ended before the results are checked and the locals go
  // away.
  pool.join();
  EXPECT_FALSE(fs::exists(old));
  // The interval of 30 s is raised to 60 s, then doubled because nothing is left in the folders.
  EXPECT_EQ(sleeps, (std::vector<seconds>{seconds{120}, seconds{120}}));
}

}  // namespace
