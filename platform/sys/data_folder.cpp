#include "platform/sys/data_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/base/owned_fd.hpp"
#include "platform/sys/private_files.hpp"

namespace platform::sys {

namespace {

std::optional<std::string> getenv_opt(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

std::unexpected<DataFolderError> os_error(int error) {
  return std::unexpected(DataFolderError{std::error_code(error, std::generic_category()), {}});
}

std::unexpected<DataFolderError> refusal(const DataFolder& folder, const std::string& why) {
  return std::unexpected(DataFolderError{{}, "the data folder " + folder.path.string() + " " + why +
                                                 "; Nalvo keeps its files only in a folder of its user's own"});
}

std::string octal_mode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// The folder's owner and mode, read from the open folder itself so that what
// is checked is what becomes the working directory.
std::expected<void, DataFolderError> check_own_folder(int fd, const DataFolder& folder, uid_t user) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return os_error(errno);
  if (info.st_uid != user) {
    return refusal(folder, "belongs to another user (uid " + std::to_string(info.st_uid) + ")");
  }
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return refusal(folder, "may be written by other users (mode " + octal_mode(info.st_mode) + ")");
  }
  // A folder made by an earlier release, readable by everyone: ours alone from now on.
  if ((info.st_mode & 077) != 0 && ::fchmod(fd, kPrivateFolderMode) != 0) return os_error(errno);
  return {};
}

}  // namespace

DataFolderEnvironment DataFolderEnvironment::from_process() {
  std::error_code ec;
  auto temp = std::filesystem::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  return {getenv_opt("LOCALAPPDATA"), getenv_opt("XDG_DATA_HOME"), getenv_opt("HOME"), temp, ::geteuid()};
}

DataFolder data_folder(const DataFolderEnvironment& env) {
  // An empty value is no folder: taken as given it would put the data in
  // whatever folder the program happened to start in.
  if (env.local_app_data && !env.local_app_data->empty()) {
    return {std::filesystem::path(*env.local_app_data) / "Nalvo", false, {}};
  }
  if (env.xdg_data_home && std::filesystem::path(*env.xdg_data_home).is_absolute()) {
    return {std::filesystem::path(*env.xdg_data_home) / "Nalvo", false, {}};
  }
  // An empty XDG_DATA_HOME is as good as unset; a relative one is a setting
  // that cannot be used.
  std::optional<std::string> relative_data_home;
  if (env.xdg_data_home && !env.xdg_data_home->empty()) relative_data_home = env.xdg_data_home;
  if (env.home && std::filesystem::path(*env.home).is_absolute()) {
    return {std::filesystem::path(*env.home) / ".local" / "share" / "Nalvo", false, relative_data_home};
  }
  return {env.temp / ("Nalvo-" + std::to_string(env.user)), true, relative_data_home};
}

std::expected<void, DataFolderError> prepare_data_folder(const DataFolder& folder, uid_t user) {
  // The temporary folder exists and is not ours to change; every other parent
  // is made private like the folder itself.
  if (!folder.shared_parent) {
    if (auto ec = create_private_folders(folder.path.parent_path())) return os_error(ec.value());
  }
  if (::mkdir(folder.path.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) return os_error(errno);
  const int no_link = folder.shared_parent ? O_NOFOLLOW : 0;
  const OwnedFd fd(::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | no_link));
  if (fd.get() < 0) {
    const int error = errno;
    struct stat link {};
    if (folder.shared_parent && ::lstat(folder.path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      return refusal(folder, "is a symbolic link");
    }
    return os_error(error);
  }
  if (auto own = check_own_folder(fd.get(), folder, user); !own) return own;
  if (::fchdir(fd.get()) != 0) return os_error(errno);
  if (auto ec = create_private_folders("cache")) return os_error(ec.value());
  return {};
}

}  // namespace platform::sys
