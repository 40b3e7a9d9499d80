#include "nalvo_desktop/src/shell/shell_event.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace nalvo_desktop::shell {
namespace {

struct MessageCase {
  std::string message;
  std::optional<ShellCommand> command;
};

TEST(PageMessage, KnownWordsAfterTrimmingOtherTextsIgnored) {
  const MessageCase cases[] = {
      {"fullscreen", ShellCommand::Fullscreen},
      {"enter-fullscreen", ShellCommand::EnterFullscreen},
      {"exit-fullscreen", ShellCommand::ExitFullscreen},
      {"reload", ShellCommand::Reload},
      {"devtools", ShellCommand::Devtools},
      {"back", ShellCommand::Back},
      {"forward", ShellCommand::Forward},
      // White space of every kind around the word.
      {"  reload\t\n", ShellCommand::Reload},
      {"\u00A0reload\u00A0", ShellCommand::Reload},        // no-break space
      {"\u3000reload\u3000", ShellCommand::Reload},        // ideographic space
      {"\u2028back\u0085", ShellCommand::Back},            // line separator, next line
      {"\r\vforward\f", ShellCommand::Forward},
      // Case and extra characters.
      {"Reload", std::nullopt},
      {"RELOAD", std::nullopt},
      {"reload!", std::nullopt},
      {"reload x", std::nullopt},
      {"re load", std::nullopt},
      {"fullscreen\u200B", std::nullopt},                  // zero-width space is not White_Space
      {"\uFEFFreload", std::nullopt},                      // nor is the byte-order mark
      {std::string("reload\0", 7), std::nullopt},
      // Unknown or empty.
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"\u3000", std::nullopt},
      {"close", std::nullopt},
      {"[object Object]", std::nullopt},
      {"undefined", std::nullopt},
      // Invalid UTF-8 is content, never white space, and never a crash.
      {"\xC2reload", std::nullopt},
      {"reload\xE3\x80", std::nullopt},
      {"\xFF", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_page_message(c.message), c.command) << "message: " << c.message;
  }
}

struct TitleCase {
  std::string page_title;
  std::string window_title;
};

TEST(WindowTitle, TrimmedPageTitleOrTheAppName) {
  const TitleCase cases[] = {
      {"", "Nalvo"},
      {"    ", "Nalvo"},
      {"\u00A0\u3000\t", "Nalvo"},
      {"  Catalogue  ", "Catalogue"},
      {"\u3000Player \u2014 Episode 3\u00A0", "Player \u2014 Episode 3"},
      {"Inner  spaces stay", "Inner  spaces stay"},
      {"\xE3\x80", "\xE3\x80"},  // a cut multi-byte character is kept as it is
      {"Nalvo", "Nalvo"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(window_title_for(c.page_title), c.window_title) << "page title: " << c.page_title;
  }
}

}  // namespace
}  // namespace nalvo_desktop::shell
