/*
 * Checks the index that lets the disk cache skip looking for files it knows are absent. Entry
 * names are turned into 64-bit ids, a folder listing yields the ids of the entries on disk, and
 * the index is loaded with them. Until that load it answers "may hold" for any name; afterwards it
 * denies names that were neither listed nor added.
 */
#include "velto/src/disk_cache/disk_index.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "velto/src/disk_cache/entry_file.hpp"
#include "velto/tests/support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velto::segments;
using namespace disk_test;

// Both halves are the same 16 digits, so the id expected below is 0x0123456789abcdef from either
// one.
constexpr std::string_view kName = "0123456789abcdef0123456789abcdef.bin";

TEST(DiskIndex, EntryIdsComeOnlyFromFinalEntryNames) {
  const std::string tmp = std::string(kName) + ".0f8fad5b-d9cb-469f-a165-70867728950e.tmp";
  struct Case {
    std::string path;
    std::optional<std::uint64_t> id;
  };
  // Each refused entry name breaks one rule: upper-case digits, 31 digits instead of 32, or
  // another extension.
  const Case cases[] = {
      {std::string(kName), 0x0123456789abcdefull},
      {"/data/cache/stream/" + std::string(kName), 0x0123456789abcdefull},
      {"/data/cache/stream/" + tmp, std::nullopt},  // a fill's temporary file is never looked up
      {"/data/cache/stream/0123456789ABCDEF0123456789abcdef.bin", std::nullopt},
      {"/data/cache/stream/0123456789abcdef0123456789abcde.bin", std::nullopt},
      {"/data/cache/stream/0123456789abcdef0123456789abcdef.bim", std::nullopt},
      {"/data/cache/stream/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(entry_id(c.path), c.id) << c.path;
}

TEST(DiskIndex, SaysAbsentOnlyOnceListedAndForANameNeitherListedNorAddedSince) {
  TempFolder folder;
  const std::string listed = cache_file_path(folder.str(), "listed");
  const std::string added = cache_file_path(folder.str(), "added before the listing");
  const std::string removed = cache_file_path(folder.str(), "removed");
  const std::string unknown = cache_file_path(folder.str(), "unknown");
  DiskIndex index;
  EXPECT_TRUE(index.may_hold(unknown));  // nothing is known before the listing
  index.add(added);
  index.add(removed);
  index.remove(removed);
  // The listing names only `listed`, so `added` passes below only because load() joins the ids to
  // those already noted instead of replacing them.
  index.load({*entry_id(listed)});
  EXPECT_TRUE(index.loaded());
  EXPECT_TRUE(index.may_hold(listed));
  EXPECT_TRUE(index.may_hold(added));
  EXPECT_FALSE(index.may_hold(removed));
  EXPECT_FALSE(index.may_hold(unknown));
  EXPECT_TRUE(index.may_hold(folder.str() + "/not-an-entry"));  // the lookup decides
}

TEST(DiskIndex, TheListingKeepsRegularEntryFilesOnly) {
  TempFolder folder;
  const std::string entry = cache_file_path(folder.str(), "entry");
  write_file(entry, "x");
  write_file(entry + ".0f8fad5b-d9cb-469f-a165-70867728950e.tmp", "x");
  write_file(folder.path() / "notes.txt", "x");
  // The link points at a regular file, so the listing must judge the link itself; following it
  // would list the entry twice.
  fs::create_symlink(entry, cache_file_path(folder.str(), "a link"));
  fs::create_directory(cache_file_path(folder.str(), "a folder"));
  const auto listed = list_entry_files(folder.str());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().path, entry);
  EXPECT_EQ(listed->front().bytes, 1u);
  EXPECT_EQ(entry_ids(*listed), std::vector<std::uint64_t>{*entry_id(entry)});
  // A folder that cannot be listed gives no listing, so nothing is ever said absent.
  EXPECT_FALSE(list_entry_files(folder.str() + "/missing"));
}

}  // namespace
