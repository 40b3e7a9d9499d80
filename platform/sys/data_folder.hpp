// Where the program keeps its files, and making that folder the working
// directory so every relative path ("./cache", "webview") resolves inside it.
// The folder must be the user's own: one that another user owns, or may
// write into, is refused, since whoever can plant files there can plant
// pages and covers that the local server then serves as its own.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace platform::sys {

struct DataFolderEnvironment {
  std::optional<std::string> local_app_data;  // LOCALAPPDATA, used as is when not empty
  std::optional<std::string> xdg_data_home;   // XDG_DATA_HOME, used when absolute
  std::optional<std::string> home;            // HOME
  std::filesystem::path temp;                 // the temporary folder
  uid_t user = 0;                             // the effective user id
  static DataFolderEnvironment from_process();
};

struct DataFolder {
  std::filesystem::path path;
  // True for the temporary folder: every user may create names there, so a
  // link in our folder's place is never followed.
  bool shared_parent = false;
  // XDG_DATA_HOME's value when it was passed over for not being absolute: a
  // relative one would move the data with the folder the program starts in.
  // Start-up names it rather than drop it unsaid.
  std::optional<std::string> relative_data_home;
};

// LOCALAPPDATA when set and not empty (a relative one is relative to the start
// folder), else $XDG_DATA_HOME when absolute, else ~/.local/share, else the temporary folder;
// then "Nalvo". In the temporary folder the name carries the user id
// ("Nalvo-1000"), so each user has a folder of their own there.
DataFolder data_folder(const DataFolderEnvironment& env);

// Why the data folder could not be prepared: an operating-system error, or a
// folder refused because it is not the user's alone (`refused` says why).
struct DataFolderError {
  std::error_code os;
  std::string refused;
};

// Creates the folder (0700, with every missing parent) unless it exists,
// checks that `user` owns it and that no one else may write into it, takes
// read access away from others on a folder that still has it, makes it the
// working directory and creates "cache" (0700) inside it.
std::expected<void, DataFolderError> prepare_data_folder(const DataFolder& folder, uid_t user);

}  // namespace platform::sys
