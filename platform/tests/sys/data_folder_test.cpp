/*
 * Checks how a user's data folder is chosen from environment values and how it is then made ready
 * on disk. The choice is tested as a table over data_folder(), with the environment passed in as a
 * plain struct. Preparation runs on real folders below a scratch folder: it creates what is
 * missing with mode 0700, adds a cache folder and makes the data folder the working directory.
 * Failures come in two forms: a text in refused when the folder's owner, mode or link is not
 * acceptable, and an error code in os when a system call's condition fails.
 */
#include "platform/sys/data_folder.hpp"
#include "platform/sys/private_files.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace platform::sys {
namespace {

namespace fs = std::filesystem;

// Uses lstat, so a symbolic link would be judged itself and not its target. The mask drops the
// file type and keeps the permission, set-id and sticky bits: 040700 becomes 0700.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// A scratch folder of this test's own; the working directory, which
// preparing a data folder changes, is put back at the end.
class DataFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "nalvo-data-folder-XXXXXX").string();
    // mkdtemp replaces the X characters in place, which is why the pattern is a writable string
    // and is read back afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    scratch_ = pattern;
    start_ = fs::current_path();
  }
  void TearDown() override {
    // Leaves the scratch folder before deleting it, so the process does not stay in a directory
    // that is gone.
    fs::current_path(start_);
    fs::remove_all(scratch_);
  }

  DataFolder in_scratch(const std::string& name, bool shared = false) { return {scratch_ / name, shared}; }

  fs::path scratch_;
  fs::path start_;
  // The effective user owns the files this process creates, so it is the owner the folders are
  // checked against.
  const uid_t me_ = ::geteuid();
};

TEST(DataFolderChoice, FollowsTheEnvironmentInItsOrder) {
  struct Case {
    const char* what;
    DataFolderEnvironment env;
    fs::path want;
    bool shared;
    std::optional<std::string> passed_over;  // a relative XDG_DATA_HOME, named at start-up
  };
  // The environment values stand in the order LOCALAPPDATA, XDG_DATA_HOME, home, temporary folder,
  // user id. The first non-empty LOCALAPPDATA wins even when relative; next comes an absolute
  // XDG_DATA_HOME, then an absolute home. Failing those, the temporary folder is used with the
  // user id in the name, and only that choice is marked as shared.
  const Case cases[] = {
      {"LOCALAPPDATA as given", {"/data/app", "/xdg", "/home/u", "/tmp", 1000}, "/data/app/Nalvo", false, {}},
      {"relative LOCALAPPDATA as given", {"app", "/xdg", "/home/u", "/tmp", 1000}, "app/Nalvo", false, {}},
      {"empty LOCALAPPDATA counts as unset", {"", "/xdg", "/home/u", "/tmp", 1000}, "/xdg/Nalvo", false, {}},
      {"empty LOCALAPPDATA, no home: temporary", {"", {}, {}, "/tmp", 1000}, "/tmp/Nalvo-1000", true, {}},
      {"XDG_DATA_HOME when absolute", {{}, "/xdg", "/home/u", "/tmp", 1000}, "/xdg/Nalvo", false, {}},
      {"relative XDG_DATA_HOME: the home", {{}, "xdg", "/home/u", "/tmp", 1000}, "/home/u/.local/share/Nalvo",
       false, "xdg"},
      {"relative XDG_DATA_HOME, no home: temporary", {{}, "./xdg", {}, "/tmp", 1000}, "/tmp/Nalvo-1000", true,
       "./xdg"},
      {"empty XDG_DATA_HOME counts as unset", {{}, "", "/home/u", "/tmp", 1000}, "/home/u/.local/share/Nalvo",
       false, {}},
      {"relative XDG_DATA_HOME unused after LOCALAPPDATA", {"/data/app", "xdg", "/home/u", "/tmp", 1000},
       "/data/app/Nalvo", false, {}},
      {"no home: the user's own temporary folder", {{}, {}, {}, "/tmp", 1000}, "/tmp/Nalvo-1000", true, {}},
      {"relative home: temporary too", {{}, {}, "u", "/var/tmp", 0}, "/var/tmp/Nalvo-0", true, {}},
  };
  for (const auto& c : cases) {
    const auto got = data_folder(c.env);
    EXPECT_EQ(got.path, c.want) << c.what;
    EXPECT_EQ(got.shared_parent, c.shared) << c.what;
    // A relative XDG_DATA_HOME is reported only if the choice got as far as looking at it; with
    // LOCALAPPDATA set, nothing is reported.
    EXPECT_EQ(got.relative_data_home, c.passed_over) << c.what;
  }
}

