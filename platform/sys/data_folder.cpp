#include "platform/sys/data_folder.hpp"

#include <cstdlib>

namespace platform::sys {

namespace {
std::optional<std::string> getenv_opt(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}
}  // namespace

DataFolderEnvironment DataFolderEnvironment::from_process() {
  std::error_code ec;
  auto temp = std::filesystem::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  return {getenv_opt("LOCALAPPDATA"), getenv_opt("XDG_DATA_HOME"), getenv_opt("HOME"), temp};
}

std::filesystem::path data_folder(const DataFolderEnvironment& env) {
  std::filesystem::path base;
  if (env.local_app_data) {
    base = *env.local_app_data;
  } else if (env.xdg_data_home && std::filesystem::path(*env.xdg_data_home).is_absolute()) {
    base = *env.xdg_data_home;
  } else if (env.home && std::filesystem::path(*env.home).is_absolute()) {
    base = std::filesystem::path(*env.home) / ".local" / "share";
  } else {
    base = env.temp;
  }
  return base / "Nalvo";
}

std::error_code prepare_data_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder / "cache", ec);
  if (ec) return ec;
  std::filesystem::current_path(folder, ec);
  return ec;
}

}  // namespace platform::sys
