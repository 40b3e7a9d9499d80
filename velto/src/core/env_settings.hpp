// The engine's numeric settings from the environment. A value that cannot be
// used as given (not a number, a sign, junk after the digits, out of range,
// empty) is replaced, and one warning line names the variable, the value
// given and the value used instead: a setting silently ignored looks to its
// user exactly like one that took effect.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/env.hpp"

namespace velto {

// The log target of these warnings; the default log filter shows it.
inline constexpr std::string_view kSettingsLogTarget = "velto::settings";

// Logs the one warning about variable `name`: its value `given` is unusable
// for `reason` ("is not a whole number") and `used` takes its place.
void warn_unusable_setting(std::string_view name, std::string_view given, std::string_view reason,
                           std::string_view used);

// How a whole-number variable reads: digits with an optional leading '+'.
struct WholeSetting {
  std::string_view name;
  std::uint64_t fallback = 0;  // when unset or unreadable
  std::uint64_t min = 0;       // below it: the fallback
  std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // Above `max`: `max` itself, or the fallback when a larger value makes
  // no sense as "as much as allowed".
  enum class Above { max, fallback } above = Above::max;
};

// The variable's value under `setting`; the fallback, silently, when unset.
std::uint64_t read_whole_setting(const platform::env::Lookup& env, const WholeSetting& setting);

// Bytes of a decimal number of GiB ("0.05", "+2", "3.", ".5"), rounded down
// and saturating; none for anything else (no sign, exponent, white space,
// "nan" or "inf").
std::optional<std::uint64_t> parse_gib(std::string_view text);

// A size for a log line: whole GiB as "3 GiB", anything else in GiB to four
// significant digits ("0.05 GiB").
std::string gib_text(std::uint64_t bytes);

}  // namespace velto
