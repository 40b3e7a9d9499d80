/*
 * Makes missing folders from the outermost inwards, recursing on the parent before making the
 * child, and sets the process-wide umask.
 */
#include "platform/sys/private_files.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace platform::sys {

void make_created_files_private() { ::umask(0077); }

std::error_code create_private_folders(const std::filesystem::path& folder) {
  if (folder.empty()) return {};
  std::error_code ec;
  if (std::filesystem::is_directory(folder, ec)) return {};
  const auto parent = folder.parent_path();
  // The parent of "/" is "/" itself, so this test ends the recursion.
  if (parent != folder) {
    if (auto parent_ec = create_private_folders(parent)) return parent_ec;
  }
  if (::mkdir(folder.c_str(), kPrivateFolderMode) == 0) return {};
  const int error = errno;
  // Made meanwhile by someone else: fine when it is a folder.
  if (error == EEXIST && std::filesystem::is_directory(folder, ec)) return {};
  // EEXIST left here means a non-folder holds the name.
  return std::error_code(error == EEXIST ? ENOTDIR : error, std::generic_category());
}

}  // namespace platform::sys
