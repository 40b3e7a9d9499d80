// What the program keeps on disk tells what its user watched (cached
// segments, the web view's local storage and cookies): it is theirs alone.
// Folders are made 0700 and files 0600, and the process's umask makes every
// other file made in it (a library's too) just as private.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <system_error>

namespace platform::sys {

inline constexpr mode_t kPrivateFolderMode = 0700;
inline constexpr mode_t kPrivateFileMode = 0600;

// Sets the umask so that nothing made from here on is open to the group or
// to others. Call once at start-up, before any thread or library makes files.
void make_created_files_private();

// Makes `folder` and every missing parent, each new one 0700. An existing
// folder is fine and keeps its mode; anything else in the way is an error.
std::error_code create_private_folders(const std::filesystem::path& folder);

}  // namespace platform::sys
