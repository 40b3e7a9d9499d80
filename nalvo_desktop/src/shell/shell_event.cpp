/*
 * Turns text from the page into what the window acts on: a message becomes a command by lookup in
 * a fixed table, and a page title becomes a window title. Neither function keeps state.
 */
#include "nalvo_desktop/src/shell/shell_event.hpp"

#include "platform/text/trim.hpp"

#include <array>
#include <utility>

namespace nalvo_desktop::shell {
namespace {

constexpr std::array<std::pair<std::string_view, ShellCommand>, 7> kMessages{{
    {"fullscreen", ShellCommand::Fullscreen},
    {"enter-fullscreen", ShellCommand::EnterFullscreen},
    {"exit-fullscreen", ShellCommand::ExitFullscreen},
    {"reload", ShellCommand::Reload},
    {"devtools", ShellCommand::Devtools},
    {"back", ShellCommand::Back},
    {"forward", ShellCommand::Forward},
}};

constexpr std::string_view kDefaultTitle = "Nalvo";

}  // namespace

std::optional<ShellCommand> parse_page_message(std::string_view message) {
  const std::string_view word = platform::text::trim_white_space(message);
  for (const auto& [text, command] : kMessages) {
    // For example, " reload " matches after trimming, while "Reload" and "reload now" fall through
    // to no command.
    if (word == text) return command;
  }
  return std::nullopt;
}

std::string window_title_for(std::string_view page_title) {
  const std::string_view title = platform::text::trim_white_space(page_title);
  // Copies the text, since the trimmed view still points into the caller's buffer.
  return std::string(title.empty() ? kDefaultTitle : title);
}

}  // namespace nalvo_desktop::shell
