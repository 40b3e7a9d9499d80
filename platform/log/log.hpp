// Structured logging: one line per event with time, level, target, message and
// `key=value` fields in the order given. Targets are module paths
// ("velto::stream"); the filter matches a target and its `::` children.
#pragma once

#include <fmt/format.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace spdlog::sinks {
class sink;
}

namespace platform::log {

enum class Level { trace = 0, debug = 1, info = 2, warn = 3, error = 4, off = 5 };

// "target=level" directives separated by commas; a bare level sets the level of
// every target no directive names. The narrowest directive (the longest
// target) wins. Spaces around a directive or its "=" are allowed
// ("velto=info, portun = debug").
class Filter {
 public:
  // The filter, or why the text is none: the first directive that is neither
  // a level, a target nor "target=level".
  static std::expected<Filter, std::string> read(std::string_view text);
  static std::optional<Filter> parse(std::string_view text);
  bool enabled(std::string_view target, Level level) const;

 private:
  struct Directive {
    std::string target;  // empty: every target
    Level level;
  };
  std::vector<Directive> directives_;  // narrowest first
};

// The filter the program runs with unless the environment names another. The
// stream engine's events stay hidden, except its start-up line naming the
// outside services that are not configured (without it a first run cannot
// tell why nothing plays) and its warnings about settings it could not use
// as given (without them a mistyped value looks as if it took effect).
inline constexpr std::string_view kDefaultFilter =
    "nalvo_desktop=info,portun=info,webkit=warn,velto::upstream::endpoints=info,velto::settings=warn";
// The environment variable whose value, when it parses, replaces the default filter.
inline constexpr const char* kFilterVariable = "NALVO_LOG";

struct Field {
  std::string_view key;
  std::string value;
};

template <typename T>
Field kv(std::string_view key, const T& value) {
  return Field{key, fmt::format("{}", value)};
}

// Installs the process-wide logger once (settings.hpp reads it from the
// environment). Returns false when it was installed already.
bool install_once(Filter filter, std::shared_ptr<spdlog::sinks::sink> sink);

// Replaces the filter and the output sink; for tests that read log lines.
void install(Filter filter, std::shared_ptr<spdlog::sinks::sink> sink);

bool enabled(std::string_view target, Level level);
void write(Level level, std::string_view target, std::string_view message,
           const std::vector<Field>& fields);
void flush();

// One INFO event that no filter hides, written at once: for the few lines a
// user needs whatever they chose to silence, such as the address the pages
// are served on.
void announce(std::string_view target, std::string_view message);

template <typename... F>
void event(Level level, std::string_view target, std::string_view message, F&&... fields) {
  if (!enabled(target, level)) return;
  write(level, target, message, std::vector<Field>{std::forward<F>(fields)...});
}

template <typename... F>
void trace(std::string_view target, std::string_view message, F&&... fields) {
  event(Level::trace, target, message, std::forward<F>(fields)...);
}
template <typename... F>
void debug(std::string_view target, std::string_view message, F&&... fields) {
  event(Level::debug, target, message, std::forward<F>(fields)...);
}
template <typename... F>
void info(std::string_view target, std::string_view message, F&&... fields) {
  event(Level::info, target, message, std::forward<F>(fields)...);
}
template <typename... F>
void warn(std::string_view target, std::string_view message, F&&... fields) {
  event(Level::warn, target, message, std::forward<F>(fields)...);
}
template <typename... F>
void error(std::string_view target, std::string_view message, F&&... fields) {
  event(Level::error, target, message, std::forward<F>(fields)...);
}

}  // namespace platform::log
