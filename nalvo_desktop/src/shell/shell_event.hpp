// What the page and the web view ask of the window: commands from page messages
// and new page titles, queued and applied in a later turn of the event loop.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace nalvo_desktop::shell {

enum class ShellCommand : uint8_t {
  Fullscreen,  // toggle
  EnterFullscreen,
  ExitFullscreen,
  Reload,
  Devtools,
  Back,
  Forward,
};

struct TitleChange {
  std::string title;  // exactly as the web view reported it
};

using ShellEvent = std::variant<ShellCommand, TitleChange>;

// The command a page message names: the text trimmed of Unicode White_Space, then
// compared byte for byte (case-sensitive) with the known words. Anything else
// names no command.
std::optional<ShellCommand> parse_page_message(std::string_view message);

// The window title for a page title: trimmed of White_Space, "Nalvo" when nothing
// is left.
std::string window_title_for(std::string_view page_title);

}  // namespace nalvo_desktop::shell
