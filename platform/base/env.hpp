// Reading settings from the environment. Settings are read once by their owner;
// these helpers only parse.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::env {

// The variable's value, or none when unset. An empty value is a value.
std::optional<std::string> get(const char* name);

// Unsigned 64-bit decimal with an optional leading '+', nothing else: no white
// space, no sign, no unit. Anything else (or overflow) is no value.
std::optional<std::uint64_t> parse_u64(std::string_view text);

// get + parse_u64.
std::optional<std::uint64_t> get_u64(const char* name);

}  // namespace platform::env
