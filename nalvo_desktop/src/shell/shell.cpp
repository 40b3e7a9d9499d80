#include "nalvo_desktop/src/shell/shell.hpp"

namespace nalvo_desktop::shell {

ShellError run_shell(const std::string& app_address, const std::filesystem::path& data_folder) {
  return run_shell(app_address, data_folder, {});
}

ShellError run_shell(const std::string&, const std::filesystem::path&, std::span<const std::byte>) {
  return ShellError{"the desktop window is not available yet"};
}

}  // namespace nalvo_desktop::shell
