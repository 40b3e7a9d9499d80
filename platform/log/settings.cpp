/*
 * Derives the filter and the colour choice from an environment lookup passed in by the caller,
 * then builds the matching standard output sink and hands both to install_once(). A filter text
 * that cannot be read travels back in the result for the caller to report.
 */
#include "platform/log/settings.hpp"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <unistd.h>

namespace platform::log {

namespace {

bool set_non_empty(const env::Lookup& lookup, std::string_view name) {
  const auto value = lookup(name);
  return value && !value->empty();
}

bool wants_colour(const env::Lookup& lookup, bool stdout_is_terminal) {
  // An unset TERM differs from "dumb" and so does not prevent colour.
  return stdout_is_terminal && !set_non_empty(lookup, "NO_COLOR") && lookup("TERM") != "dumb";
}

std::shared_ptr<spdlog::sinks::sink> stdout_sink(bool colour) {
  // The _mt sinks lock internally, which matters because events are written outside the logger
  // state's mutex.
  if (!colour) return std::make_shared<spdlog::sinks::stdout_sink_mt>();
  auto sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>();
  // Decided above, where NO_COLOR and TERM are read; spdlog's own guess
  // would look at TERM from the process again.
  sink->set_color_mode(spdlog::color_mode::always);
  return sink;
}

}  // namespace

Settings settings_from(const env::Lookup& lookup, bool stdout_is_terminal) {
  // The default text must stay parsable, since the result is dereferenced unchecked.
  Settings settings{.filter = *Filter::parse(kDefaultFilter),
                    .colour = wants_colour(lookup, stdout_is_terminal)};
  const auto text = lookup(kFilterVariable);
  if (!text || text->empty()) return settings;
  auto filter = Filter::read(*text);
  if (filter) {
    settings.filter = std::move(*filter);
  } else {
    settings.unreadable_filter = Settings::Unreadable{*text, std::move(filter.error())};
  }
  return settings;
}

bool stdout_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

bool install_process_logger(const Settings& settings) {
  return install_once(settings.filter, stdout_sink(settings.colour));
}

}  // namespace platform::log
