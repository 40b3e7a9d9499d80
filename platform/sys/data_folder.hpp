// Where the program keeps its files, and making that folder the working
// directory so every relative path ("./cache", "webview") resolves inside it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace platform::sys {

struct DataFolderEnvironment {
  std::optional<std::string> local_app_data;  // LOCALAPPDATA, used as is when set
  std::optional<std::string> xdg_data_home;   // XDG_DATA_HOME, used when absolute
  std::optional<std::string> home;            // HOME
  std::filesystem::path temp;                 // the temporary folder
  static DataFolderEnvironment from_process();
};

// LOCALAPPDATA when set (even empty: then "Nalvo" is relative to the start
// folder), else $XDG_DATA_HOME, else ~/.local/share, else the temporary folder;
// then "Nalvo".
std::filesystem::path data_folder(const DataFolderEnvironment& env);

// Creates "<folder>/cache" with every missing parent and changes the working
// directory to `folder`.
std::error_code prepare_data_folder(const std::filesystem::path& folder);

}  // namespace platform::sys
