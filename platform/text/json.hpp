// Reading JSON that comes from outside, and writing JSON replies.
//
// An outside document is read only when it is one JSON text, at most 128
// levels deep: a deeper one is treated as invalid JSON, since code that walks,
// copies or writes a value recurses once per level and a hostile "[[[[..." of
// a few megabytes would otherwise end the process. Objects keep their members
// ordered by name (nlohmann::json's default), so replies list them sorted.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform::json {

inline constexpr std::size_t kMaxNesting = 128;

// How deeply arrays and objects nest in `text` (0 for a scalar), counting
// only brackets outside strings. Stops counting once `limit` is passed and
// returns limit + 1.
std::size_t nesting_depth(std::string_view text, std::size_t limit);

// The one JSON value of `text` (white space around it allowed), or none when
// the text is not JSON, holds more than one value, has a number out of range,
// or nests deeper than `max_nesting`. Never throws.
std::optional<nlohmann::json> parse_outside(std::string_view text, std::size_t max_nesting = kMaxNesting);

// Compact text (no white space between tokens); text that is not UTF-8 is
// written with U+FFFD in place of each bad sequence instead of failing.
std::string dump_compact(const nlohmann::json& value);

}  // namespace platform::json
