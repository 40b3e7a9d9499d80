// How the process-wide logger is set up: read from the environment once at
// start-up, then installed.
#pragma once

#include <optional>
#include <string>

#include "platform/base/env.hpp"
#include "platform/log/log.hpp"

namespace platform::log {

struct Settings {
  Filter filter;
  bool colour = false;
  // A NALVO_LOG value that is no filter, and why: the default filter applies
  // instead, and start-up says so in one warning rather than drop it unsaid.
  struct Unreadable {
    std::string value;
    std::string reason;
  };
  std::optional<Unreadable> unreadable_filter;
};

// The filter from NALVO_LOG when it reads as one, else the whole default (an
// empty value counts as unset). Colour only when standard output is a
// terminal, and never with NO_COLOR set to a non-empty value or with
// TERM=dumb: escape codes in a file or a pipe are noise to whoever reads it.
Settings settings_from(const env::Lookup& lookup, bool stdout_is_terminal);

bool stdout_is_terminal();

// Installs the process-wide logger on standard output. Returns false when it
// was installed already.
bool install_process_logger(const Settings& settings);

}  // namespace platform::log