TEST_F(DataFolderTest, MakesThePrivateFolderWithItsParentsAndEntersIt) {
  const DataFolder folder{scratch_ / "a" / "b" / "Nalvo", false};
  ASSERT_TRUE(prepare_data_folder(folder, me_).has_value());
  // The working directory is reported with links resolved, so the expected path is resolved too,
  // in case the temporary folder lies behind a link.
  EXPECT_EQ(fs::current_path(), fs::canonical(folder.path));
  for (const auto& made : {scratch_ / "a", scratch_ / "a" / "b", folder.path, folder.path / "cache"}) {
    EXPECT_EQ(mode_of(made), 0700) << made;
  }
  // A second start finds everything in place.
  EXPECT_TRUE(prepare_data_folder(folder, me_).has_value());
}

TEST_F(DataFolderTest, AFolderOfAnEarlierReleaseBecomesPrivate) {
  const auto folder = in_scratch("Nalvo");
  // The umask limits the mode create_directory gives, so chmod sets it exactly. Mode 0755 lets
  // others read but not write, and such a folder is tightened instead of refused.
  fs::create_directory(folder.path);
  ::chmod(folder.path.c_str(), 0755);
  ASSERT_TRUE(prepare_data_folder(folder, me_).has_value());
  EXPECT_EQ(mode_of(folder.path), 0700);
}

TEST_F(DataFolderTest, RefusesAFolderOthersMayWrite) {
  // The modes cover write access for everyone, for the group alone and for others alone.
  for (const mode_t mode : {0777, 0770, 0702}) {
    // The number is written in decimal, so 0777 gives the suffix 511; each mode gets a fresh
    // folder.
    const auto folder = in_scratch("Nalvo-" + std::to_string(mode));
    fs::create_directory(folder.path);
    ::chmod(folder.path.c_str(), mode);
    const auto prepared = prepare_data_folder(folder, me_);
    ASSERT_FALSE(prepared.has_value()) << mode;
    EXPECT_NE(prepared.error().refused.find("may be written by other users"), std::string::npos)
        << prepared.error().refused;
    EXPECT_FALSE(fs::exists(folder.path / "cache")) << "nothing is made in a refused folder";
    EXPECT_EQ(fs::current_path(), start_);
  }
}

TEST_F(DataFolderTest, RefusesAFolderAnotherUserOwns) {
  const auto folder = in_scratch("Nalvo");
  fs::create_directory(folder.path);
  ::chmod(folder.path.c_str(), 0700);
  // As root the folder really changes hands; otherwise this user's own
  // folder is judged for another user.
  uid_t judged_for = me_ + 1;
  if (me_ == 0) {
    ASSERT_EQ(::chown(folder.path.c_str(), 4321, 4321), 0);
    judged_for = me_;
  }
  const auto prepared = prepare_data_folder(folder, judged_for);
  ASSERT_FALSE(prepared.has_value());
  EXPECT_NE(prepared.error().refused.find("belongs to another user"), std::string::npos)
      << prepared.error().refused;
  EXPECT_NE(prepared.error().refused.find(folder.path.string()), std::string::npos);
  EXPECT_FALSE(fs::exists(folder.path / "cache"));
}

