#include "nalvo_desktop/src/shell/web_view.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace nalvo_desktop::shell {
namespace {

namespace fs = std::filesystem;

TEST(ProfileFolder, InsideTheDataFolder) {
  EXPECT_EQ(profile_folder("/home/someone/.local/share/Nalvo"), fs::path("/home/someone/.local/share/Nalvo/webview"));
  EXPECT_EQ(profile_folder("Nalvo"), fs::path("Nalvo/webview"));
}

// Restores the working directory when the test ends, whatever happened.
class WorkingDirectory {
 public:
  WorkingDirectory() : saved_(fs::current_path()) {}
  ~WorkingDirectory() { fs::current_path(saved_); }

 private:
  fs::path saved_;
};

TEST(ProfileFolder, WithoutADataFolderTheWorkingDirectoryOrElseTheTemporaryFolder) {
  WorkingDirectory restore;
  const fs::path gone = fs::temp_directory_path() / ("nalvo-profile-test-" + std::to_string(::getpid()));
  fs::create_directories(gone);
  fs::current_path(gone);
  EXPECT_EQ(profile_folder(""), fs::current_path() / "webview");

  // A working directory that no longer exists cannot be read.
  fs::remove(gone);
  EXPECT_EQ(profile_folder(""), fs::temp_directory_path() / "webview");
}

}  // namespace
}  // namespace nalvo_desktop::shell
