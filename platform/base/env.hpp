// Reading settings from the environment. Start-up reads the process's
// environment once, through a Lookup, into each component's configuration;
// nothing else reads it. These helpers only look up and parse.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace platform::env {

// Reads one variable: none when it is unset (an empty value is a value).
// Injected everywhere settings are read, so tests give a table instead.
using Lookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process's own environment. Only start-up asks for it.
Lookup process_lookup();

// A fixed table of variables (tests, and start-up paths that must not see the process's).
Lookup table_lookup(std::map<std::string, std::string, std::less<>> values);

// Unsigned 64-bit decimal with an optional leading '+', nothing else: no white
// space, no sign, no unit. Anything else (or overflow) is no value.
std::optional<std::uint64_t> parse_u64(std::string_view text);

// lookup + parse_u64.
std::optional<std::uint64_t> get_u64(const Lookup& lookup, std::string_view name);

}  // namespace platform::env