// The temporary fallback as another user would set it up before us: a
// folder of theirs, open to all, or a link to somewhere else.
TEST_F(DataFolderTest, TheTemporaryFolderMustBeOurOwnAndNoLink) {
  // Only root can give the folder to another user here, and the shared case needs a real foreign
  // owner.
  if (me_ != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  const DataFolder folder{scratch_ / ("Nalvo-" + std::to_string(me_)), true};
  fs::create_directory(folder.path);
  ::chmod(folder.path.c_str(), 0777);
  ASSERT_EQ(::chown(folder.path.c_str(), 4321, 4321), 0);
  auto prepared = prepare_data_folder(folder, me_);
  ASSERT_FALSE(prepared.has_value());
  // The folder is also open to everyone, so this text shows that the owner is reported ahead of
  // the mode.
  EXPECT_NE(prepared.error().refused.find("belongs to another user (uid 4321)"), std::string::npos)
      << prepared.error().refused;

  fs::remove(folder.path);
  fs::create_directory(scratch_ / "elsewhere");
  // The link's target belongs to this user, so the refusal below is due to the link itself.
  fs::create_directory_symlink(scratch_ / "elsewhere", folder.path);
  prepared = prepare_data_folder(folder, me_);
  ASSERT_FALSE(prepared.has_value());
  EXPECT_NE(prepared.error().refused.find("is a symbolic link"), std::string::npos) << prepared.error().refused;
  EXPECT_FALSE(fs::exists(scratch_ / "elsewhere" / "cache"));
}

TEST_F(DataFolderTest, TheTemporaryFolderIsMadeOnFirstUse) {
  const DataFolder folder{scratch_ / "Nalvo-7", true};
  ASSERT_TRUE(prepare_data_folder(folder, me_).has_value());
  EXPECT_EQ(mode_of(folder.path), 0700);
  EXPECT_EQ(mode_of(folder.path / "cache"), 0700);
}

TEST_F(DataFolderTest, AUserChosenFolderMayBeALinkToTheirOwn) {
  fs::create_directory(scratch_ / "disk");
  fs::create_directory_symlink(scratch_ / "disk", scratch_ / "Nalvo");
  // The folder is not marked as shared, so the link is followed and the cache folder appears in
  // its target.
  ASSERT_TRUE(prepare_data_folder(in_scratch("Nalvo"), me_).has_value());
  EXPECT_TRUE(fs::is_directory(scratch_ / "disk" / "cache"));
}

TEST_F(DataFolderTest, AFileInThePlaceOfAFolderIsAnOsError) {
  for (const auto& name : {"Nalvo", "Nalvo/cache"}) {
    // Clears the previous pass: the first leaves a plain file under this name, where the second
    // needs a folder.
    fs::remove_all(scratch_ / "Nalvo");
    if (std::string(name) == "Nalvo/cache") fs::create_directory(scratch_ / "Nalvo");
    ::close(::open((scratch_ / name).c_str(), O_CREAT | O_WRONLY, 0600));
    const auto prepared = prepare_data_folder(in_scratch("Nalvo"), me_);
    ASSERT_FALSE(prepared.has_value()) << name;
    // Error codes are equal only if value and category both match, so the code must be in the
    // generic category.
    EXPECT_EQ(prepared.error().os, std::error_code(ENOTDIR, std::generic_category())) << name;
    EXPECT_TRUE(prepared.error().refused.empty());
  }
}

TEST_F(DataFolderTest, PrivateFoldersAreMadeWithEveryParent) {
  const auto deep = scratch_ / "x" / "y" / "z";
  ASSERT_FALSE(create_private_folders(deep));
  for (const auto& made : {scratch_ / "x", scratch_ / "x" / "y", deep}) EXPECT_EQ(mode_of(made), 0700) << made;
  ::chmod(deep.c_str(), 0750);
  // Unlike prepare_data_folder(), this function does not tighten a folder that already exists.
  EXPECT_FALSE(create_private_folders(deep));
  EXPECT_EQ(mode_of(deep), 0750) << "an existing folder keeps its mode";
  ::close(::open((scratch_ / "file").c_str(), O_CREAT | O_WRONLY, 0600));
  EXPECT_EQ(create_private_folders(scratch_ / "file" / "below").value(), ENOTDIR);
}

TEST_F(DataFolderTest, TheUmaskMakesEveryNewFilePrivate) {
  // The umask belongs to the whole process, so the old one is kept and put back. Starting from
  // 0022 makes the result telling: a file asked for with 0666 would get 0644, and 0600 shows that
  // the call changed the mask.
  const mode_t before = ::umask(0022);
  make_created_files_private();
  const int fd = ::open((scratch_ / "any").c_str(), O_CREAT | O_WRONLY, 0666);
  ::close(fd);
  ::mkdir((scratch_ / "dir").c_str(), 0777);
  ::umask(before);
  EXPECT_EQ(mode_of(scratch_ / "any"), 0600);
  EXPECT_EQ(mode_of(scratch_ / "dir"), 0700);
}

}  // namespace
}  // namespace platform::sys
